// "Interface": how the window feels while work runs.
//  1. The longest stall of the GUI event loop (a 10 ms timer measuring its own lateness) while a
//     search of 25,000 establishments from the fake registry is fetched and saved, the user showing
//     the dashboard and back every 200 ms. Goal: <= 100 ms.
//  2. Showing the 25,000 results once the save has ended, against the save's own time (the same
//     records upserted into an empty database, measured in this run). Goal: <= 0.2 x.
//  3. Showing the dashboard on the benchmark database of 1,000,000 companies: the GUI thread's
//     longest stall (goal <= 50 ms) and the time until every figure is on screen, against the
//     dashboard's queries run alone in this run (goal <= 1.5 x). Left out with --no-dashboard
//     (the database takes minutes to build the first time).
//  4. The user adds a prospect (company dialog) and saves a prospect's detail while a worker saves
//     25,000 establishments: the GUI thread's longest stall (goal <= 100 ms), beside the same two
//     writes on an idle store and the save's own time (what a write on the GUI thread would wait).
//  5. Selecting a watch with 25,000 results, and another after it: the GUI thread's longest stall
//     (goal <= 100 ms), beside the reading of its full rows alone (raw_source included) measured
//     in this run.
// The registry runs in a child process, so that its work does not count as the window's.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include "database/database.h"
#include "fake_registry/fake_registry.h"
#include "gui/company/company_page.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/common/main_window.h"
#include "gui/prospects/prospects_page.h"
#include "gui/common/record_table_model.h"
#include "gui/search/search_page.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"
#include "gui/watches/watches_page.h"
#include "support/big_database.h"
#include "support/resources.h"
#include "support/stall_meter.h"
#include "utils/clock.h"
#include "utils/credential_store.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace orsanel {
// The bench times the showing of a search's answer alone: it reaches the page's rows and handler.
class SearchPageTestAccess {
public:
    static const SharedRows& rows(const SearchPage& page) { return page.rows_; }
    static void on_results(SearchPage& page, const SharedRows& rows) { page.on_results(rows); }
};
}  // namespace orsanel
using Clock = std::chrono::steady_clock;
using orsanel::bench::StallMeter;

namespace {

// The dashboard's "today" figure, told from the other seven by what a screen reader reads of it.
QString today_figure(const QWidget& page)
{
    for (const QLabel* value : page.findChildren<QLabel*>(QStringLiteral("metricValue"))) {
        if (value->accessibleName().startsWith(QStringLiteral("Decouvertes aujourd'hui : "))) return value->text();
    }
    return {};
}

constexpr std::size_t kEstablishments = 25'000;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }


// Boxes answered at once: a benchmark has nobody to close them.
class SilentDialogs : public Dialogs {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString& text) override { std::printf("warning: %s\n", qPrintable(text)); }
    void critical(QWidget*, const QString&, const QString& text) override { std::printf("error: %s\n", qPrintable(text)); }
    bool critical_with_action(QWidget*, const QString&, const QString& text, const QString&) override
    {
        std::printf("error: %s\n", qPrintable(text));
        return false;
    }
    int choose(QWidget*, const QString&, const QString& text, const QStringList&) override
    {
        std::printf("warning: %s\n", qPrintable(text));
        return -1;
    }
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    SaveChoice save_changes(QWidget*, const QString&, const QString&) override { return SaveChoice::Cancel; }
    std::optional<QString> get_text(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> get_multiline_text(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    std::optional<QString> get_item(QWidget*, const QString&, const QString&, const QStringList&, bool) override
    {
        return {};
    }
    std::optional<QString> get_existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> get_open_file_name(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
};

void run_until(const std::function<bool()>& done)
{
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

// The fake registry in a child process; returns its port. The child ends when the pipe closes.
int start_registry(pid_t& pid, int& keep_fd)
{
    int port_pipe[2], keep_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(keep_pipe) != 0) std::exit(1);
    pid = fork();
    if (pid == 0) {
        close(port_pipe[0]);
        close(keep_pipe[1]);
        fake::FakeRegistry registry;
        fake::GeneratorOptions options;
        options.date_from = "2024-12-01";
        options.date_to = "2024-12-31";
        options.closed_share = 0;
        registry.set_establishments(fake::generate_establishments(kEstablishments, 99, options));
        int port = registry.port();
        if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
        char c;
        while (read(keep_pipe[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(port_pipe[1]);
    close(keep_pipe[0]);
    int port = 0;
    if (read(port_pipe[0], &port, sizeof port) != sizeof port) std::exit(1);
    keep_fd = keep_pipe[1];
    return port;
}

}  // namespace

int main(int argc, char** argv)
{
    pid_t registry_pid = -1;
    int keep_fd = -1;
    const int port = start_registry(registry_pid, keep_fd);

    const fs::path home = fs::temp_directory_path() / ("orsanel-gui-bench-" + std::to_string(getpid()));
    fs::remove_all(home);
    setenv("LOCALAPPDATA", home.c_str(), 1);
    bench::use_build_resources();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api-sirene/3.11";
    setenv("ORSANEL_SIRENE_BASE_URL", base.c_str(), 1);
    setenv("INSEE_API_KEY", "bench", 1);
    QApplication app(argc, argv);
    set_credential_backend(nullptr);
    set_clock([] { return QDateTime(QDate(2024, 12, 31), QTime(10, 0)); });

    // --- 1. Stall while a search runs, the user switching pages ---------------------------
    Database db(home / "search.db");
    auto conn = db.connect();
    MainWindow window(conn);
    window.show();
    window.set_page(1);
    window.search->findChild<QDateEdit*>("dateStart")->setDate(QDate(2024, 12, 1));
    StallMeter meter;
    meter.start();
    const auto search_start = Clock::now();
    window.search->findChild<QPushButton*>("searchButton")->click();
    int switches = 0;
    QTimer switcher;
    QObject::connect(&switcher, &QTimer::timeout, [&] {
        window.set_page(window.stack->currentIndex() == 0 ? 1 : 0);
        ++switches;
    });
    switcher.start(200);
    run_until([&] { return !window.search->work_running(); });
    switcher.stop();
    const double search_ms = ms_since(search_start);
    const double search_stall = meter.stop();
    auto* results = window.search->findChild<QTableView*>("searchResults");
    const auto shown_rows = results->model()->rowCount();
    std::printf("1. search of %zu establishments with the user switching pages every 200 ms (%d switches)\n",
                kEstablishments, switches);
    std::printf("   search and save: %.0f ms, %d rows shown; longest GUI stall: %.1f ms  [goal <= 100 ms]\n", search_ms,
                shown_rows, search_stall);

    // --- 2. Showing the results against the save's own time -------------------------------
    const SharedRows found = SearchPageTestAccess::rows(*window.search);
    Database other(home / "save.db");
    auto other_conn = other.connect();
    CompanyRepository repository(other_conn);
    const auto save_start = Clock::now();
    repository.upsert_companies(*found);
    const double save_ms = ms_since(save_start);
    window.set_page(1);
    static_cast<RecordTableModel*>(results->model())->clear();
    QApplication::processEvents();
    const auto show_start = Clock::now();
    SearchPageTestAccess::on_results(*window.search, found);
    results->viewport()->repaint();
    const double show_ms = ms_since(show_start);
    std::printf("2. showing %zu results: %.1f ms; the save alone: %.0f ms; ratio %.3f  [goal <= 0.2]\n", found->size(),
                show_ms, save_ms, show_ms / save_ms);
    window.close();

    // --- 4. The user's writes during a save of 25,000 establishments ----------------------
    set_dialogs(std::make_shared<SilentDialogs>());
    {
        Database writes_db(home / "writes.db");
        auto writes_conn = writes_db.connect();
        Rows stored = CompanyRepository(writes_conn).upsert_companies(*found);
        ProspectRepository(writes_conn).add(stored[0].integer("id"));
        MainWindow writes_window(writes_conn);
        writes_window.show();
        writes_window.set_page(3);
        ProspectsPage& prospects = *writes_window.prospects_page;
        prospects.findChild<QTableWidget*>(QStringLiteral("prospectTable"))->selectRow(0);
        auto* next_action = prospects.findChild<QLineEdit*>(QStringLiteral("nextAction"));
        auto* save_button = prospects.findChild<QPushButton*>(QStringLiteral("saveProspectButton"));
        int round = 0;
        // Adds the next company to the prospects through its dialog, then saves the detail.
        auto user_writes = [&] {
            ++round;
            CompanyDialog dialog(stored[static_cast<size_t>(round)], writes_window.prospects, &writes_window);
            dialog.findChild<QPushButton*>(QStringLiteral("addProspectButton"))->click();
            next_action->setText(QStringLiteral("Rappeler, essai %1").arg(round));
            save_button->click();
            run_until([&] { return writes_window.writer->pending() == 0; });
        };
        // The same records saved again, as a search of the same week would, on its own connection.
        Rows again = *found;
        auto save = [&] {
            CompanyRepository(Connection::open(writes_conn->path(), Connection::OpenMode::ReadWrite)).upsert_companies(again);
        };
        meter.start();
        user_writes();
        const double idle_stall = meter.stop();
        const auto save_alone_start = Clock::now();
        save();
        const double save_alone_ms = ms_since(save_alone_start);

        std::atomic<bool> saving{false};
        std::atomic<bool> saved{false};
        meter.start();
        const auto busy_start = Clock::now();
        std::thread saver([&] {
            auto own = Connection::open(writes_conn->path(), Connection::OpenMode::ReadWrite);
            CompanyRepository repository(own);
            // The save's transaction holds the write lock from here to its commit.
            auto guard = own->lock();
            Transaction transaction(*own);
            saving = true;
            repository.upsert_companies(again);
            transaction.commit();
            saved = true;
        });
        run_until([&] { return saving.load(); });
        // Well into the save's transaction.
        const auto settle = Clock::now();
        run_until([&] { return ms_since(settle) > 100; });
        const bool overlapped = !saved.load();
        user_writes();
        const double writes_done_ms = ms_since(busy_start);
        run_until([&] { return saved.load(); });
        saver.join();
        const double busy_stall = meter.stop();
        std::printf("4. the user adds a prospect and saves a detail during a save of %zu establishments%s\n", found->size(),
                    overlapped ? "" : " (the save ended before the writes: not measured under load)");
        std::printf("   longest GUI stall: %.1f ms  [goal <= 100 ms]; the same writes on an idle store: %.1f ms; the save "
                    "alone: %.0f ms (what a write on the GUI thread would wait); writes done %.0f ms after the save "
                    "began, its lock held\n",
                    busy_stall, idle_stall, save_alone_ms, writes_done_ms);

        // --- 5. Selecting a watch with 25,000 results -------------------------------------
        WatchRepository watches(writes_conn);
        const auto small_id = watches.create("Petite veille", SearchFilters{});
        watches.record_results(small_id, {stored[0].integer("id")});
        const auto big_id = watches.create("Grande veille", SearchFilters{});
        std::vector<std::int64_t> ids;
        for (const auto& row : stored) ids.push_back(row.integer("id"));
        watches.record_results(big_id, ids);
        std::vector<double> full_reads;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const Rows rows = watches.list_results(big_id);
            full_reads.push_back(ms_since(start));
        }
        std::sort(full_reads.begin(), full_reads.end());
        writes_window.set_page(2);
        WatchesPage& page = *writes_window.watches;
        auto* watch_table = page.findChild<QTableWidget*>("watchTable");
        auto* result_table = page.findChild<QTableView*>("resultTable");
        auto shown = [&] { return static_cast<size_t>(result_table->model()->rowCount()); };
        auto row_of = [&](std::int64_t id) {
            for (int r = 0; r < watch_table->rowCount(); ++r) {
                if (watch_table->item(r, 0)->data(Qt::UserRole).toLongLong() == id) return r;
            }
            return -1;
        };
        double select_stall = 0;
        for (int i = 0; i < 3; ++i) {
            // Leaving the big watch (its rows let go) and coming back to it (its rows read and shown).
            meter.start();
            watch_table->selectRow(row_of(small_id));
            run_until([&] { return shown() == 1; });
            watch_table->selectRow(row_of(big_id));
            run_until([&] { return shown() == ids.size(); });
            result_table->viewport()->repaint();
            const auto settle_start = Clock::now();
            run_until([&] { return ms_since(settle_start) > 30; });
            select_stall = std::max(select_stall, meter.stop());
        }
        std::printf("5. selecting a watch with %zu results, and another one after it: longest GUI stall %.1f ms  [goal <= 100 ms]; its full rows "
                    "read alone (raw_source included): %.1f ms (median of 3)\n",
                    shown(), select_stall, full_reads[1]);
        writes_window.close();
    }
    set_dialogs(nullptr);
    if (argc > 1 && std::string(argv[1]) == "--no-dashboard") {
        close(keep_fd);
        waitpid(registry_pid, nullptr, 0);
        fs::remove_all(home);
        return 0;
    }

    // --- 3. The dashboard on a million companies ------------------------------------------
    const fs::path big = bench::big_database_path();
    QDateTime reference(bench::big_database_reference_date(), QTime(10, 0));
    set_clock([reference] { return reference; });
    auto big_conn = Connection::open(big, Connection::OpenMode::ReadWrite);
    CompanyRepository big_repo(big_conn);
    DashboardLoader::read(big_repo);  // warm the file cache for both sides
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto data = DashboardLoader::read(big_repo);
        alone.push_back(ms_since(start));
        if (!data.error.isEmpty()) std::printf("error: %s\n", data.error.toStdString().c_str());
    }
    std::sort(alone.begin(), alone.end());
    DashboardPage page{big_repo};
    page.resize(1060, 760);
    page.show();
    QSignalSpy first(&page, &DashboardPage::refreshed);
    run_until([&] { return first.count() > 0; });
    std::vector<double> shown;
    double dashboard_stall = 0;
    for (int i = 0; i < 5; ++i) {
        QSignalSpy spy(&page, &DashboardPage::refreshed);
        meter.start();
        const auto start = Clock::now();
        page.refresh();
        run_until([&] { return spy.count() > 0; });
        page.repaint();
        shown.push_back(ms_since(start));
        dashboard_stall = std::max(dashboard_stall, meter.stop());
    }
    std::sort(shown.begin(), shown.end());
    std::printf("3. dashboard on %s\n", big.c_str());
    std::printf("   queries alone: %.1f ms (median of 5); until every figure is on screen: %.1f ms = %.2f x  [goal <= 1.5]\n",
                alone[2], shown[2], shown[2] / alone[2]);
    std::printf("   longest GUI stall during the refreshes: %.1f ms  [goal <= 50 ms]; today card: %s\n", dashboard_stall,
                today_figure(page).toStdString().c_str());

    close(keep_fd);
    waitpid(registry_pid, nullptr, 0);
    fs::remove_all(home);
    return 0;
}
