#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace orsanel {

// The Sirene API's quota, kept for the whole process: at most MAX_REQUESTS requests in any
// WINDOW (a sliding window, so the first MAX_REQUESTS of a quiet minute go at once). Shared by
// every SireneService, on any thread; time comes from the clock seam. Thread-safe.
class SirenePacer {
public:
    static constexpr int MAX_REQUESTS = 30;
    static constexpr std::chrono::milliseconds WINDOW{60'000};

    // The one pacer of the process.
    static SirenePacer& shared();

    // Counts one request and returns zero when it fits in the window now; otherwise counts
    // nothing and returns how long until it would fit (at most WINDOW).
    std::chrono::milliseconds try_acquire();

    // Forgets every request counted (tests, benchmarks).
    void reset();

private:
    std::mutex mutex_;
    std::deque<std::int64_t> sent_;  // milliseconds since the epoch, oldest first
};

}  // namespace orsanel
