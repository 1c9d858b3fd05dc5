#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace orsanel {

// Where a running search stands.
struct SearchProgress {
    enum class Stage { Fetching, Waiting, Saving };
    Stage stage = Stage::Fetching;
    std::int64_t received = 0;  // establishments received so far in this search
    std::int64_t total = -1;    // header.total announced by the first page, -1 when unknown
    int wait_seconds = 0;       // Stage::Waiting: how long the pacing makes us wait
};

// Raised when the user cancelled; what() is "Recherche annulee."
class SearchCancelled : public std::runtime_error {
public:
    SearchCancelled() : std::runtime_error("Recherche annulee.") {}
};

// Shared by the GUI thread (cancel) and the worker thread (progress, checks). Thread-safe.
class SearchMonitor {
public:
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    void throw_if_cancelled() const
    {
        if (cancelled_) throw SearchCancelled();
    }
    void set_progress_callback(std::function<void(const SearchProgress&)> cb)
    {
        std::lock_guard guard(mutex_);
        callback_ = std::move(cb);
    }
    void report(const SearchProgress& p) const
    {
        std::lock_guard guard(mutex_);
        if (callback_) callback_(p);
    }

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::function<void(const SearchProgress&)> callback_;
};

}  // namespace orsanel
