#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/store_address.h"

struct sqlite3;

namespace orsanel {

class Connection;

// The Sirene API's quota: at most MAX_REQUESTS requests in any WINDOW (a sliding window, so the
// first MAX_REQUESTS of a quiet minute go at once), with a MARGIN for the time a request takes to
// arrive. The quota belongs to the key, not to a
// process: the window, a second window and the daily task share it. So the requests of the last
// minute are recorded in a small SQLite file beside the database (one row per request, under a
// digest of the key and the registry's address, never the key itself), read and written in one
// IMMEDIATE transaction per request: processes take turns through SQLite's file lock, which the
// system releases when a process dies, and a transaction cut short by a crash leaves the record as
// it was. In team mode the desktops share the key, so the record lives on the team's server
// instead (table `sirene_requests`, see use_server()) and the local file is not written. When the
// record cannot be used, the pacer keeps counting in memory for this process.
// Time comes from the clock seam. Thread-safe.
class SirenePacer {
public:
    static constexpr int MAX_REQUESTS = 30;
    static constexpr std::chrono::milliseconds WINDOW{60'000};
    // The registry counts a request when it arrives, later than the moment it is counted here:
    // the first request of a search also opens its connection (name, TCP and TLS: a few round
    // trips, up to a second on a slow line) while the one sent a minute later goes at once on a
    // connection kept open, and the registry may well count by whole seconds, as its
    // X-Rate-Limit-Reset does. A request therefore stays counted here MARGIN longer than WINDOW.
    static constexpr std::chrono::milliseconds MARGIN{2'000};

    // The record beside the database: "sirene_quota.db" in DATA_DIR.
    static std::filesystem::path quota_path();
    // The one pacer of the process, over quota_path().
    static SirenePacer& shared();

    // Over the record at `path`; an empty path keeps the count in memory only.
    explicit SirenePacer(std::filesystem::path path = {});
    ~SirenePacer();
    SirenePacer(const SirenePacer&) = delete;
    SirenePacer& operator=(const SirenePacer&) = delete;

    // Counts one request of the quota `quota_id` (see quota_id()) and returns zero when it fits
    // in the window now; otherwise counts nothing and returns how long until it would fit (at
    // most WINDOW + MARGIN).
    std::chrono::milliseconds try_acquire(const std::string& quota_id = {});

    // The name of one key's quota at one registry: a digest, so the key is never written.
    static std::string quota_id(const std::string& api_key, const std::string& base_url);

    // Keeps the record on the team's server from now on, on a connection of the pacer's own:
    // one short transaction per request under a transaction-scoped advisory lock keyed by the
    // quota (QUOTA_LOCK_CLASS and the digest), so desktops take turns and a process that dies
    // holds nothing. Not the program's write transaction: a request never waits behind another
    // desktop's save. A server that cannot be used is tried again a WINDOW later; meanwhile the
    // count stays in memory.
    void use_server(const StoreAddress& server);
    // The first of the two keys of the server's advisory locks of the quotas ("ORSQ").
    static constexpr int QUOTA_LOCK_CLASS = 0x4F525351;

    // Forgets every request counted (tests, benchmarks).
    void reset();

private:
    std::chrono::milliseconds acquire_in_memory(std::int64_t now);
    // Nothing when the record cannot be used.
    bool acquire_in_file(const std::string& quota_id, std::int64_t now, std::chrono::milliseconds& wait);
    bool open_file();
    bool acquire_on_server(const std::string& quota_id, std::int64_t now, std::chrono::milliseconds& wait);
    bool open_server(std::int64_t now);
    void server_failed(std::int64_t now, const std::string& reason);

    std::mutex mutex_;
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    bool file_failed_ = false;
    std::optional<StoreAddress> server_;
    std::shared_ptr<Connection> server_conn_;
    std::optional<std::int64_t> server_failed_at_;  // when the server last failed, to try it again later
    std::deque<std::int64_t> sent_;  // in memory: milliseconds since the epoch, oldest first
};

}  // namespace orsanel
