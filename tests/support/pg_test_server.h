#pragma once

#include <string>

#include "database/store_address.h"

namespace orsanel::test {

// The PostgreSQL server that ctest starts for the run (the fixture `postgres_server`, see
// tests/support/pg_server.sh). Reaching it is part of the test: without it every call throws, and
// the test that needed it fails.
class PgTestServer {
public:
    // The superuser's libpq URI (password included: a throwaway server).
    static std::string admin_url();
    // The superuser's address in database `database`.
    static StoreAddress admin_address(const std::string& database = "postgres");
    // A new empty database owned by the role `orsanel_test` (no superuser: it may create the
    // schema there because it owns the database), with that role's address and password. Dropped
    // when the test program ends.
    static StoreAddress fresh_database();
    // The libpq URI of an address made here, its password included (for ORSANEL_DATABASE_URL).
    static std::string uri(const StoreAddress& address);
    static std::string password_of(const StoreAddress& address) { return address.password.value_or(""); }
    // The name of the database of an address made here.
    static std::string database_of(const StoreAddress& address);
    // The server's TCP port on 127.0.0.1, and the superuser's (`postgres`) password.
    static int port();
    static std::string admin_password();
    // Runs `sql` (several statements allowed) as the superuser in `database`; throws the
    // server's message.
    static void exec(const std::string& sql, const std::string& database = "postgres");
};

}  // namespace orsanel::test
