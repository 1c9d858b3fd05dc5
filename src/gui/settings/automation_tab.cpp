/*
 * Builds the form for the daily run and the periodic reports from the stored settings, and on save
 * sends the schedule to the system before keeping it. The constructor reads each setting with a
 * default and copes with stored text that does not parse. save_automation depends on its order:
 * the scheduler is configured first, the four settings follow in one call, and a failed write
 * leads to a second configure from the values still stored. The scheduler's kind, systemd timer or
 * not, picks the wording throughout.
 */
#include "gui/settings/automation_tab.h"

#include <exception>
#include <string>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/common/failure_text.h"
#include "gui/common/page_helpers.h"
#include "gui/settings/settings_widgets.h"
#include "gui/common/ui_seams.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

using settings_widgets::make_button;
using settings_widgets::wrapped;

// The widgets are created without a parent. Placing them in layouts that belong to this tab gives
// them one, so Qt deletes them with the tab.
AutomationTab::AutomationTab(SettingsRepository& repository, QWidget* parent) : QWidget(parent), repository_(repository)
{
    auto* layout = new QVBoxLayout(this);
    const bool systemd = scheduler_.kind() == SchedulerService::Kind::SystemdTimer;
    layout->addWidget(section_title(systemd ? QStringLiteral("Veilles automatiques") : QStringLiteral("Veilles automatiques Windows")));
    layout->addWidget(wrapped(systemd ? "Une minuterie systemd de votre session (orsanel.timer) lancera les veilles actives "
                                        "a l'heure choisie, meme lorsque l'application est fermee."
                                      : "Windows lancera les veilles actives a l'heure choisie, meme lorsque l'application "
                                        "est fermee."));

    schedule_enabled_ = new QCheckBox(QStringLiteral("Activer l'execution quotidienne"));
    schedule_enabled_->setObjectName(QStringLiteral("scheduleEnabled"));
    // The flag is stored as text and only an exact "1" ticks the box; a value such as "true" reads
    // as off.
    schedule_enabled_->setChecked(repository_.get("schedule_enabled", "0") == "1");
    schedule_time_ = new QTimeEdit;
    schedule_time_->setObjectName(QStringLiteral("scheduleTime"));
    schedule_time_->setDisplayFormat(QStringLiteral("HH:mm"));
    // Text that does not match HH:mm, such as "25:00" or an empty string, gives an invalid QTime,
    // and the editor then starts at 08:00.
    QTime stored_time = QTime::fromString(QString::fromStdString(repository_.get("schedule_time", "08:00")), QStringLiteral("HH:mm"));
    schedule_time_->setTime(stored_time.isValid() ? stored_time : QTime(8, 0));
    auto_report_ = new QCheckBox(QStringLiteral("Generer periodiquement les rapports Excel et PDF"));
    auto_report_->setObjectName(QStringLiteral("autoReport"));
    auto_report_->setChecked(repository_.get("auto_report", "0") == "1");
    report_interval_ = new QComboBox;
    report_interval_->setObjectName(QStringLiteral("reportInterval"));
    // Each item carries its number of days as data, so lookup and saving work on 7, 30 or 90 and
    // not on the label.
    for (int days : {7, 30, 90}) report_interval_->addItem(QStringLiteral("Tous les %1 jours").arg(days), days);
    QString interval_text = QString::fromStdString(trim(repository_.get("report_interval_days", "30")));
    // Blank stored text counts as 30 days, unlike unreadable text, which ends at the first item.
    if (interval_text.isEmpty()) interval_text = QStringLiteral("30");
    bool interval_ok = false;
    const int interval = interval_text.toInt(&interval_ok);
    // "30" is found at index 1. "45" is a number but not in the list, and "abc" is no number: both
    // give -1, so the box shows index 0, 7 days, and the next save stores that.
    const int interval_index = interval_ok ? report_interval_->findData(interval) : -1;
    report_interval_->setCurrentIndex(interval_index >= 0 ? interval_index : 0);

    schedule_time_->setMinimumWidth(120);
    report_interval_->setMinimumWidth(200);
    auto* form = new QFormLayout;
    // The fields keep their own size when the window widens; the minimum widths above stop them
    // from being too narrow.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Planification"), schedule_enabled_);
    form->addRow(QStringLiteral("Heure quotidienne"), schedule_time_);
    form->addRow(QStringLiteral("Rapports"), auto_report_);
    form->addRow(QStringLiteral("Frequence"), report_interval_);
    level_form_labels(form);
    layout->addLayout(form);

    scheduler_status_ = new QLabel(_scheduler_status_text());
    scheduler_status_->setWordWrap(true);
    scheduler_status_->setObjectName(QStringLiteral("schedulerStatus"));
    layout->addWidget(scheduler_status_);
    save_automation_button_ = make_button("Enregistrer l'automatisation", "saveAutomationButton");
    auto* row = new QHBoxLayout;
    row->addWidget(save_automation_button_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    connect(save_automation_button_, &QPushButton::clicked, this, &AutomationTab::save_automation);
}

// Availability is asked before is_configured, so that an unreachable systemctl is not reported as
// a missing timer. It matters only for systemd; the other branch returns first.
QString AutomationTab::_scheduler_status_text() const
{
    if (scheduler_.kind() != SchedulerService::Kind::SystemdTimer)
        return scheduler_.is_configured() ? QStringLiteral("Tache Windows detectee.") : QStringLiteral("Aucune tache Windows active.");
    // Where systemctl --user is absent the page says so; saving then writes nothing.
    if (!scheduler_.available())
        return QStringLiteral("systemctl --user est absent ou injoignable sur ce systeme : l'execution quotidienne ne "
                              "peut pas etre programmee.");
    return scheduler_.is_configured() ? QStringLiteral("Minuterie systemd detectee (orsanel.timer).")
                                      : QStringLiteral("Aucune minuterie systemd active.");
}

void AutomationTab::save_automation()
{
    const bool enabled = schedule_enabled_->isChecked();
    // The time is formatted once, for example "07:05", and the same text goes to the scheduler and
    // to the settings, in the format the constructor parses back.
    const std::string time_text = schedule_time_->time().toString(QStringLiteral("HH:mm")).toStdString();
    try {
        // Called for an unticked box too: passing false is how a daily run set up before is turned
        // off.
        scheduler_.configure(enabled, time_text);
    } catch (const std::exception& error) {
        // SchedulerError, or the tool that cannot be started at all: nothing is stored.
        const bool systemd = scheduler_.kind() == SchedulerService::Kind::SystemdTimer;
        dialogs().critical(this, systemd ? QStringLiteral("Planification systemd") : QStringLiteral("Planification Windows"),
                           QString::fromStdString(error.what()));
        return;
    }
    try {
        // The four values go in one call, so a failure cannot leave a new time beside an old flag.
        // The restore below relies on that when it reads the settings back.
        repository_.set_many({{"schedule_enabled", enabled ? "1" : "0"},
                              {"schedule_time", time_text},
                              {"auto_report", auto_report_->isChecked() ? "1" : "0"},
                              {"report_interval_days", std::to_string(report_interval_->currentData().toInt())}});
    } catch (const std::exception& error) {
        // The task goes back to what the stored settings say, so that the two never disagree.
        try {
            // This can throw as well, from the scheduler or from reading the settings. That second
            // failure is only logged, and the dialog still reports the first one, which the user
            // can act on.
            scheduler_.configure(repository_.get("schedule_enabled", "0") == "1", repository_.get("schedule_time", "08:00"));
        } catch (const std::exception& restore_error) {
            get_logger()->error("Automatisation : retour de la tache impossible : {}", restore_error.what());
        }
        dialogs().critical(this, QStringLiteral("Automatisation"),
                           QStringLiteral("Impossible d'enregistrer l'automatisation : ") + failure_text(error));
        return;
    }
    const bool systemd = scheduler_.kind() == SchedulerService::Kind::SystemdTimer;
    // Reached only when both writes went through, so the text follows from what was just accepted
    // and the scheduler is not asked again.
    scheduler_status_->setText(!enabled ? QStringLiteral("Planification desactivee.")
                               : systemd ? QStringLiteral("Minuterie systemd active.")
                                         : QStringLiteral("Tache Windows active."));
    dialogs().information(this, QStringLiteral("Automatisation"), QStringLiteral("Automatisation enregistree."));
}

}  // namespace orsanel
