/*
 * Ties a worker, its thread and its monitor into one run. Cancelling only asks through the
 * monitor: the thread quits on a final signal of the worker, and its finished signal then brings
 * the deletions and _clear().
 */
#include "gui/common/worker_run.h"

namespace orsanel {

WorkerRun::WorkerRun(QObject* owner) : owner_(owner) {}

WorkerRun::~WorkerRun() { stop(); }

bool WorkerRun::cancelled() const { return thread_ && monitor_ && monitor_->cancelled(); }

std::shared_ptr<SearchMonitor> WorkerRun::prepare()
{
    monitor_ = std::make_shared<SearchMonitor>();
    return monitor_;
}

QThread* WorkerRun::_new_thread(QObject* worker)
{
    if (!monitor_) prepare();
    thread_ = new QThread(owner_);
    worker->moveToThread(thread_);
    // Deferred deletions still run on a thread whose event loop has ended.
    QObject::connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread_, &QThread::finished, owner_, [this] { _clear(); });
    QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    return thread_;
}

bool WorkerRun::cancel()
{
    if (!thread_ || !monitor_ || monitor_->cancelled()) return false;
    monitor_->cancel();
    return true;
}

void WorkerRun::stop()
{
    if (!thread_) return;
    if (monitor_) monitor_->cancel();
    // This wait does not run the GUI's event loop, so running() stays true until the queued
    // _clear() arrives.
    thread_->wait();
}

void WorkerRun::_clear()
{
    // Emptied before the callback, which may thus start the next run itself.
    thread_ = nullptr;
    monitor_.reset();
    if (cleared_) cleared_();
}

}  // namespace orsanel
