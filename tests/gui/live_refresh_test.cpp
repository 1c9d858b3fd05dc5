// Two users on one server: what one writes reaches the other's window within 2 s, only the
// changed rows read again, what the other is typing kept; a server that goes away shows the
// banner, refuses writes with its message and comes back by itself.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "gui/common/main_window.h"
#include "gui/common/store_changes.h"
#include "gui/prospects/prospect_table.h"
#include "gui/prospects/prospects_page.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/interim_pg_server.h"
#include "support/pg_test_server.h"
#include "support/prospects_access.h"
#include "support/test_environment.h"
#include "support/ui_seams_fakes.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Within the goal: another user's change on screen in 2 s.
constexpr int WITHIN_MS = 2000;

// Three prospects; their ids in the order of the companies.
std::vector<std::int64_t> fill(const std::shared_ptr<Connection>& conn)
{
    // The companies are stored first because a prospect refers to one by id. Their siret numbers,
    // 70000000000000 to 70000000000002, keep them three separate records.
    Rows records;
    for (int i = 0; i < 3; ++i)
        records.push_back(company_record(std::to_string(70000000000000LL + i), "Societe " + std::to_string(i)));
    auto saved = CompanyRepository(conn).upsert_companies(records);
    ProspectRepository prospects(conn);
    std::vector<std::int64_t> ids;
    for (const auto& company : saved) {
        prospects.add(company.integer("id"));
        // The prospect's id is looked up through its company, so ids[0] belongs to "Societe 0" and
        // so on, even if the two tables number their rows differently.
        ids.push_back(conn->scalar("SELECT id FROM prospects WHERE company_id = ?", {company.get("id")}).as_int());
    }
    return ids;
}

// Gives a copy, so the row stays valid if the page reloads its list afterwards, and nothing when
// the page does not list the prospect.
std::optional<Row> row_of(const ProspectsPage& page, std::int64_t id)
{
    for (const auto& row : ProspectsPageTestAccess::rows(page)) {
        if (row.integer("prospect_id") == id) return row;
    }
    return std::nullopt;
}

// Looks only in the column of the given status, so it is false both when the card stands in
// another column and when it is on none.
bool on_board(const ProspectsPage& page, const QString& status, std::int64_t id)
{
    for (const auto& [name, list] : ProspectsPageTestAccess::kanban_lists(page)) {
        if (name != status) continue;
        for (int i = 0; i < list->count(); ++i) {
            if (KanbanListWidget::card_prospect_id(list->item(i)) == id) return true;
        }
    }
    return false;
}

// The window under test opens its own connection to the same database, so a write through `other`
// can reach it only by way of the server.
class LiveRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<Database>(PgTestServer::fresh_database());
        other = db->connect();
        ids = fill(other);
    }
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> other;  // another user's program
    std::vector<std::int64_t> ids;
    // Held by the fixture so that it outlives the windows, which are local to the test bodies.
    UiSeams seams;
};

TEST_F(LiveRefreshTest, AnotherUsersCardMoveAndJournalReachTheWindowWithin2Seconds)
{
    MainWindow window(db->connect());
    // On a server store the window has to have its change listener; without it each wait below
    // could only time out.
    ASSERT_NE(window.store_changes, nullptr);
    // Prospects are read when their page is first shown, so the page has to be opened before there
    // is a list to keep up to date.
    window.set_page(3);
    ProspectsPage& page = *window.prospects_page;
    ASSERT_TRUE(row_of(page, ids[1]));

    ProspectRepository(other).set_status(ids[1], "contacte");
    EXPECT_TRUE(wait_until([&] { return on_board(page, "contacte", ids[1]); }, WITHIN_MS));
    EXPECT_EQ(row_of(page, ids[1])->text("prospect_status"), "contacte");
    // The neighbour that nobody moved has to stay in its column, so an update cannot pass by
    // moving more than it should.
    EXPECT_TRUE(on_board(page, "nouveau", ids[0]));

    // A bulk action: every row it changed, and those only.
    ProspectRepository(other).bulk_update({ids[0], ids[2]}, Row{{"priority", "haute"}});
    EXPECT_TRUE(wait_until([&] {
        return row_of(page, ids[0])->text("prospect_priority") == "haute" &&
               row_of(page, ids[2])->text("prospect_priority") == "haute";
    }, WITHIN_MS));
    // Still three rows: those read again replace their old versions instead of being added beside
    // them.
    EXPECT_EQ(ProspectsPageTestAccess::rows(page).size(), 3u);

    // A prospect removed elsewhere leaves the list.
    other->execute("DELETE FROM prospects WHERE id = ?", {Value(static_cast<long long>(ids[2]))});
    EXPECT_TRUE(wait_until([&] { return !row_of(page, ids[2]); }, WITHIN_MS));
    EXPECT_EQ(ProspectsPageTestAccess::rows(page).size(), 2u);
}

TEST_F(LiveRefreshTest, TheWindowsOwnWritesAreNotReadAgainAndTheLocalFileHasNoListener)
{
    MainWindow window(db->connect());
    window.set_page(3);
    // The spy is in place before the window writes, or a signal caused by that write could be
    // missed and the test would prove nothing.
    QSignalSpy heard(window.store_changes, &StoreChanges::changed);
    ProspectsPageTestAccess::kanban_moved(*window.prospects_page, {ids[0]}, QStringLiteral("client"));
    ASSERT_TRUE(wait_until([&] { return on_board(*window.prospects_page, "client", ids[0]); }, WITHIN_MS));
    // Another user's write after it is heard; the window's own before it was not.
    ProspectRepository(other).set_status(ids[1], "client");
    ASSERT_TRUE(wait_until([&] { return heard.count() > 0; }, WITHIN_MS));
    const auto changes = heard.at(0).at(0).value<StoreChangeSet>();
    EXPECT_EQ(changes.at("prospects"), std::set<std::int64_t>{ids[1]});

    // A store in a local file has no server to hear from, so the window creates no listener and
    // the connection banner has nothing to report.
    Database local(StoreAddress(make_temp_dir("live") / "orsanel.db"));
    MainWindow on_file(local.connect());
    EXPECT_EQ(on_file.store_changes, nullptr);
    EXPECT_TRUE(on_file.connection_banner->isHidden());
}

TEST_F(LiveRefreshTest, ADetailBeingTypedIsKeptWhenAnotherUserSavesIt)
{
    MainWindow window(db->connect());
    window.set_page(3);
    ProspectsPage& page = *window.prospects_page;
    auto* table = find_widget<ProspectTable>(page, "prospectTable");
    auto* contact = find_widget<QLineEdit>(page, "contactName");
    auto* notice = find_widget<QWidget>(page, "changedElsewhereNotice");
    table->selectRow(0);
    // The id is taken from the selected row, so the test holds whichever prospect is sorted first.
    const std::int64_t shown = table->selected_row()->integer("prospect_id");
    contact->setFocus();
    // Typed but not saved, which makes the form an edit in progress when the other user's version
    // arrives.
    QTest::keyClicks(contact, "Mme Martin");

    ProspectRepository(other).update_details(shown, Row{{"status", "interesse"}, {"priority", "haute"},
                                                        {"contact_name", "M. Durand"}, {"contact_email", ""},
                                                        {"contact_phone", ""}, {"website", ""}, {"next_action", ""},
                                                        {"reminder_at", ""}, {"notes", "Vu au salon"}});
    // Waits on the page's row and not on the form: the list has to take the new version even while
    // the field keeps the typed text.
    ASSERT_TRUE(wait_until([&] { return row_of(page, shown)->text("contact_name") == "M. Durand"; }, WITHIN_MS));
    // What is typed stays, said to be overtaken; the user chooses.
    EXPECT_EQ(contact->text(), "Mme Martin");
    EXPECT_FALSE(notice->isHidden());
    // Taking the other version drops the typed text and ends the edit, which is what lets the next
    // update show without a notice.
    find_widget<QPushButton>(page, "showTheirVersionButton")->click();
    EXPECT_EQ(contact->text(), "M. Durand");
    EXPECT_TRUE(notice->isHidden());

    // A detail not being edited simply shows the other user's version.
    ProspectRepository(other).update_details(shown, Row{{"status", "interesse"}, {"priority", "haute"},
                                                        {"contact_name", "Mme Petit"}, {"contact_email", ""},
                                                        {"contact_phone", ""}, {"website", ""}, {"next_action", ""},
                                                        {"reminder_at", ""}, {"notes", ""}});
    EXPECT_TRUE(wait_until([&] { return contact->text() == "Mme Petit"; }, WITHIN_MS));
    EXPECT_TRUE(notice->isHidden());
}

// On a server of the test's own, which it stops and starts again.
TEST(LostConnectionTest, TheBannerShowsWritesAreRefusedAndTheWindowComesBack)
{
    UiSeams seams;
    // Stopping the shared test server would cut off the other tests, so this one is started for
    // the occasion.
    auto server = InterimPgServer::own();
    const std::string name = "live_refresh";
    server->exec("CREATE DATABASE " + name);
    Database db(StoreAddress::postgres(server->admin_conninfo(name)));
    // The window is given this very connection, so the query near the end also shows that the
    // window's own connection works again.
    auto conn = db.connect();
    const auto ids = fill(conn);
    MainWindow window(conn);
    window.resize(1366, 768);
    window.show();
    window.set_page(3);
    ProspectsPage& page = *window.prospects_page;
    auto* table = find_widget<ProspectTable>(page, "prospectTable");
    auto* contact = find_widget<QLineEdit>(page, "contactName");
    table->selectRow(0);
    // This unsaved text has to survive both the loss of the server and the return; it is checked
    // after each.
    QTest::keyClicks(contact, "Saisie en cours");
    ASSERT_TRUE(window.connection_banner->isHidden());

    server->stop();
    // Allows more than the 2 s used for changes, since here the loss itself has to be noticed
    // first.
    ASSERT_TRUE(wait_until([&] { return !window.connection_banner->isHidden(); }, 10000));
    EXPECT_FALSE(window.store_changes->online());
    EXPECT_TRUE(find_widget<QPushButton>(window, "reconnectButton")->isVisible());
    EXPECT_EQ(contact->text(), "Saisie en cours");
    // Only when the variable is set: saves a picture of the window with its banner to that path.
    // The checks do not depend on it.
    if (const char* shot = std::getenv("ORSANEL_BANNER_SHOT")) window.grab().save(QString::fromLocal8Bit(shot));

    // A write meanwhile is refused with the message, nothing sent.
    const size_t before = seams.dialogs->shown.size();
    ProspectsPageTestAccess::kanban_moved(page, {ids[1]}, QStringLiteral("client"));
    ASSERT_TRUE(wait_until([&] { return seams.dialogs->shown.size() > before; }, 5000));
    EXPECT_TRUE(seams.dialogs->shown.back().text.contains("Connexion au serveur perdue")) << seams.dialogs->shown.back().text.toStdString();

    server->start();
    // Asks for a new connection at once. The limit is wide because the server may still be
    // starting when the button is clicked.
    find_widget<QPushButton>(window, "reconnectButton")->click();
    ASSERT_TRUE(wait_until([&] { return window.connection_banner->isHidden(); }, 20000));
    EXPECT_EQ(contact->text(), "Saisie en cours");
    // Writes go through again, on every connection of the window.
    ProspectsPageTestAccess::kanban_moved(page, {ids[1]}, QStringLiteral("client"));
    EXPECT_TRUE(wait_until([&] {
        return conn->scalar("SELECT status FROM prospects WHERE id = ?", {Value(static_cast<long long>(ids[1]))}).as_text() ==
               "client";
    }, 5000));
    // And other users' changes are heard again.
    auto again = db.connect();
    ProspectRepository(again).set_status(ids[2], "contacte");
    EXPECT_TRUE(wait_until([&] { return on_board(page, "contacte", ids[2]); }, WITHIN_MS));
}

}  // namespace
