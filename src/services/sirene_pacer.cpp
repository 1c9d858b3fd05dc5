#include "services/sirene_pacer.h"

#include <QCryptographicHash>
#include <sqlite3.h>

#include "config/settings.h"
#include "database/connection.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

constexpr const char* kLogName = "services.sirene_service";
// How long a request counts against the quota here.
constexpr std::int64_t kHeld = (SirenePacer::WINDOW + SirenePacer::MARGIN).count();

// A statement that finalises itself.
struct Stmt {
    sqlite3_stmt* stmt = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Stmt() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
};

}  // namespace

std::filesystem::path SirenePacer::quota_path() { return settings::DATA_DIR() / "sirene_quota.db"; }

SirenePacer& SirenePacer::shared()
{
    static SirenePacer pacer(quota_path());
    return pacer;
}

SirenePacer::SirenePacer(std::filesystem::path path) : path_(std::move(path)) {}

SirenePacer::~SirenePacer()
{
    if (db_) sqlite3_close(db_);
}

void SirenePacer::use_server(const StoreAddress& server)
{
    std::lock_guard lock(mutex_);
    server_ = server;
    server_conn_.reset();
    server_failed_at_.reset();
}

void SirenePacer::server_failed(std::int64_t now, const std::string& reason)
{
    if (!server_failed_at_)
        get_logger(kLogName)->warn("Quota Sirene : registre du serveur inutilisable ({}), decompte propre a ce processus",
                                   reason);
    server_failed_at_ = now;
    server_conn_.reset();
}

bool SirenePacer::open_server(std::int64_t now)
{
    if (server_conn_) return true;
    // A server that failed is tried again once a whole window went by, not at every request.
    if (server_failed_at_ && now - *server_failed_at_ < kHeld) return false;
    try {
        server_conn_ = Connection::open(*server_);
        // Another desktop holds the quota's lock for a few statements at most.
        server_conn_->set_busy_timeout(std::chrono::milliseconds{10'000});
    } catch (const std::exception& error) {
        server_failed(now, error.what());
        return false;
    }
    if (server_failed_at_) get_logger(kLogName)->info("Quota Sirene : registre du serveur de nouveau utilise");
    server_failed_at_.reset();
    return true;
}

bool SirenePacer::acquire_on_server(const std::string& quota_id, std::int64_t now, std::chrono::milliseconds& wait)
{
    if (!open_server(now)) return false;
    Connection& conn = *server_conn_;
    auto guard = conn.lock();
    try {
        // Its own transaction, not Transaction: that one waits for the writers' lock.
        conn.exec_script("BEGIN");
        // The lock's second key: 32 bits of the quota's name, the same in every process (FNV-1a).
        std::uint32_t hash = 2166136261u;
        for (unsigned char c : quota_id) hash = (hash ^ c) * 16777619u;
        const auto key = static_cast<std::int32_t>(hash);
        conn.scalar("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER))",
                    {Value(static_cast<long long>(QUOTA_LOCK_CLASS)), Value(static_cast<long long>(key))});
        // As in the file: times in the future (a clock set back) count as now.
        conn.execute("UPDATE sirene_requests SET sent_at = ? WHERE quota_id = ? AND sent_at > ?",
                     {Value(static_cast<long long>(now)), Value(quota_id), Value(static_cast<long long>(now))});
        conn.execute("DELETE FROM sirene_requests WHERE quota_id = ? AND sent_at <= ?",
                     {Value(quota_id), Value(static_cast<long long>(now - kHeld))});
        const auto counted = conn.query_one("SELECT count(*) AS n, min(sent_at) AS oldest FROM sirene_requests WHERE quota_id = ?",
                                            {Value(quota_id)});
        const std::int64_t count = counted ? counted->integer("n") : 0;
        const Value oldest = counted ? counted->get("oldest") : Value();
        if (count < MAX_REQUESTS) {
            conn.execute("INSERT INTO sirene_requests (quota_id, sent_at) VALUES (?, ?)",
                         {Value(quota_id), Value(static_cast<long long>(now))});
            wait = std::chrono::milliseconds{0};
        } else {
            wait = std::chrono::milliseconds{(oldest.is_null() ? now : oldest.as_int()) + kHeld - now};
        }
        conn.exec_script("COMMIT");
        return true;
    } catch (const std::exception& error) {
        try {
            if (conn.in_transaction()) conn.exec_script("ROLLBACK");
        } catch (const std::exception&) {
            // The connection goes below: the server rolls the transaction back with it.
        }
        server_failed(now, error.what());
        return false;
    }
}

std::string SirenePacer::quota_id(const std::string& api_key, const std::string& base_url)
{
    const std::string text = api_key + '\n' + base_url;
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().left(32).toStdString();
}

bool SirenePacer::open_file()
{
    if (db_) return true;
    if (file_failed_ || path_.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (sqlite3_open_v2(path_utf8(path_).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) == SQLITE_OK) {
        // Another process holds the lock for a few statements at most.
        sqlite3_busy_timeout(db_, 10'000);
        // WAL with NORMAL synchronisation: a commit costs no disk flush (a search makes one per
        // request), a process that dies leaves the record whole; a power cut may forget the last
        // requests, which only shortens one wait.
        if (sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                              "CREATE TABLE IF NOT EXISTS sent_requests (quota TEXT NOT NULL, sent_at INTEGER NOT NULL);"
                              "CREATE INDEX IF NOT EXISTS idx_sent_requests ON sent_requests (quota, sent_at);",
                         nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
    }
    get_logger(kLogName)->warn("Quota Sirene : registre {} inutilisable ({}), decompte propre a ce processus",
                                  path_utf8(path_), db_ ? sqlite3_errmsg(db_) : "ouverture impossible");
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    file_failed_ = true;
    return false;
}

bool SirenePacer::acquire_in_file(const std::string& quota_id, std::int64_t now, std::chrono::milliseconds& wait)
{
    if (!open_file()) return false;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    bool ok = true;
    auto run = [&](const char* sql, auto bind, auto read) {
        Stmt s(db_, sql);
        if (!s) return ok = false;
        bind(s.stmt);
        int rc;
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) read(s.stmt);
        if (rc != SQLITE_DONE) ok = false;
        return ok;
    };
    auto nothing = [](sqlite3_stmt*) {};
    // A clock set back would leave times in the future: they count as now, so that no wait ever
    // exceeds the window.
    run("UPDATE sent_requests SET sent_at = ?1 WHERE sent_at > ?1",
        [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, now); }, nothing);
    run("DELETE FROM sent_requests WHERE sent_at <= ?1",
        [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, now - kHeld); }, nothing);
    std::int64_t count = 0;
    std::int64_t oldest = now;
    run("SELECT count(*), min(sent_at) FROM sent_requests WHERE quota = ?1",
        [&](sqlite3_stmt* s) { sqlite3_bind_text(s, 1, quota_id.c_str(), -1, SQLITE_TRANSIENT); },
        [&](sqlite3_stmt* s) {
            count = sqlite3_column_int64(s, 0);
            if (sqlite3_column_type(s, 1) != SQLITE_NULL) oldest = sqlite3_column_int64(s, 1);
        });
    if (ok && count < MAX_REQUESTS) {
        run("INSERT INTO sent_requests (quota, sent_at) VALUES (?1, ?2)",
            [&](sqlite3_stmt* s) {
                sqlite3_bind_text(s, 1, quota_id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(s, 2, now);
            },
            nothing);
        wait = std::chrono::milliseconds{0};
    } else {
        wait = std::chrono::milliseconds{oldest + kHeld - now};
    }
    if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

std::chrono::milliseconds SirenePacer::acquire_in_memory(std::int64_t now)
{
    for (auto& sent : sent_)
        if (sent > now) sent = now;
    while (!sent_.empty() && now - sent_.front() >= kHeld) sent_.pop_front();
    if (static_cast<int>(sent_.size()) < MAX_REQUESTS) {
        sent_.push_back(now);
        return std::chrono::milliseconds{0};
    }
    return std::chrono::milliseconds{sent_.front() + kHeld - now};
}

std::chrono::milliseconds SirenePacer::try_acquire(const std::string& quota_id)
{
    std::lock_guard lock(mutex_);
    // Read under the lock, so that the times are kept in order.
    const std::int64_t now = current_time().toMSecsSinceEpoch();
    std::chrono::milliseconds wait{0};
    if (server_ ? acquire_on_server(quota_id, now, wait) : acquire_in_file(quota_id, now, wait)) {
        // The in-memory count follows too, so that a record that fails later starts from the truth.
        if (wait.count() == 0) acquire_in_memory(now);
        return wait;
    }
    return acquire_in_memory(now);
}

void SirenePacer::reset()
{
    std::lock_guard lock(mutex_);
    sent_.clear();
    if (server_) {
        if (!open_server(current_time().toMSecsSinceEpoch())) return;
        try {
            server_conn_->execute("DELETE FROM sirene_requests");
        } catch (const std::exception& error) {
            server_failed(current_time().toMSecsSinceEpoch(), error.what());
        }
        return;
    }
    if (open_file()) sqlite3_exec(db_, "DELETE FROM sent_requests", nullptr, nullptr, nullptr);
}

}  // namespace orsanel
