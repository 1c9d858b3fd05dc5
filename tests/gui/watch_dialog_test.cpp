// The watch edit dialog: what it shows of a stored watch, the values it hands back, and the
// checks of its Save button.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/watch_repository.h"
#include "gui/common/multi_select.h"
#include "gui/watches/watch_dialog.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/watches_access.h"
#include "utils/clock.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Stores a watch row, opens the edit dialog on it, works its controls and checks the values it
// hands back. The dialog does not write to the database: tests that follow a watch further pass
// dialog.values() to the repository and read the row again. The clock is replaced for each test,
// since a sliding period is counted back from today. Save is pressed on a dialog that is not run
// modally, so its result is read straight after the click.
class WatchDialogTest : public GuiTest {
protected:
    void SetUp() override { set_clock([] { return QDateTime(QDate(2024, 12, 31), QTime(10, 0)); }); }

    // A stored watch with these columns over the defaults.
    Row stored(const std::string& start, const std::string& end, const std::string& departments = "[]",
               const std::string& naf_codes = "[]", Value window = Value(7))
    {
        // headquarters_only is 1 and active_only is 0, so a dialog that mixed up the two boxes
        // would be noticed. The dates and lists go in as raw text, which lets tests store values
        // the dialog itself would not produce.
        conn->execute(
            "INSERT INTO watches (name, active, date_window_days, date_start, date_end, naf_codes, departments, "
            "headquarters_only, active_only, created_at) VALUES ('Ma veille', 1, ?, ?, ?, ?, ?, 1, 0, '2024-01-01 08:00:00')",
            {window, start, end, naf_codes, departments});
        // Read back through the repository, so the dialog gets the row in the form the program
        // would give it.
        return *WatchRepository(conn).get(conn->last_insert_id());
    }

    static void press_save(WatchEditDialog& dialog)
    {
        find_widget<QDialogButtonBox>(dialog, "watchDialogButtons")->button(QDialogButtonBox::Save)->click();
    }
};

TEST_F(WatchDialogTest, ShowsTheStoredWatch)
{
    WatchEditDialog dialog(stored("2024-03-05", "2024-03-12", R"(["75","93"])", R"(["62.01Z"])"));
    EXPECT_EQ(dialog.windowTitle(), "Modifier la veille");
    EXPECT_EQ(dialog.size(), QSize(720, 320));
    EXPECT_EQ(find_widget<QLineEdit>(dialog, "watchName")->text(), "Ma veille");
    EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateStart")->date(), QDate(2024, 3, 5));
    EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateEnd")->date(), QDate(2024, 3, 12));
    // Shown day first, while the stored text and the values handed back are year first.
    EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateStart")->text(), "05/03/2024");
    EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateEnd")->text(), "12/03/2024");
    EXPECT_TRUE(find_widget<QDateEdit>(dialog, "watchDateStart")->calendarPopup());
    EXPECT_GE(find_widget<QDateEdit>(dialog, "watchDateEnd")->minimumWidth(), 170);
    // The lists are members of the dialog reached through test access, not looked up by an object
    // name.
    EXPECT_EQ(WatchEditDialogTestAccess::departments(dialog)->values(), QStringList({"75", "93"}));
    EXPECT_EQ(WatchEditDialogTestAccess::departments(dialog)->text(), "75, 93");
    EXPECT_EQ(WatchEditDialogTestAccess::departments(dialog)->title, "Choisir les departements");
    EXPECT_EQ(WatchEditDialogTestAccess::naf_codes(dialog)->values(), QStringList({"62.01Z"}));
    EXPECT_EQ(WatchEditDialogTestAccess::naf_codes(dialog)->empty_text, "Toutes les activites APE");
    // The codes chosen stay as they are; the dialog says their counterparts are searched too.
    EXPECT_EQ(dialog.findChild<QLabel*>("watchNafNote")->text(), "(et codes NAF 2025 correspondants)");
    EXPECT_FALSE(find_widget<QCheckBox>(dialog, "watchActiveOnly")->isChecked());
    EXPECT_TRUE(find_widget<QCheckBox>(dialog, "watchHeadquartersOnly")->isChecked());
    EXPECT_EQ(find_widget<QCheckBox>(dialog, "watchActiveOnly")->text(), "Uniquement les etablissements actifs");
    EXPECT_EQ(find_widget<QCheckBox>(dialog, "watchHeadquartersOnly")->text(), "Uniquement les sieges");

    // Values hand back exactly what is shown.
    const WatchValues values = dialog.values();
    EXPECT_EQ(values.name, "Ma veille");
    EXPECT_EQ(values.date_start, "2024-03-05");
    EXPECT_EQ(values.date_end, "2024-03-12");
    // The days from 5 to 12 March, 12 - 5 = 7, which is also the window stored.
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
    // No code gives no note. 62.10Y alone points to the rev. 2 counterparts; with 43.22B beside it
    // the note names NAF 2025 instead, so the whole list decides, not its first code.
    for (const Case& c : {Case{"[]", ""}, Case{R"(["62.10Y"])", "(et codes NAF rev. 2 correspondants)"},
                          Case{R"(["62.10Y","43.22B"])", "(et codes NAF 2025 correspondants)"}}) {
        WatchEditDialog dialog(stored("2024-03-05", "2024-03-12", "[]", c.stored));
        EXPECT_EQ(dialog.findChild<QLabel*>("watchNafNote")->text(), c.note) << c.stored;
    }
}

TEST_F(WatchDialogTest, WatchWithoutAValidRangeOpensSlidingOnTodaysWindowAndStaysSliding)
{
    struct Case {
        const char* start;
        const char* end;
        Value window;
        QDate expected_start;
        std::int64_t expected_window;
    };
    // Today is 31 December, so a window of 7 starts on the 24th and one of 3 on the 28th. Empty,
    // reversed and unreadable dates all lead to the sliding period, and a null window counts as 7.
    const Case cases[] = {
        {"", "", Value(7), QDate(2024, 12, 24), 7},
        {"2024-05-10", "2024-05-01", Value(3), QDate(2024, 12, 28), 3},  // start after end
        {"pas une date", "2024-05-01", Value(nullptr), QDate(2024, 12, 24), 7},
    };
    WatchRepository repository(conn);
    for (const auto& c : cases) {
        const Row watch = stored(c.start, c.end, "[]", "[]", c.window);
        WatchEditDialog dialog(watch);
        auto* sliding = dialog.findChild<QRadioButton*>("watchPeriodSliding");
        auto* days = dialog.findChild<QSpinBox*>("watchWindowDays");
        // findChild gives null when the name is not found; stopping here keeps the next lines from
        // using it.
        ASSERT_TRUE(sliding && days);
        EXPECT_TRUE(sliding->isChecked()) << c.start;
        EXPECT_EQ(days->value(), c.expected_window) << c.start;
        // The dates show the period a run would search today, ready for a switch to a fixed period.
        EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateStart")->date(), c.expected_start) << c.start;
        EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateEnd")->date(), QDate(2024, 12, 31)) << c.start;
        // Saved without touching a control: opening and saving such a watch must not turn it into
        // a fixed one.
        press_save(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        repository.update(watch.integer("id"), dialog.values());
        const Row saved = *repository.get(watch.integer("id"));
        // The reversed or unreadable dates are not written back. Empty dates are what makes the
        // stored watch sliding from now on.
        EXPECT_EQ(saved.text("date_start"), "");
        EXPECT_EQ(saved.text("date_end"), "");
        EXPECT_EQ(saved.integer("date_window_days"), c.expected_window);
        // The repository, working from the saved row, reaches the same first day that the dialog
        // showed.
        EXPECT_EQ(WatchRepository::date_range_for(saved).first, c.expected_start);
    }
}

TEST_F(WatchDialogTest, AFixedWatchOpensOnItsDatesAndSaysWhenItsPeriodIsOver)
{
    struct Case {
        const char* start;
        const char* end;
        QString note;
    };
    // The end day still belongs to the period: ending on 31 December, which is today, it is
    // current, while ending on the 30th it is over and the note says so.
    const Case cases[] = {
        {"2024-12-01", "2024-12-31", "Chaque execution cherche les creations du 01/12/2024 au 31/12/2024."},
        {"2024-10-01", "2024-12-30",
         "Periode terminee le 30/12/2024 : chaque execution cherche encore les creations du 01/10/2024 au 30/12/2024. "
         "Une periode glissante suit les nouvelles creations."},
    };
    for (const auto& c : cases) {
        // A stored window of 30 does not matter when both dates are valid: the second period is 90
        // days long and still opens on its own dates.
        WatchEditDialog dialog(stored(c.start, c.end, "[]", "[]", Value(30)));
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("watchPeriodFixed")->isChecked());
        EXPECT_FALSE(dialog.findChild<QRadioButton*>("watchPeriodSliding")->isChecked());
        EXPECT_TRUE(dialog.findChild<QDateEdit*>("watchDateStart")->isEnabled());
        EXPECT_TRUE(dialog.findChild<QDateEdit*>("watchDateEnd")->isEnabled());
        // Only the controls of the chosen period can be used, so the days are off here and the
        // dates are on.
        EXPECT_FALSE(dialog.findChild<QSpinBox*>("watchWindowDays")->isEnabled());
        EXPECT_EQ(dialog.findChild<QLabel*>("watchPeriodNote")->text(), c.note);
        press_save(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // values() is read after the dialog has been accepted; a fixed period hands back the same
        // two dates it opened on.
        EXPECT_EQ(dialog.values().date_start, std::string(c.start));
        EXPECT_EQ(dialog.values().date_end, std::string(c.end));
    }
}

// The same stored watch, switched from one period to the other and back, through the controls
// found by their object names.
TEST_F(WatchDialogTest, TheDialogSwitchesAWatchBetweenBothPeriods)
{
    WatchRepository repository(conn);
    // 91 is the number of days from 1 October to 31 December: 30 + 30 + 31.
    const Row fixed = stored("2024-10-01", "2024-12-31", "[]", "[]", Value(91));
    const auto id = fixed.integer("id");

    // Fixed to sliding: the window is the length of the fixed period, so today's period is the same.
    {
        // Opened on a fresh reading, as a user would reopen the watch.
        WatchEditDialog dialog(*repository.get(id));
        auto* sliding = dialog.findChild<QRadioButton*>("watchPeriodSliding");
        auto* days = dialog.findChild<QSpinBox*>("watchWindowDays");
        auto* note = dialog.findChild<QLabel*>("watchPeriodNote");
        EXPECT_EQ(days->value(), 91);
        // A click, not setChecked, so the switch goes through the same path as the user's.
        sliding->click();
        EXPECT_TRUE(days->isEnabled());
        EXPECT_FALSE(dialog.findChild<QDateEdit*>("watchDateStart")->isEnabled());
        EXPECT_FALSE(dialog.findChild<QDateEdit*>("watchDateEnd")->isEnabled());
        // 31 December less 91 days is 1 October, so switching leaves today's search as it was.
        EXPECT_EQ(note->text(), "Une execution aujourd'hui cherche les creations du 01/10/2024 au 31/12/2024 ; "
                                "la periode avance avec la date du jour.");
        // The note follows the spin box at once: 31 December less 30 days is 1 December.
        days->setValue(30);
        EXPECT_TRUE(note->text().startsWith("Une execution aujourd'hui cherche les creations du 01/12/2024 au 31/12/2024"));
        press_save(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // The dialog only gives values; this call is what changes the stored watch that the next
        // part opens.
        repository.update(id, dialog.values());
    }
    Row saved = *repository.get(id);
    EXPECT_EQ(saved.text("date_start"), "");
    EXPECT_EQ(saved.text("date_end"), "");
    EXPECT_EQ(saved.integer("date_window_days"), 30);
    // Days later the sliding watch searches up to that day.
    set_clock([] { return QDateTime(QDate(2025, 1, 10), QTime(7, 0)); });
    // 10 January less 30 days is 11 December. The row has not changed since it was saved; only the
    // clock has moved.
    EXPECT_EQ(WatchRepository::filters_for(saved).date_start, "2024-12-11");
    EXPECT_EQ(WatchRepository::filters_for(saved).date_end, "2025-01-10");

    // Sliding to fixed: the dates start from today's period and are stored as chosen.
    {
        // The dialog reads the moved clock too, so the dates it offers on switching are those of
        // 10 January, not those of the day the watch was saved.
        WatchEditDialog dialog(saved);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("watchPeriodSliding")->isChecked());
        EXPECT_EQ(dialog.findChild<QSpinBox*>("watchWindowDays")->value(), 30);
        dialog.findChild<QRadioButton*>("watchPeriodFixed")->click();
        auto* start = dialog.findChild<QDateEdit*>("watchDateStart");
        auto* end = dialog.findChild<QDateEdit*>("watchDateEnd");
        EXPECT_TRUE(start->isEnabled());
        EXPECT_FALSE(dialog.findChild<QSpinBox*>("watchWindowDays")->isEnabled());
        EXPECT_EQ(start->date(), QDate(2024, 12, 11));
        EXPECT_EQ(end->date(), QDate(2025, 1, 10));
        // Only the start is changed; the end keeps the date proposed, which shows that a proposed
        // date is stored like a chosen one.
        start->setDate(QDate(2025, 1, 1));
        press_save(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        repository.update(id, dialog.values());
    }
    saved = *repository.get(id);
    EXPECT_EQ(saved.text("date_start"), "2025-01-01");
    EXPECT_EQ(saved.text("date_end"), "2025-01-10");
    // The window is counted again from the dates, 10 - 1 = 9, and replaces the 30 of the sliding
    // period. Switching back later would start from 9.
    EXPECT_EQ(saved.integer("date_window_days"), 9);
    set_clock([] { return QDateTime(QDate(2025, 3, 1), QTime(7, 0)); });
    // In March the end is still 10 January: a fixed period does not move with the clock.
    EXPECT_EQ(WatchRepository::filters_for(saved).date_end, "2025-01-10");
}

TEST_F(WatchDialogTest, TheSlidingWindowGoesFromOneDayToTenYearsAndKeepsALongerOneStoredEarlier)
{
    WatchEditDialog dialog(stored("", "", "[]", "[]", Value(7)));
    auto* days = dialog.findChild<QSpinBox*>("watchWindowDays");
    EXPECT_EQ(days->minimum(), 1);
    // 3650 is ten years of 365 days, leap days not counted.
    EXPECT_EQ(days->maximum(), 3650);
    // A spin box brings a value outside its range to the nearest end, so 0 becomes 1 and 5000
    // becomes 3650.
    days->setValue(0);
    EXPECT_EQ(dialog.values().date_window_days->as_int(), 1);
    days->setValue(5000);
    EXPECT_EQ(dialog.values().date_window_days->as_int(), 3650);

    // With the usual maximum the spin box would cut 9000 down to 3650 on opening, and saving would
    // then shorten the watch unasked. The range has to make room for the stored value.
    WatchEditDialog longer(stored("", "", "[]", "[]", Value(9000)));
    EXPECT_EQ(longer.findChild<QSpinBox*>("watchWindowDays")->value(), 9000);
    EXPECT_EQ(longer.values().date_window_days->as_int(), 9000);
}

TEST_F(WatchDialogTest, ASlidingPeriodIgnoresTheDatesItDoesNotUse)
{
    WatchEditDialog dialog(stored("", "", "[]", "[]", Value(7)));
    // Dates put out of order while fixed, then the sliding period chosen: nothing to refuse.
    dialog.findChild<QRadioButton*>("watchPeriodFixed")->click();
    // The start is put after the end on purpose; the note says so at once, before any attempt to
    // save.
    find_widget<QDateEdit>(dialog, "watchDateStart")->setDate(QDate(2024, 12, 31));
    find_widget<QDateEdit>(dialog, "watchDateEnd")->setDate(QDate(2024, 12, 1));
    EXPECT_EQ(dialog.findChild<QLabel*>("watchPeriodNote")->text(), "La date de debut doit etre anterieure ou egale a la date de fin.");
    dialog.findChild<QRadioButton*>("watchPeriodSliding")->click();
    // The reversed dates are still in their disabled fields, but Save checks them for a fixed
    // period only.
    press_save(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(seams.dialogs->shown.empty());
    // Empty, so the reversed dates are not handed on to the store either.
    EXPECT_EQ(dialog.values().date_start, std::string());
}

// Every control of the period is reached with Tab in reading order, the arrows switch the
// period, and each control is named for screen readers.
TEST_F(WatchDialogTest, ThePeriodIsChosenWithTheKeyboard)
{
    WatchEditDialog dialog(stored("2024-12-01", "2024-12-31"));
    dialog.show();
    // Keyboard focus moves only in an active window, so the test waits for that before it reads
    // focusWidget.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* name = dialog.findChild<QLineEdit*>("watchName");
    auto* sliding = dialog.findChild<QRadioButton*>("watchPeriodSliding");
    auto* fixed = dialog.findChild<QRadioButton*>("watchPeriodFixed");
    auto* days = dialog.findChild<QSpinBox*>("watchWindowDays");
    auto* start = dialog.findChild<QDateEdit*>("watchDateStart");
    auto* end = dialog.findChild<QDateEdit*>("watchDateEnd");

    // Tab until the focus leaves the control (a date takes one Tab per part of itself).
    auto next_control = [] {
        QWidget* from = QApplication::focusWidget();
        // A date has three parts, day, month and year, and Tab visits each before leaving. Four
        // presses are enough to get out, and the limit keeps a stuck focus from looping for ever.
        for (int i = 0; i < 4 && QApplication::focusWidget() == from; ++i) QTest::keyClick(from, Qt::Key_Tab);
        return QApplication::focusWidget();
    };

    // Fixed: from the name, the chosen period, then its two dates, then the departments.
    name->setFocus();
    QStringList walked;
    // Four controls are reached from the name. The two radio buttons make one stop, on the chosen
    // one, and the disabled days are passed over.
    for (int i = 0; i < 4; ++i) walked << next_control()->objectName();
    EXPECT_EQ(walked, QStringList({"watchPeriodFixed", "watchDateStart", "watchDateEnd",
                                   WatchEditDialogTestAccess::departments(dialog)->objectName()}))
        << walked.join(" ").toStdString();

    // An arrow on the period's choice switches to the sliding period; Tab then reaches its days.
    fixed->setFocus();
    // The arrow moves to the other button of the pair and checks it in the same step, so focus and
    // choice go together.
    QTest::keyClick(fixed, Qt::Key_Up);
    EXPECT_TRUE(sliding->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), sliding);
    EXPECT_EQ(next_control(), days);
    // Selected first, so that the typed 45 replaces the number shown and is not added to it.
    days->selectAll();
    QTest::keyClicks(days, "45");
    EXPECT_EQ(days->value(), 45);
    // The dates are disabled now, so Tab goes from the days straight to the departments.
    EXPECT_EQ(next_control(), WatchEditDialogTestAccess::departments(dialog));
    // Back from the days, Shift+Tab reaches the period's choice, then the name.
    days->setFocus();
    QTest::keyClick(days, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), sliding);
    QTest::keyClick(sliding, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), name);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(dialog.values().date_window_days->as_int(), 45);

    // Names: the period's label leads to its choice, each control has its word or its name.
    QStringList buddies;
    for (auto* label : dialog.findChildren<QLabel*>()) {
        // A label's buddy is the control it announces. Labels leading to other controls are left
        // out, so only the words of the period are compared.
        if (label->buddy() == sliding || label->buddy() == days || label->buddy() == start || label->buddy() == end) {
            buddies << label->text();
        }
    }
    // Sorted to be free of the order of creation; capitals come before small letters, which puts
    // "Periode" first.
    buddies.sort();
    EXPECT_EQ(buddies, QStringList({"Periode", "au", "du", "les"}));
    EXPECT_EQ(days->accessibleName(), "Nombre de jours de la periode glissante");
    EXPECT_EQ(start->accessibleName(), "Date debut");
    EXPECT_EQ(end->accessibleName(), "Date fin");
    EXPECT_EQ(sliding->text(), "Periode glissante");
    EXPECT_EQ(fixed->text(), "Periode fixe");
}

TEST_F(WatchDialogTest, WindowIsTheDaysBetweenTheDatesAtLeastOne)
{
    struct Case {
        QDate start;
        QDate end;
        std::int64_t days;
    };
    // The same day twice gives 0 days, raised to 1. From 1 to 8 March is 7, the end day not being
    // counted as one more. The last pair spans 29 February 2024, hence 366.
    const Case cases[] = {
        {QDate(2024, 3, 5), QDate(2024, 3, 5), 1},
        {QDate(2024, 3, 1), QDate(2024, 3, 8), 7},
        {QDate(2023, 12, 31), QDate(2024, 12, 31), 366},
    };
    WatchEditDialog dialog(stored("2024-03-05", "2024-03-12"));
    // One dialog serves all the pairs, so each count must come from the dates now shown and not
    // from the window stored with the watch.
    for (const auto& c : cases) {
        find_widget<QDateEdit>(dialog, "watchDateStart")->setDate(c.start);
        find_widget<QDateEdit>(dialog, "watchDateEnd")->setDate(c.end);
        EXPECT_EQ(dialog.values().date_window_days->as_int(), c.days) << c.start.toString().toStdString();
    }
}

TEST_F(WatchDialogTest, CodesOutsideThePickersAreDroppedAndEveryDepartmentMeansNone)
{
    std::string all = "[";
    // Builds a JSON list of every department on offer. The text starts as "[", so a size over 1
    // means that a code is already there and a comma is due.
    for (const auto& [code, label] : department_options()) all += (all.size() > 1 ? ",\"" : "\"") + code.toStdString() + "\"";
    all += "]";
    struct Case {
        std::string departments;
        std::string naf_codes;
        std::vector<std::string> expected_departments;
        std::vector<std::string> expected_naf;
        QString department_text;
    };
    // "20" is not on offer and "62O1Z" has a letter O for the zero, so both are dropped while
    // their neighbours stay. Choosing every department gives an empty list, the same as no
    // restriction. "69,2A" comes back as 2A then 69, in the order of the picker and not of the
    // text.
    const Case cases[] = {
        {R"(["75","20"])", R"(["62O1Z","62.01Z"])", {"75"}, {"62.01Z"}, "75"},
        {all, "[]", {}, {}, "Tous les departements"},
        {"69,2A", "62.01Z", {"2A", "69"}, {"62.01Z"}, "2A, 69"},  // comma-separated text of older files
    };
    for (const auto& c : cases) {
        WatchEditDialog dialog(stored("2024-03-05", "2024-03-12", c.departments, c.naf_codes));
        // The text shown must agree with the values handed back, so a dropped code is not
        // displayed either.
        EXPECT_EQ(WatchEditDialogTestAccess::departments(dialog)->text(), c.department_text);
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
    // In the second row both the name and the dates are wrong, and one warning alone is expected.
    // In the last, equal dates are accepted, since the start may be the same day as the end.
    const Case cases[] = {
        {"   ", QDate(2024, 3, 5), QDate(2024, 3, 12), "Le nom de la veille est obligatoire."},
        {"", QDate(2024, 3, 20), QDate(2024, 3, 12), "Le nom de la veille est obligatoire."},  // the name is checked first
        {"Lyon", QDate(2024, 3, 13), QDate(2024, 3, 12), "La date de debut doit etre anterieure ou egale a la date de fin."},
        {"  Lyon  ", QDate(2024, 3, 12), QDate(2024, 3, 12), ""},
    };
    for (const auto& c : cases) {
        // Cleared so that the count of one dialog per refusal is this case's own.
        seams.dialogs->shown.clear();
        WatchEditDialog dialog(stored("2024-03-05", "2024-03-12"));
        find_widget<QLineEdit>(dialog, "watchName")->setText(c.name);
        find_widget<QDateEdit>(dialog, "watchDateStart")->setDate(c.start);
        find_widget<QDateEdit>(dialog, "watchDateEnd")->setDate(c.end);
        press_save(dialog);
        if (c.warning.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(seams.dialogs->shown.empty());
            // The spaces around the name are trimmed in the values; the same trimming makes a name
            // of spaces count as empty.
            EXPECT_EQ(dialog.values().name, "Lyon");
            continue;
        }
        // After a refusal the dialog stays open and unaccepted, so the user can correct the entry.
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.warning.toStdString();
        ASSERT_EQ(seams.dialogs->shown.size(), 1u);
        EXPECT_EQ(seams.dialogs->shown[0].kind, "warning");
        EXPECT_EQ(seams.dialogs->shown[0].title, "Modifier la veille");
        EXPECT_EQ(seams.dialogs->shown[0].text, c.warning);
        // Compared with the text as typed, spaces included: a refusal must not tidy the field or
        // go back to the stored name.
        EXPECT_EQ(find_widget<QLineEdit>(dialog, "watchName")->text(), c.name);
        EXPECT_EQ(find_widget<QDateEdit>(dialog, "watchDateStart")->date(), c.start);
    }

    // Cancel rejects.
    WatchEditDialog dialog(stored("2024-03-05", "2024-03-12"));
    find_widget<QDialogButtonBox>(dialog, "watchDialogButtons")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
