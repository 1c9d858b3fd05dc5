// Made-up registry data shaped like the real answers: Sirene establishments, their later
// changes, and BODACC records.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>

#include "fake_registry.h"

namespace orsanel::fake {

namespace {

// Codes are text because some start with a zero or contain a letter, such as "01053" and "2A004".
// The commune code and the postal code are separate values: PARIS 11 has 75111 and 75011.
struct Commune {
    const char* department;
    const char* code;
    const char* postal;
    const char* city;
};

constexpr std::array<Commune, 24> kCommunes{{
    {"75", "75111", "75011", "PARIS 11"},          {"75", "75115", "75015", "PARIS 15"},
    {"69", "69383", "69003", "LYON 3EME"},         {"69", "69266", "69100", "VILLEURBANNE"},
    {"13", "13201", "13001", "MARSEILLE 1ER"},     {"13", "13001", "13090", "AIX-EN-PROVENCE"},
    {"31", "31555", "31000", "TOULOUSE"},          {"33", "33063", "33000", "BORDEAUX"},
    {"44", "44109", "44000", "NANTES"},            {"59", "59350", "59000", "LILLE"},
    {"67", "67482", "67000", "STRASBOURG"},        {"06", "06088", "06000", "NICE"},
    {"34", "34172", "34000", "MONTPELLIER"},       {"35", "35238", "35000", "RENNES"},
    {"38", "38185", "38000", "GRENOBLE"},          {"01", "01053", "01000", "BOURG-EN-BRESSE"},
    {"92", "92012", "92100", "BOULOGNE-BILLANCOURT"}, {"93", "93066", "93200", "SAINT-DENIS"},
    {"2A", "2A004", "20000", "AJACCIO"},           {"2B", "2B033", "20200", "BASTIA"},
    {"971", "97105", "97100", "BASSE-TERRE"},      {"972", "97209", "97200", "FORT-DE-FRANCE"},
    {"974", "97411", "97400", "SAINT-DENIS"},      {"976", "97611", "97600", "MAMOUDZOU"},
}};

// Each code here has an entry in the successor table of generate_establishments, so a code added
// here needs one there to receive a NAF 2025 value. The first two entries also serve as fallbacks
// in change_establishments and must differ from each other.
constexpr std::array<const char*, 20> kNafCodes{
    "43.22B", "62.01Z", "56.10A", "47.91B", "70.22Z", "68.20B", "86.90D", "96.02A", "41.20A", "49.32Z",
    "85.59A", "74.10Z", "10.71C", "45.20A", "81.21Z", "93.13Z", "66.19B", "71.12B", "73.11Z", "90.01Z"};
// RUE is listed twice, which gives it two chances in ten.
constexpr std::array<const char*, 10> kStreetTypes{"RUE", "AV", "BD", "CHE", "PL", "IMP", "ALL", "RTE", "QUA", "RUE"};
constexpr std::array<const char*, 14> kStreetNames{
    "DE LA REPUBLIQUE", "VICTOR HUGO", "JEAN JAURES", "DES LILAS",      "DU GENERAL DE GAULLE",
    "PASTEUR",          "DE LA GARE",  "DES ECOLES",  "DU MOULIN",      "SAINT-MICHEL",
    "DES ACACIAS",      "GAMBETTA",    "DE LA PAIX",  "DU PORT"};
constexpr std::array<const char*, 12> kNameStarts{"ATELIER", "BATI", "CONSEIL", "DIGITAL", "ELEC", "GROUPE",
                                                   "HOLDING", "IMMO", "LOGI", "MAISON", "TRANS", "AGENCE"};
constexpr std::array<const char*, 12> kNameEnds{"ALPHA",     "RHONE",   "SERVICES", "SOLUTIONS", "DU SUD", "PLUS",
                                                 "CONCEPT", "NOVA",    "ET FILS",  "PARTNERS",  "OUEST",  "HORIZON"};
constexpr std::array<const char*, 12> kFirstNames{"MARIE", "JEAN",   "CAMILLE", "LUCAS", "EMMA",   "HUGO",
                                                   "LEA",   "THOMAS", "CHLOE",   "NATHAN", "SARAH", "LOUIS"};
constexpr std::array<const char*, 12> kSurnames{"MARTIN",  "BERNARD", "DUBOIS", "THOMAS", "ROBERT", "RICHARD",
                                                 "PETIT",   "DURAND",  "LEROY",  "MOREAU", "SIMON",  "LAURENT"};
constexpr std::array<const char*, 5> kCompanyForms{"5710", "5499", "5720", "5498", "6540"};
constexpr std::array<const char*, 7> kEmployeeRanges{"NN", "00", "01", "02", "03", "11", "12"};
constexpr std::array<const char*, 6> kSigns{"LE COMPTOIR", "L'ATELIER", "CHEZ NOUS", "LA BOUTIQUE", "L'ESCALE",
                                            "LE FOURNIL"};

// Seeded source of all the draws below. Each draw advances the engine, so adding, removing or
// reordering one changes everything generated after it for the same seed.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Returns 0 to n - 1. Zero is answered without a draw, which avoids a modulo by zero.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
    // Takes one draw whatever p is. The remainder runs from 0 to 999999, so p = 0 is never true
    // and p = 1 always is.
    bool chance(double p) { return static_cast<double>(engine_() % 1000000) < p * 1000000.0; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    std::mt19937_64 engine_;
};

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
long days_from_civil(int y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    y -= m <= 2;
    // Eras are blocks of 400 years. Subtracting 399 from a negative year makes the division round
    // down instead of towards zero.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of a year that starts on 1 March: March becomes month 0 and February month 11, so 1
    // March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and the last constant moves day zero to 1970-01-01. For that date
    // the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

std::string civil_from_days(long z)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days, so that dividing by 365 does not run into the next
    // year near the end of a leap cycle.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months 0 to 9 map to March to December, 10 and 11 to January and February. The -9 relies on
    // unsigned wrap-around, which comes back to 1 or 2.
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    char out[32];
    // January and February belong to the following civil year, hence the added one. Zero padding
    // keeps the text sortable as a date.
    std::snprintf(out, sizeof out, "%04ld-%02u-%02u", y + (m <= 2), m, d);
    return out;
}

long parse_date(const std::string& text)
{
    int y = 0;
    unsigned m = 0, d = 0;
    // Only the three leading numbers are read, so anything after the day is ignored. Fewer than
    // three numbers throw.
    if (std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) != 3) throw std::invalid_argument("bad date: " + text);
    return days_from_civil(y, m, d);
}

// The digit that makes `digits` + it pass the Luhn check, as SIREN and SIRET keys do.
char luhn_key(const std::string& digits)
{
    int sum = 0;
    bool twice = true;  // the key itself will sit at the rightmost, undoubled place
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int v = *it - '0';
        if (twice) {
            v *= 2;
            // Subtracting 9 equals adding the two digits of the doubled value: 7 doubles to 14,
            // and both ways give 5.
            if (v > 9) v -= 9;
        }
        sum += v;
        twice = !twice;
    }
    // For "55203253" the sum is 26, so the key is 4 and the SIREN 552032534. The outer modulo
    // turns 10 into 0 when the sum is already a multiple of ten.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

Json null_or(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

struct Place {
    std::string code, postal, city;
};

// Picks among the listed communes of the department, or makes one up when there are none. Code,
// postal code and city come from the same choice, so they agree within an address.
Place place_in(const std::string& department, Random& rng)
{
    std::vector<const Commune*> known;
    for (const auto& c : kCommunes)
        if (department == c.department) known.push_back(&c);
    if (!known.empty()) {
        const Commune& c = *known[rng.below(known.size())];
        return {c.code, c.postal, c.city};
    }
    // A department without a listed commune gets a plausible made-up one.
    const bool overseas = department.size() == 3;
    char suffix[8];
    // The suffix fills the code up to five characters: "973" takes two digits, as in 97307, and a
    // two-character department takes three.
    std::snprintf(suffix, sizeof suffix, overseas ? "%02u" : "%03u",
                  static_cast<unsigned>(1 + rng.below(overseas ? 30 : 400)));
    Place p;
    p.code = department + suffix;
    // The zeros bring the postal code to five characters too: "973" gives 97300 and "02" gives
    // 02000.
    p.postal = (department == "2A" || department == "2B") ? "20000" : department + (overseas ? "00" : "000");
    p.city = "COMMUNE " + p.code;
    return p;
}

// The commune is chosen by the caller, and only the street-level details are drawn here. Fields
// without a value are set to null rather than left out, so each address has the same keys.
Json address_object(const Place& commune, Random& rng)
{
    Json a;
    // The letter, A to D, is drawn only when the chance succeeds, so the number of draws varies
    // between addresses.
    a["complementAdresseEtablissement"] = rng.chance(0.15) ? Json("BATIMENT " + std::string(1, static_cast<char>('A' + rng.below(4)))) : Json(nullptr);
    a["numeroVoieEtablissement"] = rng.chance(0.9) ? Json(std::to_string(1 + rng.below(180))) : Json(nullptr);
    a["indiceRepetitionEtablissement"] = rng.chance(0.08) ? Json("B") : Json(nullptr);
    a["dernierNumeroVoieEtablissement"] = nullptr;
    a["indiceRepetitionDernierNumeroVoieEtablissement"] = nullptr;
    a["typeVoieEtablissement"] = rng.pick(kStreetTypes);
    a["libelleVoieEtablissement"] = rng.pick(kStreetNames);
    a["codePostalEtablissement"] = commune.postal;
    a["libelleCommuneEtablissement"] = commune.city;
    a["libelleCommuneEtrangerEtablissement"] = nullptr;
    a["distributionSpecialeEtablissement"] = nullptr;
    a["codeCommuneEtablissement"] = commune.code;
    a["codeCedexEtablissement"] = nullptr;
    a["libelleCedexEtablissement"] = nullptr;
    a["codePaysEtrangerEtablissement"] = nullptr;
    a["libellePaysEtrangerEtablissement"] = nullptr;
    a["identifiantAdresseEtablissement"] = commune.code + "_" + std::to_string(1000 + rng.below(9000)) + "_" + std::to_string(10000 + rng.below(90000));
    a["coordonneeLambertAbscisseEtablissement"] = std::to_string(600000 + rng.below(400000)) + ".2";
    a["coordonneeLambertOrdonneeEtablissement"] = std::to_string(6200000 + rng.below(800000)) + ".7";
    return a;
}

Json second_address()
{
    Json a;
    for (const char* key : {"complementAdresse2Etablissement", "numeroVoie2Etablissement", "indiceRepetition2Etablissement",
                            "typeVoie2Etablissement", "libelleVoie2Etablissement", "codePostal2Etablissement",
                            "libelleCommune2Etablissement", "libelleCommuneEtranger2Etablissement",
                            "distributionSpeciale2Etablissement", "codeCommune2Etablissement", "codeCedex2Etablissement",
                            "libelleCedex2Etablissement", "codePaysEtranger2Etablissement",
                            "libellePaysEtranger2Etablissement"})
        a[key] = nullptr;
    return a;
}

// An empty `end` becomes a null dateFin, which marks the period as current, and an empty `sign`
// becomes null as well. All change flags start false because a first period changes nothing.
Json period_object(const std::string& start, const std::string& end, const std::string& state, const std::string& naf,
                   const std::string& sign, bool employer)
{
    Json p;
    p["dateFin"] = null_or(end);
    p["dateDebut"] = start;
    p["etatAdministratifEtablissement"] = state;
    p["changementEtatAdministratifEtablissement"] = false;
    p["enseigne1Etablissement"] = null_or(sign);
    p["enseigne2Etablissement"] = nullptr;
    p["enseigne3Etablissement"] = nullptr;
    p["changementEnseigneEtablissement"] = false;
    p["denominationUsuelleEtablissement"] = nullptr;
    p["changementDenominationUsuelleEtablissement"] = false;
    p["activitePrincipaleEtablissement"] = naf;
    p["nomenclatureActivitePrincipaleEtablissement"] = "NAFRev2";
    p["changementActivitePrincipaleEtablissement"] = false;
    p["caractereEmployeurEtablissement"] = employer ? "O" : "N";
    p["changementCaractereEmployeurEtablissement"] = false;
    return p;
}

// Starts a new current period (the previous one ends the day before), as the register does
// when a tracked value of the establishment changes.
void open_period(Json& establishment, const std::string& start, const std::function<void(Json&)>& change)
{
    // The list must already hold at least one period, with the current one in front.
    Json& periods = establishment["periodesEtablissement"];
    // Copied before the old period is closed, so the new one inherits the values that the change
    // leaves alone.
    Json next = periods.front();
    // Going through day numbers handles month ends and leap years: a start of 2024-03-01 closes
    // the old period on 2024-02-29.
    periods.front()["dateFin"] = civil_from_days(parse_date(start) - 1);
    next["dateDebut"] = start;
    next["dateFin"] = nullptr;
    // The copy also carries the flags of the previous change. They must be cleared before `change`
    // runs, or the new period would report old changes, and clearing them afterwards would erase
    // the new flag.
    for (auto& [key, value] : next.items())
        if (key.rfind("changement", 0) == 0) value = false;
    change(next);
    // Inserting at the front keeps the newest period first, which is where the generators here
    // look for the current one.
    periods.insert(periods.begin(), std::move(next));
    // The count is stored beside the list and must be updated with it.
    establishment["nombrePeriodesEtablissement"] = periods.size();
}

std::string company_name(Random& rng) { return std::string(rng.pick(kNameStarts)) + " " + rng.pick(kNameEnds); }

// Fills either the company fields or the person fields and leaves the others null.
// change_establishments relies on this: a text denominationUniteLegale means a company, and
// anything else is renamed through the family name.
Json legal_unit(bool natural_person, const std::string& created, const std::string& naf, const std::string& nic,
                Random& rng)
{
    Json u;
    u["etatAdministratifUniteLegale"] = "A";
    u["statutDiffusionUniteLegale"] = "O";
    u["unitePurgeeUniteLegale"] = nullptr;
    u["dateCreationUniteLegale"] = created;
    u["categorieJuridiqueUniteLegale"] = natural_person ? "1000" : rng.pick(kCompanyForms);
    u["denominationUniteLegale"] = natural_person ? Json(nullptr) : Json(company_name(rng));
    // The short-circuit means a natural person takes no draw here.
    u["sigleUniteLegale"] = (!natural_person && rng.chance(0.1)) ? Json("SAS" + std::to_string(rng.below(90) + 10)) : Json(nullptr);
    u["denominationUsuelle1UniteLegale"] = nullptr;
    u["denominationUsuelle2UniteLegale"] = nullptr;
    u["denominationUsuelle3UniteLegale"] = nullptr;
    u["sexeUniteLegale"] = natural_person ? Json(rng.chance(0.5) ? "F" : "M") : Json(nullptr);
    u["nomUniteLegale"] = natural_person ? Json(rng.pick(kSurnames)) : Json(nullptr);
    u["nomUsageUniteLegale"] = nullptr;
    u["prenom1UniteLegale"] = natural_person ? Json(rng.pick(kFirstNames)) : Json(nullptr);
    u["prenom2UniteLegale"] = nullptr;
    u["prenom3UniteLegale"] = nullptr;
    u["prenom4UniteLegale"] = nullptr;
    // Reads the first name set just above, so it has to come after it.
    u["prenomUsuelUniteLegale"] = natural_person ? u["prenom1UniteLegale"] : Json(nullptr);
    u["pseudonymeUniteLegale"] = nullptr;
    u["activitePrincipaleUniteLegale"] = naf;
    u["nomenclatureActivitePrincipaleUniteLegale"] = "NAFRev2";
    u["identifiantAssociationUniteLegale"] = nullptr;
    u["economieSocialeSolidaireUniteLegale"] = "N";
    u["societeMissionUniteLegale"] = natural_person ? Json(nullptr) : Json("N");
    u["caractereEmployeurUniteLegale"] = "N";
    u["trancheEffectifsUniteLegale"] = nullptr;
    u["anneeEffectifsUniteLegale"] = nullptr;
    u["nicSiegeUniteLegale"] = nic;
    u["dateDernierTraitementUniteLegale"] = created + "T09:12:41.000";
    u["categorieEntreprise"] = nullptr;
    u["anneeCategorieEntreprise"] = nullptr;
    return u;
}

}  // namespace

// Builds each establishment in steps: keys, creation date and place, legal unit and address, one
// opening period, then later changes stacked on it by open_period. Throws when a date cannot be
// parsed or the range is reversed; equal dates are accepted and give a range of one day.
std::vector<Json> generate_establishments(std::size_t count, std::uint64_t seed, const GeneratorOptions& options)
{
    Random rng(seed);
    const long from = parse_date(options.date_from);
    const long to = parse_date(options.date_to);
    if (to < from) throw std::invalid_argument("generate_establishments: date_to before date_from");
    // The last digit of first_siren is dropped because the key is computed again: 552032534 starts
    // from base 55203253. Zero means no choice, and the start is then drawn between 10000000 and
    // 49999999.
    std::uint64_t first = options.first_siren ? options.first_siren / 10 : 10000000 + rng.below(40000000);

    std::vector<Json> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Bases follow one another, so SIRENs stay distinct within a call up to 100 million
        // establishments. The modulo wraps 99999999 to 0, and the padding below restores the
        // leading zeros.
        std::string base = std::to_string((first + i) % 100000000);
        base.insert(0, 8 - std::min<std::size_t>(8, base.size()), '0');
        const std::string siren = base + luhn_key(base);
        const bool headquarters = rng.chance(options.headquarters_share);
        char nic_digits[8];
        // Headquarters draw 10 to 29 and other establishments 30 to 929, so the first four digits
        // of their NICs never coincide.
        std::snprintf(nic_digits, sizeof nic_digits, "%05u",
                      static_cast<unsigned>(headquarters ? 10 + rng.below(20) : 30 + rng.below(900)));
        std::string nic = nic_digits;
        std::string siret = siren + nic;
        // The fifth NIC digit was only a placeholder. The key covers the SIREN and the first four
        // digits: 552032534 with 00017 becomes 00018. The SIRET must then be joined again, since
        // it still holds the old digit.
        nic[4] = luhn_key(siret.substr(0, 13));
        siret = siren + nic;

        // The added one makes date_to itself a possible creation day.
        const long created_day = from + static_cast<long>(rng.below(static_cast<std::uint64_t>(to - from + 1)));
        const std::string created = civil_from_days(created_day);
        // Without a given list, a commune is drawn only for its department, and place_in then
        // draws again within it. Departments with two listed communes therefore come up twice as
        // often.
        const std::string department = options.departments.empty()
                                           ? std::string(kCommunes[rng.below(kCommunes.size())].department)
                                           : options.departments[rng.below(options.departments.size())];
        const Place commune = place_in(department, rng);
        const std::string naf = options.naf_codes.empty() ? std::string(rng.pick(kNafCodes))
                                                          : options.naf_codes[rng.below(options.naf_codes.size())];
        const bool natural_person = rng.chance(options.natural_person_share);
        const bool employer = rng.chance(0.2);
        const std::string sign = rng.chance(0.25) ? std::string(rng.pick(kSigns)) : std::string();

        Json e;
        e["siren"] = siren;
        e["nic"] = nic;
        e["siret"] = siret;
        e["statutDiffusionEtablissement"] = "O";
        e["dateCreationEtablissement"] = created;
        e["trancheEffectifsEtablissement"] = employer ? Json(rng.pick(kEmployeeRanges)) : Json(nullptr);
        e["anneeEffectifsEtablissement"] = employer ? Json("2023") : Json(nullptr);
        e["activitePrincipaleRegistreMetiersEtablissement"] = nullptr;
        e["dateDernierTraitementEtablissement"] = created + "T09:12:41.000";
        e["etablissementSiege"] = headquarters;
        e["nombrePeriodesEtablissement"] = 1;
        // An establishment that is not the headquarters names 00012 as the seat, which its own
        // NIC, 00030 or higher, can never equal.
        e["uniteLegale"] = legal_unit(natural_person, created, naf, headquarters ? nic : "00012", rng);
        e["adresseEtablissement"] = address_object(commune, rng);
        e["adresse2Etablissement"] = second_address();
        e["periodesEtablissement"] = Json::array({period_object(created, "", "A", naf, sign, employer)});

        // Most new establishments have one period; some have lived through a change or two.
        const std::uint64_t draw = rng.below(100);
        // Draws 0 to 64 add no period, 65 to 89 add one, and 90 to 99 add two.
        const std::size_t extra = draw < 65 ? 0 : draw < 90 ? 1 : 2;
        long day = created_day;
        for (std::size_t k = 0; k < extra; ++k) {
            // Each change falls 20 to 79 days after the previous start, so a closed period never
            // ends before it begins. Later periods may start after date_to, which limits creation
            // dates only.
            day += 20 + static_cast<long>(rng.below(60));
            const std::string when = civil_from_days(day);
            open_period(e, when, [&](Json& p) {
                if (rng.chance(0.5)) {
                    p["enseigne1Etablissement"] = rng.pick(kSigns);
                    p["changementEnseigneEtablissement"] = true;
                } else {
                    p["caractereEmployeurEtablissement"] = "O";
                    p["changementCaractereEmployeurEtablissement"] = true;
                }
            });
        }
        // Closing comes last and counts from the latest change, 30 to 119 days on, so the closed
        // state is the current period.
        if (rng.chance(options.closed_share)) {
            open_period(e, civil_from_days(day + 30 + static_cast<long>(rng.below(90))), [](Json& p) {
                p["etatAdministratifEtablissement"] = "F";
                p["changementEtatAdministratifEtablissement"] = true;
            });
        }
        if (options.with_naf_2025) {
            // The first NAF 2025 successor of each common code (INSEE's table of links).
            static const std::map<std::string, std::string> successor{
                {"43.22B", "43.22H"}, {"62.01Z", "62.10Y"}, {"56.10A", "56.11G"}, {"47.91B", "47.21Y"},
                {"70.22Z", "70.20Y"}, {"68.20B", "68.20H"}, {"86.90D", "86.94G"}, {"96.02A", "96.21G"},
                {"41.20A", "41.00G"}, {"49.32Z", "49.33G"}, {"85.59A", "85.59G"}, {"74.10Z", "71.11Y"},
                {"10.71C", "10.71H"}, {"45.20A", "95.31G"}, {"81.21Z", "81.10Y"}, {"93.13Z", "93.13Y"},
                {"66.19B", "66.19H"}, {"71.12B", "71.12Y"}, {"73.11Z", "73.11Y"}, {"90.01Z", "90.20Y"}};
            const std::string current = e["periodesEtablissement"].front().value("activitePrincipaleEtablissement", "");
            auto it = successor.find(current);
            // A code given through the options may have no entry, in which case the field is
            // absent rather than null.
            if (it != successor.end()) e["activitePrincipaleNAF25Etablissement"] = it->second;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Minimal records with only the keys and, if given, a creation date. SIRENs are plain consecutive
// numbers with no computed key, so most fail a Luhn check. There are no periods, which
// change_establishments needs.
std::vector<Json> small_establishments(std::size_t count, std::uint64_t first_siren, const std::string& creation_date)
{
    std::vector<Json> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string siren = std::to_string(first_siren + i);
        Json establishment{{"siren", siren}, {"siret", siren + "00010"}};
        if (!creation_date.empty()) establishment["dateCreationEtablissement"] = creation_date;
        out.push_back(std::move(establishment));
    }
    return out;
}

// Changes a share of the establishments in place, one kind of change each, and returns their
// indexes in ascending order. Each element must have a non-empty period list, as
// generate_establishments provides.
std::vector<std::size_t> change_establishments(std::vector<Json>& establishments, std::uint64_t seed, double share)
{
    // A different starting state from the shuffle's engine below, so the choice of establishments
    // and the changes made to them do not use the same sequence.
    Random rng(seed ^ 0x9e3779b97f4a7c15ULL);
    std::vector<std::size_t> order(establishments.size());
    std::iota(order.begin(), order.end(), 0);
    // Shuffling all indexes and keeping the first ones picks each at most once. The standard does
    // not fix how std::shuffle uses the engine, so another standard library may pick others for
    // the same seed.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    // Adding 0.5 rounds to the nearest count: 10 establishments at 0.25 give 3. The resize below
    // caps a share above 1 at the whole list.
    std::size_t wanted = static_cast<std::size_t>(static_cast<double>(establishments.size()) * share + 0.5);
    order.resize(std::min(wanted, order.size()));
    // Index order fixes which establishment receives which draws, and it is the order the caller
    // gets.
    std::sort(order.begin(), order.end());

    for (std::size_t index : order) {
        Json& e = establishments[index];
        // This refers into the list that open_period inserts into, so the values needed from it
        // are copied out before that call.
        const Json& current = e["periodesEtablissement"].front();
        const std::string last_start = current.value("dateDebut", e.value("dateCreationEtablissement", "2024-01-01"));
        // 15 to 74 days after the current period began, so closing that period the day before
        // leaves a valid range, also when the function runs again on the same data.
        const std::string when = civil_from_days(parse_date(last_start) + 15 + static_cast<long>(rng.below(60)));
        switch (rng.below(6)) {
        case 0: {  // renamed
            Json& unit = e["uniteLegale"];
            if (unit["denominationUniteLegale"].is_string()) {
                unit["denominationUniteLegale"] = company_name(rng) + " " + std::to_string(index % 97);
            } else {
                unit["nomUniteLegale"] = std::string(rng.pick(kSurnames)) + "-" + rng.pick(kSurnames);
            }
            break;
        }
        case 1:  // new sign
            open_period(e, when, [&](Json& p) {
                p["enseigne1Etablissement"] = std::string(rng.pick(kSigns)) + " " + std::to_string(index % 89);
                p["changementEnseigneEtablissement"] = true;
            });
            break;
        case 2: {  // moved within the same commune
            Json& a = e["adresseEtablissement"];
            // Generated numbers stop at 180, so 200 to 299 always differs from a first address.
            a["numeroVoieEtablissement"] = std::to_string(200 + rng.below(100));
            a["libelleVoieEtablissement"] = std::string(rng.pick(kStreetNames)) + " PROLONGEE";
            break;
        }
        case 3:  // new head count
            // Neither value is among the generated ranges, and a second change switches from 21 to
            // 22, so the head count differs each time.
            e["trancheEffectifsEtablissement"] = e["trancheEffectifsEtablissement"] == "21" ? "22" : "21";
            e["anneeEffectifsEtablissement"] = "2024";
            break;
        case 4: {  // closed, or reopened
            const bool closed = current.value("etatAdministratifEtablissement", "A") == "F";
            open_period(e, when, [&](Json& p) {
                p["etatAdministratifEtablissement"] = closed ? "A" : "F";
                p["changementEtatAdministratifEtablissement"] = true;
            });
            break;
        }
        default: {  // new activity
            const std::string old_naf = current.value("activitePrincipaleEtablissement", "");
            std::string naf = rng.pick(kNafCodes);
            // A draw equal to the present code is replaced by the first code, or by the second if
            // the first is the present one: 43.22B becomes 62.01Z. The flag set below therefore
            // always matches a real change.
            if (naf == old_naf) naf = naf == kNafCodes[0] ? kNafCodes[1] : kNafCodes[0];
            open_period(e, when, [&](Json& p) {
                p["activitePrincipaleEtablissement"] = naf;
                p["changementActivitePrincipaleEtablissement"] = true;
            });
            break;
        }
        }
        // Set for every kind of change, including renames, moves and head counts, which open no
        // period and would otherwise leave no new date.
        e["dateDernierTraitementEtablissement"] = when + "T08:30:00.000";
    }
    return order;
}

// Makes `count` notices from newest to oldest, ending with the creation of the company. The same
// arguments give the same notices, and a count of zero gives an empty list.
std::vector<Json> generate_bodacc_records(const std::string& siren, std::size_t count, std::uint64_t seed,
                                          const std::string& name)
{
    struct Kind {
        const char* family;
        const char* family_code;
        const char* field;
        const char* detail;
    };
    // The creation must stay at index 0, since the loop below reserves it for the oldest notice
    // and draws the others from index 1 onwards.
    static const std::array<Kind, 5> kinds{{
        {"Créations", "creation", "acte",
         R"({"creation": {"categorieCreation": "Immatriculation d'une personne morale (B, C, D) suite à création d'un établissement principal", "dateImmatriculation": "DATE"}, "dateCommencementActivite": "DATE"})"},
        {"Modifications diverses", "modification", "modificationsgenerales",
         R"({"descriptif": "Modification survenue sur l'administration.", "precedentExploitantPM": "N"})"},
        {"Dépôts des comptes", "dpc", "depot",
         R"({"dateCloture": "DATE", "typeDepot": "Comptes annuels et rapports", "descriptif": "Comptes annuels et rapports"})"},
        {"Procédures collectives", "collective", "jugement",
         R"({"type": "initial", "famille": "Jugement d'ouverture", "nature": "Jugement d'ouverture d'une procédure de sauvegarde", "date": "DATE", "complementJugement": "Mandataire judiciaire : SELARL EXEMPLE."})"},
        {"Radiations", "radiation", "radiationaurcs",
         R"({"radiationPM": "O", "commentaire": "Radiation du registre du commerce et des sociétés"})"},
    }};
    Random rng(seed);
    std::vector<Json> out;
    // The newest notice falls between 2025-05-02 and 2025-06-30, whatever today's date is.
    long day = parse_date("2025-06-30") - static_cast<long>(rng.below(60));
    const std::string spaced = siren.size() == 9 ? siren.substr(0, 3) + " " + siren.substr(3, 3) + " " + siren.substr(6) : siren;
    for (std::size_t i = 0; i < count; ++i) {
        // With a count of 1, the only notice is the creation.
        const Kind& kind = i + 1 == count ? kinds[0] : kinds[1 + rng.below(kinds.size() - 1)];
        const std::string date = civil_from_days(day);
        std::string detail = kind.detail;
        // Replaces each placeholder, of which the creation template has two. The search is
        // case-sensitive, so keys such as "dateCloture" are left alone, and it ends because the
        // inserted date contains no "DATE".
        for (std::size_t at = detail.find("DATE"); at != std::string::npos; at = detail.find("DATE"))
            detail.replace(at, 4, date);
        const std::string id = "A" + date.substr(0, 4) + std::to_string(100000 + rng.below(900000));

        Json r;
        r["id"] = id;
        r["publicationavis"] = "A";
        r["publicationavis_facette"] = "Bodacc A";
        r["parution"] = date.substr(0, 4) + std::to_string(100 + rng.below(150));
        r["dateparution"] = date;
        r["numeroannonce"] = static_cast<int>(1 + rng.below(3000));
        r["typeavis"] = "annonce";
        r["typeavis_lib"] = "Avis initial";
        r["familleavis"] = kind.family_code;
        r["familleavis_lib"] = kind.family;
        r["numerodepartement"] = "69";
        r["departement_nom_officiel"] = "Rhône";
        r["region_code"] = 84;
        r["region_nom_officiel"] = "Auvergne-Rhône-Alpes";
        r["tribunal"] = "GREFFE DU TRIBUNAL DE COMMERCE DE LYON";
        r["commercant"] = name;
        r["ville"] = "Lyon";
        // Both spellings are listed, "552 032 534" and "552032534", so a query on a whole value
        // can match either.
        r["registre"] = Json::array({spaced, siren});
        r["cp"] = "69003";
        r["pdf_parution_subfolder"] = nullptr;
        // Stored as JSON text inside a string, like the detail fields, so a reader has to parse it
        // a second time.
        r["listepersonnes"] = R"({"personne": {"typePersonne": "pm", "denomination": ")" + name +
                              R"(", "formeJuridique": "Société par actions simplifiée", "capital": {"montantCapital": "1000", "devise": "EUR"}}})";
        r["listeetablissements"] = nullptr;
        // All five detail fields are cleared first and one is then filled, so each notice has
        // exactly one. The reverse order would wipe the detail.
        for (const char* field : {"jugement", "acte", "modificationsgenerales", "radiationaurcs", "depot"})
            r[field] = nullptr;
        r[kind.field] = detail;
        r["listeprecedentexploitant"] = nullptr;
        r["listeprecedentproprietaire"] = nullptr;
        r["divers"] = nullptr;
        r["url_complete"] = "https://www.bodacc.fr/pages/annonces-commerciales-detail/?q.id=id:" + id;
        out.push_back(std::move(r));
        // Steps back 30 to 229 days, so no two notices of a call share a date.
        day -= 30 + static_cast<long>(rng.below(200));
    }
    return out;
}

// Builds a correction or cancellation from a copy of the earlier notice, which stays unchanged.
// Any `typeavis` other than "annulation" receives the correction label and keeps the earlier
// content.
Json bodacc_notice_about(const Json& earlier, const std::string& typeavis, const std::string& id, const std::string& date)
{
    Json notice = earlier;
    notice["id"] = id;
    notice["dateparution"] = date;
    notice["typeavis"] = typeavis;
    // The real label of a cancellation is written with a typographic apostrophe.
    notice["typeavis_lib"] = typeavis == "annulation" ? "Avis d\u2019annulation" : "Avis rectificatif";
    // A cancellation keeps the company details but loses the announced content. Only fields
    // already present are set to null, so the notice gains no keys.
    if (typeavis == "annulation")
        for (const char* field : {"jugement", "acte", "modificationsgenerales", "radiationaurcs", "depot", "divers"})
            if (notice.contains(field)) notice[field] = nullptr;
    const std::string letter = earlier.value("publicationavis", "A");
    // The check comes first because indexing a const object with an absent key is undefined in the
    // JSON library. An absent or null number becomes empty text below, and the integer 1234
    // becomes "1234".
    const Json& number = earlier.contains("numeroannonce") ? earlier["numeroannonce"] : Json();
    // The earlier notice's number is an integer in the record, text in this reference.
    Json previous{{"nomPublication", "BODACC " + letter},
                  {"numeroParution", earlier.value("parution", "")},
                  {"dateParution", earlier.value("dateparution", "")},
                  {"numeroAnnonce", number.is_string() ? number.get<std::string>() : number.is_null() ? std::string() : number.dump()}};
    // The reference is stored as text, not as a nested object.
    notice["parutionavisprecedent"] = previous.dump();
    notice["url_complete"] = "https://www.bodacc.fr/pages/annonces-commerciales-detail/?q.id=id:" + id;
    return notice;
}

}  // namespace orsanel::fake
