#pragma once

#include <string>

namespace orsanel::test {

// The companies as every version made them (the NAF 2025 code is added later).
inline const std::string COMPANIES_TABLE = R"SQL(
CREATE TABLE companies (id INTEGER PRIMARY KEY AUTOINCREMENT, siren TEXT NOT NULL, siret TEXT UNIQUE NOT NULL,
    legal_name TEXT, trade_name TEXT, creation_date TEXT, activity_start_date TEXT, naf_code TEXT, naf_label TEXT,
    address TEXT, postal_code TEXT, city TEXT, department TEXT, region TEXT, legal_form TEXT, employee_range TEXT,
    is_headquarters INTEGER DEFAULT 0, status TEXT, first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL,
    raw_source TEXT);
)SQL";

// An earlier schema still: no alerts, no NAF 2025 code, prospects without their contact and
// scoring columns, watches without an explicit range, only the first indexes.
inline const std::string EARLIER_SCHEMA = COMPANIES_TABLE + R"SQL(
CREATE TABLE prospects (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL UNIQUE REFERENCES companies(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'nouveau', notes TEXT DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE watches (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, active INTEGER DEFAULT 1,
    date_window_days INTEGER DEFAULT 7, naf_codes TEXT, regions TEXT, departments TEXT, keywords TEXT,
    headquarters_only INTEGER DEFAULT 1, active_only INTEGER DEFAULT 1, created_at TEXT NOT NULL, last_run_at TEXT);
CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
CREATE INDEX idx_companies_siren ON companies(siren);
CREATE INDEX idx_prospects_status ON prospects(status);
)SQL";

}  // namespace orsanel::test
