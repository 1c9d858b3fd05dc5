#include "support/interim_pg_server.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/store_config.h"

namespace fs = std::filesystem;

namespace orsanel::test {

namespace {

constexpr const char* PG_BIN = "/usr/lib/postgresql/15/bin/";

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool as_root() { return ::geteuid() == 0; }

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a PostgreSQL tool (as `postgres` when root), its output into `log`; throws with it.
void run_tool(const std::string& command, const fs::path& log)
{
    const std::string line = (as_root() ? std::string("runuser -u postgres -- ") : std::string()) + command + " >" +
                             log.string() + " 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line + "\n" + read_text(log));
}

}  // namespace

std::unique_ptr<InterimPgServer> InterimPgServer::own() { return std::unique_ptr<InterimPgServer>(new InterimPgServer()); }

InterimPgServer::InterimPgServer()
{
    QTemporaryDir made(QString::fromStdString((fs::temp_directory_path() / "orsanel-pg-XXXXXX").string()));
    if (!made.isValid()) throw std::runtime_error("cannot make the server's folder");
    made.setAutoRemove(false);
    dir_ = made.path().toStdString();
    admin_password_ = "adm-" + std::to_string(QRandomGenerator::global()->generate64());
    {
        std::ofstream pw(dir_ / "pw");
        pw << admin_password_ << "\n";
    }
    if (as_root()) {
        // initdb refuses to run as root: the folder and the password file go to `postgres`.
        const passwd* postgres = ::getpwnam("postgres");
        if (!postgres || ::chown(dir_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0 ||
            ::chown((dir_ / "pw").c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
            throw std::runtime_error("cannot give the server's folder to the postgres user");
        }
    }
    run_tool(std::string(PG_BIN) + "initdb -D " + (dir_ / "data").string() + " -U " + ADMIN_USER +
                 " --auth-local=trust --auth-host=scram-sha-256 --pwfile=" + (dir_ / "pw").string() +
                 " --no-locale -E UTF8 --no-sync",
             dir_ / "initdb.log");
    fs::remove(dir_ / "pw");
    port_ = free_port();
    start();
}

InterimPgServer::~InterimPgServer()
{
    if (running_) {
        const std::string line = (as_root() ? std::string("runuser -u postgres -- ") : std::string()) + PG_BIN +
                                 "pg_ctl -D " + (dir_ / "data").string() + " -m immediate -w stop >/dev/null 2>&1";
        [[maybe_unused]] int ignored = std::system(line.c_str());
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void InterimPgServer::start()
{
    run_tool(std::string(PG_BIN) + "pg_ctl -D " + (dir_ / "data").string() + " -l " + (dir_ / "server.log").string() +
                 " -w -t 60 -o \"-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + dir_.string() +
                 " -c fsync=off -c full_page_writes=off\" start",
             dir_ / "pg_ctl.log");
    running_ = true;
}

void InterimPgServer::stop()
{
    run_tool(std::string(PG_BIN) + "pg_ctl -D " + (dir_ / "data").string() + " -m fast -w stop", dir_ / "pg_ctl.log");
    running_ = false;
}

std::string InterimPgServer::admin_conninfo(const std::string& database) const
{
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + ADMIN_USER +
           " password=" + conninfo_quote(admin_password_) + " dbname=" + conninfo_quote(database) + " sslmode=disable";
}

std::string InterimPgServer::admin_url() const
{
    return "postgresql://" + std::string(ADMIN_USER) + ":" + admin_password_ + "@127.0.0.1:" + std::to_string(port_) +
           "/postgres";
}

void InterimPgServer::exec(const std::string& sql, const std::string& database) const
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(admin_conninfo(database).c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(sql + ": " + PQerrorMessage(conn.get()));
    }
}

}  // namespace orsanel::test
