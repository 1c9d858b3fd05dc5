#pragma once

#include <QDateTimeEdit>
#include <QString>

namespace orsanel {

// How reminders are stored: local date and time to the second.
inline constexpr const char* REMINDER_FORMAT = "yyyy-MM-dd HH:mm:ss";

// The reminder field of the detail editor and of the bulk dialog: a calendar pop-up shown to
// the minute, starting one day from now (seconds dropped, so that what is stored is what was
// shown), disabled until its check box is ticked.
QDateTimeEdit* make_reminder_field(const QString& object_name);

// The field's date and time in REMINDER_FORMAT.
QString reminder_text(const QDateTimeEdit& field);

}  // namespace orsanel
