// Workbooks, reports and backups are files like any other the user makes: on Linux their mode
// follows the umask, as the database's own file does, rather than being the owner's alone.
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "database/database.h"
#include "exports/excel_export.h"
#include "services/backup_service.h"
#include "services/report_service.h"
#include "support/test_environment.h"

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

}  // namespace
