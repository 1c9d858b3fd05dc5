#include "support/test_environment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orsanel::test {

namespace fs = std::filesystem;

const fs::path& process_temp_dir()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "orsanel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    return dir;
}

fs::path make_temp_dir(const std::string& prefix)
{
    static int counter = 0;
    fs::path dir = process_temp_dir() / (prefix + "-" + std::to_string(++counter));
    fs::create_directories(dir);
    return dir;
}

fs::path resources_dir() { return fs::path(ORSANEL_BINARY_DIR) / "resources"; }

std::string read_file(const fs::path& path)
{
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

}  // namespace orsanel::test
