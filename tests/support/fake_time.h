#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include <QDateTime>

namespace orsanel::test {

// A clock that moves only when told or when the code under test sleeps: it installs itself as
// the clock and the sleeper (nothing really sleeps) and puts the real ones back when it goes.
class FakeTime {
public:
    explicit FakeTime(QDateTime start = QDateTime(QDate(2025, 3, 10), QTime(9, 0)));
    ~FakeTime();
    FakeTime(const FakeTime&) = delete;
    FakeTime& operator=(const FakeTime&) = delete;

    QDateTime now() const;
    void advance(std::chrono::milliseconds by);
    // Everything slept through the sleeper so far.
    std::chrono::milliseconds slept() const;
    // Called after each sleep (the clock already moved), on the sleeping thread.
    void on_sleep(std::function<void()> action);

private:
    mutable std::mutex mutex_;
    QDateTime now_;
    std::chrono::milliseconds slept_{0};
    std::function<void()> on_sleep_;
};

}  // namespace orsanel::test
