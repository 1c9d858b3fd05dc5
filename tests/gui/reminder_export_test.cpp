// "Exporter les rappels (.ics)" on the prospects page: the reminders of the prospects shown go
// to the file chosen, read back by python3-icalendar; a second export keeps the events' UIDs.
#include <filesystem>
#include <map>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/settings_repository.h"
#include "gui/prospects/reminder_export.h"
#include "support/file_readers.h"
#include "support/prospects_fixture.h"
#include "support/test_environment.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

using ReminderExportTest = ProspectsTest;

// One page goes through three exports in a row: all the prospects, the list narrowed to one, then
// a cancelled chooser. The UIDs and the calendar key read after the first are the reference for
// the second.
TEST_F(ReminderExportTest, ShownRemindersGoToTheChosenFileWithStableUids)
{
    add_prospect({.name = "Garage Durand", .city = "Lyon", .next_action = "Rappeler le gerant",
                  .reminder_at = "2025-03-14 15:45:00"});
    // The comma, the semicolon and the line break are characters that iCalendar text must escape,
    // so reading them back unchanged checks the escaping as well.
    add_prospect({.name = "Boulangerie, Fils; et Cie", .city = "Villeurbanne", .next_action = "Envoyer\nle devis",
                  .reminder_at = "2025-03-20 09:00:00"});
    // Without a reminder this prospect gives no event, but it is counted in the message: 2
    // exported, 1 left aside.
    add_prospect({.name = "Sans Rappel", .city = "Lyon"});
    auto page = make_page();
    auto* button = find_widget<QPushButton>(*page, "exportRemindersButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Exporter les rappels (.ics)");
    EXPECT_TRUE(button->isEnabled());

    const auto folder = make_temp_dir("ics");
    // The chooser's name without its suffix gets it.
    seams.dialogs->inputs.push_back(QString::fromStdString((folder / "rappels").string()));
    button->click();
    const auto chooser = seams.dialogs->last("get_save_file_name");
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->text.endsWith("rappels_prospects_2025-03-10.ics")) << chooser->text.toStdString();
    const auto said = seams.dialogs->last("information");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text, QString("2 rappel(s) exporte(s) dans %1.\n1 prospect(s) sans rappel lisible laisse(s) de cote.")
                              .arg(QString::fromStdString((folder / "rappels.ics").string())));

    // The chooser was given "rappels" and the file is read as "rappels.ics", which checks the
    // added suffix on disk and not just in the message.
    const auto first = read_calendar(folder / "rappels.ics");
    ASSERT_EQ(first["events"].size(), 2u);
    // Keyed by summary because the order of the events is not relied on; two entries also show
    // that the summaries differ.
    std::map<std::string, std::string> uid_of;
    for (const auto& event : first["events"]) uid_of[event["summary"]] = event["uid"];
    ASSERT_EQ(uid_of.size(), 2u);
    EXPECT_TRUE(uid_of.count("Rappel : Boulangerie, Fils; et Cie"));
    for (const auto& event : first["events"]) {
        if (event["summary"] == "Rappel : Boulangerie, Fils; et Cie") {
            EXPECT_EQ(event["dtstart"], "2025-03-20T09:00:00");
            EXPECT_NE(event["description"].get<std::string>().find("Prochaine action : Envoyer\nle devis"), std::string::npos);
            EXPECT_EQ(event["alarms"].size(), 1u);
        }
    }
    // The first export must leave a key in the settings. The second export is later required to
    // find and leave the same one.
    const std::string key = SettingsRepository(conn).get(ReminderExportButton::CALENDAR_KEY_SETTING, "");
    EXPECT_FALSE(key.empty());

    // The list narrowed to one prospect: only its reminder, under the same UID as before.
    auto* search = find_widget<QLineEdit>(*page, "searchText");
    search->setText("Garage");
    QTest::keyClick(search, Qt::Key_Return);
    seams.dialogs->inputs.push_back(QString::fromStdString((folder / "garage.ics").string()));
    button->click();
    const auto second = read_calendar(folder / "garage.ics");
    // One event, although two reminders are stored: the export follows the list shown, not the
    // whole table.
    ASSERT_EQ(second["events"].size(), 1u);
    EXPECT_EQ(second["events"][0]["summary"], "Rappel : Garage Durand");
    EXPECT_EQ(second["events"][0]["uid"], uid_of["Rappel : Garage Durand"]);
    EXPECT_EQ(SettingsRepository(conn).get(ReminderExportButton::CALENDAR_KEY_SETTING, ""), key);

    // Cancelled: no file, no word.
    const size_t boxes = seams.dialogs->count("information");
    seams.dialogs->inputs.push_back(std::nullopt);
    button->click();
    EXPECT_EQ(seams.dialogs->count("information"), boxes);
}

// The lack of reminders has to be noticed before the chooser opens, so no file name is asked for
// and the message counts the one prospect shown.
TEST_F(ReminderExportTest, WithoutRemindersNothingIsChosenAndTheUserIsTold)
{
    add_prospect({.name = "Sans Rappel"});
    auto page = make_page();
    find_widget<QPushButton>(*page, "exportRemindersButton")->click();
    EXPECT_EQ(seams.dialogs->count("get_save_file_name"), 0u);
    const auto said = seams.dialogs->last("information");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text, "Aucun des 1 prospect(s) affiche(s) n'a de rappel : aucun fichier cree.");
}

TEST_F(ReminderExportTest, AFileThatCannotBeWrittenIsSaidInFrench)
{
    add_prospect({.name = "Garage Durand", .reminder_at = "2025-03-14 15:45:00"});
    auto page = make_page();
    // The folder "absent" is never created, so opening the file fails whatever rights the test
    // runs with.
    const auto missing = make_temp_dir("ics") / "absent" / "rappels.ics";
    seams.dialogs->inputs.push_back(QString::fromStdString(missing.string()));
    find_widget<QPushButton>(*page, "exportRemindersButton")->click();
    const auto said = seams.dialogs->last("critical");
    ASSERT_TRUE(said);
    // Only the start is compared, which leaves any reason that follows the path free to vary.
    EXPECT_TRUE(said->text.startsWith("Impossible d'ecrire le fichier " + QString::fromStdString(missing.string())))
        << said->text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
