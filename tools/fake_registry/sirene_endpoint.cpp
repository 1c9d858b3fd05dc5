/*
 * Answers establishment searches over the stored list. A request goes through the scripted
 * answers, the checks of its line and method, the key, the quota and the parameters, in that
 * order, and the first that objects gives the answer. The criteria read from `q` then select
 * establishments, which are put in order, cut to a page and joined from their stored JSON texts.
 * Behaviour, key and list are read under the state's mutex, released between the stages because
 * the quota and the logging lock it too. The two functions at the end work on plain JSON and touch
 * no server state.
 */
#include <algorithm>
#include <random>
#include <regex>
#include <set>

#include "registry_server.h"

namespace orsanel::fake {

namespace {

constexpr const char* kKeyHeader = "X-INSEE-Api-Key-Integration";
constexpr std::size_t kDefaultNombre = 20;

// Cursor tokens look opaque, like the real ones, but only carry a position.
std::string cursor_token(std::size_t position) { return "AoEp" + std::to_string(position) + "="; }

// Undoes cursor_token: "AoEp40=" gives 40, and "*" starts a walk at 0. The shortest token has 6
// characters: the prefix, one digit and the equals sign.
std::optional<std::size_t> cursor_position(const std::string& token)
{
    if (token == "*") return 0;
    if (token.size() < 6 || token.rfind("AoEp", 0) != 0 || token.back() != '=') return std::nullopt;
    return parse_count(token.substr(4, token.size() - 5));
}

// The criteria of `q` that the fake understands; anything else in the query is ignored.
struct QueryFilter {
    std::string date_from, date_to;  // empty: open
    std::vector<std::string> commune_prefixes;
    std::set<std::string> naf_codes;
    bool active_only = false;
    bool headquarters_only = false;

    // Looks for known terms anywhere in the text, without parsing its parentheses or operators.
    // The first date range counts, while communes and activity codes are all collected as
    // alternatives. "codeCommuneEtablissement:69*" adds the prefix "69"; without the asterisk the
    // term is not taken up.
    explicit QueryFilter(const std::string& q)
    {
        static const std::regex date_re(R"(dateCreationEtablissement:\[(\S+) TO (\S+)\])");
        static const std::regex commune_re(R"(codeCommuneEtablissement:([0-9A-Za-z]+)\*)");
        static const std::regex naf_re(R"(activitePrincipaleEtablissement:([0-9A-Za-z.]+))");
        std::smatch m;
        if (std::regex_search(q, m, date_re)) {
            if (m[1] != "*") date_from = m[1];
            if (m[2] != "*") date_to = m[2];
        }
        for (auto it = std::sregex_iterator(q.begin(), q.end(), commune_re); it != std::sregex_iterator(); ++it)
            commune_prefixes.push_back((*it)[1]);
        for (auto it = std::sregex_iterator(q.begin(), q.end(), naf_re); it != std::sregex_iterator(); ++it)
            naf_codes.insert((*it)[1]);
        active_only = q.find("etatAdministratifEtablissement:A") != std::string::npos;
        headquarters_only = q.find("etablissementSiege:true") != std::string::npos;
    }

    // `date`: the request's `date` parameter (empty when absent). `any_period`: the real
    // service's reading of periode(...), else the current period alone.
    bool matches(const ServedEstablishment& e, const std::string& date, bool any_period) const
    {
        // Dates written year first compare as text in calendar order. Both bounds are inclusive.
        if (!date_from.empty() && e.creation_date < date_from) return false;
        if (!date_to.empty() && e.creation_date > date_to) return false;
        if (!commune_prefixes.empty() &&
            std::none_of(commune_prefixes.begin(), commune_prefixes.end(),
                         [&](const std::string& p) { return e.commune_code.rfind(p, 0) == 0; }))
            return false;
        if (headquarters_only && !e.headquarters) return false;
        // With no condition on a period, the periods are not looked at, so an establishment that
        // has none still matches.
        if (naf_codes.empty() && !active_only) return true;
        if (!any_period) return period_matches(e.naf_code, e.state);
        // The conditions inside periode(...) must hold together, in one period.
        return std::any_of(e.periods.begin(), e.periods.end(), [&](const ServedEstablishment::Period& p) {
            // Keeps the periods that contain the date, first and last day included. Without a
            // date, closed periods count as well, so an establishment can match on an activity it
            // no longer has.
            if (!date.empty() && ((!p.start.empty() && p.start > date) || (!p.end.empty() && p.end < date))) return false;
            return period_matches(p.naf_code, p.state);
        });
    }

    // Several codes are alternatives, but code and state must both fit the same period.
    bool period_matches(const std::string& naf_code, const std::string& state) const
    {
        if (!naf_codes.empty() && !naf_codes.count(naf_code)) return false;
        return !active_only || state == "A";
    }
};

// The `siret:` terms of `q` (a look-up of known establishments, OR'ed): when there are any, only
// those establishments match.
struct SiretTerms {
    std::set<std::string> sirets;

    explicit SiretTerms(const std::string& q)
    {
        // The term must open the text or follow a space or parenthesis, so a longer field name
        // that ends in "siret" is not mistaken for it.
        static const std::regex siret_re(R"((?:^|[\s(])siret:(\d{14}))");
        for (auto it = std::sregex_iterator(q.begin(), q.end(), siret_re); it != std::sregex_iterator(); ++it)
            sirets.insert((*it)[1]);
    }

    bool matches(const ServedEstablishment& e) const { return sirets.empty() || sirets.count(e.siret) > 0; }
};

// An older copy of an establishment, as the registry's index may still hold beside the current
// one: processed long before, with another activity and another address.
ServedEstablishment stale_copy(const ServedEstablishment& current)
{
    Json e = Json::parse(current.text);
    e["dateDernierTraitementEtablissement"] = "2020-01-01T00:00:00.000";
    // Always differs from the current code: 47.11F becomes 56.10A, any other becomes 47.11F.
    const std::string other_code = current.naf_code == "47.11F" ? "56.10A" : "47.11F";
    if (e.contains("activitePrincipaleEtablissement")) e["activitePrincipaleEtablissement"] = other_code;
    // Only periods with a null or absent dateFin take the other code; closed ones keep their
    // history.
    if (e.contains("periodesEtablissement") && e["periodesEtablissement"].is_array())
        for (auto& period : e["periodesEtablissement"])
            if (period.value("dateFin", Json()).is_null()) period["activitePrincipaleEtablissement"] = other_code;
    Json& address = e["adresseEtablissement"];
    if (!address.is_object()) address = Json::object();
    address["numeroVoieEtablissement"] = "1";
    address["typeVoieEtablissement"] = "RUE";
    address["libelleVoieEtablissement"] = "DE L ANCIENNE ADRESSE";
    // Only the text differs. The fields used for filtering keep the current values, which is
    // harmless to the search because the copy is added after the filter has run.
    ServedEstablishment stale = current;
    stale.text = e.dump();
    return stale;
}

}  // namespace

void FakeRegistry::State::handle_sirene(const httplib::Request& req, httplib::Response& res)
{
    // receive logs the request before any check, so refused requests are in the log too.
    if (auto scripted = receive(Endpoint::Sirene, req)) return send(*scripted, res);
    const ReceivedRequest request = last(Endpoint::Sirene);
    auto error = [&](int status, const std::string& message) { send(Answer::sirene_error(status, message), res); };

    // Copied so that the lock is not held while answers are sent, and so that the later steps that
    // read `rules` all see the same values.
    SireneBehaviour rules;
    {
        std::lock_guard lock(mutex);
        rules = behaviour;
    }
    // Counts "GET " (4) and " HTTP/1.1" (9) with the target: under a limit of 100, a target of 87
    // characters passes and one of 88 gets the 414. A limit of 0 turns the check off.
    if (req.method == "GET" && rules.max_request_line > 0 &&
        std::string("GET ").size() + req.target.size() + std::string(" HTTP/1.1").size() > rules.max_request_line)
        return send(Answer::text(414, "<html><body>414 Request-URI Too Long</body></html>"), res);
    if (req.method == "POST") {
        if (!rules.accept_post) return error(405, "Methode non autorisee");
        // Compares the beginning only, so a charset may follow the type.
        if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
            return error(415, "Type de contenu non pris en charge");
    }

    std::string key = req.get_header_value(kKeyHeader);
    {
        std::lock_guard lock(mutex);
        if (key.empty()) return error(401, "Cle d'API absente de la requete");
        if (required_key && key != *required_key) return error(401, "Cle d'API invalide");
    }
    // Comes after the key check, so a rejected key uses no quota, and before the parameter checks,
    // so a request with a bad parameter does.
    if (auto refused = spend_quota(key)) return send(*refused, res);

    std::size_t nombre = kDefaultNombre;
    if (request.has_param("nombre")) {
        auto n = parse_count(request.param("nombre"));
        if (!n) return error(400, "Le parametre nombre doit etre un entier");
        if (*n > MAX_NOMBRE) return error(400, "Le nombre d'elements demandes ne peut pas depasser 1000");
        nombre = *n;
    }
    bool by_cursor = request.has_param("curseur");
    const bool sorted = request.has_param("tri");
    std::size_t position = 0;
    if (by_cursor && request.has_param("debut"))
        return error(400, "Les parametres curseur et debut ne peuvent pas etre utilises ensemble");
    if (by_cursor && sorted) return error(400, "Les parametres curseur et tri ne peuvent pas etre utilises ensemble");
    if (by_cursor) {
        auto p = cursor_position(request.param("curseur"));
        if (!p) return error(400, "Curseur invalide");
        position = *p;
    } else if (request.has_param("debut")) {
        auto d = parse_count(request.param("debut"));
        if (!d) return error(400, "Le parametre debut doit etre un entier");
        // The limit holds for `debut` alone; a cursor can go beyond it.
        if (*d > MAX_DEBUT)
            return error(400,
                         "Le parametre debut ne peut pas depasser 10000. Pour parcourir un grand nombre de "
                         "resultats, utilisez le parametre curseur");
        position = *d;
    }
    const std::string date = request.param("date");
    // The shape matters because the filter compares this date as text with the bounds of the
    // periods. A `date` parameter that is present but empty is refused.
    static const std::regex date_re(R"(\d{4}-\d{2}-\d{2})");
    if (request.has_param("date") && !std::regex_match(date, date_re))
        return error(400, "Le parametre date doit etre une date au format AAAA-MM-JJ");

    const std::string q = request.param("q");
    QueryFilter filter(q);
    SiretTerms siret_terms(q);
    std::string body;
    {
        // Held until the body is built: `matched` points into `establishments`, and a change to
        // that list would leave the pointers dangling.
        std::lock_guard lock(mutex);
        std::vector<const ServedEstablishment*> matched;
        for (const auto& e : establishments)
            if (filter.matches(e, date, rules.periods_match_any) && siret_terms.matches(e)) matched.push_back(&e);
        // A cursor walks a fixed order (the served one, standing for the sort on the key), and
        // so does `tri`; relevance puts these ties in another order at each call.
        if (!by_cursor && !sorted && rules.ties_change_order) {
            // Seeded from the call counter, so the order changes from call to call, yet the same
            // sequence of calls gives the same orders in another run.
            std::mt19937_64 draw(0x5eed + relevance_calls++);
            std::shuffle(matched.begin(), matched.end(), draw);
        }
        // Declared outside the block below because `matched` may point to it until the page is
        // written.
        ServedEstablishment stale;
        if (!rules.repeated_siret.empty()) {
            auto current = std::find_if(matched.begin(), matched.end(), [&](const ServedEstablishment* e) {
                return e->siret == rules.repeated_siret;
            });
            if (current != matched.end()) {
                stale = stale_copy(**current);
                // The older copy goes just before the current one and counts in the total, so the
                // same siret appears twice, possibly on two pages.
                matched.insert(current, &stale);
            }
        }
        // A `debut` past the last result is a 404, whereas a cursor there gets a 200 with an empty
        // page, which is how a walk ends.
        if (matched.empty() || (!by_cursor && position >= matched.size())) {
            body = sirene_error_body(404, "Aucun element trouve pour q=" + q);
            res.status = 404;
            res.set_content(body, kJsonType);
            return;
        }
        // An endless cursor serves full pages forever, the results over and over.
        const bool endless = by_cursor && rules.endless_cursor;
        // With 45 matches and pages of 20, position 40 gives end 45 and count 5, and the next
        // cursor carries 45. That one yields count 0.
        std::size_t end = endless ? position + nombre : std::min(matched.size(), position + nombre);
        // A cursor can carry a position beyond the end; the test keeps the unsigned subtraction
        // from wrapping round.
        std::size_t count = position < end ? end - position : 0;
        Json header;
        header["statut"] = 200;
        header["message"] = "OK";
        header["total"] = matched.size();
        header["debut"] = position;
        header["nombre"] = count;
        if (by_cursor) {
            header["curseur"] = request.param("curseur");
            // On an empty page the cursor is handed back unchanged, which tells the client that
            // the walk is over.
            header["curseurSuivant"] = count == 0 ? request.param("curseur") : cursor_token(end);
        }
        body = R"({"header":)" + header.dump() + R"(,"etablissements":[)";
        for (std::size_t i = position; i < end; ++i) {
            if (i > position) body += ',';
            // The remainder only matters to an endless cursor, whose index runs past the list.
            // `matched` is not empty here, as the 404 above has returned.
            body += matched[i % matched.size()]->text;
        }
        body += "]}";
    }
    res.status = 200;
    res.set_content(body, kJsonType);
}


// Turns an establishment, in place, into one of partial diffusion: names and street address become
// "[ND]", while fields not listed, such as activity codes and dates, stay. Absent keys stay absent
// and null values stay null among the masked fields.
void mask_establishment(Json& establishment)
{
    const std::string nd = "[ND]";
    establishment["statutDiffusionEtablissement"] = "P";
    auto mask = [&](Json& object, std::initializer_list<const char*> keys) {
        // Lets callers pass a null or missing part, which is left untouched.
        if (!object.is_object()) return;
        for (const char* key : keys)
            if (object.contains(key) && !object[key].is_null()) object[key] = nd;
    };
    // Stands for an absent address. Being null, it is turned away by `mask` and never written to,
    // so sharing it between calls changes nothing.
    static Json none;
    Json& unit = establishment["uniteLegale"];
    if (unit.is_object()) {
        unit["statutDiffusionUniteLegale"] = "P";
        for (const char* key : {"denominationUniteLegale", "nomUniteLegale", "prenom1UniteLegale"})
            if (unit.contains(key) && !unit[key].is_null()) unit[key] = nd;
        mask(unit, {"sigleUniteLegale", "nomUsageUniteLegale", "prenomUsuelUniteLegale", "pseudonymeUniteLegale"});
    }
    mask(establishment, {"enseigne1Etablissement", "denominationUsuelleEtablissement"});
    for (const char* address : {"adresseEtablissement", "adresse2Etablissement"})
        mask(establishment.contains(address) ? establishment[address] : none, {"complementAdresseEtablissement", "numeroVoieEtablissement",
                                      "indiceRepetitionEtablissement", "typeVoieEtablissement",
                                      "libelleVoieEtablissement", "complementAdresse2Etablissement",
                                      "numeroVoie2Etablissement", "typeVoie2Etablissement", "libelleVoie2Etablissement"});
    // Each period repeats the trade names, so masking the top level alone would still show them.
    Json& periods = establishment["periodesEtablissement"];
    if (periods.is_array())
        for (auto& p : periods) mask(p, {"enseigne1Etablissement", "denominationUsuelleEtablissement"});
}

// `total` is left out of the header when not given. `nombre` is the number of establishments
// passed in, not a requested page size.
Json sirene_page(const std::vector<Json>& establishments, std::optional<std::int64_t> total, std::size_t debut)
{
    Json header;
    header["statut"] = 200;
    header["message"] = "OK";
    if (total) header["total"] = *total;
    header["debut"] = debut;
    header["nombre"] = establishments.size();
    Json body;
    body["header"] = std::move(header);
    body["etablissements"] = establishments;
    return body;
}

}  // namespace orsanel::fake
