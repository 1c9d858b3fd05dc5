// The prospects' reminders as an iCalendar file, read back by an independent parser
// (python3-icalendar): one event with an alarm per readable reminder, stable UIDs across
// exports, hostile text that round-trips, and the format's line rules on the bytes.
#include <filesystem>
#include <set>
#include <string>

#include <QDateTime>
#include <gtest/gtest.h>

#include "exports/reminder_calendar.h"
#include "support/file_readers.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

Row prospect(std::int64_t id, const std::string& name, const std::string& reminder, const std::string& action = "",
             const std::string& contact = "")
{
    return Row{{"prospect_id", id},
               {"legal_name", name},
               {"siret", "4000000000000" + std::to_string(id)},
               {"city", "Lyon"},
               {"next_action", action},
               {"contact_name", contact},
               {"contact_email", contact.empty() ? "" : "contact@exemple.fr"},
               {"contact_phone", ""},
               {"reminder_at", reminder.empty() ? Value() : Value(reminder)},
               {"prospect_updated_at", "2025-03-01 08:00:00"}};
}

std::string long_utf8_name()
{
    // Two- and four-octet characters on every side of every fold.
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\x89l\xC3\xA9gance \xF0\x9F\x93\x9E ";
    return name + "SARL";
}

TEST(ReminderCalendar, FoldsAtSeventyFiveOctetsAndEscapesText)
{
    EXPECT_EQ(ical_line(std::string(75, 'a')), std::string(75, 'a') + "\r\n");
    EXPECT_EQ(ical_line(std::string(76, 'a')), std::string(75, 'a') + "\r\n a\r\n");
    // A two-octet character that would end at octet 76 goes whole to the next line.
    EXPECT_EQ(ical_line(std::string(74, 'a') + "\xC3\xA9"), std::string(74, 'a') + "\r\n \xC3\xA9\r\n");
    EXPECT_EQ(ical_text("a\\b;c,d\r\ne\nf\rg\x01h\ti"), "a\\\\b\\;c\\,d\\ne\\nf\\ng h\ti");
}

TEST(ReminderCalendar, ParsesWithOneEventPerReminderAndStableUids)
{
    const std::string hostile_name = "Dupont, Fils; & Cie \\ \"Le Bon\" " + long_utf8_name();
    const std::string hostile_action = "Appeler lundi;\nPuis \xC3\xA9" "crire, relancer\r\nvite \\ merci";
    const Rows rows = {
        prospect(7, hostile_name, "2025-03-14 15:45:00", hostile_action, "Jeanne Martin"),
        prospect(8, "Garage Durand", "2025-03-20 09:00:00"),
        prospect(9, "Sans Rappel", ""),
        prospect(10, "Rappel Illisible", "demain matin"),
        prospect(11, "", "2025-04-01 10:30"),
    };
    const QDateTime stamp(QDate(2025, 3, 10), QTime(10, 0), Qt::UTC);
    const ReminderCalendar calendar = reminder_calendar(rows, "store-key-1", stamp);
    EXPECT_EQ(calendar.events, 3);
    EXPECT_EQ(calendar.skipped, 2);

    const fs::path path = test::make_temp_dir("ics") / "rappels.ics";
    write_reminder_calendar(calendar, path);
    const auto read = test::read_calendar(path);
    EXPECT_TRUE(read["crlf"].get<bool>());
    EXPECT_LE(read["max_octets"].get<int>(), 75);
    EXPECT_TRUE(read["utf8"].get<bool>());
    EXPECT_FALSE(read["split_utf8"].get<bool>());
    EXPECT_EQ(read["version"], "2.0");
    EXPECT_FALSE(read["prodid"].get<std::string>().empty());

    const auto& events = read["events"];
    ASSERT_EQ(events.size(), 3u);
    const auto& first = events[0];
    EXPECT_EQ(first["summary"], "Rappel : " + hostile_name);
    EXPECT_EQ(first["description"], "Prochaine action : Appeler lundi;\nPuis \xC3\xA9" "crire, relancer\nvite \\ merci\n"
                                    "Contact : Jeanne Martin, contact@exemple.fr\nSIRET : 40000000000007\nCommune : Lyon");
    EXPECT_EQ(first["location"], "Lyon");
    EXPECT_EQ(first["dtstart"], "2025-03-14T15:45:00");
    EXPECT_TRUE(first["dtstart_floating"].get<bool>());
    EXPECT_EQ(first["dtend"], "2025-03-14T16:15:00");
    EXPECT_EQ(first["dtstamp"], "2025-03-10T10:00:00+00:00");
    EXPECT_TRUE(first["dtstamp_utc"].get<bool>());
    for (const auto& event : events) {
        ASSERT_EQ(event["alarms"].size(), 1u) << event.dump();
        EXPECT_EQ(event["alarms"][0]["action"], "DISPLAY");
        EXPECT_EQ(event["alarms"][0]["trigger_seconds"], 0.0);
        EXPECT_EQ(event["alarms"][0]["description"], event["summary"]);
    }
    EXPECT_EQ(events[1]["summary"], "Rappel : Garage Durand");
    EXPECT_EQ(events[1]["description"], "SIRET : 40000000000008\nCommune : Lyon");
    // No name: the SIRET names the company; the shorter time form reads too.
    EXPECT_EQ(events[2]["summary"], "Rappel : 400000000000011");
    EXPECT_EQ(events[2]["dtstart"], "2025-04-01T10:30:00");

    std::set<std::string> uids;
    for (const auto& event : events) uids.insert(event["uid"].get<std::string>());
    EXPECT_EQ(uids.size(), 3u);
    EXPECT_EQ(events[0]["uid"], reminder_uid(7, "store-key-1"));

    // A later export, with a moved reminder and one prospect fewer: the same prospects keep
    // their UIDs, so that a calendar updates its events instead of adding new ones.
    Rows later = {rows[1], rows[0]};
    later[0].set("reminder_at", "2025-03-21 11:00:00");
    write_reminder_calendar(reminder_calendar(later, "store-key-1", stamp.addDays(1)), path);
    const auto again = test::read_calendar(path)["events"];
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]["uid"], events[1]["uid"]);
    EXPECT_EQ(again[0]["dtstart"], "2025-03-21T11:00:00");
    EXPECT_EQ(again[1]["uid"], events[0]["uid"]);
    // Another store's prospect of the same id is another event.
    EXPECT_NE(reminder_uid(7, "store-key-2"), reminder_uid(7, "store-key-1"));
}

}  // namespace
