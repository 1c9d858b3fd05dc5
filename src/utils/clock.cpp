/*
 * Keeps one replaceable clock and one replaceable sleeper for the process, both guarded by the
 * same mutex. An empty function stands for the system's behaviour, so nothing has to be installed
 * before use.
 */
#include "utils/clock.h"

#include <mutex>
#include <thread>

namespace orsanel {

namespace {
std::mutex& clock_mutex()
{
    static std::mutex m;
    return m;
}
std::function<QDateTime()>& clock_function()
{
    static std::function<QDateTime()> f;
    return f;
}
std::function<void(std::chrono::milliseconds)>& sleeper_function()
{
    static std::function<void(std::chrono::milliseconds)> f;
    return f;
}
}  // namespace

QDateTime current_time()
{
    std::lock_guard lock(clock_mutex());
    // The clock runs with the mutex held, so a replacement must not call back into these
    // functions: std::mutex is not recursive.
    if (clock_function()) return clock_function()();
    return QDateTime::currentDateTime();
}

void set_clock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(clock_mutex());
    clock_function() = std::move(clock);
}

void sleep_for(std::chrono::milliseconds duration)
{
    std::function<void(std::chrono::milliseconds)> sleeper;
    {
        std::lock_guard lock(clock_mutex());
        sleeper = sleeper_function();
    }
    // Called outside the lock: a test sleeper moves the clock, which takes the lock.
    if (sleeper) {
        // An installed sleeper also receives zero and negative durations, which the real sleep
        // skips.
        sleeper(duration);
    } else if (duration.count() > 0) {
        std::this_thread::sleep_for(duration);
    }
}

void set_sleeper(std::function<void(std::chrono::milliseconds)> sleeper)
{
    std::lock_guard lock(clock_mutex());
    sleeper_function() = std::move(sleeper);
}

}  // namespace orsanel
