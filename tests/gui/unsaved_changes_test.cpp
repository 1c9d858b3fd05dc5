// What the user types in a prospect's detail stays theirs: refreshes keep it, moving to another
// prospect or page asks "Enregistrer les modifications ?", a prospect removed elsewhere says so,
// and the search field's clear button brings the whole list back.
#include <functional>

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "gui/common/main_window.h"
#include "gui/prospects/prospect_board.h"
#include "gui/common/store_writer.h"
#include "support/prospects_fixture.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

using Choice = Dialogs::SaveChoice;

// Types into a prospect's detail with real keys, then refreshes, moves away, saves or removes the
// prospect underneath, and checks the fields, the store and the questions asked. type_detail and
// expect_typed share the same two texts, so a test can type, act and compare without repeating
// them. Answers are queued in the dialog double before the action that asks, and its counts add up
// over a test, so loops compare with a count taken earlier. Tests on a MainWindow save through its
// writer and must wait until nothing is pending before they read the store.
class UnsavedChangesTest : public ProspectsTest {
protected:
    // Types into the detail of the current prospect with real keys.
    static void type_detail(ProspectsPage& page)
    {
        // keyClicks adds to what is there, so without clearing, a second call on the same page
        // would give the text twice.
        find_widget<QLineEdit>(page, "nextAction")->clear();
        QTest::keyClicks(find_widget<QLineEdit>(page, "nextAction"), "Rappeler mardi");
        find_widget<QTextEdit>(page, "notes")->clear();
        find_widget<QTextEdit>(page, "notes")->setFocus();
        QTest::keyClicks(find_widget<QTextEdit>(page, "notes"), "Tres interesse");
    }
    static void expect_typed(const ProspectsPage& page)
    {
        EXPECT_EQ(find_widget<QLineEdit>(page, "nextAction")->text(), "Rappeler mardi");
        EXPECT_EQ(find_widget<QTextEdit>(page, "notes")->toPlainText(), "Tres interesse");
    }
};

TEST_F(UnsavedChangesTest, RefreshesKeepWhatIsBeingTyped)
{
    const qint64 alpha = add_prospect({.name = "Alpha", .score = 80});
    add_prospect({.name = "Beta", .score = 70});
    auto page = make_page();
    auto* detail = find_widget<ProspectDetail>(*page, "detailsTabs");
    select_in_table(*page, {"Alpha"});
    // Each entry changes or rereads the page's data by another road; all run on the same page with
    // Alpha selected, after the text has been typed anew.
    const std::vector<std::pair<const char*, std::function<void()>>> refreshes = {
        {"refresh (a watch run ended, the page shown again)", [&] { page->refresh(); }},
        {"journal entry added",
         [&] {
             // The answer to the prompt of add_interaction, set beforehand because the call asks
             // at once.
             seams.dialogs->inputs = {QString("Appel")};
             find_widget<ProspectJournal>(*page, "journal")->add_interaction();
         }},
        {"score recalculation ended",
         [&] {
             // The spy is in place before the work starts, so its end cannot be missed; the wait
             // then lets the background result reach the page before the fields are checked.
             QSignalSpy done(page.get(), &ProspectsPage::scores_recalculated);
             page->recalculate_scores_in_background();
             ASSERT_TRUE(wait_until([&] { return done.count() == 1; }));
         }},
    };
    for (const auto& [what, refresh] : refreshes) {
        type_detail(*page);
        refresh();
        expect_typed(*page);
        EXPECT_TRUE(detail->dirty()) << what;
        EXPECT_EQ(detail->shown_id(), alpha) << what;
        // A refresh does not leave the prospect, so it must keep the text without asking anything.
        EXPECT_EQ(seams.dialogs->count("save_changes"), 0u) << what;
    }
    // Still empty after all three, which shows the text was kept in the fields and not quietly
    // saved.
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "");
}

TEST_F(UnsavedChangesTest, AnotherRowAsksAndEachAnswerDoesWhatItSays)
{
    const qint64 alpha = add_prospect({.name = "Alpha", .score = 80});
    const qint64 beta = add_prospect({.name = "Beta", .score = 70});
    auto page = make_page();
    auto* detail = find_widget<ProspectDetail>(*page, "detailsTabs");

    // Annuler: back on Alpha, the text kept, nothing stored.
    select_in_table(*page, {"Alpha"});
    type_detail(*page);
    // Selecting Beta asks during the selection itself, so the answer has to be queued before it.
    seams.dialogs->save_choices = {Choice::Cancel};
    select_in_table(*page, {"Beta"});
    ASSERT_EQ(seams.dialogs->count("save_changes"), 1u);
    EXPECT_EQ(seams.dialogs->last("save_changes")->title, "Prospect");
    // The table had already moved to Beta when the question came; Cancel must bring the selection
    // back, or the row marked and the detail shown would be two different prospects.
    EXPECT_EQ(find_widget<ProspectTable>(*page, "prospectTable")->selected_prospect_id(), alpha);
    expect_typed(*page);
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "");

    // Ignorer: Beta shown, Alpha unchanged.
    seams.dialogs->save_choices = {Choice::Discard};
    // Nothing is typed again: after Cancel the detail is still unsaved, so the same move asks a
    // second time.
    select_in_table(*page, {"Beta"});
    EXPECT_EQ(detail->shown_id(), beta);
    // Beta has no next action of its own; an empty field proves that Alpha's dropped text did not
    // carry over.
    EXPECT_EQ(find_widget<QLineEdit>(*page, "nextAction")->text(), "");
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "");

    // Enregistrer: Alpha stored, then Alpha shown again from the store.
    type_detail(*page);
    seams.dialogs->save_choices = {Choice::Save};
    select_in_table(*page, {"Alpha"});
    // The text was typed while Beta was shown, so it is Beta's row that must hold it, although the
    // user was on the way to Alpha.
    EXPECT_EQ(stored(beta, "next_action").as_text(), "Rappeler mardi");
    EXPECT_EQ(stored(beta, "notes").as_text(), "Tres interesse");
    EXPECT_EQ(detail->shown_id(), alpha);
    EXPECT_EQ(find_widget<QLineEdit>(*page, "nextAction")->text(), "");
    // One question for each of the three answers, and none for the first selection, when nothing
    // had been typed.
    EXPECT_EQ(seams.dialogs->count("save_changes"), 3u);
}

TEST_F(UnsavedChangesTest, LeavingThePageAsksAndKeepsTheTextUnlessDropped)
{
    const qint64 alpha = add_prospect({.name = "Alpha", .score = 80});
    MainWindow window(conn);
    // Index 3 is the prospects page, both in the stack and among the navigation buttons.
    window.set_page(3);
    select_in_table(*window.prospects_page, {"Alpha"});
    type_detail(*window.prospects_page);

    seams.dialogs->save_choices = {Choice::Cancel};
    window.set_page(0);
    EXPECT_EQ(window.stack->currentIndex(), 3);
    // The navigation must go back with the stack, or it would mark a page that is not shown.
    EXPECT_TRUE(window.nav_buttons[3]->isChecked());
    expect_typed(*window.prospects_page);

    seams.dialogs->save_choices = {Choice::Save};
    window.set_page(1);
    EXPECT_EQ(window.stack->currentIndex(), 1);
    // The window's writes wait their turn on its writer.
    ASSERT_TRUE(wait_until([&] { return window.writer->pending() == 0; }));
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "Rappeler mardi");
    window.set_page(3);
    // Coming back shows the same words, now read as saved: the detail is clean and the next
    // departure would not ask.
    expect_typed(*window.prospects_page);
    EXPECT_FALSE(find_widget<ProspectDetail>(*window.prospects_page, "detailsTabs")->dirty());

    type_detail(*window.prospects_page);
    // type_detail alone would only retype what the store already holds; this other text makes a
    // real difference to drop.
    find_widget<QLineEdit>(*window.prospects_page, "nextAction")->setText("Autre chose");
    seams.dialogs->save_choices = {Choice::Discard};
    window.set_page(4);
    EXPECT_EQ(window.stack->currentIndex(), 4);
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "Rappeler mardi");
    // Dropping goes back to the last save, "Rappeler mardi", and not to the empty field the test
    // began with.
    EXPECT_EQ(find_widget<QLineEdit>(*window.prospects_page, "nextAction")->text(), "Rappeler mardi");
    EXPECT_EQ(seams.dialogs->count("save_changes"), 3u);
}

TEST_F(UnsavedChangesTest, AProspectRemovedElsewhereSaysSoAndLeavesTheList)
{
    // Three ways to write to a prospect that is gone. Each takes the page as an argument because
    // every round builds a new one.
    const std::vector<std::pair<const char*, std::function<void(ProspectsPage&)>>> actions = {
        {"save", [](ProspectsPage& page) { find_widget<ProspectDetail>(page, "detailsTabs")->save_current(); }},
        {"journal entry",
         [this](ProspectsPage& page) {
             seams.dialogs->inputs = {QString("Appel")};
             find_widget<ProspectJournal>(page, "journal")->add_interaction();
         }},
        {"card move",
         [](ProspectsPage& page) {
             find_widget<QTabWidget>(page, "viewTabs")->setCurrentIndex(1);
             auto* nouveau = column(page, "nouveau");
             // Row 0 has to be Disparu's card for the move to hit the removed prospect; it scores
             // 90 against 10 for the one that stays.
             nouveau->setCurrentRow(0);
             find_widget<ProspectBoard>(page, "kanbanBoard")->move_selected(1, nouveau);
         }},
    };
    for (const auto& [what, act] : actions) {
        const qint64 gone = add_prospect({.name = "Disparu", .score = 90});
        add_prospect({.name = std::string("Reste ") + what, .score = 10});
        auto page = make_page();
        auto* view_tabs = find_widget<QTabWidget>(*page, "viewTabs");
        view_tabs->setCurrentIndex(0);
        select_in_table(*page, {"Disparu"});
        // Unsaved text is in the detail when the prospect vanishes, so dropping the row must not
        // bring up a question that holds it.
        find_widget<QLineEdit>(*page, "nextAction")->setText("Relancer");
        // Removed from the company dialog while the row still shows.
        ProspectRepository(conn).remove(company_of(gone));
        // Warnings of earlier rounds are still recorded, so each round looks for exactly one more.
        const size_t warnings = seams.dialogs->count("warning");

        act(*page);
        ASSERT_EQ(seams.dialogs->count("warning"), warnings + 1) << what;
        EXPECT_TRUE(seams.dialogs->last("warning")->text.startsWith("Ce prospect n'existe plus")) << what;
        EXPECT_FALSE(card_names(*page, "nouveau").contains("Disparu")) << what;
        // The card move leaves the board in front; the table is brought back before its names are
        // read.
        view_tabs->setCurrentIndex(0);
        EXPECT_FALSE(table_names(*page).contains("Disparu")) << what;
        // The journal entry must not be left behind for a prospect that no longer exists.
        EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospect_activities WHERE prospect_id = ?", {gone}).as_int(), 0);
        EXPECT_EQ(seams.dialogs->count("critical"), 0u) << what;
        // Clears out "Reste ..." so that the next round starts with its own two prospects only.
        conn->execute("DELETE FROM prospects");
    }
}

TEST_F(UnsavedChangesTest, TheClearButtonOfTheSearchFieldBringsTheWholeListBack)
{
    add_prospect({.name = "Alpha"});
    add_prospect({.name = "Beta"});
    auto page = make_page();
    auto* search_text = find_widget<QLineEdit>(*page, "searchText");
    QTest::keyClicks(search_text, "Alph");
    // Typing alone is not relied on to filter; Return runs the search.
    QTest::keyClick(search_text, Qt::Key_Return);
    EXPECT_EQ(table_names(*page), QStringList{"Alpha"});

    // The field's own clear button (it shows once there is text).
    QToolButton* clear = nullptr;
    // QLineEdit creates this button itself and gives no access to it, so it is recognised by the
    // object name Qt sets on its action. Should Qt rename it, the assertion after the loop stops
    // the test before a null pointer is used.
    for (auto* button : search_text->findChildren<QToolButton*>()) {
        if (button->defaultAction() && button->defaultAction()->objectName() == "_q_qlineeditclearaction") clear = button;
    }
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(search_text->text(), "");
    // The click alone must run the search again, with no Return after it.
    EXPECT_EQ(table_names(*page).size(), 2);
}

// A save that waited for another writer is a save: once through, leaving asks nothing; what was
// typed after it is still unsaved, and dropping that goes back to what was saved.
TEST_F(UnsavedChangesTest, ASaveThatWaitedIsASave)
{
    // Button saves and stays on the page; Question saves as the answer to leaving it, so that case
    // has already changed page while the write waits.
    enum class Save { Button, Question };
    struct Case {
        const char* what;
        Save save;                 // Space on "Enregistrer le prospect", or Enregistrer when leaving
        bool leave_while_waiting;  // leaves the page before the other writer lets go
        QString typed_after;       // typed into the notes while the save waits
        bool visit_other = false;  // shows another prospect and comes back while the save waits
        bool save_again = false;   // saves once more (what was typed after) while the first waits
    };
    // The last two flags default to false, so the first four rows leave them out. The third row
    // alone ends with unsaved words: the sixth types the same ones but saves again.
    const Case cases[] = {
        {"left after the save went through", Save::Button, false, QString()},
        {"left while the save waited", Save::Button, true, QString()},
        {"typed more while the save waited", Save::Button, false, QStringLiteral(", puis jeudi")},
        {"saved by leaving", Save::Question, true, QString()},
        {"another prospect shown while the save waited", Save::Button, false, QString(), true},
        {"saved again while the first save waited", Save::Button, false, QStringLiteral(", puis jeudi"), true, true},
    };
    for (const auto& c : cases) {
        const qint64 alpha = add_prospect({.name = std::string("Alpha ") + c.what});
        add_prospect({.name = std::string("Beta ") + c.what});
        MainWindow window(conn);
        window.set_page(3);
        auto& page = *window.prospects_page;
        auto* save_btn = find_widget<QPushButton>(page, "saveProspectButton");
        auto* detail = find_widget<ProspectDetail>(page, "detailsTabs");
        select_in_table(page, {QString("Alpha ") + c.what});
        type_detail(page);
        // The count runs on over the cases, so later checks are made against this starting point.
        const size_t asked = seams.dialogs->count("save_changes");

        // Another writer (a worker's save, the daily task) holds the store.
        auto holder = Connection::open(conn->path(), Connection::OpenMode::ReadWrite);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. Reads on
        // the other connection still work, which lets the test see that nothing is stored yet.
        holder->execute("BEGIN IMMEDIATE");
        if (c.save == Save::Button) {
            save_btn->setFocus();
            QTest::keyClick(save_btn, Qt::Key_Space);
        } else {
            seams.dialogs->save_choices = {Choice::Save};
            window.set_page(0);
            EXPECT_EQ(seams.dialogs->count("save_changes"), asked + 1) << c.what;
        }
        EXPECT_EQ(window.write_status->text(), "Enregistrement en attente : 1 modification(s)...") << c.what;
        EXPECT_EQ(stored(alpha, "notes").as_text(), "") << c.what;
        if (!c.typed_after.isEmpty()) QTest::keyClicks(find_widget<QTextEdit>(page, "notes"), c.typed_after);
        // The text the store must end with: "Tres interesse, puis jeudi" when saved again, "Tres
        // interesse" otherwise, even if more was typed.
        const QString saved_notes = "Tres interesse" + (c.save_again ? c.typed_after : QString());
        if (c.save_again) {
            save_btn->setFocus();
            QTest::keyClick(save_btn, Qt::Key_Space);
            // The second save queues behind the first and does not replace it; run in that order,
            // the later text is the one that stays.
            EXPECT_EQ(window.writer->pending(), 2) << c.what;
        }
        if (c.visit_other) {
            // Going to Beta and back makes the detail load Alpha again while the store still has
            // the old values, so a plain reading would bring back empty fields.
            select_in_table(page, {QString("Beta ") + c.what});
            select_in_table(page, {QString("Alpha ") + c.what});
            EXPECT_EQ(detail->shown_id(), alpha) << c.what;
            // Shown again, it holds what is being saved, not the reading from before.
            EXPECT_EQ(find_widget<QLineEdit>(page, "nextAction")->text(), "Rappeler mardi") << c.what;
            EXPECT_EQ(find_widget<QTextEdit>(page, "notes")->toPlainText(), saved_notes) << c.what;
            // Text on its way to the store counts as saved, so showing it again must not mark it
            // as changed.
            EXPECT_FALSE(detail->dirty()) << c.what;
        }
        if (c.leave_while_waiting) {
            // In the Question case the page was already left when the question was answered.
            if (c.save == Save::Button) window.set_page(0);
            EXPECT_EQ(window.stack->currentIndex(), 0) << c.what;
            // What is being saved stays in the fields, not the reading from before the save.
            expect_typed(page);
        }
        // Frees the lock; the wait then lets the window's writer finish and report back before
        // anything is read.
        holder->execute("COMMIT");
        ASSERT_TRUE(wait_until([&] { return window.writer->pending() == 0; })) << c.what;
        EXPECT_EQ(window.write_status->text(), "Modifications enregistrees.") << c.what;
        EXPECT_EQ(stored(alpha, "next_action").as_text(), "Rappeler mardi") << c.what;
        EXPECT_EQ(stored(alpha, "notes").as_text(), saved_notes.toStdString()) << c.what;
        if (c.leave_while_waiting) window.set_page(3);
        // The fields hold everything typed, including words that no save has taken yet.
        EXPECT_EQ(find_widget<QTextEdit>(page, "notes")->toPlainText(), "Tres interesse" + c.typed_after) << c.what;

        // Everything typed has been saved, so leaving must not ask. The other branch is for words
        // typed after the only save.
        if (c.typed_after.isEmpty() || c.save_again) {
            EXPECT_FALSE(detail->dirty()) << c.what;
            const size_t before = seams.dialogs->count("save_changes");
            window.set_page(0);
            EXPECT_EQ(seams.dialogs->count("save_changes"), before) << c.what;
            EXPECT_EQ(window.stack->currentIndex(), 0) << c.what;
        } else {
            // Only what was saved is clean: the later words ask, and dropping them shows the saved text.
            EXPECT_TRUE(detail->dirty()) << c.what;
            seams.dialogs->save_choices = {Choice::Discard};
            window.set_page(0);
            // The save went through the button, so this is the first question of the case.
            EXPECT_EQ(seams.dialogs->count("save_changes"), asked + 1) << c.what;
            EXPECT_EQ(window.stack->currentIndex(), 0) << c.what;
            // ", puis jeudi" is gone and the saved text is back, not the empty fields from before
            // the save.
            expect_typed(page);
            EXPECT_FALSE(detail->dirty()) << c.what;
            EXPECT_EQ(stored(alpha, "notes").as_text(), "Tres interesse") << c.what;
        }
        EXPECT_EQ(seams.dialogs->count("critical") + seams.dialogs->count("warning"), 0u) << c.what;
        conn->execute("DELETE FROM prospects");
    }
}

// While the question holds the page, the navigation marks the page on screen alone, whichever
// way the user asked to leave; afterwards it marks the page shown.
TEST_F(UnsavedChangesTest, WhileTheQuestionShowsOnlyThePageOnScreenIsMarked)
{
    add_prospect({.name = "Alpha"});
    MainWindow window(conn);
    window.set_page(3);
    // Returns every marked button, so comparing with a list of one also catches a second button
    // left marked.
    auto checked = [&window] {
        QList<int> marked;
        for (int i = 0; i < static_cast<int>(window.nav_buttons.size()); ++i) {
            if (window.nav_buttons[static_cast<size_t>(i)]->isChecked()) marked << i;
        }
        return marked;
    };
    QList<int> while_asked;
    // Runs while the question is open. A check made only after the answer would miss a wrong mark
    // that is put right again on Cancel.
    seams.dialogs->while_asking = [&] { while_asked = checked(); };
    // Clicking a checkable button, or pressing Space on it, marks it before the page has a chance
    // to ask; set_page arrives without touching a button. All three must look the same during the
    // question.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"click on Tableau de bord", [&] { QTest::mouseClick(window.nav_buttons[0], Qt::LeftButton); }},
        {"Space on Exports", [&] { QTest::keyClick(window.nav_buttons[4], Qt::Key_Space); }},
        {"set_page(5)", [&] { window.set_page(5); }},
    };
    for (const auto& [what, leave] : ways) {
        select_in_table(*window.prospects_page, {"Alpha"});
        type_detail(*window.prospects_page);
        // Emptied so that a way of leaving that asks nothing fails, instead of passing on the
        // marks of the one before.
        while_asked.clear();
        seams.dialogs->save_choices = {Choice::Cancel};
        leave();
        EXPECT_EQ(while_asked, QList<int>{3}) << what;
        EXPECT_EQ(checked(), QList<int>{3}) << what;
        EXPECT_EQ(window.stack->currentIndex(), 3) << what;
    }
    seams.dialogs->save_choices = {Choice::Discard};
    QTest::mouseClick(window.nav_buttons[1], Qt::LeftButton);
    EXPECT_EQ(while_asked, QList<int>{3});
    EXPECT_EQ(checked(), QList<int>{1});
    EXPECT_EQ(window.stack->currentIndex(), 1);
    // Three cancelled departures and the one that was dropped.
    EXPECT_EQ(seams.dialogs->count("save_changes"), 4u);
}

}  // namespace
