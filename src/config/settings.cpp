#include "config/settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "utils/helpers.h"

namespace orsanel::settings {

namespace {

struct Paths {
    fs::path bundle, base, resources, icon, logo, data, logs, exports, backups, db;
};

std::mutex& paths_mutex()
{
    static std::mutex m;
    return m;
}

std::optional<Paths>& cached()
{
    static std::optional<Paths> p;
    return p;
}

fs::path executable_dir()
{
    // The folder of the running program; its resources are copied beside it by the build.
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe.parent_path();
    if (QCoreApplication::instance()) return fs::path(QCoreApplication::applicationDirPath().toStdString());
    return fs::current_path();
}

fs::path home_dir()
{
    if (const char* home = std::getenv("USERPROFILE"); home && *home) return fs::path(home);
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    return fs::path(QDir::homePath().toStdString());
}

const Paths& paths()
{
    std::lock_guard lock(paths_mutex());
    auto& p = cached();
    if (!p) {
        Paths v;
        // ORSANEL_BUNDLE_DIR lets tests and tools that live elsewhere find the program's resources.
        const char* bundle = std::getenv("ORSANEL_BUNDLE_DIR");
        v.bundle = (bundle && *bundle) ? fs::path(bundle) : executable_dir();
        v.base = base_dir_for(std::getenv("LOCALAPPDATA"), home_dir());
        v.resources = v.bundle / "resources";
        v.icon = v.resources / "app.ico";
        v.logo = v.resources / "logo.png";
        v.data = v.base / "data";
        v.logs = v.base / "logs";
        v.exports = v.base / "exports_output";
        v.backups = v.base / "backups";
        v.db = v.data / "orsanel.db";
        p = std::move(v);
    }
    return *p;
}

}  // namespace

fs::path base_dir_for(const char* local_app_data, const fs::path& home)
{
    if (local_app_data) return fs::path(local_app_data) / APP_NAME;
    return home / "AppData" / "Local" / APP_NAME;
}

const fs::path& BUNDLE_DIR() { return paths().bundle; }
const fs::path& BASE_DIR() { return paths().base; }
const fs::path& RESOURCE_DIR() { return paths().resources; }
const fs::path& APP_ICON_PATH() { return paths().icon; }
const fs::path& APP_LOGO_PATH() { return paths().logo; }
const fs::path& DATA_DIR() { return paths().data; }
const fs::path& LOG_DIR() { return paths().logs; }
const fs::path& EXPORT_DIR() { return paths().exports; }
const fs::path& BACKUP_DIR() { return paths().backups; }
const fs::path& DB_PATH() { return paths().db; }

void ensure_directories()
{
    for (const auto* dir : {&DATA_DIR(), &LOG_DIR(), &EXPORT_DIR(), &BACKUP_DIR()}) {
        fs::create_directories(*dir);  // throws filesystem_error with the system's message
    }
}

std::string env_api_key()
{
    const char* key = std::getenv("INSEE_API_KEY");
    std::string chosen;
    if (key && *key) {
        chosen = key;
    } else if (const char* token = std::getenv("INSEE_API_TOKEN")) {
        chosen = token;
    }
    return trim(chosen);
}

void reset_paths_for_tests()
{
    std::lock_guard lock(paths_mutex());
    cached().reset();
}

}  // namespace orsanel::settings
