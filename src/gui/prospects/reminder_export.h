#pragma once

#include <filesystem>
#include <string>

#include <QPushButton>

#include "database/repositories/prospect_repository.h"
#include "exports/reminder_calendar.h"
#include "utils/row.h"

namespace orsanel {

// "Exporter les rappels (.ics)" of the prospects page: the reminders of the prospects the page
// shows, written to a calendar file the user chooses. GUI thread only.
class ReminderExportButton : public QPushButton {
    Q_OBJECT
public:
    // The store's constant of the events' UIDs, kept in the settings (shared by a team's store).
    static constexpr const char* CALENDAR_KEY_SETTING = "calendar_uid_key";

    // `rows` is the page's list, which outlives the button.
    ReminderExportButton(ProspectRepository repository, const Rows& rows, QWidget* parent = nullptr);

    void export_reminders();

signals:
    // A file was written with this many events.
    void exported(int events);

private:
    // Writes the file once the store's key is known; says how it went.
    void _write(const ReminderCalendar& calendar, const std::filesystem::path& path);
    // The calendar of the rows with `key`, stamped now.
    ReminderCalendar _calendar(const std::string& key) const;

    ProspectRepository repository_;
    const Rows& rows_;
};

}  // namespace orsanel
