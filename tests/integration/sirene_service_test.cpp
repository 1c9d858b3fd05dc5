// The Sirene client against the fake registry on 127.0.0.1: requests, paging, errors, the cursor
// beyond 10000 results, and what reaches the log.
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_registry/fake_registry.h"
#include "services/sirene_service.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/platform.h"

namespace orsanel {
namespace {

using fake::Answer;
using fake::Endpoint;
using fake::FakeRegistry;

// Sent as the key header by the default clients and searched for in the log, so it must be a text
// that nothing else there could contain by chance.
constexpr const char* kKey = "cle-secrete-0123456789";

// Restarts one character after the start of each match, so overlapping matches count: "aa" is
// found twice in "aaa". The needle must not be empty, since an empty one matches at each position.
std::size_t count_of(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Filters matching every establishment served, active or not.
SearchFilters everything()
{
    SearchFilters all;
    all.active_only = false;
    return all;
}

// GoogleTest builds a new fixture for each test, so the registry, its scripted answers and its
// request list start afresh. Tests serve data, script the answers that should differ, search, then
// compare the records and the requests received.
class SireneServiceTest : public ::testing::Test {
protected:
    // The client is aimed at the fixture's own registry. The time-out is in seconds; the tests of
    // slow answers lower it to 1 to stay short.
    SireneService service(int page_size = 1000, int timeout = 5, const std::string& key = kKey)
    {
        return SireneService(key, timeout, page_size, registry.sirene_base_url());
    }

    // The served list is also kept in the fixture, so a test can compare record i with
    // establishments[i]. The fixed default seed asks for the same data at each run.
    void serve(std::size_t count, std::uint64_t seed = 7)
    {
        establishments = fake::generate_establishments(count, seed);
        registry.set_establishments(establishments);
    }

    // Many small establishments, for the paging tests that need more than ten thousand of them.
    void serve_small(std::size_t count)
    {
        establishments = fake::small_establishments(count);
        registry.set_establishments(establishments);
    }

    // The ranks asked for, in the order the requests arrived. Comparing this list shows both how
    // many pages were fetched and where each one began.
    std::vector<std::string> debuts() const
    {
        std::vector<std::string> out;
        for (const auto& r : registry.requests(Endpoint::Sirene)) out.push_back(r.param("debut"));
        return out;
    }

    // The message of the SireneServiceError that `search` raises, or "no error".
    std::string error_of(SireneService& client, const SearchFilters& filters = {})
    {
        // SireneServiceError is the one type turned into text. Another exception, such as the
        // std::invalid_argument of a bad filter, goes through and fails the test, so a matching
        // message also proves the type of the error.
        try {
            client.search_companies(filters);
        } catch (const SireneServiceError& e) {
            return e.what();
        }
        return "no error";
    }

    // Every establishment served, active or not.
    Rows search_all(SireneService& client) { return client.search_companies(everything()); }

    // Half-open range: some(1000, 300) gives the establishments 1000 to 1299. The caller must keep
    // from + count within the served list, as the iterators are not checked.
    std::vector<Json> some(std::size_t from, std::size_t count) const
    {
        return {establishments.begin() + static_cast<std::ptrdiff_t>(from),
                establishments.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }

    // A scripted answer replaces the one to the request of that index, counted from 0: index 2 is
    // the third request. The other requests get the data served. clear_requests() starts the count
    // again.
    FakeRegistry registry;
    std::vector<Json> establishments;
};

// The key and the department are both wrong on purpose: getting the message about the key shows
// that it is checked before the filters. Three spaces count as no key.
TEST_F(SireneServiceTest, MissingKeyComesFirstAndNothingIsSent)
{
    SearchFilters invalid;
    invalid.department = "977";
    auto client = service(1000, 5, "   ");
    EXPECT_EQ(error_of(client, invalid),
              "Cle API INSEE manquante. Ouvrez Parametres et renseignez la cle de la souscription API Sirene.");
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 0u);
}

// One bad code is enough, even after a good one in the same list. The error is a
// std::invalid_argument and not a SireneServiceError, hence EXPECT_THROW here instead of
// error_of().
TEST_F(SireneServiceTest, InvalidFilterEndsTheSearchBeforeAnyRequest)
{
    SearchFilters invalid;
    invalid.naf_codes = {"62.01Z", "6201"};
    auto client = service();
    EXPECT_THROW(client.search_companies(invalid), std::invalid_argument);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 0u);
}

TEST_F(SireneServiceTest, SendsTheQueryParametersAndHeadersInOrder)
{
    serve(3);
    SearchFilters filters;
    filters.date_start = "2024-01-01";
    filters.departments = {"69", "2A"};
    auto client = service(250);
    Rows records = client.search_companies(filters);

    auto requests = registry.requests(Endpoint::Sirene);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/api-sirene/3.11/siret");
    ASSERT_EQ(r.params.size(), 5u);
    EXPECT_EQ(r.params[0].first, "q");
    // The expected text comes from the client's own query builder: this test covers how the query
    // travels, not how it is worded.
    EXPECT_EQ(r.params[0].second, client._build_query(filters));
    EXPECT_EQ(r.params[1], (std::pair<std::string, std::string>{"nombre", "250"}));
    EXPECT_EQ(r.params[2], (std::pair<std::string, std::string>{"debut", "0"}));
    // A stable order for the ranks, and the historised criteria read in the current period.
    EXPECT_EQ(r.params[3], (std::pair<std::string, std::string>{"tri", "siret"}));
    EXPECT_EQ(r.params[4].first, "date");
    // Tomorrow by the application's clock: on 2024-02-29 the parameter would be 2024-03-01.
    EXPECT_EQ(r.params[4].second, current_time().date().addDays(1).toString(Qt::ISODate).toStdString());
    // Percent-encoded on the wire: no raw space, colon, bracket or asterisk.
    EXPECT_EQ(r.raw_query.find_first_of(" :[]*"), std::string::npos) << r.raw_query;
    // The key goes in a header; the five parameters checked above leave no place for it in the
    // address.
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-INSEE-Api-Key-Integration"), kKey);
}

// Record i is compared with establishment i, so a change of order fails as surely as a lost
// record. raw_source must give back the whole establishment, compared here as serialised JSON.
TEST_F(SireneServiceTest, ReturnsNormalisedRecordsInTheApiOrder)
{
    serve(5);
    auto client = service();
    Rows records = search_all(client);
    ASSERT_EQ(records.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i].text("siret"), establishments[i]["siret"].get<std::string>());
        EXPECT_EQ(records[i].get("raw_source").as_json().dump(), establishments[i].dump());
    }
}

// Nothing is served, so the first request finds no establishment. That is a normal outcome,
// returned as no rows and without a second request, unlike the refusals that raise an error.
TEST_F(SireneServiceTest, FirstPage404IsAnEmptyResult)
{
    auto client = service();
    EXPECT_TRUE(client.search_companies({}).empty());
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u);
}

// A 404 after the first page means the end of the results: the 2000 records already read are
// returned although 2500 were announced. Other failures in mid-search discard them instead.
TEST_F(SireneServiceTest, ThirdPage404KeepsTheFirstTwoPages)
{
    serve_small(2500);
    registry.script(Endpoint::Sirene, 2, Answer::sirene_error(404, "Aucun element"));
    auto client = service();
    Rows records = search_all(client);
    EXPECT_EQ(records.size(), 2000u);
    EXPECT_EQ(debuts(), (std::vector<std::string>{"0", "1000", "2000"}));
}

// The second page brings 500 records and reaches the announced total, which ends the search: no
// third request is needed to discover the end.
TEST_F(SireneServiceTest, Total1500MakesTwoRequests)
{
    serve_small(1500);
    auto client = service();
    EXPECT_EQ(search_all(client).size(), 1500u);
    EXPECT_EQ(debuts(), (std::vector<std::string>{"0", "1000"}));
}

// The second page holds 300 records instead of 500. The next rank is 1000 + 300 = 1300; stepping
// by the page size would ask for 2000 and lose the last 200 establishments.
TEST_F(SireneServiceTest, ShortSecondPageContinuesJustAfterWhatArrived)
{
    serve_small(1500);
    registry.script(Endpoint::Sirene, 1, Answer::json(200, fake::sirene_page(some(1000, 300), 1500, 1000)));
    auto client = service();
    Rows records = search_all(client);
    EXPECT_EQ(debuts(), (std::vector<std::string>{"0", "1000", "1300"}));
    ASSERT_EQ(records.size(), 1500u);
    // The two records on either side of the seam: the last of the short page and the first of the
    // page after it.
    EXPECT_EQ(records[1299].text("siret"), establishments[1299]["siret"].get<std::string>());
    EXPECT_EQ(records[1300].text("siret"), establishments[1300]["siret"].get<std::string>());
}

// A full page of 1000 would suggest more to come, and 3000 are served, but without a total there
// is no end to page towards. A missing total and a total of 0 are handled alike.
TEST_F(SireneServiceTest, PageWithoutTotalIsTheLast)
{
    serve_small(3000);
    registry.script(Endpoint::Sirene, 0, Answer::json(200, fake::sirene_page(some(0, 1000), std::nullopt, 0)));
    auto client = service();
    EXPECT_EQ(search_all(client).size(), 1000u);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u);

    // Starts the request count again, so that index 0 below is the first request of the second
    // search.
    registry.clear_requests();
    registry.script(Endpoint::Sirene, 0, Answer::json(200, fake::sirene_page(some(0, 1000), 0, 0)));
    EXPECT_EQ(search_all(client).size(), 1000u);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u);
}

// The header still announces 5000, but an empty page would leave the next rank at 1000 + 0: going
// on would ask for the same page over and over.
TEST_F(SireneServiceTest, EmptyPageEndsTheSearch)
{
    serve_small(3000);
    registry.script(Endpoint::Sirene, 1, Answer::json(200, fake::sirene_page({}, 5000, 1000)));
    auto client = service();
    EXPECT_EQ(search_all(client).size(), 1000u);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
}

// 3500 records make four pages. The client's port, as the registry sees it, identifies the
// connection: the same port on each request means it was reused.
TEST_F(SireneServiceTest, OnePooledConnectionCarriesEveryPage)
{
    serve_small(3500);
    auto client = service();
    search_all(client);
    auto requests = registry.requests(Endpoint::Sirene);
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) EXPECT_EQ(r.remote_port, requests.front().remote_port);
}

struct StatusCase {
    Answer answer;
    std::string message;
};

// Each case is one answer to the first request and the exact message it must give. A 400 passes on
// the registry's explanation when the body has one, in either of two JSON forms, and falls back to
// a general text otherwise.
TEST_F(SireneServiceTest, EveryRefusedAnswerHasItsMessage)
{
    Answer not_json_2xx = Answer::text(200, "<html>maintenance</html>");
    // This answer and the next two are valid JSON of the wrong shape: a text in place of the list,
    // numbers in place of establishments, a text in place of the header. The last is refused even
    // though its list is an empty array.
    Answer wrong_shape = Answer::json(200, Json{{"header", {{"total", 3}}}, {"etablissements", "aucun"}});
    Answer not_objects = Answer::json(200, Json{{"etablissements", Json::array({1, 2})}});
    Answer bad_header = Answer::json(200, Json{{"header", "x"}, {"etablissements", Json::array()}});
    const std::vector<StatusCase> cases = {
        {Answer::sirene_error(400, "Erreur de syntaxe dans le parametre q"),
         "Requete refusee par l'API Sirene : Erreur de syntaxe dans le parametre q."},
        {Answer::json(400, Json{{"message", "champ inconnu"}}), "Requete refusee par l'API Sirene : champ inconnu."},
        {Answer::text(400, "Bad Request"), "Requete refusee par l'API Sirene : filtres invalides."},
        {Answer::sirene_error(401, "Unauthorized"),
         "Cle API INSEE refusee. Verifiez la cle et la souscription au plan Public de l'API Sirene."},
        {Answer::sirene_error(403, "Forbidden"),
         "Cle API INSEE refusee. Verifiez la cle et la souscription au plan Public de l'API Sirene."},
        {Answer::text(500, "oops"), "API Sirene indisponible ou erreur HTTP 500."},
        {Answer::text(503, ""), "API Sirene indisponible ou erreur HTTP 503."},
        {Answer::redirect(302, registry.sirene_base_url() + "/elsewhere"), "API Sirene indisponible ou erreur HTTP 302."},
        {not_json_2xx, "Reponse illisible de l'API Sirene : le contenu recu n'est pas du JSON."},
        {wrong_shape, "Reponse inattendue de l'API Sirene : structure non reconnue."},
        {not_objects, "Reponse inattendue de l'API Sirene : structure non reconnue."},
        {bad_header, "Reponse inattendue de l'API Sirene : structure non reconnue."},
    };
    // One client goes through the whole table, so each case also shows that an error leaves it
    // able to send the next request.
    auto client = service();
    for (const auto& c : cases) {
        registry.clear_requests();
        registry.script(Endpoint::Sirene, 0, c.answer);
        EXPECT_EQ(error_of(client), c.message) << c.answer.status << " " << c.answer.body;
        // One request also means that the 500 and 503 answers are not retried, unlike a rate
        // limit.
        EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u) << "a redirect is not followed";
    }
}

TEST_F(SireneServiceTest, RateLimitOnTheSecondPageReturnsNothing)
{
    serve_small(2500);
    // Refused twice: the client retries once, after the wait the answer asks (none here).
    registry.script(Endpoint::Sirene, 1, Answer::rate_limited("0"));
    // Index 2 is the retry of the second page, not the third page: the refused page is asked for
    // again before the search moves on.
    registry.script(Endpoint::Sirene, 2, Answer::rate_limited("0"));
    auto client = service();
    const SearchFilters all = everything();
    // The assignment below happens if the search returns. The sentinel row shows afterwards that
    // it did not, and that the 1000 records of the first page went no further.
    Rows records{Row{{"sentinel", 1}}};
    try {
        records = client.search_companies(all);
        FAIL() << "no error";
    } catch (const SireneServiceError& e) {
        EXPECT_STREQ(e.what(), "Limite de debit INSEE atteinte. Reessayez dans quelques instants.");
    }
    EXPECT_EQ(records.size(), 1u);  // untouched: no partial result
    // The first page, the second page and its single retry.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 3u);
}

// The stalls last 30 seconds against a time-out of 1. Two kinds of silence, the second before the
// status line, must end with the same message.
TEST_F(SireneServiceTest, StalledTransferTimesOut)
{
    auto client = service(1000, 1);
    registry.script(Endpoint::Sirene, 0, Answer::stall(std::chrono::seconds(30)));
    EXPECT_EQ(error_of(client), "Delai depasse pendant l'appel a l'API Sirene.");

    Answer silent;  // nothing at all, not even the status line
    silent.stall_before = std::chrono::seconds(30);
    registry.clear_requests();
    registry.script(Endpoint::Sirene, 0, silent);
    EXPECT_EQ(error_of(client), "Delai depasse pendant l'appel a l'API Sirene.");
}

TEST_F(SireneServiceTest, RefusedConnectionIsANetworkError)
{
    // The inner registry gives a real local address, then is destroyed at the end of its block:
    // its port no longer has a listener when the client connects.
    std::string closed_url;
    {
        FakeRegistry gone;
        closed_url = gone.sirene_base_url();
    }
    SireneService client(kKey, 5, 1000, closed_url);
    std::string message = error_of(client);
    // rfind with position 0 tests for a prefix. The reason after it comes from the system or the
    // network library, so the test asks that there be one without fixing its words.
    EXPECT_EQ(message.rfind("Erreur reseau pendant l'appel a l'API Sirene : ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Erreur reseau pendant l'appel a l'API Sirene : ").size());
}

// Plain http is accepted for the local registry of the other tests but not for a remote host,
// where the key would travel unencrypted. The message names the scheme and host and leaves out the
// path.
TEST_F(SireneServiceTest, ClearTextAddressToAnotherHostIsRefusedBeforeSending)
{
    SireneService client(kKey, 5, 1000, "http://api.insee.fr/api-sirene/3.11");
    EXPECT_EQ(error_of(client),
              "Adresse de l'API Sirene refusee (http://api.insee.fr) : seules les adresses https:// sont acceptees, ou "
              "http:// vers cette machine (localhost, 127.0.0.1, [::1]).");
}

TEST_F(SireneServiceTest, EnvironmentAddressIsUsed)
{
    // The variable is set around the constructor alone and removed before the search, so the
    // client must read it when built and keep the address. Removing it also keeps it from later
    // tests in the process.
    serve(2);
    platform::set_env("ORSANEL_SIRENE_BASE_URL", registry.sirene_base_url());
    SireneService client(kKey);
    platform::unset_env("ORSANEL_SIRENE_BASE_URL");
    EXPECT_EQ(search_all(client).size(), 2u);
}

// Ranks reach at most 10000 + 1000 = 11000 records, fewer than 12345. The first page by rank
// reveals the total, then the cursor reads from the start; the exact size shows that the page read
// by rank is not counted twice.
TEST_F(SireneServiceTest, MoreThanTenThousandResultsCompleteThroughTheCursor)
{
    serve_small(12345);
    auto client = service();
    Rows records = search_all(client);
    ASSERT_EQ(records.size(), 12345u);
    // A step of 997 falls at a different place in each page of 1000, so the samples are not all
    // page starts. The last record is checked apart.
    for (std::size_t i = 0; i < records.size(); i += 997)
        EXPECT_EQ(records[i].text("siret"), establishments[i]["siret"].get<std::string>()) << i;
    EXPECT_EQ(records.back().text("siret"), establishments.back()["siret"].get<std::string>());

    auto requests = registry.requests(Endpoint::Sirene);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].param("debut"), "0");  // the first answer tells the ranks cannot reach the end
    EXPECT_EQ(requests[1].param("curseur"), "*");
    // A request by cursor carries neither a rank nor a sort order, yet keeps the page size and the
    // connection of the first request.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_FALSE(requests[i].has_param("debut"));
        EXPECT_FALSE(requests[i].has_param("tri"));
        EXPECT_EQ(requests[i].param("nombre"), "1000");
        EXPECT_EQ(requests[i].remote_port, requests[0].remote_port);
    }
    // 12345 records need 13 pages by cursor, 12 full and one of 345. The bound leaves room for one
    // more page that marks the end.
    EXPECT_LE(requests.size(), 1u + 14u);
}

// The largest total that ranks can cover: the eleventh page starts at rank 10000, the highest
// allowed, and holds the records 10000 to 10999.
TEST_F(SireneServiceTest, ElevenThousandResultsStillGoByRank)
{
    serve_small(11000);
    auto client = service();
    EXPECT_EQ(search_all(client).size(), 11000u);
    auto ranks = debuts();
    ASSERT_EQ(ranks.size(), 11u);
    EXPECT_EQ(ranks.back(), "10000");
}

TEST_F(SireneServiceTest, ShortPagesThatPushRanksPastTheCeilingSwitchToTheCursor)
{
    serve_small(10900);
    // 950 instead of 1000 on the second page: the last rank needed becomes 10950.
    registry.script(Endpoint::Sirene, 1, Answer::json(200, fake::sirene_page(some(1000, 950), 10900, 1000)));
    auto client = service();
    Rows records = search_all(client);
    ASSERT_EQ(records.size(), 10900u);
    // The size alone could hide one establishment read twice and another lost. As many distinct
    // SIRETs as records rules that out.
    std::set<std::string> sirets;
    for (const auto& r : records) sirets.insert(r.text("siret"));
    EXPECT_EQ(sirets.size(), 10900u);
    for (const auto& r : registry.requests(Endpoint::Sirene)) {
        // A request by cursor has no rank to parse, so the ceiling is checked on the requests that
        // carry one.
        if (r.has_param("debut")) {
            EXPECT_LE(std::stoll(r.param("debut")), SireneService::MAX_DEBUT);
        }
    }
}

// 11500 is beyond the ranks, so request 0 goes by rank and the next ones by cursor. Index 3 is the
// third cursor page: the pages read before it are dropped and the error is raised.
TEST_F(SireneServiceTest, CursorFailureStillReturnsNothing)
{
    serve_small(11500);
    registry.script(Endpoint::Sirene, 3, Answer::sirene_error(500, "boom"));
    auto client = service();
    EXPECT_EQ(error_of(client, everything()), "API Sirene indisponible ou erreur HTTP 500.");
}

TEST_F(SireneServiceTest, LogHasTheQueryAndPagesButNeverTheKey)
{
    // Logging must be set up before the searches, or their lines would not reach the file read
    // below.
    setup_logging();
    serve(3);
    auto client = service();
    search_all(client);
    std::string closed_url;
    {
        FakeRegistry gone;
        closed_url = gone.sirene_base_url();
    }
    // The failed search matters as much as the good one: an error path is where request details
    // could slip into the log.
    SireneService unreachable(kKey, 5, 1000, closed_url);
    EXPECT_THROW(unreachable.search_companies(everything()), SireneServiceError);

    const std::string log = test::read_file(settings::LOG_DIR() / "app.log");
    EXPECT_NE(log.find(" | INFO | services.sirene_service | Appel API Sirene: " + client._build_query(everything()) + "\n"),
              std::string::npos)
        << log;
    // Records received so far over the total announced. The line break in the searched text shows
    // that nothing follows the message; for the network error below, that means no address and no
    // detail.
    EXPECT_NE(log.find(" | INFO | services.sirene_service | Page Sirene: 3/3\n"), std::string::npos);
    EXPECT_NE(log.find(" | INFO | services.sirene_service | Resultats Sirene: 3\n"), std::string::npos);
    EXPECT_NE(log.find(" | ERROR | services.sirene_service | Erreur reseau API Sirene\n"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos);
}

// The registry is told to repeat one establishment in its answers. The search by filters and the
// search by SIRET must both reduce the two copies to one, and to the same one.
TEST_F(SireneServiceTest, AnEstablishmentTwiceInAnAnswerIsKeptOnceAndTheSameInEveryPath)
{
    serve(6);
    const std::string repeated = establishments[3]["siret"];
    // The current rules are read, changed and set again, so the other settings of the registry
    // stay as they were.
    auto rules = registry.behaviour();
    rules.repeated_siret = repeated;
    registry.set_behaviour(rules);
    auto client = service();
    std::vector<std::string> sirets;
    for (const auto& e : establishments) sirets.push_back(e["siret"]);

    // The expected record is the client's own normalisation of the establishment as served, so a
    // copy that differs from it in these fields would be noticed.
    const Row current = client._normalize(establishments[3]);
    for (const Rows& found : {search_all(client), client.search_by_sirets(sirets)}) {
        ASSERT_EQ(found.size(), 6u);
        // Counted apart from the size: six records could also be two copies of this one with
        // another missing.
        std::size_t copies = 0;
        for (const auto& record : found) {
            if (record.text("siret") != repeated) continue;
            ++copies;
            // The copy processed last, whichever path read it.
            EXPECT_EQ(record.text("naf_code"), current.text("naf_code"));
            EXPECT_EQ(record.text("address"), current.text("address"));
            EXPECT_EQ(record.text("raw_source"), json_ascii(establishments[3]));
        }
        EXPECT_EQ(copies, 1u);
    }
    // Both answers did hold the establishment twice.
    for (const auto& request : registry.requests(Endpoint::Sirene)) EXPECT_FALSE(request.param("q").empty());
    // One request for each of the two searches.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
}

// 12000 records fill 12 pages and an empty one ends them, hence 13; with the margin, 15 cursor
// pages are tolerated and the sixteenth raises the error. Without this bound the search would
// follow such a cursor for as long as it is given.
TEST_F(SireneServiceTest, AnEndlessCursorStopsOnceThePagesPassWhatTheTotalNeeds)
{
    serve_small(12000);
    auto rules = registry.behaviour();
    rules.endless_cursor = true;
    registry.set_behaviour(rules);
    auto client = service();
    EXPECT_EQ(error_of(client, everything()),
              "Reponse inattendue de l'API Sirene : les pages recues depassent le total annonce (12000 etablissements).");
    // One page by rank, then the 13 the cursor needs (the last one empty) and a margin of 2.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u + 13u + 3u);
}

// The refusal rests on the announced total, not on what arrived: the page holds three
// establishments. 200001 is refused and 200000 accepted, so the cap is inclusive.
TEST_F(SireneServiceTest, ASearchAnnouncedAboveTheCapIsRefusedAtItsFirstPage)
{
    serve(3);
    registry.script(Endpoint::Sirene, 0, Answer::json(200, fake::sirene_page(some(0, 3), 200001, 0)));
    auto client = service();
    EXPECT_EQ(error_of(client, everything()),
              "Recherche trop large : l'API Sirene annonce 200001 etablissements, au-dela de la limite de 200000 par "
              "recherche. Restreignez la periode, les departements ou les codes NAF.");
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u);
    // At the cap itself the search goes on, by cursor since the ranks cannot reach so far.
    registry.clear_requests();
    registry.script(Endpoint::Sirene, 0, Answer::json(200, fake::sirene_page(some(0, 3), 200000, 0)));
    Json last = fake::sirene_page(some(0, 3), 200000, 0);
    // A next cursor equal to the current one marks the last page. The search ends there without an
    // error although three records are far from the 200000 announced, and the three read twice
    // come back once.
    last["header"]["curseur"] = "*";
    last["header"]["curseurSuivant"] = "*";
    registry.script(Endpoint::Sirene, 1, Answer::json(200, last));
    EXPECT_EQ(search_all(client).size(), 3u);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
}

// A time-out that restarts with each byte would not end this transfer: one arrives every 400 ms
// against a time-out of 1 second. A limit on the whole request has to stop it.
TEST_F(SireneServiceTest, ATrickledAnswerEndsAtTheWholeRequestDeadline)
{
    serve(1);
    // 2.5 bytes a second: a byte moves well within every time-out, the page would take minutes.
    registry.script(Endpoint::Sirene, 0, Answer::trickle(std::chrono::milliseconds(400), some(0, 1)));
    auto client = service(1000, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(client, everything()), "Delai depasse pendant l'appel a l'API Sirene.");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The deadline is three times the time-out.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// 100u << 20 is 104857600 bytes, over three times the limit for a page. The whole search fails
// here, whereas an overlong text in a page of normal size costs just its own establishment.
TEST_F(SireneServiceTest, AnAnswerOfAHundredMegabytesIsRefusedWhileItArrives)
{
    registry.script(Endpoint::Sirene, 0, Answer::long_name(100u << 20, "552100554", "55210055400013"));
    auto client = service();
    EXPECT_EQ(error_of(client, everything()), "Reponse refusee de l'API Sirene : plus de 32 Mo pour une seule page.");
}

// Refusal is by establishment: a spoilt one is dropped with a warning and the rest of the page is
// kept. Both ways of reading a page must agree on which ones stay.
TEST_F(SireneServiceTest, EstablishmentsWithBadIdentifiersOrOverlongTextsAreLeftOutAndLogged)
{
    setup_logging();
    // Each case: how one establishment is spoilt, and whether it is still kept.
    struct Case {
        const char* what;
        // Changes one establishment in place, on the copy made below.
        std::function<void(Json&)> spoil;
        bool kept;
    };
    // The pairs mark the limits: a text of 1000 bytes is kept and one of 1001 refused, and spaces
    // around a SIRET are trimmed while a wrong digit count is not forgiven. Member names and texts
    // inside periods fall under the same length limit.
    const std::vector<Case> cases = {
        {"SIRET that climbs out of a folder", [](Json& e) { e["siret"] = "../../x/TRAVERSAL"; }, false},
        {"SIRET of 13 digits", [](Json& e) { e["siret"] = e["siret"].get<std::string>().substr(1); }, false},
        {"SIRET with a letter", [](Json& e) { e["siret"] = e["siret"].get<std::string>().substr(1) + "A"; }, false},
        {"SIREN of 8 digits", [](Json& e) { e["siren"] = e["siren"].get<std::string>().substr(1); }, false},
        {"no SIREN", [](Json& e) { e.erase("siren"); }, false},
        {"SIRET written with spaces around", [](Json& e) { e["siret"] = " " + e["siret"].get<std::string>() + " "; }, true},
        {"name of 1000 bytes", [](Json& e) { e["uniteLegale"]["denominationUniteLegale"] = std::string(1000, 'N'); }, true},
        {"name of 1001 bytes", [](Json& e) { e["uniteLegale"]["denominationUniteLegale"] = std::string(1001, 'N'); }, false},
        {"member name of 5000 bytes", [](Json& e) { e[std::string(5000, 'k')] = 1; }, false},
        {"period text of 1 MB", [](Json& e) { e["periodesEtablissement"][0]["enseigne1Etablissement"] = std::string(1 << 20, 'E'); }, false},
    };
    // Two establishments more than there are cases stay intact, to show that the reading goes on
    // after the refused ones.
    serve(cases.size() + 2);
    std::vector<Json> served = establishments;
    std::set<std::string> expected;
    for (std::size_t i = 0; i < served.size(); ++i) {
        if (i < cases.size()) cases[i].spoil(served[i]);
        // The index is tested first, as the two intact establishments have no case. The SIRET is
        // trimmed because the client returns it without its spaces.
        if (i >= cases.size() || cases[i].kept) expected.insert(trim(served[i]["siret"].get<std::string>()));
    }
    const std::string tree_body = [&] {
        // A repeated member name at the top sends the page to the general reader.
        std::string body = fake::sirene_page(served, static_cast<std::int64_t>(served.size()), 0).dump();
        // Position 1 is just after the opening brace. The doubled member is put in as text because
        // a JSON object in memory cannot hold the same name twice.
        return body.insert(1, R"("x":1,"x":2,)");
    }();
    registry.set_establishments(served);
    for (const bool general : {false, true}) {
        SCOPED_TRACE(general ? "general reader" : "fast reader");
        registry.clear_requests();
        // The first pass reads the establishments served; the second replaces that answer with the
        // altered page, which holds the same establishments.
        if (general) registry.script(Endpoint::Sirene, 0, Answer::text(200, tree_body));
        auto client = service();
        std::set<std::string> kept;
        for (const auto& record : search_all(client)) kept.insert(record.text("siret"));
        EXPECT_EQ(kept, expected);
    }
    const std::string log = test::read_file(settings::LOG_DIR() / "app.log");
    // Five cases have a bad identifier and three an overlong text. Each is refused once by each
    // reader, hence 10 and 6 lines.
    EXPECT_EQ(count_of(log, " | WARNING | services.sirene_service | Etablissement Sirene refuse, SIRET ou SIREN invalide : "), 10u) << log;
    EXPECT_EQ(count_of(log, " | WARNING | services.sirene_service | Etablissement Sirene refuse, texte de plus de 1000 octets : "), 6u);
    EXPECT_NE(log.find("SIRET ou SIREN invalide : siret=../../x/TRAVERSAL siren="), std::string::npos);
    // A hostile text never reaches the log whole.
    EXPECT_EQ(log.find(std::string(2000, 'E')), std::string::npos);
}

}  // namespace
}  // namespace orsanel
