#include "services/sirene_pacer.h"

#include "utils/clock.h"

namespace orsanel {

SirenePacer& SirenePacer::shared()
{
    static SirenePacer pacer;
    return pacer;
}

std::chrono::milliseconds SirenePacer::try_acquire()
{
    std::lock_guard lock(mutex_);
    // Read under the lock, so that the times are kept in order.
    const std::int64_t now = current_time().toMSecsSinceEpoch();
    // A clock set back would leave times in the future: they count as now, so that no wait
    // ever exceeds the window.
    for (auto& sent : sent_)
        if (sent > now) sent = now;
    while (!sent_.empty() && now - sent_.front() >= WINDOW.count()) sent_.pop_front();
    if (static_cast<int>(sent_.size()) < MAX_REQUESTS) {
        sent_.push_back(now);
        return std::chrono::milliseconds{0};
    }
    return std::chrono::milliseconds{sent_.front() + WINDOW.count() - now};
}

void SirenePacer::reset()
{
    std::lock_guard lock(mutex_);
    sent_.clear();
}

}  // namespace orsanel
