#include "database/store_address.h"

#include <map>

#include <libpq-fe.h>

#include "utils/helpers.h"

namespace orsanel {

std::string StoreAddress::describe() const
{
    if (engine == Engine::Sqlite) return path_utf8(path);
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return "PostgreSQL (adresse illisible)";
    }
    std::map<std::string, std::string> given;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val && *option->val) given[option->keyword] = option->val;
    }
    PQconninfoFree(options);
    auto value = [&](const char* key, const char* fallback) {
        auto it = given.find(key);
        return it == given.end() ? std::string(fallback) : it->second;
    };
    std::string text = "PostgreSQL ";
    if (given.count("user")) text += given["user"] + "@";
    text += value("host", value("hostaddr", "localhost").c_str());
    if (given.count("port")) text += ":" + given["port"];
    text += "/" + value("dbname", value("user", "").c_str());
    return text;
}

}  // namespace orsanel
