// The main window: navigation, links between pages, service factory, tray notifications and
// closing while work runs.
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/company_repository.h"
#include "fake_registry/fake_registry.h"
#include "gui/company/company_page.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/settings/settings_page.h"
#include "gui/common/main_window.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/prospect_table.h"
#include "gui/prospects/prospects_page.h"
#include "database/repositories/watch_repository.h"
#include "database/search_filters.h"
#include "gui/search/search_page.h"
#include "gui/watches/watches_page.h"
#include "support/company_dialog_access.h"
#include "support/dashboard_page_access.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/settings_page_access.h"
#include "utils/clock.h"
#include "utils/platform.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

class MainWindowTest : public GuiTest {
protected:
    // Prospects whose reminder is due, named "Societe 1".."Societe n"; `unnamed` of them have no name.
    void add_due_prospects(int n, int unnamed = 0)
    {
        CompanyRepository companies(conn);
        ProspectRepository prospects(conn);
        Rows records;
        for (int i = 1; i <= n; ++i) {
            // Gives 40000000000001 for the first company, the number a reminder shows in place of
            // a missing name.
            const std::string siret = std::to_string(40000000000000LL + i);
            records.push_back(company_record(siret, i <= unnamed ? "" : "Societe " + std::to_string(i)));
        }
        auto saved = companies.upsert_companies(records);
        for (size_t i = 0; i < saved.size(); ++i) {
            prospects.add(saved[i].integer("id"));
            auto rows = prospects.list();
            for (const auto& row : rows) {
                // In these joined rows "id" is the company's and "prospect_id" the prospect's: the
                // match goes by the first, the update by the second.
                if (row.integer("id") != saved[i].integer("id")) continue;
                // Oldest first: the reminders fall due in the order of the companies.
                char stamp[32];
                // The index becomes the minute: company 0 is due at 08:00 and company 24 at 08:24.
                // From the 61st on the minutes start over, so the order holds for up to 60
                // companies.
                std::snprintf(stamp, sizeof stamp, "2020-01-01 08:%02zu:00", i % 60);
                // A date in 2020 is long past, so each of these reminders is due whenever the test
                // runs.
                conn->execute("UPDATE prospects SET reminder_at = ? WHERE id = ?", {std::string(stamp), row.integer("prospect_id")});
            }
        }
    }
};

TEST_F(MainWindowTest, NavigationShowsEachPageAndMirrorsItInTheButtons)
{
    MainWindow window(conn);
    EXPECT_EQ(window.windowTitle(), "Orsanel");
    EXPECT_EQ(window.size(), QSize(1280, 760));
    ASSERT_EQ(window.nav_buttons.size(), 7u);
    const QStringList labels = {"Tableau de bord", "Recherche", "Veilles", "Prospects", "Exports", "Parametres",
                                "Entreprises"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(window.nav_buttons[i]->text(), labels[i]);
        EXPECT_EQ(window.nav_buttons[i]->objectName(), "navButton");
    }
    EXPECT_EQ(window.stack->currentIndex(), 0);
    EXPECT_TRUE(window.nav_buttons[0]->isChecked());

    // Page 2 comes twice on purpose: a click on the button already checked has to leave it checked
    // and the page in place.
    for (int i : {2, 2, 5, 6, 1, 0}) {
        QTest::mouseClick(window.nav_buttons[i], Qt::LeftButton);
        EXPECT_EQ(window.stack->currentIndex(), i);
        for (int j = 0; j < 7; ++j) EXPECT_EQ(window.nav_buttons[j]->isChecked(), j == i) << i << " " << j;
    }

    QTest::mouseClick(find_widget<QPushButton>(*window.dashboard, "searchNowButton"), Qt::LeftButton);
    EXPECT_EQ(window.stack->currentIndex(), 1);
    // The signals are emitted directly, so what is tested is the window's connection to them, not
    // the button in the page that would send them.
    emit window.search->settings_requested();
    EXPECT_EQ(window.stack->currentIndex(), 5);
    emit window.watches->search_requested();
    EXPECT_EQ(window.stack->currentIndex(), 1);

    for (const char* name : {"sidebar", "brandBlock", "brandLogo", "brandName"}) {
        EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << name;
    }
    EXPECT_EQ(window.findChild<QWidget*>("brandLogo")->height(), 112);
}

TEST_F(MainWindowTest, WatchesAndProspectsAreReadWhenTheirPageIsFirstShown)
{
    add_due_prospects(3);
    WatchRepository(conn).create("Veille Lyon", SearchFilters{});
    MainWindow window(conn);
    // Nothing read at start-up...
    EXPECT_EQ(find_widget<ProspectTable>(*window.prospects_page, "prospectTable")->rowCount(), 0);
    EXPECT_EQ(find_widget<QTableWidget>(*window.watches, "watchTable")->rowCount(), 0);
    // ...and everything there once shown.
    QTest::mouseClick(window.nav_buttons[3], Qt::LeftButton);
    EXPECT_EQ(find_widget<ProspectTable>(*window.prospects_page, "prospectTable")->rowCount(), 3);
    QTest::mouseClick(window.nav_buttons[2], Qt::LeftButton);
    ASSERT_EQ(find_widget<QTableWidget>(*window.watches, "watchTable")->rowCount(), 1);
    EXPECT_EQ(find_widget<QTableWidget>(*window.watches, "watchTable")->item(0, 0)->text(), "Veille Lyon");
}

TEST_F(MainWindowTest, ScoresAreRecalculatedBehindTheWindowAndShownOnceDone)
{
    add_due_prospects(2);
    conn->execute("UPDATE prospects SET score = 1");  // scored by older rules
    // Counts the scores that no longer have the value 1 set above; two means that both prospects
    // were scored again and stored.
    const auto stored_scores = [&] {
        return conn->query("SELECT score FROM prospects WHERE score <> 1").size();
    };
    MainWindow window(conn);
    // Connected right after the window is built and before the event loop gets a turn, so the end
    // of the recalculation cannot slip by unseen.
    QSignalSpy recalculated(window.prospects_page, &ProspectsPage::scores_recalculated);
    QSignalSpy dashboard_read(window.dashboard, &DashboardPage::refreshed);
    // Shown at once: the page reads what is stored now, and again once the scores are done.
    QTest::mouseClick(window.nav_buttons[3], Qt::LeftButton);
    ASSERT_EQ(find_widget<ProspectTable>(*window.prospects_page, "prospectTable")->rowCount(), 2);
    ASSERT_TRUE(wait_until([&] { return recalculated.count() == 1; }));
    // The signal carries the number of scores that changed, here both prospects.
    EXPECT_EQ(recalculated.at(0).at(0).toLongLong(), 2);
    EXPECT_EQ(stored_scores(), 2u);
    // The column is found by its heading, so the check still reads the right cells if columns are
    // moved.
    const int score_column = static_cast<int>(ProspectTable::HEADERS.indexOf("Score"));
    for (int row = 0; row < 2; ++row) {
        EXPECT_NE(find_widget<ProspectTable>(*window.prospects_page, "prospectTable")->item(row, score_column)->text(),
                  "1")
            << row;
    }
    // The figures follow.
    EXPECT_TRUE(wait_until([&] { return dashboard_read.count() > 0; }));

    // Nothing to change at the next start: nothing written, nothing read again.
    MainWindow second(conn);
    QSignalSpy again(second.prospects_page, &ProspectsPage::scores_recalculated);
    ASSERT_TRUE(wait_until([&] { return again.count() == 1; }));
    EXPECT_EQ(again.at(0).at(0).toLongLong(), 0);
    // The second window never opened its prospects page, so its table stays empty: a recalculation
    // that changes nothing must not cause a read.
    EXPECT_EQ(find_widget<ProspectTable>(*second.prospects_page, "prospectTable")->rowCount(), 0);
}

TEST_F(MainWindowTest, FormLabelsStandLevelWithTheirFieldsOnEveryPage)
{
    MainWindow window(conn);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int checked = 0;
    for (int page = 0; page < window.stack->count(); ++page) {
        window.set_page(page);
        // The null entry stands for the page as it is, with no tab switched, so forms on pages
        // without tabs are checked too.
        std::vector<QTabWidget*> tab_sets = {nullptr};
        for (auto* tabs : window.stack->widget(page)->findChildren<QTabWidget*>()) tab_sets.push_back(tabs);
        for (QTabWidget* tabs : tab_sets) {
            // A real tab set is walked tab by tab; the null entry gives a single pass.
            for (int tab = 0; tab < (tabs ? tabs->count() : 1); ++tab) {
                if (tabs) tabs->setCurrentIndex(tab);
                // Lets the layout settle after the page or tab change, as the positions read below
                // would otherwise be old ones.
                QCoreApplication::processEvents();
                for (auto* form : window.stack->widget(page)->findChildren<QFormLayout*>()) {
                    // A form on a tab that is not in front may never have been laid out, so its
                    // positions mean nothing yet.
                    if (!form->parentWidget() || !form->parentWidget()->isVisible()) continue;
                    for (auto [label, field] : one_line_rows(form)) {
                        // One pixel of tolerance, because the centres of a label and a field of
                        // different heights can round differently.
                        EXPECT_NEAR(label->geometry().center().y(), field->geometry().center().y(), 1)
                            << page << " " << label->text().toStdString();
                        ++checked;
                    }
                }
            }
        }
    }
    // Guards against a loop that finds nothing and so passes. It counts checks, not distinct rows:
    // a form in sight during several passes counts each time.
    EXPECT_GT(checked, 20);  // the prospect, settings and export forms were all in sight
}

TEST_F(MainWindowTest, SignalsRefreshTheDashboard)
{
    MainWindow window(conn);
    // The first read has to finish with 0 before the company is stored, so that the 1 expected
    // later can only come from a new read.
    ASSERT_TRUE(wait_until([&] { return DashboardPageTestAccess::figure(*window.dashboard, "today")->text() == "0"; }));
    CompanyRepository(conn).upsert_companies({company_record("11111111100011", "Alpha")});

    for (int sender = 0; sender < 3; ++sender) {
        // A new spy for each sender: after the first round the figure is already 1, so only a
        // fresh signal shows that this sender caused a read.
        QSignalSpy refreshed(window.dashboard, &DashboardPage::refreshed);
        if (sender == 0) emit window.search->search_requested();
        if (sender == 1) emit window.watches->changed();
        if (sender == 2) emit window.search->watch_saved(0);
        ASSERT_TRUE(wait_until([&] { return refreshed.count() > 0; })) << sender;
        EXPECT_EQ(DashboardPageTestAccess::figure(*window.dashboard, "today")->text(), "1") << sender;
        EXPECT_EQ(find_widget<QListWidget>(*window.dashboard, "latestList")->count(), 1);
    }
}

TEST_F(MainWindowTest, ServiceFactoryReadsTheSettingsAtEachCall)
{
    MainWindow window(conn);
    auto first = window._service_factory();
    EXPECT_EQ(first->sirene_service->timeout(), 20);
    EXPECT_EQ(first->sirene_service->page_size(), 1000);
    // Changed on the window's own settings object after the first call, so a factory that kept its
    // first values would return 20 and 1000 again.
    window.settings.set("timeout", "45");
    window.settings.set("page_size", "200");
    auto second = window._service_factory();
    EXPECT_EQ(second->sirene_service->timeout(), 45);
    EXPECT_EQ(second->sirene_service->page_size(), 200);
    // `first` is still held here, so its address cannot have been reused and different pointers do
    // mean different services.
    EXPECT_NE(first.get(), second.get());
}

TEST_F(MainWindowTest, DueReminderNotification)
{
    struct Case {
        int due;
        int unnamed;
        QString body;
    };
    // With 25 due, the count stops at 20, three names are listed and dots stand for the rest. With
    // exactly 3, all are named and the dots go. A company without a name appears by its siret.
    const Case cases[] = {
        {25, 0, "20 relance(s) due(s) : Societe 1, Societe 2, Societe 3..."},
        {3, 0, "3 relance(s) due(s) : Societe 1, Societe 2, Societe 3"},
        {1, 1, "1 relance(s) due(s) : 40000000000001"},
    };
    for (const auto& c : cases) {
        // The prospects have to go with their companies, or the case of 3 would still count the 25
        // before it. It also frees the siret numbers, which start from the same value each time.
        conn->execute("DELETE FROM companies");
        add_due_prospects(c.due, c.unnamed);
        // The tray object outlasts each window, so messages of the case before have to be dropped
        // for the count of one to hold.
        seams.tray->messages.clear();
        MainWindow window(conn);
        // Called directly, so the text can be checked without waiting for the notification that
        // follows start-up.
        window._notify_due_reminders();
        ASSERT_EQ(seams.tray->messages.size(), 1u) << c.due;
        EXPECT_EQ(seams.tray->messages[0].title, "Relances commerciales");
        EXPECT_EQ(seams.tray->messages[0].body, c.body);
        EXPECT_EQ(seams.tray->messages[0].milliseconds, 8000);
    }
}

TEST_F(MainWindowTest, DueRemindersArriveOnceAfterStart)
{
    add_due_prospects(2);
    MainWindow window(conn);
    EXPECT_TRUE(seams.tray->installed);
    EXPECT_EQ(seams.tray->tool_tip, "Orsanel");
    // Nothing is sent while the window is being built; the message needs the event loop, which
    // first runs in the wait below.
    EXPECT_TRUE(seams.tray->messages.empty());
    ASSERT_TRUE(wait_until([&] { return !seams.tray->messages.empty(); }, 5000));
    // Gives a repeated notification some time to appear, since the wait above ends as soon as the
    // first one is there.
    QTest::qWait(100);
    EXPECT_EQ(seams.tray->messages.size(), 1u);
}

TEST_F(MainWindowTest, WatchRunNotification)
{
    WatchRepository watches(conn);
    const auto id = watches.create("Veille Lyon", SearchFilters{});
    MainWindow window(conn);
    // The last number is that of new companies: 10 found but 0 new gives no message, while the run
    // below with 4 new ones does.
    window._notify_watch_result({id, 10, 0});
    EXPECT_TRUE(seams.tray->messages.empty());
    // Sent through the page's signal this time, which also shows that the window is connected to
    // it.
    emit window.watches->run_completed({id, 10, 4});
    ASSERT_EQ(seams.tray->messages.size(), 1u);
    EXPECT_EQ(seams.tray->messages[0].title, "Veille Lyon");
    EXPECT_EQ(seams.tray->messages[0].body, "4 nouvelle(s) entreprise(s) detectee(s).");
    EXPECT_EQ(seams.tray->messages[0].milliseconds, 6000);
    // With the watch gone there is no name to look up, so the title falls back to plain "Veille"
    // and the notification is still sent.
    watches.delete_watch(id);
    window._notify_watch_result({id, 10, 2});
    EXPECT_EQ(seams.tray->messages.back().title, "Veille");
}

TEST_F(MainWindowTest, NoTrayMeansNoNotificationAndNoError)
{
    add_due_prospects(2);
    // Set before the window is built, because that is when the tray icon is installed.
    seams.tray->is_available = false;
    MainWindow window(conn);
    // Both calls have something to report, two due reminders and five new companies, so the
    // silence comes from the missing tray alone.
    window._notify_due_reminders();
    window._notify_watch_result({1, 5, 5});
    EXPECT_FALSE(window.has_tray_icon);
    EXPECT_FALSE(seams.tray->installed);
    EXPECT_TRUE(seams.tray->messages.empty());
}

TEST_F(MainWindowTest, ARestoreWaitsForADismissedBodaccFetch)
{
    fake::FakeRegistry registry;
    fake::Answer slow = fake::Answer::json(200, Json{{"total_count", 0}, {"results", Json::array()}});
    // The delay of 1.5 s keeps the fetch running after the dialog is dismissed, which leaves time
    // for the first restore attempt to meet it.
    slow.stall_before = std::chrono::milliseconds(1500);
    registry.script(fake::Endpoint::Bodacc, 0, slow);
    // Sends the dialog's request to the local fake registry. It has to be set before the fetch
    // starts, and is unset at the end so that later tests do not inherit it.
    orsanel::platform::set_env("ORSANEL_BODACC_RECORDS_URL", registry.bodacc_records_url());
    const Row company = CompanyRepository(conn).upsert_companies({company_record("55210055400013", "Alpha")})[0];
    MainWindow window(conn);
    seams.modal = [](QDialog& dialog) {
        // The cast holds because the company dialog opened below is the only modal one while this
        // hook is in place.
        CompanyDialogTestAccess::fetch_bodacc(static_cast<CompanyDialog&>(dialog));
        return int(QDialog::Rejected);  // Escape while the fetch runs
    };
    CompanyDialog::open_modal(company, window.prospects, &window);
    // Though dismissed, the dialog stays a child of the window while its fetch runs. That is how
    // the test can tell that work is pending.
    ASSERT_EQ(window.findChildren<CompanyDialog*>().size(), 1);

    const auto backup = dir / "sauvegarde.db";
    // SQLite writes a complete copy of the open database into a new file, which gives the restore
    // a genuine backup to work on.
    conn->execute("VACUUM INTO ?", {backup.string()});
    SettingsPageTestAccess::restore_path(*window.settings_page, backup);
    ASSERT_TRUE(seams.dialogs->last("warning"));
    EXPECT_EQ(seams.dialogs->last("warning")->text, SettingsPage::WORK_RUNNING_MESSAGE);
    // The refusal has to come before the confirmation, so the user is not asked about a restore
    // that cannot start.
    EXPECT_EQ(seams.dialogs->count("question"), 0u);

    // Once its announcements are stored, the restore may go ahead (declined here).
    ASSERT_TRUE(wait_until([&] { return window.findChildren<CompanyDialog*>().isEmpty(); }));
    SettingsPageTestAccess::restore_path(*window.settings_page, backup);
    EXPECT_EQ(seams.dialogs->count("question"), 1u);
    orsanel::platform::unset_env("ORSANEL_BODACC_RECORDS_URL");
}

TEST_F(MainWindowTest, ADisabledDangerButtonLooksDisabled)
{
    MainWindow window(conn);
    window.set_page(3);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPushButton* danger = find_widget<QPushButton>(*window.prospects_page, "dangerButton");
    QPushButton* plain = find_widget<QPushButton>(*window.prospects_page, "bulkButton");
    ASSERT_FALSE(danger->isEnabled());
    ASSERT_FALSE(plain->isEnabled());
    auto background = [](QPushButton* button) {
        // Reads the button as it is drawn, so the style sheet's effect is what gets compared: one
        // pixel, 6 in from the left edge at half the height, stands for the background.
        const QImage image = button->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    EXPECT_EQ(background(danger), background(plain));
    // Enabled by hand, with no prospect selected. The colours now have to differ, which shows that
    // the equality above came from the disabled state and not from a missing danger style.
    danger->setEnabled(true);
    EXPECT_NE(background(danger), background(plain));
}

}  // namespace
