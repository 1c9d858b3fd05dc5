#include "database/schema_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/schema.h"

namespace orsanel {

namespace {

// SQLite's names are case-insensitive (in ASCII).
std::string lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Column {
    std::int64_t not_null = 0;
    std::int64_t pk = 0;
    std::int64_t hidden = 0;  // generated columns are hidden (2, 3)
    bool operator==(const Column&) const = default;
};

// An index as SQLite reads it: its table, uniqueness, partiality and key columns (an
// expression shows as no name).
struct IndexShape {
    std::string table;
    std::int64_t unique = 0;
    std::int64_t partial = 0;
    std::vector<std::string> keys;
    auto operator<=>(const IndexShape&) const = default;
};

struct TableShape {
    std::map<std::string, Column> columns;
    std::vector<std::string> order;  // the columns' names as the table lists them
    // One entry per column of each link to another table.
    std::multiset<std::vector<std::string>> links;
    // The indexes that the table's UNIQUE and PRIMARY KEY constraints imply.
    std::multiset<IndexShape> constraints;
    std::map<std::string, IndexShape> indexes;  // made by CREATE INDEX, by name
};

IndexShape index_shape(Connection& conn, const std::string& table, const Row& listed)
{
    IndexShape shape;
    shape.table = lower(table);
    shape.unique = listed.integer("unique");
    shape.partial = listed.integer("partial");
    for (const auto& key : conn.query("SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1 "
                                      "ORDER BY seqno",
                                      {listed.text("name")})) {
        const Value& name = key.get("name");
        shape.keys.push_back((name.is_null() ? "#" + std::to_string(key.integer("cid")) : lower(name.as_text())) +
                             (key.integer("desc") ? " desc " : " asc ") + lower(key.text("coll")));
    }
    return shape;
}

TableShape table_shape(Connection& conn, const std::string& table)
{
    TableShape shape;
    for (const auto& row : conn.query("SELECT name, \"notnull\", pk, hidden FROM pragma_table_xinfo(?)", {table})) {
        shape.order.push_back(lower(row.text("name")));
        shape.columns[shape.order.back()] = Column{row.integer("notnull"), row.integer("pk"), row.integer("hidden")};
    }
    for (const auto& row : conn.query("SELECT \"table\", \"from\", \"to\", on_update, on_delete, \"match\" "
                                      "FROM pragma_foreign_key_list(?)",
                                      {table})) {
        shape.links.insert({lower(row.text("table")), lower(row.text("from")), lower(row.text("to")),
                            row.text("on_update"), row.text("on_delete"), row.text("match")});
    }
    for (const auto& row : conn.query("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)", {table})) {
        IndexShape index = index_shape(conn, table, row);
        if (row.text("origin") == "c") {
            shape.indexes.emplace(lower(row.text("name")), std::move(index));
        } else {
            shape.constraints.insert(std::move(index));
        }
    }
    return shape;
}

bool is_statistics(const std::string& name)
{
    // Written by SQLite itself when asked to analyse the file: figures for its query planner.
    return name == "sqlite_stat1" || name == "sqlite_stat4";
}

std::map<std::string, TableShape> tables_of(Connection& conn)
{
    std::map<std::string, TableShape> tables;
    for (const auto& row : conn.query("SELECT name FROM sqlite_schema WHERE type = 'table'")) {
        const std::string name = lower(row.text("name"));
        if (!is_statistics(name)) tables.emplace(name, table_shape(conn, row.text("name")));
    }
    return tables;
}

// What the program makes on an empty database, and which columns of it a file of an earlier
// version may lack.
struct Reference {
    std::map<std::string, TableShape> tables;
    std::map<std::string, IndexShape> indexes;  // made by CREATE INDEX, by name, of every table
    std::map<std::string, std::set<std::string>> optional_columns;
};

Reference build_reference()
{
    Reference reference;
    auto made = Connection::open(":memory:");
    Database::prepare(*made);
    // A file made before some indexes were retired keeps them until it is next prepared.
    made->exec_script(RETIRED_INDEXES_SQL);
    reference.tables = tables_of(*made);
    for (const auto& [name, table] : reference.tables) {
        reference.indexes.insert(table.indexes.begin(), table.indexes.end());
    }
    // Columns that the script alone does not make are added by the migrations to tables that
    // an earlier version made without them; tables that the script does not make at all are
    // made whole by the migrations, and a file holding one holds all of it.
    auto scripted = Connection::open(":memory:");
    scripted->exec_script(SCHEMA_SQL);
    const auto script_tables = tables_of(*scripted);
    for (const auto& [name, table] : reference.tables) {
        const auto base = script_tables.find(name);
        if (base == script_tables.end()) continue;
        for (const auto& [column, definition] : table.columns) {
            if (!base->second.columns.count(column)) reference.optional_columns[name].insert(column);
        }
    }
    for (const auto& [table, column] : Database::migrated_columns()) reference.optional_columns[table].insert(column);
    return reference;
}

const Reference& reference()
{
    static const Reference made = build_reference();
    return made;
}

bool uses_only(const std::vector<std::string>& keys, const std::map<std::string, Column>& columns)
{
    return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return columns.count(key.substr(0, key.find(' '))) > 0;
    });
}

// The statement in lower case, its blanks squeezed to single spaces.
std::string normalized_sql(const std::string& sql)
{
    std::string text = lower(sql);
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    std::string squeezed;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!squeezed.empty() && squeezed.back() != ' ') squeezed += ' ';
        } else {
            squeezed += c;
        }
    }
    return squeezed;
}

// The reason a table of the file is not the program's table `name`, or empty text.
std::string table_problem(const std::string& name, const TableShape& found, const TableShape& expected,
                          const std::set<std::string>& optional)
{
    for (const std::string& column : found.order) {
        const auto known = expected.columns.find(column);
        if (known == expected.columns.end())
            return "La table " + name + " a une colonne que l'application ne cree pas (" + column + ").";
        if (!(known->second == found.columns.at(column)))
            return "La colonne " + column + " de la table " + name + " n'a pas la definition de l'application.";
    }
    for (const std::string& column : expected.order) {
        if (!found.columns.count(column) && !optional.count(column))
            return "La table " + name + " n'a pas la colonne " + column + ".";
    }
    std::multiset<std::vector<std::string>> links;
    for (const auto& link : expected.links) {
        if (found.columns.count(link[1])) links.insert(link);
    }
    if (found.links != links)
        return "Les liens de la table " + name + " vers les autres tables ne sont pas ceux de l'application.";
    std::multiset<IndexShape> constraints;
    for (const auto& constraint : expected.constraints) {
        if (uses_only(constraint.keys, found.columns)) constraints.insert(constraint);
    }
    if (found.constraints != constraints)
        return "Les contraintes d'unicite de la table " + name + " ne sont pas celles de l'application.";
    return {};
}

}  // namespace

std::string schema_problem(Connection& file)
{
    const Reference& ours = reference();

    const auto application_id = file.scalar("PRAGMA application_id").as_int();
    if (application_id != 0 && application_id != APPLICATION_ID)
        return "La base appartient a une autre application (identifiant " + std::to_string(application_id) + ").";
    const auto version = file.scalar("PRAGMA user_version").as_int();
    if (version > SCHEMA_VERSION)
        return "La base vient d'une version plus recente de l'application (schema " + std::to_string(version) +
               ", cette version connait le schema " + std::to_string(SCHEMA_VERSION) + " au plus).";

    // Every object by its entry alone, before SQLite is asked anything about a table: nothing
    // of a virtual table's module runs.
    std::vector<std::string> tables;
    for (const auto& row : file.query("SELECT type, name, sql FROM sqlite_schema")) {
        const std::string type = row.text("type");
        const std::string name = row.text("name");
        const std::string key = lower(name);
        if (type == "trigger") return "La base contient un declencheur (" + name + ").";
        if (type == "view") return "La base contient une vue (" + name + ").";
        if (type == "table") {
            if (is_statistics(key)) continue;
            if (normalized_sql(row.text("sql")).rfind("create virtual table", 0) == 0)
                return "La base contient une table virtuelle (" + name + ").";
            if (!ours.tables.count(key)) return "La base contient une table que l'application ne cree pas (" + name + ").";
            tables.push_back(name);
        } else if (type == "index") {
            // Those of the constraints are compared with their table.
            if (key.rfind("sqlite_autoindex_", 0) != 0 && !ours.indexes.count(key))
                return "La base contient un index que l'application ne cree pas (" + name + ").";
        } else {
            return "La base contient un objet que l'application ne cree pas (" + name + ").";
        }
    }

    // Each entry's name as SQLite took it from the entry's statement: where the two differ, the
    // statements that rewrite an entry (adding a column) miss it.
    std::set<std::string> parsed;
    for (const auto& row : file.query("SELECT name FROM pragma_table_list WHERE schema = 'main'"))
        parsed.insert(row.text("name"));
    for (const std::string& name : tables) {
        if (!parsed.count(name)) return "La base contient une table dont le nom differe de sa definition (" + name + ").";
    }

    static const std::set<std::string> no_column;
    for (const std::string& name : tables) {
        const std::string key = lower(name);
        const TableShape found = table_shape(file, name);
        const TableShape& expected = ours.tables.at(key);
        const auto optional = ours.optional_columns.find(key);
        std::string problem =
            table_problem(key, found, expected, optional == ours.optional_columns.end() ? no_column : optional->second);
        if (!problem.empty()) return problem;
        for (const auto& [index, shape] : found.indexes) {
            const auto made = ours.indexes.find(index);
            if (made == ours.indexes.end() || !(made->second == shape)) return "L'index " + index + " n'a pas la definition de l'application.";
        }
    }
    return {};
}

}  // namespace orsanel
