#include "database/database.h"

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "config/settings.h"
#include "database/schema.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

using ColumnList = std::vector<std::pair<const char*, const char*>>;

void add_missing_columns(Connection& conn, const char* table, const ColumnList& columns)
{
    std::set<std::string> existing;
    for (const auto& row : conn.query(std::string("PRAGMA table_info(") + table + ")")) {
        existing.insert(row.text("name"));
    }
    for (const auto& [name, definition] : columns) {
        if (existing.count(name)) continue;
        conn.execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + name + " " + definition);
    }
}

std::string damaged_message(const std::filesystem::path& path, const std::string& detail)
{
    return "La base de donnees \"" + path_utf8(path) + "\" est endommagee ou n'est pas une base de l'application (" +
           detail + "). Elle est laissee telle quelle. Les sauvegardes quotidiennes se trouvent dans \"" +
           path_utf8(settings::BACKUP_DIR()) +
           "\" : fermez l'application, mettez ce fichier de cote et copiez a sa place la derniere sauvegarde valide, "
           "renommee " + path_utf8(path.filename()) + ".";
}

bool has_content(const std::filesystem::path& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

}  // namespace

std::string Database::file_damage(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return {};
    for (const char* suffix : {"-journal", "-wal"}) {
        if (has_content(std::filesystem::path(path).concat(suffix))) return {};
    }
    std::array<unsigned char, 100> header{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (!in || std::string_view(reinterpret_cast<const char*>(header.data()), 16) != std::string_view("SQLite format 3\0", 16))
        return "file is not a database";
    std::uintmax_t page_size = (header[16] << 8) | header[17];
    if (page_size == 1) page_size = 65536;
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0 || size % page_size != 0)
        return "database disk image is malformed";
    return {};
}

Database::Database(std::optional<std::filesystem::path> path)
{
    settings::ensure_directories();
    path_ = path ? *path : settings::DB_PATH();
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    // A damaged file is the user's only copy of the pipeline: it is refused before anything is
    // written into it, and the message says where the daily copies wait.
    if (std::string damage = file_damage(path_); !damage.empty())
        throw DatabaseError(damaged_message(path_, damage), SQLITE_CORRUPT);
    try {
        initialize();
    } catch (const DatabaseError& error) {
        if (error.code() != SQLITE_CORRUPT && error.code() != SQLITE_NOTADB) throw;
        throw DatabaseError(damaged_message(path_, error.what()), error.code());
    }
}

std::shared_ptr<Connection> Database::connect() const { return Connection::open(path_); }

std::shared_ptr<Connection> Database::connect_reader() const
{
    // Opened for writing so that it can map the WAL index like any other connection, then
    // limited to queries.
    auto conn = Connection::open(path_, Connection::OpenMode::ReadWrite);
    conn->exec_script("PRAGMA query_only = ON;");
    return conn;
}

void Database::initialize()
{
    auto conn = Connection::open(path_);
    // Kept in the file: readers in any thread or process never wait for a writer, and a writer
    // never waits for readers. Where the file system cannot share the WAL index the file stays
    // in its rollback journal mode, which still works, with less concurrency.
    conn->scalar("PRAGMA journal_mode = WAL");
    conn->exec_script(SCHEMA_SQL);
    _migrate_prospects(*conn);
    _migrate_watches(*conn);
    _migrate_companies(*conn);
    _migrate_alerts(*conn);
    conn->execute("CREATE INDEX IF NOT EXISTS idx_prospects_reminder ON prospects(reminder_at)");
    // Dashboard reads on large files: the distinct watched companies (also the per-company
    // history and the cascade from companies), and the activity ranking without reading rows.
    conn->execute("CREATE INDEX IF NOT EXISTS idx_watch_results_company ON watch_results(company_id)");
    conn->execute("CREATE INDEX IF NOT EXISTS idx_companies_activity ON companies(naf_code, naf_label)");
    conn->execute("UPDATE app_settings SET value = '1000' WHERE key = 'page_size' AND value = '50'");
}

void Database::_migrate_prospects(Connection& conn)
{
    add_missing_columns(conn, "prospects",
                        {{"score", "INTEGER DEFAULT 0"},
                         {"priority", "TEXT DEFAULT 'normale'"},
                         {"contact_name", "TEXT DEFAULT ''"},
                         {"contact_email", "TEXT DEFAULT ''"},
                         {"contact_phone", "TEXT DEFAULT ''"},
                         {"website", "TEXT DEFAULT ''"},
                         {"next_action", "TEXT DEFAULT ''"},
                         {"reminder_at", "TEXT"},
                         {"last_contact_at", "TEXT"}});
}

void Database::_migrate_companies(Connection& conn)
{
    bool has_column = false;
    for (const auto& row : conn.query("PRAGMA table_info(companies)"))
        if (row.text("name") == "naf_2025_code") has_column = true;
    if (has_column) return;
    // One transaction: the new column and the clean-up of the masks stored by earlier versions
    // ("[ND]" is what INSEE writes in place of what it does not publish: no name, no address).
    try {
        conn.exec_script(
        "BEGIN IMMEDIATE;"
        "ALTER TABLE companies ADD COLUMN naf_2025_code TEXT;"
        "UPDATE companies SET legal_name = 'Entreprise non diffusible' "
        "  WHERE instr(legal_name, '[ND]') > 0 AND trim(replace(legal_name, '[ND]', '')) = '';"
        "UPDATE companies SET trade_name = '' WHERE trim(trade_name) = '[ND]';"
        "UPDATE companies SET postal_code = '' WHERE trim(postal_code) = '[ND]';"
        "UPDATE companies SET address = trim(replace(replace(replace(replace(' ' || address || ' ', ' [ND] ', ' '), "
        "  ' [ND] ', ' '), ' [ND] ', ' '), '  ', ' ')) WHERE instr(address, '[ND]') > 0;"
        "COMMIT;");
    } catch (...) {
        if (conn.in_transaction()) conn.exec_script("ROLLBACK;");
        throw;
    }
}

void Database::_migrate_watches(Connection& conn)
{
    add_missing_columns(conn, "watches", {{"date_start", "TEXT"}, {"date_end", "TEXT"}});
}

void Database::_migrate_alerts(Connection& conn)
{
    // One row per change of a prospect's company; `event_key` names the event (a Sirene change, a
    // BODACC announcement), so that no event ever gives two alerts.
    conn.exec_script(
        "CREATE TABLE IF NOT EXISTS prospect_alerts ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,"
        " event_key TEXT NOT NULL UNIQUE,"
        " kind TEXT NOT NULL,"
        " occurred_on TEXT,"
        " detail TEXT NOT NULL DEFAULT '',"
        " is_new INTEGER NOT NULL DEFAULT 1,"
        " created_at TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS idx_prospect_alerts_company ON prospect_alerts(company_id);"
        "CREATE INDEX IF NOT EXISTS idx_prospect_alerts_new ON prospect_alerts(is_new);");
}

}  // namespace orsanel
