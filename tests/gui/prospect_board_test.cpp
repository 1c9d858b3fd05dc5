// The prospects board and the bulk actions: columns, cards and counts, a drop of two cards
// through the column's own drop path, the keyboard moves, the four bulk actions with the export
// read back by openpyxl, and the refusals.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/repositories/settings_repository.h"
#include "gui/prospects/bulk_action_dialog.h"
#include "gui/company/company_page.h"
#include "support/file_readers.h"
#include "support/prospects_fixture.h"
#include "utils/clock.h"

using namespace orsanel;
using namespace orsanel::test;
namespace fs = std::filesystem;

namespace {

// Adds two helpers to the common prospects fixture: one plays the end of a drag between two
// columns, the other opens the page on its board tab. Tests that need the table first call
// make_page themselves and change tab later.
class ProspectBoardTest : public ProspectsTest {
protected:
    // Drops the selected cards of `source` on `target` the way a drag ends: the target's drop
    // handler gets a drop event carrying the data the source's drag would carry. (The
    // application does not deliver a drop event without a drag in progress, so it is handed
    // to the handler directly.)
    static bool drop(KanbanListWidget* source, KanbanListWidget* target)
    {
        // mimeData builds a new object that the caller owns. The event keeps only a pointer to it,
        // so the data must live until the handler has returned, hence the unique_ptr declared
        // before the event.
        std::unique_ptr<QMimeData> data(source->model()->mimeData(source->selectionModel()->selectedIndexes()));
        QDropEvent event(QPointF(20, 20), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // A drop event starts out ignored, so the value returned below is true only if the handler
        // accepted it. The handler runs synchronously, and the store and the columns can be
        // checked as soon as this helper returns.
        target->dropEvent(&event);
        return event.isAccepted();
    }

    // Tab 1 is the board and tab 0 the table. The selection label counts the selection of the view
    // on screen, so tests that act on selected cards have to bring the board forward first.
    std::unique_ptr<ProspectsPage> board_page()
    {
        auto page = make_page();
        find_widget<QTabWidget>(*page, "viewTabs")->setCurrentIndex(1);
        return page;
    }
};

TEST_F(ProspectBoardTest, ColumnsCardsAndCounts)
{
    // Two prospects go to "nouveau", one to "client" and one to "perdu", which has no column. That
    // gives the column counts 2, 0, 0, 0, 0, 1, which add up to 3, against 4 rows in the table.
    add_prospect({.name = "Garage Durand", .status = "nouveau", .score = 40, .priority = "normale",
                  .city = "Villeurbanne", .next_action = "Appeler le gerant", .reminder_at = "2025-03-14 15:45:00"});
    // Added second, so its SIRET ends in 2; with an empty name the card falls back to that number.
    // Its "haute" priority puts it above Garage Durand although it was added later.
    add_prospect({.name = "", .status = "nouveau", .score = 90, .priority = "haute"});
    add_prospect({.name = "Atelier Bois", .status = "client", .score = 0});
    add_prospect({.name = "Ancien", .status = "perdu"});
    auto page = board_page();

    QStringList titles;
    // The titles are compared in order, so this checks the left-to-right sequence of the pipeline
    // as well as the wording. The keyboard moves depend on the same sequence.
    for (auto* title : find_widget<ProspectBoard>(*page, "kanbanBoard")->findChildren<QLabel*>("sectionTitle"))
        titles << title->text();
    EXPECT_EQ(titles, (QStringList{"Nouveau", "A contacter", "Contacte", "Interesse", "Non interesse", "Client"}));
    // An assertion and not an expectation, because the lines below index into this list and would
    // read past its end if a column were missing.
    ASSERT_EQ(ProspectsPageTestAccess::kanban_lists(*page).size(), 6u);
    // Each entry pairs a status key with its list widget, and the widget carries the same key. The
    // two must agree: "contacte" is the key, while "Contacte" is only the title on screen.
    EXPECT_EQ(ProspectsPageTestAccess::kanban_lists(*page)[2].first, "contacte");
    EXPECT_EQ(ProspectsPageTestAccess::kanban_lists(*page)[2].second->status, "contacte");
    EXPECT_EQ(ProspectsPageTestAccess::kanban_lists(*page)[0].second->parentWidget()->objectName(), "kanbanColumn");

    // The expected counts follow the column order, so position 0 is "nouveau" and position 5 is
    // "client".
    const QStringList counts = {"2", "0", "0", "0", "0", "1"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(ProspectsPageTestAccess::kanban_counts(*page)[i].second->text(), counts[static_cast<int>(i)]);
    // A status outside the pipeline is on no column.
    EXPECT_EQ(find_widget<ProspectTable>(*page, "prospectTable")->rowCount(), 4);

    // List order: "haute" first. The nameless company shows its SIRET.
    auto* nouveau = column(*page, "nouveau");
    // Each card says where the company is and when to call it back.
    EXPECT_EQ(nouveau->item(0)->text(), "40000000000002\nScore 90 | haute\nAucune prochaine action\nLyon\nSans rappel");
    // The card shortens the reminder to its day: "2025-03-14 15:45:00" becomes "Rappel
    // 2025-03-14". The hour is left to the tooltip.
    EXPECT_EQ(nouveau->item(1)->text(),
              "Garage Durand\nScore 40 | normale\nAppeler le gerant\nVilleurbanne\nRappel 2025-03-14");
    // The tooltip adds the SIRET and gives the reminder to the minute, without the seconds. It
    // leaves out the score and priority, which the card already shows.
    EXPECT_EQ(nouveau->item(1)->toolTip(),
              "Garage Durand\n40000000000001\nAppeler le gerant\nVilleurbanne\nRappel 2025-03-14 15:45");
    // A score of 0 is written out on a card, unlike the table, where the same score leaves the
    // cell empty. The other fields show the texts used when no action or reminder is set.
    EXPECT_EQ(column(*page, "client")->item(0)->text(),
              "Atelier Bois\nScore 0 | normale\nAucune prochaine action\nLyon\nSans rappel");
    // Filling the board must not select anything, or the bulk actions would have a target that the
    // user never chose.
    EXPECT_FALSE(nouveau->item(0)->isSelected());
}

// Covers the three cases side by side: an ordinary prospect, one marked through its stored record,
// and one whose name is already the masked text. The last gets the explanation but no suffix,
// which would only repeat the name.
TEST_F(ProspectBoardTest, AProspectInPartialDiffusionIsMarkedOnItsCardAndInTheTable)
{
    add_prospect({.name = "Garage Durand", .score = 60});
    const qint64 kept = add_prospect({.name = "Atelier Bois", .score = 40});
    // Masked by name: the name says it already.
    const qint64 nameless = add_prospect({.name = "Bureau", .status = "client"});
    // Written straight to the companies table, going from the prospect's id to its company. The
    // prospect row itself is left alone, since the name belongs to the company.
    conn->execute("UPDATE companies SET legal_name = 'Entreprise non diffusible' "
                  "WHERE id = (SELECT company_id FROM prospects WHERE id = ?)", {nameless});
    // Made a prospect before the rule; its record says partial diffusion.
    auto set_source = [&](const char* source) {
        // Replaces the whole raw record of the company behind Atelier Bois. It is called once
        // before the page exists and once after, to set the mark and then take it away.
        conn->execute("UPDATE companies SET raw_source = ? WHERE id = (SELECT company_id FROM prospects WHERE id = ?)",
                      {std::string(source), kept});
    };
    // Has to come before the page is built, because the page reads the store on construction. A
    // later change is seen only after a refresh, as the end of this test shows.
    set_source(R"({"statutDiffusionEtablissement":"P"})");
    auto page = board_page();
    const QString explanation = ProspectBoard::masked_explanation();
    EXPECT_TRUE(explanation.contains("l'INSEE interdit")) << explanation.toStdString();

    auto* nouveau = column(*page, "nouveau");
    // Both cards have the same priority, so the score orders them: 60 for Garage Durand at
    // position 0, then 40 for Atelier Bois at position 1. The checks below rely on these
    // positions.
    ASSERT_EQ(nouveau->count(), 2);
    EXPECT_EQ(nouveau->item(0)->text(), "Garage Durand\nScore 60 | normale\nAucune prochaine action\nLyon\nSans rappel");
    EXPECT_EQ(nouveau->item(1)->text(), "Atelier Bois (non diffusible)\nScore 40 | normale\nAucune prochaine action\nLyon\nSans rappel");
    // Only the end of the tooltip is compared: the explanation is added on a line of its own after
    // the usual text, which ColumnsCardsAndCounts checks in full.
    EXPECT_TRUE(nouveau->item(1)->toolTip().endsWith("\n" + explanation)) << nouveau->item(1)->toolTip().toStdString();
    EXPECT_FALSE(nouveau->item(0)->toolTip().contains(explanation));
    auto* client = column(*page, "client");
    ASSERT_EQ(client->count(), 1);
    EXPECT_EQ(client->item(0)->text(), "Entreprise non diffusible\nScore 50 | normale\nAucune prochaine action\nLyon\nSans rappel");
    EXPECT_TRUE(client->item(0)->toolTip().endsWith("\n" + explanation));

    find_widget<QTabWidget>(*page, "viewTabs")->setCurrentIndex(0);
    // The table's own order (sorted by name here), whatever it is: each name with its tooltip.
    auto names_and_tips = [&] {
        // A map makes the comparison independent of row order. It works because the three names
        // differ; two rows with the same name would collapse into one entry.
        std::map<QString, QString> out;
        const auto* table = find_widget<ProspectTable>(*page, "prospectTable");
        for (int r = 0; r < table->rowCount(); ++r) out[table->item(r, 0)->text()] = table->item(r, 0)->toolTip();
        return out;
    };
    EXPECT_EQ(names_and_tips(), (std::map<QString, QString>{{"Garage Durand", ""},
                                                            {"Atelier Bois (non diffusible)", explanation},
                                                            {"Entreprise non diffusible", explanation}}));

    // The table's cells are reused from one reading to the next: a mark never outlives its cause.
    set_source("{}");
    // The store was changed behind the page's back, so nothing on screen can follow until the page
    // reads again. Both the suffix and the tooltip must then go from Atelier Bois, while the
    // masked name keeps its explanation.
    page->refresh();
    EXPECT_EQ(names_and_tips(), (std::map<QString, QString>{
                                    {"Garage Durand", ""}, {"Atelier Bois", ""}, {"Entreprise non diffusible", explanation}}));
    EXPECT_EQ(column(*page, "nouveau")->item(1)->text(), "Atelier Bois\nScore 40 | normale\nAucune prochaine action\nLyon\nSans rappel");
}

// Follows one drop through everything it touches: the stored status, the single announcement, both
// columns and their counts, the board's selection, and then the table when it is shown again.
TEST_F(ProspectBoardTest, DropOfTwoCardsOnAnotherColumn)
{
    // The scores 80, 70 and 60 fix the order of the cards as Alpha, Beta, Gamma, so the lists of
    // names below can be compared exactly.
    const qint64 a = add_prospect({.name = "Alpha", .score = 80});
    const qint64 b = add_prospect({.name = "Beta", .score = 70});
    const qint64 c = add_prospect({.name = "Gamma", .score = 60});
    auto page = make_page();
    auto* view_tabs = find_widget<QTabWidget>(*page, "viewTabs");
    auto* selection_label = find_widget<QLabel>(*page, "selectionLabel");
    // Beta is selected in the table before the board is shown and is not part of the drop. When
    // the table comes back, it must still be the current row, which shows that the two views keep
    // separate selections.
    select_in_table(*page, {"Beta"});
    view_tabs->setCurrentIndex(1);
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    select_cards(*page, "nouveau", {"Alpha", "Gamma"});
    EXPECT_EQ(selection_label->text(), "2 selectionne(s)");

    EXPECT_TRUE(drop(column(*page, "nouveau"), column(*page, "contacte")));

    EXPECT_EQ(stored(a, "status").as_text(), "contacte");
    EXPECT_EQ(stored(c, "status").as_text(), "contacte");
    EXPECT_EQ(stored(b, "status").as_text(), "nouveau");
    // Two cards were moved but there is one announcement: the signal stands for the user's action
    // and not for each stored row.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(card_names(*page, "nouveau"), QStringList{"Beta"});
    EXPECT_EQ(card_names(*page, "contacte"), (QStringList{"Alpha", "Gamma"}));
    // The counts go from 3 to 1 in "nouveau" and from 0 to 2 in "contacte", so both ends of the
    // drop have been updated.
    EXPECT_EQ(ProspectsPageTestAccess::kanban_counts(*page)[0].second->text(), "1");
    EXPECT_EQ(ProspectsPageTestAccess::kanban_counts(*page)[2].second->text(), "2");
    // The moved cards stay selected where they now are.
    EXPECT_EQ(find_widget<ProspectBoard>(*page, "kanbanBoard")->selected_ids(), (QList<qint64>{a, c}));
    // The table, rebuilt from the same reading when it comes back into view, shows the new
    // statuses and keeps its own current row.
    view_tabs->setCurrentIndex(0);
    EXPECT_EQ(find_widget<ProspectTable>(*page, "prospectTable")->selected_prospect_id(), b);
    EXPECT_EQ(selection_label->text(), "1 selectionne(s)");
    for (int r = 0; r < find_widget<ProspectTable>(*page, "prospectTable")->rowCount(); ++r) {
        const QString name = find_widget<ProspectTable>(*page, "prospectTable")->item(r, 0)->text();
        // Column 9 of the table holds the status. Rows are recognised by name, so the check does
        // not depend on the table's sort order.
        EXPECT_EQ(find_widget<ProspectTable>(*page, "prospectTable")->item(r, 9)->text(),
                  name == "Beta" ? "nouveau" : "contacte")
            << name.toStdString();
    }
}

// After each move the page's own rows must be in the very order a new query of the store would
// give. The test compares the two lists of ids and never spells out the order, so it stays valid
// if the store's ordering rules change.
TEST_F(ProspectBoardTest, MovesKeepTheRowsAsTheStoreListsThem)
{
    // Ties everywhere, so that the change time decides.
    for (int i = 0; i < 12; ++i) {
        // The remainders spread the values over the rows: i = 4 gives "contacte", score 50,
        // "haute" and no reminder, while i = 3 gives "nouveau", score 40 and "normale". Only 0, 5
        // and 10 have a reminder. Many rows therefore tie on several sort keys.
        add_prospect({.name = "Societe " + std::to_string(i), .status = i % 2 ? "nouveau" : "contacte",
                      .score = 40 + 10 * (i % 3), .priority = i % 4 ? "normale" : "haute",
                      .reminder_at = i % 5 ? "" : "2025-03-12 09:00:00"});
    }
    auto page = board_page();
    auto* status_filter = find_widget<QComboBox>(*page, "statusFilter");
    // Asks a new repository each time, so the result owes nothing to what the page holds. An empty
    // status lists every prospect; a status key narrows the list as the page's filter does.
    auto listed_ids = [&](const std::string& status) {
        std::vector<std::int64_t> ids;
        for (const auto& row : ProspectRepository(conn).list(status)) ids.push_back(row.integer("prospect_id"));
        return ids;
    };
    auto page_ids = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& row : ProspectsPageTestAccess::rows(*page)) ids.push_back(row.integer("prospect_id"));
        return ids;
    };
    int second = 0;
    // Sets the clock one second further and leaves it there; the lambda copies the number, so time
    // stands still until the next call. Calling it before each move gives the moves 10:00:01,
    // 10:00:02 and 10:00:03, which makes their change times distinct.
    auto tick = [&] {
        ++second;
        set_clock([second] { return QDateTime(QDate(2025, 3, 10), QTime(10, 0, second)); });
    };

    tick();
    select_cards(*page, "nouveau", {"Societe 3", "Societe 7"});
    drop(column(*page, "nouveau"), column(*page, "contacte"));
    EXPECT_EQ(page_ids(), listed_ids(""));
    tick();
    select_cards(*page, "contacte", {"Societe 4"});
    // The opposite direction from the drop: Societe 4 goes from "contacte" back to "a contacter".
    // Keyboard and drop must both leave the rows in the store's order.
    QTest::keyClick(column(*page, "contacte"), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(page_ids(), listed_ids(""));
    // The order alone could be right with an outdated time in the page's rows. This checks that
    // each row also carries the change time that was stored, which the next ordering will depend
    // on.
    for (const auto& row : ProspectsPageTestAccess::rows(*page)) {
        EXPECT_EQ(row.text("prospect_updated_at"),
                  ProspectsTest::stored(row.integer("prospect_id"), "updated_at").as_text());
    }

    // Under a status filter, a card moved to another status leaves the list.
    status_filter->setCurrentIndex(status_filter->findData("nouveau"));
    // Six prospects began as "nouveau", the odd numbers. 3 and 7 have left, so four are listed
    // here and three remain after the next move.
    const auto before = ProspectsPageTestAccess::rows(*page).size();
    tick();
    select_cards(*page, "nouveau", {"Societe 1"});
    QTest::keyClick(column(*page, "nouveau"), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(ProspectsPageTestAccess::rows(*page).size(), before - 1);
    EXPECT_EQ(page_ids(), listed_ids("nouveau"));
    // The filter still asks for "nouveau", so the target column stays empty even though two
    // prospects now have the status "a contacter" in the store.
    EXPECT_EQ(column(*page, "a contacter")->count(), 0);
}

// Two drops that must change nothing: cards let go on the column they came from, and data that did
// not come from the board at all.
TEST_F(ProspectBoardTest, DropOnItsOwnColumnOrFromElsewhereStoresNothing)
{
    const qint64 a = add_prospect({.name = "Alpha", .score = 80});
    add_prospect({.name = "Beta", .score = 70});
    auto page = board_page();
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    const std::string updated = stored(a, "updated_at").as_text();
    auto* nouveau = column(*page, "nouveau");
    select_cards(*page, "nouveau", {"Alpha"});
    // The value returned by the helper is ignored on purpose. What counts is that nothing is
    // stored or announced, whether or not the handler accepts the event.
    drop(nouveau, nouveau);

    // Plain text holding the name of a real prospect. A handler that looked cards up by their text
    // would move Alpha, so the foreign drop has to be told apart by the kind of data it carries.
    QMimeData text;
    text.setText("Alpha");
    QDropEvent foreign(QPointF(20, 20), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
    column(*page, "client")->dropEvent(&foreign);

    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(stored(a, "status").as_text(), "nouveau");
    EXPECT_EQ(stored(a, "updated_at").as_text(), updated);
    // Reading again from the store shows that the columns match what is stored, and that Alpha and
    // Beta were not merely left in place on screen.
    page->refresh();
    EXPECT_EQ(card_names(*page, "nouveau"), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(column(*page, "client")->count(), 0);
}

// Each key press moves every selected card by one column, whichever list receives the key. The
// test goes through a single card, cards in two columns, and the left edge of the board, each step
// starting from where the previous one left the cards.
TEST_F(ProspectBoardTest, KeyboardMovesTheSelectedCards)
{
    const qint64 a = add_prospect({.name = "Alpha", .status = "nouveau"});
    const qint64 b = add_prospect({.name = "Beta", .status = "contacte"});
    const qint64 c = add_prospect({.name = "Gamma", .status = "nouveau"});
    auto page = board_page();
    // Keyboard focus exists only in a shown and active window. Without these steps hasFocus would
    // stay false and the checks on where the focus goes would mean nothing.
    page->show();
    QApplication::setActiveWindow(page.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QSignalSpy changed(page.get(), &ProspectsPage::changed);

    // One card, twice to the right: the keyboard follows the card to its new column.
    auto* nouveau = column(*page, "nouveau");
    select_cards(*page, "nouveau", {"Alpha"});
    // NoUpdate makes Alpha the current item without touching the selection. The move acts on the
    // selected cards, while the current item is where the keyboard stands.
    nouveau->setCurrentItem(nouveau->findItems("Alpha", Qt::MatchStartsWith).value(0), QItemSelectionModel::NoUpdate);
    nouveau->setFocus();
    ASSERT_TRUE(nouveau->hasFocus());
    QTest::keyClick(nouveau, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(stored(a, "status").as_text(), "a contacter");
    EXPECT_EQ(QApplication::focusWidget(), column(*page, "a contacter"));
    // The key is sent to whatever widget has the focus, not to a named column. The second step
    // therefore works only if the focus followed the card into "a contacter".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(stored(a, "status").as_text(), "contacte");
    EXPECT_EQ(changed.count(), 2);

    // Cards selected in two columns move one column each, never twice.
    select_cards(*page, "contacte", {"Alpha", "Beta"});
    // Selecting in a second column keeps the first column's selection. The key below goes to
    // "contacte" alone, yet Gamma in "nouveau" has to move too.
    select_cards(*page, "nouveau", {"Gamma"});
    QTest::keyClick(column(*page, "contacte"), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(stored(a, "status").as_text(), "interesse");
    EXPECT_EQ(stored(b, "status").as_text(), "interesse");
    // Gamma goes from "nouveau" to "a contacter" and stops there. If columns were handled one
    // after another on live contents, a card could be picked up again in its new column and end up
    // further along.
    EXPECT_EQ(stored(c, "status").as_text(), "a contacter");
    QList<qint64> moved = find_widget<ProspectBoard>(*page, "kanbanBoard")->selected_ids();
    ASSERT_EQ(moved.size(), 3);
    EXPECT_EQ(moved[0], c);  // "a contacter" comes before "interesse"
    // Alpha and Beta have equal scores, so their order within the column is not what this test is
    // about. Sorting the ids after the first one leaves the column order checked and removes the
    // tie.
    std::sort(moved.begin() + 1, moved.end());
    EXPECT_EQ(moved, (QList<qint64>{c, a, b}));

    // Left, and nothing beyond the first column.
    for (auto* list : {column(*page, "interesse"), column(*page, "a contacter")}) list->clearSelection();
    // With the other selections cleared just above, Gamma is the only card left to move.
    select_cards(*page, "a contacter", {"Gamma"});
    QTest::keyClick(column(*page, "a contacter"), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(stored(c, "status").as_text(), "nouveau");
    const int before = changed.count();
    // Gamma is still selected after its move, so the key does have a card to act on. At the first
    // column the press must be ignored: it neither wraps round to "client" nor announces a change.
    QTest::keyClick(column(*page, "nouveau"), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(stored(c, "status").as_text(), "nouveau");
    EXPECT_EQ(changed.count(), before);
}

// No column has the status "perdu", so no drop or key can ask for it, and the handler is called
// directly. A refusal must show one error, leave the stored status alone, put the card back and
// announce nothing.
TEST_F(ProspectBoardTest, RefusedStatusPutsTheCardBack)
{
    const qint64 a = add_prospect({.name = "Alpha"});
    auto page = board_page();
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    ProspectsPageTestAccess::kanban_moved(*page, {a}, "perdu");
    ASSERT_EQ(seams.dialogs->count("critical"), 1u);
    EXPECT_EQ(seams.dialogs->last("critical")->title, "Kanban");
    EXPECT_EQ(seams.dialogs->last("critical")->text, "Statut de prospect invalide.");
    EXPECT_EQ(stored(a, "status").as_text(), "nouveau");
    EXPECT_EQ(card_names(*page, "nouveau"), QStringList{"Alpha"});
    EXPECT_EQ(changed.count(), 0);
}

// The trigger aborts any update of Alpha's row and lets the others through. Alpha has the higher
// score and comes first, so the test shows that a failure at the start of a drop does not stop the
// cards after it.
TEST_F(ProspectBoardTest, OneRefusedCardOfADropLeavesTheOthersMoved)
{
    const qint64 a = add_prospect({.name = "Alpha", .score = 80});
    const qint64 b = add_prospect({.name = "Beta", .score = 70});
    auto page = board_page();
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    // The store refuses the first card of the drop.
    conn->exec_script("CREATE TRIGGER refuse_alpha BEFORE UPDATE ON prospects WHEN OLD.id = " + std::to_string(a) +
                      " BEGIN SELECT RAISE(ABORT, 'base verrouillee'); END;");
    select_cards(*page, "nouveau", {"Alpha", "Beta"});
    drop(column(*page, "nouveau"), column(*page, "contacte"));
    // One error is shown for the drop. Each card then appears where its stored status says, so the
    // board and the store agree even after a partial failure.
    ASSERT_EQ(seams.dialogs->count("critical"), 1u);
    EXPECT_EQ(stored(a, "status").as_text(), "nouveau");
    EXPECT_EQ(stored(b, "status").as_text(), "contacte");
    EXPECT_EQ(card_names(*page, "nouveau"), QStringList{"Alpha"});
    EXPECT_EQ(card_names(*page, "contacte"), QStringList{"Beta"});
    // Beta did move, so the change is announced once. When every card is refused, as in the test
    // before, nothing is announced.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ProspectBoardTest, DoubleClickOnACardOpensTheCompany)
{
    const qint64 a = add_prospect({.name = "Alpha"});
    auto page = board_page();
    std::int64_t opened = 0;
    // The fixture hands each modal dialog to this function instead of waiting for a user, and the
    // number returned stands for the dialog's result. The variable stays 0 if the dialog is of
    // another type, and the check then fails.
    seams.modal = [&](QDialog& dialog) {
        if (auto* company = dynamic_cast<CompanyDialog*>(&dialog)) opened = company->company.integer("id");
        return int(QDialog::Rejected);
    };
    auto* card = column(*page, "nouveau")->item(0);
    // The signal is emitted directly, so the page needs neither to be shown nor to have the card
    // under a mouse. The id compared is the company's, not the prospect's.
    emit column(*page, "nouveau")->itemDoubleClicked(card);
    EXPECT_EQ(opened, company_of(a));
}

// Goes through the same button three times: accepted with nothing changed, accepted with every
// field set, and cancelled. Only the second may store or announce anything.
TEST_F(ProspectBoardTest, BulkEdit)
{
    const qint64 a = add_prospect({.name = "Alpha", .notes = "Vu au salon"});
    const qint64 b = add_prospect({.name = "Beta"});
    // Its existing reminder must survive the first pass, where the reminder box is left unticked,
    // and be replaced in the second.
    const qint64 c = add_prospect({.name = "Gamma", .reminder_at = "2025-04-01 09:00:00"});
    const qint64 d = add_prospect({.name = "Delta", .status = "contacte"});
    // Never selected, so it shows that the changes stay within the selection.
    const qint64 untouched = add_prospect({.name = "Omega"});
    auto page = board_page();
    auto* bulk_btn = find_widget<QPushButton>(*page, "bulkButton");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    // Three cards in one column and one in another make up a single selection of four, the number
    // shown in the dialog's title and in the final message.
    select_cards(*page, "nouveau", {"Alpha", "Beta", "Gamma"});
    select_cards(*page, "contacte", {"Delta"});

    // Everything left as it is: nothing stored, not even the change time.
    QString title;
    seams.modal = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        return int(QDialog::Accepted);
    };
    const std::string updated = stored(a, "updated_at").as_text();
    bulk_btn->click();
    EXPECT_EQ(title, "Modifier 4 prospect(s)");
    EXPECT_EQ(seams.dialogs->last("information")->text, "0 prospect(s) mis a jour.");
    EXPECT_EQ(stored(a, "updated_at").as_text(), updated);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(stored(c, "reminder_at").as_text(), "2025-04-01 09:00:00");

    seams.modal = [&](QDialog& dialog) {
        auto* bulk = dynamic_cast<BulkActionDialog*>(&dialog);
        if (!bulk) return int(QDialog::Rejected);
        auto* status = bulk->findChild<QComboBox*>("bulkStatus");
        // Entries are chosen by their stored key and not by position or wording, so the test does
        // not depend on the order of the choices.
        status->setCurrentIndex(status->findData("interesse"));
        auto* priority = bulk->findChild<QComboBox*>("bulkPriority");
        priority->setCurrentIndex(priority->findData("haute"));
        bulk->findChild<QCheckBox*>("bulkReminderEnabled")->setChecked(true);
        bulk->findChild<QDateTimeEdit*>("bulkReminderAt")->setDateTime(QDateTime(QDate(2025, 3, 20), QTime(9, 0)));
        // The note is trimmed before it is stored. It is then added after the existing notes on a
        // new line: "Vu au salon" becomes two lines, while Beta, which had no notes, gets the text
        // without a leading line break.
        bulk->findChild<QTextEdit*>("bulkNote")->setPlainText("  Relance groupee  ");
        return int(QDialog::Accepted);
    };
    bulk_btn->click();
    EXPECT_EQ(seams.dialogs->last("information")->title, "Actions groupees");
    EXPECT_EQ(seams.dialogs->last("information")->text, "4 prospect(s) mis a jour.");
    // Four prospects and up to four fields each, but a single announcement for the whole action.
    EXPECT_EQ(changed.count(), 1);
    for (qint64 id : {a, b, c, d}) {
        EXPECT_EQ(stored(id, "status").as_text(), "interesse");
        EXPECT_EQ(stored(id, "priority").as_text(), "haute");
        EXPECT_EQ(stored(id, "reminder_at").as_text(), "2025-03-20 09:00:00");
    }
    EXPECT_EQ(stored(a, "notes").as_text(), "Vu au salon\nRelance groupee");
    EXPECT_EQ(stored(b, "notes").as_text(), "Relance groupee");
    EXPECT_EQ(stored(untouched, "status").as_text(), "nouveau");
    EXPECT_EQ(card_names(*page, "interesse").size(), 4);
    // Cancelled: nothing.
    seams.modal = [](QDialog&) { return int(QDialog::Rejected); };
    bulk_btn->click();
    EXPECT_EQ(changed.count(), 1);
}

// Builds the dialog alone, without a page or a selection. Its argument serves as the number shown
// in the title.
TEST_F(ProspectBoardTest, BulkDialogFields)
{
    BulkActionDialog dialog(2);
    EXPECT_EQ(dialog.windowTitle(), "Modifier 2 prospect(s)");
    // Six pipeline statuses plus the "Ne pas modifier" entry at position 0. The priority box is
    // built the same way, with three priorities and one neutral entry.
    EXPECT_EQ(dialog.status->count(), 7);
    EXPECT_EQ(dialog.status->itemText(0), "Ne pas modifier");
    EXPECT_EQ(dialog.priority->count(), 4);
    EXPECT_FALSE(dialog.reminder_at->isEnabled());
    // The suggested reminder falls on the day after the fixture's clock, which stands at
    // 2025-03-10 10:00. It is filled in even while the field is disabled.
    EXPECT_EQ(dialog.reminder_at->dateTime(), QDateTime(QDate(2025, 3, 11), QTime(10, 0)));
    dialog.reminder_enabled->setChecked(true);
    EXPECT_TRUE(dialog.reminder_at->isEnabled());
    // An empty text means "leave as it is", which is how the untouched status, priority and note
    // come back here. Ticking the box alone is enough to give the reminder a value, in the form
    // the store uses.
    const Row values = dialog.values();
    EXPECT_EQ(values.text("status"), "");
    EXPECT_EQ(values.text("priority"), "");
    EXPECT_EQ(values.text("reminder_at"), "2025-03-11 10:00:00");
    EXPECT_EQ(values.text("note"), "");
}

// Each step builds on the lists left by the one before, so the expected number of announcements
// runs on from 0 to 4 and the order of the steps matters.
TEST_F(ProspectBoardTest, AddToAndRemoveFromALists)
{
    const qint64 a = add_prospect({.name = "Alpha"});
    const qint64 b = add_prospect({.name = "Beta"});
    auto page = make_page();
    auto* remove_tag_btn = find_widget<QPushButton>(*page, "removeTagButton");
    auto* add_tag_btn = find_widget<QPushButton>(*page, "addTagButton");
    auto* tag_filter = find_widget<QComboBox>(*page, "tagFilter");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);

    // No list yet: "Retirer d'une liste" says so and changes nothing.
    select_in_table(*page, {"Alpha"});
    remove_tag_btn->click();
    EXPECT_EQ(seams.dialogs->last("information")->text, "Aucune liste n'existe encore.");
    EXPECT_EQ(changed.count(), 0);

    // Blank names never reach the store.
    seams.dialogs->inputs = {QString("   ")};
    add_tag_btn->click();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM tags").as_int(), 0);

    // Outer spaces are dropped and inner runs reduced to one, so "  Salon   Lyon " is stored as
    // "Salon Lyon".
    seams.dialogs->inputs = {QString("  Salon   Lyon ")};
    add_tag_btn->click();
    EXPECT_EQ(seams.dialogs->last("get_text")->title, "Liste personnalisee");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(find_widget<QLabel>(*page, "tagsLabel")->text(), "Salon Lyon");
    // Another letter case adds to the same list.
    select_in_table(*page, {"Alpha", "Beta"});
    // Alpha is already in the list and Beta is not. The result is one list of two prospects under
    // its first spelling, not a second list and not a count of three.
    seams.dialogs->inputs = {QString("salon lyon")};
    add_tag_btn->click();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(tag_filter->itemText(1), "Salon Lyon (2)");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM tags").as_int(), 1);
    // The selection survived both refreshes.
    EXPECT_EQ(find_widget<QLabel>(*page, "selectionLabel")->text(), "2 selectionne(s)");

    seams.dialogs->inputs = {QString("Relance")};
    select_in_table(*page, {"Beta"});
    add_tag_btn->click();
    EXPECT_EQ(changed.count(), 3);

    // Removing Beta from "Relance" empties it, and the list goes.
    seams.dialogs->inputs = {QString("Relance")};
    remove_tag_btn->click();
    // The recorded text holds the label and then the choices offered, here both lists in
    // alphabetical order.
    EXPECT_EQ(seams.dialogs->last("get_item")->text, "Liste :|Relance;Salon Lyon");
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(ProspectRepository(conn).tags_for_prospect(b), std::vector<std::string>{"Salon Lyon"});
    // What remains is the entry for all lists and "Salon Lyon". An emptied list that stayed in the
    // filter would make this 3.
    EXPECT_EQ(tag_filter->count(), 2);
    EXPECT_EQ(ProspectRepository(conn).tags_for_prospect(a), std::vector<std::string>{"Salon Lyon"});
    // Cancelled choice: nothing.
    remove_tag_btn->click();
    // No answer is queued for this last click, which the recorded dialogs treat as a cancelled
    // box, so the total stays at 4.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(ProspectBoardTest, ExportOfTheSelectionReadBack)
{
    add_prospect({.name = "Alpha", .score = 90});
    add_prospect({.name = "Beta", .score = 80});
    add_prospect({.name = "Gamma", .score = 70});
    // The test does not create this folder, so the export has to. The space in its name checks
    // that the path is used whole.
    const fs::path folder = dir / "exports choisis";
    SettingsRepository(conn).set("export_dir", folder.string());
    auto page = board_page();
    auto* export_btn = find_widget<QPushButton>(*page, "exportSelectionButton");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    // Gamma is named first, but the file lists Alpha first: the rows follow the order of the list
    // and not that of the selection.
    select_cards(*page, "nouveau", {"Gamma", "Alpha"});
    export_btn->click();

    // The name is built from the fixed clock, with hyphens in place of the colons of the time. A
    // test that exports twice must move the clock to get a second name.
    const fs::path expected = folder / "prospects_selection_2025-03-10_10-00-00.xlsx";
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(seams.dialogs->last("information")->title, "Export");
    EXPECT_EQ(seams.dialogs->last("information")->text, "Fichier cree : " + QString::fromStdString(expected.string()));
    EXPECT_EQ(changed.count(), 0);
    const auto book = read_workbook(expected);
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0]["name"], "Entreprises");
    const auto& rows = book[0]["rows"];
    // One header row and two prospects. The assertion protects the indexing of the rows below.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0]["value"], "Raison sociale");
    // In list order, the company's own status.
    EXPECT_EQ(rows[1][0]["value"], "Alpha");
    EXPECT_EQ(rows[2][0]["value"], "Gamma");
    // Column 3 holds the SIRET as text. Column 12 is the company's own status "A", not the
    // prospect's "nouveau", which is easy to confuse with it.
    EXPECT_EQ(rows[1][3]["value"], "40000000000001");
    EXPECT_EQ(rows[1][12]["value"], "A");

    // With the setting emptied, the default export folder.
    SettingsRepository(conn).set("export_dir", "");
    // One second later, so that the second file has its own name. The page was built before the
    // setting was emptied, so this also shows that the folder is read at each export.
    set_clock([] { return QDateTime(QDate(2025, 3, 10), QTime(10, 0, 1)); });
    export_btn->click();
    EXPECT_TRUE(fs::exists(settings::EXPORT_DIR() / "prospects_selection_2025-03-10_10-00-01.xlsx"));
}

// A regular file stands where a parent folder is needed, so the export folder cannot be created
// whatever rights the user running the test has.
TEST_F(ProspectBoardTest, ExportToAFolderThatCannotBeWritten)
{
    add_prospect({.name = "Alpha"});
    const fs::path blocker = dir / "un fichier";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the export tries to go through it.
    std::ofstream(blocker) << "pas un dossier";
    SettingsRepository(conn).set("export_dir", (blocker / "exports").string());
    auto page = make_page();
    select_in_table(*page, {"Alpha"});
    find_widget<ProspectSelectionActions>(*page, "selectionActions")->export_selection();
    ASSERT_EQ(seams.dialogs->count("critical"), 1u);
    EXPECT_EQ(seams.dialogs->last("critical")->title, "Export");
    EXPECT_EQ(seams.dialogs->last("critical")->text,
              "Impossible d'ecrire dans le dossier d'export " + QString::fromStdString((blocker / "exports").string()) +
                  ". Choisissez un autre dossier dans les parametres.");
    EXPECT_EQ(seams.dialogs->count("information"), 0u);
    // The export must not have removed or replaced the file that stood in its way.
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

// Checks the refusal at two levels: the buttons are disabled, and the actions behind them refuse
// as well when called by another route.
TEST_F(ProspectBoardTest, BulkActionsWithNothingSelected)
{
    const qint64 a = add_prospect({.name = "Alpha"});
    auto page = board_page();
    auto* actions = find_widget<ProspectSelectionActions>(*page, "selectionActions");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    EXPECT_EQ(find_widget<QLabel>(*page, "selectionLabel")->text(), "0 selectionne(s)");
    for (auto* b : {find_widget<QPushButton>(*page, "dangerButton"), find_widget<QPushButton>(*page, "bulkButton"),
                    find_widget<QPushButton>(*page, "addTagButton"), find_widget<QPushButton>(*page, "removeTagButton"),
                    find_widget<QPushButton>(*page, "exportSelectionButton")}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
    bool opened = false;
    seams.modal = [&](QDialog&) {
        opened = true;
        return int(QDialog::Accepted);
    };
    // A disabled button ignores clicks, so the five actions are called directly. Each must stop at
    // its own warning, which gives the count of 5 below, before it opens a dialog or asks for
    // anything.
    actions->bulk_edit();
    actions->add_tag_to_selection();
    actions->remove_tag_from_selection();
    actions->export_selection();
    actions->delete_selected();
    EXPECT_FALSE(opened);
    EXPECT_EQ(seams.dialogs->count("warning"), 5u);
    EXPECT_EQ(seams.dialogs->last("warning")->text, "Selectionnez au moins un prospect.");
    EXPECT_EQ(seams.dialogs->count("question") + seams.dialogs->count("get_text") + seams.dialogs->count("get_item"), 0u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(stored(a, "status").as_text(), "nouveau");
}

}  // namespace

namespace {

// A list widget can rearrange its own items on an internal drop, which could duplicate or lose a
// card. The column must ignore such drops, wherever in the list they fall.
TEST_F(ProspectBoardTest, ACardDroppedJustBelowItselfStaysOnce)
{
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) add_prospect({.name = name, .score = 50});
    auto page = board_page();
    // Card rectangles come from the layout, so the page gets a size and is shown before
    // visualItemRect is used.
    page->resize(1200, 700);
    page->show();
    auto* nouveau = column(*page, "nouveau");
    const QStringList before = card_names(*page, "nouveau");
    ASSERT_EQ(before.size(), 4);
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    // Below itself (lower half of its own card), just above the next one, and at the end.
    for (int drop_row : {0, 1, 3}) {
        // Each round starts from one selected card, so the data dropped below concerns that card
        // alone.
        nouveau->clearSelection();
        nouveau->setCurrentRow(drop_row);
        std::unique_ptr<QMimeData> data(nouveau->model()->mimeData(nouveau->selectionModel()->selectedIndexes()));
        const QRect card = nouveau->visualItemRect(nouveau->item(drop_row));
        // Two pixels above the bottom edge is still on the card but in its lower half, where a
        // list takes a drop to mean "below this item".
        const QPointF point(card.center().x(), card.bottom() - 2);
        QDropEvent event(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        nouveau->dropEvent(&event);
        QStringList now = card_names(*page, "nouveau");
        EXPECT_EQ(now.size(), 4) << drop_row;
        // Both lists are sorted, so the comparison is about which cards are present, each exactly
        // once, and not about their order.
        now.sort();
        QStringList expected = before;
        expected.sort();
        EXPECT_EQ(now, expected) << drop_row;
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ProspectsPageTestAccess::kanban_counts(*page).front().second->text(), "4");
}

// Here the folder can be written but the final name is taken by a directory. The message has to
// name the file and give the reason, unlike the refusal for a folder that cannot be used at all.
TEST_F(ProspectBoardTest, AWorkbookThatCannotBeReplacedIsNamed)
{
    add_prospect({.name = "Alpha"});
    const fs::path folder = dir / "exports";
    SettingsRepository(conn).set("export_dir", folder.string());
    // A folder has the workbook's name.
    const fs::path workbook = folder / "prospects_selection_2025-03-10_10-00-00.xlsx";
    // Creates the parent folder as well. The directory blocks the export only because its name
    // matches the one derived from the fixed clock, to the second.
    fs::create_directories(workbook);
    auto page = make_page();
    select_in_table(*page, {"Alpha"});
    find_widget<ProspectSelectionActions>(*page, "selectionActions")->export_selection();
    ASSERT_EQ(seams.dialogs->count("critical"), 1u);
    const QString text = seams.dialogs->last("critical")->text;
    // Only the beginning is compared, so the message may go on after the reason without breaking
    // the test.
    EXPECT_TRUE(text.startsWith("Impossible d'exporter : le fichier " + QString::fromStdString(workbook.string()) +
                                " ne peut pas etre remplace : un dossier porte ce nom."))
        << text.toStdString();
    EXPECT_TRUE(fs::is_directory(workbook));
}

}  // namespace
