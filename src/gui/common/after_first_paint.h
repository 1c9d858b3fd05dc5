#pragma once

#include <functional>
#include <utility>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace orsanel {

// Calls `then` once, just after `widget` first paints itself, or after `at_most_ms` if it has not
// painted by then.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> then, int at_most_ms)
        : QObject(widget), then_(std::move(then))
    {
        widget->installEventFilter(this);
        QTimer::singleShot(at_most_ms, this, [this] { _fire(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // After the paint event has been handled, not within it.
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { _fire(); });
        return false;
    }

private:
    void _fire()
    {
        if (!then_) return;
        auto then = std::move(then_);
        then_ = nullptr;
        then();
    }

    std::function<void()> then_;
};

}  // namespace orsanel
