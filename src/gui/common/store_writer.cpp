#include "gui/common/store_writer.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>

#include "gui/common/writing_work.h"

namespace orsanel {

namespace {

StoreWriter* installed_writer = nullptr;

}  // namespace

StoreWriter* store_writer() { return installed_writer; }

void set_store_writer(StoreWriter* writer) { installed_writer = writer; }

StoreWriter::StoreWriter(StoreAddress database, QObject* parent) : QObject(parent), database_(std::move(database))
{
    thread_.setObjectName(QStringLiteral("store-writer"));
    runner_ = new QObject;
    runner_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, runner_, &QObject::deleteLater);
    thread_.start();
}

StoreWriter::~StoreWriter()
{
    if (installed_writer == this) installed_writer = nullptr;
    // Queued behind the writes in hand, so that each of them runs first.
    QMetaObject::invokeMethod(runner_, [this] { thread_.quit(); }, Qt::QueuedConnection);
    thread_.wait();
}

void StoreWriter::submit(QObject* receiver, Write write, Done done)
{
    ++pending_;
    emit pending_changed(pending_);
    QPointer<StoreWriter> self(this);
    QPointer<QObject> target(receiver);
    // Counted as writing work from now until it is through: a restore waits for it.
    auto job = [this, self, target, write = std::move(write), done = std::move(done),
                writing = WritingWork::begin()]() mutable {
        std::exception_ptr failure;
        try {
            if (!conn_) conn_ = Connection::open(database_, Connection::OpenMode::ReadWrite);
            write(conn_);
        } catch (...) {
            failure = std::current_exception();
        }
        writing.reset();
        // Back on the GUI thread; dropped with its receiver or the writer.
        QMetaObject::invokeMethod(
            this,
            [self, target, done = std::move(done), failure] {
                if (!self) return;
                --self->pending_;
                emit self->pending_changed(self->pending_);
                if (target && done) done(failure);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(runner_, std::move(job), Qt::QueuedConnection);
}

}  // namespace orsanel
