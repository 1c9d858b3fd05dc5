// The prospects page when someone else changed a prospect since it was read ("Modification
// concurrente" and its three answers, what was typed kept), and the owner ("Attribue a") in the
// table, the detail and "Mes prospects" on a server, hidden on a local file.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "database/repositories/company_repository.h"
#include "support/pg_test_server.h"
#include "support/prospects_fixture.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

using TeamEditPageTest = ProspectsTest;

// Each test opens a prospects page over a store, drives it by widget name, then reads back both
// the widgets and the database. On the local file a direct UPDATE plays the other user: it changes
// the row behind the page, so the page's next save or card move meets data it has not read. The
// answers to its question are queued before the action, because the question is asked inside it.
// The server test builds its own database and page to see the owner column, whose index this
// constant holds.
constexpr int OWNER_COLUMN = 13;

TEST_F(TeamEditPageTest, ASaveOnAChangedProspectAsksAndKeepsWhatWasTyped)
{
    const qint64 id = add_prospect({.name = "Alpha", .notes = "Note lue"});
    auto page = make_page();
    select_in_table(*page, {"Alpha"});
    auto* notes = find_widget<QTextEdit>(*page, "notes");
    auto* contact = find_widget<QLineEdit>(*page, "contactName");
    auto* save = find_widget<QPushButton>(*page, "saveProspectButton");
    ASSERT_EQ(notes->toPlainText(), "Note lue");
    // Another window saves the prospect meanwhile (another role on a server).
    auto someone_else = [&](const std::string& note) {
        // The page is not told of this change and still holds its earlier reading. The version
        // goes up with the note, and notes is the one detail field touched, so the question can
        // list "Notes" alone.
        conn->execute("UPDATE prospects SET notes = ?, version = version + 1, updated_by = 'bruno' WHERE id = ?",
                      {note, id});
    };

    // answer only labels the trace. choice is the position of the button in the question, or -1
    // when no answer is queued. stored_after and shown_after are checked right after the first
    // save, before the second one that some rounds make.
    struct Case {
        const char* answer;
        int choice;
        const char* stored_after;
        const char* shown_after;
    };
    const Case cases[] = {
        {"Annuler", 2, "Leur note 1", "Ma note 1"},
        {"Remplacer par la mienne", 1, "Ma note 2", "Ma note 2"},
        {"Garder leur version", 0, "Leur note 3", "Leur note 3"},
        {"la boite fermee", -1, "Leur note 4", "Ma note 4"},
    };
    // All rounds share one page and one prospect, so the number goes into every text: a value left
    // over from the round before cannot pass for this one's.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ++round;
        const QString mine = QStringLiteral("Ma note %1").arg(round);
        notes->setPlainText(mine);
        // The other user never touches the contact, so this field tells whether the answer reloads
        // the whole form or just the field in conflict.
        contact->setText(QStringLiteral("Contact %1").arg(round));
        someone_else("Leur note " + std::to_string(round));
        // Cleared each round so that the count of one question further down covers this round
        // alone.
        seams.dialogs->shown.clear();
        if (c.choice >= 0) seams.dialogs->choices.push_back(c.choice);
        save->click();
        const auto asked = seams.dialogs->last("choose");
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->title, "Modification concurrente");
        EXPECT_TRUE(asked->text.contains("bruno a modifie le prospect Alpha")) << asked->text.toStdString();
        EXPECT_TRUE(asked->text.contains("Champs modifies : Notes.")) << asked->text.toStdString();
        EXPECT_TRUE(asked->text.contains("[Garder leur version | Remplacer par la mienne | Annuler]"));
        EXPECT_EQ(stored(id, "notes").as_text(), c.stored_after);
        EXPECT_EQ(notes->toPlainText(), c.shown_after);
        // Round 1 shows "Ma note 1", which is what was typed, so the contact must be kept too;
        // round 3 shows "Leur note 3", so the contact must have gone back as well.
        const bool kept_mine = QString::fromLatin1(c.shown_after) == mine;
        EXPECT_EQ(contact->text() == QStringLiteral("Contact %1").arg(round), kept_mine);
        // What was kept and not written is still unsaved; a save is then made on their version.
        const bool unsaved = kept_mine && QString::fromLatin1(c.stored_after) != mine;
        EXPECT_EQ(find_widget<ProspectDetail>(*page, "detailsTabs")->dirty(), unsaved);
        // True in rounds 1 and 4, where the typed note is shown but theirs is stored. The second
        // save must pass without another question, which also leaves page and store in agreement
        // for the next round.
        if (unsaved) {
            save->click();
            EXPECT_EQ(stored(id, "notes").as_text(), mine.toStdString());
            EXPECT_EQ(seams.dialogs->count("choose"), 1u);
        }
    }
    // A local file names no author.
    EXPECT_EQ(stored(id, "updated_by").as_text(), "");
}

TEST_F(TeamEditPageTest, TwoCardMovesEndWithOneStatusChosenKnowingly)
{
    const qint64 id = add_prospect({.name = "Alpha"});
    auto page = make_page();
    // Keeping theirs, then writing over it.
    for (const int choice : {0, 1}) {
        // Someone else moved the card since the page read it.
        conn->execute("UPDATE prospects SET status = 'client', version = version + 1, updated_by = 'bruno' WHERE id = ?",
                      {id});
        // Queued first, since the question is asked and answered before kanban_moved returns.
        seams.dialogs->choices.push_back(choice);
        ProspectsPageTestAccess::kanban_moved(*page, {id}, "contacte");
        const auto asked = seams.dialogs->last("choose");
        ASSERT_TRUE(asked);
        EXPECT_TRUE(asked->text.contains("Statut : client")) << asked->text.toStdString();
        // With 0 the other user's "client" stands; with 1 the move to "contacte" is written over
        // it. The second turn sets "client" again, so it starts from a new conflict.
        EXPECT_EQ(stored(id, "status").as_text(), choice == 0 ? "client" : "contacte");
        EXPECT_EQ(card_names(*page, choice == 0 ? "client" : "contacte"), QStringList{"Alpha"});
        seams.dialogs->shown.clear();
    }
}

TEST_F(TeamEditPageTest, ALocalFileShowsNoOwner)
{
    add_prospect({.name = "Alpha"});
    auto page = make_page();
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    EXPECT_EQ(table->horizontalHeaderItem(OWNER_COLUMN)->text(), "Attribue a");
    EXPECT_TRUE(table->isColumnHidden(OWNER_COLUMN));
    // isHidden reads the widget's own hidden flag, so the check holds whether or not the page
    // itself is on screen.
    EXPECT_TRUE(find_widget<QCheckBox>(*page, "mineOnly")->isHidden());
    EXPECT_TRUE(find_widget<QComboBox>(*page, "assignedTo")->isHidden());
}

#ifndef ORSANEL_NO_SERVER
TEST(TeamEditServerPage, TheOwnerShowsAndMesProspectsFilters)
{
    // Declared before the page, so it is destroyed after it and outlives any dialog the page
    // opens.
    UiSeams seams;
    Database db(PgTestServer::fresh_database());
    auto conn = db.connect();
    ProspectRepository prospects(conn);
    auto saved = CompanyRepository(conn).upsert_companies(
        {company_record("40000000000011", "Alpha"), company_record("40000000000029", "Beta")});
    for (const auto& company : saved) prospects.add(company.integer("id"));
    // The prospect's own id, not the company's: update_details and the last query both work on
    // prospects.
    const auto alpha = conn->scalar("SELECT id FROM prospects WHERE company_id = ?", {saved[0].integer("id")}).as_int();
    prospects.update_details(alpha, Row{{"status", "nouveau"}, {"assigned_to", "orsanel_test"}});

    ProspectsPage page{ProspectRepository(conn)};
    page.refresh();
    auto* table = find_widget<ProspectTable>(page, "prospectTable");
    EXPECT_FALSE(table->isColumnHidden(OWNER_COLUMN));
    ASSERT_EQ(table->rowCount(), 2);
    QStringList owners;
    // Name and owner are joined and then sorted, so the check does not depend on row order;
    // "Beta=" means a cell with no owner.
    for (int r = 0; r < table->rowCount(); ++r) owners << table->item(r, 0)->text() + "=" + table->item(r, OWNER_COLUMN)->text();
    owners.sort();
    EXPECT_EQ(owners, (QStringList{"Alpha=orsanel_test", "Beta="}));

    auto* mine = find_widget<QCheckBox>(page, "mineOnly");
    EXPECT_FALSE(mine->isHidden());
    mine->setChecked(true);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), "Alpha");

    // The detail offers the team's users and saves the owner chosen.
    table->selectRow(0);
    auto* owner = find_widget<QComboBox>(page, "assignedTo");
    EXPECT_FALSE(owner->isHidden());
    EXPECT_EQ(owner->currentText(), "orsanel_test");
    owner->setCurrentIndex(0);  // nobody
    find_widget<QPushButton>(page, "saveProspectButton")->click();
    EXPECT_EQ(conn->scalar("SELECT assigned_to FROM prospects WHERE id = ?", {alpha}).as_text(), "");
    // The filter is still on, so Alpha leaves the list as soon as it has no owner.
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(seams.dialogs->last("choose"));
}
#endif

}  // namespace
