#pragma once

#include <filesystem>
#include <memory>
#include <string>

// INTERIM, TO BE REPLACED by the shared ctest fixture `postgres_server` and its
// tests/support/pg_test_server.h (PgTestServer::fresh_database(), admin_url()): this starter exists
// only until that fixture lands, and keeps the same shape so that the swap is a rename.
//
// A throwaway PostgreSQL 15 server for one test program: initdb and pg_ctl (as the `postgres`
// user through runuser when the tests run as root) in a folder of its own, listening on
// 127.0.0.1 on a free port, scram-sha-256 passwords on TCP. Linux only. A test that needs it
// and cannot start it fails.
namespace orsanel::test {

class InterimPgServer {
public:
    // The one server of this test program, started on first use. Throws std::runtime_error with
    // the tools' output when it cannot start.
    static InterimPgServer& shared();
    // A server of the calling test's own, for what would disturb the others (stopping it,
    // changing its TLS settings); stopped and removed with the object.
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

    // A new empty database (dropped when the server goes); returns its name.
    std::string fresh_database();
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
    int databases_ = 0;
    bool running_ = false;
};

}  // namespace orsanel::test
