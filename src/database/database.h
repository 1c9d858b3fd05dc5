#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "database/connection.h"

namespace orsanel {

// The database file: creates or upgrades its schema when built, then hands out connections.
class Database {
public:
    // Creates the per-user folders, takes `path` or DB_PATH, creates its parent folder, and
    // runs initialize(). Throws DatabaseError (or a filesystem error) when the file cannot be
    // opened or upgraded.
    explicit Database(std::optional<std::filesystem::path> path = std::nullopt);

    const std::filesystem::path& path() const { return path_; }

    // A new connection to `path` owned by the caller: foreign keys on, the busy wait of
    // Connection::BUSY_TIMEOUT.
    std::shared_ptr<Connection> connect() const;

    // A second connection to `path` that only reads (any write fails), for the interface's reads:
    // the file runs in WAL mode, so it reads the last committed state at once, never queuing
    // behind another connection's write transaction.
    std::shared_ptr<Connection> connect_reader() const;

    // WAL journal mode, schema, both column migrations, the reminder index, the page-size
    // fix-up; on a connection of its own. Changes nothing when already applied.
    void initialize();

    static void _migrate_prospects(Connection& conn);
    static void _migrate_watches(Connection& conn);

private:
    std::filesystem::path path_;
};

}  // namespace orsanel
