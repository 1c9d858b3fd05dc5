#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QDateTime>

#include "utils/row.h"

namespace orsanel {

// The prospects' reminders as an iCalendar file (RFC 5545) that calendar programs import: one
// event with an alarm per prospect whose `reminder_at` reads as a date and time.
//
// Times: `reminder_at` is the user's own wall-clock time without a zone, and the program itself
// reminds at that local time; the events keep it so, as floating times ("at 09:30 wherever the
// calendar is"), which needs no time zone definition in the file. DTSTAMP is in UTC, as the
// format requires.
//
// Identity: each event's UID is made of the prospect's id and `store_key`, a constant of the
// store, so that importing a later export of the same prospect updates its event instead of
// adding a second one, and prospects of two stores never share one.
struct ReminderCalendar {
    std::string text;  // the whole file, CRLF line ends, folded lines
    int events = 0;    // prospects written
    int skipped = 0;   // prospects left out: no reminder, or one that does not read as a time
};

// Builds the calendar of `prospects` (prospect rows: `prospect_id`, `reminder_at`, `legal_name`,
// `siret`, `city`, `next_action`, `contact_name`, `contact_email`, `contact_phone`,
// `prospect_updated_at`) stamped at `stamp`.
ReminderCalendar reminder_calendar(const Rows& prospects, const std::string& store_key, const QDateTime& stamp);

// Writes `calendar.text` to `path` through a temporary file, so that a failed write leaves any
// earlier file of that name whole. Throws std::filesystem::filesystem_error (or FileReplaceError)
// when the file cannot be written.
void write_reminder_calendar(const ReminderCalendar& calendar, const std::filesystem::path& path);

// The UID of a prospect's event: "prospect-{id}-{store_key}@orsanel".
std::string reminder_uid(std::int64_t prospect_id, const std::string& store_key);

// Text escaped as an iCalendar TEXT value: backslash, semicolon and comma escaped, line breaks
// (of any system) written as \n, other control characters made spaces.
std::string ical_text(std::string_view text);
// A content line folded to lines of at most 75 octets, never inside a UTF-8 sequence, each
// ended by CRLF; continuation lines begin with one space.
std::string ical_line(std::string_view line);

}  // namespace orsanel
