// The watches page against the in-process fake registry: the watch table, runs on the worker
// thread (one watch, every active watch, failures, cancel), the actions on watches and results,
// the highlight and hover of the results, and the results export read back with openpyxl.
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/settings_repository.h"
#include "fake_registry/fake_registry.h"
#include "gui/company/company_page.h"
#include "gui/common/main_window.h"
#include "gui/common/multi_select.h"
#include "gui/common/record_table_model.h"
#include "gui/watches/watch_dialog.h"
#include "gui/watches/watches_page.h"
#include "support/file_readers.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/test_environment.h"
#include "support/watches_access.h"
#include "utils/clock.h"
#include "utils/credential_store.h"
#include "utils/platform.h"

using namespace orsanel;
using namespace orsanel::test;
using fake::Answer;
using fake::Endpoint;
namespace fs = std::filesystem;

namespace {

// Written out here and not taken from the page, so a change to either colour in the results table
// has to be repeated in these two constants.
const QColor NEW_BACKGROUND("#fef3c7");
const QColor HOVER_BACKGROUND("#dff4f1");

// The fixture's repository, the raw SQL of the tests and the page under test share the connection
// conn, so a test can prepare rows through one and check them through another. The page does not
// notice such writes by itself: create watches before make_page, or call refresh afterwards.
class WatchesPageTest : public GuiTest {
protected:
    void SetUp() override
    {
        // The lambda reads the member at each call, so a test moves the time just by assigning to
        // now. A page that is already built shows the new day after its next refresh.
        set_clock([this] { return now; });
        // 1500 establishments need two pages of the Sirene client, 1000 and then 500. The tests
        // that script an answer for request 1 rely on this to make a whole-week run fail or stall
        // after its first page has arrived.
        fake::GeneratorOptions options;
        options.date_from = "2024-12-24";
        options.date_to = "2024-12-31";
        options.departments = {"69", "75"};
        // With no closed establishment among those generated, the tests can expect a watch on the
        // whole week to return the full 1500.
        options.closed_share = 0;
        registry.set_establishments(fake::generate_establishments(1500, 7, options));
        // Has to be in place before a factory builds a SireneService, so that the requests go to
        // the in-process registry.
        orsanel::platform::set_env("ORSANEL_SIRENE_BASE_URL", registry.sirene_base_url());
        set_api_key("cle-de-test");
    }
    void TearDown() override
    {
        // An environment variable belongs to the whole process, so it would still point at this
        // test's registry after the fixture has gone.
        orsanel::platform::unset_env("ORSANEL_SIRENE_BASE_URL");
        set_api_key("");
    }

    std::unique_ptr<WatchesPage> make_page()
    {
        // The page calls this factory when it needs a service. The key is read at that moment and
        // not when the page is built, and the service writes through the same connection as the
        // tests.
        ServiceFactory factory = [this] {
            return std::make_shared<CompanyService>(conn, std::make_shared<SireneService>(get_api_key()));
        };
        auto page = std::make_unique<WatchesPage>(WatchRepository(conn), factory, ProspectRepository(conn));
        // Building the page already starts a read of the first watch's results. Waiting here lets
        // a test begin with a settled table, and keeps that first read out of the signals and
        // resets it counts later.
        wait_for_results(*page);
        return page;
    }
    // The results are read on another thread: spins the event loop until the page shows them.
    static void wait_for_results(const WatchesPage& page)
    {
        // A fatal assertion leaves just this helper, not the test that called it: after a timeout
        // the test goes on and its own checks fail too.
        ASSERT_TRUE(wait_until([&] { return !WatchesPageTestAccess::results_loading(page); }));
    }

    // The week of creations the fake registry serves, narrowed to some departments.
    static SearchFilters week(std::vector<std::string> departments = {})
    {
        // An empty department list means no narrowing: the watch then finds both generated
        // departments, 1500 results in all.
        SearchFilters filters;
        filters.date_start = "2024-12-24";
        filters.date_end = "2024-12-31";
        filters.departments = std::move(departments);
        return filters;
    }
    // A range with no creation at all.
    static SearchFilters empty_range()
    {
        // The generated creations start on 2024-12-24, so a watch on these days runs without
        // error, finds nothing and still gets a last run time.
        SearchFilters filters;
        filters.date_start = "2020-01-01";
        filters.date_end = "2020-01-02";
        return filters;
    }

    // Goes straight to the repository, past the page: no signal is emitted and an open page does
    // not show the watch until it is refreshed.
    std::int64_t create(const std::string& name, const SearchFilters& filters) { return watches.create(name, filters); }

    // Clicks a run button and waits until the page is idle; returns every status text seen.
    QStringList run(WatchesPage& page, QPushButton* button)
    {
        // Holds each text once in a row, as sampled whenever wait_until polls. A text that is set
        // and replaced between two polls is missed.
        QStringList statuses;
        button->click();
        // The label is read before the check for idle, so the list has at least one entry once the
        // condition has been tried, and back() below has something to return.
        EXPECT_TRUE(wait_until([&] {
            if (statuses.isEmpty() || statuses.back() != find_widget<QLabel>(page, "watchStatus")->text())
                statuses << find_widget<QLabel>(page, "watchStatus")->text();
            return !page.work_running();
        }));
        // Lets events still queued at the end of the run reach the page, then the label is sampled
        // a last time. The results may still be loading on return: callers that look at the table
        // call wait_for_results next.
        QApplication::processEvents();
        if (statuses.back() != find_widget<QLabel>(page, "watchStatus")->text())
            statuses << find_widget<QLabel>(page, "watchStatus")->text();
        return statuses;
    }

    static int row_of(const WatchesPage& page, std::int64_t watch_id)
    {
        // The watch id is kept in the user role of the first column. Tests look a row up by id
        // each time, because toggling, running or editing a watch can move it to another row.
        for (int r = 0; r < find_widget<QTableWidget>(page, "watchTable")->rowCount(); ++r) {
            if (find_widget<QTableWidget>(page, "watchTable")->item(r, 0)->data(Qt::UserRole).toLongLong() == watch_id)
                return r;
        }
        // No such watch in the table. The callers below do not check for this, so they need an id
        // that is listed.
        return -1;
    }
    static void select_watch(WatchesPage& page, std::int64_t watch_id)
    {
        // Selecting a row that is already selected is no change of selection, so it starts no new
        // read of the results. A test that needs a fresh read has to select another watch first.
        find_widget<QTableWidget>(page, "watchTable")->selectRow(row_of(page, watch_id));
    }
    static QString watch_cell(const WatchesPage& page, std::int64_t watch_id, int column)
    {
        // The watch must be listed: for row -1 item() returns null and there is no text to read.
        return find_widget<QTableWidget>(page, "watchTable")->item(row_of(page, watch_id), column)->text();
    }
    static QVariant background(const WatchesPage& page, int row, int column = 2)
    {
        // Asks the model and not the screen, so it works without showing the page. An invalid
        // QVariant means the row has no colour of its own.
        return WatchesPageTestAccess::result_model(page)->data(
            WatchesPageTestAccess::result_model(page)->index(row, column), Qt::BackgroundRole);
    }
    static QString result_cell(const WatchesPage& page, int row, int column)
    {
        // An empty string stands for a result already seen when the column is 0, where an unseen
        // one reads "Oui".
        return WatchesPageTestAccess::result_model(page)
            ->data(WatchesPageTestAccess::result_model(page)->index(row, column), Qt::DisplayRole)
            .toString();
    }

    std::int64_t count(const char* sql) { return conn->scalar(sql).as_int(); }
    std::int64_t results_of(std::int64_t watch_id)
    {
        // Counts in the database, independent of what the page has loaded, so it also serves for
        // watches that are not selected.
        return conn->scalar("SELECT count(*) FROM watch_results WHERE watch_id = ?", {static_cast<long long>(watch_id)}).as_int();
    }
    // A null value means the watch has never completed a run. The watch must exist, since the
    // result of get is dereferenced unchecked.
    Value last_run(std::int64_t watch_id) { return watches.get(watch_id)->get("last_run_at"); }

    // Stores a few companies (as a search would) and returns their ids in order.
    std::vector<std::int64_t> store_companies(int n)
    {
        // The number and the day both vary with i, so the companies are distinct: i = 3 gives
        // 12345678901003, "Societe 3" and 2024-05-13. The day stays a real date up to i = 21, the
        // 31st, so n may be 22 at most.
        Rows records;
        for (int i = 0; i < n; ++i) {
            records.push_back(company_record("1234567890" + std::to_string(1000 + i), "Societe " + std::to_string(i), "Lyon",
                                             "2024-05-" + std::to_string(10 + i)));
        }
        std::vector<std::int64_t> ids;
        for (const auto& row : CompanyRepository(conn).upsert_companies(records)) ids.push_back(row.integer("id"));
        return ids;
    }

    static void show(WatchesPage& page)
    {
        // Mouse tests need real geometry: visualRect is meaningful once the table has been laid
        // out. The height also leaves free space under a handful of rows, which the hover test
        // points at.
        page.resize(1100, 720);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    static void alt_click(WatchesPage& page, int row)
    {
        // visualRect gives viewport coordinates, so the click must go to the viewport and not to
        // the table widget, whose origin includes the headers.
        const QRect cell = find_widget<WatchResultsTable>(page, "resultTable")
                               ->visualRect(WatchesPageTestAccess::result_model(page)->index(row, 1));
        QTest::mouseClick(find_widget<WatchResultsTable>(page, "resultTable")->viewport(), Qt::LeftButton,
                          Qt::AltModifier, cell.center());
    }
    static std::vector<int> selected_rows(const WatchesPage& page)
    {
        std::vector<int> rows;
        for (const auto& index : find_widget<WatchResultsTable>(page, "resultTable")->selectionModel()->selectedRows())
            rows.push_back(index.row());
        // The selection model lists rows by the order of its selection ranges, not from top to
        // bottom. Sorting lets tests compare with a plain ascending list.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The last day of the generated week: a sliding watch of 7 days searches 24/12/2024 to
    // 31/12/2024, the very range the registry serves.
    QDateTime now{QDate(2024, 12, 31), QTime(10, 0)};
    // Counts the requests it receives and plays scripted answers by request number, counted from
    // 0: script(..., 1, ...) replaces the second answer.
    fake::FakeRegistry registry;
    // Members are built before SetUp runs, so conn has to be usable as soon as the base class has
    // been constructed.
    WatchRepository watches{conn};
};

TEST_F(WatchesPageTest, WatchTableShowsEveryColumnInItsTextForm)
{
    // The database holds no watch yet: nothing can be selected, so the buttons that act on a watch
    // or on results must be off while creating one stays possible.
    auto page = make_page();
    EXPECT_EQ(find_widget<QLabel>(*page, "watchSummary")->text(), "0 veille(s) - 0 active(s)");
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats");
    for (auto* b :
         {find_widget<QPushButton>(*page, "runWatchButton"), find_widget<QPushButton>(*page, "editWatchButton"),
          find_widget<QPushButton>(*page, "toggleWatchButton"), find_widget<QPushButton>(*page, "deleteWatchButton"),
          find_widget<QPushButton>(*page, "runAllWatchesButton"), find_widget<QPushButton>(*page, "cancelRunButton"),
          find_widget<QPushButton>(*page, "markSeenButton"), find_widget<QPushButton>(*page, "addProspectsButton"),
          find_widget<QPushButton>(*page, "exportResultsButton")}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
    EXPECT_TRUE(find_widget<QPushButton>(*page, "createWatchButton")->isEnabled());

    // Four departments, because the cell names three and counts the rest: 69, 75, 92 and 93 become
    // "69, 75, 92 +1". The dates are moved to March so that the period is long over on 31
    // December.
    SearchFilters four = week({"69", "75", "92", "93"});
    four.date_start = "2024-03-05";
    four.date_end = "2024-03-12";
    const auto four_id = create("Quatre departements", four);
    SearchFilters consulting;
    consulting.naf_codes = {"62.01Z", "70.22Z"};
    const auto consulting_id = create("Conseil", consulting);  // no dates: the sliding week
    watches.set_active(consulting_id, false);
    SearchFilters corsica;
    // Uses the single department field and not the list, which must show up in the same column.
    // The four NAF codes are shortened as the departments are, to three and "+1".
    corsica.department = "2A";
    corsica.naf_codes = {"62.01Z", "62.02A", "70.22Z", "71.12B"};
    const auto corsica_id = create("Corse", corsica);
    // A run that found nothing: it sets the last run time without adding a result, and that time
    // puts this watch ahead of the other active one.
    watches.record_results(corsica_id, {});
    page->refresh();
    wait_for_results(*page);

    EXPECT_EQ(find_widget<QLabel>(*page, "watchSummary")->text(), "3 veille(s) - 2 active(s)");
    QStringList headers;
    for (int c = 0; c < find_widget<QTableWidget>(*page, "watchTable")->columnCount(); ++c)
        headers << find_widget<QTableWidget>(*page, "watchTable")->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"Nom", "Etat", "Date debut", "Date fin", "Departement", "Code APE",
                                    "Derniere execution", "Resultats", "Nouveaux"}));
    // Active first, the one run most recently first; suspended last.
    EXPECT_EQ(row_of(*page, corsica_id), 0);
    EXPECT_EQ(row_of(*page, four_id), 1);
    EXPECT_EQ(row_of(*page, consulting_id), 2);

    struct Case {
        std::int64_t id;
        QStringList cells;
    };
    // Cells are in column order, and the cases are in the order the table is expected to have. An
    // empty fourth cell belongs to a sliding watch, whose text spans both date columns.
    const Case cases[] = {
        {corsica_id, {"Corse", "Active", "7 derniers jours", "", "2A", "62.01Z, 62.02A, 70.22Z +1 (et codes NAF 2025 correspondants)",
                      "2024-12-31 10:00:00", "0", "0"}},
        {four_id, {"Quatre departements", "Active", "05/03/2024", "terminee le 12/03/2024", "69, 75, 92 +1", "Tous", "Jamais", "0", "0"}},
        {consulting_id, {"Conseil", "Suspendue", "7 derniers jours", "", "France", "62.01Z, 70.22Z (et codes NAF 2025 correspondants)", "Jamais", "0", "0"}},
    };
    for (const auto& c : cases) {
        QStringList cells;
        for (int col = 0; col < 9; ++col) cells << watch_cell(*page, c.id, col);
        EXPECT_EQ(cells, c.cells);
        // The code column can be cut off on screen, so its tool tip repeats the cell text,
        // including when that is just "Tous".
        EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->item(row_of(*page, c.id), 5)->toolTip(), c.cells[5]);
    }

    // The period of a sliding watch spans both date columns; the tool tips give the days searched.
    const int corsica_row = row_of(*page, corsica_id);
    // A span of 2 starting at column 2 covers the start and end columns. Seven days back from
    // 31/12/2024 is 24/12/2024, and the tool tip names both days.
    EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->columnSpan(corsica_row, 2), 2);
    EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->item(corsica_row, 2)->toolTip(),
              "Periode glissante : aujourd'hui du 24/12/2024 au 31/12/2024.");
    const int four_row = row_of(*page, four_id);
    EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->columnSpan(four_row, 2), 1);
    // An ended fixed period is not disabled: the tool tip must say that a run still searches those
    // same March days.
    EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->item(four_row, 3)->toolTip(),
              "Periode fixe terminee : chaque execution cherche encore les creations du 05/03/2024 au 12/03/2024.");

    // The first watch is selected and its (empty) results shown.
    EXPECT_EQ(page->selected_watch_id(), corsica_id);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - Corse (0)");
    for (auto* b :
         {find_widget<QPushButton>(*page, "runWatchButton"), find_widget<QPushButton>(*page, "editWatchButton"),
          find_widget<QPushButton>(*page, "toggleWatchButton"), find_widget<QPushButton>(*page, "deleteWatchButton"),
          find_widget<QPushButton>(*page, "runAllWatchesButton")}) {
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    }
    // A selected watch is not enough for these two: there must be results to export, and unseen
    // ones to mark.
    EXPECT_FALSE(find_widget<QPushButton>(*page, "exportResultsButton")->isEnabled());
    EXPECT_FALSE(find_widget<QPushButton>(*page, "markSeenButton")->isEnabled());

    QStringList result_headers;
    for (int c = 0; c < WatchesPageTestAccess::result_model(*page)->columnCount(); ++c) {
        result_headers
            << WatchesPageTestAccess::result_model(*page)->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    EXPECT_EQ(result_headers, QStringList({"Nouveau", "Entreprise", "Date creation", "Code APE", "Activite", "Commune",
                                           "Dept", "Detection"}));
    // The tests, and the position stored in the user role, take table row r to be record r of the
    // loaded results. Sorting by a click on a header would break that match.
    EXPECT_FALSE(find_widget<WatchResultsTable>(*page, "resultTable")->isSortingEnabled());
}

// What the period cells say of each kind of watch, and that they follow the calendar: a fixed
// watch says when its period is over, a sliding one keeps its days; nothing stored changes.
TEST_F(WatchesPageTest, ThePeriodCellsSayWhetherAWatchSlidesOrHasEnded)
{
    // Despite the variable's name the range begins on 1 December. It ends in the new year so that
    // the cases below can step over its last day.
    SearchFilters january;
    january.date_start = "2024-12-01";
    january.date_end = "2025-01-02";
    const auto fixed_id = create("Fixe", january);
    // The third argument makes the watch slide over that many days. The dates in the filters then
    // no longer show in the table: it reads "30 derniers jours".
    const auto sliding_id = watches.create("Glissante", january, 30);
    // A window of one day checks the singular, "1 dernier jour".
    const auto day_id = watches.create("Un jour", january, 1);
    // An earlier file's watch: no dates at all.
    conn->execute("INSERT INTO watches (name, active, date_window_days, departments, naf_codes, created_at) "
                  "VALUES ('Ancienne', 1, NULL, '[]', '[]', '2023-01-01 08:00:00')");
    // Has to be read directly after the insert, before another one on this connection replaces it.
    const auto legacy_id = conn->last_insert_id();
    auto page = make_page();

    struct Case {
        QDate today;
        std::int64_t id;
        QString start;
        QString end;
        int span;
    };
    // The last day belongs to the period: a watch ending on 02/01/2025 is still running that day
    // and reads "terminee" from the 3rd. The watch stored without a window falls back to 7 days.
    const Case cases[] = {
        {QDate(2024, 12, 31), fixed_id, "01/12/2024", "02/01/2025", 1},
        {QDate(2025, 1, 2), fixed_id, "01/12/2024", "02/01/2025", 1},
        {QDate(2025, 1, 3), fixed_id, "01/12/2024", "terminee le 02/01/2025", 1},
        {QDate(2025, 1, 3), sliding_id, "30 derniers jours", "", 2},
        {QDate(2025, 1, 3), day_id, "1 dernier jour", "", 2},
        {QDate(2025, 1, 3), legacy_id, "7 derniers jours", "", 2},
    };
    for (const auto& c : cases) {
        // The cell texts are worked out when the table is filled, so the clock must be moved
        // before the refresh and not after it.
        now = QDateTime(c.today, QTime(9, 0));
        page->refresh();
        wait_for_results(*page);
        const int row = row_of(*page, c.id);
        EXPECT_EQ(watch_cell(*page, c.id, 2), c.start) << c.today.toString().toStdString();
        EXPECT_EQ(watch_cell(*page, c.id, 3), c.end) << c.today.toString().toStdString();
        // The same page is refreshed for every case, so this also checks that filling the table
        // again sets the spans anew.
        EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->columnSpan(row, 2), c.span) << c.start.toStdString();
    }
    // A fixed watch stays fixed, whatever the page shows.
    EXPECT_EQ(watches.get(fixed_id)->text("date_end"), "2025-01-02");
    EXPECT_EQ(watches.get(legacy_id)->get("date_start").is_null(), true);

    // Editing a watch into the other kind redraws its cells without leaving a span behind.
    now = QDateTime(QDate(2025, 1, 3), QTime(9, 0));
    select_watch(*page, sliding_id);
    // Stands in for showing the dialog: the page takes the returned value as the dialog's result,
    // so the function has to operate the dialog itself and return what came of it.
    seams.modal = [](QDialog& dialog) {
        // A cast to a reference throws if the page opened some other dialog, so the test cannot
        // pass by accident.
        auto& edit = dynamic_cast<WatchEditDialog&>(dialog);
        edit.findChild<QRadioButton*>("watchPeriodFixed")->click();
        edit.save();
        return edit.result();
    };
    find_widget<QPushButton>(*page, "editWatchButton")->click();
    wait_for_results(*page);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Veille modifiee.");
    const int row = row_of(*page, sliding_id);
    EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->columnSpan(row, 2), 1);
    // Switching to a fixed period takes over the days the window covered: 30 days back from
    // 03/01/2025 is 04/12/2024.
    EXPECT_EQ(watch_cell(*page, sliding_id, 2), "04/12/2024");
    EXPECT_EQ(watch_cell(*page, sliding_id, 3), "03/01/2025");
}

TEST_F(WatchesPageTest, RunRecordsTheResultsHighlightsTheNewOnesThenMarksThemSeen)
{
    // This watch finds nothing and is never run. It gives the user something else to select while
    // the other one is running.
    const auto other_id = create("Autre", empty_range());
    const auto week_id = create("Semaine", week());
    auto page = make_page();
    QStringList emitted;
    std::vector<WatchRunResult> completed;
    // One list receives both signals, so that their order can be checked and not merely their
    // number.
    QObject::connect(page.get(), &WatchesPage::changed, [&] { emitted << "changed"; });
    QObject::connect(page.get(), &WatchesPage::run_completed, [&](const WatchRunResult& r) {
        emitted << "run_completed";
        completed.push_back(r);
    });

    select_watch(*page, week_id);
    // Clicked directly and not through run(), which would return after the end: the checks up to
    // the wait look at the page while the worker is still busy.
    find_widget<QPushButton>(*page, "runWatchButton")->click();
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Execution de la veille en cours...");
    for (auto* b :
         {find_widget<QPushButton>(*page, "runWatchButton"), find_widget<QPushButton>(*page, "editWatchButton"),
          find_widget<QPushButton>(*page, "toggleWatchButton"), find_widget<QPushButton>(*page, "deleteWatchButton"),
          find_widget<QPushButton>(*page, "runAllWatchesButton")}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
    EXPECT_TRUE(find_widget<QPushButton>(*page, "cancelRunButton")->isEnabled());
    // A second run cannot start while one is in progress, and the user may browse meanwhile.
    WatchesPageTestAccess::run_selected(*page);
    select_watch(*page, other_id);
    EXPECT_EQ(page->selected_watch_id(), other_id);
    EXPECT_FALSE(find_widget<QPushButton>(*page, "runWatchButton")->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !page->work_running(); }));
    // The end of the run selects its watch again, which starts another read of the results on a
    // separate thread.
    wait_for_results(*page);

    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              "Veille terminee : 1500 resultat(s), 1500 nouvelle(s) entreprise(s); 1500 non vue(s).");
    // Listeners are told to reload before they hear what the run found.
    EXPECT_EQ(emitted, QStringList({"changed", "run_completed"}));
    ASSERT_EQ(completed.size(), 1u);
    // The figures are the results found and, of those, the ones new to the watch; here the first
    // run makes them equal.
    EXPECT_EQ(completed[0], (WatchRunResult{week_id, 1500, 1500}));
    // One request for the first 1000 establishments and one for the remaining 500.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
    for (auto* b :
         {find_widget<QPushButton>(*page, "runWatchButton"), find_widget<QPushButton>(*page, "editWatchButton"),
          find_widget<QPushButton>(*page, "toggleWatchButton"), find_widget<QPushButton>(*page, "deleteWatchButton"),
          find_widget<QPushButton>(*page, "runAllWatchesButton")}) {
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    }
    EXPECT_FALSE(find_widget<QPushButton>(*page, "cancelRunButton")->isEnabled());

    // The watch that ran is selected again, with its results.
    EXPECT_EQ(page->selected_watch_id(), week_id);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - Semaine (1500)");
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 1500);
    EXPECT_EQ(results_of(week_id), 1500);
    EXPECT_EQ(last_run(week_id).as_text(), "2024-12-31 10:00:00");
    EXPECT_EQ(watch_cell(*page, week_id, 6), "2024-12-31 10:00:00");
    EXPECT_EQ(watch_cell(*page, week_id, 7), "1500");
    auto* new_cell = find_widget<QTableWidget>(*page, "watchTable")->item(row_of(*page, week_id), 8);
    EXPECT_EQ(new_cell->text(), "1500");
    EXPECT_TRUE(new_cell->font().bold());
    EXPECT_EQ(new_cell->foreground().color(), QColor("#b45309"));
    // Steps of 97 sample 16 rows, from 0 to 1455, which reaches both ends of the table without
    // comparing every record.
    for (int r = 0; r < 1500; r += 97) {
        const Row& record = WatchesPageTestAccess::results(*page)[static_cast<size_t>(r)];
        EXPECT_EQ(result_cell(*page, r, 0), "Oui");
        const QString name = QString::fromStdString(record.text("legal_name"));
        // A company without a legal name is listed under its SIRET, so the name column is never
        // blank for it.
        EXPECT_EQ(result_cell(*page, r, 1), name.isEmpty() ? QString::fromStdString(record.text("siret")) : name);
        EXPECT_EQ(result_cell(*page, r, 7), "2024-12-31 10:00:00");
        EXPECT_EQ(background(*page, r).value<QColor>(), NEW_BACKGROUND);
        // The user role carries the record's position in the loaded results, which links a table
        // row back to its record.
        EXPECT_EQ(WatchesPageTestAccess::result_model(*page)
                      ->data(WatchesPageTestAccess::result_model(*page)->index(r, 0), Qt::UserRole)
                      .toInt(),
                  r);
    }
    EXPECT_EQ(WatchesPageTestAccess::selected_results(*page).size(), 1u);  // row 0 is selected after loading
    EXPECT_TRUE(find_widget<QPushButton>(*page, "markSeenButton")->isEnabled());
    EXPECT_TRUE(find_widget<QPushButton>(*page, "exportResultsButton")->isEnabled());

    find_widget<QPushButton>(*page, "markSeenButton")->click();
    wait_for_results(*page);
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 1500);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Les nouveautes ont ete marquees comme vues.");
    EXPECT_EQ(emitted.size(), 3);
    // Looked up again because marking the results fills the watch table anew, and the item fetched
    // before may no longer be there.
    new_cell = find_widget<QTableWidget>(*page, "watchTable")->item(row_of(*page, week_id), 8);
    EXPECT_EQ(new_cell->text(), "0");
    EXPECT_FALSE(new_cell->font().bold());
    // Every row is checked this time, since one left highlighted would be the fault to catch. The
    // fatal assertions stop at the first such row and so avoid up to 1500 messages.
    for (int r = 0; r < WatchesPageTestAccess::result_model(*page)->rowCount(); ++r) {
        ASSERT_EQ(result_cell(*page, r, 0), "") << r;
        ASSERT_FALSE(background(*page, r).isValid()) << r;
    }
    EXPECT_FALSE(find_widget<QPushButton>(*page, "markSeenButton")->isEnabled());

    // A second run finds the same companies, none new.
    now = now.addSecs(3600);
    run(*page, find_widget<QPushButton>(*page, "runWatchButton"));
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              "Veille terminee : 1500 resultat(s), 0 nouvelle(s) entreprise(s); 0 non vue(s).");
    // Finding a company again must not add a second result for the same watch: the count stays at
    // 1500 and does not become 3000.
    EXPECT_EQ(results_of(week_id), 1500);
    EXPECT_EQ(last_run(week_id).as_text(), "2024-12-31 11:00:00");
    // The signal is sent for a single run even when it found nothing new, with 1500 found and 0
    // new.
    EXPECT_EQ(completed.back(), (WatchRunResult{week_id, 1500, 0}));
}

// "Nouveau" on a result means not yet seen, over every run; a run's "nouvelle(s)" are those it
// found first. The status line gives both figures, and the two columns say what they count.
TEST_F(WatchesPageTest, AfterARunTheStatusAlsoSaysHowManyResultsAreStillUnseen)
{
    const auto paris_id = create("Paris", week({"75"}));
    auto page = make_page();
    // Nothing is selected by hand: the page selects its first watch on loading, and this is the
    // only one.
    run(*page, find_widget<QPushButton>(*page, "runWatchButton"));
    wait_for_results(*page);
    const auto found = results_of(paris_id);
    // With no results the figures compared below would all be 0 and could not tell found, new and
    // unseen apart.
    ASSERT_GT(found, 0);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              QString("Veille terminee : %1 resultat(s), %1 nouvelle(s) entreprise(s); %1 non vue(s).").arg(found));

    // Run again before marking them seen: nothing new in this run, every row still "Oui".
    now = now.addSecs(600);
    // The previous results are deliberately left unmarked, which is the case where the two figures
    // differ: 0 new in this run, but every result still unseen.
    run(*page, find_widget<QPushButton>(*page, "runWatchButton"));
    wait_for_results(*page);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              QString("Veille terminee : %1 resultat(s), 0 nouvelle(s) entreprise(s); %1 non vue(s).").arg(found));
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), found);
    EXPECT_EQ(result_cell(*page, 0, 0), "Oui");
    // Looks at the last row as well as the first, since a table that mixed seen and unseen results
    // would list the unseen ones first.
    EXPECT_EQ(result_cell(*page, static_cast<int>(found) - 1, 0), "Oui");
    EXPECT_EQ(watch_cell(*page, paris_id, 8), QString::number(found));

    const QString result_tip =
        WatchesPageTestAccess::result_model(*page)->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString();
    EXPECT_TRUE(result_tip.contains("pas encore marquee comme vue")) << result_tip.toStdString();
    EXPECT_TRUE(result_tip.contains("Marquer comme vus"));
    // The explanation belongs to the first column alone; an ordinary header has no tool tip.
    EXPECT_FALSE(WatchesPageTestAccess::result_model(*page)->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    const QString count_tip = find_widget<QTableWidget>(*page, "watchTable")->horizontalHeaderItem(8)->toolTip();
    EXPECT_TRUE(count_tip.contains("pas encore marques comme vus")) << count_tip.toStdString();
    EXPECT_TRUE(count_tip.contains("nouvelle(s) entreprise(s)"));

    // Marked seen, a run that finds one more company counts it both ways.
    find_widget<QPushButton>(*page, "markSeenButton")->click();
    wait_for_results(*page);
    // The same options, count and seed as in SetUp, so the registry serves the companies already
    // known and the extra one is all that is new.
    fake::GeneratorOptions options;
    options.date_from = "2024-12-24";
    options.date_to = "2024-12-31";
    options.departments = {"69", "75"};
    options.closed_share = 0;
    auto served = fake::generate_establishments(1500, 7, options);
    // The extra company is created in Paris on a day inside the week, so the watch finds it. Its
    // SIREN comes from a range of its own to keep it distinct from the others.
    options.date_from = options.date_to = "2024-12-30";
    options.departments = {"75"};
    options.first_siren = 899999990;
    const auto extra = fake::generate_establishments(1, 7, options);
    served.insert(served.end(), extra.begin(), extra.end());
    registry.set_establishments(served);
    now = now.addSecs(600);
    run(*page, find_widget<QPushButton>(*page, "runWatchButton"));
    // Everything before was marked as seen, so the one new company is also the one unseen. Without
    // that step the last figure would be found + 1.
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              QString("Veille terminee : %1 resultat(s), 1 nouvelle(s) entreprise(s); 1 non vue(s).").arg(found + 1));
}

// The progress comes from the Sirene client page by page.
TEST_F(WatchesPageTest, RunShowsItsProgressPageByPage)
{
    create("Semaine", week());
    auto page = make_page();
    // Relies on run() sampling the label while the worker goes on. The two texts looked for come
    // after the first page, 1000 of 1500, and before the records are saved.
    const QStringList statuses = run(*page, find_widget<QPushButton>(*page, "runWatchButton"));
    EXPECT_TRUE(statuses.contains("Recherche en cours... 1000 / 1500 etablissements")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Enregistrement de 1500 etablissements...")) << statuses.join(" | ").toStdString();
    EXPECT_EQ(statuses.back(), "Veille terminee : 1500 resultat(s), 1500 nouvelle(s) entreprise(s); 1500 non vue(s).");
}

TEST_F(WatchesPageTest, FailedRunLeavesNothingAndSaysWhy)
{
    struct Case {
        const char* name;
        std::optional<Answer> answer;  // none: the watch itself is refused before any request
        bool key_message;
        QString text;
    };
    // In the scripted cases the first page of 1000 has already arrived when the failure comes, so
    // the checks for an empty database show that a partial search is not saved.
    const Case cases[] = {
        {"refused key", Answer::sirene_error(401, "Unauthorized"), true,
         "Cle API INSEE refusee. Verifiez la cle et la souscription au plan Public de l'API Sirene."},
        {"server error", Answer::sirene_error(500, "boom"), false, ""},
        {"garbage", Answer::text(200, "<html>oops</html>"), false,
         "Reponse illisible de l'API Sirene : le contenu recu n'est pas du JSON."},
        // Refused again after the one wait the client allows (a short Retry-After keeps it quick).
        {"rate limited twice", Answer::rate_limited("1"), false,
         "Limite de debit INSEE atteinte. Reessayez dans quelques instants."},
        {"bad NAF code", std::nullopt, false, "Code NAF invalide. Exemples attendus : 43.22B (NAF rev. 2) ou 62.10Y (NAF 2025)"},
    };
    for (const auto& c : cases) {
        // Request numbers restart from 0 in each round. Otherwise the scripted positions and the
        // expected counts would depend on the rounds before.
        registry.clear_requests();
        registry.clear_scripts();
        std::int64_t watch_id = 0;
        if (c.answer) {
            registry.script(Endpoint::Sirene, 1, *c.answer);  // the second page: the first one was fine
            // The client asks again once after a 429, so the third request has to be refused too,
            // or the run would succeed.
            if (c.answer->status == 429) registry.script(Endpoint::Sirene, 2, *c.answer);
            watch_id = create(c.name, week());
        } else {
            SearchFilters bad = week();
            // The third character is the letter O and not a zero, which makes the code malformed;
            // the watch can still be stored, and is refused when it runs.
            bad.naf_codes = {"62O1Z"};
            watch_id = create(c.name, bad);
        }
        auto page = make_page();
        // Watches from earlier rounds are still in the table, so the one to run must be chosen by
        // its id.
        select_watch(*page, watch_id);
        seams.dialogs->shown.clear();
        // Accepts the offer to open the settings, which the page makes for a refused key. That is
        // why settings_requested is expected once in that case and not in the others.
        seams.dialogs->answers = {true};
        QSignalSpy settings(page.get(), &WatchesPage::settings_requested);
        QSignalSpy changed(page.get(), &WatchesPage::changed);
        QSignalSpy completed(page.get(), &WatchesPage::run_completed);
        run(*page, find_widget<QPushButton>(*page, "runWatchButton"));

        ASSERT_EQ(seams.dialogs->shown.size(), 1u) << c.name;
        const auto& box = seams.dialogs->shown[0];
        EXPECT_EQ(box.kind, c.key_message ? "critical_with_action" : "critical") << c.name;
        EXPECT_EQ(box.title, "Veille impossible");
        EXPECT_TRUE(box.text.startsWith(c.text)) << box.text.toStdString();
        EXPECT_EQ(box.text.endsWith("[Ouvrir Parametres]"), c.key_message);
        EXPECT_EQ(settings.count(), c.key_message ? 1 : 0) << c.name;
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(completed.count(), 0);
        // The reason goes into the box, and the progress text must not be left behind as if the
        // run were still going.
        EXPECT_TRUE(find_widget<QLabel>(*page, "watchStatus")->text().isEmpty()) << c.name;
        EXPECT_TRUE(last_run(watch_id).is_null()) << c.name;
        EXPECT_EQ(results_of(watch_id), 0) << c.name;
        EXPECT_EQ(count("SELECT count(*) FROM companies"), 0) << c.name;
        // None for the malformed code, two when the second page fails, three when the second page
        // is refused with 429 and then asked for again.
        EXPECT_EQ(registry.request_count(Endpoint::Sirene), !c.answer ? 0u : c.answer->status == 429 ? 3u : 2u) << c.name;
        EXPECT_TRUE(find_widget<QPushButton>(*page, "runWatchButton")->isEnabled());
        // The table must agree with the database: none of the first page may be shown as results.
        EXPECT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 0);
    }
}

// Needs the Sirene client to honour the cancel within the transfer in flight, and the watch
// service to record nothing of a cancelled run.
TEST_F(WatchesPageTest, CancelUndoesTheRunAndKeepsTheLastRunTime)
{
    const auto watch_id = create("Semaine", week());
    // Gives the watch an earlier run at 10:00. The clock then moves to 11:00, so a cancelled run
    // that recorded its time would be noticed.
    watches.record_results(watch_id, {});
    now = now.addSecs(3600);
    // The second page hangs for 15 seconds, which leaves time to cancel while a transfer is open.
    registry.script(Endpoint::Sirene, 1, Answer::stall(std::chrono::seconds(15)));
    auto page = make_page();
    QSignalSpy changed(page.get(), &WatchesPage::changed);
    find_widget<QPushButton>(*page, "runWatchButton")->click();
    // Waiting for the second request makes sure that the first page was received, so there is
    // something the cancel must not save.
    ASSERT_TRUE(wait_until([&] { return registry.request_count(Endpoint::Sirene) >= 2; }));
    EXPECT_TRUE(page->work_running());
    find_widget<QPushButton>(*page, "cancelRunButton")->click();
    // The click merely asks for the cancel. Until the worker has stopped, the page says so and
    // takes no second click.
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Annulation en cours...");
    EXPECT_FALSE(find_widget<QPushButton>(*page, "cancelRunButton")->isEnabled());
    // This limit is shorter than the stall: the test passes when the transfer is cut short, not
    // when the registry finally answers.
    ASSERT_TRUE(wait_until([&] { return !page->work_running(); }, 10000));

    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Veille annulee : rien n'a ete enregistre.");
    EXPECT_TRUE(seams.dialogs->shown.empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(count("SELECT count(*) FROM companies"), 0);
    EXPECT_EQ(results_of(watch_id), 0);
    EXPECT_EQ(last_run(watch_id).as_text(), "2024-12-31 10:00:00");
    EXPECT_TRUE(find_widget<QPushButton>(*page, "runWatchButton")->isEnabled());
    EXPECT_FALSE(find_widget<QPushButton>(*page, "cancelRunButton")->isEnabled());
}

// A company service whose n-th search waits for the cancel and then ends as a cancelled search
// does, whatever the Sirene client supports: the page's own part of a cancel, on its own.
class CancellableService : public CompanyService {
public:
    // block_at counts searches from 1, so 1 stops the first watch and 2 lets one watch finish
    // before blocking.
    CancellableService(std::shared_ptr<Connection> conn, int block_at)
        : CompanyService(std::move(conn), std::make_shared<SireneService>(get_api_key())), block_at(block_at)
    {
    }
    Rows search_and_save(const SearchFilters& filters) override
    {
        // The counter goes up before it is compared. With block_at 2, the first call makes a real
        // search and the second waits.
        if (++calls == block_at) {
            // Tells the test that the worker is inside the search, so that the cancel falls during
            // a run and not before it.
            blocked = true;
            // The cancel must reach the monitor of this service's own client. If it never comes,
            // this loop does not end, so a test using this class has to cancel or destroy the
            // page.
            const auto monitor = sirene_service->monitor();
            while (!monitor->cancelled()) QThread::msleep(5);
            throw SearchCancelled();
        }
        return CompanyService::search_and_save(filters);
    }
    const int block_at;
    // Both counters are written by the worker thread and read by the test's thread, hence atomic.
    std::atomic<int> calls{0};
    std::atomic<bool> blocked{false};
};

TEST_F(WatchesPageTest, CancelEndsTheRunQuietlyAndStopsTheSeries)
{
    const auto paris_id = create("Paris", week({"75"}));
    const auto lyon_id = create("Lyon", week({"69"}));
    const auto past_id = create("Passe", empty_range());
    struct Case {
        const char* name;
        bool series;
        int block_at;
        QString status;
    };
    // In the series the second of three watches blocks, so Paris is complete and keeps its
    // results. The status must count 1 of 3 and then report Paris alone.
    const Case cases[] = {
        {"one watch", false, 1, "Veille annulee : rien n'a ete enregistre."},
        {"series", true, 2, "Execution annulee : 1 veille(s) executee(s) sur 3.\nParis : %1 resultat(s), %1 nouvelle(s) entreprise(s); %1 non vue(s)."},
    };
    for (const auto& c : cases) {
        // The watches are shared by both rounds. Clearing their results and run times makes the
        // checks after the cancel speak of this round alone.
        conn->execute("DELETE FROM watch_results");
        conn->execute("UPDATE watches SET last_run_at = NULL");
        std::shared_ptr<CancellableService> service;
        // Keeps a second reference to the service given to the page, so the test can see when it
        // blocks and how often it was called.
        ServiceFactory factory = [&] { return service = std::make_shared<CancellableService>(conn, c.block_at); };
        WatchesPage page(WatchRepository(conn), factory, ProspectRepository(conn));
        QSignalSpy completed(&page, &WatchesPage::run_completed);
        select_watch(page, paris_id);
        (c.series ? find_widget<QPushButton>(page, "runAllWatchesButton")
                  : find_widget<QPushButton>(page, "runWatchButton"))
            ->click();
        ASSERT_TRUE(wait_until([&] { return service && service->blocked; })) << c.name;
        find_widget<QPushButton>(page, "cancelRunButton")->click();
        ASSERT_TRUE(wait_until([&] { return !page.work_running(); })) << c.name;

        // The figures are filled in for the series only: the text of the single run has no
        // placeholder for arg() to replace.
        EXPECT_EQ(find_widget<QLabel>(page, "watchStatus")->text(),
                  c.series ? c.status.arg(results_of(paris_id)) : c.status)
            << c.name;
        // The call count stops at the blocked one. A series that went on to the next watch would
        // raise it.
        EXPECT_EQ(service->calls, c.block_at) << "no watch starts after the cancel";
        EXPECT_EQ(completed.count(), c.series ? 1 : 0);
        // Paris has a run time in the series, where it finished first, but not when it was itself
        // the cancelled watch.
        EXPECT_EQ(last_run(paris_id).is_null(), !c.series);
        EXPECT_TRUE(last_run(lyon_id).is_null());
        EXPECT_TRUE(last_run(past_id).is_null());
        EXPECT_EQ(results_of(lyon_id), 0);
        EXPECT_TRUE(seams.dialogs->shown.empty());
        EXPECT_TRUE(find_widget<QPushButton>(page, "runWatchButton")->isEnabled());
        EXPECT_FALSE(find_widget<QPushButton>(page, "cancelRunButton")->isEnabled());
    }

    // A page destroyed during a run (the window closing) cancels it and waits for its thread.
    conn->execute("UPDATE watches SET last_run_at = NULL");
    // Declared outside the block so that it outlives the page and can still be asked for its call
    // count.
    std::shared_ptr<CancellableService> service;
    {
        ServiceFactory factory = [&] { return service = std::make_shared<CancellableService>(conn, 1); };
        WatchesPage page(WatchRepository(conn), factory, ProspectRepository(conn));
        find_widget<QPushButton>(page, "runAllWatchesButton")->click();
        ASSERT_TRUE(wait_until([&] { return service && service->blocked; }));
    }
    // One call out of three watches: destroying the page ended the series instead of letting it
    // run through.
    EXPECT_EQ(service->calls, 1);
    EXPECT_TRUE(last_run(paris_id).is_null());
}

TEST_F(WatchesPageTest, RunAllRunsEveryActiveWatchInTurnWithANotificationForEachThatFoundNewCompanies)
{
    const auto week_id = create("Semaine", week());
    const auto past_id = create("Passe", empty_range());
    const auto suspended_id = create("Suspendue", week());
    watches.set_active(suspended_id, false);
    const auto lyon_id = create("Lyon", week({"69"}));

    // Uses the whole main window, unlike the other tests, because the tray messages for completed
    // runs are checked as well.
    MainWindow window(conn);
    window.set_page(2);
    WatchesPage& page = *window.watches;
    QSignalSpy completed(&page, &WatchesPage::run_completed);
    EXPECT_TRUE(find_widget<QPushButton>(page, "runAllWatchesButton")->isEnabled());
    const QStringList statuses = run(page, find_widget<QPushButton>(page, "runAllWatchesButton"));

    EXPECT_TRUE(statuses.contains("Execution des veilles actives en cours...")) << statuses.join(" | ").toStdString();
    // Read from the database because the share of the 1500 that fell to department 69 depends on
    // the generator. The two bounds make sure that the filter took some and left some.
    const auto lyon_new = results_of(lyon_id);
    EXPECT_GT(lyon_new, 0);
    EXPECT_LT(lyon_new, 1500);
    // Three watches ran, but "Passe" found nothing and gets no line of its own. Lyon's companies
    // were already stored by "Semaine" and still count as new, because new means new to that
    // watch.
    EXPECT_EQ(find_widget<QLabel>(page, "watchStatus")->text(),
              QString("Veilles actives terminees : 3 veille(s) executee(s).\n"
                      "Semaine : 1500 resultat(s), 1500 nouvelle(s) entreprise(s); 1500 non vue(s).\n"
                      "Lyon : %1 resultat(s), %1 nouvelle(s) entreprise(s); %1 non vue(s).")
                  .arg(lyon_new));
    // In a series the signal comes for the two watches that found new companies, in the order they
    // ran; "Passe" sends none.
    ASSERT_EQ(completed.count(), 2);
    EXPECT_EQ(completed[0][0].value<WatchRunResult>(), (WatchRunResult{week_id, 1500, 1500}));
    EXPECT_EQ(completed[1][0].value<WatchRunResult>(), (WatchRunResult{lyon_id, lyon_new, lyon_new}));
    ASSERT_EQ(seams.tray->messages.size(), 2u);
    EXPECT_EQ(seams.tray->messages[0].title, "Semaine");
    EXPECT_EQ(seams.tray->messages[0].body, "1500 nouvelle(s) entreprise(s) detectee(s).");
    EXPECT_EQ(seams.tray->messages[1].title, "Lyon");
    // Finding nothing is a completed run and sets the time, whereas the suspended watch was never
    // started.
    EXPECT_FALSE(last_run(past_id).is_null());
    EXPECT_TRUE(last_run(suspended_id).is_null());
    EXPECT_EQ(results_of(suspended_id), 0);
    EXPECT_TRUE(seams.dialogs->shown.empty());
    EXPECT_TRUE(find_widget<QPushButton>(page, "runAllWatchesButton")->isEnabled());
}

TEST_F(WatchesPageTest, RunAllGoesPastAFailedWatchAndStopsAtARefusedKey)
{
    // Each watch asks one page: the 750-odd creations of one department, or none.
    const auto paris_id = create("Paris", week({"75"}));
    const auto lyon_id = create("Lyon", week({"69"}));
    const auto past_id = create("Passe", empty_range());

    // request is the number of the request to spoil. As each watch here asks for a single page, it
    // is also the position of the watch in the series.
    struct Case {
        const char* name;
        Answer answer;  // for the request of the first or the second watch
        size_t request;
        QString head;
        QString box_kind;
        QString box_text;
        size_t requests;
    };
    // A server error may concern one watch, so the others still run: 3 requests, 2 done, 1 failed.
    // A refused key would fail them all, so the series ends after 1 request with 0 of 3 done.
    const Case cases[] = {
        {"server error", Answer::sirene_error(500, "boom"), 1,
         "Veilles actives terminees : 2 veille(s) executee(s), 1 en echec.", "critical", "Lyon : ", 3},
        {"refused key", Answer::sirene_error(401, "Unauthorized"), 0,
         "Execution interrompue : 0 veille(s) executee(s) sur 3.", "critical_with_action", "Paris : Cle API INSEE refusee.", 1},
    };
    for (const auto& c : cases) {
        // Each round expects to start from watches that have never run. The companies can stay,
        // since new results are counted for each watch.
        conn->execute("DELETE FROM watch_results");
        conn->execute("UPDATE watches SET last_run_at = NULL");
        registry.clear_requests();
        registry.clear_scripts();
        registry.script(Endpoint::Sirene, c.request, c.answer);
        auto page = make_page();
        seams.dialogs->shown.clear();
        run(*page, find_widget<QPushButton>(*page, "runAllWatchesButton"));

        EXPECT_TRUE(find_widget<QLabel>(*page, "watchStatus")->text().startsWith(c.head))
            << find_widget<QLabel>(*page, "watchStatus")->text().toStdString();
        ASSERT_EQ(seams.dialogs->shown.size(), 1u) << c.name;
        EXPECT_EQ(seams.dialogs->shown[0].kind, c.box_kind);
        EXPECT_EQ(seams.dialogs->shown[0].title, "Veille impossible");
        // The box names the watch that failed, which a series has to do because the user did not
        // pick it.
        EXPECT_TRUE(seams.dialogs->shown[0].text.startsWith(c.box_text)) << seams.dialogs->shown[0].text.toStdString();
        EXPECT_EQ(registry.request_count(Endpoint::Sirene), c.requests) << c.name;
        const std::int64_t failed = c.request == 0 ? paris_id : lyon_id;
        EXPECT_TRUE(last_run(failed).is_null()) << c.name;
        EXPECT_EQ(results_of(failed), 0) << c.name;
        // "Passe" comes last, so its run time tells whether the series went on after the failure
        // or stopped.
        EXPECT_EQ(last_run(past_id).is_null(), c.request == 0) << c.name;
    }
}

// Needs the Sirene client to honour the cancel within the transfer in flight, and the watch
// service to record nothing of a cancelled run.
TEST_F(WatchesPageTest, CancelStopsRunAllAfterUndoingTheWatchInProgress)
{
    const auto paris_id = create("Paris", week({"75"}));
    const auto lyon_id = create("Lyon", week({"69"}));
    const auto past_id = create("Passe", empty_range());
    // Paris takes one request, number 0, so number 1 is Lyon's: the series hangs in its second
    // watch.
    registry.script(Endpoint::Sirene, 1, Answer::stall(std::chrono::seconds(15)));
    auto page = make_page();
    QSignalSpy completed(page.get(), &WatchesPage::run_completed);
    find_widget<QPushButton>(*page, "runAllWatchesButton")->click();
    // The second request shows that Paris has finished and Lyon has begun, the moment at which the
    // cancel should fall.
    ASSERT_TRUE(wait_until([&] { return registry.request_count(Endpoint::Sirene) >= 2; }));
    find_widget<QPushButton>(*page, "cancelRunButton")->click();
    ASSERT_TRUE(wait_until([&] { return !page->work_running(); }, 10000));

    const auto paris_new = results_of(paris_id);
    EXPECT_GT(paris_new, 0);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              QString("Execution annulee : 1 veille(s) executee(s) sur 3.\n"
                      "Paris : %1 resultat(s), %1 nouvelle(s) entreprise(s); %1 non vue(s).")
                  .arg(paris_new));
    // Paris was complete before the cancel and keeps its results; Lyon in progress leaves nothing,
    // and "Passe" is never asked for.
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(results_of(lyon_id), 0);
    EXPECT_TRUE(last_run(lyon_id).is_null());
    EXPECT_TRUE(last_run(past_id).is_null());
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 2u);
    EXPECT_TRUE(seams.dialogs->shown.empty());
}

TEST_F(WatchesPageTest, ToggleEditAndDelete)
{
    const auto ids = store_companies(3);
    const auto ran_id = create("Lyon", week({"69"}));
    // Gives the watch three results and a run time without using the registry. The edit must keep
    // those results, and the deletion must take them away.
    watches.record_results(ran_id, ids);
    const auto suspended_id = create("En pause", week());
    watches.set_active(suspended_id, false);
    auto page = make_page();
    QSignalSpy changed(page.get(), &WatchesPage::changed);

    // Toggle: the suspended watch becomes active, moves among the active ones, stays selected.
    EXPECT_EQ(row_of(*page, suspended_id), 1);
    select_watch(*page, suspended_id);
    find_widget<QPushButton>(*page, "toggleWatchButton")->click();
    EXPECT_EQ(watch_cell(*page, suspended_id, 1), "Active");
    EXPECT_EQ(page->selected_watch_id(), suspended_id);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchSummary")->text(), "2 veille(s) - 2 active(s)");
    // The signal count runs through the whole test: 1 and 2 for the two toggles, 3 for the edit, 4
    // for the first deletion. A cancelled edit leaves it as it was.
    EXPECT_EQ(changed.count(), 1);
    find_widget<QPushButton>(*page, "toggleWatchButton")->click();
    EXPECT_EQ(watch_cell(*page, suspended_id, 1), "Suspendue");
    EXPECT_TRUE(seams.dialogs->shown.empty());

    // Edit: an empty name is refused inside the dialog; the second try is saved.
    select_watch(*page, ran_id);
    int opened = 0;
    // Runs both attempts within one opening of the dialog, since a refused save has to leave it
    // open for the user to correct.
    seams.modal = [&](QDialog& d) {
        auto& dialog = dynamic_cast<WatchEditDialog&>(d);
        ++opened;
        EXPECT_EQ(find_widget<QLineEdit>(dialog, "watchName")->text(), "Lyon");
        // Spaces alone count as no name.
        find_widget<QLineEdit>(dialog, "watchName")->setText("  ");
        find_widget<QDialogButtonBox>(dialog, "watchDialogButtons")->button(QDialogButtonBox::Save)->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        find_widget<QLineEdit>(dialog, "watchName")->setText("Lyon et Paris");
        find_widget<QDateEdit>(dialog, "watchDateStart")->setDate(QDate(2024, 12, 1));
        find_widget<QDateEdit>(dialog, "watchDateEnd")->setDate(QDate(2024, 12, 15));
        WatchEditDialogTestAccess::departments(dialog)->set_values({"75", "69"});
        find_widget<QCheckBox>(dialog, "watchHeadquartersOnly")->setChecked(true);
        find_widget<QDialogButtonBox>(dialog, "watchDialogButtons")->button(QDialogButtonBox::Save)->click();
        return dialog.result();
    };
    find_widget<QPushButton>(*page, "editWatchButton")->click();
    wait_for_results(*page);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(seams.dialogs->last("warning")->text, "Le nom de la veille est obligatoire.");
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Veille modifiee.");
    const Row edited = *watches.get(ran_id);
    EXPECT_EQ(edited.text("name"), "Lyon et Paris");
    EXPECT_EQ(edited.text("date_start"), "2024-12-01");
    EXPECT_EQ(edited.text("date_end"), "2024-12-15");
    // The window follows the new dates: from 1 to 15 December is 14 days.
    EXPECT_EQ(edited.integer("date_window_days"), 14);
    // The departments were given as 75, 69 and are stored as 69, 75, so the text does not depend
    // on the order in which they were picked.
    EXPECT_EQ(edited.text("departments"), R"(["69","75"])");
    EXPECT_EQ(edited.integer("headquarters_only"), 1);
    EXPECT_EQ(edited.integer("active"), 1);
    // Changing what a watch searches for does not remove what it has already found.
    EXPECT_EQ(results_of(ran_id), 3);
    EXPECT_EQ(watch_cell(*page, ran_id, 0), "Lyon et Paris");
    EXPECT_EQ(watch_cell(*page, ran_id, 2), "01/12/2024");
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - Lyon et Paris (3)");
    EXPECT_EQ(changed.count(), 3);

    // A cancelled edit changes nothing.
    seams.modal = [](QDialog& d) {
        // The new name is typed but the dialog is rejected, so it must not reach the database.
        find_widget<QLineEdit>(dynamic_cast<WatchEditDialog&>(d), "watchName")->setText("Autre nom");
        return int(QDialog::Rejected);
    };
    find_widget<QPushButton>(*page, "editWatchButton")->click();
    EXPECT_EQ(watches.get(ran_id)->text("name"), "Lyon et Paris");
    EXPECT_EQ(changed.count(), 3);

    // Delete: No keeps the watch; Yes deletes it with its results, keeps the companies, and
    // selects the first watch left.
    seams.dialogs->answers = {false};
    find_widget<QPushButton>(*page, "deleteWatchButton")->click();
    EXPECT_EQ(seams.dialogs->last("question")->title, "Supprimer la veille");
    EXPECT_EQ(seams.dialogs->last("question")->text, "Supprimer la veille 'Lyon et Paris' et son historique de detection ?");
    EXPECT_TRUE(watches.get(ran_id).has_value());
    seams.dialogs->answers = {true};
    find_widget<QPushButton>(*page, "deleteWatchButton")->click();
    wait_for_results(*page);
    EXPECT_FALSE(watches.get(ran_id).has_value());
    EXPECT_EQ(results_of(ran_id), 0);
    // The deletion takes the watch and its results. The companies are shared with the rest of the
    // program and stay.
    EXPECT_EQ(count("SELECT count(*) FROM companies"), 3);
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "Veille supprimee.");
    EXPECT_EQ(page->selected_watch_id(), suspended_id);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - En pause (0)");
    EXPECT_EQ(changed.count(), 4);

    seams.dialogs->answers = {true};
    find_widget<QPushButton>(*page, "deleteWatchButton")->click();
    // With the last watch gone the page must return to its empty state: plain title, no results,
    // and no button that would act on a missing watch.
    EXPECT_EQ(find_widget<QTableWidget>(*page, "watchTable")->rowCount(), 0);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats");
    EXPECT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 0);
    for (auto* b :
         {find_widget<QPushButton>(*page, "runWatchButton"), find_widget<QPushButton>(*page, "editWatchButton"),
          find_widget<QPushButton>(*page, "toggleWatchButton"), find_widget<QPushButton>(*page, "deleteWatchButton"),
          find_widget<QPushButton>(*page, "markSeenButton"), find_widget<QPushButton>(*page, "addProspectsButton"),
          find_widget<QPushButton>(*page, "exportResultsButton"),
          find_widget<QPushButton>(*page, "runAllWatchesButton")}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
}

TEST_F(WatchesPageTest, AltClickTogglesRowsAndTheSelectionBecomesProspects)
{
    const auto ids = store_companies(4);
    const auto watch_id = create("Lyon", week());
    watches.record_results(watch_id, ids);
    auto page = make_page();
    show(*page);
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 4);
    EXPECT_EQ(selected_rows(*page), std::vector<int>({0}));

    // Loading selected row 0, and Alt+click adds to that selection where a plain click would
    // replace it: {0}, then {0, 2}, then {0, 2, 3}. A click on a selected row takes it out again.
    alt_click(*page, 2);
    alt_click(*page, 3);
    EXPECT_EQ(selected_rows(*page), std::vector<int>({0, 2, 3}));
    EXPECT_EQ(find_widget<WatchResultsTable>(*page, "resultTable")->currentIndex().row(), 3);
    alt_click(*page, 0);
    EXPECT_EQ(selected_rows(*page), std::vector<int>({2, 3}));
    alt_click(*page, 0);
    EXPECT_EQ(selected_rows(*page), std::vector<int>({0, 2, 3}));

    // One of them is already a prospect being worked on: it keeps its status.
    ProspectRepository prospects(conn);
    // Row 2 is one of the three selected rows, so adding them meets one company that is already a
    // prospect: 2 added, 1 present.
    const std::int64_t already = WatchesPageTestAccess::results(*page)[2].integer("id");
    prospects.add(already);
    // front() is the prospect just added, as the list held none before.
    prospects.set_status(prospects.list().front().integer("prospect_id"), "contacte");

    QSignalSpy changed(page.get(), &WatchesPage::changed);
    find_widget<QPushButton>(*page, "addProspectsButton")->click();
    // The work may not be finished when the click returns, so the test waits for the signal before
    // it reads the list.
    ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }));
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(), "2 prospect(s) ajoute(s), 1 deja present(s)");
    EXPECT_EQ(changed.count(), 1);
    const Rows listed = prospects.list();
    ASSERT_EQ(listed.size(), 3u);
    for (const auto& row : listed) {
        EXPECT_EQ(row.text("prospect_status"), row.integer("id") == already ? "contacte" : "nouveau");
        // Row 1 was the only one not selected, so it must not be among the prospects.
        EXPECT_NE(row.integer("id"), WatchesPageTestAccess::results(*page)[1].integer("id"));
    }

    // Nothing selected: a box, nothing added.
    find_widget<WatchResultsTable>(*page, "resultTable")->clearSelection();
    EXPECT_FALSE(find_widget<QPushButton>(*page, "addProspectsButton")->isEnabled());
    // Calls the action past its disabled button, to show that it also checks the selection itself.
    WatchesPageTestAccess::add_selected_prospect(*page);
    EXPECT_EQ(seams.dialogs->last("information")->title, "Prospects");
    EXPECT_EQ(seams.dialogs->last("information")->text, "Selectionnez une ou plusieurs entreprises.");
    EXPECT_EQ(prospects.list().size(), 3u);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(WatchesPageTest, MaskedUnitsAmongTheSelectionAreLeftOutAndTheBoxSaysWhy)
{
    const auto ids = store_companies(3);
    // Stored under this name, the company is treated as not open to prospecting. It sits in the
    // middle of the selection, so the ones on either side must still be added.
    conn->execute("UPDATE companies SET legal_name = 'Entreprise non diffusible' WHERE id = ?", {ids[1]});
    const auto watch_id = create("Lyon", week());
    watches.record_results(watch_id, ids);
    auto page = make_page();
    show(*page);
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 3);
    find_widget<WatchResultsTable>(*page, "resultTable")->selectAll();

    QSignalSpy changed(page.get(), &WatchesPage::changed);
    find_widget<QPushButton>(*page, "addProspectsButton")->click();
    ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }));
    // The three selected companies are accounted for: 2 added, 0 present before, 1 left out.
    EXPECT_EQ(find_widget<QLabel>(*page, "watchStatus")->text(),
              "2 prospect(s) ajoute(s), 0 deja present(s), 1 non diffusible(s) non ajoute(s)");
    EXPECT_EQ(changed.count(), 1);
    // The status line gives the number left out; a separate warning gives the reason.
    ASSERT_TRUE(seams.dialogs->last("warning").has_value());
    EXPECT_EQ(seams.dialogs->last("warning")->title, "Prospects");
    EXPECT_EQ(seams.dialogs->last("warning")->text,
              "1 entreprise(s) non diffusible(s) non ajoutee(s) aux prospects : l'INSEE interdit d'utiliser les donnees "
              "des unites en diffusion partielle pour la prospection.");
    const Rows listed = ProspectRepository(conn).list();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& row : listed) EXPECT_NE(row.integer("id"), ids[1]);
}

TEST_F(WatchesPageTest, HoverPaintsTheRowAndLeavingRestoresTheHighlight)
{
    const auto ids = store_companies(4);
    const auto watch_id = create("Lyon", week());
    // The first two results are marked as seen and the next two come a minute later, so the table
    // holds two highlighted rows followed by two plain ones.
    watches.record_results(watch_id, {ids[0], ids[1]});
    watches.mark_results_seen(watch_id);
    now = now.addSecs(60);
    watches.record_results(watch_id, {ids[2], ids[3]});
    auto page = make_page();
    show(*page);
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 4);
    // Loading selects the first row. Clearing it leaves hover and highlight as the only two
    // colours in play.
    find_widget<WatchResultsTable>(*page, "resultTable")->clearSelection();
    // New results first.
    EXPECT_EQ(result_cell(*page, 0, 0), "Oui");
    EXPECT_EQ(result_cell(*page, 2, 0), "");

    struct Case {
        int row;  // the row under the pointer
    };
    // Row 1 is highlighted and row 3 is not, so both kinds are hovered. Moving from one to the
    // other also checks that row 1 gets its highlight back.
    for (const Case c : {Case{1}, Case{3}}) {
        const QRect cell = find_widget<WatchResultsTable>(*page, "resultTable")
                               ->visualRect(WatchesPageTestAccess::result_model(*page)->index(c.row, 4));
        QTest::mouseMove(find_widget<WatchResultsTable>(*page, "resultTable")->viewport(), cell.center());
        ASSERT_TRUE(wait_until(
            [&] {
                return WatchResultsTableTestAccess::hovered_row(
                           *find_widget<WatchResultsTable>(*page, "resultTable")) == c.row;
            },
            2000))
            << c.row;
        for (int r = 0; r < 4; ++r) {
            // Reads a different column for each row, 0 to 3, while the pointer is over column 4:
            // the colour has to cover the whole row and not just the cell pointed at.
            const QVariant colour = background(*page, r, r);
            // Hover comes before the highlight. With the pointer on row 1 the four rows are new,
            // hover, none, none; on row 3 they are new, new, none, hover.
            const QVariant expected = r == c.row ? QVariant(HOVER_BACKGROUND) : r < 2 ? QVariant(NEW_BACKGROUND) : QVariant();
            EXPECT_EQ(colour, expected) << r;
        }
    }
    // Below the last row: nothing changes.
    QTest::mouseMove(find_widget<WatchResultsTable>(*page, "resultTable")->viewport(),
                     QPoint(20, find_widget<WatchResultsTable>(*page, "resultTable")->viewport()->height() - 5));
    QApplication::processEvents();
    // The empty area under the rows has no row to paint, so the last hovered one stays until the
    // pointer leaves the table.
    EXPECT_EQ(WatchResultsTableTestAccess::hovered_row(*find_widget<WatchResultsTable>(*page, "resultTable")), 3);

    // Sent by hand because it is delivered at once, without depending on where the real pointer
    // goes.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(find_widget<WatchResultsTable>(*page, "resultTable")->viewport(), &leave);
    EXPECT_EQ(WatchResultsTableTestAccess::hovered_row(*find_widget<WatchResultsTable>(*page, "resultTable")), -1);
    EXPECT_EQ(background(*page, 1).value<QColor>(), NEW_BACKGROUND);
    EXPECT_FALSE(background(*page, 3).isValid());
    // Rows outside the table are ignored.
    WatchResultsTableTestAccess::redraw_row(*find_widget<WatchResultsTable>(*page, "resultTable"), -1);
    // Four rows make 3 the last valid one. Neither this call nor the one with -1 may do anything;
    // reaching the end of the test is the check.
    WatchResultsTableTestAccess::redraw_row(*find_widget<WatchResultsTable>(*page, "resultTable"), 4);
}

TEST_F(WatchesPageTest, ExportWritesEveryResultToTheDefaultFolderWhateverTheSettings)
{
    const auto ids = store_companies(5);
    const auto watch_id = create("Lyon", week());
    watches.record_results(watch_id, ids);
    const fs::path elsewhere = make_temp_dir("elsewhere");
    // Points the export setting at another folder, which must still be empty at the end: this
    // export does not follow the setting.
    SettingsRepository(conn).set("export_dir", elsewhere.string());
    auto page = make_page();
    find_widget<WatchResultsTable>(*page, "resultTable")->selectRow(3);  // the selection does not limit the export

    // The name is made of the watch id and today's date, which here is the fixture's clock and not
    // the real day.
    const fs::path expected = settings::EXPORT_DIR() / ("veille_" + std::to_string(watch_id) + "_2024-12-31.xlsx");
    // A file left by an earlier run would make the check for its existence meaningless. Removing
    // one that is not there is no error.
    fs::remove(expected);
    // The second export on the same day gives the same name and must replace the file without
    // complaint.
    for (int attempt = 0; attempt < 2; ++attempt) {
        find_widget<QPushButton>(*page, "exportResultsButton")->click();
        const auto box = seams.dialogs->last("information");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title, "Export");
        EXPECT_EQ(box->text, "Fichier cree : " + QString::fromStdString(expected.string()));
        ASSERT_TRUE(fs::exists(expected));
    }
    EXPECT_EQ(seams.dialogs->count("information"), 2u);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    const auto book = read_workbook(expected);
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0]["name"], "Entreprises");
    const auto& rows = book[0]["rows"];
    // One heading row and the five results, though a single row was selected.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][3]["value"], "SIRET");
    for (size_t r = 0; r < 5; ++r) {
        // Row 0 of the sheet holds the headings, so result r is on row r + 1, in the same order as
        // on the page.
        EXPECT_EQ(rows[r + 1][0]["value"], WatchesPageTestAccess::results(*page)[r].text("legal_name"));
        EXPECT_EQ(rows[r + 1][3]["value"], WatchesPageTestAccess::results(*page)[r].text("siret"));
    }
}

TEST_F(WatchesPageTest, SelectionReadsElsewhereAndShowsOnlyTheNewestWatch)
{
    const auto ids = store_companies(5);
    const auto two_id = create("Deux", week());
    watches.record_results(two_id, {ids[0], ids[1]});
    const auto three_id = create("Trois", week());
    watches.record_results(three_id, {ids[2], ids[3], ids[4]});
    auto page = make_page();
    // Each reset is recorded because an outdated answer might be shown only briefly, which the
    // final state of the table would not reveal.
    std::vector<int> filled;  // the row count after each reset of the table
    QObject::connect(WatchesPageTestAccess::result_model(*page), &QAbstractItemModel::modelReset,
                     [&] { filled.push_back(WatchesPageTestAccess::result_model(*page)->rowCount()); });
    QSignalSpy loaded(page.get(), &WatchesPage::results_loaded);

    // The selection returns before reading anything: the table is empty and says it is loading.
    select_watch(*page, two_id);
    // No event has been processed since the selection, so an answer from the reading thread cannot
    // have been shown yet.
    EXPECT_TRUE(WatchesPageTestAccess::results_loading(*page));
    EXPECT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 0);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - Deux (Chargement...)");
    EXPECT_FALSE(find_widget<QPushButton>(*page, "exportResultsButton")->isEnabled());
    EXPECT_FALSE(find_widget<QPushButton>(*page, "markSeenButton")->isEnabled());

    // Another watch chosen before the first answer came: that answer is dropped, never shown.
    select_watch(*page, three_id);
    wait_for_results(*page);
    // One reset to 0 for each of the two selections, then 3 when the results of "Trois" arrive.
    // Had the answer for "Deux" been shown, a 2 would be in the list.
    EXPECT_EQ(filled, std::vector<int>({0, 0, 3}));
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - Trois (3)");
    std::vector<std::int64_t> shown;
    for (const auto& row : WatchesPageTestAccess::results(*page)) shown.push_back(row.integer("id"));
    // The test is about which watch's companies are shown, not their order, so the ids are sorted
    // before comparing.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, std::vector<std::int64_t>({ids[2], ids[3], ids[4]}));
    EXPECT_EQ(selected_rows(*page), std::vector<int>({0}));
    EXPECT_TRUE(find_widget<QPushButton>(*page, "exportResultsButton")->isEnabled());
}

TEST_F(WatchesPageTest, AResultsReadThatFailsSaysSoAndTheNextSelectionReadsAgain)
{
    const auto ids = store_companies(2);
    const auto one_id = create("Une", week());
    watches.record_results(one_id, {ids[0]});
    const auto two_id = create("Deux", week());
    watches.record_results(two_id, {ids[0], ids[1]});
    auto page = make_page();
    // Makes sure that "Une" is the selected watch, so that choosing "Deux" later is a real change
    // and starts a read.
    select_watch(*page, one_id);
    wait_for_results(*page);
    ASSERT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 1);
    seams.dialogs->shown.clear();

    // The reader's own connection finds no results table: one box, an empty list, no spinner.
    conn->execute("ALTER TABLE watch_results RENAME TO watch_results_away");
    select_watch(*page, two_id);
    wait_for_results(*page);
    // Exactly one box: a failed read must be reported once and not tried again in a loop.
    ASSERT_EQ(seams.dialogs->shown.size(), 1u);
    EXPECT_EQ(seams.dialogs->shown[0].title, "Veilles");
    EXPECT_TRUE(seams.dialogs->shown[0].text.startsWith("Les resultats de la veille n'ont pas pu etre lus."))
        << seams.dialogs->shown[0].text.toStdString();
    // The loading state has to end on a failure too, or the page would seem to wait forever.
    EXPECT_FALSE(WatchesPageTestAccess::results_loading(*page));
    EXPECT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 0);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats");
    EXPECT_FALSE(find_widget<QPushButton>(*page, "exportResultsButton")->isEnabled());

    // Nothing was lost: once the table is back, selecting again shows its results.
    conn->execute("ALTER TABLE watch_results_away RENAME TO watch_results");
    // "Deux" is still selected after the failed read, so selecting it again would change nothing.
    // Going through "Une" first forces a new read.
    select_watch(*page, one_id);
    wait_for_results(*page);
    select_watch(*page, two_id);
    wait_for_results(*page);
    EXPECT_EQ(WatchesPageTestAccess::result_model(*page)->rowCount(), 2);
    EXPECT_EQ(find_widget<QLabel>(*page, "sectionTitle")->text(), "Resultats - Deux (2)");
    EXPECT_EQ(seams.dialogs->shown.size(), 1u);
}

TEST_F(WatchesPageTest, DoubleClickOpensTheCompanyWithItsWatchResult)
{
    const auto ids = store_companies(3);
    const auto watch_id = create("Lyon", week());
    watches.record_results(watch_id, ids);
    auto page = make_page();
    show(*page);
    Row opened;
    // Copies the company out of the dialog while it exists and closes it at once; opened stays
    // empty if no dialog was shown.
    seams.modal = [&](QDialog& d) {
        opened = dynamic_cast<CompanyDialog&>(d).company;
        return int(QDialog::Rejected);
    };
    const QRect cell = find_widget<WatchResultsTable>(*page, "resultTable")
                           ->visualRect(WatchesPageTestAccess::result_model(*page)->index(1, 1));
    // A double click is a press and release, then the double-click event.
    QTest::mouseClick(find_widget<WatchResultsTable>(*page, "resultTable")->viewport(), Qt::LeftButton, {},
                      cell.center());
    // Both events must hit the same cell, in row 1 and not the preselected row 0, so the dialog
    // has to follow the click and not the earlier selection.
    QTest::mouseDClick(find_widget<WatchResultsTable>(*page, "resultTable")->viewport(), Qt::LeftButton, {},
                       cell.center());
    // The record carries the result's own fields besides the company's: when the watch found it,
    // and that it has not yet been marked as seen.
    ASSERT_TRUE(opened.contains("watch_result_id"));
    EXPECT_EQ(opened.text("siret"), WatchesPageTestAccess::results(*page)[1].text("siret"));
    EXPECT_EQ(opened.text("detected_at"), "2024-12-31 10:00:00");
    EXPECT_EQ(opened.integer("is_new"), 1);
}

}  // namespace
