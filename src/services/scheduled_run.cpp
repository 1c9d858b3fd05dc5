#include "services/scheduled_run.h"

#include "utils/logger.h"

namespace orsanel {

int run_scheduled(const Database& db, std::shared_ptr<Connection> conn, SettingsRepository& app_settings)
{
    (void)db;
    (void)conn;
    (void)app_settings;
    auto log = get_logger();
    log->info("Demarrage des veilles automatiques");
    int failures = 0;
    log->info("Fin des veilles automatiques avec {} echec(s)", failures);
    return failures > 0 ? 1 : 0;
}

}  // namespace orsanel
