#include "gui/common/store_writer.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>

#include <sqlite3.h>

#include "gui/common/store_changes.h"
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

void StoreWriter::refuse_writes(const QString& message)
{
    const bool back = !refusal_.isEmpty() && message.isEmpty();
    refusal_ = message;
    // The connection of before the loss is dead: the next write opens a new one.
    if (back) QMetaObject::invokeMethod(runner_, [this] { conn_.reset(); }, Qt::QueuedConnection);
}

void StoreWriter::submit(QObject* receiver, Write write, Done done)
{
    if (!refusal_.isEmpty()) {
        // Refused before anything is sent; told from the event loop, as a write's end always is.
        auto failure = std::make_exception_ptr(DatabaseError(refusal_.toStdString(), SQLITE_IOERR, "08006"));
        QPointer<QObject> target(receiver);
        QMetaObject::invokeMethod(
            this, [target, done = std::move(done), failure] {
                if (target && done) done(failure);
            },
            Qt::QueuedConnection);
        return;
    }
    ++pending_;
    emit pending_changed(pending_);
    QPointer<StoreWriter> self(this);
    QPointer<QObject> target(receiver);
    // Counted as writing work from now until it is through: a restore waits for it.
    auto job = [this, self, target, write = std::move(write), done = std::move(done),
                writing = WritingWork::begin()]() mutable {
        std::exception_ptr failure;
        bool lost = false;
        try {
            if (!conn_) {
                conn_ = Connection::open(database_, Connection::OpenMode::ReadWrite);
                backend_pid_ = conn_->backend_pid();
            }
            write(conn_);
        } catch (const std::exception& error) {
            failure = std::current_exception();
            // The server rolled back what was in flight; the next write opens a new connection.
            if (is_connection_lost(error)) {
                lost = true;
                conn_.reset();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Also when the write kept its failure to itself (a card refused among others).
        if (conn_ && conn_->lost()) {
            lost = true;
            conn_.reset();
        }
        writing.reset();
        // Back on the GUI thread; dropped with its receiver or the writer.
        QMetaObject::invokeMethod(
            this,
            [self, target, done = std::move(done), failure, lost] {
                if (!self) return;
                --self->pending_;
                emit self->pending_changed(self->pending_);
                if (lost) emit self->connection_lost();
                if (target && done) done(failure);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(runner_, std::move(job), Qt::QueuedConnection);
}

}  // namespace orsanel
