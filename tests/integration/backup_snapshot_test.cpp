// Team mode's backups: the shared store copied into a new backup file (a snapshot) and a backup
// copied back into an empty store, with nothing lost on the way. The second store stands for the
// team's server; the snapshot path takes the source connection whatever its engine.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "database/database.h"
#include "services/backup_service.h"
#include "services/store_copy.h"
#include "support/earlier_schema.h"
#include "support/store_contents.h"
#include "support/test_environment.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;
using orsanel::test::dump_store;

namespace {

class BackupSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("snapshot");
        local = Database(dir / "local.db").connect();
        test::fill_every_table(*local);
        shared = Database(dir / "shared.db").connect();
    }

    fs::path dir;
    std::shared_ptr<Connection> local;
    std::shared_ptr<Connection> shared;
};

}  // namespace

// Local file -> shared store -> snapshot in the backup folder: every row of every table the same
// in the three (the key settings emptied from the first copy on); the snapshot is a valid backup
// under today's daily name, one self-contained file, that restores both into a local file and
// into an empty store.
TEST_F(BackupSnapshotTest, LocalToSharedToSnapshotKeepsEveryRow)
{
    const auto expected = test::with_keys_scrubbed(dump_store(*local));
    StoreCopy(*local, *shared).run();
    EXPECT_EQ(dump_store(*shared), expected);

    BackupService backups(dir / "shared.db", dir / "backups");
    std::vector<BackupService::Stage> stages;
    const fs::path snapshot =
        backups.create_daily_snapshot(*shared, [&](BackupService::Stage stage) { stages.push_back(stage); });
    EXPECT_EQ(snapshot, dir / "backups" / ("orsanel_" + current_time().toString("yyyy-MM-dd").toStdString() + ".db"));
    EXPECT_EQ(stages, (std::vector<BackupService::Stage>{BackupService::Stage::Checking, BackupService::Stage::Copying,
                                                          BackupService::Stage::Validating}));
    EXPECT_TRUE(BackupService::validate_backup(snapshot));
    EXPECT_FALSE(fs::exists(fs::path(snapshot).concat("-journal")));
    EXPECT_FALSE(fs::exists(fs::path(snapshot).concat("-wal")));
    const auto listed = backups.list_backups();
    ASSERT_EQ(listed.size(), 1u) << "a temporary file was left in the backup folder";
    EXPECT_TRUE(listed.front().valid);
    {
        auto file = Connection::open(snapshot, Connection::OpenMode::ReadOnly);
        EXPECT_EQ(dump_store(*file), expected);
    }
    // The same day's snapshot is kept: the second call copies nothing.
    EXPECT_EQ(backups.create_daily_snapshot(*shared), snapshot);

    // Into a local file, through the usual restore (which first keeps a safety copy).
    auto restored_local = Database(dir / "restored.db").connect();
    restored_local->exec_script("INSERT INTO watches (name, created_at) VALUES ('Avant', '2024-01-01 00:00:00');");
    EXPECT_FALSE(BackupService(dir / "restored.db", dir / "backups").restore(snapshot, restored_local).empty());
    EXPECT_EQ(dump_store(*restored_local), expected);

    // Into an empty store, through the copy.
    auto restored_shared = Database(dir / "restored_shared.db").connect();
    const StoreCopyResult result = backups.restore_into_empty(snapshot, *restored_shared);
    EXPECT_EQ(dump_store(*restored_shared), expected);
    std::int64_t rows = 0;
    for (const auto& [table, count] : test::row_counts(expected)) rows += static_cast<std::int64_t>(count);
    EXPECT_EQ(result.total, rows);
    EXPECT_EQ(dump_store(*shared), expected) << "the source of the snapshot changed";
}

// A second copy into a store that now holds the data is refused and changes nothing, whether
// it comes from the local file or from a backup; so is a file that is no valid backup.
TEST_F(BackupSnapshotTest, SecondCopyIntoTheFilledStoreIsRefused)
{
    StoreCopy(*local, *shared).run();
    BackupService backups(dir / "shared.db", dir / "backups");
    const fs::path snapshot = backups.create_snapshot_backup(dir / "backups" / "orsanel_manuelle.db", *shared);
    const auto before = dump_store(*shared);

    try {
        StoreCopy(*local, *shared).run();
        FAIL() << "copied into a filled store";
    } catch (const StoreCopyError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("La base cible n'est pas vide : 1234 entreprises, 2 veilles, ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(dump_store(*shared), before);

    EXPECT_THROW(backups.restore_into_empty(snapshot, *shared), StoreCopyError);
    EXPECT_EQ(dump_store(*shared), before);

    test::write_file(dir / "backups" / "faux.db", "pas une base");
    try {
        backups.restore_into_empty(dir / "backups" / "faux.db", *shared);
        FAIL() << "a file that is no backup was restored";
    } catch (const BackupError& error) {
        EXPECT_STREQ(error.what(), "Le fichier selectionne n'est pas une sauvegarde valide de l'application.");
    }
    EXPECT_EQ(dump_store(*shared), before);
    // Nothing of the restore attempts is left in the folder.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "backups")) {
        if (entry.path().extension() != ".json") ++files;
    }
    EXPECT_EQ(files, 2u);
}

// A backup of an earlier version (without the columns and table added since) restores into an
// empty store, brought up to date on the way, and the chosen file is left as it was.
TEST_F(BackupSnapshotTest, OlderBackupIsBroughtUpToDateWithoutTouchingTheFile)
{
    const fs::path old = dir / "backups" / "orsanel_2023-01-01.db";
    fs::create_directories(old.parent_path());
    {
        auto conn = Connection::open(old);
        // A layout of the first versions: no alerts, lists, journal or BODACC tables, no NAF 2025
        // code, prospects without their contact and scoring columns.
        conn->exec_script(test::EARLIER_SCHEMA + R"SQL(
INSERT INTO companies (id, siren, siret, legal_name, first_seen_at, last_seen_at)
    VALUES (3, '123456789', '12345678900011', 'Ancienne', '2023-01-01', '2023-01-01');
INSERT INTO prospects (id, company_id, status, notes, created_at, updated_at)
    VALUES (8, 3, 'gagne', 'vieux', '2023-01-01', '2023-01-02');
INSERT INTO app_settings VALUES ('page_size', '50');
)SQL");
    }
    ASSERT_TRUE(BackupService::validate_backup(old));
    const std::string bytes = test::read_file(old);

    BackupService backups(dir / "shared.db", dir / "backups");
    backups.restore_into_empty(old, *shared);
    EXPECT_EQ(test::read_file(old), bytes);
    EXPECT_EQ(shared->scalar("SELECT legal_name FROM companies WHERE id = 3"), Value("Ancienne"));
    EXPECT_EQ(shared->scalar("SELECT status FROM prospects WHERE id = 8"), Value("gagne"));
    EXPECT_EQ(shared->scalar("SELECT priority FROM prospects WHERE id = 8"), Value("normale"));
    EXPECT_EQ(shared->scalar("SELECT value FROM app_settings WHERE key = 'page_size'"), Value("1000"));
}
