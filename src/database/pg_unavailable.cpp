// The server's side for a build without libpq (the Windows build, until its libraries carry
// libpq): every connection to a server is refused with a clear message; SQLite works as ever.
#include <sqlite3.h>

#include "database/database_error.h"
#include "database/pg_session.h"

namespace orsanel::pg {

namespace {

[[noreturn]] void unavailable()
{
    // SQLITE_CANTOPEN and SQLSTATE 08001 both mean a connection that could not be made, so code
    // testing either one sees a failed opening.
    throw DatabaseError("Connexion au serveur PostgreSQL impossible : cette version d'Orsanel est construite sans "
                        "PostgreSQL (libpq).",
                        SQLITE_CANTOPEN, "08001");
}

}  // namespace

Translated translate(std::string_view) { unavailable(); }
// Nothing is the declared answer for a string that cannot be read, so callers meet a case they
// already handle instead of an exception.
std::optional<std::map<std::string, std::string>> parse_conninfo(const std::string&) { return std::nullopt; }
std::unique_ptr<Session> Session::connect(const StoreAddress&) { unavailable(); }
Session::~Session() = default;
void Session::exec(const std::string&) { unavailable(); }
void Session::raise(pg_result*) { unavailable(); }
bool Session::in_transaction() const { return false; }
Statement::Statement(Session& session, std::string_view, bool cached) : session_(session), cached_(cached)
{
    // The reference member must be bound before the body runs, even though the body throws. No
    // Statement ever exists, so its destructor never runs.
    unavailable();
}
Statement::~Statement() = default;
void Statement::bind(int, const Value&) { unavailable(); }
bool Statement::step() { unavailable(); }
std::int64_t Statement::run() { unavailable(); }
Value Statement::column(int) const { unavailable(); }
int Statement::column_count() { return 0; }
std::string Statement::column_name(int) const { unavailable(); }
void Statement::reset() {}
int backend_pid(const Session&) { return 0; }
// These probes answer instead of throwing, and they agree with each other: -1 is no descriptor,
// the connection counts as lost, and reading notifications reports the same loss without touching
// the vector.
int socket_of(const Session&) { return -1; }
bool lost(const Session&) { return true; }
bool take_notifications(Session&, std::vector<std::pair<int, std::string>>&) { return false; }
void Statement::send() { unavailable(); }
Pipeline::Pipeline(Session& owner) : session(owner) { unavailable(); }
Pipeline::~Pipeline() = default;
std::vector<Value> Pipeline::collect() { unavailable(); }

}  // namespace orsanel::pg
