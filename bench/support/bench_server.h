#pragma once

// A throwaway PostgreSQL server for one benchmark run, started and stopped with the tests' script
// (tests/support/pg_server.sh) on 127.0.0.1; its databases are the superuser's.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "database/connection.h"
#include "database/store_address.h"

namespace orsanel::bench {

class BenchServer {
public:
    explicit BenchServer(std::filesystem::path dir) : dir_(std::move(dir))
    {
        std::filesystem::create_directories(dir_);
        if (std::system(command("start").c_str()) != 0) throw std::runtime_error("the PostgreSQL server did not start");
        std::ifstream in(dir_ / "admin_url");
        std::getline(in, admin_url_);
        if (admin_url_.empty()) throw std::runtime_error("no admin_url from the PostgreSQL server");
    }
    ~BenchServer() { std::system(command("stop").c_str()); }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // The address of database `name` (made empty first, dropped when there).
    StoreAddress fresh_database(const std::string& name)
    {
        drop(name);
        admin()->exec_script("CREATE DATABASE " + name);
        return address(name);
    }
    void drop(const std::string& name) { admin()->exec_script("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }
    StoreAddress address(const std::string& name) const
    {
        return StoreAddress::postgres(admin_url_.substr(0, admin_url_.rfind('/') + 1) + name);
    }

private:
    std::shared_ptr<Connection> admin() const { return Connection::open(StoreAddress::postgres(admin_url_)); }
    std::string command(const char* action) const
    {
        return std::string("bash '") + ORSANEL_PG_SERVER_SCRIPT + "' " + action + " '" + dir_.string() + "'";
    }

    std::filesystem::path dir_;
    std::string admin_url_;
};

}  // namespace orsanel::bench
