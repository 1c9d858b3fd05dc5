#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include "database/store_address.h"

namespace orsanel {

class Connection;

// Makes today's daily backup at interactive start on a thread and a connection of its own, so
// that the window opens at once (with the WAL journal the copy reads a consistent snapshot while
// the user works). Reports each step as a status line, then success or failure once the thread
// has ended. Built and driven on the GUI thread.
class DailyBackup : public QObject {
    Q_OBJECT
public:
    // `gate`, when given, runs on the worker thread before anything else (tests hold it there).
    explicit DailyBackup(StoreAddress database, std::function<void()> gate = {},
                         QObject* parent = nullptr);
    ~DailyBackup() override;

    // How to open the store to copy, on the worker thread; by default a connection of its own to
    // `database_path`. In team mode, the connection to the server: the copy is then a snapshot
    // (BackupService). Set before start().
    void set_source(std::function<std::shared_ptr<Connection>()> open) { open_source_ = std::move(open); }

    void start();
    bool running() const;
    // Blocks until the worker thread has ended; returns at once when it has.
    void wait();
    // Once ended: the failure's message, or nothing after a success.
    std::optional<QString> failure() const;

    static QString stage_text(int stage);

signals:
    void progress(const QString& text);
    void succeeded(const QString& path);
    // Emitted after the worker thread has ended, with the failure's message.
    void failed(const QString& message);

private:
    void _run();
    void _finished();

    StoreAddress database_;
    std::function<void()> gate_;
    std::function<std::shared_ptr<Connection>()> open_source_;
    QPointer<QThread> thread_;
    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<QString> failure_;
    QString path_;
};

}  // namespace orsanel
