#include "database/database.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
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

// The columns that files of earlier versions lack, with the definition each is added with.
const ColumnList& prospect_columns()
{
    static const ColumnList columns{{"score", "INTEGER DEFAULT 0"},
                                    {"priority", "TEXT DEFAULT 'normale'"},
                                    {"contact_name", "TEXT DEFAULT ''"},
                                    {"contact_email", "TEXT DEFAULT ''"},
                                    {"contact_phone", "TEXT DEFAULT ''"},
                                    {"website", "TEXT DEFAULT ''"},
                                    {"next_action", "TEXT DEFAULT ''"},
                                    {"reminder_at", "TEXT"},
                                    {"last_contact_at", "TEXT"}};
    return columns;
}

const ColumnList& watch_columns()
{
    static const ColumnList columns{{"date_start", "TEXT"}, {"date_end", "TEXT"}};
    return columns;
}

constexpr const char* NAF_2025_COLUMN = "naf_2025_code";

// Column names as SQLite compares them: without regard to case (in ASCII).
std::set<std::string> column_names(Connection& conn, const char* table)
{
    std::set<std::string> names;
    for (const auto& row : conn.query(std::string("PRAGMA table_info(") + table + ")")) {
        std::string name = row.text("name");
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(std::move(name));
    }
    return names;
}

void add_missing_columns(Connection& conn, const char* table, const ColumnList& columns)
{
    const std::set<std::string> existing = column_names(conn, table);
    for (const auto& [name, definition] : columns) {
        if (existing.count(name)) continue;
        conn.execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + name + " " + definition);
    }
}

// How to get the last backup back by hand: the program cannot start to restore it itself. The
// journal files beside the database belong to it and go with it, or SQLite would play them
// back into the copy.
std::string recovery_advice(const std::filesystem::path& path)
{
    const std::string name = path_utf8(path.filename());
    return "Elle est laissee telle quelle. Les sauvegardes quotidiennes se trouvent dans \"" +
           path_utf8(settings::BACKUP_DIR()) + "\" : fermez l'application, mettez ce fichier de cote (avec " + name +
           "-wal et " + name + "-shm s'ils existent) et copiez a sa place la derniere sauvegarde valide, renommee " +
           name + ".";
}

std::string damaged_message(const std::filesystem::path& path, const std::string& detail)
{
    return "La base de donnees \"" + path_utf8(path) + "\" est endommagee ou n'est pas une base de l'application (" +
           detail + "). " + recovery_advice(path);
}

std::string foreign_schema_message(const std::filesystem::path& path, const std::string& detail)
{
    return "La base de donnees \"" + path_utf8(path) +
           "\" ne peut pas etre ouverte : son schema n'est pas celui de l'application (" + detail + "). " +
           recovery_advice(path);
}

using Header = std::array<unsigned char, 100>;

// SQLite's header, the first 100 bytes of the file; nothing for a shorter or unreadable file.
std::optional<Header> header_of(const std::filesystem::path& path)
{
    Header header{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (!in) return std::nullopt;
    return header;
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
    const auto read = header_of(path);
    if (!read || std::string_view(reinterpret_cast<const char*>(read->data()), 16) != std::string_view("SQLite format 3\0", 16))
        return "file is not a database";
    const Header& header = *read;
    std::uintmax_t page_size = (header[16] << 8) | header[17];
    if (page_size == 1) page_size = 65536;
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0 || size % page_size != 0)
        return "database disk image is malformed";
    return {};
}

std::string Database::format_problem(const std::filesystem::path& path)
{
    const auto read = header_of(path);
    if (!read) return {};
    const Header& header = *read;
    auto number_at = [&](std::size_t offset) {
        return (std::uint32_t{header[offset]} << 24) | (std::uint32_t{header[offset + 1]} << 16) |
               (std::uint32_t{header[offset + 2]} << 8) | std::uint32_t{header[offset + 3]};
    };
    // SQLite writes its text in UTF-8 (1) unless told otherwise, and has written the schema
    // format 4 (descending indexes) since 2012: every file of the program has both.
    // Versions of the file format SQLite reads and writes (1 rollback journal, 2 WAL); a higher
    // write version makes SQLite open the file read-only.
    if (header[18] < 1 || header[18] > 2 || header[19] < 1 || header[19] > 2)
        return "La base n'est pas au format de fichier de l'application (versions " + std::to_string(header[18]) +
               " et " + std::to_string(header[19]) + ").";
    if (const auto encoding = number_at(56); encoding != 1)
        return "La base n'enregistre pas son texte en UTF-8 comme l'application (encodage " + std::to_string(encoding) +
               ").";
    if (const auto format = number_at(44); format != 4)
        return "La base n'est pas au format de schema de l'application (format " + std::to_string(format) +
               " au lieu de 4).";
    return {};
}

Database::Database(std::optional<StoreAddress> address)
{
    settings::ensure_directories();
    address_ = address ? *address : StoreAddress(settings::DB_PATH());
    if (address_.is_postgres()) {
        initialize_server();
        return;
    }
    const std::filesystem::path& path_ = address_.path;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    // A damaged file is the user's only copy of the pipeline: it is refused before anything is
    // written into it, and the message says where the daily copies wait.
    if (std::string damage = file_damage(path_); !damage.empty())
        throw DatabaseError(damaged_message(path_, damage), SQLITE_CORRUPT);
    try {
        initialize();
    } catch (const DatabaseError& error) {
        // The preparation runs in one transaction: whatever failed, the file is as it was.
        const int code = error.code() & 0xff;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            throw DatabaseError(damaged_message(path_, error.what()), error.code());
        // Our own statements refused by the file: tables, views or triggers of its own where
        // ours should be (a restored file made elsewhere).
        if (code == SQLITE_ERROR || code == SQLITE_CONSTRAINT)
            throw DatabaseError(foreign_schema_message(path_, error.what()), error.code());
        throw;
    }
}

bool Database::advises_recovery(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_ERROR || code == SQLITE_CONSTRAINT;
}

std::shared_ptr<Connection> Database::connect() const { return Connection::open(address_); }

std::shared_ptr<Connection> Database::connect_reader() const
{
    if (address_.is_postgres()) return Connection::open(address_, Connection::OpenMode::ReadOnly);
    const std::filesystem::path& path_ = address_.path;
    // Opened for writing so that it can map the WAL index like any other connection, then
    // limited to queries.
    auto conn = Connection::open(path_, Connection::OpenMode::ReadWrite);
    conn->exec_script("PRAGMA query_only = ON;");
    return conn;
}

void Database::initialize_server()
{
    auto conn = Connection::open(address_);
    auto guard = conn->lock();
    auto recorded_version = [&]() -> std::int64_t {
        if (conn->scalar("SELECT to_regclass('orsanel_schema') IS NOT NULL").as_int() != 1) return 0;
        return conn->scalar("SELECT max(version) FROM orsanel_schema").as_int();
    };
    auto newer = [&] { return recorded_version() > SCHEMA_VERSION; };
    const std::int64_t found = recorded_version();
    if (found > SCHEMA_VERSION) {
        read_only_ = true;
        return;
    }
    // At this program's version nothing is made, and no write transaction is begun (it would wait
    // behind another desktop's save): a user or a reader, who may create nothing, opens the
    // team's store as the administrator left it.
    if (found == SCHEMA_VERSION) return;
    // A role without the right to create gets the engine's words: which right, and who has it.
    Transaction tx(*conn);
    conn->scalar("SELECT pg_advisory_xact_lock(?)", {Value(static_cast<long long>(SCHEMA_LOCK_KEY))});
    // Another program may have made or upgraded the schema while this one waited for the lock.
    if (newer()) {
        read_only_ = true;
        return;
    }
    if (recorded_version() < SCHEMA_VERSION) {
        conn->exec_script(server_schema_sql());
        conn->execute("DELETE FROM orsanel_schema");
        conn->execute("INSERT INTO orsanel_schema (version) VALUES (?)", {Value(SCHEMA_VERSION)});
    }
    tx.commit();
}

void Database::initialize()
{
    if (address_.is_postgres()) {
        initialize_server();
        return;
    }
    const std::filesystem::path& path_ = address_.path;
    auto conn = Connection::open(path_);
    prepare(*conn);
    // Kept in the file: readers in any thread or process never wait for a writer, and a writer
    // never waits for readers. Where the file system cannot share the WAL index the file stays
    // in its rollback journal mode, which still works, with less concurrency. Switched once the
    // file proved to be ours: a file refused by prepare() keeps every byte.
    conn->scalar("PRAGMA journal_mode = WAL");
}

void Database::prepare(Connection& conn)
{
    auto guard = conn.lock();
    Transaction tx(conn);
    conn.exec_script(SCHEMA_SQL);
    _migrate_prospects(conn);
    _migrate_watches(conn);
    _migrate_companies(conn);
    _migrate_alerts(conn);
    _migrate_team_columns(conn);
    conn.exec_script(LATER_INDEXES_SQL);
    // After the column migrations: one of them indexes the NAF 2025 code.
    conn.exec_script(drop_retired_indexes_sql());
    conn.exec_script(COMPANIES_PAGE_INDEXES_SQL);
    conn.execute("UPDATE app_settings SET value = '1000' WHERE key = 'page_size' AND value = '50'");
    // The stamps of a file of ours. A file stamped by another program, or by a newer version of
    // this one, keeps its stamp.
    if (conn.scalar("PRAGMA application_id").as_int() == 0)
        conn.exec_script("PRAGMA application_id = " + std::to_string(APPLICATION_ID));
    if (conn.scalar("PRAGMA user_version").as_int() < SCHEMA_VERSION)
        conn.exec_script("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
    tx.commit();
}

std::vector<std::pair<std::string, std::string>> Database::migrated_columns()
{
    std::vector<std::pair<std::string, std::string>> columns;
    for (const auto& [name, definition] : prospect_columns()) columns.emplace_back("prospects", name);
    for (const auto& [name, definition] : watch_columns()) columns.emplace_back("watches", name);
    columns.emplace_back("companies", NAF_2025_COLUMN);
    for (const AddedColumn& column : team_columns()) columns.emplace_back(column.table, column.name);
    return columns;
}

void Database::_migrate_prospects(Connection& conn)
{
    add_missing_columns(conn, "prospects", prospect_columns());
}

void Database::_migrate_companies(Connection& conn)
{
    if (column_names(conn, "companies").count(NAF_2025_COLUMN)) return;
    // One transaction (or the caller's): the new column and the clean-up of the masks stored by
    // earlier versions ("[ND]" is what INSEE writes in place of what it does not publish: no
    // name, no address).
    auto guard = conn.lock();
    Transaction tx(conn);
    conn.exec_script(
        "ALTER TABLE companies ADD COLUMN naf_2025_code TEXT;"
        "UPDATE companies SET legal_name = 'Entreprise non diffusible' "
        "  WHERE instr(legal_name, '[ND]') > 0 AND trim(replace(legal_name, '[ND]', '')) = '';"
        "UPDATE companies SET trade_name = '' WHERE trim(trade_name) = '[ND]';"
        "UPDATE companies SET postal_code = '' WHERE trim(postal_code) = '[ND]';"
        "UPDATE companies SET address = trim(replace(replace(replace(replace(' ' || address || ' ', ' [ND] ', ' '), "
        "  ' [ND] ', ' '), ' [ND] ', ' '), '  ', ' ')) WHERE instr(address, '[ND]') > 0;");
    tx.commit();
}

void Database::_migrate_watches(Connection& conn)
{
    add_missing_columns(conn, "watches", watch_columns());
}

void Database::_migrate_team_columns(Connection& conn)
{
    // After the alerts' table, which one of them extends. Files of version 1 and 2 lack them all.
    for (const AddedColumn& column : team_columns()) {
        if (column_names(conn, column.table).count(column.name)) continue;
        conn.execute(std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + " " + column.definition);
    }
}

void Database::_migrate_alerts(Connection& conn)
{
    conn.exec_script(ALERTS_SQL);
}

}  // namespace orsanel
