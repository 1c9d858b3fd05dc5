// The copy tool on the database of a million companies (bench/support/big_database, about 4 GB):
// StoreCopy into a new prepared file, with its time and the process's peak memory, which must stay
// far below the file's size (the source is read in pages). Baseline measured in the same run: the
// local backup's own copy of the same file (VACUUM INTO), which rebuilds every table and index.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "database/connection.h"
#include "database/database.h"
#include "services/store_copy.h"
#include "support/big_database.h"
#include "support/timing.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;
using bench::timed;

namespace {

double peak_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main()
{
    const fs::path source_path = bench::big_database_path();
    const fs::path work = source_path.parent_path() / "store-copy-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const double file_mib = static_cast<double>(fs::file_size(source_path)) / (1024.0 * 1024.0);

    auto source = Connection::open(source_path, Connection::OpenMode::ReadOnly);
    const double before_mib = peak_mib();
    StoreCopyResult result;
    const double copy_s = timed([&] {
        auto target = Connection::open(work / "copy.db");
        Database::prepare(*target);
        result = StoreCopy(*source, *target).run();
    });
    const double after_mib = peak_mib();
    const double copied_mib = static_cast<double>(fs::file_size(work / "copy.db")) / (1024.0 * 1024.0);
    fs::remove(work / "copy.db");

    const double vacuum_s = timed([&] { source->execute("VACUUM INTO ?", {path_utf8(work / "vacuum.db")}); });
    fs::remove_all(work);

    std::printf("store copy of %.0f MiB (%lld rows): %.1f s, written %.0f MiB\n", file_mib,
                static_cast<long long>(result.total), copy_s, copied_mib);
    std::printf("peak memory: %.0f MiB before the copy, %.0f MiB after (%.0f MiB more)\n", before_mib, after_mib,
                after_mib - before_mib);
    std::printf("baseline VACUUM INTO: %.1f s; ratio %.2fx\n", vacuum_s, copy_s / vacuum_s);
    return 0;
}
