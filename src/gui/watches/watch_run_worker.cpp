/*
 * Runs the given watches one after the other and reports each outcome as a signal. run() attaches
 * the shared monitor to the service, through which progress comes out and a cancel comes in. An
 * exception from a watch becomes failed() or cancelled(), and done() closes the series.
 */
#include "gui/watches/watch_run_worker.h"

#include <exception>

namespace orsanel {

bool watch_key_problem(const QString& message) { return message.contains(QStringLiteral("Cle API INSEE")); }

WatchRunWorker::WatchRunWorker(std::shared_ptr<WatchService> service, std::vector<std::int64_t> watch_ids,
                               std::shared_ptr<SearchMonitor> monitor)
    : service_(std::move(service)), watch_ids_(std::move(watch_ids)), monitor_(std::move(monitor))
{
}

void WatchRunWorker::run()
{
    monitor_->set_progress_callback([this](const SearchProgress& p) { emit progress(p); });
    service_->company_service->sirene_service->set_monitor(monitor_);
    const int count = static_cast<int>(watch_ids_.size());
    for (int i = 0; i < count; ++i) {
        // A cancel between two watches starts no further one.
        if (monitor_->cancelled()) {
            emit cancelled();
            break;
        }
        const std::int64_t watch_id = watch_ids_[static_cast<size_t>(i)];
        emit watch_started(watch_id, i + 1, count);
        try {
            emit finished(service_->run_now(watch_id));
        } catch (const SearchCancelled&) {
            // Handled ahead of the general cases below, which would report a cancel as a failure.
            emit cancelled();
            break;
        } catch (const std::exception& error) {
            const QString message = QString::fromStdString(error.what());
            emit failed(message);
            // Every later watch would be refused for the same key.
            if (watch_key_problem(message)) break;
        } catch (...) {
            emit failed(QStringLiteral("Erreur inconnue"));
        }
    }
    // The callback captures this worker, while the monitor is shared and may outlive it, so it is
    // removed before done().
    monitor_->set_progress_callback(nullptr);
    emit done();
}

}  // namespace orsanel
