#pragma once

// The server's side of Connection and Statement, known to connection.cpp only (and to the
// engine tests of the placeholder translation).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/store_address.h"
#include "utils/row.h"

struct pg_conn;
struct pg_result;

namespace orsanel::pg {

// SQL with `?` and `?NNN` written as libpq's `$n` (outside quoted texts, quoted names and
// comments), numbered as SQLite numbers them: a bare `?` takes the number after the largest so
// far. `null_test_only[n - 1]` is true for a parameter that is only ever tested by `IS [NOT] NULL`,
// or not used at all: nothing else gives its type, so a null bound there is sent as text.
struct Translated {
    std::string sql;
    int count = 0;
    std::vector<bool> null_test_only;
};
Translated translate(std::string_view sql);

// The keywords given in a libpq connection string (keyword=value or URI), or nothing when libpq
// cannot read it.
std::optional<std::map<std::string, std::string>> parse_conninfo(const std::string& conninfo);

// The one French sentence of a write the server refuses for rights: SQLSTATE 42501 (no privilege:
// a reader's write, a user's change of the schema) or 25006 (a read-only transaction). It says
// which right is missing and who may give it, then the server's own words.
std::string rights_refusal(const std::string& sqlstate, const std::string& server_message, const std::string& user);

struct Statement;

struct Session {
    // Connects through libpq: UTF-8, "orsanel" as application name, the connect time-out, the
    // password as its own keyword. Throws DatabaseError "Connexion au serveur PostgreSQL
    // impossible : " and libpq's reason.
    static std::unique_ptr<Session> connect(const StoreAddress& address);
    explicit Session(pg_conn* handle) : conn(handle) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs statements without parameters (several may be given).
    void exec(const std::string& sql);
    bool in_transaction() const;
    // Throws the DatabaseError of a failed result (which it clears), or of a lost connection.
    [[noreturn]] void raise(pg_result* result);

    pg_conn* conn;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache;
    int prepared_count = 0;
    // Set when the server's schema is newer than the program's: every write is refused with it.
    std::string write_refusal;
    // The pipeline open on the session, if any (statements queued without awaiting each answer).
    struct Pipeline* pipeline = nullptr;
};

// Statements sent one after another without waiting for each one's answer (libpq's pipeline
// mode), their answers then read together in order: one round trip for a whole batch of writes.
// The session takes no other statement while statements are queued.
struct Pipeline {
    explicit Pipeline(Session& session);
    ~Pipeline();  // drops unread answers and leaves the pipeline
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // For each statement queued since the last collect, in order: the first column of its first
    // row (null when none). Leaves the pipeline; throws the first failure as Session::raise does.
    std::vector<Value> collect();

    Session& session;
    // For each answer awaited: a statement's (true) or the making of a named statement (false).
    std::vector<bool> answers;
    // The named statements made in this pipeline, forgotten when it fails.
    std::vector<std::pair<Statement*, std::string>> made;
    bool open = false;

private:
    void enter();
    bool synced_ = false;  // the end of the pipeline sent, its answer not yet read
    void leave();
    friend struct Statement;
};

int backend_pid(const Session& session);
int socket_of(const Session& session);
bool lost(const Session& session);
// Reads what the server sent without waiting: (sender's process, payload) of each notification.
// False when the connection is lost.
bool take_notifications(Session& session, std::vector<std::pair<int, std::string>>& into);

struct Statement {
    Statement(Session& session, std::string_view sql, bool cached);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int position, const Value& value);  // 1-based
    bool step();
    std::int64_t run();
    Value column(int position) const;
    int column_count();
    std::string column_name(int position) const;
    void reset();
    // Queues the statement with the values bound into the session's pipeline (no answer awaited).
    void send();
    // Forgets the named statement made for `signature` (its making failed in a pipeline).
    void forget(const std::string& signature) { prepared_.erase(signature); }

private:
    // The named statement for the types bound now, made first when new (queued when `queued`).
    const std::string& prepared_name(const std::vector<unsigned>& types, bool queued);
    void parameters(std::vector<const char*>& values, std::vector<unsigned>& types) const;
    void execute();
    void clear_result();

    Session& session_;
    Translated sql_;
    bool cached_;
    // The named statements made for this SQL, by the types of their parameters.
    std::map<std::string, std::string> prepared_;
    std::vector<std::string> texts_;
    std::vector<bool> given_;
    std::vector<unsigned> types_;
    pg_result* result_ = nullptr;
    int row_ = -1;
    int rows_ = 0;
};

}  // namespace orsanel::pg
