// Backups as the user meets them: files in the backup folder that SQLite, the restore and the
// settings page's list read back.
#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/database.h"
#include "services/backup_record.h"
#include "services/backup_service.h"
#include "support/test_environment.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// These values are distinctive because contains_bytes looks for them in raw files, where a short
// or common word could match by chance.
const std::string LIVE_KEY = "live-api-key-7f3a9c";
const std::string LIVE_TOKEN = "live-api-token-52e1bd";

// The first nine digits of the siret become the siren. The 600 bytes of filler let only a few rows
// fit on a 4096-byte page, so even 40 companies spread over several pages and a damaged page meets
// real data.
void add_company(Connection& conn, const std::string& siret, const std::string& name = "Societe")
{
    conn.execute(
        "INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at, raw_source) "
        "VALUES (?, ?, ?, '2024-04-01 10:00:00', '2024-04-01 10:00:00', ?)",
        {siret.substr(0, 9), siret, name, std::string(600, 'r')});
}

// Inserts or overwrites, so a key has one row however often it is set; the tests use this to
// replace and to empty keys.
void set_setting(Connection& conn, const std::string& key, const std::string& value)
{
    conn.execute("INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 {key, value});
}

std::int64_t company_count(const fs::path& file)
{
    // A new connection sees committed data only, so a count on the live file also proves that the
    // work was committed.
    auto conn = Connection::open(file);
    return conn->scalar("SELECT COUNT(*) FROM companies").as_int();
}

Value setting_of(const fs::path& file, const std::string& key)
{
    auto conn = Connection::open(file);
    return conn->scalar("SELECT value FROM app_settings WHERE key = ?", {key});
}

// The files of a folder, the record of remembered validations left aside.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Everything else is kept, including temporary, "-wal" and "-journal" files. Comparing the
        // result with an exact list therefore also proves that a backup left nothing beside it.
        if (entry.path().filename() != ValidationRecord::FILE_NAME) names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

bool contains_bytes(const fs::path& file, const std::string& needle)
{
    // Reads the file as bytes, so it also finds text in free pages and unused page space that no
    // SQL query would return.
    return test::read_file(file).find(needle) != std::string::npos;
}

// A sound SQLite file holding only the given tables.
void make_sqlite_file(const fs::path& file, const std::vector<std::string>& tables)
{
    auto conn = Connection::open(file);
    // Every table gets the same two columns, so a companies table made here has the right name but
    // a wrong "key" column. The validation messages expected below rely on that.
    for (const auto& table : tables) conn->execute("CREATE TABLE " + table + " (key TEXT PRIMARY KEY, value TEXT)");
}

// Each test starts with a live database of 40 companies, one watch, two filled keys and a timeout
// of 33, under a clock stopped at 2024-05-01 14:03:07.048. Counts of 40 or 41 later tell the
// original state from one with a company added.
class BackupServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("backup");
        db = std::make_unique<Database>(dir / "data" / "orsanel.db");
        conn = db->connect();
        Transaction tx(*conn);
        for (int i = 0; i < 40; ++i) add_company(*conn, "1234567890" + std::to_string(1000 + i));
        conn->execute("INSERT INTO watches (name, created_at) VALUES ('Veille', '2024-04-01 10:00:00')");
        set_setting(*conn, "insee_api_key", LIVE_KEY);
        set_setting(*conn, "insee_api_token", LIVE_TOKEN);
        set_setting(*conn, "timeout", "33");
        tx.commit();
        // Neither folder exists yet; constructing a BackupService creates them.
        backups_dir = dir / "saves" / "nested";
        // Backup names come from this clock, which makes them predictable: the daily name uses the
        // date, the manual one goes down to microseconds, here 048000.
        set_clock([] { return QDateTime(QDate(2024, 5, 1), QTime(14, 3, 7, 48)); });
    }
    // The clock is global, so it has to be released or later tests would run on the stopped one.
    void TearDown() override { set_clock(nullptr); }

    // Builds a new service at each call, which also recreates the folder if a test removed it.
    BackupService service() const { return BackupService(db->path(), backups_dir); }

    fs::path dir;
    fs::path backups_dir;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
};

TEST_F(BackupServiceTest, ConstructorCreatesTheFolderWithItsParents)
{
    ASSERT_FALSE(fs::exists(backups_dir));
    auto backups = service();
    EXPECT_TRUE(fs::is_directory(backups_dir));
    EXPECT_EQ(backups.backup_dir, backups_dir);
    EXPECT_EQ(backups.database_path, db->path());
}

TEST_F(BackupServiceTest, DailyBackupIsACompleteCopyWithoutTheKeys)
{
    for (bool through_shared_connection : {true, false}) {
        SCOPED_TRACE(through_shared_connection ? "shared connection" : "own connection");
        // A valid daily backup of the same date is kept and not made again, so without this the
        // second pass would only look at the first pass's file.
        fs::remove_all(backups_dir);
        auto backups = service();
        // With a null connection the service has to open the live database itself; both ways must
        // give the same copy.
        fs::path copy = backups.create_daily_backup(through_shared_connection ? conn : nullptr);

        EXPECT_EQ(copy, backups_dir / "orsanel_2024-05-01.db");
        EXPECT_EQ(names_in(backups_dir), std::vector<std::string>{"orsanel_2024-05-01.db"});
        EXPECT_TRUE(BackupService::validate_backup(copy));
        EXPECT_EQ(company_count(copy), 40);
        // The key rows stay, emptied; other settings are copied as they are.
        EXPECT_EQ(setting_of(copy, "insee_api_key"), Value(""));
        EXPECT_EQ(setting_of(copy, "insee_api_token"), Value(""));
        EXPECT_EQ(setting_of(copy, "timeout"), Value("33"));
        // The queries above prove that the rows are empty; this proves that the old values are not
        // left in unused space either.
        EXPECT_FALSE(contains_bytes(copy, LIVE_KEY));
        EXPECT_FALSE(contains_bytes(copy, LIVE_TOKEN));
        // The live database keeps its values, and the shared connection still works.
        EXPECT_EQ(conn->scalar("SELECT value FROM app_settings WHERE key = 'insee_api_key'"), Value(LIVE_KEY));
        EXPECT_EQ(conn->scalar("SELECT value FROM app_settings WHERE key = 'insee_api_token'"), Value(LIVE_TOKEN));
    }
}

TEST_F(BackupServiceTest, KeyEmptiedLongAgoInTheLiveFileDoesNotSurviveInTheCopy)
{
    // With SQLite's default build (secure delete off) a plain update leaves the old value in
    // the page's free space of the live file.
    conn->exec_script("PRAGMA secure_delete = OFF");
    const std::string old_key = "old-legacy-key-c0ffee";
    set_setting(*conn, "insee_api_key", old_key);
    set_setting(*conn, "insee_api_key", "");
    // Moves the changes from the WAL into the main file, the one whose bytes are searched next.
    conn->query("PRAGMA wal_checkpoint(TRUNCATE)");
    // If the old bytes were already gone, the checks on the copies would pass without proving
    // anything.
    ASSERT_TRUE(contains_bytes(db->path(), old_key)) << "precondition: the live file still holds the old bytes";

    auto backups = service();
    fs::path daily = backups.create_daily_backup(conn);
    fs::path manual = backups.create_manual_backup();
    for (const auto& copy : {daily, manual}) {
        EXPECT_FALSE(contains_bytes(copy, old_key)) << copy;
        EXPECT_EQ(setting_of(copy, "timeout"), Value("33"));
    }
}

TEST_F(BackupServiceTest, SecondDailyBackupOfTheDayKeepsTheFirstAndScrubsItAgain)
{
    auto backups = service();
    fs::path first = backups.create_daily_backup(conn);
    auto first_time = fs::last_write_time(first);
    // A key written into the kept file by some other means is emptied again.
    {
        // The inner scope closes this connection before the service opens the same file again.
        auto copy = Connection::open(first);
        copy->execute("UPDATE app_settings SET value = 'planted' WHERE key = 'insee_api_token'");
    }
    // Makes the live count 41, so the 40 expected below shows that the first copy was kept and not
    // rebuilt.
    add_company(*conn, "99999999900001");

    fs::path second = backups.create_daily_backup(conn);

    EXPECT_EQ(second, first);
    EXPECT_EQ(company_count(second), 40) << "no new copy is made the same day";
    EXPECT_EQ(setting_of(second, "insee_api_token"), Value(""));
    EXPECT_EQ(names_in(backups_dir), std::vector<std::string>{"orsanel_2024-05-01.db"});
    // Emptying the planted token may rewrite the file, so its time may move forward but not back.
    EXPECT_GE(fs::last_write_time(second), first_time);
}

TEST_F(BackupServiceTest, InvalidFileUnderTodaysNameIsReplaced)
{
    struct Case {
        const char* label;
        std::string content;
    };
    for (const Case& bad : {Case{"empty file", ""}, Case{"text file", "not a database at all\n"}}) {
        SCOPED_TRACE(bad.label);
        auto backups = service();
        fs::path daily = backups_dir / "orsanel_2024-05-01.db";
        // On the second pass this overwrites the valid backup the first pass made, so each case
        // starts from a bad file.
        test::write_file(daily, bad.content);

        EXPECT_EQ(backups.create_daily_backup(conn), daily);
        EXPECT_TRUE(BackupService::validate_backup(daily));
        EXPECT_EQ(company_count(daily), 40);
    }
}

TEST_F(BackupServiceTest, ManualBackupsOfTheSameInstantGetDistinctNames)
{
    auto backups = service();
    fs::path first = backups.create_manual_backup(conn);
    // The clock has not moved, so the name ending in 048000 is taken and the service goes on to
    // the next microsecond, 048001, instead of overwriting the first backup.
    fs::path second = backups.create_manual_backup();

    EXPECT_EQ(first.filename(), "orsanel_2024-05-01_14-03-07-048000.db");
    EXPECT_EQ(second.filename(), "orsanel_2024-05-01_14-03-07-048001.db");
    EXPECT_TRUE(BackupService::validate_backup(first));
    EXPECT_TRUE(BackupService::validate_backup(second));
    EXPECT_EQ(setting_of(second, "insee_api_key"), Value(""));
}

TEST_F(BackupServiceTest, CreateBackupWritesTheGivenPathAndItsFolders)
{
    auto backups = service();
    fs::path target = dir / "elsewhere" / "deep" / "copy.db";
    // The target lies outside the backup folder and its parents do not exist: create_backup makes
    // them and returns the path it was given.
    EXPECT_EQ(backups.create_backup(target, conn), target);
    EXPECT_TRUE(BackupService::validate_backup(target));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"copy.db"});
}

TEST_F(BackupServiceTest, FailedCopiesLeaveNoFileBehind)
{
    struct Case {
        const char* label;
        std::vector<std::string> tables;
        std::string message;
    };
    // The two cases fail at different stages. Without app_settings there are no key rows to empty,
    // so SQLite's own error is passed on behind a prefix; in the second case the copy gets written
    // and then fails validation, whose reason is added to the message.
    const std::vector<Case> cases{
        {"no settings table", {"watches", "companies", "prospects"},
         "Impossible de creer la sauvegarde : no such table: app_settings"},
        {"copy fails validation", {"companies", "prospects", "app_settings"},
         "La sauvegarde creee n'est pas une base SQLite valide. La table companies a une colonne que l'application ne "
         "cree pas (key)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path source = dir / (std::string(c.label) + ".sqlite");
        make_sqlite_file(source, c.tables);
        fs::path folder = dir / (std::string("out-") + c.label);
        BackupService backups(source, folder);
        // An earlier file of that name stays as it was.
        test::write_file(folder / "orsanel_2024-05-01.db", "earlier");

        try {
            backups.create_daily_backup();
            // Reached only when nothing was thrown; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "expected BackupError";
        } catch (const BackupError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"orsanel_2024-05-01.db"});
        EXPECT_EQ(test::read_file(folder / "orsanel_2024-05-01.db"), "earlier");
    }
}

TEST_F(BackupServiceTest, CopiesLeftUnfinishedForADayAreRemovedByTheNextBackup)
{
    fs::create_directories(backups_dir);
    // Unfinished copies carry a leading dot, the target's name, a random part and ".tmp". The
    // cleanup needs both this form and the age: the second file is too recent, and the third is as
    // old as the first but has another name.
    const fs::path stale = backups_dir / ".orsanel_2024-04-29.db.Ab12Cd.tmp";
    const fs::path in_progress = backups_dir / ".orsanel_2024-05-01.db.Xy34Zw.tmp";
    const fs::path not_ours = backups_dir / "notes.tmp";
    for (const auto& file : {stale, in_progress, not_ours}) test::write_file(file, "partial copy");
    // File ages are set on the file system's clock, not on the stopped clock of the fixture.
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(stale, two_days_ago);
    fs::last_write_time(not_ours, two_days_ago);

    service().create_daily_backup(conn);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(in_progress));  // may be another process's copy being written
    EXPECT_TRUE(fs::exists(not_ours));
}

TEST_F(BackupServiceTest, MissingLiveDatabaseIsRaisedAsItIsAndCreatesNothing)
{
    BackupService backups(dir / "absent" / "orsanel.db", backups_dir);
    // The error arrives as DatabaseError, without the wrapping that failed copies get. The next
    // line checks that opening did not create an empty database, as SQLite does by default.
    EXPECT_THROW(backups.create_manual_backup(), DatabaseError);
    EXPECT_FALSE(fs::exists(dir / "absent" / "orsanel.db"));
    EXPECT_TRUE(names_in(backups_dir).empty());
}

TEST_F(BackupServiceTest, ValidationAcceptsOnlySoundFilesOfTheApplication)
{
    auto backups = service();
    fs::path good = backups.create_manual_backup(conn);

    fs::path folder = dir / "folder.db";
    fs::create_directories(folder);
    fs::path text = dir / "notes.db";
    test::write_file(text, "hello, this is text\n");
    fs::path empty = dir / "empty.db";
    test::write_file(empty, "");
    fs::path random = dir / "random.db";
    {
        std::string bytes(64 * 1024, '\0');
        unsigned state = 12345;
        // A fixed seed gives the same bytes on every run. The shift takes higher bits, because the
        // low bits of such a generator repeat after a short cycle.
        for (auto& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
        test::write_file(random, bytes);
    }
    fs::path no_watches = dir / "other-app.db";
    make_sqlite_file(no_watches, {"companies", "prospects", "app_settings"});
    fs::path damaged = dir / "damaged.db";
    fs::copy_file(good, damaged);
    {
        // Overwrite two pages in the middle of the file, as a failing disk would.
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 12288 is the start of page 4, so pages 4 and 5 are lost while page 1 with the
        // header stays intact. The file still looks like SQLite, and only a check of its content
        // can reject it.
        f.seekp(4096 * 3);
        std::string junk(4096 * 2, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }

    // The good file is the control: without it a validation that refused everything would pass the
    // loop below.
    EXPECT_TRUE(BackupService::validate_backup(good));
    struct Case {
        const char* label;
        fs::path path;
    };
    for (const Case& c : {Case{"missing path", dir / "nothing.db"}, Case{"folder", folder}, Case{"text file", text},
                          Case{"empty file", empty}, Case{"random bytes", random}, Case{"lacks watches", no_watches},
                          Case{"damaged pages", damaged}}) {
        EXPECT_FALSE(BackupService::validate_backup(c.path)) << c.label;
    }
}

TEST_F(BackupServiceTest, RestorePutsTheBackupBackAndKeepsASafetyCopy)
{
    auto backups = service();
    fs::path chosen = backups.create_manual_backup(conn);
    add_company(*conn, "88888888800001", "Ajoutee apres");
    // Both changes come after the chosen backup, so after the restore they must be gone from the
    // live data (40 companies, timeout 33) and present in the safety copy (timeout 45).
    set_setting(*conn, "timeout", "45");
    // A transaction left open on the live connection (here a read) is ended by the restore.
    conn->exec_script("BEGIN");
    // A plain BEGIN takes no lock until the first statement; this query is what really opens the
    // read transaction.
    ASSERT_EQ(conn->scalar("SELECT COUNT(*) FROM companies").as_int(), 41);

    // Moves to another day, so the safety copy's name shows that it was made at the restore: 500
    // ms become 500000.
    set_clock([] { return QDateTime(QDate(2024, 5, 2), QTime(9, 0, 0, 500)); });
    fs::path safety = backups.restore(chosen, conn);

    EXPECT_EQ(safety.filename(), "orsanel_2024-05-02_09-00-00-500000.db");
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(conn->scalar("SELECT COUNT(*) FROM companies").as_int(), 40);
    EXPECT_EQ(conn->scalar("SELECT value FROM app_settings WHERE key = 'timeout'"), Value("33"));
    // Backups hold emptied keys, so a restore also empties the live key; it does not bring back
    // the value or keep the current one.
    EXPECT_EQ(conn->scalar("SELECT value FROM app_settings WHERE key = 'insee_api_key'"), Value(""));
    // A fresh connection sees the restored data too: it was committed.
    EXPECT_EQ(company_count(db->path()), 40);

    // The safety copy holds the data as it was just before (committed work only), scrubbed.
    EXPECT_TRUE(BackupService::validate_backup(safety));
    {
        auto copy = Connection::open(safety);
        EXPECT_EQ(copy->scalar("SELECT COUNT(*) FROM companies WHERE legal_name = 'Ajoutee apres'").as_int(), 1);
        EXPECT_EQ(copy->scalar("SELECT value FROM app_settings WHERE key = 'timeout'"), Value("45"));
        EXPECT_EQ(copy->scalar("SELECT value FROM app_settings WHERE key = 'insee_api_key'"), Value(""));
    }
    auto listed = backups.list_backups();
    // The safety copy lies in the same folder as other backups, so it can itself be chosen for a
    // later restore.
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const BackupEntry& e) { return e.path == safety && e.valid; }));
}

TEST_F(BackupServiceTest, RestoreOverUncommittedWritesStopsAtTheSafetyCopy)
{
    auto backups = service();
    fs::path chosen = backups.create_manual_backup(conn);
    conn->exec_script("BEGIN");
    // An uncommitted write, unlike an open read, must not be ended by the restore, as that would
    // lose or commit someone's pending work.
    add_company(*conn, "77777777700001", "En cours");

    try {
        backups.restore(chosen, conn);
        ADD_FAILURE() << "expected BackupError";
    } catch (const BackupError& error) {
        // rfind with position 0 tests for a prefix. Only the prefix is fixed; SQLite's own text
        // follows it.
        EXPECT_EQ(std::string(error.what()).rfind("Impossible de creer la sauvegarde : ", 0), 0u) << error.what();
    }
    // Nothing was touched: the pending work is still there for its owner to commit.
    EXPECT_TRUE(conn->in_transaction());
    conn->exec_script("COMMIT");
    // Counted through a new connection: the pending company was committed by its owner, which
    // makes 40 + 1.
    EXPECT_EQ(company_count(db->path()), 41);
    EXPECT_EQ(names_in(backups_dir), std::vector<std::string>{chosen.filename().string()});
}

TEST_F(BackupServiceTest, RestoreRefusesAFileThatIsNoBackupAndChangesNothing)
{
    auto backups = service();
    fs::path other = dir / "other-app.db";
    make_sqlite_file(other, {"companies", "prospects", "app_settings"});
    const std::string refused = "Le fichier selectionne n'est pas une sauvegarde valide de l'application.";
    // A readable database of another application gets a reason after the refusal, while a missing
    // file gets the plain sentence.
    for (const auto& [chosen, message] :
         {std::pair{other, refused + " La table companies a une colonne que l'application ne cree pas (key)."},
          std::pair{dir / "missing.db", refused}}) {
        try {
            backups.restore(chosen, conn);
            ADD_FAILURE() << "expected BackupError";
        } catch (const BackupError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // The chosen file is validated before the safety copy is made, so a refusal leaves the folder
    // empty.
    EXPECT_TRUE(names_in(backups_dir).empty()) << "no safety backup is made";
    EXPECT_EQ(conn->scalar("SELECT COUNT(*) FROM companies").as_int(), 40);
}

TEST_F(BackupServiceTest, RestoreThatCannotWriteReportsItAndLeavesTheLiveDataWhole)
{
    auto backups = service();
    fs::path chosen = backups.create_manual_backup(conn);
    add_company(*conn, "88888888800001");
    // Another process holds the write lock for longer than the live connection's wait (shortened
    // here from the usual one).
    conn->set_busy_timeout(std::chrono::milliseconds(300));
    auto other = Connection::open(db->path());
    // IMMEDIATE takes the write lock at once. In WAL mode reading still works, so the safety copy
    // succeeds and the restore fails only when it comes to write.
    other->exec_script("BEGIN IMMEDIATE");

    try {
        backups.restore(chosen, conn);
        ADD_FAILURE() << "expected BackupError";
    } catch (const BackupError& error) {
        EXPECT_EQ(std::string(error.what()), "Impossible de restaurer la sauvegarde : database is locked");
    }
    other->exec_script("ROLLBACK");
    EXPECT_EQ(conn->scalar("SELECT COUNT(*) FROM companies").as_int(), 41);
    // The safety copy is kept although the restore failed.
    EXPECT_EQ(names_in(backups_dir).size(), 2u) << "the chosen file and the safety copy";
}

// Overwrites `count` pages from page `first` (1-based) with junk, as a failing disk would.
void overwrite_pages(const fs::path& file, int first, int count)
{
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1 and are taken to be 4096 bytes: page 20 starts at 4096 * 19 = 77824.
    // Leaving page 1 alone keeps the header readable. Callers must close their connections to a
    // live file first, or cached pages could hide the junk.
    f.seekp(4096 * (first - 1));
    std::string junk(4096 * static_cast<std::size_t>(count), '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(BackupServiceTest, DamagedOrForeignFilesInTheFolderAreListedInvalidAndNeverRestoredOrChanged)
{
    auto backups = service();
    // Kept outside the backup folder, so it serves as a source for the damaged files without
    // appearing in the list.
    const fs::path good = backups.create_backup(dir / "good.db", conn);
    auto place = [&](const char* name, const std::function<void(const fs::path&)>& make) {
        make(backups_dir / name);
    };
    place("orsanel_2024-04-01.db", [&](const fs::path& p) {
        fs::copy_file(good, p);
        fs::resize_file(p, fs::file_size(p) / 2);
    });
    place("orsanel_2024-04-02.db", [&](const fs::path& p) {
        fs::copy_file(good, p);
        // Cutting 100 bytes leaves a last page that is incomplete, a subtler damage than the half
        // file above.
        fs::resize_file(p, fs::file_size(p) - 100);
    });
    place("orsanel_2024-04-03.db", [&](const fs::path& p) {
        fs::copy_file(good, p);
        overwrite_pages(p, 3, 2);
    });
    place("orsanel_2024-04-04.db", [&](const fs::path& p) {
        std::string bytes(fs::file_size(good), '\0');
        unsigned state = 777;
        for (auto& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
        test::write_file(p, bytes);
    });
    place("orsanel_2024-04-05.db", [&](const fs::path& p) { test::write_file(p, "Nom;Ville\nACME;Lyon\n"); });
    place("orsanel_2024-04-06.db", [&](const fs::path& p) { test::write_file(p, ""); });
    place("autre-application.db", [&](const fs::path& p) { make_sqlite_file(p, {"clients", "factures"}); });

    // The copies' bytes; the record of their validations beside them is the service's own.
    auto copies_bytes = [&] {
        // Keyed by path, so the later comparison notices added and removed files as well as
        // changed bytes.
        std::map<fs::path, std::string> bytes;
        for (const auto& entry : fs::directory_iterator(backups_dir)) {
            if (entry.path().filename() != ValidationRecord::FILE_NAME) bytes[entry.path()] = test::read_file(entry.path());
        }
        return bytes;
    };
    const auto bytes_before = copies_bytes();

    const auto entries = backups.list_backups();
    // Unreadable files are listed too and marked invalid rather than left out, so the two counts
    // agree.
    ASSERT_EQ(entries.size(), bytes_before.size());
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.valid) << entry.name;
        try {
            backups.restore(entry.path, conn);
            ADD_FAILURE() << entry.name << " was restored";
        } catch (const BackupError& error) {
            // The file of another application is told apart; damage has nothing more to say.
            const std::string refused = "Le fichier selectionne n'est pas une sauvegarde valide de l'application.";
            EXPECT_EQ(error.what(), entry.name == "autre-application.db"
                                        ? refused + " La base contient une table que l'application ne cree pas (clients)."
                                        : refused)
                << entry.name;
        }
    }
    EXPECT_TRUE(copies_bytes() == bytes_before) << "no file changed, none added (no safety copy)";
    EXPECT_EQ(conn->scalar("SELECT COUNT(*) FROM companies").as_int(), 40);
}

TEST_F(BackupServiceTest, DailyBackupOfADamagedLiveFileIsRefusedAndTheLastGoodCopySurvives)
{
    for (bool through_shared_connection : {true, false}) {
        SCOPED_TRACE(through_shared_connection ? "shared connection" : "own connection");
        fs::remove_all(backups_dir);
        // Called again by hand because each pass ruins its live database; this gives a new folder,
        // database and connection.
        SetUp();
        // With the 40 from SetUp this makes 440 rows of more than 600 bytes, over 64 pages, so the
        // pages overwritten below fall among the companies.
        for (int i = 0; i < 400; ++i) add_company(*conn, "7" + std::to_string(1000000000000 + i));
        set_clock([] { return QDateTime(QDate(2024, 4, 30), QTime(9, 0)); });
        const fs::path yesterday = service().create_daily_backup(conn);
        ASSERT_TRUE(BackupService::validate_backup(yesterday));
        const std::string yesterday_bytes = test::read_file(yesterday);

        // Pages of the companies' table go bad; the header and the schema stay readable.
        conn.reset();
        overwrite_pages(db->path(), 20, 3);
        const std::string live_bytes = test::read_file(db->path());
        // In the second pass conn stays null, which makes the service open the damaged file
        // itself.
        if (through_shared_connection) conn = db->connect();
        // A new day, so the existing valid copy cannot simply be kept and a new one has to be
        // tried.
        set_clock([] { return QDateTime(QDate(2024, 5, 1), QTime(9, 0)); });

        try {
            service().create_daily_backup(conn);
            ADD_FAILURE() << "a copy of the damaged file was made";
        } catch (const BackupError& error) {
            // Refused by the copy's integrity check, or earlier by SQLite while copying or emptying
            // the keys (its message depends on where the damage is met).
            const std::string message = error.what();
            EXPECT_TRUE(message == "La sauvegarde creee n'est pas une base SQLite valide." ||
                        message.rfind("Impossible de creer la sauvegarde : ", 0) == 0)
                << message;
        }
        EXPECT_EQ(names_in(backups_dir), std::vector<std::string>{"orsanel_2024-04-30.db"});
        EXPECT_TRUE(test::read_file(yesterday) == yesterday_bytes);
        // Compared with the bytes read after the damage: the refused backup must not have written
        // to the live file either.
        EXPECT_TRUE(test::read_file(db->path()) == live_bytes);
        conn.reset();
    }
}

// Bytes 18 and 19 of a SQLite file: 1 for a rollback journal, 2 for WAL (which needs "-wal" and
// "-shm" files beside it).
std::string file_format_of(const fs::path& file)
{
    const std::string bytes = test::read_file(file);
    // The bytes are promoted to int, so "11" means the value 1 twice and not the character. A file
    // under 20 bytes has no such fields and must not be indexed.
    return bytes.size() < 20 ? "short" : std::to_string(bytes[18]) + std::to_string(bytes[19]);
}

TEST_F(BackupServiceTest, WalDatabaseBackupsAreSingleFilesAndRestoreLeavesNoWalBehind)
{
    // Without WAL on the live side, single-file copies would prove nothing.
    ASSERT_EQ(conn->scalar("PRAGMA journal_mode").as_text(), "wal");
    auto backups = service();
    fs::path daily = backups.create_daily_backup(conn);
    fs::path manual = backups.create_manual_backup();
    EXPECT_EQ(names_in(backups_dir), (std::vector<std::string>{daily.filename().string(), manual.filename().string()}));
    for (const auto& copy : {daily, manual}) EXPECT_EQ(file_format_of(copy), "11") << copy;

    // This second connection stays open across the restore, and its next query must see the
    // restored rows: 41 before, 40 after.
    auto reader = db->connect_reader();
    add_company(*conn, "88888888800001");
    ASSERT_EQ(reader->scalar("SELECT COUNT(*) FROM companies").as_int(), 41);
    fs::path safety = backups.restore(daily, conn);
    EXPECT_EQ(file_format_of(safety), "11");
    EXPECT_EQ(reader->scalar("SELECT COUNT(*) FROM companies").as_int(), 40);
    // Everything restored is in the file itself: the WAL is empty, and the file alone holds it.
    fs::path wal = db->path();
    // += appends to the file name itself, whereas / would make "-wal" a file inside a folder.
    wal += "-wal";
    EXPECT_EQ(fs::file_size(wal), 0u);
    // Copied without its WAL, so the count of 40 can come only from the main file.
    fs::copy_file(db->path(), dir / "alone.db");
    EXPECT_EQ(company_count(dir / "alone.db"), 40);
}

TEST_F(BackupServiceTest, ListingShowsEveryDbFileNewestFirst)
{
    auto backups = service();
    EXPECT_TRUE(backups.list_backups().empty());

    fs::path older = backups.create_daily_backup(conn);
    fs::path newer = backups.create_manual_backup(conn);
    fs::path foreign = backups_dir / "zz-other-app.db";
    make_sqlite_file(foreign, {"things"});
    test::write_file(backups_dir / "notes.txt", "ignored");
    // A folder whose name ends in ".db" must not be listed, nor the database inside it. With the
    // text file also ignored, three entries remain.
    fs::create_directories(backups_dir / "sub.db");
    make_sqlite_file(backups_dir / "sub.db" / "inner.db", {"watches"});

    // Whole seconds: the C library's own time setting on Windows keeps no finer part.
    const auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::last_write_time(older, now - std::chrono::hours(48));
    fs::last_write_time(newer, now - std::chrono::hours(1));
    // The foreign file is placed between the two backups in age, so the expected order matches
    // neither the names nor the order of creation.
    fs::last_write_time(foreign, now - std::chrono::hours(24));

    auto entries = backups.list_backups();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, newer);
    EXPECT_EQ(entries[1].path, foreign);
    EXPECT_EQ(entries[2].path, older);
    EXPECT_EQ(entries[0].name, newer.filename().string());
    EXPECT_TRUE(entries[0].valid);
    // A database of another application is still shown, but marked invalid.
    EXPECT_FALSE(entries[1].valid);
    EXPECT_TRUE(entries[2].valid);
    EXPECT_EQ(entries[2].size, static_cast<std::int64_t>(fs::file_size(older)));
    // File times may count from another epoch than the system clock, so the value is converted
    // before it is compared in milliseconds.
    const auto expected_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::file_clock::to_sys(now - std::chrono::hours(48)).time_since_epoch())
                                 .count();
    EXPECT_EQ(entries[2].modified_at.toMSecsSinceEpoch(), expected_ms);
    EXPECT_EQ(entries[2].modified_at.timeSpec(), Qt::LocalTime);
}

#ifndef _WIN32  // a child process killed mid-copy: fork and signals are POSIX
TEST_F(BackupServiceTest, KillingTheProcessMidCopyNeverLeavesAnIncompleteBackup)
{
    // A database large enough for a copy to take a while.
    conn->exec_script("BEGIN");
    // Together with the 40 from SetUp this gives 6040 rows and over 3.6 MB to copy, so the kills
    // below can land in the middle of the work.
    for (int i = 0; i < 6000; ++i) add_company(*conn, "5" + std::to_string(1000000000000 + i));
    conn->exec_script("COMMIT");
    const std::int64_t expected = conn->scalar("SELECT COUNT(*) FROM companies").as_int();
    auto backups = service();
    // Back to the real clock, so that repeated copies take names from their own instants rather
    // than all starting from the stopped one.
    set_clock(nullptr);

    // The different delays aim at different moments: opening, copying, checking, or between two
    // copies.
    for (int delay_ms : {2, 10, 25, 50, 90, 140}) {
        pid_t child = fork();
        // fork returns -1 on failure, and kill with -1 would signal every process this user may
        // signal, so the test has to stop here.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child copies again and again until it is killed.
            for (;;) backups.create_manual_backup();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        // SIGKILL cannot be caught, so no destructor or cleanup runs in the child, much as in a
        // power cut or a forced stop.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so it can no longer write to the folder when the
        // next one starts or the list is read.
        waitpid(child, &status, 0);
    }

    // Whatever bears a final ".db" name must be complete, with all 6040 rows. Interrupted work may
    // remain under a temporary name, which the list does not show.
    for (const auto& entry : backups.list_backups()) {
        EXPECT_TRUE(entry.valid) << entry.name;
        EXPECT_EQ(company_count(entry.path), expected) << entry.name;
    }
}
#endif

}  // namespace
