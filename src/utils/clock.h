#pragma once

#include <functional>

#include <QDateTime>

namespace orsanel {

// The one source of "now" and "today" in local time. Tests set a fixed or moving clock so
// that date windows, ages, file names and reminders can be checked without the calendar.
QDateTime current_time();

// Replaces the clock (nullptr restores the system clock). Meant for tests and benchmarks.
void set_clock(std::function<QDateTime()> clock);

}  // namespace orsanel
