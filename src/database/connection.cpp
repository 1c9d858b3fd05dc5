/*
 * Gives the program one way to run SQL on two engines, a SQLite file or a PostgreSQL server.
 * Connection and Statement send a call to the server's objects when pg_ is set and to the sqlite3
 * functions otherwise. A Statement is bound, stepped, then read column by column; it either owns
 * its engine statement or borrows one from the connection's cache. The one-call helpers of
 * Connection hold its lock from preparing to reading, while prepare and cached leave locking to
 * their caller. Transaction and Pipeline are built on these two.
 */
#include "database/connection.h"

#include <sqlite3.h>

#include "database/pg_session.h"
#include "database/schema.h"
#include "utils/helpers.h"

namespace orsanel {

// ---- Statement ----

Statement::Statement(Connection& conn, sqlite3_stmt* stmt, bool owned) : conn_(&conn), stmt_(stmt), owned_(owned) {}

// A non-null pg_ is what sends the methods below to the server's branch.
Statement::Statement(Connection& conn, pg::Statement* stmt, bool owned) : conn_(&conn), pg_(stmt), owned_(owned) {}

// The source gives up both handles, so its destructor does nothing; otherwise the same statement
// would be released twice.
Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), pg_(other.pg_), owned_(other.owned_), names_(std::move(other.names_))
{
    other.stmt_ = nullptr;
    other.pg_ = nullptr;
}

Statement::~Statement()
{
    if (pg_) {
        if (owned_) {
            delete pg_;
        } else {
            // A borrowed statement stays in the cache, so it is reset and not deleted, ready for
            // the next caller with the same SQL.
            pg_->reset();
        }
        return;
    }
    if (!stmt_) return;
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else {
        // A SQLite statement left in mid-run keeps its read transaction open, hence the reset.
        // Bindings survive a reset and have to be cleared separately, or the next user could
        // inherit old values.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

// Positions start at 1. With Text::InPlace SQLite keeps a pointer to the caller's string, which
// must stay alive and unchanged while the statement uses it; otherwise SQLite makes its own copy.
// The server's branch does not use this argument.
Statement& Statement::bind(int position, const Value& value, Text text)
{
    if (pg_) {
        pg_->bind(position, value);
        return *this;
    }
    int rc;
    const std::string* held = value.text_ptr();
    if (!held) held = value.json_text_ptr();
    if (value.is_null()) {
        rc = sqlite3_bind_null(stmt_, position);
    } else if (value.is_int()) {
        rc = sqlite3_bind_int64(stmt_, position, value.as_int());
    } else if (value.is_real()) {
        rc = sqlite3_bind_double(stmt_, position, value.as_real());
    } else if (held) {
        rc = sqlite3_bind_text(stmt_, position, held->data(), static_cast<int>(held->size()),
                               text == Text::InPlace ? SQLITE_STATIC : SQLITE_TRANSIENT);
    } else {
        // This text is a local that dies at the end of the block, so SQLite has to copy it
        // whatever the caller asked for.
        std::string json = value.as_text();
        rc = sqlite3_bind_text(stmt_, position, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) conn_->raise(rc);
    return *this;
}

Statement& Statement::bind_all(const std::vector<Value>& params)
{
    for (size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), params[i]);
    return *this;
}

bool Statement::step()
{
    if (pg_) return pg_->step();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    conn_->raise(rc);
}

std::int64_t Statement::run()
{
    if (pg_) return pg_->run();
    // Rows are stepped over until the end, so that a statement with RETURNING completes. SQLite's
    // count belongs to the latest INSERT, UPDATE or DELETE, so it tells nothing after another kind
    // of statement.
    while (step()) {
    }
    return sqlite3_changes64(conn_->handle());
}

int Statement::column_count() const { return pg_ ? pg_->column_count() : sqlite3_column_count(stmt_); }

Value Statement::column(int i) const
{
    if (pg_) return pg_->column(i);
    switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt_, i));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // The bytes are fetched before their count, the order SQLite asks for. A zero-length blob
        // gives a null pointer, replaced by "", and using the size keeps any zero bytes inside the
        // text.
        auto data = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, i));
        int size = sqlite3_column_bytes(stmt_, i);
        return Value(std::string(data ? data : "", static_cast<size_t>(size)));
    }
    default:
        return Value();
    }
}

Row Statement::row()
{
    int n = column_count();
    // Column names are read once, at the first row, and the same list is then shared by each Row
    // this statement produces.
    if (!names_) {
        auto names = std::make_shared<std::vector<std::string>>();
        names->reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) names->emplace_back(pg_ ? pg_->column_name(i) : sqlite3_column_name(stmt_, i));
        names_ = std::move(names);
    }
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column(i));
    return Row(names_, std::move(values));
}

Rows Statement::all()
{
    Rows rows;
    while (step()) rows.push_back(row());
    return rows;
}

void Statement::reset()
{
    if (pg_) {
        pg_->reset();
        return;
    }
    // The return code is ignored because it only repeats the error of the last step, which step
    // has already raised.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// ---- Connection ----

Connection::Connection(sqlite3* db, StoreAddress address) : db_(db), address_(std::move(address)) {}

Connection::Connection(std::unique_ptr<pg::Session> session, StoreAddress address)
    : pg_(std::move(session)), address_(std::move(address))
{
}

Connection::~Connection()
{
    // Cached statements are finalized before the close; sqlite3_close_v2 would otherwise keep the
    // database open until the last of them is gone.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close_v2(db_);
}

pg_conn* Connection::pg_handle() const { return pg_ ? pg_->conn : nullptr; }

std::shared_ptr<Connection> Connection::open(const StoreAddress& address, OpenMode mode)
{
    if (!address.is_postgres()) return open(address.path, mode);
    std::shared_ptr<Connection> conn(new Connection(pg::Session::connect(address), address));
    conn->mode_ = mode;
    conn->pid_ = pg::backend_pid(*conn->pg_);
    conn->set_busy_timeout(BUSY_TIMEOUT);
    if (mode == OpenMode::ReadOnly) conn->exec_script("SET default_transaction_read_only = on");
    // A schema of a newer program: this one reads it and refuses every write.
    if (conn->scalar("SELECT to_regclass('orsanel_schema') IS NOT NULL").as_int() == 1 &&
        conn->scalar("SELECT max(version) FROM orsanel_schema").as_int() > SCHEMA_VERSION) {
        conn->pg_->write_refusal = NEWER_SCHEMA_MESSAGE;
        conn->exec_script("SET default_transaction_read_only = on");
    }
    return conn;
}

std::shared_ptr<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode)
{
    // Full mutex mode lets several threads use the same handle.
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_utf8(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. It carries the message and must
        // still be closed; it is null only when no memory was left for it.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError(message, rc);
    }
    // Only primary codes are reported, so a unique violation comes back as SQLITE_CONSTRAINT (19)
    // and not as its extended form, 2067.
    sqlite3_extended_result_codes(db, 0);
    // A file may come from anywhere (a backup chosen by the user): no SQL may damage it on
    // purpose (writable schema and the like), and nothing stored in its schema (a view, a
    // trigger, a default) may call a function with side effects.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        throw DatabaseError(message, SQLITE_ERROR);
    }
    std::shared_ptr<Connection> conn(new Connection(db, StoreAddress(path)));
    conn->set_busy_timeout(BUSY_TIMEOUT);
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it is set
    // at each opening. From the construction above onwards, conn closes the handle if a step
    // throws.
    conn->exec_script("PRAGMA foreign_keys = ON;");
    return conn;
}

void Connection::raise(int code) const
{
    if (pg_) pg_->raise(nullptr);
    throw DatabaseError(sqlite3_errmsg(db_), code);
}

// The script may hold several statements. SQLite stops at the first failure, and outside a
// transaction the statements before it stay applied.
void Connection::exec_script(const std::string& sql)
{
    auto guard = lock();
    if (pg_) {
        pg_->exec(sql);
        return;
    }
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The message is copied before SQLite's buffer is freed.
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DatabaseError(message, rc);
    }
}

int Connection::backend_pid() const { return pid_; }

// The name goes into the SQL as it stands, so it must be a valid identifier. It is remembered only
// once LISTEN has succeeded, for reconnect to repeat.
void Connection::listen(const std::string& channel)
{
    if (!pg_) return;
    auto guard = lock();
    pg_->exec("LISTEN " + channel);
    channels_.push_back(channel);
}

int Connection::socket() const { return pg_ ? pg::socket_of(*pg_) : -1; }

// Adds to into without clearing it. Notifications already received are delivered even when the
// result is false; SQLite has no link to lose and gives true.
bool Connection::take_notifications(std::vector<Notification>& into)
{
    if (!pg_) return true;
    auto guard = lock();
    std::vector<std::pair<int, std::string>> taken;
    const bool alive = pg::take_notifications(*pg_, taken);
    for (auto& [sender, payload] : taken) into.push_back({sender, std::move(payload)});
    return alive;
}

bool Connection::lost() const { return pg_ && pg::lost(*pg_); }

void Connection::reconnect()
{
    if (!pg_) return;
    // Connected before the lock is taken: the threads sharing this connection wait only for the swap.
    auto fresh = pg::Session::connect(address_);
    auto guard = lock();
    fresh->write_refusal = pg_->write_refusal;
    // After the swap, fresh holds the old session and is destroyed with its statement cache, so no
    // Statement made from that session may be used afterwards. The calls below then act on the new
    // one.
    std::swap(pg_, fresh);
    fresh.reset();
    pid_ = pg::backend_pid(*pg_);
    // Session settings and LISTEN do not carry over to a new session, so each is applied again.
    // exec_script takes the lock already held here, so that lock must allow re-entry by the same
    // thread.
    set_busy_timeout(busy_timeout_);
    if (mode_ == OpenMode::ReadOnly || !pg_->write_refusal.empty())
        exec_script("SET default_transaction_read_only = on");
    for (const auto& channel : channels_) pg_->exec("LISTEN " + channel);
}

// Only the first statement in the text is compiled for SQLite; exec_script is the one for several.
Statement Connection::prepare(const std::string& sql)
{
    if (pg_) return Statement(*this, new pg::Statement(*pg_, sql, false), true);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) raise(rc);
    return Statement(*this, stmt, true);
}

// The exact SQL text is the key and entries are not evicted here, so values should be bound and
// not written into the text. Two live Statements with the same SQL would share one cursor and its
// bindings.
Statement Connection::cached(const std::string& sql)
{
    if (pg_) {
        auto found = pg_->cache.find(sql);
        if (found == pg_->cache.end())
            found = pg_->cache.emplace(sql, std::make_unique<pg::Statement>(*pg_, sql, true)).first;
        return Statement(*this, found->second.get(), false);
    }
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
        if (rc != SQLITE_OK) raise(rc);
        it = cache_.emplace(sql, stmt).first;
    }
    return Statement(*this, it->second, false);
}

Rows Connection::query(const std::string& sql, const std::vector<Value>& params)
{
    // Declared before the statement, so the statement is destroyed while the lock is still held.
    // The helpers below follow the same order.
    auto guard = lock();
    auto stmt = prepare(sql);
    stmt.bind_all(params);
    return stmt.all();
}

std::optional<Row> Connection::query_one(const std::string& sql, const std::vector<Value>& params)
{
    auto guard = lock();
    auto stmt = prepare(sql);
    stmt.bind_all(params);
    if (!stmt.step()) return std::nullopt;
    return stmt.row();
}

Value Connection::scalar(const std::string& sql, const std::vector<Value>& params)
{
    auto guard = lock();
    auto stmt = prepare(sql);
    stmt.bind_all(params);
    // No row and a NULL in the first column both give an empty Value; query_one tells them apart.
    if (!stmt.step()) return Value();
    return stmt.column(0);
}

std::int64_t Connection::execute(const std::string& sql, const std::vector<Value>& params)
{
    auto guard = lock();
    auto stmt = prepare(sql);
    stmt.bind_all(params);
    return stmt.run();
}

std::int64_t Connection::last_insert_id() const
{
    // The program's inserts read their ids with RETURNING; this serves SQLite's callers.
    if (pg_) return const_cast<Connection*>(this)->scalar("SELECT lastval()").as_int();
    return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const
{
    if (pg_) return pg_->in_transaction();
    // SQLite turns autocommit off while a transaction is open, so zero means yes.
    return sqlite3_get_autocommit(db_) == 0;
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout)
{
    if (pg_) {
        // The server's equivalent: how long a statement waits for a row or table lock.
        exec_script("SET lock_timeout = " + std::to_string(timeout.count()));
        // Kept only after the server has accepted it, so reconnect applies a value known to work.
        busy_timeout_ = timeout;
        return;
    }
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    busy_timeout_ = timeout;
}

// ---- Transaction ----

void Transaction::begin(Connection& conn)
{
    if (!conn.is_postgres()) {
        conn.exec_script(BEGIN);
        return;
    }
    // The advisory lock makes writers on the server take turns, much as SQLite allows one writer
    // at a time. It belongs to the transaction, and the server releases it at commit or rollback.
    conn.exec_script("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(WRITE_LOCK_KEY) + ")");
}

// Inside an open transaction this object merely joins it: it begins nothing, and neither its
// commit nor its destructor sends SQL. The outermost object decides the outcome.
Transaction::Transaction(Connection& conn) : conn_(conn), outer_(!conn.in_transaction())
{
    if (outer_) begin(conn_);
}

Transaction::~Transaction()
{
    // in_transaction is asked because SQLite may already have rolled back by itself after some
    // errors, and a ROLLBACK would then fail.
    if (outer_ && !done_ && conn_.in_transaction()) {
        try {
            conn_.exec_script("ROLLBACK");
        } catch (...) {
            // Nothing more can be done from a destructor; SQLite rolls back on close anyway.
        }
    }
}

void Transaction::commit()
{
    if (outer_ && !done_) conn_.exec_script("COMMIT");
    // Set only after COMMIT has succeeded: if it throws, the destructor still rolls back. A second
    // call does nothing.
    done_ = true;
}


Pipeline::Pipeline(Connection& conn)
{
    if (!conn.pg_) throw DatabaseError("pipeline on a connection that is not the server's", SQLITE_MISUSE);
    pipeline_ = std::make_unique<pg::Pipeline>(*conn.pg_);
}

Pipeline::~Pipeline() = default;

// The statement must come from the server connection. It is reset once sent, so the same one can
// be bound again for the next set of values before collect is called.
void Pipeline::send(Statement& statement)
{
    statement.pg_->send();
    statement.reset();
}

std::vector<Value> Pipeline::collect() { return pipeline_->collect(); }

}  // namespace orsanel
