/*
 * Builds the text shown for a store: a local file's path, or a server address put together from
 * the parsed connection string, from which only user, host, port and database are copied.
 */
#include "database/store_address.h"

#include <map>

#include "database/pg_session.h"
#include "utils/helpers.h"

namespace orsanel {

std::string StoreAddress::describe() const
{
    if (engine == Engine::Sqlite) return path_utf8(path);
    auto parsed = pg::parse_conninfo(conninfo);
    if (!parsed) return "PostgreSQL (adresse illisible)";
    auto& given = *parsed;
    auto value = [&](const char* key, const char* fallback) {
        auto it = given.find(key);
        return it == given.end() ? std::string(fallback) : it->second;
    };
    std::string text = "PostgreSQL ";
    if (given.count("user")) text += given["user"] + "@";
    text += value("host", value("hostaddr", "localhost").c_str());
    if (given.count("port")) text += ":" + given["port"];
    // Without a dbname the user's name stands in, as in libpq: "host=db user=ana" gives
    // "PostgreSQL ana@db/ana".
    text += "/" + value("dbname", value("user", "").c_str());
    return text;
}

}  // namespace orsanel
