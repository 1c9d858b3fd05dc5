// A key that the live database once held in pages it has freed since never reaches a backup.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "database/database.h"
#include "services/backup_service.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

const std::string OLD_KEY = "cle-ancienne-0b7e55d1c4a94f2e8d3c6a1b9f0e7d2c";

bool file_holds(const fs::path& file, const std::string& needle)
{
    return test::read_file(file).find(needle) != std::string::npos;
}

TEST(BackupFreedPages, AKeyLeftInFreedPagesOfTheLiveFileIsAbsentFromTheBackup)
{
    const fs::path dir = test::make_temp_dir("freed-pages");
    const fs::path live_path = dir / "data" / "orsanel.db";
    fs::create_directories(live_path.parent_path());
    auto live = Database(live_path).connect();

    // The settings table once spanned many pages: the key among a few hundred long settings,
    // all removed since, and the key setting emptied, as the move to the credential store does.
    live->exec_script("PRAGMA secure_delete = OFF");
    live->exec_script("BEGIN");
    for (int i = 0; i < 300; ++i) {
        live->execute("INSERT INTO app_settings (key, value) VALUES (?, ?)",
                      {"ancien_reglage_" + std::to_string(i), std::string(400, 'x')});
        if (i == 150) live->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('insee_api_key', ?)", {OLD_KEY});
    }
    live->exec_script("COMMIT");
    live->exec_script("DELETE FROM app_settings WHERE key LIKE 'ancien_reglage_%'");
    live->execute("UPDATE app_settings SET value = '' WHERE key = 'insee_api_key'");
    live->query("PRAGMA wal_checkpoint(TRUNCATE)");

    // What the test is about: the live file still holds the key, in pages it no longer uses.
    ASSERT_GT(live->scalar("PRAGMA freelist_count").as_int(), 0);
    ASSERT_TRUE(file_holds(live_path, OLD_KEY));

    BackupService backups(live_path, dir / "backups");
    for (const fs::path& backup : {backups.create_daily_backup(live), backups.create_manual_backup(live)}) {
        EXPECT_TRUE(BackupService::validate_backup(backup)) << backup;
        EXPECT_FALSE(file_holds(backup, OLD_KEY)) << backup;
        auto copy = Connection::open(backup, Connection::OpenMode::ReadOnly);
        EXPECT_EQ(copy->scalar("PRAGMA freelist_count").as_int(), 0) << backup;
        EXPECT_EQ(copy->scalar("SELECT count(*) FROM app_settings WHERE key LIKE 'ancien_reglage_%'").as_int(), 0);
    }
}

}  // namespace
