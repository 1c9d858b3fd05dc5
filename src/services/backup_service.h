#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDateTime>

#include "database/connection.h"

namespace orsanel {

// A backup or restore failed; the French message is shown to the user unchanged.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file of the backup folder, as the settings page lists it.
struct BackupEntry {
    std::filesystem::path path;
    std::string name;
    QDateTime modified_at;  // local time of the last modification
    std::int64_t size = 0;  // bytes
    bool valid = false;     // validate_backup's answer
};

// Copies of the application's database in the backup folder, and their restore. Every copy is
// made with SQLite's online backup, cleared of the legacy API key settings, rebuilt so that no
// freed page or unused space keeps what the live file once held, validated, and
// only then moved under its final name, so that an interrupted copy never shows up as a
// backup. Runs on its caller's thread and blocks it; holds the shared connection's lock while
// it reads from or writes into it.
class BackupService {
public:
    static constexpr std::array<const char*, 4> REQUIRED_TABLES{"watches", "companies", "prospects", "app_settings"};
    // The legacy plain-text API key settings, emptied in every copy.
    static constexpr std::array<const char*, 2> SCRUBBED_SETTINGS{"insee_api_key", "insee_api_token"};

    // Defaults: DB_PATH and BACKUP_DIR. Creates `backup_dir` with its parents (a failure is
    // raised as std::filesystem::filesystem_error).
    explicit BackupService(std::optional<std::filesystem::path> database_path = std::nullopt,
                           std::optional<std::filesystem::path> backup_dir = std::nullopt);

    // Today's "orsanel_YYYY-MM-DD.db": kept (and scrubbed again) when it exists and is valid,
    // otherwise copied anew. `source` is the live connection to read through; without it the
    // service opens (and closes) its own connection to `database_path`.
    std::filesystem::path create_daily_backup(const std::shared_ptr<Connection>& source = nullptr) const;
    // A new "orsanel_YYYY-MM-DD_HH-MM-SS-micros.db" backup.
    std::filesystem::path create_manual_backup(const std::shared_ptr<Connection>& source = nullptr) const;
    // Copies the database to `destination` (replacing any file there) and returns it.
    // Throws BackupError "Impossible de creer la sauvegarde : ..." or "La sauvegarde creee
    // n'est pas une base SQLite valide."; DatabaseError when the database cannot be opened.
    std::filesystem::path create_backup(const std::filesystem::path& destination,
                                        const std::shared_ptr<Connection>& source = nullptr) const;
    // Puts `backup_path` over the live database through `live`, after a safety backup of the
    // current data, whose path is returned. Uncommitted work on `live` is rolled back.
    std::filesystem::path restore(const std::filesystem::path& backup_path, const std::shared_ptr<Connection>& live) const;
    // True for a regular, sound SQLite file holding the four REQUIRED_TABLES; never throws.
    static bool validate_backup(const std::filesystem::path& path);
    // Every "*.db" file directly in `backup_dir`, newest modification first (then by name).
    std::vector<BackupEntry> list_backups() const;
    // Empties the SCRUBBED_SETTINGS values of an existing backup file. Throws DatabaseError.
    static void _scrub_credentials(const std::filesystem::path& path);
    // Removes hidden ".tmp" copies in `folder` left unfinished for more than a day.
    static void _remove_stale_copies(const std::filesystem::path& folder);

    std::filesystem::path database_path;
    std::filesystem::path backup_dir;
};

}  // namespace orsanel
