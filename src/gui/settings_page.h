#pragma once

#include <functional>

#include <QWidget>

#include "database/repositories/settings_repository.h"

namespace orsanel {

// Connection and files, automation, and backups.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsRepository settings, QWidget* parent = nullptr);

    // Tells whether a search or a watch run is in progress (a restore must wait for it).
    void set_work_probe(std::function<bool()> probe) { work_probe_ = std::move(probe); }

    SettingsRepository settings;

private:
    std::function<bool()> work_probe_;
};

}  // namespace orsanel
