/*
 * Turns the JSON of one establishment into the flat record the fake server keeps, and answers
 * questions about the `registre` of other records. serve works on the given JSON, or on a copy
 * rewritten for the new nomenclature, then takes the text and the fields from that same source so
 * that they agree. Reads go through text_of and member, which turn a missing key or a wrong type
 * into an empty text or a JSON null, so incomplete records give empty fields. The two registre
 * functions accept a single text or a list, and differ in comparing whole values or separate
 * tokens.
 */
#include "served_establishment.h"

#include <cctype>

namespace orsanel::fake {

namespace {

// A JSON null, a number and a missing key all come back as "", so callers can only test for
// emptiness and cannot tell these cases apart.
std::string text_of(const Json& object, const char* key)
{
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

const Json& member(const Json& object, const char* key)
{
    // Static, because the function returns a reference that must outlive the call. When the key is
    // found, the reference points into `object`, which the caller has to keep alive.
    static const Json null_json;
    if (!object.is_object()) return null_json;
    auto it = object.find(key);
    return it == object.end() ? null_json : *it;
}

// The period without an end date (the first one when every period has ended).
const Json& current_period(const Json& establishment)
{
    static const Json empty_object = Json::object();
    const Json& periods = member(establishment, "periodesEtablissement");
    if (!periods.is_array() || periods.empty()) return empty_object;
    for (const auto& p : periods)
        if (text_of(p, "dateFin").empty()) return p;
    return periods.front();
}

}  // namespace

ServedEstablishment serve(const Json& given, bool switched)
{
    ServedEstablishment s;
    Json switched_copy;
    if (switched) {
        switched_copy = given;
        const std::string naf25 = text_of(given, "activitePrincipaleNAF25Etablissement");
        Json& periods = switched_copy["periodesEtablissement"];
        if (!naf25.empty() && periods.is_array()) {
            // Every open period is rewritten, while closed ones keep their old code and
            // nomenclature. Without a NAF 2025 code, the periods stay as given.
            for (auto& p : periods) {
                if (!text_of(p, "dateFin").empty()) continue;
                p["activitePrincipaleEtablissement"] = naf25;
                p["nomenclatureActivitePrincipaleEtablissement"] = "NAFRev2025";
            }
        }
    }
    // Binds to one of the two objects without copying it; everything below must read from here and
    // not from `given`, or the fields would disagree with `text`.
    const Json& establishment = switched ? switched_copy : given;
    s.text = establishment.dump();
    s.siren = text_of(establishment, "siren");
    s.siret = text_of(establishment, "siret");
    const Json& unit = member(establishment, "uniteLegale");
    s.name = text_of(unit, "denominationUniteLegale");
    if (s.name.empty()) {
        s.name = text_of(unit, "prenom1UniteLegale");
        std::string surname = text_of(unit, "nomUniteLegale");
        // The space goes in only when there is a first name: "Jean" and "Martin" give "Jean
        // Martin", a surname alone gives "Martin".
        if (!surname.empty()) s.name += (s.name.empty() ? "" : " ") + surname;
    }
    s.creation_date = text_of(establishment, "dateCreationEtablissement");
    s.commune_code = text_of(member(establishment, "adresseEtablissement"), "codeCommuneEtablissement");
    const Json& period = current_period(establishment);
    s.naf_code = text_of(period, "activitePrincipaleEtablissement");
    s.state = text_of(period, "etatAdministratifEtablissement");
    const Json& periods = member(establishment, "periodesEtablissement");
    if (periods.is_array()) {
        for (const auto& p : periods)
            s.periods.push_back({text_of(p, "dateDebut"), text_of(p, "dateFin"), text_of(p, "activitePrincipaleEtablissement"),
                                 text_of(p, "etatAdministratifEtablissement")});
    }
    const Json& siege = member(establishment, "etablissementSiege");
    // Only a JSON boolean true counts; a text such as "true" leaves the flag false.
    s.headquarters = siege.is_boolean() && siege.get<bool>();
    return s;
}

bool registre_has_value(const Json& record, const std::string& value)
{
    const Json& registre = member(record, "registre");
    if (registre.is_string()) return registre.get<std::string>() == value;
    if (registre.is_array())
        for (const auto& r : registre)
            if (r.is_string() && r.get<std::string>() == value) return true;
    return false;
}

bool registre_has_token(const Json& record, const std::string& token, bool prefix)
{
    const Json& registre = member(record, "registre");
    std::vector<std::string> texts;
    if (registre.is_string()) texts.push_back(registre.get<std::string>());
    if (registre.is_array())
        for (const auto& r : registre)
            if (r.is_string()) texts.push_back(r.get<std::string>());
    for (const auto& text : texts) {
        std::string current;
        // The index runs one step past the end so that a token touching the end of the text is
        // still compared. "RCS-2024" gives "RCS" at the dash and "2024" at i = 8. The comparison
        // is case-sensitive, and empty runs between two separators are skipped.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) {
                current += text[i];
                continue;
            }
            if (!current.empty() && (prefix ? current.rfind(token, 0) == 0 : current == token)) return true;
            current.clear();
        }
    }
    return false;
}

}  // namespace orsanel::fake
