// Workbooks, reports and backups are files like any other the user makes: on Linux their mode
// follows the umask, as the database's own file does, rather than being the owner's alone. The
// per-user folder that holds them all is its owner's alone.
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/database.h"
#include "exports/excel_export.h"
#include "services/backup_service.h"
#include "services/report_service.h"
#include "support/test_environment.h"
#include "utils/platform.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

TEST(FileMode, WorkbooksReportsAndBackupsFollowTheUmask)
{
#ifdef _WIN32
    GTEST_SKIP() << "no mode bits on Windows";
#else
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        const fs::path dir = test::make_temp_dir("mode");
        const mode_t saved = ::umask(mask);
        std::vector<fs::path> made;
        {
            Database db(dir / "data" / "orsanel.db");
            auto conn = db.connect();
            made.push_back(db.path());
            made.push_back(export_companies({}, dir / "exports" / "entreprises.xlsx"));
            auto [workbook, pdf] = ReportService(conn, dir / "exports").generate(30);
            made.push_back(workbook);
            made.push_back(pdf);
            made.push_back(BackupService(db.path(), dir / "backups").create_manual_backup(conn));
        }
        ::umask(saved);
        for (const auto& file : made) {
            const auto mode = static_cast<unsigned>(fs::status(file).permissions() & fs::perms::mask);
            EXPECT_EQ(mode, 0666u & ~mask) << file << " with umask " << std::oct << mask << ", mode " << mode;
        }
    }
#endif
}

TEST(FileMode, ThePerUserFolderIsItsOwnersAloneAndWhatItHoldsFollowsTheUmask)
{
#ifdef _WIN32
    GTEST_SKIP() << "no mode bits on Windows";
#else
    auto mode_of = [](const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
    };
    const auto saved_env = platform::get_env("LOCALAPPDATA");
    struct Case {
        const char* label;
        int existing_mode;  // -1: no folder yet
        mode_t mask;
    };
    for (const Case& c : {Case{"new, usual umask", -1, 022}, Case{"new, open umask", -1, 0}, Case{"existing 0755", 0755, 022},
                          Case{"existing 0777", 0777, 0}, Case{"existing 0700", 0700, 022}}) {
        SCOPED_TRACE(c.label);
        const fs::path local = test::make_temp_dir("local");
        if (c.existing_mode >= 0) {
            fs::create_directories(local / "Orsanel" / "data");
            fs::permissions(local / "Orsanel", static_cast<fs::perms>(c.existing_mode));
        }
        platform::set_env("LOCALAPPDATA", local.string());
        settings::reset_paths_for_tests();
        const mode_t saved = ::umask(c.mask);
        settings::ensure_directories();
        Database db;
        ::umask(saved);
        EXPECT_EQ(settings::BASE_DIR(), local / "Orsanel");
        EXPECT_EQ(mode_of(settings::BASE_DIR()), 0700u) << std::oct << mode_of(settings::BASE_DIR());
        // The folder above is the system's; the ones inside keep the usual rights.
        EXPECT_EQ(mode_of(settings::BACKUP_DIR()), 0777u & ~c.mask);
    }
    if (saved_env) platform::set_env("LOCALAPPDATA", *saved_env);
    settings::reset_paths_for_tests();

    // A link in place of the folder is the user's arrangement: followed, never changed.
    const fs::path local = test::make_temp_dir("linked");
    fs::create_directories(local / "elsewhere");
    fs::permissions(local / "elsewhere", static_cast<fs::perms>(0755));
    fs::create_directory_symlink(local / "elsewhere", local / "Orsanel");
    platform::create_private_directory(local / "Orsanel");
    EXPECT_EQ(mode_of(local / "elsewhere"), 0755u);
#endif
}

}  // namespace
