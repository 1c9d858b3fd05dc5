#pragma once

namespace orsanel {

// The whole schema: foreign keys on, the ten tables, then the first ten indexes.
// Every statement is conditional, so the script can run on any file.
extern const char* const SCHEMA_SQL;

// Every column of `companies` but `raw_source`, under the alias `c`: lists that never show the
// source leave its text (the largest part of a row) unread.
inline constexpr const char* COMPANY_COLUMNS_BUT_SOURCE =
    "c.id, c.siren, c.siret, c.legal_name, c.trade_name, c.creation_date, c.activity_start_date, c.naf_code, "
    "c.naf_label, c.address, c.postal_code, c.city, c.department, c.region, c.legal_form, c.employee_range, "
    "c.is_headquarters, c.status, c.first_seen_at, c.last_seen_at, c.naf_2025_code";

}  // namespace orsanel
