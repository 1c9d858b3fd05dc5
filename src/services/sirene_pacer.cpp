#include "services/sirene_pacer.h"

#include <QCryptographicHash>
#include <sqlite3.h>

#include "config/settings.h"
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
    if (acquire_in_file(quota_id, now, wait)) {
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
    if (open_file()) sqlite3_exec(db_, "DELETE FROM sent_requests", nullptr, nullptr, nullptr);
}

}  // namespace orsanel
