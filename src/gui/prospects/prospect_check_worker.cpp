/*
 * Runs the service once and turns its result or exception into a finished, cancelled or failed
 * signal, with the monitor's progress relayed meanwhile.
 */
#include "gui/prospects/prospect_check_worker.h"

#include <exception>

namespace orsanel {

ProspectCheckWorker::ProspectCheckWorker(std::shared_ptr<ProspectCheckService> service,
                                         std::shared_ptr<SearchMonitor> monitor)
    : service_(std::move(service)), monitor_(std::move(monitor))
{
}

void ProspectCheckWorker::run()
{
    // Set before the service gets the monitor, so that its first step is already reported.
    monitor_->set_progress_callback([this](const SearchProgress& p) {
        emit progress(static_cast<int>(p.stage), p.received, p.wait_seconds);
    });
    service_->set_monitor(monitor_);
    try {
        const ProspectCheckResult result = service_->run();
        QString failures;
        if (!result.sirene_error.empty()) failures += QStringLiteral(" Sirene : ") + QString::fromStdString(result.sirene_error);
        if (!result.bodacc_error.empty()) failures += QStringLiteral(" BODACC : ") + QString::fromStdString(result.bodacc_error);
        // One source may fail and the check still finishes: a BODACC error alone gives "BODACC :
        // ..." once the leading space is trimmed.
        emit finished(result.new_alerts, failures.trimmed());
    } catch (const SearchCancelled&) {
        emit cancelled();
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(error.what()));
    }
}

}  // namespace orsanel
