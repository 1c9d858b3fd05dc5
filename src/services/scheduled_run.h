#pragma once

#include <memory>

#include "database/connection.h"
#include "database/database.h"
#include "database/repositories/settings_repository.h"

namespace orsanel {

// The scheduled mode: every active watch, the periodic report when due, the daily backup.
// Returns 0 when nothing failed, 1 otherwise. A failing backup or a setting that is not a
// whole number is raised to the caller's fatal path.
int run_scheduled(const Database& db, std::shared_ptr<Connection> conn, SettingsRepository& app_settings);

}  // namespace orsanel
