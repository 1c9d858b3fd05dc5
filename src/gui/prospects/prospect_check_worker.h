#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "services/prospect_check_service.h"
#include "services/search_monitor.h"

namespace orsanel {

// Builds a check over the shared connection with the current key and settings (main window).
using ProspectCheckFactory = std::function<std::shared_ptr<ProspectCheckService>()>;

// Runs one daily check of the pipeline on its thread: built on the GUI thread with its service,
// moved to a QThread, run once. It touches no widget; it reports by queued signal.
class ProspectCheckWorker : public QObject {
    Q_OBJECT
public:
    ProspectCheckWorker(std::shared_ptr<ProspectCheckService> service, std::shared_ptr<SearchMonitor> monitor);

public slots:
    void run();

signals:
    // `stage` is a SearchProgress::Stage.
    void progress(int stage, qint64 received, int wait_seconds);
    // The alerts added, and what failed of the two sources (empty when nothing failed).
    void finished(qint64 new_alerts, const QString& failures);
    void cancelled();
    void failed(const QString& message);

private:
    std::shared_ptr<ProspectCheckService> service_;
    std::shared_ptr<SearchMonitor> monitor_;
};

}  // namespace orsanel
