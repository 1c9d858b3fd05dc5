#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace orsanel {

// Where a running search stands, as its monitor reports it.
struct SearchProgress {
    enum class Stage { Fetching, Waiting, Saving };
    Stage stage = Stage::Fetching;
    std::int64_t received = 0;  // establishments received so far in this search
    std::int64_t total = -1;    // header.total announced by the first page, -1 when unknown
    int wait_seconds = 0;       // Stage::Waiting: how long the pacing (or a 429) makes us wait
};

// Raised when the user cancelled; what() is "Recherche annulee."
class SearchCancelled : public std::runtime_error {
public:
    SearchCancelled();
};

// Shared by the GUI thread (cancel) and the worker thread (progress, checks). Thread-safe.
class SearchMonitor {
public:
    void cancel();
    bool cancelled() const;
    void throw_if_cancelled() const;  // throws SearchCancelled
    // Set before the run; called on the worker thread by report().
    void set_progress_callback(std::function<void(const SearchProgress&)> cb);
    void report(const SearchProgress& p) const;

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::function<void(const SearchProgress&)> callback_;
};

// Waits `duration` through the sleep seam, in slices short enough to notice a cancel through
// `monitor` (which may be null) promptly; throws SearchCancelled then.
void wait_unless_cancelled(std::chrono::milliseconds duration, const SearchMonitor* monitor);

}  // namespace orsanel
