#pragma once

#include <string>
#include <vector>

namespace orsanel {

// The whole schema: foreign keys on, the ten tables, then the first ten indexes.
// Every statement is conditional, so the script can run on any file.
extern const char* const SCHEMA_SQL;
// The table of prospect alerts, and the indexes added after the first ten: run after SCHEMA_SQL
// (and, on SQLite, after the column migrations).
extern const char* const ALERTS_SQL;
extern const char* const LATER_INDEXES_SQL;
extern const char* const COMPANIES_PAGE_INDEXES_SQL;
// The indexes that earlier versions made and this one no longer does, as they were made; and
// their removal, which the preparation runs before making the current ones.
extern const char* const RETIRED_INDEXES_SQL;
std::string drop_retired_indexes_sql();
// `DROP INDEX IF EXISTS` for each index that `create_sql` makes.
std::string drop_indexes_sql(const std::string& create_sql);

// The columns of team work, added to the tables of version 2 on both engines (by migration on
// SQLite files, by ALTER TABLE ... IF NOT EXISTS on the server), in this order: the version of
// each prospect, list and watch that every write checks, who made the last change of a prospect
// or watch, who wrote a journal entry or marked an alert seen, and the prospect's owner. Authors
// are server roles; on a local file they stay empty.
struct AddedColumn {
    const char* table;
    const char* name;
    const char* definition;  // in SQLite's words
};
const std::vector<AddedColumn>& team_columns();

// The same schema in the server's words (see schema.cpp for each difference), with the dialect's
// functions and the table `orsanel_schema` of the schema's version. Every statement is
// conditional.
std::string server_schema_sql();
// Where the server's triggers tell what changed ("table:id,id,..."); see LIVE_CHANGES_SQL.
inline constexpr const char* CHANGES_CHANNEL = "orsanel_changes";

// Stamped in the header of every file the program prepares (SQLite's `application_id`), so that
// a file of another program is told from ours. Files of earlier versions carry none (0).
inline constexpr int APPLICATION_ID = 0x4F52534E;  // "ORSN"
// The schema's version, kept in SQLite's `user_version`. Files of earlier versions carry 0; a
// file of a higher version was written by a newer program, whose schema this one cannot vouch
// for. Raise it with every change of what `Database::initialize` makes.
inline constexpr int SCHEMA_VERSION = 3;

// Every write refused on a server whose schema is of a higher version than SCHEMA_VERSION.
inline constexpr const char* NEWER_SCHEMA_MESSAGE =
    "La base partagee a ete mise a jour par une version plus recente d'Orsanel : mettez Orsanel a jour avant d'y "
    "ecrire.";

// Every column of `companies` but `raw_source`, under the alias `c`: lists that never show the
// source leave its text (the largest part of a row) unread.
inline constexpr const char* COMPANY_COLUMNS_BUT_SOURCE =
    "c.id, c.siren, c.siret, c.legal_name, c.trade_name, c.creation_date, c.activity_start_date, c.naf_code, "
    "c.naf_label, c.address, c.postal_code, c.city, c.department, c.region, c.legal_form, c.employee_range, "
    "c.is_headquarters, c.status, c.first_seen_at, c.last_seen_at, c.naf_2025_code";

}  // namespace orsanel
