#include "services/backup_service.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "config/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "database/schema_check.h"
#include "exports/staged_file.h"
#include "services/backup_record.h"
#include "services/clean_page_copy.h"
#include "utils/clock.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// The last committed state of the database that `reading` is open on, copied into the empty file
// `into` with nothing of the live file but what its rows use: page for page when CleanPageCopy
// can vouch for the file, otherwise rebuilt from the rows (VACUUM INTO), which also leaves out
// the free pages. Read through a read-only connection of its own, which sees what `reading` has
// committed, as a WAL reader (writers go on meanwhile), the file mapped in memory.
void copy_snapshot(const Connection& reading, const fs::path& into)
{
    auto reader = Connection::open(reading.path(), Connection::OpenMode::ReadOnly);
    // SQLite maps at most 2 GiB of a file (its build's limit); the rest is read.
    reader->exec_script("PRAGMA mmap_size = 2147418112");
    // Free pages may hold anything the file once held; only a rebuild leaves them out.
    if (reader->scalar("PRAGMA freelist_count").as_int() == 0 &&
        CleanPageCopy::copy(reader->handle(), into, reading.busy_timeout())) {
        return;
    }
    std::error_code ec;
    fs::resize_file(into, 0, ec);  // VACUUM INTO writes only into an empty file
    if (ec) throw DatabaseError(ec.message(), SQLITE_IOERR);
    reader->execute("VACUUM INTO ?", {path_utf8(into)});
}

// Empties the legacy key settings. The table is emptied and refilled with secure delete on, so
// that SQLite zeroes its pages: a plain update would leave older values (such as a key that the
// live database emptied long ago) readable in the page's free space.
void scrub(Connection& db)
{
    std::string keys;
    for (const char* key : BackupService::SCRUBBED_SETTINGS) {
        keys += keys.empty() ? "'" : ", '";
        keys += key;
        keys += "'";
    }
    db.exec_script("PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY;");
    try {
        db.exec_script(
             "BEGIN IMMEDIATE;"
             "CREATE TEMP TABLE scrubbed_settings AS SELECT key, CASE WHEN key IN (" + keys +
                 ") THEN '' ELSE value END AS value FROM app_settings;"
                 "DELETE FROM app_settings;"
                 "INSERT INTO app_settings (key, value) SELECT key, value FROM scrubbed_settings;"
                 "DROP TABLE scrubbed_settings;"
                 "COMMIT;");
    } catch (const DatabaseError&) {
        if (db.in_transaction()) db.exec_script("ROLLBACK");
        throw;
    }
}

QDateTime local_time(fs::file_time_type time)
{
    auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

fs::path child(const fs::path& folder, const QString& name) { return folder / fs::path(name.toStdU16String()); }

std::atomic<std::uint64_t>& integrity_check_count()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

enum class Verdict { Valid, Invalid, Unsettled };

struct Outcome {
    Verdict verdict;
    std::string reason;  // why the file was refused, when there is more to say than that
};

// The schema, the four tables and the integrity check. A check cut short by `cancel`, or a
// file locked by another program, settles nothing.
Outcome run_validation(const fs::path& path, const std::atomic<bool>* cancel)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {Verdict::Invalid, {}};
    if (cancel && cancel->load()) return {Verdict::Unsettled, {}};
    // A copy cut short by less than a page passes SQLite's integrity check (it reads the
    // missing end as zeros), yet restoring it would put a damaged file in place.
    if (!Database::file_damage(path).empty()) return {Verdict::Invalid, {}};
    if (std::string problem = Database::format_problem(path); !problem.empty()) return {Verdict::Invalid, problem};
    ++integrity_check_count();
    try {
        auto db = Connection::open(path, Connection::OpenMode::ReadOnly);
        if (cancel) {
            sqlite3_progress_handler(
                db->handle(), 1000,
                [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
                const_cast<std::atomic<bool>*>(cancel));
        }
        // The schema first, read without running anything of the file: the integrity check
        // computes what its indexes and constraints hold.
        if (std::string problem = schema_problem(*db); !problem.empty()) return {Verdict::Invalid, problem};
        const bool complete = std::all_of(
            BackupService::REQUIRED_TABLES.begin(), BackupService::REQUIRED_TABLES.end(), [&](const char* required) {
                return db->scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {required})
                           .as_int() > 0;
            });
        if (!complete) return {Verdict::Invalid, {}};
        if (db->scalar("PRAGMA integrity_check(1)").as_text() != "ok") return {Verdict::Invalid, {}};
        return {Verdict::Valid, {}};
    } catch (const DatabaseError& error) {
        const int code = error.code() & 0xff;
        if (code == SQLITE_INTERRUPT || code == SQLITE_BUSY || code == SQLITE_LOCKED) return {Verdict::Unsettled, {}};
        return {Verdict::Invalid, {}};
    }
}

// The general sentence, followed by the reason when there is one.
std::string refusal(const char* sentence, const std::string& reason)
{
    return reason.empty() ? std::string(sentence) : std::string(sentence) + " " + reason;
}

}  // namespace

BackupService::BackupService(std::optional<fs::path> database_path_, std::optional<fs::path> backup_dir_)
    : database_path(database_path_ ? *database_path_ : settings::DB_PATH()),
      backup_dir(backup_dir_ ? *backup_dir_ : settings::BACKUP_DIR())
{
    fs::create_directories(backup_dir);
}

fs::path BackupService::_daily_path() const
{
    return child(backup_dir, "orsanel_" + current_time().toString("yyyy-MM-dd") + ".db");
}

std::optional<fs::path> BackupService::_kept_daily(const Progress& progress) const
{
    fs::path destination = _daily_path();
    if (progress) progress(Stage::Checking);
    if (!check_backup(destination).value_or(false)) return std::nullopt;
    _scrub_credentials(destination);
    // A committed scrub keeps a sound file sound: remembered as it now is.
    _remember_valid(destination);
    return destination;
}

fs::path BackupService::create_daily_backup(const std::shared_ptr<Connection>& source, const Progress& progress) const
{
    if (source && is_shared_store(*source)) return create_daily_snapshot(*source, progress);
    if (auto kept = _kept_daily(progress)) return *kept;
    return create_backup(_daily_path(), source, progress);
}

fs::path BackupService::create_manual_backup(const std::shared_ptr<Connection>& source) const
{
    QDateTime now = current_time();
    QString base = "orsanel_" + now.toString("yyyy-MM-dd_HH-mm-ss") + "-";
    // The clock counts milliseconds: the three last digits keep backups of one millisecond apart.
    const int first = now.time().msec() * 1000;
    fs::path destination;
    for (int micros = first; micros < first + 1000; ++micros) {
        destination = child(backup_dir, base + QString("%1").arg(micros, 6, 10, QChar('0')) + ".db");
        std::error_code ec;
        if (!fs::exists(destination, ec)) break;
    }
    return create_backup(destination, source);
}

void BackupService::_remove_stale_copies(const fs::path& folder)
{
    // A copy cut short by a killed process leaves its hidden ".tmp" file behind, as large as
    // the database. One untouched for a day is no copy in progress (another process may be
    // writing a fresh one right now, so recent files stay).
    std::error_code ec;
    const auto too_old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = path_utf8(entry.path().filename());
        if (name.size() < 5 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
        std::error_code entry_ec;
        if (entry.is_regular_file(entry_ec) && entry.last_write_time(entry_ec) < too_old && !entry_ec) {
            fs::remove(entry.path(), entry_ec);
        }
    }
}

fs::path BackupService::create_backup(const fs::path& destination, const std::shared_ptr<Connection>& source,
                                      const Progress& progress) const
{
    if (source && is_shared_store(*source)) return create_snapshot_backup(destination, *source, progress);

    // Reading through the shared connection under its lock: no other thread's statement can
    // land in the middle of the copy.
    std::optional<Connection::Lock> guard;
    std::shared_ptr<Connection> own_source;
    if (source) {
        guard.emplace(source->lock());
    } else {
        own_source = Connection::open(database_path, Connection::OpenMode::ReadWrite);
    }
    return _staged_copy(destination, progress, [&](const fs::path& temp) {
        // A connection in the middle of its own write (whose lock the caller holds) cannot finish
        // meanwhile, and the copy would miss that write.
        if (source && sqlite3_txn_state(source->handle(), "main") == SQLITE_TXN_WRITE) {
            throw DatabaseError("une ecriture est en cours sur la base", SQLITE_BUSY);
        }
        copy_snapshot(own_source ? *own_source : *source, temp);
        guard.reset();
        own_source.reset();
    });
}

fs::path BackupService::create_snapshot_backup(const fs::path& destination, Connection& source,
                                               const Progress& progress) const
{
    return _staged_copy(destination, progress, [&](const fs::path& temp) {
        auto copy = Connection::open(temp);
        // The schema as the program makes it for any new file, then the rows.
        Database::prepare(*copy);
        StoreCopy(source, *copy).run();
    });
}

fs::path BackupService::create_daily_snapshot(Connection& source, const Progress& progress) const
{
    if (auto kept = _kept_daily(progress)) return *kept;
    return create_snapshot_backup(_daily_path(), source, progress);
}

fs::path BackupService::_staged_copy(const fs::path& destination, const Progress& progress,
                                     const std::function<void(const fs::path& temp)>& write) const
{
    if (progress) progress(Stage::Copying);
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    _remove_stale_copies(destination.has_parent_path() ? destination.parent_path() : fs::path("."));

    // Written under a temporary name and moved into place only once complete and valid, so
    // that a copy cut short (error, crash, killed process) is never taken for a backup.
    StagedFile staged(destination);
    try {
        write(staged.temp_path());
        auto copy = Connection::open(staged.temp_path());
        // A half-made copy is thrown away, so it needs no journal on disk; and the key values
        // removed by the scrub never reach a journal file. A copy of a WAL database may be marked
        // WAL too: leaving that mode keeps every backup one self-contained file. The scrub's
        // commit syncs the whole file to disk (the page copy does not).
        const std::string mode = copy->scalar("PRAGMA journal_mode = MEMORY").as_text();
        if (mode != "memory") throw DatabaseError("mode de journal " + mode + " conserve", SQLITE_ERROR);
        scrub(*copy);
        copy.reset();
    } catch (const DatabaseError& error) {
        throw BackupError(std::string("Impossible de creer la sauvegarde : ") + error.what());
    } catch (const StoreCopyError& error) {
        throw BackupError(std::string("Impossible de creer la sauvegarde : ") + error.what());
    }

    if (progress) progress(Stage::Validating);
    if (const Examination made = examine_backup(staged.temp_path()); !made.valid) {
        throw BackupError(refusal("La sauvegarde creee n'est pas une base SQLite valide.", made.reason));
    }
    staged.commit();
    _remember_valid(destination);
    return destination;
}

fs::path BackupService::restore(const fs::path& backup_path, const std::shared_ptr<Connection>& live) const
{
    if (!live) throw std::invalid_argument("restore needs the live connection");
    if (is_shared_store(*live)) {
        restore_into_empty(backup_path, *live);
        return {};
    }
    if (const Examination chosen = examine_backup(backup_path); !chosen.valid) {
        throw BackupError(
            refusal("Le fichier selectionne n'est pas une sauvegarde valide de l'application.", chosen.reason));
    }
    // Held from the safety copy to the end: no other thread writes between them or during the copy.
    auto guard = live->lock();
    fs::path safety = create_manual_backup(live);
    try {
        // The online backup cannot write into a connection inside a transaction.
        if (live->in_transaction()) live->exec_script("ROLLBACK");
        auto chosen = Connection::open(backup_path, Connection::OpenMode::ReadOnly);
        CleanPageCopy::backup_all(live->handle(), chosen->handle(), live->busy_timeout());
        chosen.reset();
        if (live->in_transaction()) live->exec_script("COMMIT");
        // The restored pages went through the live file's WAL: move them into the file itself
        // and empty the WAL. Without waiting: a reader of another process may hold part of it
        // back for now (its next read sees the restored data all the same), and a later
        // checkpoint finishes the work.
        const auto wait = live->busy_timeout();
        live->set_busy_timeout(std::chrono::milliseconds(0));
        try {
            live->query("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const DatabaseError&) {
            // The restore is committed; the checkpoint is only tidying.
        }
        live->set_busy_timeout(wait);
    } catch (const DatabaseError& error) {
        throw BackupError(std::string("Impossible de restaurer la sauvegarde : ") + error.what());
    }
    return safety;
}

StoreCopyResult BackupService::restore_into_empty(const fs::path& backup_path, Connection& target,
                                                  const StoreCopy::Progress& progress,
                                                  const StoreCopy::Cancelled& cancelled) const
{
    if (const Examination chosen = examine_backup(backup_path); !chosen.valid) {
        throw BackupError(
            refusal("Le fichier selectionne n'est pas une sauvegarde valide de l'application.", chosen.reason));
    }
    try {
        // A backup of an earlier version lacks columns of this one: it is brought up to date in a
        // copy of its own (removed after, never committed), the chosen file being left as it is.
        StagedFile work(backup_dir / backup_path.filename());
        fs::copy_file(backup_path, work.temp_path(), fs::copy_options::overwrite_existing);
        auto chosen = Connection::open(work.temp_path(), Connection::OpenMode::ReadWrite);
        chosen->scalar("PRAGMA journal_mode = MEMORY");
        Database::prepare(*chosen);
        StoreCopy copy(*chosen, target);
        copy.on_progress(progress);
        copy.cancel_when(cancelled);
        return copy.run();
    } catch (const DatabaseError& error) {
        throw BackupError(std::string("Impossible de restaurer la sauvegarde : ") + error.what());
    } catch (const fs::filesystem_error& error) {
        throw BackupError(std::string("Impossible de restaurer la sauvegarde : ") + error.what());
    }
}

bool BackupService::validate_backup(const fs::path& path) { return examine_backup(path).valid; }

BackupService::Examination BackupService::examine_backup(const fs::path& path)
{
    Outcome outcome = run_validation(path, nullptr);
    return {outcome.verdict == Verdict::Valid, std::move(outcome.reason)};
}

std::uint64_t BackupService::integrity_checks() { return integrity_check_count().load(); }

std::optional<std::string> BackupService::_recorded_name(const fs::path& path) const
{
    std::error_code ec;
    if (!path.has_parent_path() || !fs::equivalent(path.parent_path(), backup_dir, ec) || ec) return std::nullopt;
    return path_utf8(path.filename());
}

void BackupService::_remember_valid(const fs::path& path) const
{
    const auto name = _recorded_name(path);
    const auto stamp = file_stamp(path);
    if (name && stamp) ValidationRecord(backup_dir).remember(*name, *stamp, true);
}

std::optional<bool> BackupService::check_backup(const fs::path& path, const std::atomic<bool>* cancel) const
{
    const auto before = file_stamp(path);
    if (!before) return false;  // missing, a folder, or unreadable
    const auto name = _recorded_name(path);
    const ValidationRecord record(backup_dir);
    if (name) {
        if (auto known = record.lookup(*name, *before)) return known;
    }
    const Verdict verdict = run_validation(path, cancel).verdict;
    if (verdict == Verdict::Unsettled) return std::nullopt;
    // Remembered only when nothing touched the file while it was read.
    if (name && file_stamp(path) == before) record.remember(*name, *before, verdict == Verdict::Valid);
    return verdict == Verdict::Valid;
}

std::vector<BackupEntry> BackupService::list_backups() const { return _list(true); }

std::vector<BackupEntry> BackupService::list_known_backups() const { return _list(false); }

std::vector<BackupEntry> BackupService::_list(bool validate_unknown) const
{
    const auto remembered = ValidationRecord(backup_dir).load();
    std::vector<std::pair<std::int64_t, BackupEntry>> found;
    std::error_code ec;
    for (fs::directory_iterator it(backup_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::string name = path_utf8(path.filename());
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
        const auto stamp = file_stamp(path);
        std::error_code info;
        const auto modified = fs::last_write_time(path, info);
        if (!stamp || info) continue;
        BackupEntry entry{path, name, local_time(modified), stamp->size, false, true};
        if (auto known = ValidationRecord::lookup(remembered, name, *stamp)) {
            entry.valid = *known;
        } else if (validate_unknown) {
            entry.valid = check_backup(path).value_or(false);
        } else {
            entry.checked = false;
        }
        found.emplace_back(stamp->modified_ns, std::move(entry));
    }
    // Newest first; equal times by name, newest name first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.name > b.second.name;
    });
    std::vector<BackupEntry> entries;
    entries.reserve(found.size());
    for (auto& item : found) entries.push_back(std::move(item.second));
    return entries;
}

void BackupService::_scrub_credentials(const fs::path& path)
{
    auto db = Connection::open(path, Connection::OpenMode::ReadWrite);
    scrub(*db);
}

}  // namespace orsanel
