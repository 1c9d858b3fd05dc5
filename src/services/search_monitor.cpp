#include "services/search_monitor.h"

#include <algorithm>

#include "utils/clock.h"

namespace orsanel {

namespace {
// A cancel is seen within this time during a wait.
constexpr std::chrono::milliseconds kWaitSlice{100};
}  // namespace

SearchCancelled::SearchCancelled() : std::runtime_error("Recherche annulee.") {}

void SearchMonitor::cancel() { cancelled_.store(true); }

bool SearchMonitor::cancelled() const { return cancelled_.load(); }

void SearchMonitor::throw_if_cancelled() const
{
    if (cancelled()) throw SearchCancelled();
}

void SearchMonitor::set_progress_callback(std::function<void(const SearchProgress&)> cb)
{
    std::lock_guard lock(mutex_);
    callback_ = std::move(cb);
}

void SearchMonitor::report(const SearchProgress& p) const
{
    std::function<void(const SearchProgress&)> callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
    }
    if (callback) callback(p);
}

void wait_unless_cancelled(std::chrono::milliseconds duration, const SearchMonitor* monitor)
{
    // Counted in slept time rather than against the clock, so that a wall clock set back
    // never stretches the wait.
    std::chrono::milliseconds waited{0};
    while (true) {
        if (monitor) monitor->throw_if_cancelled();
        if (waited >= duration) return;
        const auto slice = std::min(kWaitSlice, duration - waited);
        sleep_for(slice);
        waited += slice;
    }
}

}  // namespace orsanel
