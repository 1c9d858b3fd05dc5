#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "config/store_config.h"
#include "services/search_monitor.h"

namespace orsanel {

// Runs one "Tester la connexion" on its thread: made on the GUI thread with the tab's fields,
// moved to a QThread, run once. It touches no widget; it reports by queued signal.
class StoreProbeWorker : public QObject {
    Q_OBJECT
public:
    StoreProbeWorker(StoreConfig config, std::optional<std::string> password, std::shared_ptr<SearchMonitor> monitor);

public slots:
    void run();

signals:
    // `outcome` is a ProbeResult::Outcome; `usable` tells whether Orsanel could start there.
    void finished(int outcome, bool usable, const QString& message);

private:
    StoreConfig config_;
    std::optional<std::string> password_;
    std::shared_ptr<SearchMonitor> monitor_;
};

}  // namespace orsanel
