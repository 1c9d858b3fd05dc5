#pragma once

#include <atomic>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include <QObject>
#include <QThread>

#include "database/connection.h"

namespace orsanel {

// The user's own writes (add a prospect, save a detail, move a card, a journal entry...) run
// here, one after the other in the order given, on a thread and connection of their own: a
// worker's save or the daily task in another process may hold the write lock for seconds, and
// the window must not wait for it. Each write's end is told on the GUI thread. Created and used
// on the GUI thread; the writes themselves run on its thread and touch no widget.
class StoreWriter : public QObject {
    Q_OBJECT
public:
    using Write = std::function<void(const std::shared_ptr<Connection>&)>;
    // Gets nullptr when the write went through, else what it threw.
    using Done = std::function<void(std::exception_ptr)>;

    explicit StoreWriter(StoreAddress database, QObject* parent = nullptr);
    // Lets the writes in hand finish: once a write's turn comes it is short.
    ~StoreWriter() override;

    // Queues `write`; `done` then runs on the GUI thread, unless `receiver` is gone by then.
    void submit(QObject* receiver, Write write, Done done);
    // Writes queued or running.
    int pending() const { return pending_; }

    // While the server is away: every write submitted is refused at once with `message` (empty:
    // accepted again). Then its connection is opened afresh for the next write.
    void refuse_writes(const QString& message);
    // The server process of its connection (0 before the first write or on SQLite).
    int backend_pid() const { return backend_pid_; }

signals:
    // The number of writes queued or running has changed.
    void pending_changed(int count);
    // A write failed because the connection to the server went away.
    void connection_lost();

private:
    StoreAddress database_;
    QThread thread_;
    QObject* runner_ = nullptr;  // lives on thread_
    std::shared_ptr<Connection> conn_;  // used on thread_ only
    int pending_ = 0;
    QString refusal_;
    std::atomic<int> backend_pid_{0};
};

// The writer the window installs for its pages; nullptr (tests, tools) means writing at once on
// the GUI thread. GUI thread only.
StoreWriter* store_writer();
void set_store_writer(StoreWriter* writer);

}  // namespace orsanel
