// The three users of the store at once, as the main window has them: the interface thread (its
// repositories on a connection of its own, and the reader connection), a search worker and a
// watch-run worker, both saving through the shared connection of the service factory, each
// with the monitor the interface thread polls.
// Run under ThreadSanitizer by scripts/tsan.sh; in every build it checks that each batch is
// seen whole or not at all and that nothing is lost.
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/watch_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/company_service.h"
#include "services/search_monitor.h"
#include "services/sirene_service.h"
#include "services/watch_service.h"
#include "support/engine_test.h"
#include "support/registry_filters.h"
#include "support/test_environment.h"

namespace orsanel {
namespace {

constexpr std::size_t kPerDepartment = 200;
constexpr int kRuns = 3;

std::vector<Json> served_establishments()
{
    std::vector<Json> all;
    for (const char* department : {"69", "13"}) {
        fake::GeneratorOptions options;
        options.departments = {department};
        auto some = fake::generate_establishments(kPerDepartment, department[0] == '6' ? 1 : 2, options);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// The errors of every thread, kept for the end of the test.
class Errors {
public:
    template <typename Work>
    void run(const char* who, Work work)
    {
        try {
            work();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::string(who) + ": " + e.what());
        }
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class SharedStoreThreads : public test::EngineTest {};

TEST_P(SharedStoreThreads, InterfaceSearchWatchRunAndScoresUseTheStoreTogether)
{
    fake::FakeRegistry registry;
    registry.set_establishments(served_establishments());
    Database db(fresh_address("threads"));
    auto conn = db.connect();
    const std::int64_t watch_id = WatchRepository(conn).create("Sud-Est", test::generated_year({"69", "13"}));
    auto new_company_service = [&](const std::shared_ptr<SearchMonitor>& monitor) {
        auto sirene = std::make_shared<SireneService>("cle", 10, 1000, registry.sirene_base_url());
        sirene->set_monitor(monitor);
        return std::make_shared<CompanyService>(conn, sirene);
    };
    // Each worker reports its stage to the interface thread, as its status line gets it.
    auto monitor_reporting_to = [](std::atomic<int>& stage) {
        auto monitor = std::make_shared<SearchMonitor>();
        monitor->set_progress_callback([&stage](const SearchProgress& p) { stage = static_cast<int>(p.stage); });
        return monitor;
    };
    std::atomic<int> search_stage{-1}, watch_stage{-1};
    const auto search_monitor = monitor_reporting_to(search_stage);
    const auto watch_monitor = monitor_reporting_to(watch_stage);

    Errors errors;
    std::latch start(4);
    std::atomic<int> workers_left{2};

    std::thread search_worker([&] {
        start.arrive_and_wait();
        errors.run("search", [&] {
            for (int i = 0; i < kRuns; ++i) {
                Rows found = new_company_service(search_monitor)->search_and_save(test::generated_year({"69"}));
                if (found.size() != kPerDepartment) throw std::runtime_error("search found " + std::to_string(found.size()));
            }
        });
        --workers_left;
    });
    std::thread watch_worker([&] {
        start.arrive_and_wait();
        errors.run("watch", [&] {
            for (int i = 0; i < kRuns; ++i) {
                WatchService service(new_company_service(watch_monitor), WatchRepository(conn));
                WatchRunResult result = service.run_now(watch_id);
                if (result.result_count != static_cast<std::int64_t>(2 * kPerDepartment))
                    throw std::runtime_error("watch found " + std::to_string(result.result_count));
            }
        });
        --workers_left;
    });

    // The interface thread: reads and writes on its own connection and reads through the reader
    // connection, until both workers are done (and at least a few times).
    std::set<std::int64_t> companies_seen, results_seen;
    std::set<std::int64_t> prospects_added;
    std::thread gui([&] {
        start.arrive_and_wait();
        errors.run("interface", [&] {
            auto ui_conn = db.connect();
            auto reader = db.connect_reader();
            CompanyRepository companies(ui_conn);
            ProspectRepository prospects(ui_conn);
            WatchRepository watches(ui_conn);
            SettingsRepository app_settings(ui_conn);
            for (int round = 0; workers_left > 0 || round < 5; ++round) {
                companies_seen.insert(reader->scalar("SELECT count(*) FROM companies").as_int());
                results_seen.insert(reader->scalar("SELECT count(*) FROM watch_results").as_int());
                companies.dashboard_counts();
                watches.list();
                app_settings.set("last_page", std::to_string(round));
                for (const auto& row : companies.list_companies(3)) {
                    const std::int64_t id = row.integer("id");
                    if (prospects_added.insert(id).second) prospects.add(id);
                }
                prospects.list();
                if (search_monitor->cancelled() || watch_monitor->cancelled()) throw std::runtime_error("cancelled");
                std::this_thread::yield();
            }
        });
    });
    // The window's score recalculation, on a connection of its own, while the others work.
    std::thread scores([&] {
        start.arrive_and_wait();
        errors.run("scores", [&] {
            ProspectRepository own(db.connect());
            for (int round = 0; workers_left > 0 || round < 5; ++round) {
                own.recalculate_scores();
                std::this_thread::yield();
            }
        });
    });
    search_worker.join();
    watch_worker.join();
    gui.join();
    scores.join();

    EXPECT_TRUE(errors.all().empty()) << ::testing::PrintToString(errors.all());
    // Each batch is seen whole or not at all: no count between two commits.
    for (std::int64_t seen : companies_seen)
        EXPECT_TRUE(seen == 0 || seen == static_cast<std::int64_t>(kPerDepartment) ||
                    seen == static_cast<std::int64_t>(2 * kPerDepartment))
            << seen;
    for (std::int64_t seen : results_seen) EXPECT_TRUE(seen == 0 || seen == static_cast<std::int64_t>(2 * kPerDepartment)) << seen;
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), static_cast<std::int64_t>(2 * kPerDepartment));
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results").as_int(), static_cast<std::int64_t>(2 * kPerDepartment));
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), static_cast<std::int64_t>(prospects_added.size()));
    EXPECT_FALSE(prospects_added.empty());
    EXPECT_EQ(search_stage.load(), static_cast<int>(SearchProgress::Stage::Saving));
    EXPECT_EQ(watch_stage.load(), static_cast<int>(SearchProgress::Stage::Saving));
    // SQLite's own check of the file (the server keeps its own).
    if (!on_postgres()) {
        EXPECT_EQ(conn->scalar("PRAGMA integrity_check").as_text(), "ok");
    }
}

ORSANEL_ON_BOTH_ENGINES(SharedStoreThreads);

}  // namespace
}  // namespace orsanel
