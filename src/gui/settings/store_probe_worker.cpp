/*
 * Probes a server with the settings it was given and reports the outcome in one signal.
 */
#include "gui/settings/store_probe_worker.h"

#include <utility>

#include "services/store_probe.h"

namespace orsanel {

StoreProbeWorker::StoreProbeWorker(StoreConfig config, std::optional<std::string> password,
                                   std::shared_ptr<SearchMonitor> monitor)
    : config_(std::move(config)), password_(std::move(password)), monitor_(std::move(monitor))
{
}

void StoreProbeWorker::run()
{
    ProbeOptions options = default_probe_options();
    // Holds its own share of the monitor, independent of the worker's lifetime.
    options.cancelled = [monitor = monitor_] { return monitor->cancelled(); };
    const ProbeResult result = probe_store(config_, password_, options);
    // The outcome travels as an int, a type queued signals carry without registration.
    emit finished(static_cast<int>(result.outcome), result.usable(), QString::fromStdString(result.message));
}

}  // namespace orsanel
