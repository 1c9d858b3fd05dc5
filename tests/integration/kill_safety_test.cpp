// The program killed (SIGKILL) at random moments while a scheduled run saves 25,000
// establishments, twenty times over one database. After each kill the database is intact, the
// companies of the run (with their change rows) are all saved or none, the watch results all
// recorded or none, and the next run leaves the store exactly as in a second database that
// went through the same runs without any kill.
//
// The whole of it takes many minutes under the sanitizers; the suite runs a lighter round
// (ORSANEL_KILLS and ORSANEL_KILL_ESTABLISHMENTS, see tests/CMakeLists.txt) and the label
// `slow` the twenty kills over 25,000.
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/watch_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/company_service.h"
#include "services/sirene_pacer.h"
#include "services/sirene_service.h"
#include "services/watch_service.h"
#include "support/registry_filters.h"
#include "support/scheduled_program.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

constexpr const char* kApiKey = "cle-essai-arret";
constexpr std::size_t kNewPerRun = 50;  // each run also brings new companies, hence new watch results
constexpr const char* kMarker = "marqueEssai";  // a member that changes in every establishment at every run

// A positive count from the environment, else `fallback`.
std::size_t count_from_env(const char* name, std::size_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

const std::size_t kServed = count_from_env("ORSANEL_KILL_ESTABLISHMENTS", 25000);
const int kKills = static_cast<int>(count_from_env("ORSANEL_KILLS", 20));

// What a run leaves in the store, time stamps aside: a digest and a count per group of tables.
struct StoreState {
    std::uint64_t companies = 0;  // companies and their change rows: one transaction
    std::uint64_t results = 0;    // watch results
    std::int64_t company_count = 0;
    std::int64_t result_count = 0;
    bool operator==(const StoreState&) const = default;
};

void mix(std::uint64_t& hash, const std::string& text)
{
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    hash = (hash ^ 0xFF) * 1099511628211ULL;  // field separator
}

std::uint64_t digest(Connection& conn, const std::string& sql)
{
    std::uint64_t hash = 14695981039346656037ULL;
    auto guard = conn.lock();
    auto statement = conn.prepare(sql);
    while (statement.step()) {
        for (int i = 0; i < statement.column_count(); ++i) mix(hash, statement.column(i).as_text());
    }
    return hash;
}

StoreState state_of(Connection& conn)
{
    StoreState state;
    state.companies =
        digest(conn, "SELECT id, siren, siret, legal_name, trade_name, creation_date, activity_start_date, naf_code, "
                     "naf_label, address, postal_code, city, department, region, legal_form, employee_range, "
                     "is_headquarters, status, raw_source FROM companies ORDER BY id") ^
        digest(conn, "SELECT id, company_id, field_name, old_value, new_value FROM company_changes ORDER BY id");
    // Without the result's own id: an ignored duplicate still uses up a number of the table's
    // AUTOINCREMENT sequence, so a run repeated after a kill numbers later results differently.
    state.results =
        digest(conn, "SELECT watch_id, company_id, is_new FROM watch_results ORDER BY watch_id, company_id");
    state.company_count = conn.scalar("SELECT count(*) FROM companies").as_int();
    state.result_count = conn.scalar("SELECT count(*) FROM watch_results").as_int();
    return state;
}

std::string describe(const StoreState& s)
{
    return std::to_string(s.company_count) + " companies, " + std::to_string(s.result_count) + " results";
}

class KillSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        local_ = test::make_temp_dir("kill");
        db_path_ = local_ / "Orsanel" / "data" / "orsanel.db";
        log_path_ = local_ / "Orsanel" / "logs" / "app.log";
        pool_ = fake::generate_establishments(kServed + kNewPerRun * (kKills + 1), 20240501);
    }

    // The establishments of run `round`: a window sliding over the pool, a marker naming the
    // run in each, and a few changes of tracked fields.
    std::vector<Json> served_in(int round) const
    {
        auto first = pool_.begin() + static_cast<std::ptrdiff_t>(kNewPerRun * static_cast<std::size_t>(round));
        std::vector<Json> served(first, first + static_cast<std::ptrdiff_t>(kServed));
        for (auto& e : served) e[kMarker] = "run-" + std::to_string(round);
        fake::change_establishments(served, static_cast<std::uint64_t>(round) + 1, 0.004);
        return served;
    }

    static std::int64_t add_watch(const std::shared_ptr<Connection>& conn)
    {
        return WatchRepository(conn).create("Toutes", test::generated_year());
    }

    // The program's scheduled run. With `kill_after` set, it is killed that long after it has
    // received every page, that is while it saves; returns true when it was killed, false when
    // it had already finished.
    bool run_program(std::optional<std::chrono::milliseconds> kill_after, std::chrono::milliseconds* after_pages = nullptr)
    {
        const auto log_start = fs::exists(log_path_) ? fs::file_size(log_path_) : 0;
        // Each run stands for another day: a fresh quota, on the registry's side and on ours.
        fake::SireneBehaviour unlimited;
        unlimited.quota = 0;
        registry_.set_behaviour(unlimited);
        std::error_code ignored;
        for (const char* name : {"sirene_quota.db", "sirene_quota.db-wal", "sirene_quota.db-shm"})
            fs::remove(local_ / "Orsanel" / "data" / name, ignored);
        QProcess process;
        process.setProcessEnvironment(test::scheduled_environment(local_, kApiKey, registry_));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromUtf8(ORSANEL_PROGRAM), {"--run-scheduled"});
        EXPECT_TRUE(process.waitForStarted(30000));

        // Every page received: the log says so just before the save begins.
        const std::string fetched = "Resultats Sirene: " + std::to_string(kServed);
        while (process.state() != QProcess::NotRunning) {
            std::ifstream log(log_path_, std::ios::binary);
            log.seekg(static_cast<std::streamoff>(log_start));
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            if (text.find(fetched) != std::string::npos) break;
            process.waitForFinished(2);
        }
        const auto pages_done = std::chrono::steady_clock::now();
        if (kill_after) {
            process.waitForFinished(static_cast<int>(kill_after->count()));
            if (process.state() != QProcess::NotRunning) process.kill();
        }
        if (process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(process.waitForFinished(600000)) << "the program did not finish";
        }
        if (after_pages)
            *after_pages = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pages_done);
        const bool killed = process.exitStatus() == QProcess::CrashExit;
        if (!killed) {
            EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
        }
        return killed;
    }

    fs::path local_, db_path_, log_path_;
    std::vector<Json> pool_;
    fake::FakeRegistry registry_;
};

TEST_F(KillSafetyTest, KillsDuringTheSaveLoseNothingAndLeaveNothingHalfDone)
{
    // The database a user would have, and its twin that no kill ever interrupts.
    std::int64_t watch_id = 0;
    {
        fs::create_directories(db_path_.parent_path());
        Database db(db_path_);
        watch_id = add_watch(db.connect());
    }
    Database reference_db(local_ / "reference.db");
    auto reference = reference_db.connect();
    ASSERT_EQ(add_watch(reference), watch_id);
    auto run_reference = [&] {
        SirenePacer::shared().reset();  // the twin is not held to the quota: each program run is a new process
        auto sirene = std::make_shared<SireneService>(kApiKey, 60, 1000, registry_.sirene_base_url());
        WatchService(std::make_shared<CompanyService>(reference, sirene), WatchRepository(reference)).run_now(watch_id);
        return state_of(*reference);
    };

    registry_.set_establishments(served_in(0));
    StoreState before = run_reference();
    std::chrono::milliseconds save_time{0};
    ASSERT_FALSE(run_program(std::nullopt, &save_time));
    ASSERT_EQ(state_of(*Connection::open(db_path_)), before);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    int kills = 0, nothing_saved = 0, companies_only = 0, all_saved = 0;
    for (int round = 1; round <= kKills; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        registry_.set_establishments(served_in(round));
        const StoreState after = run_reference();

        // Killed at a random moment of the save (and of what follows it: results, backup).
        bool killed = false;
        for (double share = 0.9; !killed && share > 0.05; share /= 2) {
            std::uniform_int_distribution<long> moment(0, static_cast<long>(static_cast<double>(save_time.count()) * share));
            killed = run_program(std::chrono::milliseconds(moment(random)));
            if (!killed) {  // finished first: it must then have done everything
                ASSERT_EQ(state_of(*Connection::open(db_path_)), after);
                before = after;
            }
        }
        ASSERT_TRUE(killed) << "no kill landed before the run ended";
        ++kills;

        {
            auto conn = Connection::open(db_path_);  // as the next start opens it
            ASSERT_EQ(conn->scalar("PRAGMA integrity_check").as_text(), "ok");
            const StoreState found = state_of(*conn);
            const bool companies_saved = found.companies == after.companies;
            const bool results_saved = found.results == after.results;
            EXPECT_TRUE(companies_saved || found.companies == before.companies)
                << "companies half saved: " << describe(found);
            EXPECT_TRUE(results_saved || found.results == before.results) << "results half saved: " << describe(found);
            EXPECT_TRUE(companies_saved || !results_saved) << "results recorded for companies not saved";
            EXPECT_EQ(found.company_count, (companies_saved ? after : before).company_count);
            nothing_saved += !companies_saved;
            companies_only += companies_saved && !results_saved;
            all_saved += companies_saved && results_saved;
            std::cout << "Kill " << round << ": integrity ok, "
                      << (!companies_saved ? "nothing saved" : results_saved ? "everything saved" : "companies saved, results not yet")
                      << " (" << describe(found) << ")" << std::endl;
        }

        // The next run completes and leaves the store as if nothing had happened.
        ASSERT_FALSE(run_program(std::nullopt));
        ASSERT_EQ(state_of(*Connection::open(db_path_)), after);
        before = after;
    }
    EXPECT_EQ(kills, kKills);
    std::cout << "Kills survived: " << kills << " (nothing saved: " << nothing_saved
              << ", companies saved and results not yet: " << companies_only << ", everything saved: " << all_saved
              << "); save window " << save_time.count() << " ms; seed " << seed << "\n";
}

}  // namespace
