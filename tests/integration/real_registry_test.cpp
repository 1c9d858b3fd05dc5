// Searches and watch runs against the fake registry in the real service's behaviour: historised
// criteria over past periods unless `date` is sent, relevance ties reordered at each call, a limit
// on the request line, one quota per key, masked units and the NAF 2025 switch.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/company_service.h"
#include "services/sirene_pacer.h"
#include "services/sirene_service.h"
#include "services/watch_service.h"
#include "support/fake_time.h"
#include "support/period_establishment.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/logger.h"
#include "utils/naf_codes.h"

namespace orsanel {
namespace {

using fake::Answer;
using fake::Endpoint;
using fake::FakeRegistry;
using fake::Json;
using namespace std::chrono_literals;

// The clients in the tests below are built with this one key, so in the two-process tests both
// count against the same quota.
constexpr const char* kKey = "cle-de-test";

using test::Period;

// In the calls below a period reads start, end, NAF code, state. An empty end marks the period
// still open, and the newest period comes first. `naf25` gives the NAF 2025 code; left empty in
// the tests that do not deal with the switch.
Json establishment(const std::string& siren, const std::vector<Period>& periods, const std::string& naf25 = "")
{
    return test::establishment_with_periods(siren, periods, naf25);
}

// Gives 102 codes: 19 from 01 to 19, then 2A and 2B, 75 from 21 to 95, and 6 from 971 to 976. That
// bulk is what makes a query too long for a GET.
std::vector<std::string> all_departments()
{
    std::vector<std::string> out;
    // Pads to two characters, so 1 gives "01" while 21 stays "21".
    auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    for (int d = 1; d <= 19; ++d) out.push_back(two(d));
    out.push_back("2A");
    out.push_back("2B");
    // Starts at 21 because Corsica's two departments, 2A and 2B, stand where 20 would be.
    for (int d = 21; d <= 95; ++d) out.push_back(two(d));
    for (int d = 971; d <= 976; ++d) out.push_back(std::to_string(d));
    return out;
}

// The first `count` NAF rev. 2 codes, the last one being `last`.
std::vector<std::string> many_codes(std::size_t count, const std::string& last)
{
    std::vector<std::string> out;
    // Stops one short of `count` to leave the place for `last`: with a count of 1 the loop ends at
    // once and only `last` comes back. `count` must be at least 1, as `out.size() + 1` never
    // equals 0. Skipping `last` inside the loop keeps it from appearing twice.
    for (const auto& [code, label] : load_naf_codes()) {
        if (out.size() + 1 == count) break;
        if (code.back() >= 'A' && code.back() <= 'F' && code != last) out.push_back(code);
    }
    out.push_back(last);
    return out;
}

// Fixture that joins a fake registry to a real database: searches go over HTTP to the registry,
// and the tests read the outcome both in the database and in the requests the registry recorded.
class RealRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<Database>(test::make_temp_dir("real") / "orsanel.db");
        conn = db->connect();
        // The registry takes its time from the same clock function as the application, so that
        // both mean the same day by "today". Tests that measure waits replace it with their own
        // clock.
        registry.set_clock([] { return current_time().toMSecsSinceEpoch(); });
    }

    // Builds a new service at each call, so two calls stand for two separate clients. The page
    // size sets how many requests a search takes: 1500 results at 100 a page are 15 requests.
    std::shared_ptr<SireneService> client(int page_size = 1000)
    {
        return std::make_shared<SireneService>(kKey, 5, page_size, registry.sirene_base_url());
    }

    // Saves through `conn`, so the test can query the stored rows right after the call.
    Rows search_and_save(const SearchFilters& filters, int page_size = 1000)
    {
        return CompanyService(conn, client(page_size)).search_and_save(filters);
    }

    // Takes the full path of a watch: the filters are stored first, then read and run by the id
    // they got. Each call adds another watch, so a test may call it more than once.
    WatchRunResult run_watch(const SearchFilters& filters)
    {
        WatchRepository watches(conn);
        const std::int64_t id = watches.create("Veille", filters);
        return WatchService(std::make_shared<CompanyService>(conn, client()), watches).run_now(id);
    }

    // Being a set, it hides duplicates; tests pair it with a result count to catch a unit that
    // comes back twice.
    std::set<std::string> stored_sirens()
    {
        std::set<std::string> out;
        for (const auto& row : conn->query("SELECT siren FROM companies")) out.insert(row.text("siren"));
        return out;
    }

    // Covers the whole of 2024, where the periods of the hand-written establishments begin.
    // Searches are not limited to head offices, and only the active filter is left to the caller.
    static SearchFilters year(bool active_only)
    {
        SearchFilters f;
        f.date_start = "2024-01-01";
        f.date_end = "2024-12-31";
        f.active_only = active_only;
        f.headquarters_only = false;
        return f;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the connection before the
    // database it came from, and of the registry last.
    FakeRegistry registry;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
};

TEST_F(RealRegistryTest, ActiveOnlyStoresExactlyTheEstablishmentsActiveTodayByGetAndByPost)
{
    // Only the first unit has an open period in state A. The second was active during 2024 but its
    // open period is F, and the third has no A period at all.
    registry.set_establishments({
        establishment("100000001", {{"2024-02-01", "", "62.01Z", "A"}}),
        // Closed this month, active before: matched by a past period unless `date` is sent.
        establishment("100000002", {{"2026-12-01", "", "62.01Z", "F"}, {"2024-02-01", "2026-11-30", "62.01Z", "A"}}),
        establishment("100000003", {{"2024-02-01", "", "62.01Z", "F"}}),
    });
    struct Case {
        const char* name;
        std::vector<std::string> departments;
    };
    // The first case sends one department and one code, the second 102 departments and 150 codes,
    // which is enough to change the way the query is sent. The expected result is the same for
    // both.
    for (const Case& c : {Case{"short query", {"69"}}, Case{"every department", all_departments()}}) {
        SCOPED_TRACE(c.name);
        // Without this, the row saved by the first case would satisfy the check on stored units
        // even if the second case saved nothing.
        conn->execute("DELETE FROM companies");
        SearchFilters filters = year(true);
        filters.departments = c.departments;
        filters.naf_codes = many_codes(c.departments.size() > 1 ? 150 : 1, "62.01Z");
        EXPECT_EQ(search_and_save(filters).size(), 1u);
        EXPECT_EQ(stored_sirens(), (std::set<std::string>{"100000001"}));
    }
}

TEST_F(RealRegistryTest, NafWatchFindsOnlyTheEstablishmentsWhoseActivityIsThatCodeToday)
{
    // The two units differ only in their code of today: the second had 62.01Z from February 2024
    // to the end of September 2026. A criterion matched over past periods would return both and
    // give 2.
    registry.set_establishments({
        establishment("100000001", {{"2024-02-01", "", "62.01Z", "A"}}),
        // Once a software firm, a grocery since October.
        establishment("100000002", {{"2026-10-01", "", "47.11B", "A"}, {"2024-02-01", "2026-09-30", "62.01Z", "A"}}),
    });
    // Closed units are let in here, so that the activity code alone decides the result.
    SearchFilters filters = year(false);
    filters.naf_codes = {"62.01Z"};
    const WatchRunResult result = run_watch(filters);
    EXPECT_EQ(result.result_count, 1);
    EXPECT_EQ(stored_sirens(), (std::set<std::string>{"100000001"}));
}

TEST_F(RealRegistryTest, FifteenPagesInRelevanceOrderStoreEachEstablishmentOnce)
{
    registry.set_establishments(fake::small_establishments(1500, 200000000, "2024-05-01"));
    SearchFilters filters = year(false);
    const Rows rows = search_and_save(filters, 100);
    // Since ties change order between calls, paging without a fixed order could return one
    // establishment on two pages and miss another. The row count would still be 1500 then, but the
    // set of distinct SIRETs would be smaller.
    std::set<std::string> sirets;
    for (const auto& row : rows) sirets.insert(row.text("siret"));
    EXPECT_EQ(rows.size(), 1500u);
    EXPECT_EQ(sirets.size(), 1500u);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 1500);
    // 1500 results at 100 a page: exactly 15 requests, with no extra one to find the end.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 15u);
}

TEST_F(RealRegistryTest, AWatchOnEveryDepartmentAndOneHundredFiftyCodesGoesAsPostWithTheSameQuery)
{
    // Logging must be set up before the run, because the test reads the query back from app.log.
    setup_logging();
    registry.set_establishments({establishment("100000001", {{"2024-02-01", "", "62.01Z", "A"}}),
                                 establishment("100000002", {{"2024-02-01", "", "01.11Z", "A"}})});
    SearchFilters filters = year(true);
    filters.departments = all_departments();
    filters.naf_codes = many_codes(150, "62.01Z");
    const WatchRunResult result = run_watch(filters);
    EXPECT_EQ(result.result_count, 1);
    EXPECT_EQ(stored_sirens(), (std::set<std::string>{"100000001"}));

    const auto requests = registry.requests(Endpoint::Sirene);
    // Stops the test unless there is one request, as the lines below read the first element. One
    // is enough because the single match fits in a page of 1000.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // With POST the parameters travel in the body, so nothing may be left on the request line.
    EXPECT_TRUE(requests[0].raw_query.empty());
    const std::string query = requests[0].param("q");
    const std::string log = test::read_file(settings::LOG_DIR() / "app.log");
    // The closing line break in the searched text proves that the long query is logged whole, not
    // cut.
    EXPECT_NE(log.find(" | services.sirene_service | Appel API Sirene: " + query + "\n"), std::string::npos);

    // The same filters with one department go as GET, with the same parameters but `q`.
    registry.clear_requests();
    // `requests` was taken by value, so the POST recorded above can still be compared after the
    // registry's list is cleared.
    filters.departments = {"69"};
    filters.naf_codes = {"62.01Z"};
    run_watch(filters);
    const auto short_request = registry.requests(Endpoint::Sirene).at(0);
    EXPECT_EQ(short_request.method, "GET");
    // Equal sizes are required first because the loop uses one index for both lists. It compares
    // name and value pairs in place, so the order of the parameters counts too.
    ASSERT_EQ(short_request.params.size(), requests[0].params.size());
    for (std::size_t i = 0; i < short_request.params.size(); ++i)
        if (short_request.params[i].first != "q") EXPECT_EQ(short_request.params[i], requests[0].params[i]);
}

TEST_F(RealRegistryTest, TwoProcessesWithOneKeyStayWithinTheQuotaTogether)
{
    test::FakeTime time;
    // The lambda refers to the local `time`, so the registry may get no request once the test body
    // has ended.
    registry.set_clock([&time] { return time.now().toMSecsSinceEpoch(); });
    registry.set_establishments(fake::small_establishments(2000, 300000000, "2024-05-01"));
    // Each process has its own pacer over the one record beside the database.
    auto window = client(100);
    auto daily_task = client(100);
    // Two pacer objects on the same path, not one shared object: what one client has used can
    // reach the other only through that record, as between real processes.
    window->set_pacer(std::make_shared<SirenePacer>(SirenePacer::quota_path()));
    daily_task->set_pacer(std::make_shared<SirenePacer>(SirenePacer::quota_path()));
    EXPECT_EQ(window->search_companies(year(false)).size(), 2000u);
    EXPECT_EQ(daily_task->search_companies(year(false)).size(), 2000u);
    // Result sizes alone would not show a refusal, since a 429 answer is retried and the search
    // can still end complete. The registry's own counter does, and the exact total of 40 (2
    // clients, 20 pages each) rules out repeats.
    EXPECT_EQ(registry.quota_refusals(), 0u);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 40u);
}

// How late the registry sees each request: at once, or up to a second late.
class RealRegistryArrivalTest : public RealRegistryTest, public ::testing::WithParamInterface<int> {};

// Runs once for each delay. The hard case is a request counted late by the registry: it falls
// closer to the requests that follow than the pacer's record says, so pacing to the exact limit
// would be refused.
TEST_P(RealRegistryArrivalTest, TwoProcessesWithOneKeyAreNeverRefusedThoughRequestsTakeTimeToArrive)
{
    test::FakeTime time;
    registry.set_clock([&time] { return time.now().toMSecsSinceEpoch(); });
    // The registry counts each request when it arrives: some time after our pacer counted it,
    // more for a request that opens its connection than for one on a connection kept open. Up to
    // a second, drawn anew for each request (the registry reads its clock once a request).
    fake::SireneBehaviour rules;
    // The parameter is in milliseconds, 0 or 1000.
    rules.arrival_delay_max = std::chrono::milliseconds(GetParam());
    registry.set_behaviour(rules);
    registry.set_establishments(fake::small_establishments(1700, 300000000, "2024-05-01"));
    // Each process has its own pacer over the one record beside the database.
    auto window = client(100);
    auto daily_task = client(100);
    window->set_pacer(std::make_shared<SirenePacer>(SirenePacer::quota_path()));
    daily_task->set_pacer(std::make_shared<SirenePacer>(SirenePacer::quota_path()));
    // Five rounds of 17 requests each, so that every few searches a request goes the moment the
    // pacer lets it.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(window->search_companies(year(false)).size(), 1700u);
        EXPECT_EQ(daily_task->search_companies(year(false)).size(), 1700u);
    }
    EXPECT_EQ(registry.quota_refusals(), 0u);
    // 5 rounds of 2 clients, each reading 1700 results at 100 a page: 5 x 2 x 17 = 170.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 170u);
}

INSTANTIATE_TEST_SUITE_P(ArrivalDelay, RealRegistryArrivalTest, ::testing::Values(0, 1000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ: here AtOnce and UpTo1000ms.
                             return info.param == 0 ? std::string("AtOnce") : "UpTo" + std::to_string(info.param) + "ms";
                         });

TEST_F(RealRegistryTest, AnAnswer429IsRetriedOnceAfterTheResetItAnnounces)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;  // "{now+N}" stands for an epoch second
        std::chrono::seconds wait;
    };
    test::FakeTime time;
    registry.set_establishments({establishment("100000001", {{"2024-02-01", "", "62.01Z", "A"}})});
    // Read once, before the loop, while the fake time moves on with each wait. The case that
    // resets at `now_s + 7` therefore has to come first, or its wait would be shorter than 7
    // seconds. The last one stays in the past whatever was slept before.
    const std::int64_t now_s = time.now().toSecsSinceEpoch();
    for (const Case& c : {Case{"epoch second", {{"X-Rate-Limit-Reset", std::to_string(now_s + 7)}}, 7s},
                          Case{"seconds to wait", {{"X-Rate-Limit-Reset", "9"}}, 9s},
                          Case{"both, the longer", {{"Retry-After", "3"}, {"X-Rate-Limit-Reset", "12"}}, 12s},
                          Case{"reset already past", {{"X-Rate-Limit-Reset", std::to_string(now_s - 5)}}, 1s}}) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case recorded, so that the count of 2 below covers this case
        // only: the scripted 429 and its one retry.
        registry.clear_requests();
        Answer limited = Answer::sirene_error(429, "Too Many Requests");
        limited.headers = c.headers;
        registry.script(Endpoint::Sirene, 0, limited);
        const auto before = time.slept();
        EXPECT_EQ(client()->search_companies(year(false)).size(), 1u);
        // `slept()` adds up over the whole test, hence the difference. A reset already past still
        // costs one second, and when two headers disagree, 3 and 12, the longer wait wins.
        EXPECT_EQ(time.slept() - before, c.wait);
        EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
    }
}

TEST_F(RealRegistryTest, MaskedUnitsAreStoredWithoutNdAndNamedAsNotDiffusible)
{
    std::vector<Json> served = fake::generate_establishments(6, 11);
    // Taken by reference, so the units are masked in `served` itself before the registry gets
    // them.
    for (auto& e : served) fake::mask_establishment(e);
    registry.set_establishments(served);
    EXPECT_EQ(search_and_save(year(false)).size(), 6u);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE legal_name = 'Entreprise non diffusible'").as_int(), 6);
    // `coalesce` is needed because joining with NULL gives NULL in SQL: one empty column would
    // hide a mask left in another.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE instr(coalesce(legal_name, '') || coalesce(trade_name, '') "
                           "|| coalesce(address, '') || coalesce(postal_code, '') || coalesce(city, ''), '[ND]') > 0")
                  .as_int(),
              0);
    // Removing the masks must not cost the commune, which has to stay filled for all six.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE city <> ''").as_int(), 6);
}

TEST_F(RealRegistryTest, UnitsInPartialDiffusionAsReceivedCannotBecomeProspects)
{
    // Wholly masked, and in partial diffusion with the name still given: both are refused, as
    // the establishment's own record says; a published one is not.
    std::vector<Json> served = fake::generate_establishments(3, 12);
    fake::mask_establishment(served[0]);
    served[1]["statutDiffusionEtablissement"] = "P";
    served[2]["statutDiffusionEtablissement"] = "O";
    // The legal unit carries a status of its own; both levels are set to published, so that
    // nothing marks this unit as masked.
    if (served[2]["uniteLegale"].is_object()) served[2]["uniteLegale"]["statutDiffusionUniteLegale"] = "O";
    registry.set_establishments(served);
    const Rows saved = search_and_save(year(false));
    // All three are saved as companies. The refusal tested below comes at the next step, when a
    // company is made a prospect.
    ASSERT_EQ(saved.size(), 3u);
    ProspectRepository prospects(conn);
    for (const Json& e : served) {
        const std::string siret = e["siret"].get<std::string>();
        SCOPED_TRACE(siret);
        const auto id = conn->scalar("SELECT id FROM companies WHERE siret = ?", {siret}).as_int();
        // The expected outcome is read from the record that was served, not from its position in
        // the list.
        if (e["statutDiffusionEtablissement"] == "P") {
            EXPECT_THROW(prospects.add(id), MaskedUnitRefused);
            // The wholly masked one carries the name the rule also knows it by.
            if (&e == &served[0])
                EXPECT_EQ(conn->scalar("SELECT legal_name FROM companies WHERE id = ?", {id}).as_text(),
                          ProspectRepository::MASKED_NAME);
        } else {
            EXPECT_NO_THROW(prospects.add(id));
        }
    }
    // Only the published unit became a prospect, so the two refused calls left no row behind.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 1);
}

TEST_F(RealRegistryTest, AfterTheSwitchAWatchOnARev2CodeFindsTheEstablishmentsNowCodedInNaf2025)
{
    // Each unit has a rev. 2 code in its period and a NAF 2025 code beside it. The second is there
    // to be left out: neither of its codes is watched.
    const std::vector<Json> served = {
        establishment("100000001", {{"2024-02-01", "", "62.01Z", "A"}}, "62.10Y"),
        establishment("100000002", {{"2024-02-01", "", "47.11B", "A"}}, "47.11G"),
    };
    struct Case {
        const char* name;
        bool switched;
        std::string watched;
        std::string stored_code;
    };
    // Watching either code finds the same unit before and after the switch. What changes is the
    // stored main code, which follows the classification in force: 62.01Z before, 62.10Y after.
    for (const Case& c : {Case{"before, on the rev. 2 code", false, "62.01Z", "62.01Z"},
                          Case{"before, on the NAF 2025 code", false, "62.10Y", "62.01Z"},
                          Case{"after, on the rev. 2 code", true, "62.01Z", "62.10Y"},
                          Case{"after, on the NAF 2025 code", true, "62.10Y", "62.10Y"}}) {
        SCOPED_TRACE(c.name);
        fake::SireneBehaviour behaviour;
        behaviour.naf2025_switched = c.switched;
        registry.set_behaviour(behaviour);
        registry.set_establishments(served);
        // Starting from an empty table makes sure the codes read below come from this case's
        // answer and not from an earlier one.
        conn->execute("DELETE FROM companies");
        SearchFilters filters = year(true);
        filters.naf_codes = {c.watched};
        EXPECT_EQ(run_watch(filters).result_count, 1);
        const auto rows = conn->query("SELECT naf_code, naf_label, naf_2025_code FROM companies");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text("naf_code"), c.stored_code);
        // The label has to follow the code stored beside it, whichever code was watched.
        EXPECT_EQ(rows[0].text("naf_label"), c.stored_code == "62.10Y" ? "Activités de programmation informatique"
                                                                              : "Programmation informatique");
        EXPECT_EQ(rows[0].text("naf_2025_code"), "62.10Y");
    }
}

}  // namespace
}  // namespace orsanel
