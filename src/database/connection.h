#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/database_error.h"
#include "database/store_address.h"
#include "utils/row.h"

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

namespace orsanel {

class Connection;
namespace pg {
struct Session;
struct Statement;
struct Pipeline;
}  // namespace pg

// A prepared statement. Not thread-safe by itself: use it while holding the connection's lock.
// On the server its SQL is sent with the values bound when it first steps or runs, and the rows
// are read from the whole result.
class Statement {
public:
    Statement(Connection& conn, sqlite3_stmt* stmt, bool owned);
    Statement(Connection& conn, pg::Statement* stmt, bool owned);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // How a text is bound: copied by SQLite, or read in place where it lies, for a text that
    // outlives the step (the statement is reset before the value goes). A document held as a
    // tree has no text to read in place and is always copied.
    enum class Text { Copy, InPlace };
    Statement& bind(int position, const Value& value, Text text = Text::Copy);  // 1-based
    Statement& bind_all(const std::vector<Value>& params);
    // Advances; true when a row is available.
    bool step();
    // Runs to completion, returns the number of rows changed.
    std::int64_t run();
    Value column(int position) const;  // 0-based
    int column_count() const;
    Row row();  // current row, sharing the statement's column names
    Rows all();
    void reset();

private:
    friend class Pipeline;
    Connection* conn_;
    sqlite3_stmt* stmt_ = nullptr;
    pg::Statement* pg_ = nullptr;
    bool owned_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

// One connection to the store, the local SQLite file or the team's PostgreSQL server, shared by
// the interface thread and the workers. This class, its statements and transactions are the one
// place that knows the engine: the SQL given to them is the common subset, with `?` and `?NNN`
// placeholders on both (written $n for the server, outside quotes and comments). It owns a recursive
// mutex: every repository operation holds `lock()` for its whole duration, so that another
// thread's statements can never land inside a batch, and a commit never commits another
// thread's work. Network work never holds it.
class Connection {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    enum class OpenMode {
        ReadWriteCreate,  // the application's database: created when missing
        ReadWrite,        // an existing file only
        ReadOnly,         // examining a file (backups) without changing it
    };

    // How long a statement waits for a lock held by another connection (a write transaction of
    // another thread's connection or of another process) before failing "database is locked":
    // long enough for the largest save we measure to finish while the other writer waits. The
    // write transaction of a 25,000-establishment save (bench/search_save_bench) takes about 4 s
    // in a Release build on a busy machine; 60 s leaves fifteen times that for slower disks.
    static constexpr std::chrono::milliseconds BUSY_TIMEOUT{60000};

    // Opens the file with foreign keys on, the BUSY_TIMEOUT wait, SQLite's defensive mode and
    // an untrusted schema (functions with side effects are refused there). Throws DatabaseError.
    static std::shared_ptr<Connection> open(const std::filesystem::path& path,
                                            OpenMode mode = OpenMode::ReadWriteCreate);
    // The file, or the server through libpq (UTF-8, "orsanel" as application name, a connect
    // time-out; ReadOnly makes every transaction read-only). A server that cannot be reached
    // gives "Connexion au serveur PostgreSQL impossible : " and libpq's reason.
    static std::shared_ptr<Connection> open(const StoreAddress& address, OpenMode mode = OpenMode::ReadWriteCreate);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Lock lock() { return Lock(mutex_); }

    // Runs a script of several statements.
    void exec_script(const std::string& sql);
    Rows query(const std::string& sql, const std::vector<Value>& params = {});
    std::optional<Row> query_one(const std::string& sql, const std::vector<Value>& params = {});
    // First column of the first row, or null.
    Value scalar(const std::string& sql, const std::vector<Value>& params = {});
    // Runs one statement; returns the number of rows changed.
    std::int64_t execute(const std::string& sql, const std::vector<Value>& params = {});
    std::int64_t last_insert_id() const;

    // A fresh statement, finalised when it goes.
    Statement prepare(const std::string& sql);
    // A statement kept for the life of the connection (for hot paths); reset before return.
    Statement cached(const std::string& sql);

    bool in_transaction() const;
    // The lock wait of this connection; tests shorten it.
    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }
    void set_busy_timeout(std::chrono::milliseconds timeout);
    // The file's path (empty on the server).
    const std::filesystem::path& path() const { return address_.path; }
    // Where a second connection to the same store is opened.
    const StoreAddress& address() const { return address_; }
    StoreAddress::Engine engine() const { return address_.engine; }
    bool is_postgres() const { return address_.engine == StoreAddress::Engine::Postgres; }
    // SQLite's handle (null on the server) and libpq's (null on SQLite).
    sqlite3* handle() const { return db_; }
    pg_conn* pg_handle() const;

    [[noreturn]] void raise(int code) const;

    // ---- The server's notifications and a lost connection (nothing of this on SQLite) ----
    struct Notification {
        int sender = 0;  // the server process of the connection that sent it
        std::string payload;
    };
    // The server process serving this connection (0 on SQLite): a notification sent by it comes
    // from this program.
    int backend_pid() const;
    // Starts listening on `channel` (a name of ours, not quoted).
    void listen(const std::string& channel);
    // The socket to watch for notifications (-1 on SQLite or when lost).
    int socket() const;
    // Takes what the server sent without waiting; false when the connection is lost.
    bool take_notifications(std::vector<Notification>& into);
    // The server has gone away for this connection (its statements fail "connexion ... perdue").
    bool lost() const;
    // Opens the session again in place, under the lock, its settings as at the first opening
    // (read-only, lock wait, listened channels): the repositories sharing this connection go on
    // with it. Throws DatabaseError when the server cannot be reached; the old session then stays.
    void reconnect();

private:
    friend class Statement;
    friend class Pipeline;
    Connection(sqlite3* db, StoreAddress address);
    Connection(std::unique_ptr<pg::Session> session, StoreAddress address);

    sqlite3* db_ = nullptr;
    std::unique_ptr<pg::Session> pg_;
    StoreAddress address_;
    std::recursive_mutex mutex_;
    std::chrono::milliseconds busy_timeout_ = BUSY_TIMEOUT;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
    OpenMode mode_ = OpenMode::ReadWrite;
    std::vector<std::string> channels_;
    // Kept apart from the session so that another thread reads it while a reconnect replaces it.
    std::atomic<int> pid_{0};
};

// On the server, statements sent one after another without waiting for each one's answer, their
// answers read together by collect(): one round trip for a batch of writes instead of one per
// statement. While statements are queued the connection takes no other; hold the lock around it.
class Pipeline {
public:
    explicit Pipeline(Connection& conn);  // the server's connections only
    ~Pipeline();                           // drops the answers not read
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Queues a cached statement with the values bound to it, then resets it.
    void send(Statement& statement);
    // For each statement sent since the last collect, in order: the first column of its first
    // row (null when none). Throws the first failure, the statements after it not run.
    std::vector<Value> collect();

private:
    std::unique_ptr<pg::Pipeline> pipeline_;
};

// A transaction that commits when `commit()` is called and rolls back if it goes out of scope
// first. Nested use on the same connection joins the outer transaction. Hold the lock around it.
// On SQLite it begins IMMEDIATE: the write lock is taken (waiting through the busy time-out)
// before the first read, so two writers queue instead of one failing when it upgrades a read to
// a write. On the server the writers queue the same way, one at a time, under the advisory lock
// WRITE_LOCK_KEY held to the commit (its wait is the lock time-out, as long as the busy wait);
// readers never wait for it.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    void commit();

    // The statement every write transaction of the program begins with, on SQLite.
    static constexpr const char* BEGIN = "BEGIN IMMEDIATE";
    // The server's advisory lock of the writers.
    static constexpr long long WRITE_LOCK_KEY = 0x4F52534E0002;  // "ORSN", 2
    // Begins a write transaction on the connection's engine.
    static void begin(Connection& conn);

private:
    Connection& conn_;
    bool outer_;
    bool done_ = false;
};

}  // namespace orsanel
