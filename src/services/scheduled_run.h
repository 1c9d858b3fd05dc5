#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDateTime>

#include "database/connection.h"
#include "database/database.h"
#include "database/repositories/settings_repository.h"

namespace orsanel {

// The scheduled mode: every active watch, the daily check of the prospects, the periodic report
// when due, the daily backup.
// Runs on the main thread without an event loop. Returns 0 when nothing failed, 1 otherwise.
// A failing backup, or a timeout, page_size or report_interval_days setting that is not a
// whole number, is raised to the caller's fatal path.
// On the team's server all of it runs once a day for the team (team_run::run_once_for_team): a
// desktop that finds today's run done or under way elsewhere logs who ran it and returns 0.
int run_scheduled(const Database& db, std::shared_ptr<Connection> conn, SettingsRepository& app_settings);

// The whole number held by a setting; `fallback` when the key is absent or its text empty.
// Throws std::invalid_argument when the text is not a whole number.
long long whole_number_setting(const SettingsRepository& app_settings, const std::string& key, long long fallback);

// `last_auto_report` read as an ISO 8601 local date or date and time; nothing when it is not one.
std::optional<QDateTime> read_iso_local_time(const std::string& text);

// The period of the automatic report in days: `report_interval_days`, 30 when absent or empty,
// at least 1. Throws std::invalid_argument when the text is not a whole number.
int report_interval_days(const SettingsRepository& app_settings);

// True when the periodic report is due: no readable last report, or one at or before the same
// local time `interval_days` calendar days before `now` (wall-clock days, whatever summer time).
bool report_due(const std::string& last_auto_report, int interval_days, const QDateTime& now);

}  // namespace orsanel
