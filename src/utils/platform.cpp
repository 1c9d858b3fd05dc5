// The one file allowed the system calls that utils/platform_guard.h refuses elsewhere.
#include "utils/platform.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <QString>

#ifdef _WIN32
#include <windows.h>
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

std::FILE* open_file(const fs::path& path, const char* mode)
{
    return _wfopen(path.c_str(), wide(mode).c_str());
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

std::FILE* open_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

#endif

}  // namespace orsanel::platform
