// The window from the keyboard alone: Ctrl+1 to Ctrl+6, a company opened with Return from each
// of its four places, Return and Space on a focused button, Return in a search filter, and no
// button with a lasting effect that Return reaches unasked.
#include <functional>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/company/company_page.h"
#include "gui/common/main_window.h"
#include "gui/common/multi_select.h"
#include "gui/prospects/kanban_list_widget.h"
#include "gui/prospects/prospect_table.h"
#include "gui/prospects/prospects_page.h"
#include "gui/common/record_table_model.h"
#include "gui/search/search_page.h"
#include "gui/watches/watches_page.h"
#include "database/search_filters.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/search_access.h"
#include "support/watches_access.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Drives the pages and the company dialog with simulated key presses, then checks which page,
// dialog or stored row results. The setup stores two companies, one watch holding both and one
// prospect, so each page has something to act on. A hook replaces running a modal dialog: it notes
// the dialog in one of two lists and answers as if it had been dismissed, so no test blocks. Most
// tests build a window on the shared connection and make it active first, because focus and key
// handling depend on that.
class KeyboardTest : public GuiTest {
protected:
    void SetUp() override
    {
        // The rows come back with their ids, which the watch and the prospect below need; index 0
        // is Alpha Conseil and index 1 is Beta Services.
        saved = CompanyRepository(conn).upsert_companies(
            {company_record("55210055400013", "Alpha Conseil"), company_record("55210055400021", "Beta Services")});
        WatchRepository watches(conn);
        const auto watch_id = watches.create("Veille Lyon", SearchFilters{});
        watches.record_results(watch_id, {saved[0].integer("id"), saved[1].integer("id")});
        // Only Beta becomes a prospect. That is why both prospect places expect "Beta Services",
        // and why the prospect count starts at 1 with Alpha still free to be added.
        ProspectRepository(conn).add(saved[1].integer("id"));
        // Every company dialog that opens is recorded by its title, then dismissed.
        seams.modal = [this](QDialog& dialog) {
            // Company dialogs are kept by title because the tests compare company names; the rest,
            // such as the pickers, are kept by object name and only counted.
            if (dialog.objectName() == "companyDialog") opened << dialog.windowTitle();
            else others << dialog.objectName();
            return int(QDialog::Rejected);
        };
    }

    // A widget reports focus only in the active window, so this comes before key presses. The
    // ASSERT returns from this helper alone: on failure the calling test is marked failed but
    // carries on.
    static void show_active(QWidget& window)
    {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    std::int64_t prospect_count() { return conn->scalar("SELECT count(*) FROM prospects").as_int(); }

    Rows saved;
    QStringList opened;
    QStringList others;
};

TEST_F(KeyboardTest, ControlAndADigitShowEachPage)
{
    MainWindow window(conn);
    show_active(window);
    // Each index from 0 to 5 appears and none follows itself, so each key press has to change the
    // page. Page 3, for instance, is Key_1 + 3, which is Ctrl+4.
    for (int page : {3, 1, 5, 0, 4, 2, 0}) {
        QTest::keyClick(&window, static_cast<Qt::Key>(Qt::Key_1 + page), Qt::ControlModifier);
        EXPECT_EQ(window.stack->currentIndex(), page);
        for (int j = 0; j < 6; ++j) EXPECT_EQ(window.nav_buttons[j]->isChecked(), j == page) << page << " " << j;
    }
}

TEST_F(KeyboardTest, ReturnOrEnterOpensTheCompanyFromItsFourPlaces)
{
    MainWindow window(conn);
    show_active(window);
    // The target is found by a function rather than stored, because each place is reached again
    // for each of the two keys, with its page shown and its row made current anew.
    struct Place {
        const char* name;
        std::function<QWidget*()> reach;  // shows the place with a row current; returns what gets the key
        QString company;  // empty: the watch's first result
    };
    const std::vector<Place> places = {
        {"search results",
         [&]() -> QWidget* {
             window.set_page(1);
             // The row is put straight into the model, so a result is there to open without
             // running a search.
             SearchPageTestAccess::model(*window.search)->set_records({saved[0]});
             find_widget<QTableView>(*window.search, "searchResults")
                 ->setCurrentIndex(SearchPageTestAccess::model(*window.search)->index(0, 0));
             return find_widget<QTableView>(*window.search, "searchResults");
         },
         "Alpha Conseil"},
        {"watch results",
         [&]() -> QWidget* {
             window.set_page(2);
             // Its results are read on another thread: the key goes once they show.
             EXPECT_TRUE(wait_until([&] {
                 return !WatchesPageTestAccess::results_loading(*window.watches) &&
                        !WatchesPageTestAccess::results(*window.watches).empty();
             }));
             return find_widget<WatchResultsTable>(*window.watches, "resultTable");
         },
         QString()},
        {"prospects table",
         [&]() -> QWidget* {
             window.set_page(3);
             find_widget<QTabWidget>(*window.prospects_page, "viewTabs")->setCurrentIndex(0);
             find_widget<ProspectTable>(*window.prospects_page, "prospectTable")->selectRow(0);
             return find_widget<ProspectTable>(*window.prospects_page, "prospectTable");
         },
         "Beta Services"},
        {"board card",
         [&]() -> QWidget* {
             window.set_page(3);
             find_widget<QTabWidget>(*window.prospects_page, "viewTabs")->setCurrentIndex(1);
             auto* column = find_widget<KanbanListWidget>(*window.prospects_page, "kanbanList_nouveau");
             // Beta was added without a status change, so its card is the only one in the
             // "nouveau" column and stands at row 0.
             column->setCurrentRow(0);
             return column;
         },
         "Beta Services"},
    };
    for (const auto& place : places) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            // Cleared for each key, so the comparison below accepts exactly one dialog: none
            // fails, and so does a second one.
            opened.clear();
            QWidget* target = place.reach();
            QString expected = place.company;
            if (expected.isEmpty()) {
                // The watch's first result, whichever it is.
                ASSERT_FALSE(WatchesPageTestAccess::results(*window.watches).empty());
                // The name is read from the selected result after the page is reached, so the test
                // does not depend on which of the two companies is listed first.
                expected =
                    QString::fromStdString(WatchesPageTestAccess::selected_result(*window.watches)->text("legal_name"));
            }
            // Qt reports the numeric pad's Enter as Key_Enter with the keypad modifier, unlike the
            // main Return key, so both forms are sent as a real keyboard would.
            QTest::keyClick(target, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(opened, QStringList{expected}) << place.name << " " << key;
        }
    }
}

TEST_F(KeyboardTest, ReturnRightAfterTheCompanyDialogOpensAddsNoProspect)
{
    // The dialog is for Alpha, which is not a prospect yet: an unwanted press of the add button
    // would raise the count from 1 to 2.
    CompanyDialog dialog(saved[0], ProspectRepository(conn));
    show_active(dialog);
    // Qt makes push buttons inside a dialog auto-default unless told otherwise, and Return would
    // then press one that nobody chose. A button added later without switching this off fails
    // here.
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    QTest::keyClick(&dialog, Qt::Key_Return);
    // The first key goes to the dialog itself, the second to whatever holds the focus on opening,
    // where a user's key would land. There may be no such widget, hence the test for null.
    if (QWidget* focused = QApplication::focusWidget()) QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(prospect_count(), 1);  // only the one of the fixture

    // Reached on purpose, the button takes Return as it takes Space.
    auto* add = dialog.findChild<QPushButton*>("addProspectButton");
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Return);
    EXPECT_EQ(prospect_count(), 2);
    // Space on the other button brings the count from 2 back to 1, so adding and removing are both
    // shown to work from the keyboard.
    QTest::keyClick(dialog.findChild<QPushButton*>("removeProspectButton"), Qt::Key_Space);
    EXPECT_EQ(prospect_count(), 1);
}

TEST_F(KeyboardTest, ReturnOnAFocusedSearchButtonPressesItAndInAFilterSearches)
{
    MainWindow window(conn);
    show_active(window);
    window.set_page(1);
    SearchPage& page = *window.search;

    // "Enregistrer comme veille": its own action, no search.
    QTest::keyClick(find_widget<QPushButton>(page, "saveWatchButton"), Qt::Key_Return);
    ASSERT_TRUE(seams.dialogs->last("get_text"));
    EXPECT_EQ(seams.dialogs->last("get_text")->title, "Nouvelle veille");
    EXPECT_FALSE(page.work_running());

    // A picker button opens its picker, no search.
    QTest::keyClick(SearchPageTestAccess::departments(page), Qt::Key_Return);
    QTest::keyClick(SearchPageTestAccess::naf_codes(page), Qt::Key_Space);
    // One entry for each picker, the first opened with Return and the second with Space; neither
    // may count as a company dialog.
    EXPECT_EQ(others.size(), 2);
    EXPECT_FALSE(page.work_running());
    EXPECT_TRUE(opened.isEmpty());

    // Return in a filter field starts the search (refused here for want of a key).
    find_widget<QDateEdit>(page, "dateStart")->setFocus();
    QTest::keyClick(find_widget<QDateEdit>(page, "dateStart"), Qt::Key_Return);
    // The refusal may come before or after this line is reached, so either state is accepted here.
    // The wait below then lets the work end before the message is read.
    EXPECT_TRUE(page.work_running() || seams.dialogs->count("critical_with_action") == 1);
    ASSERT_TRUE(wait_until([&] { return !page.work_running(); }));
    ASSERT_TRUE(seams.dialogs->last("critical_with_action"));
    EXPECT_TRUE(seams.dialogs->last("critical_with_action")->text.contains("Cle API INSEE"));
}

TEST_F(KeyboardTest, TabLeavesEveryTableAndTheNotesForTheNextControl)
{
    MainWindow window(conn);
    show_active(window);
    // Two rows give Tab a further cell to go to, which is what a Qt table does with the key by
    // default instead of passing the focus on.
    SearchPageTestAccess::model(*window.search)->set_records({saved[0], saved[1]});
    struct Place {
        int page;
        QWidget* widget;
    };
    const std::vector<Place> places = {{1, find_widget<QTableView>(*window.search, "searchResults")},
                                       {2, find_widget<WatchResultsTable>(*window.watches, "resultTable")},
                                       {2, find_widget<QTableWidget>(*window.watches, "watchTable")},
                                       {3, find_widget<ProspectTable>(*window.prospects_page, "prospectTable")},
                                       {3, find_widget<QTextEdit>(*window.prospects_page, "notes")}};
    for (const auto& place : places) {
        // The page has to be in front before its widget is given the focus, since a widget on a
        // hidden page cannot hold it.
        window.set_page(place.page);
        place.widget->setFocus();
        ASSERT_TRUE(place.widget->hasFocus()) << place.widget->objectName().toStdString();
        for (auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            // The previous key moved the focus away, so it is put back before Backtab is tried.
            place.widget->setFocus();
            QTest::keyClick(place.widget, key);
            EXPECT_FALSE(place.widget->hasFocus()) << place.widget->objectName().toStdString() << " " << key;
        }
    }
    // A text editor in Qt takes Tab as a character by default; leaving the field must not also
    // have written one into the notes.
    EXPECT_FALSE(find_widget<QTextEdit>(*window.prospects_page, "notes")->toPlainText().contains('\t'));
}

}  // namespace
