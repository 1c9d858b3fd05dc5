#include "utils/environment.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel::settings {

namespace {

struct Paths {
    fs::path base, data, logs, exports, backups, db;
};

// Apart, and computed when first needed: start-up creates the per-user folders before the Qt
// application object exists.
struct BundlePaths {
    fs::path bundle, resources, icon, logo;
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

std::optional<BundlePaths>& cached_bundle()
{
    static std::optional<BundlePaths> p;
    return p;
}

// A variable set to a non-empty value, as a path.
std::optional<fs::path> env_path(const char* name)
{
    auto value = platform::get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return path_from_utf8(*value);
}

fs::path executable_dir()
{
    // The folder of the running program, where the build and the installer put its resources;
    // never the current folder, which is C:\Windows\System32 for the daily task.
    if (QCoreApplication::instance()) return fs::path(QCoreApplication::applicationDirPath().toStdU16String());
    fs::path exe = platform::executable_path();
    if (exe.empty()) throw std::runtime_error("Impossible de trouver le dossier du programme.");
    return exe.parent_path();
}

fs::path home_dir()
{
    if (auto home = env_path("USERPROFILE")) return *home;
    if (auto home = env_path("HOME")) return *home;
    return fs::path(QDir::homePath().toStdU16String());
}

const Paths& paths()
{
    std::lock_guard lock(paths_mutex());
    auto& p = cached();
    if (!p) {
        Paths v;
        const auto local_app_data = platform::get_env("LOCALAPPDATA");
        v.base = base_dir_for(local_app_data ? local_app_data->c_str() : nullptr, home_dir());
        v.data = v.base / "data";
        v.logs = v.base / "logs";
        v.exports = v.base / "exports_output";
        v.backups = v.base / "backups";
        v.db = v.data / "orsanel.db";
        p = std::move(v);
    }
    return *p;
}

const BundlePaths& bundle_paths()
{
    std::lock_guard lock(paths_mutex());
    auto& p = cached_bundle();
    if (!p) {
        BundlePaths v;
        // ORSANEL_BUNDLE_DIR lets tests and tools that live elsewhere find the program's resources.
        auto given = env_path("ORSANEL_BUNDLE_DIR");
        v.bundle = given ? *given : executable_dir();
        v.resources = v.bundle / "resources";
        v.icon = v.resources / "app.ico";
        v.logo = v.resources / "logo.png";
        p = std::move(v);
    }
    return *p;
}

}  // namespace

fs::path base_dir_for(const char* local_app_data, const fs::path& home)
{
    // An empty variable names no folder: taken as unset rather than as the current folder.
    if (local_app_data && *local_app_data) return path_from_utf8(local_app_data) / APP_NAME;
    return home / "AppData" / "Local" / APP_NAME;
}

const fs::path& BUNDLE_DIR() { return bundle_paths().bundle; }
const fs::path& BASE_DIR() { return paths().base; }
const fs::path& RESOURCE_DIR() { return bundle_paths().resources; }
const fs::path& APP_ICON_PATH() { return bundle_paths().icon; }
const fs::path& APP_LOGO_PATH() { return bundle_paths().logo; }
const fs::path& DATA_DIR() { return paths().data; }
const fs::path& LOG_DIR() { return paths().logs; }
const fs::path& EXPORT_DIR() { return paths().exports; }
const fs::path& BACKUP_DIR() { return paths().backups; }
const fs::path& DB_PATH() { return paths().db; }

std::string env_api_key()
{
    const auto key = platform::get_env("INSEE_API_KEY");
    std::string chosen;
    if (key && !key->empty()) {
        chosen = *key;
    } else if (const auto token = platform::get_env("INSEE_API_TOKEN")) {
        chosen = *token;
    }
    return trim(chosen);
}

void reset_paths_for_tests()
{
    std::lock_guard lock(paths_mutex());
    cached().reset();
    cached_bundle().reset();
}

}  // namespace orsanel::settings
