#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/connection.h"

namespace orsanel {

// The application settings: text values by key in `app_settings`.
class SettingsRepository {
public:
    explicit SettingsRepository(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // The stored text of `key`, or `fallback` when the key has no row. A row holding empty
    // text gives empty text.
    std::string get(const std::string& key, const std::string& fallback = "") const;
    // Stores `value` under `key`, replacing any earlier value; durable on return.
    void set(const std::string& key, const std::string& value);
    // Stores every pair in one transaction: all of them, or none when one fails.
    void set_many(const std::vector<std::pair<std::string, std::string>>& values);

    std::shared_ptr<Connection> conn;
};

}  // namespace orsanel
