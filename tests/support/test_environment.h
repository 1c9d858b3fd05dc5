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

// No test reaches the user's own scheduler: on Linux the systemctl found first has no bus, on
// Windows the schtasks started fails with this text.
inline constexpr const char* kSchtasksRefusal = "ERREUR : le service Planificateur de taches n'est pas disponible.";
// Why the default scheduler then refuses to set up the daily run.
std::string unreachable_scheduler_reason();

}  // namespace orsanel::test
