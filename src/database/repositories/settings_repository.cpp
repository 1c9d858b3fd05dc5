/*
 * Reads and writes text settings by key, each call under the connection's lock. Single and
 * multiple writes share one path, an upsert per pair inside a transaction, so a key repeated in
 * one call ends with its last value.
 */
#include "database/repositories/settings_repository.h"

namespace orsanel {

std::string SettingsRepository::get(const std::string& key, const std::string& fallback) const
{
    auto guard = conn->lock();
    auto row = conn->query_one("SELECT value FROM app_settings WHERE key = ?", {key});
    if (!row) return fallback;
    return row->text("value");
}

void SettingsRepository::set(const std::string& key, const std::string& value) { set_many({{key, value}}); }

void SettingsRepository::set_many(const std::vector<std::pair<std::string, std::string>>& values)
{
    auto guard = conn->lock();
    Transaction transaction(*conn);
    for (const auto& [key, value] : values) {
        conn->execute(
            "INSERT INTO app_settings (key, value) VALUES (?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {key, value});
    }
    // Pairs written before a failing one are undone, as this line is not reached.
    transaction.commit();
}

}  // namespace orsanel
