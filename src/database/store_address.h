#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace orsanel {

// Where the store lives: the local SQLite file (the default), or a database on the team's
// PostgreSQL server. `conninfo` is a libpq connection string (keyword=value or URI) without the
// password; the password, when the program has one, goes to libpq as its own keyword and never
// into a text that is shown or logged.
struct StoreAddress {
    enum class Engine { Sqlite, Postgres };

    Engine engine = Engine::Sqlite;
    std::filesystem::path path;
    std::string conninfo;
    std::optional<std::string> password;

    StoreAddress() = default;
    StoreAddress(std::filesystem::path file) : path(std::move(file)) {}  // NOLINT: a file is an address

    static StoreAddress postgres(std::string conninfo, std::optional<std::string> password = {})
    {
        StoreAddress address;
        address.engine = Engine::Postgres;
        address.conninfo = std::move(conninfo);
        address.password = std::move(password);
        return address;
    }

    bool is_postgres() const { return engine == Engine::Postgres; }

    // For logs and messages: the file's path, or "PostgreSQL user@host:port/database"; never the
    // password, even one written into the connection string.
    std::string describe() const;
};

}  // namespace orsanel
