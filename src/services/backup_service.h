#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDateTime>

#include "database/connection.h"
#include "services/store_copy.h"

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
    bool valid = false;     // the validation's answer
    bool checked = true;    // false while the validity is not known yet (`valid` is then false)
};

// Copies of the application's database in the backup folder, and their restore. Every copy is
// made from one snapshot so that no freed page or unused space keeps what the live file once
// held (page for page with that space zeroed, CleanPageCopy, or rebuilt from the rows, VACUUM
// INTO, when the file has free pages), cleared of the legacy API key settings, validated, and
// only then moved under its final name, so that an interrupted copy never shows up as a
// backup. The result of each validation of a file of the backup folder is remembered beside
// the copies (ValidationRecord), so that an unchanged copy is not checked twice. Runs on its
// caller's thread and blocks it; holds the shared connection's lock while it reads from or
// writes into it. Instances hold only paths: several threads may use their own at once.
//
// In team mode the store is the team's server: a copy is then a snapshot, a new SQLite file whose
// schema Database::prepare makes and into which StoreCopy writes the shared data, validated and
// named like any other backup, so that it restores into a local file; and a restore copies a
// backup into an empty server database.
class BackupService {
public:
    // The steps of a copy, for a progress line.
    enum class Stage { Checking, Copying, Validating };
    using Progress = std::function<void(Stage)>;

    static constexpr std::array<const char*, 4> REQUIRED_TABLES{"watches", "companies", "prospects", "app_settings"};
    // The legacy plain-text API key settings, emptied in every copy.
    static constexpr std::array<const char*, 2> SCRUBBED_SETTINGS{"insee_api_key", "insee_api_token"};

    // Defaults: DB_PATH and BACKUP_DIR. Creates `backup_dir` with its parents (a failure is
    // raised as std::filesystem::filesystem_error).
    explicit BackupService(std::optional<std::filesystem::path> database_path = std::nullopt,
                           std::optional<std::filesystem::path> backup_dir = std::nullopt);

    // Today's "orsanel_YYYY-MM-DD.db": kept (and scrubbed again) when it exists and is valid,
    // otherwise copied anew. `source` is the live connection to read through; without it the
    // service opens (and closes) its own connection to `database_path`. `progress` hears of
    // each step as it begins.
    std::filesystem::path create_daily_backup(const std::shared_ptr<Connection>& source = nullptr,
                                              const Progress& progress = {}) const;
    // A new "orsanel_YYYY-MM-DD_HH-MM-SS-micros.db" backup.
    std::filesystem::path create_manual_backup(const std::shared_ptr<Connection>& source = nullptr) const;
    // Copies the database to `destination` (replacing any file there) and returns it: a
    // snapshot when `source` is a server (is_shared_store).
    // Throws BackupError "Impossible de creer la sauvegarde : ..." or "La sauvegarde creee
    // n'est pas une base SQLite valide."; DatabaseError when the database cannot be opened.
    std::filesystem::path create_backup(const std::filesystem::path& destination,
                                        const std::shared_ptr<Connection>& source = nullptr,
                                        const Progress& progress = {}) const;
    // The snapshot of the store of `source` (any engine) at `destination`: the rows of every table
    // copied into a new file, with the same scrub, validation and errors as create_backup.
    // Holds the lock of `source` while it reads.
    std::filesystem::path create_snapshot_backup(const std::filesystem::path& destination, Connection& source,
                                                 const Progress& progress = {}) const;
    // Today's daily backup made as a snapshot of `source`: the file of create_daily_backup.
    std::filesystem::path create_daily_snapshot(Connection& source, const Progress& progress = {}) const;
    // Puts `backup_path` over the live database through `live`, after a safety backup of the
    // current data, whose path is returned. Uncommitted work on `live` is rolled back.
    // When `live` is a server, restore_into_empty() instead, and an empty path (no safety
    // backup: the server database held nothing).
    std::filesystem::path restore(const std::filesystem::path& backup_path, const std::shared_ptr<Connection>& live) const;
    // Copies the valid backup `backup_path` (brought up to this version's schema in a temporary
    // copy, the file itself left as it is) into `target`, which must hold no row, through
    // StoreCopy, with its progress and cancel. Throws BackupError "Le fichier selectionne n'est pas
    // une sauvegarde valide de l'application." or "Impossible de restaurer la sauvegarde : ...",
    // and StoreCopyError as StoreCopy refuses or is cancelled; `target` is then unchanged.
    StoreCopyResult restore_into_empty(const std::filesystem::path& backup_path, Connection& target,
                                       const StoreCopy::Progress& progress = {},
                                       const StoreCopy::Cancelled& cancelled = {}) const;
    // True for a regular, sound SQLite file holding the four REQUIRED_TABLES and nothing but
    // the schema of this version of the program or of an earlier one (schema_problem); never
    // throws. Always reads the whole file (integrity check) unless its schema is refused.
    static bool validate_backup(const std::filesystem::path& path);
    // The same answer, with the reason of a refusal in French when there is more to say than
    // the general sentence (a trigger, a view, a missing column, a newer version...).
    struct Examination {
        bool valid = false;
        std::string reason;
    };
    static Examination examine_backup(const std::filesystem::path& path);
    // The validation of `path`: for a file directly in `backup_dir`, the remembered result when
    // the file is unchanged since (size, modification and change times), otherwise validated
    // now and remembered. Nothing when `cancel` was raised before the answer, or the file was
    // locked by another program: nothing is remembered then. Never throws.
    std::optional<bool> check_backup(const std::filesystem::path& path,
                                     const std::atomic<bool>* cancel = nullptr) const;
    // Every "*.db" file directly in `backup_dir`, newest modification first (then by name),
    // each checked with check_backup.
    std::vector<BackupEntry> list_backups() const;
    // The same list at once, without validating anything: files whose validation is not
    // remembered (or that changed since) come with `checked` false.
    std::vector<BackupEntry> list_known_backups() const;
    // How many integrity checks this process has run: lets tests and benchmarks see that a
    // remembered result served.
    static std::uint64_t integrity_checks();
    // Empties the SCRUBBED_SETTINGS values of an existing backup file. Throws DatabaseError.
    static void _scrub_credentials(const std::filesystem::path& path);
    // Removes hidden ".tmp" copies in `folder` left unfinished for more than a day.
    static void _remove_stale_copies(const std::filesystem::path& folder);

    std::filesystem::path database_path;
    std::filesystem::path backup_dir;

private:
    // Writes a copy with `write` under a temporary name beside `destination`, then scrubs,
    // validates and moves it into place; a DatabaseError of `write` becomes the BackupError.
    std::filesystem::path _staged_copy(const std::filesystem::path& destination, const Progress& progress,
                                       const std::function<void(const std::filesystem::path& temp)>& write) const;
    std::filesystem::path _daily_path() const;
    // Today's daily file when it exists and is valid (scrubbed again), else nothing.
    std::optional<std::filesystem::path> _kept_daily(const Progress& progress) const;
    std::vector<BackupEntry> _list(bool validate_unknown) const;
    // The file's name when it lies directly in `backup_dir` (the record covers only those).
    std::optional<std::string> _recorded_name(const std::filesystem::path& path) const;
    // Remembers a copy this service has just written and validated (or scrubbed) as valid.
    void _remember_valid(const std::filesystem::path& path) const;
};

}  // namespace orsanel
