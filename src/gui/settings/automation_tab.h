#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QWidget>

#include "database/repositories/settings_repository.h"
#include "services/scheduler_service.h"

namespace orsanel {

// The settings page's daily automation: the time of the daily run and the periodic reports,
// written to the system's scheduler first and stored only once it has accepted them.
class AutomationTab : public QWidget {
    Q_OBJECT
public:
    explicit AutomationTab(SettingsRepository& repository, QWidget* parent = nullptr);

    void save_automation();

private:
    friend class SettingsPageTestAccess;

    // What the tab says of the daily run as the scheduler finds it.
    QString _scheduler_status_text() const;

    SettingsRepository& repository_;
    // The daily task's service; replaceable so that its Windows behaviour can be exercised.
    SchedulerService scheduler_;
    QCheckBox* schedule_enabled_ = nullptr;
    QTimeEdit* schedule_time_ = nullptr;
    QCheckBox* auto_report_ = nullptr;
    QComboBox* report_interval_ = nullptr;
    QLabel* scheduler_status_ = nullptr;
    QPushButton* save_automation_button_ = nullptr;
};

}  // namespace orsanel
