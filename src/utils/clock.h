#pragma once

#include <chrono>
#include <functional>

#include <QDateTime>

namespace orsanel {

// The one source of "now" and "today" in local time. Tests set a fixed or moving clock so
// that date windows, ages, file names and reminders can be checked without the calendar.
QDateTime current_time();

// Replaces the clock (nullptr restores the system clock). Meant for tests and benchmarks.
void set_clock(std::function<QDateTime()> clock);

// Blocks the calling thread for `duration` (the registry client's waits go through it). Callers
// that must notice a cancellation sleep in short slices.
void sleep_for(std::chrono::milliseconds duration);

// Replaces the sleeper (nullptr restores real sleeping). A test sleeper moves the test clock
// forward instead of waiting.
void set_sleeper(std::function<void(std::chrono::milliseconds)> sleeper);

}  // namespace orsanel
