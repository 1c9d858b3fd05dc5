// The program run as Windows' daily task would run it: `orsanel --run-scheduled`, without a
// display, against the fake registry, in a per-user folder of its own.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QDate>
#include <QProcess>
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/alert_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/watch_repository.h"
#include "database/schema.h"
#include "fake_registry/fake_registry.h"
#include "services/backup_record.h"
#include "services/backup_service.h"
#include "services/company_service.h"
#include "services/sirene_pacer.h"
#include "services/sirene_service.h"
#include "services/watch_service.h"
#include "support/file_readers.h"
#include "support/period_establishment.h"
#include "support/registry_filters.h"
#include "support/scheduled_program.h"
#include "support/pg_test_server.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;
using namespace std::chrono_literals;

namespace {

// Handed to the program through its environment and compared with the header the registry
// receives. One test searches the files of the per-user folder for this text, so it has to be
// distinctive enough not to turn up in them by chance.
constexpr const char* kApiKey = "cle-tres-secrete-4f9a";

// The exit code starts at -1, which no test expects, so a run that never ended normally cannot
// pass for a success (0) or a counted failure (1). The log is the text of the whole log file, not
// just what the latest run added.
struct ProgramRun {
    int exit_code = -1;
    std::string log;
};

class ScheduledRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder base_ is only named here, not created: the first test needs it missing to
        // show that the program builds it by itself.
        local_ = test::make_temp_dir("scheduled");
        base_ = local_ / "Orsanel";
    }

    fs::path db_path() const { return base_ / "data" / "orsanel.db"; }
    fs::path log_path() const { return base_ / "logs" / "app.log"; }

    // Prepares the database the way an earlier interactive session would have left it.
    std::shared_ptr<Connection> open_db()
    {
        // SQLite creates a missing database file but not a missing folder, so the folder has to
        // come first.
        fs::create_directories(db_path().parent_path());
        // This object is gone when the function returns, while the shared connection lives on in
        // the test. Tests keep that connection open while the program works on the same file, so
        // they must not leave a transaction open across a run.
        Database db(db_path());
        return db.connect();
    }

    std::int64_t add_watch(const std::shared_ptr<Connection>& conn, const std::string& name,
                           std::vector<std::string> departments)
    {
        // An empty list of departments sets no limit: the watches named "Tout" find the registry's
        // whole stock.
        return WatchRepository(conn).create(name, test::generated_year(std::move(departments)));
    }

    // Starts the program against `registry` in this test's per-user folder, without waiting; from
    // `folder` when one is given, as the daily task starts it from System32.
    void start(QProcess& process, const fake::FakeRegistry& registry, const QStringList& arguments = {"--run-scheduled"},
               const fs::path& folder = {})
    {
        start_in(process, local_, registry, arguments, folder);
    }

    // The same from the per-user folder `local` (another desktop's).
    void start_in(QProcess& process, const fs::path& local, const fake::FakeRegistry& registry,
                  const QStringList& arguments = {"--run-scheduled"}, const fs::path& folder = {})
    {
        auto environment = test::scheduled_environment(local, kApiKey, registry);
        if (!database_url_.empty()) environment.insert("ORSANEL_DATABASE_URL", QString::fromStdString(database_url_));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (!folder.empty()) process.setWorkingDirectory(QString::fromStdU16String(folder.u16string()));
        process.start(QString::fromUtf8(ORSANEL_PROGRAM), arguments);
    }

    // The exit code of a started program, -1 when it crashed or did not finish.
    static int finish(QProcess& process)
    {
        // The limit is three minutes, well above the minute that a run may spend waiting for the
        // shared quota. A timeout is recorded as a test failure, but the caller goes on and can
        // still show the log.
        EXPECT_TRUE(process.waitForFinished(180000)) << "the program did not finish: " << process.errorString().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    ProgramRun run(const QStringList& arguments = {"--run-scheduled"}, const fs::path& folder = {})
    {
        QProcess process;
        start(process, registry_, arguments, folder);
        ProgramRun result;
        result.exit_code = finish(process);
        // Read only once the process has ended, so that its last lines are there. Runs of one test
        // append to the same file: after a second run the text also holds the first one's lines,
        // and assertions on it must allow for that.
        result.log = test::read_file(log_path());
        return result;
    }

    fs::path local_;
    fs::path base_;
    fake::FakeRegistry registry_;
    // The store on a server instead of the local file, when set.
    std::string database_url_;
};

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". A last line without a newline is kept too, since the end then falls back to the
// size of the text.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count separately:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A test that joins two of these lists gives them different seeds, and relies on them having no
// establishment in common when it adds up the expected totals.
std::vector<Json> establishments_in(const std::string& department, size_t count, std::uint64_t seed)
{
    fake::GeneratorOptions options;
    options.departments = {department};
    return fake::generate_establishments(count, seed, options);
}

TEST_F(ScheduledRunTest, FirstRunOnAnEmptyFolderCreatesEverythingAndLogsFourFieldLines)
{
    ProgramRun result = run({"--foo", "--run-scheduled", "-platform", "nonexistent"});
    EXPECT_EQ(result.exit_code, 0) << result.log;

    for (const char* folder : {"data", "logs", "exports_output", "backups"}) {
        EXPECT_TRUE(fs::is_directory(base_ / folder)) << folder;
    }
    Database db(db_path());
    auto conn = db.connect();
    // The ten tables of the schema and the prospects' alerts.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
                  .as_int(),
              11);
    // The eleven indexes of the schema, two that keep the dashboard's reads fast, two of the alerts,
    // three of the companies page.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'").as_int(),
              18);

    const std::regex four_fields(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| [A-Z]+ \| [a-z_.]+ \| [^|]+)");
    std::vector<std::string> messages;
    for (const auto& line : lines_of(result.log)) {
        EXPECT_TRUE(std::regex_match(line, four_fields)) << line;
        messages.push_back(line.substr(line.rfind(" | ") + 3));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Demarrage application", "Demarrage des veilles automatiques",
                                                  "Alertes prospects : 0 nouvelle(s)",
                                                  "Fin des veilles automatiques avec 0 echec(s)"}));
    // The daily backup is made even with nothing to watch.
    EXPECT_FALSE(BackupService(db_path(), base_ / "backups").list_backups().empty());
}

TEST_F(ScheduledRunTest, OnAnEmptyServerDatabaseTheRunMakesTheSchemaAndStoresTheWatchThereOnly)
{
    const StoreAddress server = test::PgTestServer::fresh_database();
    database_url_ = test::PgTestServer::uri(server);
    std::vector<Json> served = establishments_in("69", 30, 1);
    registry_.set_establishments(served);

    // The first run finds an empty database and makes the schema there.
    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    auto conn = Connection::open(server);
    EXPECT_EQ(conn->scalar("SELECT version FROM orsanel_schema").as_int(), SCHEMA_VERSION);
    EXPECT_EQ(result.log.find(test::PgTestServer::password_of(server)), std::string::npos) << "the password was logged";

    // A watch saved since (by the window of another desktop) runs the next day and is stored on
    // the server: the team's record of the first run is made yesterday's.
    ASSERT_EQ(conn->execute("UPDATE team_runs SET day = ?",
                            {QDate::currentDate().addDays(-1).toString(Qt::ISODate).toStdString()}),
              1);
    auto lyon = add_watch(conn, "Lyon", {"69"});
    result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 30);
    EXPECT_EQ(WatchRepository(conn).list_results(lyon).size(), 30u);
    EXPECT_NE(result.log.find("Veille automatique Lyon : "), std::string::npos);
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 0 echec(s)"), std::string::npos) << result.log;
    // No local database was written.
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_EQ(result.log.find(test::PgTestServer::password_of(server)), std::string::npos) << "the password was logged";
}

TEST_F(ScheduledRunTest, AServerThatCannotBeReachedTakesTheFatalPathWithItsReason)
{
    // Nobody listens on port 1 of this machine.
    database_url_ = "postgresql://orsanel:secret-of-the-test@127.0.0.1:1/orsanel?connect_timeout=5";
    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1) << result.log;
    // The reason a user can act on, in French.
    EXPECT_NE(result.log.find("Serveur injoignable"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("secret-of-the-test"), std::string::npos) << "the password was logged";
    EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(ScheduledRunTest, EveryActiveWatchRunsAndItsResultsAreRecorded)
{
    std::vector<Json> served = establishments_in("69", 30, 1);
    auto more = establishments_in("13", 20, 2);
    served.insert(served.end(), more.begin(), more.end());
    registry_.set_establishments(served);

    auto conn = open_db();
    auto lyon = add_watch(conn, "Lyon", {"69"});
    auto marseille = add_watch(conn, "Marseille", {"13"});
    auto both = add_watch(conn, "Sud-Est", {"69", "13"});
    auto paused = add_watch(conn, "En pause", {"75"});
    // The registry serves nothing for department 75, so an empty result list would be seen even if
    // this watch ran. What shows that it was skipped is its name missing from the log and the
    // count of three requests.
    WatchRepository(conn).set_active(paused, false);

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;

    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 50);
    WatchRepository watches(conn);
    EXPECT_EQ(watches.list_results(lyon).size(), 30u);
    EXPECT_EQ(watches.list_results(marseille).size(), 20u);
    EXPECT_EQ(watches.list_results(both).size(), 50u);
    EXPECT_EQ(watches.list_results(paused).size(), 0u);
    // A company has one row per watch that found it, each with its own new mark: 30 + 20 + 50 =
    // 100 rows for only 50 companies.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results WHERE is_new = 1").as_int(), 100);
    EXPECT_EQ(count_of(result.log, "| INFO | root | Veille automatique "), 3u);
    EXPECT_NE(result.log.find("Veille automatique Lyon : "), std::string::npos);
    EXPECT_EQ(result.log.find("En pause"), std::string::npos);
    // One request per active watch, because even the 50 results of "Sud-Est" fit in a single page
    // of the default size.
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 3u);

    // A second run finds nothing new for any watch.
    watches.mark_results_seen(lyon);
    // The results of "Lyon" were marked as seen just before, so finding the same companies again
    // must not turn their mark back to new. The total staying at 100 shows that existing rows are
    // matched rather than added twice.
    result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results WHERE watch_id = ? AND is_new = 1", {lyon}).as_int(),
              0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results").as_int(), 100);
}

TEST_F(ScheduledRunTest, AnActiveNafWatchStoresExactlyTheEstablishmentsActiveTodayWithThatCode)
{
    using test::establishment_with_periods;
    // A period gives its start, its end (blank while it is current), its code and its state, A for
    // active and F for closed, newest first. The last argument is the code used once the registry
    // has switched. The second and third establishments had the wanted code and state in a period
    // that has ended, so a search that looked at past periods would wrongly keep them.
    std::vector<Json> served = {
        establishment_with_periods("100000001", {{"2024-02-01", "", "62.01Z", "A"}}, "62.10Y"),
        // Closed this month, active before.
        establishment_with_periods("100000002", {{"2026-12-01", "", "62.01Z", "F"}, {"2024-02-01", "2026-11-30", "62.01Z", "A"}},
                                   "62.10Y"),
        // A grocery since October, a software firm before.
        establishment_with_periods("100000003", {{"2026-10-01", "", "47.11B", "A"}, {"2024-02-01", "2026-09-30", "62.01Z", "A"}},
                                   "47.11G"),
        establishment_with_periods("100000004", {{"2024-02-01", "", "62.01Z", "A"}}, "62.10Y"),
    };
    // A masked establishment still matches the watch and must be stored, with a standard name and
    // no address in place of the hidden ones.
    fake::mask_establishment(served[3]);
    registry_.set_establishments(served);
    auto conn = open_db();
    SearchFilters filters = test::generated_year();
    filters.naf_codes = {"62.01Z"};
    filters.active_only = true;
    const std::int64_t watch = WatchRepository(conn).create("Informatique", filters);

    // Queries the database afresh at each call, so the same check serves before and after the
    // switch. The order by siren makes the text comparable.
    auto stored = [&] {
        std::string out;
        for (const auto& row : conn->query("SELECT siren, legal_name, address, naf_code, naf_label FROM companies ORDER BY siren"))
            out += row.text("siren") + "|" + row.text("legal_name") + "|" + row.text("address") + "|" + row.text("naf_code") +
                   "|" + row.text("naf_label") + "\n";
        return out;
    };
    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_EQ(stored(), "100000001|SOCIETE 100000001|3 RUE DE LA REPUBLIQUE|62.01Z|Programmation informatique\n"
                        "100000004|Entreprise non diffusible||62.01Z|Programmation informatique\n");

    // INSEE switches: the same watch finds the same establishments, now coded in NAF 2025.
    fake::SireneBehaviour switched;
    switched.naf2025_switched = true;
    registry_.set_behaviour(switched);
    registry_.reset_quota();
    result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    // The watch still asks for 62.01Z. Two lines with the new code and label mean that the
    // existing rows were updated in place, with neither a duplicate nor a lost company.
    EXPECT_EQ(stored(), "100000001|SOCIETE 100000001|3 RUE DE LA REPUBLIQUE|62.10Y|Activités de programmation informatique\n"
                        "100000004|Entreprise non diffusible||62.10Y|Activités de programmation informatique\n");
    EXPECT_EQ(WatchRepository(conn).list_results(watch).size(), 2u);
}

// Yesterday the user saved two watches from the same search, which ended that day: one as the
// search page saves it now (sliding), one with its two dates (as before). Today's daily task finds
// today's creations for the first only.
TEST_F(ScheduledRunTest, AWatchSavedYesterdayFromASearchEndingThatDayFindsTodaysCreations)
{
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    fake::GeneratorOptions options;
    options.date_from = iso_date(yesterday.addDays(-5));
    options.date_to = iso_date(yesterday);
    options.departments = {"69"};
    options.closed_share = 0;
    std::vector<Json> served = fake::generate_establishments(20, 3, options);
    options.date_from = options.date_to = iso_date(today);
    options.first_siren = 899999990;
    const auto todays = fake::generate_establishments(5, 3, options);
    served.insert(served.end(), todays.begin(), todays.end());
    registry_.set_establishments(served);

    auto conn = open_db();
    SearchFilters search;
    search.date_start = iso_date(yesterday.addDays(-7));
    search.date_end = iso_date(yesterday);
    search.departments = {"69"};
    WatchRepository watches(conn);
    set_clock([yesterday] { return QDateTime(yesterday, QTime(17, 30)); });
    const auto sliding = watches.create("Glissante", search, WatchRepository::sliding_days_for(search, yesterday));
    const auto fixed = watches.create("Fixe", search);
    set_clock(nullptr);
    EXPECT_EQ(watches.get(sliding)->text("created_at"), iso_date(yesterday) + " 17:30:00");
    EXPECT_EQ(watches.get(sliding)->integer("date_window_days"), 7);

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    auto found_on = [&](std::int64_t watch_id, const QDate& day) {
        return conn->scalar("SELECT count(*) FROM watch_results r JOIN companies c ON c.id = r.company_id "
                            "WHERE r.watch_id = ? AND c.creation_date = ?",
                            {static_cast<long long>(watch_id), iso_date(day)})
            .as_int();
    };
    EXPECT_EQ(found_on(sliding, today), 5);
    EXPECT_EQ(found_on(fixed, today), 0);
    EXPECT_EQ(watches.list_results(sliding).size(), 25u);
    EXPECT_EQ(watches.list_results(fixed).size(), 20u);
    EXPECT_NE(result.log.find("Veille automatique Glissante : "), std::string::npos);
}

TEST_F(ScheduledRunTest, TwoRunsWithOneKeyShareItsQuotaAndAreNeverRefused)
{
    // Forty pages between them, against a registry that allows thirty a minute for the key: the
    // second run waits for the first requests to be a minute old (so this test lasts a minute).
    registry_.set_establishments(fake::small_establishments(2000, 300000000, "2024-05-01"));
    auto conn = open_db();
    // At 100 per page, 2000 establishments take 20 requests a run, so 40 for the two: more than
    // one minute's allowance, while either run alone would stay below it.
    SettingsRepository(conn).set("page_size", "100");
    const std::int64_t watch = add_watch(conn, "Tout", {});

    QProcess first;
    QProcess second;
    // Both are started before either is waited for, since the point is that they overlap.
    start(first, registry_);
    start(second, registry_);
    EXPECT_EQ(finish(first), 0) << first.readAll().toStdString();
    EXPECT_EQ(finish(second), 0) << second.readAll().toStdString();
    // Zero refusals means that the processes hold back before sending, counting each other's
    // requests, instead of sending and retrying after a refusal. The exact 40 below shows that no
    // page was asked twice.
    EXPECT_EQ(registry_.quota_refusals(), 0u);
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 40u);
    const std::string log = test::read_file(log_path());
    // A lower bound only, because which process has to wait, and how often, depends on how the two
    // interleave.
    EXPECT_GE(count_of(log, "Quota Sirene atteint : attente de "), 1u) << log;
    EXPECT_EQ(WatchRepository(conn).list_results(watch).size(), 2000u);
}

// Two desktops of one team (two per-user folders) on one server.
class TeamScheduledRunTest : public ScheduledRunTest {
protected:
    void SetUp() override
    {
        ScheduledRunTest::SetUp();
        server_ = test::PgTestServer::fresh_database();
        database_url_ = test::PgTestServer::uri(server_);
        conn_ = Database(server_).connect();
        other_ = test::make_temp_dir("other_desktop");
    }

    static fs::path log_of(const fs::path& local) { return local / "Orsanel" / "logs" / "app.log"; }

    // A run of the daily task of the desktop whose per-user folder is `local`; its whole log.
    ProgramRun run_in(const fs::path& local)
    {
        QProcess process;
        start_in(process, local, registry_);
        ProgramRun result;
        result.exit_code = finish(process);
        result.log = test::read_file(log_of(local));
        return result;
    }

    // Neither the database nor the quota's record was written in the desktop's folder.
    static void expect_nothing_local(const fs::path& local)
    {
        EXPECT_FALSE(fs::exists(local / "Orsanel" / "data" / "orsanel.db"));
        EXPECT_FALSE(fs::exists(local / "Orsanel" / "data" / "sirene_quota.db"));
    }

    StoreAddress server_;
    std::shared_ptr<Connection> conn_;
    fs::path other_;
};

TEST_F(TeamScheduledRunTest, TwoDesktopsStartedTogetherRunEachWatchOnceForTheTeam)
{
    // Thirty-two pages for one run: the quota, enforced by the registry, makes the run last a
    // minute, while the other desktop starts.
    registry_.set_establishments(fake::small_establishments(1600, 300000000, "2024-05-01"));
    SettingsRepository(conn_).set("page_size", "100");
    const std::int64_t first = add_watch(conn_, "Premiere", {});
    const std::int64_t second = add_watch(conn_, "Seconde", {});

    QProcess here;
    QProcess there;
    start_in(here, local_, registry_);
    start_in(there, other_, registry_);
    EXPECT_EQ(finish(here), 0) << here.readAll().toStdString();
    EXPECT_EQ(finish(there), 0) << there.readAll().toStdString();

    EXPECT_EQ(registry_.quota_refusals(), 0u);
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 32u);
    EXPECT_EQ(WatchRepository(conn_).list_results(first).size(), 1600u);
    EXPECT_EQ(WatchRepository(conn_).list_results(second).size(), 1600u);
    const std::vector<std::string> logs{test::read_file(log_of(local_)), test::read_file(log_of(other_))};
    std::vector<size_t> ran;
    for (size_t i = 0; i < logs.size(); ++i)
        if (logs[i].find("Veille automatique Premiere : ") != std::string::npos) ran.push_back(i);
    ASSERT_EQ(ran.size(), 1u) << logs[0] << logs[1];
    const std::string& runner = logs[ran[0]];
    const std::string& idle = logs[1 - ran[0]];
    EXPECT_EQ(count_of(runner, "| INFO | root | Veille automatique "), 2u) << runner;
    EXPECT_NE(runner.find("Fin des veilles automatiques avec 0 echec(s)"), std::string::npos) << runner;
    // The other desktop names who ran the day's work (under way or done) and did nothing itself.
    const std::regex named("Veilles du jour deja (en cours, lancees|executees) par orsanel_test \\(poste [^)]+\\) a "
                           "\\d{2}:\\d{2} : rien a faire sur ce poste");
    EXPECT_TRUE(std::regex_search(idle, named)) << idle;
    EXPECT_EQ(idle.find("Veille automatique "), std::string::npos) << idle;
    EXPECT_EQ(idle.find("Alertes prospects"), std::string::npos) << idle;

    auto record = conn_->query("SELECT job, day, run_by, finished_at, failures FROM team_runs");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].text("day"), QDate::currentDate().toString(Qt::ISODate).toStdString());
    EXPECT_EQ(record[0].text("run_by"), "orsanel_test");
    EXPECT_FALSE(record[0].get("finished_at").is_null());
    EXPECT_EQ(record[0].integer("failures"), 0);
    // The quota was kept on the server: neither desktop wrote a file of its own.
    expect_nothing_local(local_);
    expect_nothing_local(other_);
}

TEST_F(TeamScheduledRunTest, ARunThatDiesLeavesNoLockAndOnlyARunWithoutFailureEndsTheDay)
{
    registry_.set_establishments(establishments_in("69", 30, 1));
    const std::int64_t lyon = add_watch(conn_, "Lyon", {"69"});

    // This desktop's run is killed while it waits for the registry's first answer.
    registry_.script(fake::Endpoint::Sirene, 0, fake::Answer::stall(120s));
    QProcess dying;
    start(dying, registry_);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until &&
           (registry_.request_count(fake::Endpoint::Sirene) == 0 ||
            conn_->scalar("SELECT count(*) FROM team_runs").as_int() == 0))
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(conn_->scalar("SELECT count(*) FROM team_runs WHERE finished_at IS NULL").as_int(), 1);
    dying.kill();
    ASSERT_TRUE(dying.waitForFinished(30000));
    registry_.clear_scripts();

    // Another desktop runs the day's work again at once, but the registry refuses its key.
    registry_.require_api_key("la-cle-d-un-autre-compte");
    ProgramRun result = run_in(other_);
    EXPECT_EQ(result.exit_code, 1) << result.log;
    EXPECT_NE(result.log.find("Veilles du jour lancees par orsanel_test (poste "), std::string::npos) << result.log;
    EXPECT_NE(result.log.find(" et interrompues : nouvel essai sur ce poste"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 1 echec(s)"), std::string::npos) << result.log;

    // A run that failed leaves the day to the next desktop.
    registry_.require_api_key(kApiKey);
    result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_NE(result.log.find(" avec 1 echec(s) : nouvel essai sur ce poste"), std::string::npos) << result.log;
    EXPECT_EQ(WatchRepository(conn_).list_results(lyon).size(), 30u);
    const auto requests = registry_.request_count(fake::Endpoint::Sirene);

    // Then the day is done, for every desktop.
    result = run_in(other_);
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_NE(result.log.find("Veilles du jour deja executees par orsanel_test (poste "), std::string::npos)
        << result.log;
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), requests);
    EXPECT_EQ(conn_->scalar("SELECT count(*) FROM team_runs WHERE failures = 0").as_int(), 1);
}

TEST_F(TeamScheduledRunTest, AManualRunAndAnotherDesktopsDailyRunShareTheKeysQuota)
{
    // Forty pages between the two desktops in a minute, against a registry that allows thirty.
    registry_.set_establishments(fake::small_establishments(2000, 300000000, "2024-05-01"));
    SettingsRepository(conn_).set("page_size", "100");
    const std::int64_t watch = add_watch(conn_, "Tout", {});

    QProcess daily;
    start_in(daily, other_, registry_);
    // This desktop's window runs the same watch by hand meanwhile, through the service its watch
    // page uses, with the pacer that the start-up gives a window on the server.
    auto pacer = std::make_shared<SirenePacer>(local_ / "Orsanel" / "data" / "sirene_quota.db");
    pacer->use_server(server_);
    auto sirene = std::make_shared<SireneService>(kApiKey, 20, 100, registry_.sirene_base_url());
    sirene->set_pacer(pacer);
    auto window_conn = Database(server_).connect();
    WatchService service(std::make_shared<CompanyService>(window_conn, sirene), WatchRepository(window_conn));
    EXPECT_EQ(service.run_now(watch).result_count, 2000);

    EXPECT_EQ(finish(daily), 0) << daily.readAll().toStdString();
    EXPECT_EQ(registry_.quota_refusals(), 0u);
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 40u);
    EXPECT_NE(test::read_file(log_of(other_)).find("Veille automatique Tout : "), std::string::npos);
    expect_nothing_local(local_);
    expect_nothing_local(other_);
}

TEST_F(ScheduledRunTest, AClosureAndAJudgmentOfProspectsEachRaiseOneAlertOnce)
{
    // Three prospects saved by an earlier search: one whose establishment has closed since, one
    // whose company got a judgment opening a collective proceeding, one "non interesse".
    std::vector<Json> served = establishments_in("69", 3, 11);
    // Forces a known starting state, so that the closures set further down are real changes from
    // what was saved.
    for (auto& e : served) e["periodesEtablissement"][0]["etatAdministratifEtablissement"] = "A";
    auto conn = open_db();
    {
        // Used only to turn registry records into company rows as the program does; the test sends
        // no request with it.
        SireneService reader;
        ProspectRepository prospects(conn);
        std::int64_t last = 0;
        // The assignment inside the call keeps the id of the latest company. After the loop it is
        // that of the third establishment, the one whose status is changed next.
        for (const auto& e : served) prospects.add(last = CompanyRepository(conn).upsert_company(reader._normalize(e)));
        conn->execute("UPDATE prospects SET status = 'non interesse' WHERE company_id = ?", {static_cast<long long>(last)});
    }
    served[0]["periodesEtablissement"][0]["etatAdministratifEtablissement"] = "F";
    // The uninterested prospect closes as well, and gets a BODACC notice further down. Either
    // would raise an alert if its status were ignored, so the expected total of 2 depends on it
    // being left out.
    served[2]["periodesEtablissement"][0]["etatAdministratifEtablissement"] = "F";
    registry_.set_establishments(served);
    const std::string judged = served[1]["siren"];
    const std::string ignored = served[2]["siren"];
    // Counted back from today, so that the notice stays recent whatever day the test runs.
    const std::string recent = QDate::currentDate().addDays(-2).toString(Qt::ISODate).toStdString();
    // The judgment is a string that itself contains JSON, not a nested object, so the program has
    // to parse it a second time.
    auto record = [&](const std::string& siren, const std::string& id, const std::string& code, const std::string& family) {
        return Json{{"id", id},
                    {"dateparution", recent},
                    {"familleavis", code},
                    {"familleavis_lib", family},
                    {"typeavis_lib", "Avis initial"},
                    {"registre", Json::array({siren})},
                    {"jugement", R"({"famille": "Jugement d'ouverture", "nature": "Jugement d'ouverture de liquidation judiciaire"})"}};
    };
    registry_.set_bodacc_records({record(judged, "A1", "collective", "Proc\u00e9dures collectives"),
                                  record(ignored, "A2", "radiation", "Radiations")});

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_NE(result.log.find("| INFO | root | Alertes prospects : 2 nouvelle(s)"), std::string::npos) << result.log;
    Rows alerts = AlertRepository(conn).list();
    ASSERT_EQ(alerts.size(), 2u);
    // A set makes the comparison independent of the order of the alerts. It would also merge
    // duplicates, which is why their number is asserted first.
    std::set<std::string> kinds;
    for (const auto& alert : alerts) kinds.insert(alert.text("kind") + " " + alert.text("siret"));
    EXPECT_EQ(kinds, (std::set<std::string>{"Fermeture " + served[0]["siret"].get<std::string>(),
                                            "Procedure collective " + served[1]["siret"].get<std::string>()}));
    // The uninterested prospect was asked of neither registry.
    for (const auto& request : registry_.requests(fake::Endpoint::Sirene))
        EXPECT_EQ(request.param("q").find(served[2]["siret"].get<std::string>()), std::string::npos);
    for (const auto& request : registry_.requests(fake::Endpoint::Bodacc))
        EXPECT_EQ(request.param("where").find(ignored), std::string::npos);

    // The next run finds the same state: no alert twice.
    result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    // The log still holds the first run's line, which said 2, so a line saying 0 can only come
    // from the second run.
    EXPECT_NE(result.log.rfind("Alertes prospects : 0 nouvelle(s)"), std::string::npos);
    EXPECT_EQ(AlertRepository(conn).list().size(), 2u);
}

TEST_F(ScheduledRunTest, AFailingRegistryDuringTheCheckIsOneFailureAndTheRestIsDone)
{
    std::vector<Json> served = establishments_in("69", 1, 12);
    auto conn = open_db();
    ProspectRepository(conn).add(CompanyRepository(conn).upsert_company(SireneService()._normalize(served[0])));
    registry_.set_establishments(served);
    // BODACC gives this answer to each request, so trying again could not rescue the check.
    registry_.script_all(fake::Endpoint::Bodacc, fake::Answer::text(503, "indisponible"));

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.log.find("| ERROR | root | Echec de la verification BODACC des prospects"), std::string::npos);
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 1 echec(s)"), std::string::npos);
    EXPECT_FALSE(BackupService(db_path(), base_ / "backups").list_backups().empty());
    // The Sirene half was done: the establishment was read again.
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 1u);
}

TEST_F(ScheduledRunTest, AFailingWatchIsCountedAndTheNextOnesStillRun)
{
    registry_.set_establishments(establishments_in("69", 10, 3));
    auto conn = open_db();
    add_watch(conn, "Premiere", {"69"});
    add_watch(conn, "Deuxieme", {"69"});
    add_watch(conn, "Troisieme", {"69"});
    // Requests are numbered from 0, and ten results fit in one page, so number 1 belongs to the
    // second watch. The error must not be retried: a second attempt would get a normal answer and
    // the watch would succeed.
    registry_.script(fake::Endpoint::Sirene, 1, fake::Answer::sirene_error(500, "panne"));

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.log.find("| ERROR | root | Echec de la veille automatique Deuxieme"), std::string::npos);
    EXPECT_NE(result.log.find("API Sirene indisponible ou erreur HTTP 500."), std::string::npos);
    EXPECT_NE(result.log.find("Veille automatique Troisieme : "), std::string::npos);
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 1 echec(s)"), std::string::npos);
    EXPECT_EQ(conn->scalar("SELECT count(DISTINCT watch_id) FROM watch_results").as_int(), 2);
}

TEST_F(ScheduledRunTest, RateLimitOnTheSecondPageStoresNothingOfTheFirst)
{
    registry_.set_establishments(establishments_in("69", 150, 4));
    auto conn = open_db();
    // 150 establishments at 100 per page make two pages. Request 0 brings the first; requests 1
    // and 2 are the two attempts at the second, hence the count of 3 at the end.
    SettingsRepository(conn).set("page_size", "100");
    add_watch(conn, "Pages", {"69"});
    // Refused twice: the client retries once, after the wait the answer asks (none here).
    registry_.script(fake::Endpoint::Sirene, 1, fake::Answer::rate_limited("0"));
    registry_.script(fake::Endpoint::Sirene, 2, fake::Answer::rate_limited("0"));

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.log.find("Limite de debit INSEE atteinte. Reessayez dans quelques instants."), std::string::npos);
    // The first page did arrive, so zero rows show that a watch saves nothing until it has its
    // last page. A partial save would leave results that look complete.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results").as_int(), 0);
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 3u);
}

TEST_F(ScheduledRunTest, TwoRunsSavingAtOnceBothSucceedAndLoseNothing)
{
    // Two processes on one database, each saving 25,000 establishments of its own registry.
    constexpr std::size_t kEach = 25000;
    // The two ranges start far apart, at 300000000 and 600000000, so 25,000 from each cannot
    // overlap and the expected total is exactly their sum.
    registry_.set_establishments(fake::small_establishments(kEach, 300000000, "2024-05-01"));
    fake::FakeRegistry other;
    other.set_establishments(fake::small_establishments(kEach, 600000000, "2024-05-01"));
    auto conn = open_db();
    const std::int64_t watch = add_watch(conn, "Tout", {});

    QProcess first;
    QProcess second;
    start(first, registry_);
    start(second, other);
    EXPECT_EQ(finish(first), 0) << first.readAll().toStdString();
    EXPECT_EQ(finish(second), 0) << second.readAll().toStdString();

    const std::string log = test::read_file(log_path());
    // Both runs must log this same line. Neither may count the other's companies as its own,
    // although both write to the same watch.
    const std::string result = "Veille automatique Tout : {'watch_id': " + std::to_string(watch) +
                               ", 'result_count': 25000, 'new_count': 25000}";
    EXPECT_EQ(count_of(log, result), 2u) << log;
    // This is SQLite's message when a writer gives up on a lock. Its absence shows that each
    // process waited for the other's writes.
    EXPECT_EQ(count_of(log, "database is locked"), 0u);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), static_cast<std::int64_t>(2 * kEach));
    EXPECT_EQ(conn->scalar("SELECT count(DISTINCT company_id) FROM watch_results").as_int(),
              static_cast<std::int64_t>(2 * kEach));
}

TEST_F(ScheduledRunTest, TheApiKeyIsNeverWrittenAnywhere)
{
    registry_.set_establishments(establishments_in("69", 5, 5));
    auto conn = open_db();
    add_watch(conn, "Cle", {"69"});
    // Turns the report on, so that a workbook and a PDF are among the files searched.
    SettingsRepository(conn).set("auto_report", "1");

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;
    // Shows first that the program really had the key and used it; otherwise not finding it on
    // disk would prove nothing.
    EXPECT_EQ(registry_.requests(fake::Endpoint::Sirene).at(0).header("X-INSEE-Api-Key-Integration"), kApiKey);
    size_t files = 0;
    // Starts at the per-user folder and not at the program's own one, so a file written beside it
    // is searched too.
    for (const auto& entry : fs::recursive_directory_iterator(local_)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(test::read_file(entry.path()).find(kApiKey), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 5u);  // database, log, backup, workbook, PDF
}

TEST_F(ScheduledRunTest, DueReportIsWrittenAndTheBackupCarriesNoKey)
{
    auto conn = open_db();
    SettingsRepository settings(conn);
    settings.set("auto_report", "1");
    settings.set("export_dir", "");
    // Credentials an earlier session may have left in the settings. The copy must lose them while
    // the live database keeps them, and both sides are checked below.
    settings.set("insee_api_key", "ancienne-cle");
    settings.set("insee_api_token", "ancien-jeton");

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.log;

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(base_ / "exports_output")) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 2u);
    // Directory order is unspecified. Once sorted, the PDF comes before the workbook, because the
    // names differ only in their extension.
    std::sort(reports.begin(), reports.end());
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(),
                                 std::regex(R"(rapport_veille_30j_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}\.pdf)")));
    EXPECT_EQ(reports[1].stem(), reports[0].stem());
    EXPECT_EQ(reports[1].extension(), ".xlsx");
    auto workbook = test::read_workbook(reports[1]);
    std::vector<std::string> sheets;
    for (const auto& sheet : workbook) sheets.push_back(sheet["name"]);
    EXPECT_EQ(sheets, (std::vector<std::string>{"Synthese", "Nouvelles entreprises", "Prospects", "Relances",
                                                "Modifications", "Alertes"}));
    EXPECT_EQ(test::pdf_page_count(reports[0]), 1);
    EXPECT_NE(result.log.find("Rapports automatiques crees : "), std::string::npos);

    const std::string stamp = settings.get("last_auto_report");
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"))) << stamp;

    // The name carries the day but no time, so a second run on the same day finds this copy and
    // reuses it.
    auto backups = BackupService(db_path(), base_ / "backups").list_backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(std::regex_match(backups[0].name, std::regex(R"(orsanel_\d{4}-\d{2}-\d{2}\.db)")));
    EXPECT_TRUE(backups[0].valid);
    {
        // The block closes this connection before the next run works in the backups folder.
        auto copy = Connection::open(backups[0].path);
        SettingsRepository copied(copy);
        // The fallback "absent" would come back for a missing row, so the copy must keep the row
        // and change only its value.
        EXPECT_EQ(copied.get("insee_api_key", "absent"), "");
        EXPECT_EQ(copied.get("insee_api_token", "absent"), "");
    }
    EXPECT_EQ(settings.get("insee_api_key"), "ancienne-cle");
    EXPECT_EQ(settings.get("insee_api_token"), "ancien-jeton");

    // The same day, the report is not due again and the backup is reused.
    result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(settings.get("last_auto_report"), stamp);
    // The count covers both runs, so 1 means that the second one wrote no report.
    EXPECT_EQ(count_of(result.log, "Rapports automatiques crees"), 1u);
    EXPECT_EQ(BackupService(db_path(), base_ / "backups").list_backups().size(), 1u);
}

TEST_F(ScheduledRunTest, AFailingReportIsOneFailureAndTheBackupIsStillMade)
{
    auto conn = open_db();
    SettingsRepository settings(conn);
    // A regular file stands where a parent folder is needed, so creating the export folder fails
    // whatever rights the test runs with.
    const fs::path blocker = local_ / "not-a-folder";
    test::write_file(blocker, "x");
    settings.set("auto_report", "1");
    // A stamp that is not a date must count as a report due. If it were taken as recent, no report
    // would be tried and the run would end without a failure.
    settings.set("last_auto_report", "pas une date");
    settings.set("export_dir", (blocker / "rapports").string());

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.log.find("| ERROR | root | Echec du rapport automatique"), std::string::npos);
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 1 echec(s)"), std::string::npos);
    // The stamp is written only after a report succeeds, so a failed one stays due for the next
    // run.
    EXPECT_EQ(settings.get("last_auto_report"), "pas une date");
    EXPECT_EQ(BackupService(db_path(), base_ / "backups").list_backups().size(), 1u);
}

TEST_F(ScheduledRunTest, StartedFromAnotherFolderItFindsItsResourcesAndWritesWhereTold)
{
    // Every company found needs the NAF labels of resources/naf_rev2.csv, beside the program.
    registry_.set_establishments(establishments_in("69", 8, 8));
    auto conn = open_db();
    add_watch(conn, "Lyon", {"69"});
    SettingsRepository settings(conn);
    settings.set("auto_report", "1");
    // Neither level exists yet, so the program has to create both. The accents and the euro sign
    // check that the path passes through the settings, the file system and the log as UTF-8.
    const fs::path reports = local_ / path_from_utf8("Données") / path_from_utf8("Rapports é€");
    settings.set("export_dir", path_utf8(reports));
    const fs::path elsewhere = test::make_temp_dir("elsewhere");

    ProgramRun result = run({"--run-scheduled"}, elsewhere);
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_EQ(result.log.find("Impossible de lire le fichier des codes NAF"), std::string::npos);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 8);
    // A label can only come from the resource file, so this shows that it was found from the
    // program's own location and not from the working directory.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE naf_label IS NULL OR naf_label = ''").as_int(), 0);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(reports)) written.push_back(path_utf8(entry.path().extension()));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{".pdf", ".xlsx"}));
    EXPECT_NE(result.log.find("Rapports automatiques crees : " + path_utf8(reports)), std::string::npos);
    EXPECT_TRUE(fs::is_empty(elsewhere));  // nothing lands in the folder it was started from
}

TEST_F(ScheduledRunTest, SettingsThatAreNotWholeNumbersTakeTheFatalPath)
{
    // Both settings get a valid value before one is spoilt, so each turn tests a single wrong
    // setting and clears the one the previous turn left.
    for (const char* key : {"timeout", "page_size"}) {
        auto conn = open_db();
        SettingsRepository settings(conn);
        settings.set("timeout", "20");
        settings.set("page_size", "1000");
        settings.set(key, "vingt");
        ProgramRun result = run();
        EXPECT_EQ(result.exit_code, 1) << key;
        EXPECT_NE(result.log.find("| ERROR | root | Erreur fatale"), std::string::npos) << key;
        // The next turn uses the same folder. Without this, its search would be satisfied by the
        // error this turn logged.
        fs::remove(log_path());
    }
}

TEST_F(ScheduledRunTest, AnAnswerNestedTooDeepFailsItsWatchAndTheRunGoesOn)
{
    registry_.set_establishments(establishments_in("69", 10, 6));
    auto conn = open_db();
    auto first = add_watch(conn, "Premiere", {"69"});
    add_watch(conn, "Deuxieme", {"69"});
    add_watch(conn, "Troisieme", {"69"});
    SettingsRepository(conn).set("auto_report", "1");
    // About 40 KB: one establishment whose member holds 20,000 lists, one inside the other.
    fake::Answer deep;
    // The brackets balance, 20,000 opened and 20,000 closed, so the text is valid JSON and only
    // its depth can be the reason for rejecting it.
    deep.body = R"({"header":{"total":1},"etablissements":[{"siren":"552100554","siret":"55210055400013","x":)" +
                std::string(20000, '[') + std::string(20000, ']') + "}]}";
    // Request 0 is the one of the first watch; the other two get normal answers.
    registry_.script(fake::Endpoint::Sirene, 0, deep);

    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1) << result.log;
    // The cause follows on a line of its own under the log entry, so the search text spans the
    // line break.
    EXPECT_NE(result.log.find("| ERROR | root | Echec de la veille automatique Premiere\n"
                              "Reponse inattendue de l'API Sirene : structure non reconnue."),
              std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find("Veille automatique Deuxieme : "), std::string::npos);
    EXPECT_NE(result.log.find("Veille automatique Troisieme : "), std::string::npos);
    EXPECT_NE(result.log.find("Rapports automatiques crees : "), std::string::npos);
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 1 echec(s)"), std::string::npos);
    EXPECT_EQ(BackupService(db_path(), base_ / "backups").list_backups().size(), 1u);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE siret = '55210055400013'").as_int(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results WHERE watch_id = ?", {first}).as_int(), 0);
    // A failed watch must not look as if it had run, so its last run stays null.
    EXPECT_TRUE(conn->scalar("SELECT last_run_at FROM watches WHERE id = ?", {first}).is_null());
    // The other two watches find the same ten establishments, which are stored once.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 10);
}

TEST_F(ScheduledRunTest, ADamagedDatabaseTakesTheFatalPathAndEveryFileStaysAsItWas)
{
    // A way to spoil the database file, with the label that names it in failure messages.
    struct Damage {
        const char* label;
        std::function<void(const fs::path&)> apply;
    };
    // Makes a damage out of a rule that turns the old size into the new one. The rule is a plain
    // function pointer, copied into the returned function because the parameter is gone by the
    // time that function is called.
    auto cut_to = [](std::uintmax_t (*size_of)(std::uintmax_t)) {
        return [size_of](const fs::path& file) { fs::resize_file(file, size_of(fs::file_size(file))); };
    };
    // The two cuts keep the start of the file, so its SQLite header still looks right and the
    // damage shows only further on. The other two destroy the header itself.
    const std::vector<Damage> damages = {
        {"cut in half", cut_to([](std::uintmax_t size) { return size / 2; })},
        {"cut short by 100 bytes", cut_to([](std::uintmax_t size) { return size - 100; })},
        {"overwritten with random bytes",
         [](const fs::path& file) {
             // Keeps the original size, so that only the content can give the damage away.
             std::string bytes(fs::file_size(file), '\0');
             std::uint32_t state = 2463534242u;
             // A small generator with a fixed start, so a failure can be repeated with the same
             // bytes. The unsigned arithmetic wraps at 32 bits, and the shift keeps the top eight.
             for (auto& b : bytes) b = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
             test::write_file(file, bytes);
         }},
        {"not a database", [](const fs::path& file) { test::write_file(file, "Nom;Ville\nACME;Lyon\n"); }},
    };
    for (const Damage& damage : damages) {
        // Each damage starts from an empty folder, so that neither the log nor the backups of the
        // previous one can satisfy its checks.
        fs::remove_all(base_);
        {
            // The block ends the connection before the file is damaged; an open one could still
            // write to it or keep a side file beside it.
            auto conn = open_db();
            add_watch(conn, "Lyon", {"69"});
            // 300 rows of 500 characters put at least 150,000 bytes in the file, so it spans many
            // pages and halving it removes real data.
            for (int i = 0; i < 300; ++i) {
                conn->execute("INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at, raw_source) "
                              "VALUES (?, ?, 'Societe', '2024-01-01 10:00:00', '2024-01-01 10:00:00', ?)",
                              {std::to_string(100000000 + i), std::to_string(10000000000000 + i), std::string(500, 'r')});
            }
            // The copy of an earlier day, which the damaged file must not replace.
            BackupService(db_path(), base_ / "backups").create_backup(base_ / "backups" / "orsanel_2024-01-01.db", conn);
        }
        damage.apply(db_path());
        // Read after the damage and before the run: the program has to leave even a damaged file
        // byte for byte as it found it.
        const std::string damaged_bytes = test::read_file(db_path());
        const std::string backup_bytes = test::read_file(base_ / "backups" / "orsanel_2024-01-01.db");

        ProgramRun result = run();
        EXPECT_EQ(result.exit_code, 1) << damage.label;
        const auto fatal = result.log.find("| ERROR | root | Erreur fatale\nLa base de donnees \"" +
                                           db_path().string() + "\" est endommagee");
        EXPECT_NE(fatal, std::string::npos) << damage.label << "\n" << result.log;
        EXPECT_NE(result.log.find("Les sauvegardes quotidiennes se trouvent dans \"" + (base_ / "backups").string() +
                                  "\""),
                  std::string::npos)
            << damage.label;
        // The failure has to come before the first watch starts, since a watch could write to the
        // damaged file.
        EXPECT_EQ(result.log.find("Demarrage des veilles automatiques"), std::string::npos) << damage.label;
        EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 0u) << damage.label;
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
        EXPECT_TRUE(test::read_file(db_path()) == damaged_bytes) << damage.label << ": the file was changed";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(base_ / "backups")) {
            // The record of the copies' validations is no copy.
            if (entry.path().filename() != ValidationRecord::FILE_NAME) names.push_back(entry.path().filename().string());
        }
        // Today's copy must not appear: a backup of the damaged file would stand beside the good
        // one as if it were usable.
        EXPECT_EQ(names, std::vector<std::string>{"orsanel_2024-01-01.db"}) << damage.label;
        EXPECT_TRUE(test::read_file(base_ / "backups" / "orsanel_2024-01-01.db") == backup_bytes) << damage.label;
        // The suffix is appended to the full file name, as SQLite names its side files. One left
        // behind would mean that the run had begun to write.
        for (const char* suffix : {"-journal", "-wal"})
            EXPECT_FALSE(fs::exists(fs::path(db_path()).concat(suffix))) << damage.label << suffix;
    }
}

TEST_F(ScheduledRunTest, ADatabaseThatCannotBeOpenedTakesTheFatalPath)
{
    fs::create_directories(db_path());  // a folder where the file should be
    ProgramRun result = run();
    EXPECT_EQ(result.exit_code, 1);
    // The log has a folder of its own, so the failure can be recorded even though the database
    // cannot be opened.
    EXPECT_NE(result.log.find("| ERROR | root | Erreur fatale"), std::string::npos);
    EXPECT_EQ(result.log.find("Demarrage des veilles automatiques"), std::string::npos);
}

TEST_F(ScheduledRunTest, AnEstablishmentTwiceInEveryAnswerChangesNothingRunAfterRun)
{
    // A prospect saved by an earlier search, found by a watch and read again by the check of the
    // pipeline, each answer holding it twice as a real recorded page did: a stale copy first.
    std::vector<Json> served = establishments_in("69", 4, 21);
    auto conn = open_db();
    const std::int64_t id = CompanyRepository(conn).upsert_company(SireneService()._normalize(served[1]));
    ProspectRepository(conn).add(id);
    add_watch(conn, "Lyon", {"69"});
    registry_.set_establishments(served);
    registry_.set_bodacc_records({});
    auto rules = registry_.behaviour();
    rules.repeated_siret = served[1]["siret"];
    registry_.set_behaviour(rules);

    const Row current = SireneService()._normalize(served[1]);
    std::int64_t changes_after_first = -1;
    std::size_t alerts_after_first = 0;
    for (int day = 1; day <= 3; ++day) {
        ProgramRun result = run();
        ASSERT_EQ(result.exit_code, 0) << result.log;
        const auto changes = conn->scalar("SELECT count(*) FROM company_changes").as_int();
        const auto alerts = AlertRepository(conn).list().size();
        if (day == 1) {
            changes_after_first = changes;
            alerts_after_first = alerts;
        } else {
            EXPECT_EQ(changes, changes_after_first) << "day " << day;
            EXPECT_EQ(alerts, alerts_after_first) << "day " << day;
        }
        // The copy processed last is the one stored, whichever path read it last.
        EXPECT_EQ(conn->scalar("SELECT naf_code FROM companies WHERE id = ?", {id}).as_text(), current.text("naf_code"))
            << "day " << day;
        EXPECT_EQ(conn->scalar("SELECT address FROM companies WHERE id = ?", {id}).as_text(), current.text("address"))
            << "day " << day;
    }
    // Both paths asked: the watch and the check, each day.
    EXPECT_EQ(registry_.request_count(fake::Endpoint::Sirene), 6u);
    EXPECT_EQ(changes_after_first, 0);
    EXPECT_EQ(alerts_after_first, 0u);
}

TEST_F(ScheduledRunTest, AFaultyRegistryFailsItsWatchesWithinTheDeadlineAndTheOthersAreDone)
{
    // Watches in id order: the first two meet a scripted answer, the third an endless cursor
    // (more than the ranks reach, so it pages by cursor), the last two healthy answers, one of
    // which holds a SIRET that would climb out of a folder.
    std::vector<Json> lyon = establishments_in("69", 6, 31);
    lyon[2]["siret"] = "../../x/TRAVERSAL";
    const std::vector<Json> marseille = establishments_in("13", 4, 32);
    std::vector<Json> served = fake::small_establishments(12000, 300000000, "2024-05-01");
    served.insert(served.end(), lyon.begin(), lyon.end());
    served.insert(served.end(), marseille.begin(), marseille.end());
    registry_.set_establishments(served);
    auto rules = registry_.behaviour();
    rules.endless_cursor = true;
    registry_.set_behaviour(rules);
    registry_.script(fake::Endpoint::Sirene, 0, fake::Answer::trickle(std::chrono::milliseconds(400), {lyon[0]}));
    registry_.script(fake::Endpoint::Sirene, 1, fake::Answer::long_name(100u << 20, "552100554", "55210055400013"));

    auto conn = open_db();
    SettingsRepository(conn).set("timeout", "2");  // a deadline of 6 s for each request
    const std::int64_t trickle = add_watch(conn, "Filet", {"69"});
    const std::int64_t huge = add_watch(conn, "Nom geant", {"69"});
    const std::int64_t endless = add_watch(conn, "Tout", {});
    const std::int64_t lyon_watch = add_watch(conn, "Lyon", {"69"});
    const std::int64_t marseille_watch = add_watch(conn, "Marseille", {"13"});

    const auto start = std::chrono::steady_clock::now();
    ProgramRun result = run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_code, 1) << result.log;
    // The trickle alone would have taken an hour.
    EXPECT_LT(elapsed, std::chrono::seconds(120));
    for (const std::string failure :
         {"Echec de la veille automatique Filet\nDelai depasse pendant l'appel a l'API Sirene.",
          "Echec de la veille automatique Nom geant\nReponse refusee de l'API Sirene : plus de 32 Mo pour une seule page.",
          "Echec de la veille automatique Tout\nReponse inattendue de l'API Sirene : les pages recues depassent le "
          "total annonce (12010 etablissements)."})
        EXPECT_NE(result.log.find("| ERROR | root | " + failure), std::string::npos) << failure << "\n" << result.log;
    EXPECT_NE(result.log.find("Etablissement Sirene refuse, SIRET ou SIREN invalide : siret=../../x/TRAVERSAL"),
              std::string::npos);
    EXPECT_NE(result.log.find("Veille automatique Lyon : "), std::string::npos);
    EXPECT_NE(result.log.find("Veille automatique Marseille : "), std::string::npos);
    EXPECT_NE(result.log.find("Fin des veilles automatiques avec 3 echec(s)"), std::string::npos);
    EXPECT_FALSE(BackupService(db_path(), base_ / "backups").list_backups().empty());

    // Nothing of the faulty answers: only the two healthy watches' establishments, less the bad one.
    WatchRepository watches(conn);
    for (const auto watch : {trickle, huge, endless}) {
        EXPECT_TRUE(watches.list_results(watch).empty()) << watch;
        EXPECT_TRUE(conn->scalar("SELECT last_run_at FROM watches WHERE id = ?", {watch}).is_null()) << watch;
    }
    EXPECT_EQ(watches.list_results(lyon_watch).size(), 5u);
    EXPECT_EQ(watches.list_results(marseille_watch).size(), 4u);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 9);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE siret LIKE '%TRAVERSAL%' OR siret = "
                           "'55210055400013' OR length(legal_name) > 1000")
                  .as_int(),
              0);
}

}  // namespace
