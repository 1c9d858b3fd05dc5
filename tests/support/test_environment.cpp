/*
 * Gives the test process one temporary folder, made on first use, and numbered subfolders inside
 * it, with helpers to read and write whole files there. test_main asks for the folder before the
 * tests run, points the per-user variables into it and removes it at the end unless
 * ORSANEL_KEEP_TEST_FILES is set.
 */
#include "support/test_environment.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QTemporaryDir>

#include "services/scheduler_service.h"

namespace orsanel::test {

namespace fs = std::filesystem;

const fs::path& process_temp_dir()
{
    static const fs::path dir = [] {
        // A fresh folder of a name no other test process holds; removed by test_main.
        QTemporaryDir made(QString::fromStdU16String((fs::temp_directory_path() / "orsanel-test-XXXXXX").u16string()));
        if (!made.isValid()) throw std::runtime_error("cannot create the test folder: " + made.errorString().toStdString());
        // Without this the folder would be deleted when `made` goes out of scope at the end of the
        // lambda.
        made.setAutoRemove(false);
        return fs::path(made.path().toStdU16String());
    }();
    return dir;
}

fs::path make_temp_dir(const std::string& prefix)
{
    // One counter serves every prefix: "a" then "b" give a-1 and b-2.
    static int counter = 0;
    fs::path dir = process_temp_dir() / (prefix + "-" + std::to_string(++counter));
    fs::create_directories(dir);
    return dir;
}

fs::path resources_dir() { return fs::path(ORSANEL_PROGRAM_DIR) / "resources"; }

std::string read_file(const fs::path& path)
{
    // Binary mode keeps line endings as they are on Windows. A file that cannot be opened reads as
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string unreachable_scheduler_reason()
{
#ifdef _WIN32
    return SchedulerService::_error_message({1, "", kSchtasksRefusal});
#else
    return SchedulerService().unavailable_message();
#endif
}

}  // namespace orsanel::test
