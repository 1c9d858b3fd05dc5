#include "database/schema.h"

#include <regex>

#include "database/dialect.h"

namespace orsanel {

const char* const SCHEMA_SQL = R"SQL(
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS companies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    siren TEXT NOT NULL,
    siret TEXT UNIQUE NOT NULL,
    legal_name TEXT,
    trade_name TEXT,
    creation_date TEXT,
    activity_start_date TEXT,
    naf_code TEXT,
    naf_label TEXT,
    address TEXT,
    postal_code TEXT,
    city TEXT,
    department TEXT,
    region TEXT,
    legal_form TEXT,
    employee_range TEXT,
    is_headquarters INTEGER DEFAULT 0,
    status TEXT,
    first_seen_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    raw_source TEXT
);

CREATE TABLE IF NOT EXISTS prospects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL UNIQUE REFERENCES companies(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'nouveau',
    notes TEXT DEFAULT '',
    score INTEGER DEFAULT 0,
    priority TEXT DEFAULT 'normale',
    contact_name TEXT DEFAULT '',
    contact_email TEXT DEFAULT '',
    contact_phone TEXT DEFAULT '',
    website TEXT DEFAULT '',
    next_action TEXT DEFAULT '',
    reminder_at TEXT,
    last_contact_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS prospect_activities (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    prospect_id INTEGER NOT NULL REFERENCES prospects(id) ON DELETE CASCADE,
    event_type TEXT NOT NULL DEFAULT 'note',
    note TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS prospect_tags (
    prospect_id INTEGER NOT NULL REFERENCES prospects(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (prospect_id, tag_id)
);

CREATE TABLE IF NOT EXISTS company_changes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    field_name TEXT NOT NULL,
    old_value TEXT,
    new_value TEXT,
    changed_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS bodacc_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    source_id TEXT NOT NULL UNIQUE,
    publication_date TEXT,
    event_type TEXT,
    title TEXT,
    description TEXT,
    source_url TEXT,
    raw_source TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS watches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    active INTEGER DEFAULT 1,
    date_window_days INTEGER DEFAULT 7,
    date_start TEXT,
    date_end TEXT,
    naf_codes TEXT,
    regions TEXT,
    departments TEXT,
    keywords TEXT,
    headquarters_only INTEGER DEFAULT 1,
    active_only INTEGER DEFAULT 1,
    created_at TEXT NOT NULL,
    last_run_at TEXT
);

CREATE TABLE IF NOT EXISTS watch_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    watch_id INTEGER NOT NULL REFERENCES watches(id) ON DELETE CASCADE,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    detected_at TEXT NOT NULL,
    is_new INTEGER DEFAULT 0,
    UNIQUE (watch_id, company_id)
);

CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT
);

CREATE INDEX IF NOT EXISTS idx_companies_siren ON companies(siren);
CREATE INDEX IF NOT EXISTS idx_companies_creation_date ON companies(creation_date);
CREATE INDEX IF NOT EXISTS idx_companies_department ON companies(department);
CREATE INDEX IF NOT EXISTS idx_companies_naf ON companies(naf_code);
CREATE INDEX IF NOT EXISTS idx_companies_first_seen ON companies(first_seen_at);
CREATE INDEX IF NOT EXISTS idx_prospects_status ON prospects(status);
CREATE INDEX IF NOT EXISTS idx_prospect_activities_prospect ON prospect_activities(prospect_id);
CREATE INDEX IF NOT EXISTS idx_prospect_tags_tag ON prospect_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_company_changes_company ON company_changes(company_id, changed_at DESC);
CREATE INDEX IF NOT EXISTS idx_bodacc_events_company ON bodacc_events(company_id);
)SQL";

// One row per change of a prospect's company; `event_key` names the event (a Sirene change, a
// BODACC announcement), so that no event ever gives two alerts.
const char* const ALERTS_SQL =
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
    "CREATE INDEX IF NOT EXISTS idx_prospect_alerts_new ON prospect_alerts(is_new);";

// The reminder index, then the dashboard's reads on large files: the distinct watched companies
// (also the per-company history and the cascade from companies), and the activity ranking
// without reading rows.
const char* const LATER_INDEXES_SQL =
    "CREATE INDEX IF NOT EXISTS idx_prospects_reminder ON prospects(reminder_at);"
    "CREATE INDEX IF NOT EXISTS idx_watch_results_company ON watch_results(company_id);"
    "CREATE INDEX IF NOT EXISTS idx_companies_activity ON companies(naf_code, naf_label);";

// The companies page: the second nomenclature that its activity filter reads beside the first,
// the state (whose count alone reads the index) and the names that its text filter reads, here
// rather than in the table, whose rows carry the registry's whole record (the same index orders
// by name). Each index is one more write for every company a search saves: a column sorted
// without one gives its first rows later, on the page's reader, and slows no save.
const char* const COMPANIES_PAGE_INDEXES_SQL =
    "CREATE INDEX IF NOT EXISTS idx_companies_by_status ON companies(status);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_naf_2025_code ON companies(naf_2025_code);"
    "CREATE INDEX IF NOT EXISTS idx_companies_names ON companies(legal_name, trade_name, city);";

// Indexes that earlier versions made and this one drops, as they were made: a file or backup that
// holds them is still one of ours.
const char* const RETIRED_INDEXES_SQL =
    "CREATE INDEX IF NOT EXISTS idx_companies_by_legal_name ON companies(legal_name);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_trade_name ON companies(trade_name);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_naf_label ON companies(naf_label);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_address ON companies(address);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_postal_code ON companies(postal_code);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_city ON companies(city);"
    "CREATE INDEX IF NOT EXISTS idx_companies_by_is_headquarters ON companies(is_headquarters);"
    "CREATE INDEX IF NOT EXISTS idx_companies_text ON companies(legal_name, trade_name, siren, siret, city);";

std::string drop_indexes_sql(const std::string& create_sql)
{
    std::string sql;
    const std::regex name("CREATE INDEX IF NOT EXISTS (\\w+) ON");
    for (auto it = std::sregex_iterator(create_sql.begin(), create_sql.end(), name); it != std::sregex_iterator(); ++it)
        sql += "DROP INDEX IF EXISTS " + (*it)[1].str() + ";";
    return sql;
}

std::string drop_retired_indexes_sql() { return drop_indexes_sql(RETIRED_INDEXES_SQL); }

namespace {

// What exists only on the server, for the desktops of a team: the requests of the last minute of
// each key's Sirene quota (under the digest of key and registry, never the key), and the record
// of the team's daily runs (who started and who finished each job, by day). The advisory lock of
// a job says whether it runs; this record only says who ran it and how it ended.
const char* const TEAM_RUN_SQL =
    "CREATE TABLE IF NOT EXISTS sirene_requests ("
    " quota_id TEXT COLLATE \"C\" NOT NULL,"
    " sent_at BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_sirene_requests ON sirene_requests (quota_id, sent_at);"
    "CREATE TABLE IF NOT EXISTS team_runs ("
    " job TEXT COLLATE \"C\" NOT NULL,"
    " day TEXT COLLATE \"C\" NOT NULL,"
    " run_by TEXT COLLATE \"C\" NOT NULL,"
    " host TEXT COLLATE \"C\" NOT NULL DEFAULT '',"
    " started_at TEXT COLLATE \"C\" NOT NULL,"
    " finished_at TEXT COLLATE \"C\","
    " failures BIGINT,"
    " PRIMARY KEY (job, day));";

}  // namespace

// The server tells the windows what changed: after each statement on a table a page shows, the
// ids it touched (a prospect, a watch, an alert's company) go out on CHANGES_CHANNEL as
// "table:id,id,...", a few hundred ids a notification so that each stays far under the server's
// 8,000 bytes. Statement-level with transition tables: a bulk action of 500 rows sends two
// notifications, not 500. Only on the server; idempotent, run under the schema lock.
const char* const LIVE_CHANGES_SQL = R"SQL(
CREATE OR REPLACE FUNCTION orsanel_notify_changes() RETURNS trigger LANGUAGE plpgsql AS $body$
DECLARE
    ids BIGINT[];
    first INT := 1;
BEGIN
    IF TG_OP = 'INSERT' THEN
        EXECUTE format('SELECT array_agg(DISTINCT %I ORDER BY %I) FROM orsanel_new_rows', TG_ARGV[0], TG_ARGV[0]) INTO ids;
    ELSIF TG_OP = 'DELETE' THEN
        EXECUTE format('SELECT array_agg(DISTINCT %I ORDER BY %I) FROM orsanel_old_rows', TG_ARGV[0], TG_ARGV[0]) INTO ids;
    ELSE
        EXECUTE format('SELECT array_agg(DISTINCT k ORDER BY k) FROM (SELECT %I AS k FROM orsanel_new_rows '
                       'UNION SELECT %I FROM orsanel_old_rows) AS touched', TG_ARGV[0], TG_ARGV[0]) INTO ids;
    END IF;
    WHILE ids IS NOT NULL AND first <= cardinality(ids) LOOP
        PERFORM pg_notify('orsanel_changes', TG_TABLE_NAME || ':' || array_to_string(ids[first:first + 299], ','));
        first := first + 300;
    END LOOP;
    RETURN NULL;
END
$body$;
DO $body$
DECLARE
    watched TEXT[][] := ARRAY[['prospects', 'id'], ['prospect_activities', 'prospect_id'],
                              ['prospect_tags', 'prospect_id'], ['prospect_alerts', 'company_id'],
                              ['watches', 'id'], ['watch_results', 'watch_id']];
    i INT;
BEGIN
    FOR i IN 1 .. array_length(watched, 1) LOOP
        EXECUTE format('CREATE OR REPLACE TRIGGER orsanel_changes_insert AFTER INSERT ON %I '
                       'REFERENCING NEW TABLE AS orsanel_new_rows FOR EACH STATEMENT '
                       'EXECUTE FUNCTION orsanel_notify_changes(%L)', watched[i][1], watched[i][2]);
        EXECUTE format('CREATE OR REPLACE TRIGGER orsanel_changes_update AFTER UPDATE ON %I '
                       'REFERENCING OLD TABLE AS orsanel_old_rows NEW TABLE AS orsanel_new_rows FOR EACH STATEMENT '
                       'EXECUTE FUNCTION orsanel_notify_changes(%L)', watched[i][1], watched[i][2]);
        EXECUTE format('CREATE OR REPLACE TRIGGER orsanel_changes_delete AFTER DELETE ON %I '
                       'REFERENCING OLD TABLE AS orsanel_old_rows FOR EACH STATEMENT '
                       'EXECUTE FUNCTION orsanel_notify_changes(%L)', watched[i][1], watched[i][2]);
    END LOOP;
END
$body$;
)SQL";


const std::vector<AddedColumn>& team_columns()
{
    static const std::vector<AddedColumn> columns{
        {"prospects", "version", "INTEGER NOT NULL DEFAULT 1"},
        {"prospects", "updated_by", "TEXT NOT NULL DEFAULT ''"},
        {"prospects", "assigned_to", "TEXT NOT NULL DEFAULT ''"},
        {"prospect_activities", "author", "TEXT NOT NULL DEFAULT ''"},
        {"tags", "version", "INTEGER NOT NULL DEFAULT 1"},
        {"tags", "updated_by", "TEXT NOT NULL DEFAULT ''"},
        {"watches", "version", "INTEGER NOT NULL DEFAULT 1"},
        {"watches", "updated_by", "TEXT NOT NULL DEFAULT ''"},
        {"prospect_alerts", "seen_by", "TEXT NOT NULL DEFAULT ''"},
    };
    return columns;
}

namespace {

// SQLite's words for a column's type in the server's.
std::string server_words(std::string sql)
{
    sql = std::regex_replace(sql, std::regex("\\bINTEGER\\b"), "BIGINT");
    sql = std::regex_replace(sql, std::regex("\\bREAL\\b"), "DOUBLE PRECISION");
    return std::regex_replace(sql, std::regex("\\bTEXT\\b"), "TEXT COLLATE \"C\"");
}

}  // namespace

std::string server_schema_sql()
{
    // The SQLite definitions above, with the server's words for what differs:
    // - no PRAGMA;
    // - an id is `BIGINT GENERATED BY DEFAULT AS IDENTITY` (a copy may give its own ids);
    // - INTEGER is BIGINT and REAL is DOUBLE PRECISION (SQLite's integers have 64 bits);
    // - every text compares by byte (COLLATE "C"), as SQLite's BINARY, so that ORDER BY gives one
    //   order on both engines;
    // - the tag names unique without regard to case in ASCII (SQLite's NOCASE): a unique index on
    //   orsanel_fold(name);
    // - the NAF 2025 code, a column that SQLite files gain by migration, added last as there;
    // - the columns of team work, added last as on SQLite, so that a server of version 2 gains them;
    // - the functions of the dialect and the table of the schema's version;
    // - then the objects of the server alone (TEAM_RUN_SQL, LIVE_CHANGES_SQL).
    std::string sql = std::string(SCHEMA_SQL) + ALERTS_SQL + LATER_INDEXES_SQL;
    sql = std::regex_replace(sql, std::regex("PRAGMA [^;]*;"), "");
    sql = std::regex_replace(sql, std::regex("INTEGER PRIMARY KEY AUTOINCREMENT"),
                             "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    sql = std::regex_replace(sql, std::regex(" UNIQUE COLLATE NOCASE"), "");
    sql = server_words(sql);
    std::string added;
    for (const AddedColumn& column : team_columns()) {
        added += std::string("ALTER TABLE ") + column.table + " ADD COLUMN IF NOT EXISTS " + column.name + " " +
                 server_words(column.definition) + ";";
    }
    return std::string(dialect::SERVER_FUNCTIONS_SQL) + sql +
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_tags_name_nocase ON tags (orsanel_fold(name));"
           "ALTER TABLE companies ADD COLUMN IF NOT EXISTS naf_2025_code TEXT COLLATE \"C\";" +
           drop_retired_indexes_sql() + COMPANIES_PAGE_INDEXES_SQL + added +
           "CREATE TABLE IF NOT EXISTS orsanel_schema (version BIGINT NOT NULL);" + TEAM_RUN_SQL + LIVE_CHANGES_SQL;
}

}  // namespace orsanel
