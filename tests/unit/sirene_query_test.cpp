// Sirene client, without the network: query building, page size, departments, error details,
// the waits before a retry, the look-ups of known SIRETs, and the normalisation of establishments
// into company records.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "services/sirene_page_reader.h"
#include "services/sirene_paging.h"
#include "services/sirene_query.h"
#include "services/sirene_service.h"
#include "utils/platform.h"

namespace orsanel {
namespace {

struct QueryCase {
    // Becomes the name of the test, so it may hold letters and digits only, without spaces.
    const char* name;
    SearchFilters filters;
    const char* expected;
};

// Starts from the default filters, so a case states only what it changes. `active_only` is on by
// default, which is why the cases that do not want the status clause switch it off.
SearchFilters filters_with(std::function<void(SearchFilters&)> fill)
{
    SearchFilters f;
    fill(f);
    return f;
}

class BuildQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(BuildQueryTest, GivesTheExpectedQuery)
{
    EXPECT_EQ(sirene::_build_query(GetParam().filters), GetParam().expected);
}

const std::string kExample1Departments = "(codeCommuneEtablissement:69* OR codeCommuneEtablissement:2A*)";

// The clauses come in a fixed order, whatever the order the filters are set in: creation dates,
// departments, periode(...), head office, joined by AND. Activity and status share one
// periode(...) so that both must hold in the same period; asked apart, an old period could supply
// the activity and another the status. A clause with nothing to ask is left out, and `*:*` stands
// in when none remains.
INSTANTIATE_TEST_SUITE_P(
    Queries, BuildQueryTest,
    ::testing::Values(
        QueryCase{"WorkedExample1", filters_with([](SearchFilters& f) {
                      f.date_start = "2024-01-01";
                      f.date_end = "2024-01-31";
                      f.departments = {"69", "2A"};
                      f.naf_code = "43.22B";
                      f.active_only = true;
                      f.headquarters_only = true;
                  }),
                  "dateCreationEtablissement:[2024-01-01 TO 2024-01-31] AND (codeCommuneEtablissement:69* OR "
                  "codeCommuneEtablissement:2A*) AND periode((activitePrincipaleEtablissement:43.22B OR "
                  "activitePrincipaleEtablissement:43.22H) AND etatAdministratifEtablissement:A) AND "
                  "etablissementSiege:true"},
        QueryCase{"WorkedExample2", filters_with([](SearchFilters& f) {
                      f.date_start = "2024-03-01";
                      // "4322B" and "43.22b" are two spellings of 43.22B, so the three entries
                      // give two codes. Both come first in the query, followed by their
                      // counterparts 43.22H and 62.10Y.
                      f.naf_codes = {"4322B", "43.22b", "62.01Z"};
                      f.active_only = false;
                      f.headquarters_only = false;
                  }),
                  "dateCreationEtablissement:[2024-03-01 TO *] AND periode((activitePrincipaleEtablissement:43.22B "
                  "OR activitePrincipaleEtablissement:62.01Z OR activitePrincipaleEtablissement:43.22H OR "
                  "activitePrincipaleEtablissement:62.10Y))"},
        // The codes chosen first, then their counterparts in the other nomenclature: a split rev. 2
        // code asks for each successor, a NAF 2025 code for each predecessor.
        QueryCase{"Naf2025CodeAsksForItsPredecessors", filters_with([](SearchFilters& f) {
                      f.naf_codes = {"82.10Y"};
                      f.active_only = false;
                  }),
                  "periode((activitePrincipaleEtablissement:82.10Y OR activitePrincipaleEtablissement:82.11Z OR "
                  "activitePrincipaleEtablissement:82.19Z))"},
        QueryCase{"EmptyFiltersAreActiveOnly", SearchFilters{}, "periode(etatAdministratifEtablissement:A)"},
        QueryCase{"NothingAtAll", filters_with([](SearchFilters& f) { f.active_only = false; }), "*:*"},
        QueryCase{"RepeatedAndLowerCaseDepartments", filters_with([](SearchFilters& f) {
                      // The second 69 is dropped and "2a" becomes 2A, in the order given. The
                      // query for these three entries is the same as for 69 and 2A.
                      f.departments = {"69", "69", "2a"};
                      f.active_only = false;
                  }),
                  "(codeCommuneEtablissement:69* OR codeCommuneEtablissement:2A*)"},
        QueryCase{"SingleDepartmentHasNoParentheses", filters_with([](SearchFilters& f) {
                      f.department = "13";
                      f.active_only = false;
                  }),
                  "codeCommuneEtablissement:13*"},
        QueryCase{"ListWinsOverSingle", filters_with([](SearchFilters& f) {
                      // With both forms filled, the single values are ignored, not added: neither
                      // 13 nor 43.22B appears in the query.
                      f.departments = {"75"};
                      f.department = "13";
                      f.naf_codes = {"62.01Z"};
                      f.naf_code = "43.22B";
                  }),
                  "codeCommuneEtablissement:75* AND periode((activitePrincipaleEtablissement:62.01Z OR "
                  "activitePrincipaleEtablissement:62.10Y) AND etatAdministratifEtablissement:A)"},
        QueryCase{"EndDateOnlyAndBlankValuesDropped", filters_with([](SearchFilters& f) {
                      // A blank start counts as none and is written `*`, as the end still needs a
                      // range. Once the blank departments are gone only 971 remains, so it takes
                      // no parentheses.
                      f.date_start = "  ";
                      f.date_end = " 2024-02-29 ";
                      f.departments = {" ", "", " 971 "};
                      f.active_only = false;
                      f.headquarters_only = true;
                  }),
                  "dateCreationEtablissement:[* TO 2024-02-29] AND codeCommuneEtablissement:971* AND "
                  "etablissementSiege:true"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message of the value error that building the query raises, or "no error".
std::string refusal_of(const SearchFilters& filters)
{
    try {
        // Only std::invalid_argument is turned into text; an exception of another type goes
        // through and fails the test.
        sirene::_build_query(filters);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(BuildQuery, InvalidCodesRaiseTheValidatorsMessagesDepartmentFirst)
{
    SearchFilters bad_department;
    // 69 is good, so the refusal comes from 977. The activity code is bad too, which makes the
    // message show which of the two is checked first.
    bad_department.departments = {"69", "977"};
    bad_department.naf_codes = {"nope"};
    EXPECT_EQ(refusal_of(bad_department), "Departement invalide. Exemple attendu : 69, 2A ou 971");
    SearchFilters bad_naf;
    bad_naf.naf_code = "43-22B";
    EXPECT_EQ(refusal_of(bad_naf), "Code NAF invalide. Exemples attendus : 43.22B (NAF rev. 2) ou 62.10Y (NAF 2025)");
    // A date is the one free text of the query: anything but a date would change its meaning.
    SearchFilters bad_date;
    // Starts like a date, but its bracket would close the range early and the rest would read as
    // one more condition.
    bad_date.date_end = "2024-01-31] OR siren:*";
    EXPECT_EQ(refusal_of(bad_date), "Date invalide. Exemple attendu : 2024-01-31");
}

TEST(SireneServiceFields, PageSizeIsClampedAndKeyTrimmed)
{
    // The third argument is the page size, brought into the range 100 to 1000: 50 becomes 100,
    // 5000 becomes 1000 and 250 is kept. It is not refused when out of range.
    EXPECT_EQ(SireneService("k", 20, 50).page_size(), 100);
    EXPECT_EQ(SireneService("k", 20, 5000).page_size(), 1000);
    EXPECT_EQ(SireneService("k", 20, 250).page_size(), 250);
    EXPECT_EQ(SireneService().page_size(), 1000);
    EXPECT_EQ(SireneService().timeout(), 20);
    EXPECT_EQ(SireneService("  abc \t").api_key(), "abc");
}

TEST(SireneServiceFields, BaseUrlComesFromTheEnvironmentWhenSet)
{
    // The environment is shared by the whole process. The variable is cleared first, so that a
    // value set outside does not change the first check, and again further down, since other tests
    // also build a service without giving an address.
    platform::unset_env("ORSANEL_SIRENE_BASE_URL");
    EXPECT_EQ(SireneService().base_url(), "https://api.insee.fr/api-sirene/3.11");
    // Both final slashes go, not just one, so that a path added behind the address does not get a
    // double slash. A value made of spaces counts as not set and gives the default address.
    platform::set_env("ORSANEL_SIRENE_BASE_URL", "http://127.0.0.1:9999/api-sirene/3.11//");
    EXPECT_EQ(SireneService().base_url(), "http://127.0.0.1:9999/api-sirene/3.11");
    platform::set_env("ORSANEL_SIRENE_BASE_URL", "   ");
    EXPECT_EQ(SireneService().base_url(), "https://api.insee.fr/api-sirene/3.11");
    platform::unset_env("ORSANEL_SIRENE_BASE_URL");
    EXPECT_EQ(SireneService("k", 20, 1000, "https://proxy.example/sirene/").base_url(), "https://proxy.example/sirene");
}

TEST(DepartmentCode, FromCommuneOrPostalCode)
{
    // Each case is commune code, postal code, department. The commune code comes first because a
    // postal code can mislead: in Corsica 20000 would give 20 where 2A004 gives 2A. Codes starting
    // with 97 or 98 keep three characters (97411 gives 974), the others two. The postal code
    // serves only when the commune code is empty, a code that is too short is returned whole, and
    // letters keep their case.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"2A004", "20000", "2A"}, {"2B033", "", "2B"}, {"97411", "97400", "974"}, {"98735", "", "987"},
        {"69123", "69001", "69"}, {"", "13001", "13"}, {"", "", ""},           {"", "7", "7"},
        {"2a004", "", "2a"},      {"7", "", "7"}};
    for (const auto& [commune, postal, expected] : cases)
        EXPECT_EQ(sirene::_department_code(commune, postal), expected) << commune << " / " << postal;
}

TEST(ResponseMessage, ReadsHeaderThenTopLevelMessage)
{
    // The header's message is used first, without its outer spaces, and an empty one gives way to
    // the top-level message. A number is turned into text. A body that is not JSON, not an object,
    // or has no message gives an empty string and no exception, so this can be called on whatever
    // an error answer holds.
    EXPECT_EQ(sirene::_response_message(R"({"header":{"statut":400,"message":" Erreur de syntaxe "}})"),
              "Erreur de syntaxe");
    EXPECT_EQ(sirene::_response_message(R"({"header":{"message":""},"message":"haut"})"), "haut");
    EXPECT_EQ(sirene::_response_message(R"({"message":42})"), "42");
    EXPECT_EQ(sirene::_response_message("<html>Bad request</html>"), "");
    EXPECT_EQ(sirene::_response_message(R"(["message"])"), "");
    EXPECT_EQ(sirene::_response_message(R"({"header":"x"})"), "");
}

TEST(RetryWait, ReadsRetryAfterAndTheResetInEachForm)
{
    using std::chrono::seconds;
    // The current time is passed in, in epoch seconds, so the resets given as a moment can be
    // tested without the real clock.
    constexpr std::int64_t now = 1'700'000'000;
    struct Case {
        const char* what;
        // The two header texts as received; an empty one stands for a header that is absent.
        const char* retry_after;
        const char* reset;
        seconds wait;
    };
    // With nothing readable the wait is 60 seconds. A readable header wins over an unreadable one
    // (5 and "demain" give 5), and of two readable ones the longer wait is kept. A reset is read
    // by its size: 9 is a delay, 1700000030 a moment in seconds, 1700000030500 one in
    // milliseconds, 30.5 seconds ahead and rounded up to 31 so as not to retry early. A past reset
    // still waits 1 second, and no wait here goes beyond 120, even for a number too large to read.
    const std::vector<Case> cases = {
        {"seconds", "7", "", seconds{7}},
        {"spaces around", " 15 ", "", seconds{15}},
        {"no header", "", "", seconds{60}},
        {"a negative wait", "-5", "", seconds{60}},
        {"an HTTP date", "Wed, 21 Oct 2015 07:28:00 GMT", "", seconds{60}},
        {"trailing letters", "12abc", "", seconds{60}},
        {"too large to read", "99999999999999999999", "", seconds{120}},
        {"reset in seconds to wait", "", "9", seconds{9}},
        {"reset as an epoch second", "", "1700000030", seconds{30}},
        {"reset as epoch milliseconds", "", "1700000030000", seconds{30}},
        {"epoch milliseconds rounded up", "", "1700000030500", seconds{31}},
        {"reset already past", "", "1699999990", seconds{1}},
        {"reset now", "", "0", seconds{1}},
        {"reset beyond the longest wait", "", "1700000500", seconds{120}},
        {"reset too large to read", "", "99999999999999999999", seconds{120}},
        {"unreadable reset", "", "demain", seconds{60}},
        {"unreadable reset, Retry-After read", "5", "demain", seconds{5}},
        {"both, the reset longer", "3", "12", seconds{12}},
        {"both, Retry-After longer", "40", "12", seconds{40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sirene::_retry_wait(c.retry_after, c.reset, now), c.wait) << c.what;
}

TEST(SiretQueries, ValidSiretsOnceEachInGroupsInTheOrderGiven)
{
    EXPECT_TRUE(sirene::_siret_queries({}).empty());
    // Trimming comes before the comparison, so the first two entries are one SIRET. The others are
    // dropped without an error: 13 digits, 14 characters with a letter among them, and an empty
    // text.
    EXPECT_EQ(sirene::_siret_queries({" 55210055400013 ", "55210055400013", "5521005540001", "5521005540001X", ""}),
              std::vector<std::string>{"siret:55210055400013"});
    EXPECT_EQ(sirene::_siret_queries({"55210055400021", "55210055400013"}),
              std::vector<std::string>{"siret:55210055400021 OR siret:55210055400013"});
    std::vector<std::string> sirets;
    // The bound is included, so there is one SIRET more than a query can hold: the first query
    // must be full and the second must hold just the last one. The numbers simply follow each
    // other, so 14 digits are enough to be accepted.
    for (int i = 0; i <= static_cast<int>(SireneService::SIRETS_PER_QUERY); ++i)
        sirets.push_back(std::to_string(10000000000000LL + i));
    const std::vector<std::string> queries = sirene::_siret_queries(sirets);
    ASSERT_EQ(queries.size(), 2u);
    // Counts the separators, and there is one term more than there are separators, hence the start
    // at 1.
    std::size_t terms = 1;
    for (std::size_t at = queries[0].find(" OR "); at != std::string::npos; at = queries[0].find(" OR ", at + 1)) ++terms;
    EXPECT_EQ(terms, SireneService::SIRETS_PER_QUERY);
    // rfind() from position 0 can match only at the start, so this checks how the query begins.
    EXPECT_EQ(queries[0].rfind("siret:10000000000000 OR ", 0), 0u);
    EXPECT_EQ(queries[1], "siret:" + sirets.back());
}

// Built so that a wrong source shows. The ended period comes first, and its sign, activity code
// and status all differ from those of the current one, whose `dateFin` is null. The top-level
// `dateDebut` and the company's own activity code are wrong answers too, while the staff range is
// null here and has to come from the company.
Json establishment()
{
    return Json::parse(R"({
        "siren": " 123456789 ", "siret": "12345678900012", "dateCreationEtablissement": "2024-01-15",
        "dateDebut": "2024-01-01", "trancheEffectifsEtablissement": null, "etablissementSiege": true,
        "uniteLegale": {"denominationUniteLegale": "ACME", "sigleUniteLegale": "AC",
                        "categorieJuridiqueUniteLegale": 5710, "activitePrincipaleUniteLegale": "62.01Z",
                        "trancheEffectifsUniteLegale": "11"},
        "adresseEtablissement": {"complementAdresseEtablissement": null, "numeroVoieEtablissement": "12",
                                 "indiceRepetitionEtablissement": "B", "typeVoieEtablissement": "RUE",
                                 "libelleVoieEtablissement": " DE LA PAIX ", "codePostalEtablissement": "69003",
                                 "libelleCommuneEtablissement": "LYON 3EME", "codeCommuneEtablissement": "69383"},
        "periodesEtablissement": [
            {"dateFin": "2024-03-31", "dateDebut": "2024-01-15", "activitePrincipaleEtablissement": "56.10A",
             "enseigne1Etablissement": "ANCIENNE", "etatAdministratifEtablissement": "F"},
            {"dateFin": null, "dateDebut": "2024-04-01", "activitePrincipaleEtablissement": "43.22B",
             "enseigne1Etablissement": null, "denominationUsuelleEtablissement": "NOUVELLE",
             "etatAdministratifEtablissement": "A"}]})");
}

TEST(Normalize, TakesCurrentPeriodAndEveryKeyInOrder)
{
    Json item = establishment();
    Row record = sirene::_normalize(item);
    // The full list of columns, in order. It is compared whole, so a column added, removed or
    // moved in _normalize() has to be changed here as well.
    const std::vector<std::string> keys = {
        "siren", "siret", "legal_name", "trade_name", "creation_date", "activity_start_date", "naf_code", "naf_label",
        "address", "postal_code", "city", "department", "region", "legal_form", "employee_range", "is_headquarters",
        "status", "naf_2025_code", "raw_source"};
    EXPECT_EQ(record.columns(), keys);
    EXPECT_EQ(record.text("siren"), "123456789");
    EXPECT_EQ(record.text("legal_name"), "ACME");
    // The current period has no sign, so its usual name is taken; the ended period's "ANCIENNE"
    // must not come back.
    EXPECT_EQ(record.text("trade_name"), "NOUVELLE");
    EXPECT_EQ(record.text("activity_start_date"), "2024-04-01");
    EXPECT_EQ(record.text("naf_code"), "43.22B");
    EXPECT_FALSE(record.text("naf_label").empty());
    // The null complement leaves no gap, and the spaces around " DE LA PAIX " are removed before
    // the parts are joined.
    EXPECT_EQ(record.text("address"), "12 B RUE DE LA PAIX");
    EXPECT_EQ(record.text("postal_code"), "69003");
    EXPECT_EQ(record.text("city"), "LYON 3EME");
    EXPECT_EQ(record.text("department"), "69");
    EXPECT_EQ(record.text("region"), "");
    EXPECT_EQ(record.text("legal_form"), "5710");
    EXPECT_EQ(record.text("employee_range"), "11");
    // The JSON boolean is stored as the integer 1, the form in which the scoring tests give this
    // column.
    EXPECT_TRUE(record.get("is_headquarters").is_int());
    EXPECT_EQ(record.integer("is_headquarters"), 1);
    EXPECT_EQ(record.text("status"), "A");
    // Fatal, since the next line reads the value as JSON.
    ASSERT_TRUE(record.get("raw_source").is_json());
    EXPECT_EQ(record.get("raw_source").as_json().dump(), item.dump());  // member order kept
}

TEST(Normalize, FallsBackWhenPeriodsAndObjectsAreMissing)
{
    // Without periods, the period values are looked for on the establishment itself. Its activity
    // code is empty, so the company's 99.99Z is used, which has no label. The address object is
    // there but empty, which sends the whole address to the top level, where the number 7 becomes
    // text. The empty commune code leaves the department to the postal code: 13001 gives 13.
    Json item = Json::parse(R"({
        "siren": "1", "etablissementSiege": false, "activitePrincipaleEtablissement": "",
        "enseigne1Etablissement": "  ", "dateDebut": "2023-05-05", "etatAdministratifEtablissement": "A",
        "uniteLegale": {"prenom1UniteLegale": "MARIE", "nomUniteLegale": "CURIE", "sigleUniteLegale": "MC",
                        "activitePrincipaleUniteLegale": "99.99Z"},
        "adresseEtablissement": {},
        "numeroVoieEtablissement": 7, "libelleVoieEtablissement": "RUE HAUTE", "codePostalEtablissement": "13001",
        "codeCommuneEtablissement": ""})");
    Row record = sirene::_normalize(item);
    EXPECT_EQ(record.text("legal_name"), "MARIE CURIE");
    EXPECT_EQ(record.text("trade_name"), "");  // spaces are taken, then cleaned to nothing
    EXPECT_EQ(record.text("activity_start_date"), "2023-05-05");
    EXPECT_EQ(record.text("naf_code"), "99.99Z");
    EXPECT_EQ(record.text("naf_label"), "");
    EXPECT_EQ(record.text("address"), "7 RUE HAUTE");  // read at the top level
    EXPECT_EQ(record.text("department"), "13");
    EXPECT_EQ(record.integer("is_headquarters"), 0);
    EXPECT_EQ(record.text("status"), "A");
}

TEST(Normalize, LegalNameOfNaturalPersons)
{
    // Wraps the company part alone in an establishment, so nothing but these members can supply
    // the name.
    auto name_of = [&](const char* unit) {
        return sirene::_normalize(Json{{"uniteLegale", Json::parse(unit)}}).text("legal_name");
    };
    EXPECT_EQ(name_of(R"({"prenom1UniteLegale": "JEAN", "nomUniteLegale": "DUPONT"})"), "JEAN DUPONT");
    EXPECT_EQ(name_of(R"({"prenom1UniteLegale": null, "nomUniteLegale": "DUPONT"})"), "DUPONT");
    EXPECT_EQ(name_of(R"({"prenom1UniteLegale": " ", "nomUniteLegale": null})"), "");
    // A company name made of spaces does not block the person's name. The trade name behaves
    // otherwise: in the test above, a blank sign is taken and the short name "MC" is not used.
    EXPECT_EQ(name_of(R"({"denominationUniteLegale": " ", "nomUniteLegale": "DUPONT"})"), "DUPONT");
}

TEST(Normalize, EveryPeriodEndedTakesTheFirst)
{
    // No period has a null `dateFin`, so none is current. The first listed is taken whole,
    // activity and status from the same one, even though the second is marked active.
    Json item = Json::parse(R"({"periodesEtablissement": [
        {"dateFin": "2024-02-01", "activitePrincipaleEtablissement": "62.01Z", "etatAdministratifEtablissement": "F"},
        {"dateFin": "2023-01-01", "activitePrincipaleEtablissement": "43.22B", "etatAdministratifEtablissement": "A"}]})");
    Row record = sirene::_normalize(item);
    EXPECT_EQ(record.text("naf_code"), "62.01Z");
    EXPECT_EQ(record.text("status"), "F");
}

TEST(Normalize, OddTypesGiveTextNotCrashes)
{
    // Each part has a type the normalisation does not expect, and each is passed over on its own
    // without losing the rest of the record. The number in `siren` becomes text, the company text
    // and the address list are ignored, and the text "true" counts as a head office. A staff range
    // of 0 counts as none, and with no company object to fall back on the column stays empty.
    Json item = Json::parse(R"({"siren": 123456789, "uniteLegale": "not an object", "adresseEtablissement": [1, 2],
        "periodesEtablissement": {"dateFin": null}, "etablissementSiege": "true", "trancheEffectifsEtablissement": 0,
        "codePostalEtablissement": "75011"})");
    Row record = sirene::_normalize(item);
    EXPECT_EQ(record.text("siren"), "123456789");
    EXPECT_EQ(record.text("legal_name"), "");
    EXPECT_EQ(record.text("postal_code"), "75011");  // a non-object address reads the top level
    EXPECT_EQ(record.text("employee_range"), "");
    EXPECT_EQ(record.integer("is_headquarters"), 1);
}

}  // namespace
}  // namespace orsanel
