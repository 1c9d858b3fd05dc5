/*
 * Holds the SQLite script that gives a database file its tables and indexes, as one string
 * constant for other code to execute. The tables centre on companies: prospects, recorded changes,
 * BODACC events and watch results each point to a company, while activities and tag links hang off
 * a prospect. Deleting a company therefore cascades to its prospect and on to that prospect's
 * activities and tag links. Deleting a tag or a watch removes only its link or result rows, so
 * companies and prospects stay. The app_settings table stands apart as plain key and value pairs.
 */
#include "database/schema.h"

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

}  // namespace orsanel
