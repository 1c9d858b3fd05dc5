#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace orsanel::bench {

// Seconds taken by `work`, on the steady clock.
inline double timed(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value of a set of measurements (the upper middle one for an even count).
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace orsanel::bench
