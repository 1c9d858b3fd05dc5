// The prospects page's table and detail editor: filters, sort order, the detail saved and read
// back, the journal, deletion, the company dialog, the user's place kept across refreshes, and
// one `changed` per change.
#include <functional>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/company/company_page.h"
#include "gui/common/sortable_table_widget_item.h"
#include "support/prospects_fixture.h"
#include "utils/clock.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

using ProspectsPageTest = ProspectsTest;

// Cells compare by a stored sort value when both have one and by their displayed text otherwise.
// The table's column sorting rests on this, so the test covers numbers, folded text and mixed
// pairs.
TEST(SortableTableWidgetItem, ComparesSortValuesAndFallsBackToText)
{
    // Takes over both cells and deletes them after the comparison, so each call needs two new ones
    // and a cell passed here must not be used again.
    auto less = [](QTableWidgetItem* a, QTableWidgetItem* b) {
        bool result = *a < *b;
        delete a;
        delete b;
        return result;
    };
    using Item = SortableTableWidgetItem;
    // As text "10" would come before "9"; the numeric sort value puts them the right way round.
    // The next line shows that an empty cell still has a place, through its value 0.
    EXPECT_TRUE(less(Item::number_cell("9", 9), Item::number_cell("10", 10)));
    EXPECT_TRUE(less(Item::number_cell("", 0), Item::number_cell("9", 9)));
    // Compared as raw character codes, "BETA" would come first, since capitals precede small
    // letters. The folded forms "alpha" and "beta" give the order a reader expects.
    EXPECT_TRUE(less(Item::text_cell("alpha"), Item::text_cell("BETA")));
    EXPECT_FALSE(less(Item::text_cell("BETA"), Item::text_cell("alpha")));
    // Character codes, no collation: an accented letter comes after every plain one.
    EXPECT_FALSE(less(Item::text_cell("Zebre"), Item::text_cell("Eclair")));
    // After folding, "z" has code 122 and the accented "e" has 233, so "Zebre" comes before the
    // accented "Eclair". Without the accent the order is the opposite, as the line above shows.
    EXPECT_TRUE(less(Item::text_cell("Zebre"), Item::text_cell("\u00C9clair")));
    // Full case folding: characters that fold to several, and the rest.
    const std::pair<QString, QString> foldings[] = {
        {QString::fromUtf8("Stra\u00DFe"), "strasse"},
        {QString::fromUtf8("GROSSE \u1E9E"), "grosse ss"},
        {QString::fromUtf8("\uFB01n"), "fin"},
        {QString::fromUtf8("\u00C9COLE \u00C0 \u0152UVRE"), QString::fromUtf8("\u00E9cole \u00E0 \u0153uvre")},
    };
    // Folding may lengthen a text: the sharp s becomes "ss" and the single "fi" character becomes
    // two letters. Accents are kept, so this is not a way to ignore them.
    for (const auto& [text, folded] : foldings) EXPECT_EQ(Item::sort_text(text), folded) << text.toStdString();
    auto* sharp = Item::text_cell(QString::fromUtf8("Stra\u00DFe"));
    // The folded text is kept in the cell under its own role, so it does not have to be worked out
    // again at each comparison.
    EXPECT_EQ(sharp->data(Item::SORT_ROLE).toString(), "strasse");
    delete sharp;
    // A cell without a sort value compares by text as Qt's own cells do, by the system's
    // collation (character codes in the C locale of Linux, "a" before "B" on Windows).
    const bool b_first = QString("B").localeAwareCompare(QString("a")) < 0;
    // The mixed pair is tried both ways round, because the left-hand cell decides which comparison
    // runs. If the two disagreed, the result of a sort would depend on the starting order.
    EXPECT_EQ(less(new QTableWidgetItem("B"), Item::text_cell("a")), b_first);
    EXPECT_EQ(less(Item::text_cell("a"), new QTableWidgetItem("B")), !b_first);
}

// The page must open on a store without prospects, with no current row to fill the detail and no
// selection for the actions.
TEST_F(ProspectsPageTest, EmptyStore)
{
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    auto* delete_btn = find_widget<QPushButton>(*page, "dangerButton");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->columnCount(), 14);
    // The owner, last, shows on a server only.
    EXPECT_TRUE(table->isColumnHidden(13));
    EXPECT_FALSE(find_widget<ProspectDetail>(*page, "detailsTabs")->isEnabled());
    EXPECT_EQ(find_widget<QListWidget>(*page, "history")->count(), 0);
    EXPECT_EQ(find_widget<QLabel>(*page, "selectionLabel")->text(), "0 selectionne(s)");
    for (auto* b : {delete_btn, find_widget<QPushButton>(*page, "bulkButton"),
                    find_widget<QPushButton>(*page, "addTagButton"), find_widget<QPushButton>(*page, "removeTagButton"),
                    find_widget<QPushButton>(*page, "exportSelectionButton")}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
    EXPECT_EQ(delete_btn->objectName(), "dangerButton");
    // Each column shows "0" and not an empty label, so the counts are written even when there are
    // no cards.
    for (const auto& [status, count] : ProspectsPageTestAccess::kanban_counts(*page)) EXPECT_EQ(count->text(), "0");
}

// The names mix letter case and accents, and the scores include 9, 10 and 100, so sorting either
// column as plain text would give a different order from the one expected.
TEST_F(ProspectsPageTest, SortOrderByColumn)
{
    add_prospect({.name = "beta", .score = 10});
    add_prospect({.name = "Alpha", .score = 9});
    add_prospect({.name = "\u00C9clair", .score = 0});
    add_prospect({.name = "zeta", .score = 100});
    add_prospect({.name = "Z\u00E8bre", .score = 55});
    add_prospect({.name = "BETA BIS", .score = 70});
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");

    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList expected;
    };
    const Case cases[] = {
        // Case folded, then character codes: "zeta" < "z\u00E8bre" < "\u00E9clair".
        {0, Qt::AscendingOrder, {"Alpha", "beta", "BETA BIS", "zeta", "Z\u00E8bre", "\u00C9clair"}},
        {0, Qt::DescendingOrder, {"\u00C9clair", "Z\u00E8bre", "zeta", "BETA BIS", "beta", "Alpha"}},
        // Scores as numbers: 0 (an empty cell), 9, 10, 55, 70, 100.
        {7, Qt::AscendingOrder, {"\u00C9clair", "Alpha", "beta", "Z\u00E8bre", "BETA BIS", "zeta"}},
        {7, Qt::DescendingOrder, {"zeta", "BETA BIS", "Z\u00E8bre", "beta", "Alpha", "\u00C9clair"}},
    };
    for (const auto& c : cases) {
        // Sets the header's sort indicator as a click on the header would, and the table sorts on
        // it. The cases share one page, so each also replaces the sort left by the previous one.
        table->horizontalHeader()->setSortIndicator(c.column, c.order);
        EXPECT_EQ(table_names(*page), c.expected) << "column " << c.column << " order " << c.order;
        // The user's sort survives a refresh.
        page->refresh();
        // A refresh fills the table again from the store's own order. The names must come out in
        // the user's order once more.
        EXPECT_EQ(table_names(*page), c.expected) << "after refresh, column " << c.column;
    }
    // A score of 0 shows an empty cell; the detail says 0 / 100.
    select_in_table(*page, {"\u00C9clair"});
    // The row is looked up and not assumed: after the last case, scores in descending order, the
    // prospect with score 0 is at the bottom.
    const int row = table->currentRow();
    EXPECT_EQ(table->item(row, 7)->text(), "");
    EXPECT_EQ(find_widget<QLabel>(*page, "prospectScore")->text(), "0 / 100");
}

// Each filter is tried alone on a new page, then one shared page is used for the effect on the
// board and for a list that disappears.
TEST_F(ProspectsPageTest, Filters)
{
    add_prospect({.name = "Boulangerie Martin", .status = "client", .priority = "haute", .city = "LYON"});
    // With the clock on 2025-03-10, this reminder of the day before is due and the one of
    // 2025-03-11 below is not. Prospects without a reminder are never due, so "due reminders"
    // finds this row only.
    add_prospect({.name = "\u00C9picerie Fine", .status = "contacte", .priority = "basse", .city = "Paris",
                  .reminder_at = "2025-03-09 08:00:00"});
    add_prospect({.name = "Garage Durand", .status = "nouveau", .priority = "normale", .city = "Lille",
                  .reminder_at = "2025-03-11 08:00:00"});
    const qint64 tagged = add_prospect({.name = "Atelier Bois", .status = "client", .city = "Lyon"});
    // The list is created before the page is built, so that the page finds it when it fills its
    // filter.
    ProspectRepository(conn).add_tag({tagged}, "Salon");
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    auto* status_filter = find_widget<QComboBox>(*page, "statusFilter");
    auto* tag_filter = find_widget<QComboBox>(*page, "tagFilter");
    ASSERT_EQ(table->rowCount(), 4);

    // A case changes one control on the page it is given and names the rows that should remain, in
    // sorted order.
    struct Case {
        const char* what;
        std::function<void(ProspectsPage&)> set;
        QStringList expected;
    };
    const Case cases[] = {
        {"status",
         [](ProspectsPage& p) {
             find_widget<QComboBox>(p, "statusFilter")
                 ->setCurrentIndex(find_widget<QComboBox>(p, "statusFilter")->findData("client"));
         },
         {"Atelier Bois", "Boulangerie Martin"}},
        {"priority",
         [](ProspectsPage& p) {
             find_widget<QComboBox>(p, "priorityFilter")
                 ->setCurrentIndex(find_widget<QComboBox>(p, "priorityFilter")->findData("basse"));
         },
         {"\u00C9picerie Fine"}},
        {"list",
         [](ProspectsPage& p) {
             // The entry is found by its data, the bare name "Salon". Its visible text also holds
             // the number of prospects, as in "Salon (1)", and would change with it.
             find_widget<QComboBox>(p, "tagFilter")
                 ->setCurrentIndex(find_widget<QComboBox>(p, "tagFilter")->findData("Salon"));
         },
         {"Atelier Bois"}},
        {"due reminders",
         [](ProspectsPage& p) { find_widget<QCheckBox>(p, "dueOnly")->setChecked(true); },
         {"\u00C9picerie Fine"}},
        // ASCII letters in any case; an accented capital and its small letter are different.
        {"text in small letters",
         [](ProspectsPage& p) { find_widget<QLineEdit>(p, "searchText")->setText("  lyon "); },
         {"Atelier Bois", "Boulangerie Martin"}},
        {"accented text, other case",
         [](ProspectsPage& p) { find_widget<QLineEdit>(p, "searchText")->setText("\u00E9picerie"); },
         {}},
        {"accented text, same case",
         [](ProspectsPage& p) { find_widget<QLineEdit>(p, "searchText")->setText("\u00C9pic"); },
         {"\u00C9picerie Fine"}},
    };
    for (const auto& c : cases) {
        // A new page for each case keeps the filters from adding up. It reads the store as it is
        // constructed, so no refresh is needed before the filter is set.
        auto fresh = std::make_unique<ProspectsPage>(ProspectRepository(conn));
        c.set(*fresh);
        // Applies to the text cases only. The other controls take effect as soon as they change,
        // while the search waits for Enter, so all four rows must still be there after typing.
        if (!find_widget<QLineEdit>(*fresh, "searchText")->text().isEmpty()) {
            // Typing alone reads nothing; Enter does.
            EXPECT_EQ(find_widget<ProspectTable>(*fresh, "prospectTable")->rowCount(), 4) << c.what;
            QTest::keyClick(find_widget<QLineEdit>(*fresh, "searchText"), Qt::Key_Return);
        }
        QStringList names = table_names(*fresh);
        // Sorted here so that the check is about which rows pass the filter, whatever order the
        // table shows them in.
        names.sort();
        EXPECT_EQ(names, c.expected) << c.what;
    }

    // The board shows what passes the filters: only the "Client" column has cards.
    status_filter->setCurrentIndex(status_filter->findData("client"));
    // The two clients remain in their column and the others drop to 0, so the counts follow the
    // filtered rows and not the whole store.
    for (const auto& [status, count] : ProspectsPageTestAccess::kanban_counts(*page)) {
        EXPECT_EQ(count->text(), status == "client" ? "2" : "0") << status.toStdString();
    }
    // A list that disappears falls back to "Toutes les listes".
    status_filter->setCurrentIndex(0);
    tag_filter->setCurrentIndex(tag_filter->findData("Salon"));
    EXPECT_EQ(tag_filter->currentText(), "Salon (1)");
    // The list's only prospect leaves it, and an empty list does not stay. The page still has that
    // list chosen until the refresh finds it gone.
    ProspectRepository(conn).remove_tag({tagged}, "Salon");
    page->refresh();
    EXPECT_EQ(tag_filter->currentText(), "Toutes les listes");
    // All four rows are back, so the fallback changes the rows shown and not just the text of the
    // filter.
    EXPECT_EQ(table->rowCount(), 4);
}

// Saves twice: once with every editable field changed, once with only the reminder removed. After
// each save the store is checked as well as the panel.
TEST_F(ProspectsPageTest, DetailIsSavedAndReadBack)
{
    const qint64 id = add_prospect({.name = "Societe Exemple", .reminder_at = "2025-03-01 09:30:00"});
    // Comes before the edited prospect in name order. If the page went back to its first row after
    // saving, the checks on the current prospect would fail.
    add_prospect({.name = "Autre Societe"});
    auto page = make_page();
    auto* reminder_enabled = find_widget<QCheckBox>(*page, "reminderEnabled");
    auto* contact_name = find_widget<QLineEdit>(*page, "contactName");
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    select_in_table(*page, {"Societe Exemple"});

    EXPECT_TRUE(find_widget<ProspectDetail>(*page, "detailsTabs")->isEnabled());
    EXPECT_EQ(find_widget<QLineEdit>(*page, "field_naf")->text(), "62.01Z - Programmation informatique");
    EXPECT_EQ(find_widget<QLineEdit>(*page, "field_is_headquarters")->text(), "Oui");
    // The company's status appears as its stored code, while the head office flag is turned into
    // "Oui".
    EXPECT_EQ(find_widget<QLineEdit>(*page, "field_company_status")->text(), "A");
    EXPECT_TRUE(reminder_enabled->isChecked());
    EXPECT_TRUE(find_widget<QDateTimeEdit>(*page, "reminderAt")->isEnabled());
    EXPECT_EQ(find_widget<QDateTimeEdit>(*page, "reminderAt")->dateTime(), QDateTime(QDate(2025, 3, 1), QTime(9, 30)));

    find_widget<QComboBox>(*page, "prospectStatus")->setCurrentText("interesse");
    find_widget<QComboBox>(*page, "prospectPriority")->setCurrentText("haute");
    contact_name->setText("Jeanne Martin");
    // The spaces around the address are dropped on saving, as the stored value below shows.
    find_widget<QLineEdit>(*page, "contactEmail")->setText(" jeanne@exemple.fr ");
    find_widget<QLineEdit>(*page, "contactPhone")->setText("04 72 00 00 00");
    find_widget<QLineEdit>(*page, "website")->setText("exemple.fr");
    find_widget<QLineEdit>(*page, "nextAction")->setText("Envoyer le devis");
    // This date is stored only because the reminder box is already ticked, from the reminder the
    // prospect started with.
    find_widget<QDateTimeEdit>(*page, "reminderAt")->setDateTime(QDateTime(QDate(2025, 3, 14), QTime(15, 45)));
    find_widget<QTextEdit>(*page, "notes")->setPlainText("Premier contact au salon");
    page->findChild<QPushButton*>("saveProspectButton")->click();

    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored(id, "status").as_text(), "interesse");
    EXPECT_EQ(stored(id, "priority").as_text(), "haute");
    EXPECT_EQ(stored(id, "contact_email").as_text(), "jeanne@exemple.fr");
    EXPECT_EQ(stored(id, "next_action").as_text(), "Envoyer le devis");
    EXPECT_EQ(stored(id, "reminder_at").as_text(), "2025-03-14 15:45:00");
    EXPECT_EQ(stored(id, "notes").as_text(), "Premier contact au salon");
    // Read back: the same prospect is still current and the panel shows the stored values.
    EXPECT_EQ(table->selected_prospect_id(), id);
    EXPECT_EQ(contact_name->text(), "Jeanne Martin");
    EXPECT_EQ(find_widget<QComboBox>(*page, "prospectStatus")->currentText(), "interesse");
    // Columns 10 and 11 are the next action and the reminder. The table gives the reminder in
    // full, seconds included, unlike the board's cards and their tooltips.
    EXPECT_EQ(table->item(table->currentRow(), 10)->text(), "Envoyer le devis");
    EXPECT_EQ(table->item(table->currentRow(), 11)->text(), "2025-03-14 15:45:00");
    // The board follows a status changed in the detail panel, although the table is the view on
    // screen.
    EXPECT_EQ(card_names(*page, "interesse"), QStringList{"Societe Exemple"});

    // Saving with the reminder box unticked removes the reminder.
    reminder_enabled->setChecked(false);
    EXPECT_FALSE(find_widget<QDateTimeEdit>(*page, "reminderAt")->isEnabled());
    // The date field still holds a value when the box is unticked. The box decides: the store gets
    // null, and not the old date or an empty text.
    page->findChild<QPushButton*>("saveProspectButton")->click();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(stored(id, "reminder_at").is_null());
    EXPECT_FALSE(reminder_enabled->isChecked());
}

// The criteria are worked out when shown and their total is set against the stored score. They
// agree for the first prospect and differ for the second.
TEST_F(ProspectsPageTest, ScoreCriteriaExplainTheScore)
{
    // Created 312 days before the clock's day, active head office, no declared staff (band 00).
    add_prospect({.name = "Societe Exemple", .score = 60});
    // The same company data as the first prospect, so the criteria again total 60, but the stored
    // score is 50.
    add_prospect({.name = "Autre Societe", .score = 50});
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    auto* criteria = find_widget<QLabel>(*page, "scoreCriteria");
    // The points add up as 15 + 10 + 10 + 10 + 10 + 5 = 60. An age of 312 days falls in the band
    // from 91 to 365 days.
    const QString explained = "+15 active\n+10 siege\n+10 creee il y a 91 a 365 jours\n+10 nom public\n"
                              "+10 adresse et commune connues\n+5 activite renseignee\n= 60 / 100";

    select_in_table(*page, {"Societe Exemple"});
    EXPECT_EQ(find_widget<QLabel>(*page, "prospectScore")->text(), "60 / 100");
    EXPECT_EQ(criteria->text(), explained);
    EXPECT_EQ(find_widget<QLabel>(*page, "prospectScore")->toolTip(), explained);
    // The score's tooltip in the panel, the criteria label and the table cell in column 7 must all
    // give the same text, so that they cannot tell different stories.
    EXPECT_EQ(table->item(table->currentRow(), 7)->toolTip(), explained);

    // A stored score the rules no longer give (the company aged since the last recalculation)
    // is said, beside the criteria of today.
    select_in_table(*page, {"Autre Societe"});
    // The note is added after the unchanged criteria. Showing a prospect does not correct its
    // stored score; the text says when that will happen.
    EXPECT_EQ(criteria->text(), explained + "\n(score enregistre : 50, recalcule au prochain demarrage)");
    EXPECT_EQ(table->item(table->currentRow(), 7)->toolTip(), criteria->text());
}

// A save is all or nothing: the next action typed here is acceptable, but it must not be stored
// while the address is refused.
TEST_F(ProspectsPageTest, InvalidEmailIsRefusedAndNothingIsLost)
{
    const qint64 id = add_prospect({.name = "Societe Exemple"});
    auto page = make_page();
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    const std::string updated_before = stored(id, "updated_at").as_text();
    // No row is selected first: the page makes its only prospect current by itself, and the panel
    // edits that one.
    find_widget<QLineEdit>(*page, "contactEmail")->setText("jeanne.exemple.fr");
    find_widget<QLineEdit>(*page, "nextAction")->setText("Rappeler");
    find_widget<ProspectDetail>(*page, "detailsTabs")->save_current();

    ASSERT_EQ(seams.dialogs->count("warning"), 1u);
    EXPECT_EQ(seams.dialogs->last("warning")->text, "Adresse e-mail invalide. Exemple attendu : contact@entreprise.fr");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(stored(id, "contact_email").as_text(), "");
    EXPECT_EQ(stored(id, "next_action").as_text(), "");
    EXPECT_EQ(stored(id, "updated_at").as_text(), updated_before);
    // What was typed is still there to correct.
    EXPECT_EQ(find_widget<QLineEdit>(*page, "contactEmail")->text(), "jeanne.exemple.fr");
    EXPECT_EQ(find_widget<QLineEdit>(*page, "nextAction")->text(), "Rappeler");
}

// An entry in the journal does three things at once: it adds to the history, moves the last
// contact and updates the change time. Entries that are refused must do none of them.
TEST_F(ProspectsPageTest, JournalEntryMovesTheLastContact)
{
    const qint64 id = add_prospect({.name = "Societe Exemple"});
    auto page = make_page();
    auto* journal = find_widget<ProspectJournal>(*page, "journal");
    auto* history = find_widget<QListWidget>(*page, "history");
    auto* event_type = find_widget<QComboBox>(*page, "eventType");
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    // Later than the time at which the prospect was created, so the times checked below can only
    // come from the journal entry.
    set_clock([] { return QDateTime(QDate(2025, 3, 10), QTime(11, 15, 30)); });

    // Blank reports and a cancelled box add nothing and announce nothing.
    seams.dialogs->inputs = {QString("   \n "), std::nullopt};
    // The two queued inputs are used in order: blank text for this call, and an empty optional,
    // which stands for a cancelled box, for the next.
    journal->add_interaction();
    journal->add_interaction();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(history->count(), 0);
    EXPECT_TRUE(stored(id, "last_contact_at").is_null());

    event_type->setCurrentText("appel");
    // The ends are trimmed but the line break inside is kept, as the text of the history entry
    // shows.
    seams.dialogs->inputs = {QString("  Appel de qualification\nRappeler lundi  ")};
    page->findChild<QPushButton*>("addInteractionButton")->click();
    EXPECT_EQ(seams.dialogs->last("get_multiline_text")->title, "Nouvelle interaction");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored(id, "last_contact_at").as_text(), "2025-03-10 11:15:30");
    EXPECT_EQ(stored(id, "updated_at").as_text(), "2025-03-10 11:15:30");
    ASSERT_EQ(history->count(), 1);
    EXPECT_EQ(history->item(0)->text(), "2025-03-10 11:15:30 | appel\nAppel de qualification\nRappeler lundi");
    EXPECT_EQ(table->item(table->currentRow(), 12)->text(), "2025-03-10 11:15:30");

    // Newest first.
    set_clock([] { return QDateTime(QDate(2025, 3, 10), QTime(14, 0, 0)); });
    // The clock has moved on to 14:00:00, so the two entries have different times and "newest
    // first" has one possible answer.
    event_type->setCurrentText("rendez-vous");
    seams.dialogs->inputs = {QString("Visite")};
    journal->add_interaction();
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(history->count(), 2);
    EXPECT_EQ(history->item(0)->text(), "2025-03-10 14:00:00 | rendez-vous\nVisite");
}

// One question covers the whole selection. A refusal must leave the store untouched, and the same
// click then works when the answer is yes.
TEST_F(ProspectsPageTest, DeleteAsksThenRemovesTheSelection)
{
    add_prospect({.name = "Un"});
    add_prospect({.name = "Deux"});
    add_prospect({.name = "Trois"});
    auto page = make_page();
    auto* delete_btn = find_widget<QPushButton>(*page, "dangerButton");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    select_in_table(*page, {"Un", "Trois"});
    EXPECT_EQ(find_widget<QLabel>(*page, "selectionLabel")->text(), "2 selectionne(s)");
    EXPECT_TRUE(delete_btn->isEnabled());

    seams.dialogs->answers = {false};
    delete_btn->click();
    EXPECT_EQ(seams.dialogs->last("question")->text, "Supprimer definitivement 2 prospect(s) selectionne(s) ?");
    EXPECT_EQ(ProspectRepository(conn).list().size(), 3u);
    EXPECT_EQ(changed.count(), 0);

    seams.dialogs->answers = {true};
    // The selection is still there after the refusal, so nothing has to be selected again. Two
    // prospects go with a single announcement.
    delete_btn->click();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(table_names(*page), QStringList{"Deux"});
    // The board is checked too, since a card left behind would point to a prospect that no longer
    // exists.
    EXPECT_EQ(card_names(*page, "nouveau"), QStringList{"Deux"});
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 3);  // the companies stay
}

TEST_F(ProspectsPageTest, DoubleClickOpensTheCompany)
{
    const qint64 id = add_prospect({.name = "Societe Exemple"});
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    QString opened;
    std::int64_t company_id = 0;
    seams.modal = [&](QDialog& dialog) {
        if (auto* company = dynamic_cast<CompanyDialog*>(&dialog)) {
            opened = company->windowTitle();
            company_id = company->company.integer("id");
        }
        return int(QDialog::Rejected);
    };
    select_in_table(*page, {"Societe Exemple"});
    // The signal is emitted directly with column 3, a cell other than the name, so that opening
    // does not depend on which cell was double-clicked.
    emit table->cellDoubleClicked(table->currentRow(), 3);
    EXPECT_EQ(opened, "Societe Exemple");
    EXPECT_EQ(company_id, company_of(id));
}

// Each kind of change makes the page read everything again. The user should keep the selected
// rows, the current row and the scroll position, except when a new search makes them meaningless.
TEST_F(ProspectsPageTest, SelectionAndScrollSurviveARefresh)
{
    // Two digits with a leading zero make the order by name the same as the order by number, so
    // "Societe 28" is at row 28.
    for (int i = 0; i < 60; ++i) add_prospect({.name = QString("Societe %1").arg(i, 2, 10, QChar('0')).toStdString()});
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    auto* search_text = find_widget<QLineEdit>(*page, "searchText");
    // A fixed height keeps the 60 rows from fitting, and waiting for the window lets the layout
    // settle. Without both, the scroll bar's range would not be reliable.
    page->resize(1200, 800);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QSignalSpy changed(page.get(), &ProspectsPage::changed);

    select_in_table(*page, {"Societe 30", "Societe 31", "Societe 33"});
    auto* bar = table->verticalScrollBar();
    // The scroll bar counts in rows here. Its maximum has to exceed 28, or the value set below
    // would be cut down and another row would be at the top.
    ASSERT_GT(bar->maximum(), 28);
    bar->setValue(28);
    // The row at the top edge of the view is taken as the scroll position. Comparing its name, and
    // not a number, still works when rows come and go below it.
    const QString top = table->item(table->rowAt(0), 0)->text();
    EXPECT_EQ(top, "Societe 28");

    find_widget<QLineEdit>(*page, "nextAction")->setText("Relancer");
    find_widget<ProspectDetail>(*page, "detailsTabs")->save_current();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(table->item(table->rowAt(0), 0)->text(), top);
    // The last name selected is the current one, so the save applied to "Societe 33". The current
    // row and the selection are checked separately, as restoring one does not restore the other.
    EXPECT_EQ(table->item(table->currentRow(), 0)->text(), "Societe 33");
    QStringList selected;
    for (const auto& row : table->selected_rows()) selected << QString::fromStdString(row.text("legal_name"));
    EXPECT_EQ(selected, (QStringList{"Societe 30", "Societe 31", "Societe 33"}));

    // A journal entry keeps the place too.
    seams.dialogs->inputs = {QString("Note")};
    find_widget<ProspectJournal>(*page, "journal")->add_interaction();
    EXPECT_EQ(table->item(table->rowAt(0), 0)->text(), top);
    EXPECT_EQ(table->selected_rows().size(), 3u);

    // Deleting the current row: the row that takes its place becomes current, the view stays.
    select_in_table(*page, {"Societe 33"});
    seams.dialogs->answers = {true};
    find_widget<ProspectSelectionActions>(*page, "selectionActions")->delete_selected();
    // "Societe 33" was at row 33, and once it is gone "Societe 34" moves up into that place. The
    // view must not jump, since the deleted row is below the top one.
    EXPECT_EQ(table->item(table->currentRow(), 0)->text(), "Societe 34");
    EXPECT_EQ(table->item(table->rowAt(0), 0)->text(), top);

    // Another list starts at its first row.
    search_text->setText("Societe 5");
    // The search finds 50 to 59. "Societe 05" does not match, because a zero stands between the
    // space and the 5, so the first row is "Societe 50".
    QTest::keyClick(search_text, Qt::Key_Return);
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(table->item(0, 0)->text(), "Societe 50");
}

// `changed` is for changes to the stored data. Reading again, filtering and switching views must
// stay silent, or a listener that refreshes the page in response could set off needless reading.
TEST_F(ProspectsPageTest, RefreshAloneAnnouncesNothing)
{
    add_prospect({.name = "Societe Exemple"});
    auto page = make_page();
    auto* view_tabs = find_widget<QTabWidget>(*page, "viewTabs");
    QSignalSpy changed(page.get(), &ProspectsPage::changed);
    page->refresh();
    find_widget<QComboBox>(*page, "statusFilter")->setCurrentIndex(1);
    view_tabs->setCurrentIndex(1);
    view_tabs->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace
