#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "services/search_monitor.h"
#include "services/watch_service.h"

namespace orsanel {

// The key-related messages of the Sirene client begin so; they offer the settings page, and
// stop a series since every later watch would be refused for the same key.
bool watch_key_problem(const QString& message);

// Runs one watch, or several one after the other, on its own thread. Never touches a widget.
// A cancel undoes the watch in progress (nothing of it is saved) and starts no further one.
class WatchRunWorker : public QObject {
    Q_OBJECT
public:
    WatchRunWorker(std::shared_ptr<WatchService> service, std::vector<std::int64_t> watch_ids,
                   std::shared_ptr<SearchMonitor> monitor);

public slots:
    void run();

signals:
    // A watch starts: its id, its position in the series (from 1) and the series' length.
    void watch_started(qint64 watch_id, int position, int count);
    void progress(const orsanel::SearchProgress& progress);
    // One watch has run and its results are recorded.
    void finished(const orsanel::WatchRunResult& result);
    // One watch failed with this text; nothing of it was recorded.
    void failed(const QString& message);
    void cancelled();
    // The series is over, whatever its outcome; always the last signal.
    void done();

private:
    std::shared_ptr<WatchService> service_;
    std::vector<std::int64_t> watch_ids_;
    std::shared_ptr<SearchMonitor> monitor_;
};

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::WatchRunResult)
