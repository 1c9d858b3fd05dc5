/*
 * Builds the date and time field used to enter a reminder and turns its value into the text that
 * is stored.
 */
#include "gui/prospects/reminder_field.h"

#include "utils/clock.h"

namespace orsanel {

QDateTimeEdit* make_reminder_field(const QString& object_name)
{
    QDateTime start = current_time().addDays(1);
    // At 14:37:52 the field starts tomorrow at 14:37:00, since QTime built from hour and minute
    // has zero seconds.
    start.setTime(QTime(start.time().hour(), start.time().minute()));
    auto* field = new QDateTimeEdit(start);
    field->setObjectName(object_name);
    field->setCalendarPopup(true);
    field->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    field->setEnabled(false);
    return field;
}

QString reminder_text(const QDateTimeEdit& field)
{
    return field.dateTime().toString(QString::fromLatin1(REMINDER_FORMAT));
}

}  // namespace orsanel
