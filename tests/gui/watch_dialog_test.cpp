// The watch edit dialog: what it shows of a stored watch, the values it hands back, and the
// checks of its Save button.
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "database/repositories/watch_repository.h"
#include "gui/multi_select.h"
#include "gui/watch_dialog.h"
#include "support/gui_fixture.h"
#include "utils/clock.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Opens the watch edit dialog on rows written straight to the database and checks the fields
// shown, the WatchValues returned and the effect of Save and Cancel. stored() inserts the row by
// SQL and reads it back through WatchRepository, so a test can begin with dates or codes that do
// not fit the dialog. press_save clicks the real button and thereby runs the dialog's checks,
// whose warnings are collected in seams.dialogs. The clock is fixed before each test because a
// watch without a usable date range is shown relative to today.
class WatchDialogTest : public GuiTest {
protected:
    void SetUp() override { set_clock([] { return QDateTime(QDate(2024, 12, 31), QTime(10, 0)); }); }

    // A stored watch with these columns over the defaults.
    Row stored(const std::string& start, const std::string& end, const std::string& departments = "[]",
               const std::string& naf_codes = "[]", Value window = Value(7))
    {
        // The values are bound in column order, with naf_codes ahead of departments, while the
        // parameters of this function come the other way round.
        conn->execute(
            "INSERT INTO watches (name, active, date_window_days, date_start, date_end, naf_codes, departments, "
            "headquarters_only, active_only, created_at) VALUES ('Ma veille', 1, ?, ?, ?, ?, ?, 1, 0, '2024-01-01 08:00:00')",
            {window, start, end, naf_codes, departments});
        // The id comes from the insert just made on the same connection, so the row is there to be
        // dereferenced.
        return *WatchRepository(conn).get(conn->last_insert_id());
    }

    static void press_save(WatchEditDialog& dialog) { dialog.buttons->button(QDialogButtonBox::Save)->click(); }
};

TEST_F(WatchDialogTest, ShowsTheStoredWatch)
{
    WatchEditDialog dialog(stored("2024-03-05", "2024-03-12", R"(["75","93"])", R"(["62.01Z"])"));
    EXPECT_EQ(dialog.windowTitle(), "Modifier la veille");
    EXPECT_EQ(dialog.size(), QSize(720, 320));
    EXPECT_EQ(dialog.name->text(), "Ma veille");
    EXPECT_EQ(dialog.date_start->date(), QDate(2024, 3, 5));
    EXPECT_EQ(dialog.date_end->date(), QDate(2024, 3, 12));
    EXPECT_EQ(dialog.date_start->text(), "05/03/2024");
    EXPECT_EQ(dialog.date_end->text(), "12/03/2024");
    EXPECT_TRUE(dialog.date_start->calendarPopup());
    EXPECT_GE(dialog.date_end->minimumWidth(), 170);
    EXPECT_EQ(dialog.departments->values(), QStringList({"75", "93"}));
    EXPECT_EQ(dialog.departments->text(), "75, 93");
    EXPECT_EQ(dialog.departments->title, "Choisir les departements");
    EXPECT_EQ(dialog.naf_codes->values(), QStringList({"62.01Z"}));
    EXPECT_EQ(dialog.naf_codes->empty_text, "Toutes les activites APE");
    // The codes chosen stay as they are; the dialog says their counterparts are searched too.
    EXPECT_EQ(dialog.findChild<QLabel*>("watchNafNote")->text(), "(et codes NAF 2025 correspondants)");
    // The two flags are stored with opposite values, 0 and 1, so a mix-up between the boxes would
    // show.
    EXPECT_FALSE(dialog.active_only->isChecked());
    EXPECT_TRUE(dialog.headquarters_only->isChecked());
    EXPECT_EQ(dialog.active_only->text(), "Uniquement les etablissements actifs");
    EXPECT_EQ(dialog.headquarters_only->text(), "Uniquement les sieges");

    // Values hand back exactly what is shown.
    const WatchValues values = dialog.values();
    EXPECT_EQ(values.name, "Ma veille");
    EXPECT_EQ(values.date_start, "2024-03-05");
    EXPECT_EQ(values.date_end, "2024-03-12");
    // The stored window and the dates agree here: 5 to 12 March is 7 days.
    EXPECT_EQ(values.date_window_days->as_int(), 7);
    EXPECT_EQ(values.departments, (std::vector<std::string>{"75", "93"}));
    EXPECT_EQ(values.naf_codes, (std::vector<std::string>{"62.01Z"}));
    EXPECT_EQ(values.active_only, false);
    EXPECT_EQ(values.headquarters_only, true);
}

TEST_F(WatchDialogTest, TheNafNoteFollowsTheChosenCodes)
{
    struct Case {
        const char* stored;
        const char* note;
    };
    // The note names the edition that is searched in addition. No code gives no note, and 62.10Y
    // alone gives the rev. 2 text. With 43.22B added to it the note changes to the NAF 2025 text,
    // so a mixed choice does not show both.
    for (const Case& c : {Case{"[]", ""}, Case{R"(["62.10Y"])", "(et codes NAF rev. 2 correspondants)"},
                          Case{R"(["62.10Y","43.22B"])", "(et codes NAF 2025 correspondants)"}}) {
        WatchEditDialog dialog(stored("2024-03-05", "2024-03-12", "[]", c.stored));
        EXPECT_EQ(dialog.findChild<QLabel*>("watchNafNote")->text(), c.note) << c.stored;
    }
}

TEST_F(WatchDialogTest, WatchWithoutAValidRangeOpensOnTheRollingWindowAndSavesItAsFixedDates)
{
    struct Case {
        const char* start;
        const char* end;
        Value window;
        QDate expected_start;
    };
    // The start is today, fixed at 31 December, less the window: 7 days give the 24th, 3 days the
    // 28th. Reversed dates are both ignored although each is valid. One unreadable date discards
    // the other too, so 2024-05-01 does not survive as the end, and a null window counts as 7
    // days.
    const Case cases[] = {
        {"", "", Value(7), QDate(2024, 12, 24)},
        {"2024-05-10", "2024-05-01", Value(3), QDate(2024, 12, 28)},  // start after end
        {"pas une date", "2024-05-01", Value(nullptr), QDate(2024, 12, 24)},
    };
    WatchRepository repository(conn);
    for (const auto& c : cases) {
        const Row watch = stored(c.start, c.end, "[]", "[]", c.window);
        WatchEditDialog dialog(watch);
        EXPECT_EQ(dialog.date_start->date(), c.expected_start) << c.start;
        EXPECT_EQ(dialog.date_end->date(), QDate(2024, 12, 31)) << c.start;
        press_save(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // Goes through the repository, so what is compared is the stored row and not merely the
        // dialog's values.
        repository.update(watch.integer("id"), dialog.values());
        const Row saved = *repository.get(watch.integer("id"));
        EXPECT_EQ(saved.text("date_start"), c.expected_start.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(saved.text("date_end"), "2024-12-31");
        // The window is saved along with the dates: 7, 3 and 7 for the three cases, so the null of
        // the last one becomes a number.
        EXPECT_EQ(saved.integer("date_window_days"), c.expected_start.daysTo(QDate(2024, 12, 31)));
    }
}

TEST_F(WatchDialogTest, WindowIsTheDaysBetweenTheDatesAtLeastOne)
{
    struct Case {
        QDate start;
        QDate end;
        std::int64_t days;
    };
    // Equal dates are 0 days apart but give 1, the lower bound. 1 to 8 March gives 7, as the start
    // day is not counted. The last range spans 29 February 2024 and gives 366, so there is no cap
    // at 365.
    const Case cases[] = {
        {QDate(2024, 3, 5), QDate(2024, 3, 5), 1},
        {QDate(2024, 3, 1), QDate(2024, 3, 8), 7},
        {QDate(2023, 12, 31), QDate(2024, 12, 31), 366},
    };
    WatchEditDialog dialog(stored("2024-03-05", "2024-03-12"));
    for (const auto& c : cases) {
        // Both dates are set in every case, so one dialog can serve them all without a date left
        // from the case before.
        dialog.date_start->setDate(c.start);
        dialog.date_end->setDate(c.end);
        EXPECT_EQ(dialog.values().date_window_days->as_int(), c.days) << c.start.toString().toStdString();
    }
}

TEST_F(WatchDialogTest, CodesOutsideThePickersAreDroppedAndEveryDepartmentMeansNone)
{
    std::string all = "[";
    // Builds a JSON array of all codes on offer. The text holds only "[" before the first code, so
    // its size of 1 means no comma yet; two codes would give ["75","93"].
    for (const auto& [code, label] : department_options()) all += (all.size() > 1 ? ",\"" : "\"") + code.toStdString() + "\"";
    all += "]";
    struct Case {
        std::string departments;
        std::string naf_codes;
        std::vector<std::string> expected_departments;
        std::vector<std::string> expected_naf;
        QString department_text;
    };
    // In the first case "20" and "62O1Z" are not among the choices and disappear, while their
    // neighbours stay. Choosing every department is the same as no filter and comes back as an
    // empty list. In the last, plain text is split at the comma, and the result is 2A before 69,
    // not the order in which it was stored.
    const Case cases[] = {
        {R"(["75","20"])", R"(["62O1Z","62.01Z"])", {"75"}, {"62.01Z"}, "75"},
        {all, "[]", {}, {}, "Tous les departements"},
        {"69,2A", "62.01Z", {"2A", "69"}, {"62.01Z"}, "2A, 69"},  // comma-separated text of older files
    };
    for (const auto& c : cases) {
        WatchEditDialog dialog(stored("2024-03-05", "2024-03-12", c.departments, c.naf_codes));
        EXPECT_EQ(dialog.departments->text(), c.department_text);
        // Read without pressing Save: unknown codes are already gone when the dialog has loaded
        // the watch.
        const WatchValues values = dialog.values();
        EXPECT_EQ(values.departments, c.expected_departments) << c.departments;
        EXPECT_EQ(values.naf_codes, c.expected_naf) << c.naf_codes;
    }
}

TEST_F(WatchDialogTest, SaveRefusesAnEmptyNameOrReversedDatesAndKeepsWhatWasEntered)
{
    struct Case {
        QString name;
        QDate start;
        QDate end;
        QString warning;  // empty: accepted
    };
    // Spaces alone count as no name. The second case breaks both rules, yet only the name is
    // reported. Equal dates are accepted, so a range of a single day is valid.
    const Case cases[] = {
        {"   ", QDate(2024, 3, 5), QDate(2024, 3, 12), "Le nom de la veille est obligatoire."},
        {"", QDate(2024, 3, 20), QDate(2024, 3, 12), "Le nom de la veille est obligatoire."},  // the name is checked first
        {"Lyon", QDate(2024, 3, 13), QDate(2024, 3, 12), "La date de debut doit etre anterieure ou egale a la date de fin."},
        {"  Lyon  ", QDate(2024, 3, 12), QDate(2024, 3, 12), ""},
    };
    for (const auto& c : cases) {
        // Emptied in each round, so that the size of 1 below counts this round's warning alone.
        seams.dialogs->shown.clear();
        WatchEditDialog dialog(stored("2024-03-05", "2024-03-12"));
        dialog.name->setText(c.name);
        dialog.date_start->setDate(c.start);
        dialog.date_end->setDate(c.end);
        press_save(dialog);
        if (c.warning.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(seams.dialogs->shown.empty());
            // The spaces around "  Lyon  " are removed in the values handed back.
            EXPECT_EQ(dialog.values().name, "Lyon");
            continue;
        }
        // A refused Save must leave the dialog unaccepted, with exactly one warning shown.
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.warning.toStdString();
        ASSERT_EQ(seams.dialogs->shown.size(), 1u);
        EXPECT_EQ(seams.dialogs->shown[0].kind, "warning");
        EXPECT_EQ(seams.dialogs->shown[0].title, "Modifier la veille");
        EXPECT_EQ(seams.dialogs->shown[0].text, c.warning);
        // The field still holds the text as typed, including the three spaces of the first case;
        // trimming does not touch what the user sees.
        EXPECT_EQ(dialog.name->text(), c.name);
        EXPECT_EQ(dialog.date_start->date(), c.start);
    }

    // Cancel rejects.
    WatchEditDialog dialog(stored("2024-03-05", "2024-03-12"));
    dialog.buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
