// The dashboard on a small store: its cards, tabs, chart and latest companies.
#include <QAccessible>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/dashboard/daily_chart.h"
#include "gui/dashboard/dashboard_page.h"
#include "support/dashboard_page_access.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "utils/clock.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// The page loads its figures in the background, so these tests ask for a refresh, wait for the
// `refreshed` signal or for the expected content, and only then read the widgets.
class DashboardTest : public GuiTest {
protected:
    // The fixed day decides which rows count as today's and where the chart's days end. With the
    // real clock the expected dates below would stop matching.
    void SetUp() override { set_clock([] { return QDateTime(QDate(2024, 5, 10), QTime(9, 30)); }); }

    void refreshed(DashboardPage& page)
    {
        // The spy is in place before the refresh is asked for, so a signal sent quickly is still
        // counted.
        QSignalSpy spy(&page, &DashboardPage::refreshed);
        page.refresh();
        // A failed ASSERT leaves this helper only: the calling test goes on and reads the page as
        // it stands.
        ASSERT_TRUE(wait_until([&] { return spy.count() > 0; }));
    }
};

QString card(DashboardPage& page, const char* key) { return DashboardPageTestAccess::figure(page, key)->text(); }

TEST_F(DashboardTest, EmptyStoreShowsZeros)
{
    // The braces matter: with parentheses, this line would declare a function named `page` and not
    // build a page.
    DashboardPage page{CompanyRepository(conn)};
    refreshed(page);
    for (const char* key : {"today", "week", "watch_matches", "watch_new", "prospects", "reminders", "clients"}) {
        EXPECT_EQ(card(page, key), "0") << key;
    }
    // With no company found by a watch there is nothing to divide by, and the card must still show
    // a plain zero.
    EXPECT_EQ(card(page, "conversion"), "0%");
    for (const char* table : {"dailyTable", "departmentsTable", "activitiesTable", "pipelineTable"})
        EXPECT_EQ(find_widget<QTableWidget>(page, table)->rowCount(), 0) << table;
    EXPECT_EQ(find_widget<QListWidget>(page, "latestList")->count(), 0);
    // The chart keeps a bar for each of its 15 days even when no company was created, whereas the
    // daily table above has no row.
    EXPECT_EQ(find_widget<DailyChart>(page, "dailyChart")->bars().size(), 15u);
}

TEST_F(DashboardTest, FiguresTablesChartAndLatestList)
{
    CompanyRepository companies(conn);
    Rows records;
    for (int i = 0; i < 23; ++i) {
        // The first three companies are dated May 8. The others fall on May 1, 2 or 3: i = 3 gives
        // 1 + 0, i = 4 gives 1 + 1, i = 5 gives 1 + 2.
        records.push_back(company_record(std::to_string(50000000000000LL + i), "Societe " + std::to_string(i), "Lyon",
                                         i < 3 ? "2024-05-08" : "2024-05-0" + std::to_string(1 + i % 3)));
    }
    // The latest date of all and no name, so this company must head the latest list and be shown
    // by its SIRET.
    records.push_back(company_record("50000000000100", "", "Paris", "2024-05-09"));
    records.push_back(company_record("50000000000101", "Sans ville", "", ""));
    auto saved = companies.upsert_companies(records);
    ProspectRepository prospects(conn);
    // The same company is also among the watch's four results below, which is what makes the
    // conversion 1 / 4 = 25%.
    prospects.add(saved[0].integer("id"));
    // Conversion: prospects among the companies that watches found (1 of 4).
    WatchRepository watches(conn);
    const auto watch = watches.create("Veille", SearchFilters{});
    watches.record_results(watch, {saved[0].integer("id"), saved[1].integer("id"), saved[2].integer("id"),
                                   saved[3].integer("id")});

    DashboardPage page{companies};
    refreshed(page);
    // All 23 + 2 companies count although none was created on May 10: the card goes by the day
    // they were saved, not by their creation date.
    EXPECT_EQ(card(page, "today"), "25");
    EXPECT_EQ(card(page, "prospects"), "1");
    EXPECT_EQ(card(page, "conversion"), "25%");
    // One watch with four recorded results gives 1 here and 4 on the next card, so the two figures
    // do not count the same thing.
    EXPECT_EQ(card(page, "watch_matches"), "1");
    EXPECT_EQ(card(page, "watch_new"), "4");
    EXPECT_EQ(find_widget<QTableWidget>(page, "pipelineTable")->rowCount(), 1);
    // The prospect was added without a status, so this is the one it receives by default.
    EXPECT_EQ(find_widget<QTableWidget>(page, "pipelineTable")->item(0, 0)->text(), "nouveau");
    EXPECT_EQ(find_widget<QTableWidget>(page, "pipelineTable")->item(0, 1)->text(), "1");
    // The 23 companies of Lyon outnumber the single one of Paris, so their department comes first.
    EXPECT_EQ(find_widget<QTableWidget>(page, "departmentsTable")->item(0, 0)->text(), "69");
    EXPECT_EQ(find_widget<QTableWidget>(page, "activitiesTable")->item(0, 0)->text(), "62.01Z");
    EXPECT_EQ(find_widget<QTableWidget>(page, "activitiesTable")->columnCount(), 3);

    // 25 companies are stored and the list stops at 20.
    ASSERT_EQ(find_widget<QListWidget>(page, "latestList")->count(), 20);
    EXPECT_EQ(find_widget<QListWidget>(page, "latestList")->item(0)->text(), "2024-05-09 - 50000000000100 (Paris)");
    // The company without date comes last in the store's order, past the 20 shown; its line
    // form is read from a store holding it alone.
    conn->execute("DELETE FROM companies WHERE siret <> '50000000000101'");
    refreshed(page);
    ASSERT_EQ(find_widget<QListWidget>(page, "latestList")->count(), 1);
    // A missing date or city leaves its place empty, but the dash and the brackets stay.
    EXPECT_EQ(find_widget<QListWidget>(page, "latestList")->item(0)->text(), " - Sans ville ()");
}

TEST_F(DashboardTest, ChartHasOneBarPerDayWithTheDailyCounts)
{
    CompanyRepository companies(conn);
    // Two companies on one day, one on another day within the chart, and one in January, well
    // before its first day.
    companies.upsert_companies({company_record("60000000000001", "A", "Lyon", "2024-05-08"),
                                company_record("60000000000002", "B", "Lyon", "2024-05-08"),
                                company_record("60000000000003", "C", "Lyon", "2024-04-30"),
                                company_record("60000000000004", "D", "Lyon", "2024-01-01")});
    DashboardPage page{companies};
    refreshed(page);
    const auto& bars = find_widget<DailyChart>(page, "dailyChart")->bars();
    ASSERT_EQ(bars.size(), 15u);
    // The 15 days include today: April 26 to 30 makes 5, and May 1 to 10 makes 10.
    EXPECT_EQ(bars.front().first, QDate(2024, 4, 26));
    EXPECT_EQ(bars.back().first, QDate(2024, 5, 10));
    int total = 0;
    for (const auto& [day, count] : bars) {
        total += count;
        if (day == QDate(2024, 5, 8)) {
            EXPECT_EQ(count, 2);
        }
        if (day == QDate(2024, 4, 30)) {
            EXPECT_EQ(count, 1);
        }
    }
    // 2 + 1: the company of January is stored but must not be added to any bar.
    EXPECT_EQ(total, 3);
    // Unlike the chart, the table has a row only for the days with companies, the newest first.
    ASSERT_EQ(find_widget<QTableWidget>(page, "dailyTable")->rowCount(), 2);
    EXPECT_EQ(find_widget<QTableWidget>(page, "dailyTable")->item(0, 0)->text(), "2024-05-08");
    EXPECT_EQ(find_widget<QTableWidget>(page, "dailyTable")->item(0, 1)->text(), "2");
}

TEST_F(DashboardTest, RefreshAskedDuringALoadShowsTheNewestState)
{
    CompanyRepository companies(conn);
    DashboardPage page{companies};
    QSignalSpy spy(&page, &DashboardPage::refreshed);
    // The event loop does not run between the two refreshes, so the second is asked for before the
    // page can have shown the first. The first may have read the store before the insert, so
    // dropping the second as a duplicate could leave the list empty.
    page.refresh();
    companies.upsert_companies({company_record("70000000000001", "Tardive")});
    page.refresh();
    // Waits for the content and not for the signal, because a first `refreshed` may still announce
    // the older state.
    ASSERT_TRUE(wait_until([&] { return find_widget<QListWidget>(page, "latestList")->count() == 1; }));
}

TEST_F(DashboardTest, EachFigureIsReadWithItsCaption)
{
    ProspectRepository prospects(conn);
    auto saved = CompanyRepository(conn).upsert_companies({company_record("70000000000001", "Alpha")});
    prospects.add(saved[0].integer("id"));
    DashboardPage page{CompanyRepository(conn)};
    refreshed(page);
    const std::pair<const char*, const char*> captions[] = {
        {"prospects", "Prospects"}, {"clients", "Clients"}, {"today", "Decouvertes aujourd'hui"},
        {"conversion", "Conversion en prospects"}};
    EXPECT_EQ(DashboardPageTestAccess::figure(page, "prospects")->text(), "1");
    for (const auto& [key, caption] : captions) {
        QLabel* value = DashboardPageTestAccess::figure(page, key);
        // For the single prospect the name is "Prospects : 1". It is built from the text shown, so
        // a name left over from an earlier figure would not match.
        const QString name = QString(caption) + " : " + value->text();
        EXPECT_FALSE(value->text().isEmpty()) << key;
        EXPECT_EQ(value->accessibleName(), name) << key;
        // What a screen reader gets from the figure itself.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(value);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), name) << key;
    }
}

TEST_F(DashboardTest, AFirstStartSaysWhatToDoNext)
{
    struct Case {
        const char* name;
        // What the key probe answers.
        bool key;
        bool companies;
        const char* starts;  // the hint's first words; empty: no hint
        // Whether the settings and portal buttons are expected; they go together, and only with a
        // missing key.
        bool key_buttons;
    };
    // The second case fixes the priority: a missing key is announced even when companies are
    // already stored.
    const Case cases[] = {
        {"no key, nothing stored", false, false, "Aucune cle API INSEE", true},
        {"no key, companies stored", false, true, "Aucune cle API INSEE", true},
        {"a key, nothing stored", true, false, "Aucune recherche encore", false},
        {"a key and companies", true, true, "", false},
    };
    for (const auto& c : cases) {
        if (c.companies) CompanyRepository(conn).upsert_companies({company_record("70000000000001", "Alpha")});
        DashboardPage page{CompanyRepository(conn)};
        // Set before the first load, so that the hint is worked out from this answer. The lambda
        // refers to `c`, which outlives the page built in the same round.
        page.set_key_probe([&c] { return c.key; });
        QSignalSpy asked(&page, &DashboardPage::settings_requested);
        refreshed(page);
        auto* hint = find_widget<QLabel>(page, "dashboardHintText");
        auto* settings_button = find_widget<QPushButton>(page, "hintSettingsButton");
        auto* portal_button = find_widget<QPushButton>(page, "hintPortalButton");
        // The page is never shown here, so `isVisible()` would be false for every child.
        // `isHidden()` tells whether the widget itself was hidden. An empty `starts` has the null
        // character first and means no hint.
        EXPECT_EQ(!find_widget<QWidget>(page, "dashboardHint")->isHidden(), *c.starts != 0) << c.name;
        if (*c.starts) EXPECT_TRUE(hint->text().startsWith(c.starts)) << c.name << hint->text().toStdString();
        EXPECT_EQ(!settings_button->isHidden(), c.key_buttons) << c.name;
        EXPECT_EQ(!portal_button->isHidden(), c.key_buttons) << c.name;
        if (c.key_buttons) {
            settings_button->click();
            EXPECT_EQ(asked.count(), 1);
            portal_button->click();
            // The opener of the fixture records the address it is asked to open, so the link can
            // be checked from the test.
            ASSERT_FALSE(seams.opener->opened.empty());
            EXPECT_TRUE(seams.opener->opened.back().toString().startsWith("https://portail-api.insee.fr"));
        }
        // The store is shared by the rounds: without this, the company of the second case would
        // still be there for the third, which expects nothing stored.
        conn->execute("DELETE FROM companies");
    }
}

TEST_F(DashboardTest, AStartReadsTheFiguresOnce)
{
    // As the main window does: built without its thread, shown (a refresh), then started.
    DashboardPage page(CompanyRepository(conn), nullptr, false);
    QSignalSpy spy(&page, &DashboardPage::refreshed);
    // Asked for while nothing can load yet. The request must be kept until `start_loading()` and
    // served by that one read, not lead to a second one.
    page.refresh();
    page.start_loading();
    ASSERT_TRUE(wait_until([&] { return spy.count() > 0; }));
    EXPECT_EQ(DashboardPageTestAccess::reads(page), 1);
}

TEST_F(DashboardTest, TheAlertsTabListsNewestFirstHighlightsNewOnesAndOpensTheCompany)
{
    CompanyRepository companies(conn);
    auto saved = companies.upsert_companies({company_record("60000000000001", "Alpha", "Lyon", "2024-01-02"),
                                             company_record("60000000000002", "", "Brest", "2024-01-03")});
    ProspectRepository prospects(conn);
    for (const auto& row : saved) prospects.add(row.integer("id"));
    // Writes the rows directly, with the same creation time for both, so the alerts differ by the
    // day they occurred and by their new mark.
    auto alert = [&](std::int64_t company, const char* key, const char* kind, const char* day, int fresh) {
        conn->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, occurred_on, detail, is_new, created_at) "
                      "VALUES (?, ?, ?, ?, 'detail', ?, '2024-05-10 07:00:00')",
                      {company, key, kind, day, fresh});
    };
    alert(saved[0].integer("id"), "a", "Demenagement", "2024-05-01", 0);
    alert(saved[1].integer("id"), "b", "Fermeture", "2024-05-09", 1);

    DashboardPage page{companies};
    refreshed(page);
    auto* tabs = find_widget<QTabWidget>(page, "dashboardTabs");
    ASSERT_TRUE(tabs);
    // The tab is expected in the last place, and it is opened by that position further down.
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), "Alertes");
    auto* alerts = find_widget<QTableWidget>(page, "alertsTable");
    auto* mark_seen = find_widget<QPushButton>(page, "markAlertsSeenButton");
    ASSERT_TRUE(alerts && mark_seen);
    ASSERT_EQ(alerts->rowCount(), 2);
    // The alert of May 9 comes before that of May 1 although it was inserted second.
    EXPECT_EQ(alerts->item(0, 0)->text(), "2024-05-09");
    EXPECT_EQ(alerts->item(0, 1)->text(), "60000000000002");  // no name: its SIRET
    EXPECT_EQ(alerts->item(0, 2)->text(), "Fermeture");
    EXPECT_TRUE(alerts->item(0, 2)->font().bold());
    EXPECT_FALSE(alerts->item(1, 2)->font().bold());
    EXPECT_TRUE(mark_seen->isEnabled());

    // Return on the current row asks for its company, as a double click does.
    QSignalSpy requested(&page, &DashboardPage::company_requested);
    tabs->setCurrentIndex(tabs->count() - 1);
    // Row 1 is the older alert, so the company asked for must be Alpha and not that of the first
    // row.
    alerts->setCurrentCell(1, 0);
    alerts->setFocus();
    QTest::keyClick(alerts, Qt::Key_Return);
    ASSERT_EQ(requested.count(), 1);
    // The signal carries the company's whole row, so its receiver has the id and the name without
    // another read.
    EXPECT_EQ(requested.at(0).at(0).value<Row>().integer("id"), saved[0].integer("id"));
    EXPECT_EQ(requested.at(0).at(0).value<Row>().text("legal_name"), "Alpha");

    QSignalSpy seen(&page, &DashboardPage::alerts_seen);
    // Created after the first load, so only the reload caused by the click can satisfy the wait
    // below.
    QSignalSpy again(&page, &DashboardPage::refreshed);
    mark_seen->click();
    ASSERT_TRUE(wait_until([&] { return again.count() > 0; }));
    EXPECT_EQ(seen.count(), 1);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospect_alerts WHERE is_new = 1").as_int(), 0);
    // The same table is read again after the reload: its rows are filled anew, but the widget
    // stays. With no new alert left, the bold is gone and the button has nothing more to mark.
    EXPECT_FALSE(alerts->item(0, 2)->font().bold());
    EXPECT_FALSE(mark_seen->isEnabled());
}

}  // namespace
