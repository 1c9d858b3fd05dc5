// Remembered validations of backup copies: a copy validated once is not checked again while it
// is unchanged, and any change of the file (its size, or its contents with the modification
// time set back), or a record that cannot be read, means checking it again.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/database.h"
#include "services/backup_record.h"
#include "services/backup_service.h"
#include "support/test_environment.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// Drives BackupService against a real database in a temporary folder, and tells a remembered
// answer from a fresh one by counting the integrity checks that ran. A test makes a copy through
// service(), alters the copy or the record beside it, then asks again inside checks_during: 0
// means the record answered, 1 or more that files were read through. Every call to service()
// builds a new object, so no answer can come from a field of an earlier one.
class BackupValidationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("validation");
        db = std::make_unique<Database>(dir / "live.db");
        conn = db->connect();
        // The 20000-character raw_source is larger than SQLite's default 4096-byte page, so the
        // row spills over several pages and the file holds real content beyond its schema.
        conn->execute(
            "INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at, raw_source) "
            "VALUES ('123456789', '12345678900012', 'Societe', '2024-04-01 10:00:00', '2024-04-01 10:00:00', ?)",
            {std::string(20000, 'r')});
        // Only the path is set here; the folder comes into being with the first backup.
        backups_dir = dir / "backups";
    }
    // Runs even after a failed assertion, so the fixed date one test installs cannot leak into the
    // tests that follow.
    void TearDown() override { set_clock(nullptr); }

    BackupService service() const { return BackupService(db->path(), backups_dir); }

    // Integrity checks run by `work`.
    static std::uint64_t checks_during(const std::function<void()>& work)
    {
        // The counter is a running total shared by all services, hence the difference and not the
        // value itself.
        const auto before = BackupService::integrity_checks();
        work();
        return BackupService::integrity_checks() - before;
    }

    // Matches on the file name alone and throws when nothing matches, which fails the test. The
    // result refers into the caller's vector: with a temporary list, read the field in the same
    // expression and do not keep the reference.
    static const BackupEntry& entry_named(const std::vector<BackupEntry>& entries, const fs::path& path)
    {
        for (const auto& entry : entries) {
            if (entry.path.filename() == path.filename()) return entry;
        }
        throw std::runtime_error("not listed: " + path.string());
    }

    fs::path dir;
    fs::path backups_dir;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
};

// Overwrites the file's second half with other bytes, keeping its size and its modification time.
void edit_by_hand_keeping_the_time(const fs::path& path)
{
    // Read before the write, which moves it, and put back last. Size and modification time then
    // match the record, leaving changed_ns as the recorded stamp value that is not restored.
    const auto modified = fs::last_write_time(path);
    std::string bytes = test::read_file(path);
    // For an 8192-byte file, bytes 4096 to 8191 are overwritten; the SQLite header at the start
    // stays intact, so a look at the header alone would not notice.
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5A);
    test::write_file(path, bytes);
    fs::last_write_time(path, modified);
}

TEST_F(BackupValidationTest, AValidatedCopyIsNotCheckedAgainWhileUnchanged)
{
    fs::path copy;
    EXPECT_EQ(checks_during([&] { copy = service().create_manual_backup(conn); }), 1u);  // the copy's own check
    EXPECT_TRUE(fs::exists(backups_dir / ValidationRecord::FILE_NAME));

    // Another service over the same folder, as after a restart: the record serves.
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(copy), true); }), 0u);
    EXPECT_EQ(checks_during([&] { EXPECT_TRUE(entry_named(service().list_backups(), copy).valid); }), 0u);
    const auto known = service().list_known_backups();
    EXPECT_TRUE(entry_named(known, copy).checked);
    EXPECT_TRUE(entry_named(known, copy).valid);
}

TEST_F(BackupValidationTest, AnyChangeOfTheFileMeansCheckingItAgain)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool valid_after;
    };
    // SQLite opens an empty file as an empty database, so refusing it takes more than a successful
    // open. The 4096 zero bytes added at the end leave the database sound: the new size forces a
    // check, which still answers true.
    const std::vector<Case> cases{
        {"edited by hand, modification time set back", edit_by_hand_keeping_the_time, false},
        {"replaced by an empty file", [](const fs::path& path) { test::write_file(path, ""); }, false},
        {"grown", [](const fs::path& path) { test::write_file(path, test::read_file(path) + std::string(4096, '\0')); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = service().create_manual_backup(conn);
        // The record now holds a valid answer for the unchanged file, which the next step must
        // make stale.
        ASSERT_EQ(service().check_backup(copy), true);
        c.change(copy);
        EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(copy), c.valid_after); }), 1u);
        // The new answer is remembered in turn.
        EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(copy), c.valid_after); }), 0u);
        EXPECT_EQ(entry_named(service().list_known_backups(), copy).valid, c.valid_after);
    }
}

TEST_F(BackupValidationTest, AnUnreadableRecordMeansCheckingEveryCopyAgain)
{
    const fs::path first = service().create_manual_backup(conn);
    const fs::path second = service().create_manual_backup(conn);
    // One text starts as JSON and breaks off, the other is not JSON from its first byte.
    for (const std::string& damaged : {std::string("{\"files\": [1, 2"), std::string("\x01\x02 pas du json")}) {
        test::write_file(backups_dir / ValidationRecord::FILE_NAME, damaged);
        for (const auto& entry : service().list_known_backups()) EXPECT_FALSE(entry.checked);
        // One check for each of the two copies; this listing also rewrites the record, so the next
        // one costs none.
        EXPECT_EQ(checks_during([&] {
                      for (const auto& entry : service().list_backups()) EXPECT_TRUE(entry.valid);
                  }),
                  2u);
        EXPECT_EQ(checks_during([&] { service().list_backups(); }), 0u);
    }
    EXPECT_EQ(service().list_known_backups().size(), 2u);
    EXPECT_TRUE(fs::exists(first) && fs::exists(second));
}

TEST_F(BackupValidationTest, ACopyEditedByHandIsNotKeptAsTheDailyBackup)
{
    // A fixed day keeps the calls on the same daily name even if the test runs across midnight.
    set_clock([] { return QDateTime(QDate(2024, 5, 1), QTime(9, 0)); });
    const fs::path daily = service().create_daily_backup(conn);
    // A second start the same day keeps it without reading it through.
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().create_daily_backup(conn), daily); }), 0u);

    edit_by_hand_keeping_the_time(daily);
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().create_daily_backup(conn), daily); }), 2u)
        << "the edited file is checked, refused, and a fresh copy made and checked";
    EXPECT_TRUE(BackupService::validate_backup(daily));
    // Validation says the file is sound; reading the row back shows that the fresh copy holds the
    // live data.
    auto copy = Connection::open(daily, Connection::OpenMode::ReadOnly);
    EXPECT_EQ(copy->scalar("SELECT legal_name FROM companies").as_text(), "Societe");
}

TEST_F(BackupValidationTest, UnknownCopiesAreListedAtOnceAndACancelledCheckSettlesNothing)
{
    const fs::path remembered = service().create_manual_backup(conn);
    const fs::path unknown = backups_dir / "copie.db";
    // Copied without the service, so the record has no entry for it.
    fs::copy_file(remembered, unknown);

    std::vector<BackupEntry> known;
    EXPECT_EQ(checks_during([&] { known = service().list_known_backups(); }), 0u);
    ASSERT_EQ(known.size(), 2u);
    EXPECT_TRUE(entry_named(known, remembered).checked);
    EXPECT_FALSE(entry_named(known, unknown).checked);
    // An unchecked entry also reports valid as false, so checked must be read first.
    EXPECT_FALSE(entry_named(known, unknown).valid);

    // Set before the check starts. The answer is then nullopt, neither valid nor invalid, and
    // nothing is recorded.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(service().check_backup(unknown, &cancel), std::nullopt);
    EXPECT_FALSE(entry_named(service().list_known_backups(), unknown).checked);

    cancel = false;
    EXPECT_EQ(service().check_backup(unknown, &cancel), true);
    EXPECT_TRUE(entry_named(service().list_known_backups(), unknown).checked);
}

TEST_F(BackupValidationTest, FilesOutsideTheBackupFolderAreNeverRemembered)
{
    const fs::path elsewhere = dir / "ailleurs" / "copie.db";
    service().create_backup(elsewhere, conn);
    EXPECT_FALSE(fs::exists(elsewhere.parent_path() / ValidationRecord::FILE_NAME));
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(elsewhere), true); }), 1u);
    // The same file costs a full check each time, since no record is kept for it.
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(elsewhere), true); }), 1u);
    EXPECT_FALSE(fs::exists(elsewhere.parent_path() / ValidationRecord::FILE_NAME));
}

TEST_F(BackupValidationTest, ResultsRememberedUnderEarlierRulesAreCheckedAgain)
{
    // A copy holding a trigger, which the earlier rules accepted and remembered as valid.
    const fs::path copy = service().create_manual_backup(conn);
    // The temporary connection closes at the end of this statement, before the stamp is taken. The
    // stamp therefore matches the file with its trigger, and only the record's version is left as
    // a reason to distrust the entry.
    Connection::open(copy)->exec_script("CREATE TRIGGER piege AFTER UPDATE ON companies BEGIN DELETE FROM prospects; END;");
    const auto stamp = file_stamp(copy);
    ASSERT_TRUE(stamp);
    // Entries are keyed by file name, not by full path.
    test::write_file(backups_dir / ValidationRecord::FILE_NAME,
                     nlohmann::json{{"version", 1},
                                    {"files",
                                     {{copy.filename().string(),
                                       {{"size", stamp->size},
                                        {"modified_ns", stamp->modified_ns},
                                        {"changed_ns", *stamp->changed_ns},
                                        {"valid", true}}}}}}
                         .dump());
    EXPECT_FALSE(entry_named(service().list_known_backups(), copy).checked);
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(copy), false); }), 1u);
    // Remembered under the current rules from then on.
    EXPECT_EQ(checks_during([&] { EXPECT_EQ(service().check_backup(copy), false); }), 0u);
}

}  // namespace
