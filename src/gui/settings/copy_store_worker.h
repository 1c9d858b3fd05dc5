#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "services/search_monitor.h"
#include "services/store_copy.h"

namespace orsanel {

// A whole copy between two stores, as the copy dialog runs it: given the progress to report and
// the cancel to heed, it opens what it needs, copies, and returns what it wrote.
using StoreCopyJob = std::function<StoreCopyResult(const StoreCopy::Progress&, const StoreCopy::Cancelled&)>;

// Runs a StoreCopyJob on its own thread (WorkerRun). Touches no widget; everything it opens is
// its own, so the interface's connection is never held by the copy. Cancelled through `monitor`.
class CopyStoreWorker : public QObject {
    Q_OBJECT
public:
    CopyStoreWorker(StoreCopyJob job, std::shared_ptr<SearchMonitor> monitor)
        : job_(std::move(job)), monitor_(std::move(monitor))
    {
    }

public slots:
    void run();

signals:
    // After each page: rows done and to do in all, and the line to show.
    void progressed(qint64 done, qint64 total, const QString& text);
    void finished(const QString& summary);
    void cancelled(const QString& message);
    void failed(const QString& message);

private:
    StoreCopyJob job_;
    std::shared_ptr<SearchMonitor> monitor_;
};

}  // namespace orsanel
