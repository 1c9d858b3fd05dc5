// A search's progress, its cancellation, the pacing to the API's quota and the retry of an answer
// 429, against the fake registry. The clock and the sleeper are the test's wherever the client
// would wait, so nothing here really waits a minute.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/watch_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/company_service.h"
#include "services/search_monitor.h"
#include "services/sirene_pacer.h"
#include "services/sirene_service.h"
#include "services/watch_service.h"
#include "support/fake_time.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/logger.h"

namespace orsanel {
namespace {

using fake::Answer;
using fake::Endpoint;
using fake::FakeRegistry;
using namespace std::chrono_literals;

// Runs searches through a SireneService pointed at a registry inside the test process and checks
// what the user would see, how many requests were sent and what the database holds afterwards. The
// fixture joins the parts through one SearchMonitor: the client reports to it, its callback turns
// each report into a short text, and a test cancels through it from the callback, another thread,
// an SQL trigger or a sleep hook. Tests that would wait install a FakeTime first, so waits add up
// in time.slept() instead of passing.
constexpr const char* kRateLimited = "Limite de debit INSEE atteinte. Reessayez dans quelques instants.";

// The year covers the 2024-05-01 that serve() gives its establishments, and both restricting flags
// are off, so a search returns as many rows as were served.
SearchFilters everything()
{
    SearchFilters all;
    all.date_start = "2024-01-01";
    all.date_end = "2024-12-31";
    all.active_only = false;
    all.headquarters_only = false;
    return all;
}

// "Fetching 1000/2500", "Waiting 60 s at 1000", "Saving 2500".
std::string text_of(const SearchProgress& p)
{
    switch (p.stage) {
    case SearchProgress::Stage::Fetching:
        return "Fetching " + std::to_string(p.received) + "/" + std::to_string(p.total);
    case SearchProgress::Stage::Waiting:
        return "Waiting " + std::to_string(p.wait_seconds) + " s at " + std::to_string(p.received);
    case SearchProgress::Stage::Saving:
        return "Saving " + std::to_string(p.received);
    }
    // Reached only by a value outside the three stages. Without a default label, the compiler can
    // still warn when a new stage is left out of the switch.
    return "?";
}

class SearchProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<Database>(test::make_temp_dir("progress") / "orsanel.db");
        // The registry counts its quota by the clock the client reads, the test's when it sets one.
        registry.set_clock([] { return current_time().toMSecsSinceEpoch(); });
        conn = db->connect();
        // The text is stored before the hook runs, so a hook that cancels still leaves the report
        // that triggered it in the list.
        monitor->set_progress_callback([this](const SearchProgress& p) {
            reports.push_back(text_of(p));
            if (on_progress) on_progress(p);
        });
    }

    // `count` small establishments created in 2024.
    void serve(std::size_t count) { registry.set_establishments(fake::small_establishments(count, 100000000, "2024-05-01")); }

    // Each call builds a new client, but all of them share the fixture's monitor, key and address.
    // Cancelling the monitor therefore reaches whichever client is searching, and two clients draw
    // on the same quota.
    std::shared_ptr<SireneService> client(int page_size = 1000, int timeout = 5)
    {
        auto sirene = std::make_shared<SireneService>("cle-de-test", timeout, page_size, registry.sirene_base_url());
        sirene->set_monitor(monitor);
        return sirene;
    }

    Rows search_and_save(int page_size = 1000, int timeout = 5)
    {
        return CompanyService(conn, client(page_size, timeout)).search_and_save(everything());
    }

    std::int64_t count(const std::string& table) { return conn->scalar("SELECT count(*) FROM " + table).as_int(); }

    FakeRegistry registry;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
    // Initialised here because SetUp already needs it. Each test gets a new fixture, so a cancel
    // in one test cannot leak into the next.
    std::shared_ptr<SearchMonitor> monitor = std::make_shared<SearchMonitor>();
    std::vector<std::string> reports;
    std::function<void(const SearchProgress&)> on_progress;
};

TEST_F(SearchProgressTest, ProgressIsReportedPageByPageThenTheSave)
{
    serve(2500);
    EXPECT_EQ(search_and_save().size(), 2500u);
    // The count received is a running total: pages of 1000, 1000 and the last 500 give 1000, 2000
    // and 2500.
    EXPECT_EQ(reports, (std::vector<std::string>{"Fetching 1000/2500", "Fetching 2000/2500", "Fetching 2500/2500",
                                                 "Saving 2500"}));
    EXPECT_EQ(count("companies"), 2500);
}

TEST_F(SearchProgressTest, CancelBetweenPagesSendsNothingMoreAndSavesNothing)
{
    serve(2500);
    on_progress = [this](const SearchProgress& p) {
        // Runs inside the search itself, on the report of the first page, so the request count of
        // 1 below shows that page two was never asked for.
        if (p.received == 1000) monitor->cancel();
    };
    try {
        search_and_save();
        FAIL() << "no error";
    } catch (const SearchCancelled& e) {
        EXPECT_STREQ(e.what(), "Recherche annulee.");
    }
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 1u);
    EXPECT_EQ(count("companies"), 0);
}

TEST_F(SearchProgressTest, CancelCutsAStalledTransfer)
{
    serve(2500);
    // The second page stalls well beyond the client's time-out: only the cancel can end it
    // before the time-out's own error.
    registry.script(Endpoint::Sirene, 1, Answer::stall(120s));
    std::thread user([this] {
        while (registry.request_count(Endpoint::Sirene) < 2) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        monitor->cancel();
    });
    EXPECT_THROW(search_and_save(1000, 60), SearchCancelled);
    // EXPECT_THROW does not leave the test on failure, so the join is always reached; destroying a
    // thread still joinable would end the process.
    user.join();
    EXPECT_EQ(count("companies"), 0);
}

void cancel_search(sqlite3_context* context, int, sqlite3_value**)
{
    // No result is set, so the SQL function returns NULL. Its only effect is the cancel, made in
    // the middle of the INSERT that fired the trigger.
    static_cast<SearchMonitor*>(sqlite3_user_data(context))->cancel();
}

TEST_F(SearchProgressTest, CancelDuringTheSaveRollsEverythingBackAndTheWatchRecordsNothing)
{
    serve(2500);
    // The function and the temporary trigger exist only on the connection that created them, so
    // the save has to go through this same conn for the cancel to fire.
    const std::int64_t watch_id = WatchRepository(conn).create("Tout", everything());
    // The user cancels once the save has written a thousand companies.
    ASSERT_EQ(sqlite3_create_function(conn->handle(), "cancel_search", 0, SQLITE_UTF8, monitor.get(), &cancel_search,
                                      nullptr, nullptr),
              SQLITE_OK);
    // serve() starts its numbers at 100000000, so the siret beginning with 100000999 belongs to
    // the thousandth establishment.
    conn->execute("CREATE TEMP TRIGGER cancel_mid_save AFTER INSERT ON companies WHEN NEW.siret = '10000099900010' "
                  "BEGIN SELECT cancel_search(); END");

    WatchService watches(std::make_shared<CompanyService>(conn, client()), WatchRepository(conn));
    EXPECT_THROW(watches.run_now(watch_id), SearchCancelled);
    EXPECT_TRUE(monitor->cancelled());
    // The last report is the save's, so the empty tables checked next come from a rollback and not
    // from a search that stopped earlier.
    EXPECT_EQ(reports.back(), "Saving 2500");
    EXPECT_EQ(count("companies"), 0);
    EXPECT_EQ(count("watch_results"), 0);
    EXPECT_TRUE(conn->scalar("SELECT last_run_at FROM watches WHERE id = ?", {watch_id}).is_null());
}

TEST_F(SearchProgressTest, RequestsBeyondThirtyAMinuteWaitForTheOldestToBeAMinuteAndTheMarginOld)
{
    setup_logging();
    test::FakeTime time;
    ASSERT_EQ(SirenePacer::WINDOW + SirenePacer::MARGIN, 62s);
    // Thirty-one pages at once: the thirty-first waits the whole minute and the margin.
    serve(3100);
    EXPECT_EQ(client(100)->search_companies(everything()).size(), 3100u);
    EXPECT_EQ(time.slept(), 62s);
    // Thirty pages of 100 fill reports 0 to 29, so the wait is report 30, with 3000 received.
    EXPECT_EQ(reports.at(30), "Waiting 62 s at 3000");

    // The window slides: twenty requests, then eleven more thirty seconds later through another
    // client of the same process; the eleventh waits for the first twenty to be 62 s old.
    SirenePacer::shared().reset();
    registry.reset_quota();
    serve(2000);
    client(100)->search_companies(everything());
    time.advance(30s);
    const auto slept_before = time.slept();
    reports.clear();
    serve(1100);
    EXPECT_EQ(client(100)->search_companies(everything()).size(), 1100u);
    // Ten of the eleven pages bring the window to 30 requests. The first twenty are then 30 s old,
    // which leaves 62 - 30 = 32 s.
    EXPECT_EQ(time.slept() - slept_before, 32s);
    EXPECT_EQ(reports.at(10), "Waiting 32 s at 1000");

    const std::string log = test::read_file(settings::LOG_DIR() / "app.log");
    EXPECT_NE(log.find(" | INFO | services.sirene_service | Quota Sirene atteint : attente de 32 s\n"), std::string::npos)
        << log;
}

TEST_F(SearchProgressTest, CancelDuringAPacingWaitEndsItAtOnce)
{
    test::FakeTime time;
    // Must be built from the same key and address as client() uses, otherwise the loop below would
    // fill another quota and the search would not wait.
    const std::string quota = SirenePacer::quota_id("cle-de-test", registry.sirene_base_url());
    for (int i = 0; i < SirenePacer::MAX_REQUESTS; ++i) ASSERT_EQ(SirenePacer::shared().try_acquire(quota), 0ms);
    time.on_sleep([this] { monitor->cancel(); });
    serve(5);
    EXPECT_THROW(search_and_save(), SearchCancelled);
    // The hook cancels at the first sleep, so at most 1 s slept means that the long wait is cut
    // into short sleeps with the cancel checked between them.
    EXPECT_LE(time.slept(), 1s);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 0u);
}

TEST_F(SearchProgressTest, RateLimitedAnswerIsRetriedOnceAfterTheWaitItAsks)
{
    struct Case {
        std::optional<std::string> retry_after;  // none: no header
        std::chrono::seconds wait;
    };
    test::FakeTime time;
    serve(5);
    // A number is followed as given, a missing or unreadable header gives 60 s, and 500 is cut to
    // 120 s.
    for (const Case& c : {Case{"7", 7s}, Case{std::nullopt, 60s}, Case{"bientot", 60s}, Case{"500", 120s}}) {
        SCOPED_TRACE(c.retry_after.value_or("no Retry-After"));
        // Restarts the request numbering, so that position 0 is again the next request and the
        // count of 2 is the refused request plus its retry.
        registry.clear_requests();
        registry.script(Endpoint::Sirene, 0, Answer::rate_limited(c.retry_after));
        // One FakeTime serves all the cases and its total keeps growing, so each wait is measured
        // as a difference.
        const auto slept_before = time.slept();
        EXPECT_EQ(client()->search_companies(everything()).size(), 5u);
        EXPECT_EQ(time.slept() - slept_before, c.wait);
        EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
    }
}

TEST_F(SearchProgressTest, SecondRateLimitedAnswerGivesTheMessageAndSavesNothing)
{
    test::FakeTime time;
    serve(2500);
    // Position 1 is the request for page two and position 2 its retry. The second refusal ends the
    // search without another wait, hence 3 s slept and 3 requests in all.
    registry.script(Endpoint::Sirene, 1, Answer::rate_limited("3"));
    registry.script(Endpoint::Sirene, 2, Answer::rate_limited("3"));
    try {
        search_and_save();
        FAIL() << "no error";
    } catch (const SireneServiceError& e) {
        EXPECT_STREQ(e.what(), kRateLimited);
    }
    EXPECT_EQ(time.slept(), 3s);
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 3u);
    EXPECT_EQ(reports, (std::vector<std::string>{"Fetching 1000/2500", "Waiting 3 s at 1000"}));
    EXPECT_EQ(count("companies"), 0);
}

}  // namespace
}  // namespace orsanel
