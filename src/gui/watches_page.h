#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/background_work.h"
#include "gui/service_factory.h"
#include "services/watch_service.h"

namespace orsanel {

// The saved watches, their results and their runs on a worker thread.
class WatchesPage : public QWidget, public BackgroundWork {
    Q_OBJECT
public:
    WatchesPage(WatchRepository repository, ServiceFactory service_factory, ProspectRepository prospect_repository,
                QWidget* parent = nullptr);

    // Re-reads the watches; keeps the current selection unless a watch id is given.
    void refresh(std::optional<std::int64_t> select_watch_id = std::nullopt);

    bool work_running() const override { return false; }
    void stop_work() override {}

    WatchRepository repository;
    ServiceFactory service_factory;
    ProspectRepository prospect_repository;

signals:
    void search_requested();
    void settings_requested();
    void changed();
    void run_completed(const orsanel::WatchRunResult& result);
};

}  // namespace orsanel
