#pragma once

#include <filesystem>
#include <string>

namespace orsanel::test {

// The temporary folder of this test process; LOCALAPPDATA and HOME point inside it.
const std::filesystem::path& process_temp_dir();

// A fresh empty folder under the process's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix = "t");

// The built resources folder (copied beside the program by the build).
std::filesystem::path resources_dir();

// Reads a whole file as bytes.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace orsanel::test
