/*
 * Exercises the search-and-store path and the watch runs against a real database, with the remote
 * company search replaced by an in-memory fake. A test loads the fake with rows or an error, calls
 * the company or watch service, then checks the returned values and the stored tables. Both
 * services end in the same fake and share one connection, so requests and writes from either path
 * are visible to the assertions. The clock is frozen for the duration of a test, which makes
 * stored run times exact.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "services/company_service.h"
#include "services/watch_service.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"

using namespace orsanel;

namespace {

// The siren is cut from the first nine characters of the siret: "10000000000001" gives
// "100000000". The sirets used below therefore share one siren and differ only by siret.
Row record(const std::string& siret, const std::string& legal_name = "ATELIER DUPONT")
{
    return Row{{"siren", siret.substr(0, 9)}, {"siret", siret},          {"legal_name", legal_name},
               {"trade_name", ""},            {"creation_date", "2025-03-01"}, {"naf_code", "43.22B"},
               {"city", "LYON"},              {"is_headquarters", 1},    {"status", "A"},
               {"raw_source", Json{{"siret", siret}}}};
}

// Answers every search with canned records, or with an error; remembers what it was asked.
class FakeSirene : public SireneService {
public:
    FakeSirene() : SireneService("cle-de-test") {}
    Rows search_companies(const SearchFilters& filters) override
    {
        // Recorded before the error check, so a request that fails is still counted in asked.
        asked.push_back(filters);
        // An empty error means success; a non-empty one wins over any rows left in answer.
        if (!error.empty()) throw SireneServiceError(error);
        return answer;
    }
    Rows answer;
    std::string error;
    std::vector<SearchFilters> asked;
};

class CompanyServiceTest : public test::EngineTest {
protected:
    void SetUp() override
    {
        QDateTime now(QDate(2025, 3, 10), QTime(9, 30, 0));
        // Captured by value because the clock function outlives this local variable.
        set_clock([now] { return now; });
        db_ = make_database("service");
        conn = db_->connect();
        sirene = std::make_shared<FakeSirene>();
        companies = std::make_shared<CompanyService>(conn, sirene);
        watches = std::make_unique<WatchService>(companies, WatchRepository(conn));
    }
    // The clock is set outside the fixture, so without this reset the frozen time would outlast
    // the test.
    void TearDown() override { set_clock(nullptr); }

    std::int64_t count(const std::string& table) { return conn->scalar("SELECT count(*) FROM " + table).as_int(); }
    // Stores a watch with a single department, so that one run leads to one request.
    std::int64_t new_watch()
    {
        SearchFilters filters;
        filters.date_start = "2025-02-01";
        filters.date_end = "2025-02-28";
        filters.departments = {"69"};
        return WatchRepository(conn).create("Lyon", filters);
    }

    // Members are destroyed in reverse order: the services and the connection are released before
    // the database object.
    std::unique_ptr<Database> db_;
    std::shared_ptr<Connection> conn;
    std::shared_ptr<FakeSirene> sirene;
    std::shared_ptr<CompanyService> companies;
    std::unique_ptr<WatchService> watches;
};

TEST_P(CompanyServiceTest, SearchAndSaveStoresAndReturnsRecordsWithIds)
{
    sirene->answer = {record("10000000000001"), record("10000000000002")};
    SearchFilters filters;
    filters.department = "69";
    Rows saved = companies->search_and_save(filters);
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(sirene->asked.size(), 1u);
    EXPECT_EQ(sirene->asked[0], filters);
    for (const auto& row : saved) {
        auto stored = conn->query_one("SELECT id FROM companies WHERE siret = ?", {row.get("siret")});
        ASSERT_TRUE(stored);
        EXPECT_EQ(row.integer("id"), stored->integer("id"));
    }
    EXPECT_EQ(saved[0].text("legal_name"), "ATELIER DUPONT");
}

TEST_P(CompanyServiceTest, EmptyAnswerStoresNothing)
{
    EXPECT_TRUE(companies->search_and_save({}).empty());
    EXPECT_EQ(count("companies"), 0);
}

TEST_P(CompanyServiceTest, SearchErrorReachesTheCallerUnchangedAndWritesNothing)
{
    sirene->error = "Cle API INSEE refusee.";
    try {
        companies->search_and_save({});
        FAIL() << "expected SireneServiceError";
    } catch (const SireneServiceError& error) {
        EXPECT_STREQ(error.what(), "Cle API INSEE refusee.");
    }
    EXPECT_EQ(count("companies"), 0);
}

TEST_P(CompanyServiceTest, StoreFailureRollsBackTheWholeSearch)
{
    Row broken = record("10000000000003");
    // The valid record comes first in the answer, so a count of zero shows that the whole batch
    // was undone, not just the broken row.
    broken.remove("siret");
    sirene->answer = {record("10000000000001"), broken};
    EXPECT_THROW(companies->search_and_save({}), DatabaseError);
    EXPECT_EQ(count("companies"), 0);
}

TEST_P(CompanyServiceTest, RunNowOfAMissingWatchSendsNoRequest)
{
    std::int64_t id = new_watch();
    // Creating and then deleting the watch yields an id that is known to be absent.
    WatchRepository(conn).delete_watch(id);
    try {
        watches->run_now(id);
        FAIL() << "expected WatchServiceError";
    } catch (const WatchServiceError& error) {
        EXPECT_STREQ(error.what(), "Veille introuvable.");
    }
    EXPECT_TRUE(sirene->asked.empty());
}

TEST_P(CompanyServiceTest, RunNowSearchesWithTheWatchFiltersAndRecordsNewResults)
{
    std::int64_t id = new_watch();
    // The third row repeats the first siret: three results are counted, but only two are new and
    // two companies are stored.
    sirene->answer = {record("10000000000001"), record("10000000000002"), record("10000000000001")};
    WatchRunResult first = watches->run_now(id);
    EXPECT_EQ(first, (WatchRunResult{id, 3, 2}));
    ASSERT_EQ(sirene->asked.size(), 1u);
    EXPECT_EQ(sirene->asked[0].date_start, "2025-02-01");
    EXPECT_EQ(sirene->asked[0].date_end, "2025-02-28");
    // The watch holds a list of departments, while the request carries its one entry in the single
    // department field.
    EXPECT_EQ(sirene->asked[0].department, "69");
    EXPECT_EQ(count("companies"), 2);

    // Same answer again: same count, nothing new.
    EXPECT_EQ(watches->run_now(id), (WatchRunResult{id, 3, 0}));
    EXPECT_EQ(first.to_string(), "{'watch_id': " + std::to_string(id) + ", 'result_count': 3, 'new_count': 2}");
}

TEST_P(CompanyServiceTest, CompanyStoredEarlierIsNewForAWatchThatNeverFoundIt)
{
    // Novelty is judged per watch, not by presence in companies: the row is already stored, yet
    // the first run reports one result and one new.
    sirene->answer = {record("10000000000001")};
    companies->search_and_save({});
    std::int64_t id = new_watch();
    EXPECT_EQ(watches->run_now(id), (WatchRunResult{id, 1, 1}));
}

TEST_P(CompanyServiceTest, RunWithNothingFoundStillSetsTheLastRun)
{
    // The fake's answer is left empty, so the run finds nothing but still stamps the frozen time.
    std::int64_t id = new_watch();
    EXPECT_EQ(watches->run_now(id), (WatchRunResult{id, 0, 0}));
    EXPECT_EQ(WatchRepository(conn).get(id)->text("last_run_at"), "2025-03-10 09:30:00");
}

TEST_P(CompanyServiceTest, FailedRunLeavesResultsAndLastRunAlone)
{
    std::int64_t id = new_watch();
    sirene->error = "Erreur reseau";
    EXPECT_THROW(watches->run_now(id), SireneServiceError);
    EXPECT_TRUE(WatchRepository(conn).get(id)->get("last_run_at").is_null());

    // Without clearing the error the fake would throw again, and the second half would never reach
    // the storing step.
    sirene->error.clear();
    Row broken = record("10000000000003");
    broken.remove("siret");
    sirene->answer = {record("10000000000001"), broken};
    EXPECT_THROW(watches->run_now(id), DatabaseError);
    EXPECT_TRUE(WatchRepository(conn).get(id)->get("last_run_at").is_null());
    EXPECT_EQ(count("watch_results"), 0);
    EXPECT_EQ(count("companies"), 0);
}

ORSANEL_ON_BOTH_ENGINES(CompanyServiceTest);

}  // namespace
