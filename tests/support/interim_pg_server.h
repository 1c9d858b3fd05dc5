#pragma once

#include <filesystem>
#include <memory>
#include <string>

// A PostgreSQL 15 server of one test's own, for what the run's shared server (PgTestServer,
// fixture `postgres_server`) must not see: stopping it, changing its TLS settings, or the roles of
// sql/team_setup.sql, whose fixed names belong to the whole server. initdb and pg_ctl (as the
// `postgres` user through runuser when the tests run as root) in a folder of its own, listening
// on 127.0.0.1 on a free port, scram-sha-256 passwords on TCP. Linux only. A test that needs it
// and cannot start it fails.
namespace orsanel::test {

class InterimPgServer {
public:
    // Started here; stopped and removed with the object. Throws std::runtime_error with the
    // tools' output when it cannot start.
    static std::unique_ptr<InterimPgServer> own();

    ~InterimPgServer();
    InterimPgServer(const InterimPgServer&) = delete;
    InterimPgServer& operator=(const InterimPgServer&) = delete;

    int port() const { return port_; }
    static constexpr const char* ADMIN_USER = "postgres";
    const std::string& admin_password() const { return admin_password_; }
    // keyword=value of the superuser on `database`, password included (tests only).
    std::string admin_conninfo(const std::string& database = "postgres") const;
    // postgresql://postgres:...@127.0.0.1:port/postgres
    std::string admin_url() const;

    // Runs `sql` (several statements allowed) as the superuser; throws std::runtime_error with
    // the server's message.
    void exec(const std::string& sql, const std::string& database = "postgres") const;

    // Stops (fast) and starts the same server again, for the "server down" cases.
    void stop();
    void start();
    bool running() const { return running_; }

private:
    InterimPgServer();

    std::filesystem::path dir_;
    int port_ = 0;
    std::string admin_password_;
    bool running_ = false;
};

}  // namespace orsanel::test
