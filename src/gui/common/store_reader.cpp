/*
 * Runs queued reads on one worker thread and posts each outcome back to the GUI thread. submit
 * wraps a read in a job for runner_, whose event queue keeps the order, and the destructor queues
 * the thread's quit behind those jobs.
 */
#include "gui/common/store_reader.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>

namespace orsanel {

StoreReader::StoreReader(StoreAddress database, const QString& name, QObject* parent)
    : QObject(parent), database_(std::move(database)), closing_(std::make_shared<std::atomic<bool>>(false))
{
    thread_.setObjectName(name);
    runner_ = new QObject;
    runner_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, runner_, &QObject::deleteLater);
    thread_.start();
}

StoreReader::~StoreReader()
{
    // Reads still queued are skipped; the one running ends on its own.
    closing_->store(true);
    QMetaObject::invokeMethod(runner_, [this] { thread_.quit(); }, Qt::QueuedConnection);
    // The jobs use `this` on the thread, so the members must outlive it.
    thread_.wait();
}

void StoreReader::submit(QObject* receiver, Read read, Done done)
{
    QPointer<StoreReader> self(this);
    QPointer<QObject> target(receiver);
    auto job = [this, self, target, closing = closing_, read = std::move(read), done = std::move(done)]() mutable {
        if (closing->load()) return;
        std::exception_ptr failure;
        try {
            // Opened by the first read; if opening fails, conn_ stays empty and the next read
            // tries again.
            if (!conn_) conn_ = Connection::open(database_, Connection::OpenMode::ReadOnly);
            read(conn_);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [self, target, done = std::move(done), failure] {
                // Checked on the GUI thread, where both objects are used, just before the call.
                if (self && target && done) done(failure);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(runner_, std::move(job), Qt::QueuedConnection);
}

}  // namespace orsanel
