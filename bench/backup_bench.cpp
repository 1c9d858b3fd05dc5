// "Daily backup" of the database of a million companies (bench/support/big_database), read
// through an open connection as start-up does: the whole create_daily_backup (page copy with the
// unused space zeroed, or a rebuild for a file with free pages; scrub, validation, move into
// place), the validation on its own, and so the copy alone (per round, the first minus the
// second), with the way each copy was made. Baselines measured in the same run: a plain file copy of
// the same database, and the same copy followed by fsync (the online backup syncs its file at
// commit, a plain copy may leave its pages in the page cache).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "database/connection.h"
#include "services/backup_service.h"
#include "services/clean_page_copy.h"
#include "support/big_database.h"
#include "support/timing.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;
using bench::median;
using bench::timed;

namespace {

constexpr int kRounds = 5;

void sync_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int main()
{
    const fs::path source = bench::big_database_path();
    const fs::path work = source.parent_path() / "backup-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    set_clock([] { return QDateTime(bench::big_database_reference_date(), QTime(8, 0)); });

    auto conn = Connection::open(source);  // the shared connection of the application
    BackupService backups(source, work / "backups");
    const fs::path daily = backups.backup_dir / "orsanel_2025-06-30.db";
    const fs::path plain = work / "plain-copy.db";

    std::printf("Daily backup of %s (%.0f MiB), %d rounds, medians\n", source.filename().c_str(),
                static_cast<double>(fs::file_size(source)) / (1024 * 1024), kRounds);
    // One copy first so that every measured round reads the source from the page cache.
    fs::copy_file(source, plain, fs::copy_options::overwrite_existing);

    std::vector<double> plain_times, plain_synced_times, backup_times, validate_times, copy_times;
    const std::uint64_t page_copies_before = CleanPageCopy::vouched_copies();
    for (int round = 0; round < kRounds; ++round) {
        fs::remove(plain);
        sync();
        plain_times.push_back(timed([&] { fs::copy_file(source, plain); }));
        fs::remove(plain);
        sync();
        plain_synced_times.push_back(timed([&] {
            fs::copy_file(source, plain);
            sync_file(plain);
        }));
        fs::remove(plain);

        fs::remove(daily);
        sync();
        fs::path made;
        backup_times.push_back(timed([&] { made = backups.create_daily_backup(conn); }));
        if (made != daily) {
            std::fprintf(stderr, "unexpected backup path %s\n", made.c_str());
            return 1;
        }
        bool valid = false;
        validate_times.push_back(timed([&] { valid = BackupService::validate_backup(daily); }));
        if (!valid) {
            std::fprintf(stderr, "the backup does not validate\n");
            return 1;
        }
        copy_times.push_back(backup_times.back() - validate_times.back());
    }

    const double plain_copy = median(plain_times);
    const double plain_synced = median(plain_synced_times);
    const double backup = median(backup_times);
    const double validation = median(validate_times);
    const double copy = median(copy_times);
    std::printf("baseline plain file copy: %.2f s\n", plain_copy);
    std::printf("baseline plain file copy + fsync: %.2f s\n", plain_synced);
    std::printf("create_daily_backup (copy, scrub, validation, rename): %.2f s\n", backup);
    std::printf("validate_backup alone (integrity check, tables): %.2f s\n", validation);
    std::printf("copy alone (backup minus validation): %.2f s = %.2f x plain copy  [goal <= 1.5]; "
                "%.2f x plain copy + fsync\n",
                copy, copy / plain_copy, copy / plain_synced);
    std::printf("validation = %.2f x plain copy; the whole daily backup = %.2f x plain copy\n",
                validation / plain_copy, backup / plain_copy);
    std::printf("copied page for page in %llu of %d rounds (otherwise rebuilt from the rows)\n",
                static_cast<unsigned long long>(CleanPageCopy::vouched_copies() - page_copies_before), kRounds);
    std::printf("backup file: %.0f MiB\n", static_cast<double>(fs::file_size(daily)) / (1024 * 1024));

    fs::remove_all(work);
    return 0;
}
