#include "support/pg_test_server.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "database/connection.h"

namespace orsanel::test {

namespace {

std::string read_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        throw std::runtime_error("Serveur PostgreSQL de test introuvable : " + path +
                                 " manque (lancez les tests par ctest, qui demarre le serveur, ou "
                                 "tests/support/pg_server.sh start DOSSIER ; sous Wine par scripts/windows.sh)");
    return line;
}

std::string url_file()
{
    const char* file = std::getenv("ORSANEL_TEST_PG_URL_FILE");
    if (!file || !*file)
        throw std::runtime_error("ORSANEL_TEST_PG_URL_FILE n'est pas defini : ce test a besoin du serveur "
                                 "PostgreSQL que ctest demarre (fixture postgres_server ; sous Wine, celui de scripts/windows.sh)");
    return file;
}

struct Parts {
    std::string password, host, port;
};

Parts parts()
{
    static const std::regex form("postgresql://[^:]+:([^@]+)@([^:/]+):([0-9]+)/.*");
    const std::string url = PgTestServer::admin_url();
    std::smatch match;
    if (!std::regex_match(url, match, form)) throw std::runtime_error("Adresse du serveur de test illisible");
    return {match[1], match[2], match[3]};
}

// The databases made by this program, dropped after its last test, while the libraries are all
// there: at the program's exit OpenSSL may have cleaned up already (first, on Windows), and libpq,
// which signs in with it, would crash.
struct Made : ::testing::Environment {
    std::mutex mutex;
    std::vector<std::string> names;
    void TearDown() override
    {
        std::lock_guard lock(mutex);
        if (names.empty()) return;
        try {
            auto admin = Connection::open(PgTestServer::admin_address());
            for (const auto& name : names) admin->exec_script("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        } catch (...) {
            // The server goes with the run anyway.
        }
        names.clear();
    }
};

Made& made()
{
    // gtest owns the environment and tears it down after the last test.
    static Made* list = static_cast<Made*>(::testing::AddGlobalTestEnvironment(new Made));
    return *list;
}

}  // namespace

std::string PgTestServer::admin_url() { return read_line(url_file()); }

StoreAddress PgTestServer::admin_address(const std::string& database)
{
    const Parts p = parts();
    return StoreAddress::postgres("host=" + p.host + " port=" + p.port + " user=postgres dbname=" + database,
                                  p.password);
}

StoreAddress PgTestServer::fresh_database()
{
    const Parts p = parts();
    const std::string file = url_file();
    // Beside the URL file, whose path is a Windows one under Wine (scripts/windows.sh).
    const std::string user_password = read_line(file.substr(0, file.find_last_of("/\\") + 1) + "user_password");
    static std::atomic<int> counter{0};
    std::random_device random;
    const std::string name = "orsanel_t" + std::to_string(QCoreApplication::applicationPid()) + "_" +
                             std::to_string(++counter) + "_" + std::to_string(random() % 100000);
    {
        auto& list = made();
        std::lock_guard lock(list.mutex);
        list.names.push_back(name);
    }
    auto admin = Connection::open(admin_address());
    admin->exec_script("CREATE DATABASE " + name + " OWNER orsanel_test");
    return StoreAddress::postgres("host=" + p.host + " port=" + p.port + " user=orsanel_test dbname=" + name,
                                  user_password);
}

namespace {

// The keyword=value pairs of an address made here (no quoting: none of its values needs any).
std::map<std::string, std::string> words_of(const StoreAddress& address)
{
    std::map<std::string, std::string> given;
    std::istringstream words(address.conninfo);
    for (std::string word; words >> word;) {
        const auto equal = word.find('=');
        if (equal != std::string::npos) given[word.substr(0, equal)] = word.substr(equal + 1);
    }
    return given;
}

}  // namespace

std::string PgTestServer::database_of(const StoreAddress& address) { return words_of(address)["dbname"]; }

int PgTestServer::port() { return std::stoi(parts().port); }

std::string PgTestServer::admin_password() { return parts().password; }

void PgTestServer::exec(const std::string& sql, const std::string& database)
{
    Connection::open(admin_address(database))->exec_script(sql);
}

std::string PgTestServer::uri(const StoreAddress& address)
{
    auto given = words_of(address);
    return "postgresql://" + given["user"] + ":" + address.password.value_or("") + "@" + given["host"] + ":" +
           given["port"] + "/" + given["dbname"];
}

}  // namespace orsanel::test
