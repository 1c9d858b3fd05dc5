// The Sirene quota of a team's desktops, recorded on their server: pacers of several processes are
// pacers over their own connections, here several in one process.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/database.h"
#include "services/sirene_pacer.h"
#include "support/fake_time.h"
#include "support/pg_test_server.h"
#include "support/test_environment.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orsanel;

namespace {

constexpr const char* kKey = "cle-partagee-de-l-equipe-7c1d";
constexpr const char* kRegistry = "https://api.insee.fr/api-sirene/3.11";

class SirenePacerServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = test::PgTestServer::fresh_database();
        Database db(server_);  // the schema, with the server's own tables
        conn_ = db.connect();
    }

    std::unique_ptr<SirenePacer> pacer() const
    {
        auto made = std::make_unique<SirenePacer>(local_file_);
        made->use_server(server_);
        return made;
    }

    long long recorded() const { return conn_->scalar("SELECT count(*) FROM sirene_requests").as_int(); }

    StoreAddress server_;
    std::shared_ptr<Connection> conn_;
    // The record each pacer would keep without the server: never written.
    const fs::path local_file_ = test::make_temp_dir("pacer") / "sirene_quota.db";
    const std::string quota_ = SirenePacer::quota_id(kKey, kRegistry);
};

TEST_F(SirenePacerServerTest, TwoDesktopsShareOneWindowOfThirtyAndTheRecordHoldsNoKey)
{
    test::FakeTime time;
    auto window = pacer();
    auto daily_task = pacer();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(window->try_acquire(quota_), 0ms) << i;
    time.advance(30s);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(daily_task->try_acquire(quota_), 0ms) << i;
    // Thirty in the window between them: the next one, from either, waits for the first twenty to
    // be the window and the margin old.
    EXPECT_EQ(daily_task->try_acquire(quota_), 32s);
    EXPECT_EQ(window->try_acquire(quota_), 32s);
    // Another key's quota is its own.
    EXPECT_EQ(window->try_acquire(SirenePacer::quota_id("autre-cle", kRegistry)), 0ms);
    time.advance(32s);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(daily_task->try_acquire(quota_), 0ms) << i;
    EXPECT_EQ(window->try_acquire(quota_), 30s);

    // The record names the quota by its digest; the requests gone out of the window were forgotten.
    for (const auto& row : conn_->query("SELECT DISTINCT quota_id FROM sirene_requests")) {
        EXPECT_EQ(row.text("quota_id").find(kKey), std::string::npos);
        EXPECT_EQ(row.text("quota_id").size(), 32u);
    }
    EXPECT_EQ(conn_->scalar("SELECT count(*) FROM sirene_requests WHERE quota_id = ?", {Value(quota_)}).as_int(), 30);
    EXPECT_FALSE(fs::exists(local_file_));
}

TEST_F(SirenePacerServerTest, DesktopsAskingAtOnceAreGrantedThirtyBetweenThemNeverMore)
{
    // The clock stands still: in one window, however the requests of eight desktops interleave,
    // exactly thirty go.
    test::FakeTime time;
    std::vector<std::unique_ptr<SirenePacer>> desktops;
    for (int i = 0; i < 8; ++i) desktops.push_back(pacer());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> granted{0};
        std::vector<std::thread> threads;
        for (auto& desktop : desktops)
            threads.emplace_back([&, p = desktop.get()] {
                for (int i = 0; i < 10; ++i)
                    if (p->try_acquire(quota_) == 0ms) ++granted;
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(granted.load(), SirenePacer::MAX_REQUESTS);
        EXPECT_EQ(recorded(), SirenePacer::MAX_REQUESTS);
        time.advance(SirenePacer::WINDOW + SirenePacer::MARGIN);
    }
}

TEST_F(SirenePacerServerTest, AServerThatCannotBeUsedLeavesTheCountInMemoryAndSaysSo)
{
    setup_logging();
    test::FakeTime time;
    // Nobody listens on port 1; a table that is missing fails the same way.
    const std::vector<StoreAddress> broken{
        StoreAddress::postgres("postgresql://orsanel@127.0.0.1:1/orsanel?connect_timeout=5"), server_};
    for (size_t which = 0; which < broken.size(); ++which) {
        SCOPED_TRACE(which);
        if (which == 1) conn_->execute("DROP TABLE sirene_requests");
        SirenePacer alone(local_file_);
        alone.use_server(broken[which]);
        for (int i = 0; i < SirenePacer::MAX_REQUESTS; ++i) ASSERT_EQ(alone.try_acquire(quota_), 0ms) << i;
        EXPECT_EQ(alone.try_acquire(quota_), 62s);
        time.advance(62s);
    }
    const std::string log = test::read_file(settings::LOG_DIR() / "app.log");
    // Once for each pacer, not at every request.
    size_t lines = 0;
    for (size_t at = log.find("Quota Sirene : registre du serveur inutilisable ("); at != std::string::npos;
         at = log.find("Quota Sirene : registre du serveur inutilisable (", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find("sirene_requests"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(local_file_));
}

}  // namespace
