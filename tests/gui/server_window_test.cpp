// The window on each engine: the same store content gives the same figures, prospects and
// watches on the local file and on the server, through the window's own second connections.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "database/search_filters.h"
#include "gui/common/main_window.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/prospects/prospect_table.h"
#include "gui/prospects/prospects_page.h"
#include "gui/settings/copy_store_dialog.h"
#include "gui/settings/settings_page.h"
#include "services/backup_service.h"
#include "gui/watches/watches_page.h"
#include "support/dashboard_page_access.h"
#include "support/engine_test.h"
#include "support/find_widget.h"
#include "support/pg_test_server.h"
#include "support/settings_page_access.h"
#include "support/gui_fixture.h"
#include "support/ui_seams_fakes.h"
#include "utils/clock.h"

using namespace orsanel;
using namespace orsanel::test;
namespace fs = std::filesystem;

namespace {

class ServerWindowTest : public EngineTest {
protected:
    void SetUp() override
    {
        set_clock([] { return QDateTime(QDate(2024, 5, 10), QTime(9, 30)); });
        db = make_database("window");
        conn = db->connect();
    }
    void TearDown() override { set_clock(nullptr); }

    // 23 companies of Lyon created over three days, one prospect with a due reminder, one watch
    // that found four of them.
    void fill()
    {
        Rows records;
        for (int i = 0; i < 23; ++i) {
            records.push_back(company_record(std::to_string(50000000000000LL + i), "Societe " + std::to_string(i),
                                             "Lyon", "2024-05-0" + std::to_string(1 + i % 3)));
        }
        auto saved = CompanyRepository(conn).upsert_companies(records);
        ProspectRepository prospects(conn);
        prospects.add(saved[0].integer("id"));
        conn->execute("UPDATE prospects SET reminder_at = '2024-05-09 08:00'");
        WatchRepository watches(conn);
        const auto watch = watches.create("Veille Lyon", SearchFilters{});
        watches.record_results(watch, {saved[0].integer("id"), saved[1].integer("id"), saved[2].integer("id"),
                                       saved[3].integer("id")});
    }

    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
    UiSeams seams;
};

QString card(DashboardPage& page, const char* key) { return DashboardPageTestAccess::figure(page, key)->text(); }

TEST_P(ServerWindowTest, TheWindowShowsTheSameStoreAlikeOnBothEngines)
{
    fill();
    conn->execute("UPDATE prospects SET score = 1");  // scored by older rules
    MainWindow window(conn);
    QSignalSpy read(window.dashboard, &DashboardPage::refreshed);
    window.dashboard->refresh();
    ASSERT_TRUE(wait_until([&] { return read.count() > 0; }));
    EXPECT_EQ(card(*window.dashboard, "today"), "23");
    EXPECT_EQ(card(*window.dashboard, "prospects"), "1");
    EXPECT_EQ(card(*window.dashboard, "reminders"), "1");
    EXPECT_EQ(card(*window.dashboard, "watch_new"), "4");
    EXPECT_EQ(card(*window.dashboard, "conversion"), "25%");
    EXPECT_EQ(find_widget<QTableWidget>(*window.dashboard, "departmentsTable")->item(0, 0)->text(), "69");
    EXPECT_EQ(find_widget<QListWidget>(*window.dashboard, "latestList")->count(), 20);

    // Every page opens; the prospects and the watch are read from the store.
    for (int i : {1, 2, 3, 4, 5, 0}) {
        QTest::mouseClick(window.nav_buttons[i], Qt::LeftButton);
        EXPECT_EQ(window.stack->currentIndex(), i);
    }
    EXPECT_EQ(find_widget<ProspectTable>(*window.prospects_page, "prospectTable")->rowCount(), 1);
    ASSERT_EQ(find_widget<QTableWidget>(*window.watches, "watchTable")->rowCount(), 1);
    EXPECT_EQ(find_widget<QTableWidget>(*window.watches, "watchTable")->item(0, 0)->text(), "Veille Lyon");
    // The scores recalculated behind the window, on a connection of its own, reach the store.
    EXPECT_TRUE(wait_until([&] { return conn->scalar("SELECT score FROM prospects").as_int() != 1; }));
}

ORSANEL_ON_BOTH_ENGINES(ServerWindowTest);

// Clicks "Copier" in the copy dialog once it is open, then "Fermer" once the copy has ended.
void copy_when_shown(bool& clicked)
{
    QTimer::singleShot(50, [&clicked] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CopyStoreDialog*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            find_widget<QPushButton>(*dialog, "copyStartButton")->click();
            clicked = true;
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [dialog] {
                if (!dialog->running()) dialog->accept();
            });
            poll->start(20);
            return;
        }
        copy_when_shown(clicked);
    });
}

// On the team's server, a restore copies the backup into the database the window uses, which must
// be empty; the settings tab names the server, never a file.
TEST(ServerSettingsTest, ARestoreOnTheServerCopiesTheBackupIntoItsEmptyDatabase)
{
    UiSeams seams;
    const fs::path dir = make_temp_dir("server-restore");
    const fs::path backup = dir / "equipe.db";
    {
        Database local(backup);
        auto local_conn = local.connect();
        CompanyRepository(local_conn).upsert_companies({company_record("12345678900011", "Societe sauvegardee")});
    }
    Database server(PgTestServer::fresh_database());
    auto conn = server.connect();
    SettingsPage page{SettingsRepository(conn)};
    int quits = 0;
    page.set_quit_hook([&quits] { ++quits; });
    EXPECT_NE(find_widget<QLineEdit>(page, "dbPath")->text().indexOf("PostgreSQL"), -1);

    seams.dialogs->answers.push_back(true);
    bool clicked = false;
    copy_when_shown(clicked);
    SettingsPageTestAccess::restore_path(page, backup);
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(seams.dialogs->last("information"));
    EXPECT_EQ(seams.dialogs->last("information")->title, "Restauration terminee");
    EXPECT_EQ(conn->scalar("SELECT legal_name FROM companies").as_text(), "Societe sauvegardee");
    EXPECT_TRUE(wait_until([&] { return quits == 1; }, 5000));

    // Now that the server holds data, the same restore is refused and changes nothing.
    seams.dialogs->answers.push_back(true);
    clicked = false;
    copy_when_shown(clicked);
    SettingsPageTestAccess::restore_path(page, backup);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 1);
    EXPECT_EQ(quits, 1);
}

}  // namespace
