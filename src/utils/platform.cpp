// The one file allowed the system calls that utils/platform_guard.h refuses elsewhere.
#include "utils/platform.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <QString>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orsanel::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {
std::wstring wide(const std::string& utf8) { return QString::fromUtf8(utf8).toStdWString(); }
}  // namespace

std::optional<std::string> get_env(const char* name)
{
    // The wide call: the narrow one gives the local code page, which loses characters.
    const wchar_t* value = _wgetenv(wide(name).c_str());
    if (!value) return std::nullopt;
    return QString::fromWCharArray(value).toStdString();
}

void set_env(const char* name, const std::string& value) { _wputenv_s(wide(name).c_str(), wide(value).c_str()); }

void unset_env(const char* name) { _wputenv_s(wide(name).c_str(), L""); }

fs::path executable_path()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);  // cut short: the path is longer than the buffer
    }
}

fs::path system_folder()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? fs::path(std::wstring(folder, length)) : fs::path();
}

std::FILE* open_file(const fs::path& path, const char* mode)
{
    return _wfopen(path.c_str(), wide(mode).c_str());
}

void create_private_directory(const fs::path& path) { fs::create_directories(path); }

std::optional<FileStamp> file_stamp(const fs::path& path)
{
    // Read from the file's own record: std::filesystem gives whole seconds here, and only the
    // change time (which setting the modification time back does not touch) tells a file
    // edited by hand from the one we checked.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    const bool read = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                      GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard);
    CloseHandle(file);
    if (!read || standard.Directory) return std::nullopt;
    FileStamp stamp;
    stamp.size = standard.EndOfFile.QuadPart;
    // 100-nanosecond ticks since 1601, as nanoseconds since 1970 like elsewhere.
    constexpr std::int64_t ticks_to_1970 = 116'444'736'000'000'000;
    stamp.modified_ns = (basic.LastWriteTime.QuadPart - ticks_to_1970) * 100;
    stamp.changed_ns = (basic.ChangeTime.QuadPart - ticks_to_1970) * 100;
    return stamp;
}

#else

std::optional<std::string> get_env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

fs::path executable_path()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path system_folder() { return {}; }

std::FILE* open_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

void create_private_directory(const fs::path& path)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("create_directories", path, std::error_code(errno, std::generic_category()));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throw fs::filesystem_error("create_directories", path, std::error_code(errno, std::generic_category()));
    if (S_ISLNK(info.st_mode)) return;  // a link the user made on purpose: its target is theirs to set
    if (!S_ISDIR(info.st_mode))
        throw fs::filesystem_error("create_directories", path, std::make_error_code(std::errc::not_a_directory));
    // Made before it was private, or by hand: narrowed, since it is the user's own. A failure
    // (a file system without modes) leaves the folder usable as it is.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) ::chmod(path.c_str(), info.st_mode & 0700);
}

std::optional<FileStamp> file_stamp(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(info.st_size);
    stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return stamp;
}

#endif

bool wait_socket(std::int64_t socket, bool for_writing, int timeout_ms)
{
#ifdef _WIN32
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = for_writing ? POLLWRNORM : POLLRDNORM;
    const int ready = WSAPoll(&entry, 1, timeout_ms);
#else
    pollfd entry{};
    entry.fd = static_cast<int>(socket);
    entry.events = for_writing ? POLLOUT : POLLIN;
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
#endif
    return ready != 0;
}

}  // namespace orsanel::platform
