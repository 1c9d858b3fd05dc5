// Any bytes as a file chosen for a restore: the validation answers without failing (no crash, no
// sanitizer report, no exception), leaves the file as it was, and a file it accepts is one the
// program can start on: the database's preparation succeeds on a copy of it, after which the
// copy's schema is the program's own.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "database/database.h"
#include "database/schema_check.h"
#include "fuzz_support.h"
#include "services/backup_service.h"

using namespace orsanel;
namespace fs = std::filesystem;

namespace {

fs::path& work_dir()
{
    static fs::path dir;
    return dir;
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file and whatever SQLite may have left beside it.
void remove_database(const fs::path& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(fs::path(path).concat(suffix), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One folder per process (libFuzzer's workers run side by side), in memory where it can be.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    work_dir() = base / ("orsanel-backup-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(work_dir() / "local");
    // The database's preparation makes the per-user folders: here, never in the home folder.
    setenv("LOCALAPPDATA", (work_dir() / "local").c_str(), 1);
    settings::reset_paths_for_tests();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path candidate = work_dir() / "candidate.db";
    remove_database(candidate);
    write_bytes(candidate, bytes);

    BackupService::Examination examined;
    try {
        examined = BackupService::examine_backup(candidate);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the validation never throws, yet: ") + error.what());
    }
    fuzz::require(read_bytes(candidate) == bytes, "the validation leaves the file as it was");
    fuzz::require(examined.valid || examined.reason.find('\n') == std::string::npos, "a reason is one line");
    if (!examined.valid) return 0;

    const fs::path restored = work_dir() / "restored.db";
    remove_database(restored);
    write_bytes(restored, bytes);
    try {
        Database db(restored);
        auto conn = db.connect();
        const std::string problem = schema_problem(*conn);
        fuzz::require(problem.empty(), "once prepared, an accepted file has the program's schema, not: " + problem);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("an accepted file is one the program starts on, yet: ") + error.what());
    }
    return 0;
}
