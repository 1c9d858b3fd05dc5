#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QThread>

#include "services/search_monitor.h"

namespace orsanel {

// One worker at a time on a thread of its own, for a page or a dialog (the owner). The thread is
// the owner's child, so closing the window never destroys it; the owner stops the run before it
// goes. Each run has a new monitor, through which the GUI thread cancels it. GUI thread only.
//
// The owner makes the worker with prepare()'s monitor, connects the worker's signals to its own
// slots (they arrive queued, the worker living on the other thread), then calls start().
class WorkerRun {
public:
    explicit WorkerRun(QObject* owner);
    // Stops a run still going: a running thread is never destroyed.
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // From start() until the thread has finished and the owner heard of it.
    bool running() const { return thread_ != nullptr; }
    // True while a run goes on after its cancel was asked.
    bool cancelled() const;
    // A new monitor for the next run, to hand to its worker.
    std::shared_ptr<SearchMonitor> prepare();
    // Runs `run` of `worker` (new, without parent) on a new thread, which quits as soon as the
    // worker emits any of `last` (its final signals), straight from the worker's thread, so that
    // stop() can wait without the GUI's event loop. The worker and the thread are deleted after.
    template <class Worker, class... Last>
    void start(Worker* worker, void (Worker::*run)(), Last... last);
    // Asks the run to stop; false when nothing runs or the cancel was already asked.
    bool cancel();
    // Cancels the run and waits until its thread has finished; returns at once when idle.
    void stop();
    // Called on the owner's thread once a run's thread has finished, running() being false by then.
    void on_cleared(std::function<void()> cleared) { cleared_ = std::move(cleared); }

private:
    QThread* _new_thread(QObject* worker);
    void _clear();

    QObject* owner_;
    QPointer<QThread> thread_;
    std::shared_ptr<SearchMonitor> monitor_;
    std::function<void()> cleared_;
};

template <class Worker, class... Last>
void WorkerRun::start(Worker* worker, void (Worker::*run)(), Last... last)
{
    QThread* thread = _new_thread(worker);
    QObject::connect(thread, &QThread::started, worker, run);
    (QObject::connect(worker, last, thread, &QThread::quit, Qt::DirectConnection), ...);
    thread->start();
}

}  // namespace orsanel
