#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// The few system calls whose form differs between Windows and the other systems, in one place.
// Everything else is the same code on every system, so the Linux tests exercise what Windows
// runs. utils/platform_guard.h makes the compiler refuse the raw calls anywhere else.
// Text in and out is UTF-8 on every system.
namespace orsanel::platform {

// The variable's value; nullopt when it is not set (a variable set to empty text gives "").
std::optional<std::string> get_env(const char* name);

// Sets or replaces a variable of this process. Windows knows no empty variable: there an empty
// value removes it, so callers treat empty and unset alike.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// The running program's own file as the system names it, or an empty path when the system
// cannot tell (on Linux, /proc hidden).
std::filesystem::path executable_path();

// Windows' own program folder (System32), where its tools are started from by full path; an
// empty path on other systems.
std::filesystem::path system_folder();

// std::fopen for a path, every character of the path kept (the wide call on Windows).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates the folder `path` (missing parents as usual) readable and enterable by its owner
// only, for personal data. An existing folder of the user's own that others may read is
// narrowed to its owner; a folder of another user, or a symbolic link, is left as it is. On
// Windows an ordinary folder: the per-user folder it lies in already keeps others out. Throws
// std::filesystem::filesystem_error when the folder cannot be made.
void create_private_directory(const std::filesystem::path& path);

// What the system tells of a file without reading it: any write changes at least one of these.
// The change time (POSIX ctime) is set by the system on every write, rename or time change,
// and no program can set it back; on a system that keeps none it stays empty.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::optional<std::int64_t> changed_ns;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file, or nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Waits until the network socket `socket` (a descriptor, or a SOCKET on Windows) can be read
// (or written, when `for_writing`), at most `timeout_ms`. True when it can; false on time-out.
// A failure of the wait itself counts as ready, so that the caller's next call reports it.
bool wait_socket(std::int64_t socket, bool for_writing, int timeout_ms);

}  // namespace orsanel::platform
