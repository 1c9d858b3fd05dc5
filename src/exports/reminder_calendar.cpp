/*
 * Builds a calendar's text from prospect rows, and writes it to disk as a separate step. Each
 * row's reminder is read first; a row without a readable one is only counted, while the others
 * have their stored texts gathered, escaped by ical_text and placed in an event. Every content
 * line passes through ical_line, which folds and ends it. Escaping has to come before folding,
 * since it lengthens the text and would turn the fold's own line breaks into text.
 */
#include "exports/reminder_calendar.h"

#include <fstream>
#include <system_error>

#include "exports/staged_file.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

constexpr size_t LINE_OCTETS = 75;
// How long an event lasts in the calendar: a slot for the call or the visit.
constexpr int EVENT_MINUTES = 30;

// The formats a stored reminder may take: the one the detail writes, and shorter or ISO forms.
QDateTime read_reminder(const std::string& text)
{
    const QString value = QString::fromStdString(trim(text));
    // The whole text must match a format, so the order of the formats does not change the result.
    // The time read is local; when none matches, the invalid QDateTime returned below tells the
    // caller so.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm"}) {
        const QDateTime when = QDateTime::fromString(value, QString::fromLatin1(format));
        if (when.isValid()) return when;
    }
    return {};
}

// No zone and no "Z": 2025-03-04 09:30 gives "20250304T093000", which is what makes the time
// floating.
std::string floating(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyyMMdd'T'HHmmss")).toStdString();
}

// The "Z" is plain text in the format, so the conversion has to come first or a local time would
// be labelled UTC.
std::string utc(const QDateTime& when)
{
    return when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
}

std::string company_name(const Row& row)
{
    std::string name = trim(row.text("legal_name"));
    if (name.empty()) name = trim(row.text("siret"));
    return name.empty() ? std::string("Entreprise") : name;
}

// One "label : value" per line, empty values left out. The line breaks are raw here and the caller
// escapes the whole text once; escaping here too would double the backslashes.
std::string description(const Row& row)
{
    std::string text;
    auto add = [&text](const std::string& label, const std::string& value) {
        if (value.empty()) return;
        if (!text.empty()) text += '\n';
        text += label + " : " + value;
    };
    add("Prochaine action", trim(row.text("next_action")));
    std::string contact = trim(row.text("contact_name"));
    for (const char* key : {"contact_email", "contact_phone"}) {
        const std::string part = trim(row.text(key));
        if (part.empty()) continue;
        // The separator depends on what is already there, so a missing name leaves no leading
        // comma: an e-mail and a phone alone give "email, phone".
        contact += contact.empty() ? part : ", " + part;
    }
    add("Contact", contact);
    add("SIRET", trim(row.text("siret")));
    add("Commune", trim(row.text("city")));
    return text;
}

}  // namespace

std::string ical_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ';': out += "\\;"; break;
        case ',': out += "\\,"; break;
        case '\r':
            // CR LF is one line break, so its LF is skipped; a lone CR counts as a break too.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\\n";
            break;
        case '\n': out += "\\n"; break;
        default:
            // The format allows no control character but the tab in a text.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string ical_line(std::string_view line)
{
    std::string out;
    size_t room = LINE_OCTETS;
    size_t at = 0;
    while (at < line.size()) {
        // One character: its lead byte and the continuation bytes (10xxxxxx) after it.
        size_t end = at + 1;
        while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
        const size_t length = end - at;
        // A character moves whole to the next line when it does not fit: a two-byte one met with
        // one octet left starts the continuation, and the line before it ends at 74 octets.
        if (length > room) {
            out += "\r\n ";
            // The leading space counts towards the 75 octets, so 74 are left: 160 ASCII characters
            // are split into 75, 74 and 11.
            room = LINE_OCTETS - 1;
        }
        out.append(line.substr(at, length));
        room -= length;
        at = end;
    }
    return out + "\r\n";
}

std::string reminder_uid(std::int64_t prospect_id, const std::string& store_key)
{
    return "prospect-" + std::to_string(prospect_id) + "-" + store_key + "@orsanel";
}

ReminderCalendar reminder_calendar(const Rows& prospects, const std::string& store_key, const QDateTime& stamp)
{
    ReminderCalendar calendar;
    std::string& out = calendar.text;
    auto line = [&out](std::string_view text) { out += ical_line(text); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Orsanel//Rappels des prospects//FR");
    line("CALSCALE:GREGORIAN");
    line("METHOD:PUBLISH");
    line("X-WR-CALNAME:Rappels Orsanel");
    // Computed once, so that the events of one export share the same stamp.
    const std::string dtstamp = utc(stamp);
    for (const Row& row : prospects) {
        const QDateTime when = read_reminder(row.text("reminder_at"));
        if (!when.isValid()) {
            ++calendar.skipped;
            continue;
        }
        ++calendar.events;
        const std::string name = company_name(row);
        const std::string details = description(row);
        line("BEGIN:VEVENT");
        line("UID:" + reminder_uid(row.integer("prospect_id"), store_key));
        line("DTSTAMP:" + dtstamp);
        line("DTSTART:" + floating(when));
        // addSecs carries over midnight: a reminder at 23:45 ends at 00:15 the next day.
        line("DTEND:" + floating(when.addSecs(EVENT_MINUTES * 60)));
        // The prospect's own change time orders the versions of its event for the calendar.
        if (const QDateTime changed = read_reminder(row.text("prospect_updated_at")); changed.isValid())
            line("LAST-MODIFIED:" + utc(changed));
        line("SUMMARY:" + ical_text("Rappel : " + name));
        if (!details.empty()) line("DESCRIPTION:" + ical_text(details));
        if (const std::string city = trim(row.text("city")); !city.empty()) line("LOCATION:" + ical_text(city));
        line("BEGIN:VALARM");
        line("ACTION:DISPLAY");
        line("DESCRIPTION:" + ical_text("Rappel : " + name));
        // A zero duration counts from the event's start, so the alarm goes off at the reminder
        // time itself.
        line("TRIGGER:PT0S");
        line("END:VALARM");
        line("END:VEVENT");
    }
    line("END:VCALENDAR");
    return calendar;
}

void write_reminder_calendar(const ReminderCalendar& calendar, const std::filesystem::path& path)
{
    // Reserves a temporary file in the target's folder. If anything below throws before commit,
    // its destructor removes that file and the target stays as it was.
    StagedFile staged(path);
    {
        // Binary, since the text already holds CRLF: text mode on Windows would write an extra CR
        // before each LF.
        std::ofstream file(staged.temp_path(), std::ios::binary | std::ios::trunc);
        file.write(calendar.text.data(), static_cast<std::streamsize>(calendar.text.size()));
        // Closed before the test, so that an error met while flushing the last bytes is seen too,
        // and before commit, because Windows may refuse to rename an open file.
        file.close();
        if (!file) {
            throw std::filesystem::filesystem_error("Impossible d'ecrire le fichier", staged.temp_path(),
                                                    std::make_error_code(std::errc::io_error));
        }
    }
    staged.commit();
}

}  // namespace orsanel
