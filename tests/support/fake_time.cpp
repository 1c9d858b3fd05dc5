/*
 * The installed clock and sleeper share now_ under mutex_, so a sleep on one thread moves the time
 * that the others read.
 */
#include "support/fake_time.h"

#include "utils/clock.h"

namespace orsanel::test {

FakeTime::FakeTime(QDateTime start) : now_(std::move(start))
{
    set_clock([this] { return now(); });
    set_sleeper([this](std::chrono::milliseconds duration) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            now_ = now_.addMSecs(duration.count());
            slept_ += duration;
            // The action is copied under the lock but run after its release, because it may call
            // now() or advance(), which take the same non-recursive mutex.
            action = on_sleep_;
        }
        if (action) action();
    });
}

FakeTime::~FakeTime()
{
    // Both hooks capture `this`, so they must go before the members do.
    set_sleeper(nullptr);
    set_clock(nullptr);
}

QDateTime FakeTime::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeTime::advance(std::chrono::milliseconds by)
{
    std::lock_guard lock(mutex_);
    now_ = now_.addMSecs(by.count());
}

std::chrono::milliseconds FakeTime::slept() const
{
    std::lock_guard lock(mutex_);
    return slept_;
}

void FakeTime::on_sleep(std::function<void()> action)
{
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(action);
}

}  // namespace orsanel::test
