#include "utils/clock.h"

#include <mutex>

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
}  // namespace

QDateTime current_time()
{
    std::lock_guard lock(clock_mutex());
    if (clock_function()) return clock_function()();
    return QDateTime::currentDateTime();
}

void set_clock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(clock_mutex());
    clock_function() = std::move(clock);
}

}  // namespace orsanel
