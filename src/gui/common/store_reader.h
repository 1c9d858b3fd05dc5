#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include <QObject>
#include <QThread>

#include "database/store_address.h"
#include "database/connection.h"

namespace orsanel {

// Reads that may take long on a large store (pages of the companies, their count, the set of
// prospects) run here, one after the other, on a thread and a read-only connection of their own:
// the window never waits for them, nor for a worker's save. Each read's answer comes back on the
// GUI thread. Created and used on the GUI thread; the reads run on its thread and touch no widget.
class StoreReader : public QObject {
    Q_OBJECT
public:
    using Read = std::function<void(const std::shared_ptr<Connection>&)>;
    // Runs on the GUI thread after the read: nullptr when it went through, else what it threw.
    using Done = std::function<void(std::exception_ptr)>;

    StoreReader(StoreAddress database, const QString& name, QObject* parent = nullptr);
    // Lets the read in progress end (the reads queued behind it are dropped).
    ~StoreReader() override;

    // Queues `read`; `done` runs on the GUI thread, unless `receiver` or the reader is gone by then.
    void submit(QObject* receiver, Read read, Done done);

private:
    StoreAddress database_;
    QThread thread_;
    QObject* runner_ = nullptr;  // lives on thread_
    std::shared_ptr<Connection> conn_;  // used on thread_ only
    std::shared_ptr<std::atomic<bool>> closing_;
};

}  // namespace orsanel
