/*
 * Measures how long the GUI thread is kept from its event loop: start() resets the worst delay,
 * each tick compares itself with the one before, and stop() returns the largest in milliseconds.
 */
#pragma once

#include <algorithm>
#include <chrono>

#include <QObject>
#include <QTimer>

namespace orsanel::bench {

// A 10 ms timer on the GUI thread that records how late it fires.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            const auto now = std::chrono::steady_clock::now();
            // A tick 60 ms after the previous one counts as 50 ms late.
            const double late = std::chrono::duration<double, std::milli>(now - last_).count() - 10.0;
            worst_ = std::max(worst_, late);
            last_ = now;
        });
    }
    void start()
    {
        worst_ = 0;
        last_ = std::chrono::steady_clock::now();
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(10);
    }
    double stop()
    {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    double worst_ = 0;
};

}  // namespace orsanel::bench
