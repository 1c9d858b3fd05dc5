#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/connection.h"

namespace orsanel {

// The key of the advisory lock under which the server's schema is created or upgraded, so that
// two programs starting at once never both run it.
inline constexpr std::int64_t SCHEMA_LOCK_KEY = 0x4F52534E0001;  // "ORSN", 1

// The database file: creates or upgrades its schema when built, then hands out connections.
class Database {
public:
    // Creates the per-user folders, takes `path` or DB_PATH, creates its parent folder, and
    // runs initialize(). Throws DatabaseError (or a filesystem error) when the file cannot be
    // opened or upgraded; a file that is damaged or no SQLite database is left untouched and
    // refused with a message naming it and the backup folder.
    //
    // On a PostgreSQL server: creates the schema in an empty database (under the advisory lock
    // SCHEMA_LOCK_KEY, in one transaction) and records its version in `orsanel_schema`. A server
    // whose schema is of a higher version is left as it is and opened read-only: every write is
    // refused with NEWER_SCHEMA_MESSAGE. A schema of this program's version is used as it is, no
    // DDL run (a user or a reader may not make any). A role without the right to create the
    // schema gets the engine's "Droits insuffisants : ..." (pg::rights_refusal).
    explicit Database(std::optional<StoreAddress> address = std::nullopt);

    // The file's path (empty on the server).
    const std::filesystem::path& path() const { return address_.path; }
    const StoreAddress& address() const { return address_; }
    // True when the server's schema is newer than this program's: nothing may be written.
    bool read_only() const { return read_only_; }

    // A new connection to the store owned by the caller: foreign keys on, the busy wait of
    // Connection::BUSY_TIMEOUT.
    std::shared_ptr<Connection> connect() const;

    // A second connection to `path` that only reads (any write fails), for the interface's reads:
    // the file runs in WAL mode, so it reads the last committed state at once, never queuing
    // behind another connection's write transaction.
    std::shared_ptr<Connection> connect_reader() const;

    // prepare(), then WAL journal mode, on a connection of its own. Changes nothing when
    // already applied.
    void initialize();

    // Schema, the column migrations and the alerts table, the reminder index, the page-size
    // fix-up and the stamps (APPLICATION_ID, SCHEMA_VERSION), in one transaction: a file that
    // refuses any step is left as it was.
    static void prepare(Connection& conn);

    // The columns that prepare() adds to files of earlier versions, as (table, column).
    static std::vector<std::pair<std::string, std::string>> migrated_columns();

    // True for the errors of a file the program cannot use as it is (damaged, or not of its
    // schema), whose message tells how to put the last backup in its place.
    static bool advises_recovery(int code);

    // What SQLite does not notice by itself when it opens a file: a header that is no SQLite
    // header, and a file cut short by less than a page (SQLite reads the missing end as zeros,
    // and its next write makes the loss permanent). SQLite's own words for it, or empty text
    // when the file looks sound, is empty or missing, or has a journal beside it that SQLite
    // may still have to play back on opening.
    static std::string file_damage(const std::filesystem::path& path);

    // What the header of a sound SQLite file tells that no file of the program has: file format
    // versions other than 1 and 2 (a higher one opens read-only), a text encoding other than
    // UTF-8, a schema format other than 4. The reason in French, or empty
    // text (also for a file too short to have a header: file_damage tells of it).
    static std::string format_problem(const std::filesystem::path& path);

    static void _migrate_prospects(Connection& conn);
    static void _migrate_watches(Connection& conn);
    static void _migrate_companies(Connection& conn);
    // The table of prospect alerts, added to files made before it existed.
    static void _migrate_alerts(Connection& conn);
    static void _migrate_team_columns(Connection& conn);

private:
    void initialize_server();

    StoreAddress address_;
    bool read_only_ = false;
};

}  // namespace orsanel
