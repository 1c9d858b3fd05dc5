/*
 * Generates a large SQLite benchmark file once and hands back its path on later calls. Each row's
 * content comes from hashing its index and picking slices of the hash out of small constant
 * tables, so two builds hold the same data. big_database_path calls build when the file is absent;
 * build creates the schema, then fills companies, prospects, watches and changes over one raw
 * SQLite connection, in an order that puts referenced rows first. The fills refer to rows by ids
 * counted from 1 in insertion order, and all dates are offsets in days from one fixed reference
 * date.
 */
#include "support/big_database.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "database/database.h"

namespace orsanel::bench {

namespace fs = std::filesystem;

namespace {

// The name is the only sign of which data the file holds: big_database_path reuses a file found
// under it without looking inside. After a change to the generated data, a new name (or deleting
// the old file) is what triggers a rebuild.
constexpr const char* kFileName = "big_database_v1.db";

// A cheap, well-mixed hash: the same index always gives the same company.
std::uint64_t mix(std::uint64_t x)
{
    // The addition keeps index 0 from hashing to 0, which the shifts and multiplications below
    // would leave unchanged. Arithmetic wraps at 64 bits by design, and each step is reversible,
    // so two different inputs never give the same hash.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// One activity code with its label. The label is spliced between quotes and parsed as JSON by
// decoded_label, so it must hold no bare double quote.
struct Naf {
    const char* code;
    const char* label;  // ASCII JSON text: accents as \u escapes
};

constexpr std::array<Naf, 24> kNaf = {{
    {"62.01Z", "Programmation informatique"},
    {"62.02A", "Conseil en syst\\u00e8mes et logiciels informatiques"},
    {"70.22Z", "Conseil pour les affaires et autres conseils de gestion"},
    {"43.22B", "Travaux d'installation d'\\u00e9quipements thermiques et de climatisation"},
    {"43.21A", "Travaux d'installation \\u00e9lectrique dans tous locaux"},
    {"56.10A", "Restauration traditionnelle"},
    {"56.10C", "Restauration de type rapide"},
    {"47.91B", "Vente \\u00e0 distance sur catalogue sp\\u00e9cialis\\u00e9"},
    {"68.20B", "Location de terrains et d'autres biens immobiliers"},
    {"68.10Z", "Activit\\u00e9s des marchands de biens immobiliers"},
    {"49.41A", "Transports routiers de fret interurbains"},
    {"53.20Z", "Autres activit\\u00e9s de poste et de courrier"},
    {"96.02A", "Coiffure"},
    {"96.02B", "Soins de beaut\\u00e9"},
    {"85.59A", "Formation continue d'adultes"},
    {"86.90D", "Activit\\u00e9s des infirmiers et des sages-femmes"},
    {"41.20A", "Construction de maisons individuelles"},
    {"45.11Z", "Commerce de voitures et de v\\u00e9hicules automobiles l\\u00e9gers"},
    {"73.11Z", "Activit\\u00e9s des agences de publicit\\u00e9"},
    {"74.10Z", "Activit\\u00e9s sp\\u00e9cialis\\u00e9es de design"},
    {"81.21Z", "Nettoyage courant des b\\u00e2timents"},
    {"90.01Z", "Arts du spectacle vivant"},
    {"01.11Z", "Culture de c\\u00e9r\\u00e9ales (\\u00e0 l'exception du riz)"},
    {"64.20Z", "Activit\\u00e9s des soci\\u00e9t\\u00e9s holding"},
}};

// The department is stored rather than cut from the postal code, because the two can differ:
// Ajaccio is in 2A but has postal code 20000.
struct Place {
    const char* department;
    const char* commune_code;
    const char* postal_code;
    const char* city;
};

constexpr std::array<Place, 24> kPlaces = {{
    {"75", "75111", "75011", "PARIS 11"},       {"75", "75117", "75017", "PARIS 17"},
    {"69", "69383", "69003", "LYON 3EME"},      {"13", "13055", "13008", "MARSEILLE"},
    {"33", "33063", "33000", "BORDEAUX"},       {"31", "31555", "31000", "TOULOUSE"},
    {"59", "59350", "59000", "LILLE"},          {"44", "44109", "44000", "NANTES"},
    {"67", "67482", "67000", "STRASBOURG"},     {"06", "06088", "06000", "NICE"},
    {"34", "34172", "34000", "MONTPELLIER"},    {"35", "35238", "35000", "RENNES"},
    {"92", "92012", "92100", "BOULOGNE-BILLANCOURT"}, {"93", "93066", "93200", "SAINT-DENIS"},
    {"94", "94028", "94000", "CRETEIL"},        {"2A", "2A004", "20000", "AJACCIO"},
    {"2B", "2B033", "20200", "BASTIA"},         {"971", "97120", "97110", "POINTE-A-PITRE"},
    {"974", "97411", "97400", "SAINT-DENIS"},   {"38", "38185", "38000", "GRENOBLE"},
    {"76", "76540", "76000", "ROUEN"},          {"57", "57463", "57000", "METZ"},
    {"21", "21231", "21000", "DIJON"},          {"29", "29019", "29200", "BREST"},
}};

// These words and the street names below go into JSON through put, which escapes nothing, so they
// must stay free of quotes, backslashes and accents.
constexpr std::array<const char*, 16> kWords = {
    "ATELIER", "CONSEIL", "SOLUTIONS", "BATI", "SERVICES", "HOLDING", "STUDIO", "RENOV",
    "DIGITAL", "EXPERTISE", "TRANSPORTS", "BOULANGERIE", "IMMO", "CONCEPT", "NORD", "SUD"};
constexpr std::array<const char*, 8> kStreets = {
    "DE LA REPUBLIQUE", "VICTOR HUGO", "JEAN JAURES", "DU GENERAL DE GAULLE",
    "PASTEUR", "DES LILAS", "DE LA GARE", "NATIONALE"};
constexpr std::array<const char*, 6> kStreetTypes = {"RUE", "AV", "BD", "CHE", "PL", "ALL"};
// "NN" is treated apart: raw_source_of writes it as a JSON null, while the employee_range column
// keeps the text.
constexpr std::array<const char*, 6> kRanges = {"NN", "00", "01", "02", "03", "11"};
constexpr std::array<const char*, 6> kLegalForms = {"5710", "5499", "1000", "5720", "6540", "9220"};
constexpr std::array<const char*, 6> kStatuses = {"nouveau", "a contacter", "contacte", "interesse",
                                                  "non interesse", "client"};
// fill_changes compares the picked name with "is_headquarters" to choose its values, so that
// spelling must match there.
constexpr std::array<const char*, 10> kTracked = {"legal_name", "trade_name", "naf_code", "naf_label", "address",
                                                  "postal_code", "city", "employee_range", "is_headquarters",
                                                  "status"};

// Pads with zeros on the left up to width; a longer value is kept whole, not cut. digits(42, 5)
// gives "00042".
std::string digits(std::int64_t value, int width)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return buffer;
}

// A positive count goes back in time and a negative one forward: 30 gives 2025-05-31 and -20 gives
// 2025-07-20.
std::string day_text(int days_before_reference)
{
    return big_database_reference_date().addDays(-days_before_reference).toString(Qt::ISODate).toStdString();
}

// Precomputed day texts: the generator asks for millions of them.
const std::vector<std::string>& days_back()
{
    // Filled on the first call and kept for the whole run, so references returned by day stay
    // valid.
    static const std::vector<std::string> days = [] {
        std::vector<std::string> out;
        // Starts at -30, which puts the reference date at position 30; day adds the same 30. Both
        // ends must cover what callers ask for: reminders reach 20 days ahead and creation dates
        // 3649 days back.
        for (int d = -30; d <= 3700; ++d) out.push_back(day_text(d));
        return out;
    }();
    return days;
}

// There is no bounds check: the argument must lie between -30 and 3700, or the access falls
// outside the vector.
const std::string& day(int days_before_reference) { return days_back()[static_cast<size_t>(days_before_reference + 30)]; }

// Takes the time of day from separate bits of h, so the same pair gives the same text. stamp(200,
// 7) is "2024-12-12 07:00:00": 7 % 24 gives the hour, and the higher bits are all zero.
std::string stamp(int days_before_reference, std::uint64_t h)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d", static_cast<int>(h % 24), static_cast<int>((h >> 8) % 60),
                  static_cast<int>((h >> 16) % 60));
    return day(days_before_reference) + buffer;
}

// The attributes of one generated company, shared by its columns and its raw_source.
struct Company {
    std::string siren, nic, siret, legal_name, trade_name, creation_date, naf_code, naf_label, street_number,
        street_type, street, address, employee_range, legal_form, status, first_seen_at;
    // Points into the constant kPlaces table, so a Company can be copied or returned without
    // owning it.
    const Place* place;
    bool headquarters;
};

// Derives every attribute from the index alone, which is what lets realistic_raw_source rebuild a
// company without opening the database. Each attribute reads the hash from its own shift, so that
// they vary almost independently; altering a shift or a modulus changes the generated data.
Company company_for(std::int64_t index)
{
    std::uint64_t h = mix(static_cast<std::uint64_t>(index));
    // One 64-bit hash has too few bits for all the attributes, so a second is derived from the
    // first.
    std::uint64_t g = mix(h);
    Company c;
    // Distinct indexes give distinct numbers, of nine digits as long as the index is from 0 to
    // 699999999. Index 42 gives 300000042.
    c.siren = digits(300000000 + index, 9);
    // Ranges from 00010 to 00099, so that the siret below is 9 + 5 = 14 digits long.
    c.nic = digits(10 + static_cast<std::int64_t>(h % 90), 5);
    c.siret = c.siren + c.nic;
    c.legal_name = std::string(kWords[h % kWords.size()]) + " " + kWords[(h >> 5) % kWords.size()] + " " +
                   std::to_string(index % 997);
    // About one company in four gets a trade name; for the others the empty string stands for
    // none.
    c.trade_name = (h >> 9) % 4 == 0 ? std::string(kWords[(h >> 13) % kWords.size()]) : std::string();
    // Most companies were created over the last ten years; one in twenty in the last month.
    int age = (h >> 17) % 20 == 0 ? static_cast<int>((h >> 23) % 31) : static_cast<int>((h >> 23) % 3650);
    // age is at most 3649, within the range that day accepts.
    c.creation_date = day(age);
    const Naf& naf = kNaf[g % kNaf.size()];
    c.naf_code = naf.code;
    c.naf_label = naf.label;
    c.place = &kPlaces[(g >> 7) % kPlaces.size()];
    c.street_number = std::to_string(1 + (g >> 12) % 180);
    c.street_type = kStreetTypes[(g >> 20) % kStreetTypes.size()];
    c.street = kStreets[(g >> 24) % kStreets.size()];
    c.address = c.street_number + " " + c.street_type + " " + c.street;
    c.employee_range = kRanges[(g >> 28) % kRanges.size()];
    c.legal_form = kLegalForms[(g >> 32) % kLegalForms.size()];
    c.status = (g >> 36) % 10 == 0 ? "F" : "A";
    // About two establishments in three are headquarters.
    c.headquarters = (g >> 40) % 3 != 0;
    // First sightings spread over two years, the most recent week included.
    c.first_seen_at = stamp(static_cast<int>((g >> 44) % 730), g);
    return c;
}

// Appends "key":"value", with a trailing comma that close_object later turns into the closing
// brace. The value is written as it is, so it must already be valid inside a JSON string.
void put(std::string& out, const char* key, const std::string& value)
{
    out += '"';
    out += key;
    out += "\":\"";
    out += value;
    out += "\",";
}

// Same as put but without quotes around the value, for null, true, false, numbers or text that
// brings its own quotes.
void put_raw(std::string& out, const char* key, const char* raw)
{
    out += '"';
    out += key;
    out += "\":";
    out += raw;
    out += ',';
}

// Replaces the comma left by the last member, so callers need not know which member comes last. An
// object with no member ends in '{' and simply gets its brace: "{" becomes "{}".
void close_object(std::string& out)
{
    if (!out.empty() && out.back() == ',') out.back() = '}';
    else out += '}';
}

// Builds the JSON by appending to one string, which avoids a document tree for each of a million
// companies. Nested objects are opened by hand and closed with close_object; the comma before the
// next one is written with its key.
std::string raw_source_of(const Company& c)
{
    std::string o;
    // Reserved up front so that the many small appends rarely, if ever, have to move the text.
    o.reserve(2800);
    o += '{';
    put(o, "siren", c.siren);
    put(o, "nic", c.nic);
    put(o, "siret", c.siret);
    put(o, "statutDiffusionEtablissement", "O");
    put(o, "dateCreationEtablissement", c.creation_date);
    // The quoted text is a temporary that lives until the end of this statement, long enough for
    // put_raw to copy it. "11" is written with its quotes, "NN" as a bare null.
    put_raw(o, "trancheEffectifsEtablissement", c.employee_range == "NN" ? "null" : ("\"" + c.employee_range + "\"").c_str());
    put_raw(o, "anneeEffectifsEtablissement", "null");
    put_raw(o, "activitePrincipaleRegistreMetiersEtablissement", "null");
    put(o, "dateDernierTraitementEtablissement", c.creation_date + "T09:41:12.000");
    put_raw(o, "etablissementSiege", c.headquarters ? "true" : "false");
    put_raw(o, "nombrePeriodesEtablissement", "1");
    o += "\"uniteLegale\":{";
    put(o, "etatAdministratifUniteLegale", "A");
    put(o, "statutDiffusionUniteLegale", "O");
    put(o, "dateCreationUniteLegale", c.creation_date);
    put(o, "categorieJuridiqueUniteLegale", c.legal_form);
    put(o, "denominationUniteLegale", c.legal_name);
    put_raw(o, "sigleUniteLegale", "null");
    put_raw(o, "denominationUsuelle1UniteLegale", "null");
    put_raw(o, "denominationUsuelle2UniteLegale", "null");
    put_raw(o, "denominationUsuelle3UniteLegale", "null");
    put_raw(o, "sexeUniteLegale", "null");
    put_raw(o, "nomUniteLegale", "null");
    put_raw(o, "nomUsageUniteLegale", "null");
    put_raw(o, "prenom1UniteLegale", "null");
    put_raw(o, "prenom2UniteLegale", "null");
    put_raw(o, "prenom3UniteLegale", "null");
    put_raw(o, "prenom4UniteLegale", "null");
    put_raw(o, "prenomUsuelUniteLegale", "null");
    put_raw(o, "pseudonymeUniteLegale", "null");
    put(o, "activitePrincipaleUniteLegale", c.naf_code);
    put(o, "nomenclatureActivitePrincipaleUniteLegale", "NAFRev2");
    put_raw(o, "identifiantAssociationUniteLegale", "null");
    put(o, "economieSocialeSolidaireUniteLegale", "N");
    put(o, "societeMissionUniteLegale", "N");
    put(o, "caractereEmployeurUniteLegale", "N");
    put_raw(o, "trancheEffectifsUniteLegale", "null");
    put_raw(o, "anneeEffectifsUniteLegale", "null");
    put(o, "nicSiegeUniteLegale", c.nic);
    put(o, "dateDernierTraitementUniteLegale", c.creation_date + "T09:41:12.000");
    put_raw(o, "categorieEntreprise", "null");
    put_raw(o, "anneeCategorieEntreprise", "null");
    close_object(o);
    o += ",\"adresseEtablissement\":{";
    put_raw(o, "complementAdresseEtablissement", "null");
    put(o, "numeroVoieEtablissement", c.street_number);
    put_raw(o, "indiceRepetitionEtablissement", "null");
    put_raw(o, "dernierNumeroVoieEtablissement", "null");
    put_raw(o, "indiceRepetitionDernierNumeroVoieEtablissement", "null");
    put(o, "typeVoieEtablissement", c.street_type);
    put(o, "libelleVoieEtablissement", c.street);
    put(o, "codePostalEtablissement", c.place->postal_code);
    put(o, "libelleCommuneEtablissement", c.place->city);
    put_raw(o, "libelleCommuneEtrangerEtablissement", "null");
    put_raw(o, "distributionSpecialeEtablissement", "null");
    put(o, "codeCommuneEtablissement", c.place->commune_code);
    put_raw(o, "codeCedexEtablissement", "null");
    put_raw(o, "libelleCedexEtablissement", "null");
    put_raw(o, "codePaysEtrangerEtablissement", "null");
    put_raw(o, "libellePaysEtrangerEtablissement", "null");
    put_raw(o, "identifiantAdresseEtablissement", "null");
    // Uses the character code of a siren digit, not its value: '0' is 48, so 600000 + 48 * 97 =
    // 604656, padded to "0604656". The coordinates vary a little between companies but have no
    // link with the city.
    put(o, "coordonneeLambertAbscisseEtablissement", digits(600000 + static_cast<std::int64_t>(c.siren[4]) * 97, 7));
    put(o, "coordonneeLambertOrdonneeEtablissement", digits(6400000 + static_cast<std::int64_t>(c.siren[5]) * 89, 7));
    close_object(o);
    o += ",\"adresse2Etablissement\":{";
    // This second address is present but entirely null, so the object keeps all its keys.
    for (const char* key : {"complementAdresse2Etablissement", "numeroVoie2Etablissement",
                            "indiceRepetition2Etablissement", "typeVoie2Etablissement", "libelleVoie2Etablissement",
                            "codePostal2Etablissement", "libelleCommune2Etablissement",
                            "libelleCommuneEtranger2Etablissement", "distributionSpeciale2Etablissement",
                            "codeCommune2Etablissement", "codeCedex2Etablissement", "libelleCedex2Etablissement",
                            "codePaysEtranger2Etablissement", "libellePaysEtranger2Etablissement"}) {
        put_raw(o, key, "null");
    }
    close_object(o);
    o += ",\"periodesEtablissement\":[{";
    put_raw(o, "dateFin", "null");
    put(o, "dateDebut", c.creation_date);
    // The open or closed state belongs to this period; the uniteLegale block above says "A" even
    // when this is "F".
    put(o, "etatAdministratifEtablissement", c.status);
    put_raw(o, "changementEtatAdministratifEtablissement", "false");
    if (c.trade_name.empty()) put_raw(o, "enseigne1Etablissement", "null");
    else put(o, "enseigne1Etablissement", c.trade_name);
    put_raw(o, "enseigne2Etablissement", "null");
    put_raw(o, "enseigne3Etablissement", "null");
    put_raw(o, "changementEnseigneEtablissement", "false");
    put_raw(o, "denominationUsuelleEtablissement", "null");
    put_raw(o, "changementDenominationUsuelleEtablissement", "false");
    put(o, "activitePrincipaleEtablissement", c.naf_code);
    put(o, "nomenclatureActivitePrincipaleEtablissement", "NAFRev2");
    put_raw(o, "changementActivitePrincipaleEtablissement", "false");
    put(o, "caractereEmployeurEtablissement", "N");
    put_raw(o, "changementCaractereEmployeurEtablissement", "false");
    close_object(o);
    // close_object has ended the period object; this closes the array around it, then the root
    // object.
    o += "]}";
    return o;
}

// Thin helpers over the C interface: the generator must be fast, and it owns its file.
void check(sqlite3* db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string("big database: ") + sqlite3_errmsg(db));
    }
}

// The SQL may hold several statements separated by semicolons; they run in order and stop at the
// first error.
void exec(sqlite3* db, const char* sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

// A prepared statement, reused for many rows: bind the parameters, numbered from 1, then call run.
// The binders return the object so that calls can be chained. The connection must stay open longer
// than this object, which is why each fill function keeps its own as locals.
class Insert {
public:
    // If preparation fails, check throws and the destructor does not run; SQLite leaves the
    // statement null then, so nothing is left to finalize.
    Insert(sqlite3* db, const char* sql) : db_(db) { check(db, sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)); }
    ~Insert() { sqlite3_finalize(stmt_); }
    Insert& text(int i, const std::string& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries such as
        // stamp(...) that are gone before run executes the statement.
        check(db_, sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Insert& integer(int i, std::int64_t v)
    {
        check(db_, sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Insert& null(int i)
    {
        check(db_, sqlite3_bind_null(stmt_, i));
        return *this;
    }
    // One step completes an INSERT. The reset makes the statement ready for the next row but keeps
    // the bound values, so a parameter that is not bound again repeats the previous row's value;
    // that is why optional columns call null explicitly.
    void run()
    {
        check(db_, sqlite3_step(stmt_));
        sqlite3_reset(stmt_);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The registry's labels carry accents as escapes; the column holds the decoded text.
const std::string& decoded_label(const std::string& code)
{
    // Parsed once, on the first call, rather than for each company; the references handed out stay
    // valid for the whole run.
    static const std::vector<std::pair<std::string, std::string>> labels = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& naf : kNaf) {
            out.emplace_back(naf.code, Json::parse(std::string("\"") + naf.label + "\"").get<std::string>());
        }
        return out;
    }();
    // A linear search is enough for a table of 24 entries. A code absent from kNaf throws instead
    // of storing an empty label.
    for (const auto& [c, label] : labels) {
        if (c == code) return label;
    }
    throw std::logic_error("unknown NAF code " + code);
}

void fill_companies(sqlite3* db)
{
    Insert ins(db,
               "INSERT INTO companies (siren, siret, legal_name, trade_name, creation_date, activity_start_date, "
               "naf_code, naf_label, address, postal_code, city, department, region, legal_form, employee_range, "
               "is_headquarters, status, first_seen_at, last_seen_at, raw_source) "
               "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Rows go in by ascending index, and the other fills count on company i having id i + 1.
    for (std::int64_t i = 0; i < BIG_COMPANIES; ++i) {
        Company c = company_for(i);
        const std::string& label = decoded_label(c.naf_code);
        ins.text(1, c.siren).text(2, c.siret).text(3, c.legal_name).text(4, c.trade_name);
        // The activity start date repeats the creation date.
        ins.text(5, c.creation_date).text(6, c.creation_date).text(7, c.naf_code).text(8, label);
        ins.text(9, c.address).text(10, c.place->postal_code).text(11, c.place->city);
        // A few establishments abroad or unplaced have no department.
        if (i % 211 == 0) ins.null(12);
        else ins.text(12, c.place->department);
        // The region is left empty for every company.
        ins.text(13, "").text(14, c.legal_form).text(15, c.employee_range).integer(16, c.headquarters ? 1 : 0);
        // First and last sighting are equal, as if each company had been seen once.
        ins.text(17, c.status).text(18, c.first_seen_at).text(19, c.first_seen_at).text(20, raw_source_of(c));
        ins.run();
        if ((i + 1) % 200000 == 0) std::cerr << "  companies: " << (i + 1) << std::endl;
    }
}

// Maps a hash to an id from 1 to BIG_COMPANIES; the 1 is added because ids do not start at 0.
std::int64_t company_id_of(std::uint64_t h) { return 1 + static_cast<std::int64_t>(h % BIG_COMPANIES); }

void fill_prospects(sqlite3* db)
{
    Insert ins(db,
               "INSERT OR IGNORE INTO prospects (company_id, status, notes, score, priority, contact_name, "
               "contact_email, contact_phone, website, next_action, reminder_at, last_contact_at, created_at, "
               "updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Insert activity(db, "INSERT INTO prospect_activities (prospect_id, event_type, note, created_at) VALUES (?,?,?,?)");
    Insert tag(db, "INSERT INTO tags (name, created_at) VALUES (?, ?)");
    Insert member(db, "INSERT OR IGNORE INTO prospect_tags (prospect_id, tag_id) VALUES (?, ?)");
    // Inserted first, in this order, since the tag links below refer to these five rows as ids 1
    // to 5.
    for (const char* name : {"Salon 2025", "Relance", "Region Sud", "Grands comptes", "A rappeler"}) {
        tag.text(1, name).text(2, stamp(200, 7)).run();
    }
    static const std::array<const char*, 3> priorities = {"basse", "normale", "haute"};
    for (std::int64_t k = 0; k < BIG_PROSPECTS; ++k) {
        // The offset keeps these hash inputs above the company indexes, so prospect k does not
        // share its hash with company k.
        std::uint64_t h = mix(0x5000000 + static_cast<std::uint64_t>(k));
        // Steps of 199 spread the prospects over the whole company table without repeats: the last
        // one gives 1 + 4999 * 199 = 994802, still below a million. Repeats would matter, because
        // an ignored insert would leave sqlite3_last_insert_rowid pointing at some earlier row.
        std::int64_t company_id = 1 + (k * 199) % BIG_COMPANIES;
        int created = static_cast<int>(h % 365);
        ins.integer(1, company_id).text(2, kStatuses[(h >> 9) % kStatuses.size()]);
        ins.text(3, k % 3 == 0 ? "Premier echange positif\nA relancer" : "");
        // The score runs from 0 to 100 inclusive.
        ins.integer(4, static_cast<std::int64_t>((h >> 13) % 101)).text(5, priorities[(h >> 20) % 3]);
        ins.text(6, k % 2 ? "Claire Martin" : "").text(7, k % 2 ? "contact@example.fr" : "");
        ins.text(8, k % 2 ? "01 23 45 67 89" : "").text(9, "").text(10, k % 4 == 0 ? "Appeler" : "");
        // Three in ten have a reminder, half of them already due.
        if ((h >> 24) % 10 < 3) ins.text(11, stamp(static_cast<int>((h >> 28) % 40) - 20, h));
        else ins.null(11);
        // Halving the age puts the last contact and the update midway between creation and the
        // reference date: created 300 days back, contacted 150 days back.
        ins.text(12, stamp(created / 2, h)).text(13, stamp(created, h)).text(14, stamp(created / 2, h));
        ins.run();
        // Must be read before the activity and tag inserts below, each of which can replace the
        // connection's last row id.
        std::int64_t prospect_id = sqlite3_last_insert_rowid(db);
        for (int a = 0; a < 2; ++a) {
            activity.integer(1, prospect_id).text(2, a ? "appel" : "note").text(3, "Echange numero " + std::to_string(a));
            // Dividing by 2, then by 3, places the note before the call: for a prospect created
            // 300 days back, 150 and 100 days back.
            activity.text(4, stamp(created / (a + 2), h >> a)).run();
        }
        if (k % 3 == 0) member.integer(1, prospect_id).integer(2, 1 + static_cast<std::int64_t>((h >> 33) % 5)).run();
    }
}

void fill_watches(sqlite3* db)
{
    Insert ins(db,
               "INSERT INTO watches (name, active, date_window_days, date_start, date_end, naf_codes, departments, "
               "headquarters_only, active_only, created_at, last_run_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    for (int w = 0; w < BIG_WATCHES; ++w) {
        // The filters are stored as JSON arrays of one string: the first watch gets ["75"] and
        // ["62.01Z"].
        std::string departments = std::string("[\"") + kPlaces[static_cast<size_t>(w) % kPlaces.size()].department + "\"]";
        std::string naf = std::string("[\"") + kNaf[static_cast<size_t>(w) % kNaf.size()].code + "\"]";
        // Every fourth watch is inactive, which makes 5 of the 20.
        ins.text(1, "Veille " + std::to_string(w + 1)).integer(2, w % 4 == 3 ? 0 : 1).integer(3, 30);
        ins.text(4, day(30)).text(5, day(0)).text(6, naf).text(7, departments);
        ins.integer(8, w % 2).integer(9, 1).text(10, stamp(400, 3)).text(11, stamp(w % 5, 11)).run();
    }
    Insert result(db,
                  "INSERT INTO watch_results (watch_id, company_id, detected_at, is_new) VALUES (?,?,?,?)");
    // An integer division: 200000 / 20 gives 10000 results per watch, and a remainder would be
    // dropped.
    const int per_watch = BIG_WATCH_RESULTS / BIG_WATCHES;
    for (int w = 0; w < BIG_WATCHES; ++w) {
        for (int j = 0; j < per_watch; ++j) {
            // 97 is prime to the company count, so one watch never finds a company twice.
            std::int64_t company_id =
                1 + (static_cast<std::int64_t>(w) * 7919 + static_cast<std::int64_t>(j) * 97) % BIG_COMPANIES;
            // The factor exceeds the number of results per watch, so each pair of watch and result
            // has its own hash input.
            std::uint64_t h = mix(static_cast<std::uint64_t>(w) * 1000003 + static_cast<std::uint64_t>(j));
            result.integer(1, w + 1).integer(2, company_id).text(3, stamp(static_cast<int>(h % 300), h));
            // One result in ten is marked new, 1000 for each watch.
            result.integer(4, j % 10 == 0 ? 1 : 0).run();
        }
    }
}

void fill_changes(sqlite3* db)
{
    Insert ins(db,
               "INSERT INTO company_changes (company_id, field_name, old_value, new_value, changed_at) "
               "VALUES (?,?,?,?,?)");
    for (std::int64_t k = 0; k < BIG_CHANGES; ++k) {
        std::uint64_t h = mix(0x7000000 + static_cast<std::uint64_t>(k));
        // The field comes from the whole hash and the company from the hash shifted by 8, so a
        // company can receive several changes, also to the same field.
        const char* field = kTracked[h % kTracked.size()];
        bool headquarters = std::string(field) == "is_headquarters";
        ins.integer(1, company_id_of(h >> 8)).text(2, field);
        // The headquarters flag changes from "Oui" to "Non"; other fields get numbered texts from
        // small cycles. Row 120 goes from "ANCIENNE VALEUR 20" to "NOUVELLE VALEUR 50".
        ins.text(3, headquarters ? "Oui" : "ANCIENNE VALEUR " + std::to_string(k % 50));
        ins.text(4, headquarters ? "Non" : "NOUVELLE VALEUR " + std::to_string(k % 70));
        ins.text(5, stamp(static_cast<int>((h >> 40) % 700), h)).run();
    }
}

// Works in a side file and renames it only once it is complete, so a build that fails or is
// interrupted never leaves a half-filled file under the name that big_database_path looks for.
void build(const fs::path& target)
{
    fs::path partial = target;
    partial += ".partial";
    // Clears what an interrupted build may have left, which would otherwise add its rows to this
    // one; a missing file is no error.
    fs::remove(partial);
    auto started = std::chrono::steady_clock::now();
    std::cerr << "Building the benchmark database " << target << " (once; a few minutes)" << std::endl;
    Database schema(partial);  // the application's own schema and indexes
    sqlite3* db = nullptr;
    if (sqlite3_open(partial.c_str(), &db) != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. SQLite can hand
        // back a handle even when opening fails, and it still has to be closed.
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("big database: " + message);
    }
    try {
        // Without a journal or disk syncs a crash can ruin the file, which is acceptable for one
        // that gets rebuilt from nothing. The negative cache size counts KiB, so this is 1 GiB.
        // These settings come before BEGIN because SQLite ignores a change to foreign_keys inside
        // a transaction.
        exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576; "
                 "PRAGMA foreign_keys = ON;");
        // A single transaction for all rows; otherwise each INSERT would commit on its own and be
        // far slower.
        exec(db, "BEGIN");
        // Companies come first because, with foreign keys on, the prospects, watch results and
        // changes must find the company they refer to.
        fill_companies(db);
        fill_prospects(db);
        fill_watches(db);
        fill_changes(db);
        exec(db, "COMMIT");
        // Run once the tables are full, so that the query planner's statistics describe the final
        // data.
        exec(db, "ANALYZE");
    } catch (...) {
        // The fills' statements are already finalized by the unwinding, so the connection can
        // close; the exception then goes on to the caller and the rename is never reached.
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    fs::rename(partial, target);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cerr << "Benchmark database built in " << seconds << " s, " << fs::file_size(target) / (1024 * 1024)
              << " MiB" << std::endl;
}

fs::path bench_dir()
{
    const char* dir = std::getenv("ORSANEL_BENCH_DIR");
    // An empty variable counts as unset, which avoids building into the current folder.
    return dir && *dir ? fs::path(dir) : fs::path("/tmp/orsanel-bench");
}

}  // namespace

QDate big_database_reference_date() { return QDate(2025, 6, 30); }

// For an index from 0 to BIG_COMPANIES - 1 this is exactly the text stored in the raw_source
// column of that company's row.
std::string realistic_raw_source(std::int64_t index) { return raw_source_of(company_for(index)); }

// LOCALAPPDATA must be set before the first Database is opened, because the settings read it once
// and keep the resulting paths. The final 0 leaves a value already present in the environment
// untouched.
fs::path big_database_path()
{
    fs::path dir = bench_dir();
    fs::create_directories(dir);
    // Database() creates the per-user folders: keep them beside the benchmark files.
    setenv("LOCALAPPDATA", (dir / "localappdata").c_str(), 0);
    fs::path target = dir / kFileName;
    if (!fs::exists(target)) build(target);
    Database upgrade(target);  // creates any index added to the schema since the build
    return target;
}

}  // namespace orsanel::bench
