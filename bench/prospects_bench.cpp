// "Prospects": the prospects page on 5,000 prospects. One refresh of the page (the list read,
// the table of 13 sortable columns filled and sorted, the board's six columns rebuilt, the
// detail panel loaded, and what is showing laid out and painted) against the baseline of
// ProspectRepository::list alone, measured in the same run; and one card moved by a drop, from
// the drop event until both columns are redrawn.
#include <cstdio>
#include <ctime>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTabWidget>
#include <QTableWidget>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "gui/prospects/kanban_list_widget.h"
#include "gui/prospects/prospects_page.h"
#include "support/big_database.h"
#include "support/timing.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

constexpr int PROSPECTS = 5'000;
constexpr int RUNS = 15;

const char* const WORDS[] = {"Atelier", "CONSEIL", "\u00c9lectricit\u00e9", "boulangerie", "Studio", "R\u00e9nov",
                             "Digital", "\u00e9cole", "Transports", "Immo", "Concept", "Nord"};
const char* const CITIES[] = {"PARIS 11", "LYON 3EME", "MARSEILLE", "BORDEAUX", "LILLE", "NANTES", "RENNES", "NICE"};
const char* const PRIORITIES[] = {"basse", "normale", "haute"};

// A store of PROSPECTS companies, each a prospect, with realistic Sirene sources.
void fill(const std::shared_ptr<Connection>& conn)
{
    Rows records;
    for (int i = 0; i < PROSPECTS; ++i) {
        const std::string siren = std::to_string(500000000 + i);
        records.push_back(Row{{"siren", siren},
                              {"siret", siren + "00017"},
                              {"legal_name", std::string(WORDS[i % 12]) + " " + WORDS[(i / 12) % 12] + " " + std::to_string(i)},
                              {"trade_name", ""},
                              {"creation_date", QDate(2024, 1, 1).addDays(i % 400).toString(Qt::ISODate).toStdString()},
                              {"activity_start_date", "2024-01-01"},
                              {"naf_code", "62.01Z"},
                              {"naf_label", "Programmation informatique"},
                              {"address", std::to_string(1 + i % 150) + " RUE DE LA REPUBLIQUE"},
                              {"postal_code", "69003"},
                              {"city", CITIES[i % 8]},
                              {"department", "69"},
                              {"region", "Auvergne-Rhone-Alpes"},
                              {"legal_form", "5710"},
                              {"employee_range", i % 3 ? "01" : "NN"},
                              {"is_headquarters", i % 4 != 0},
                              {"status", "A"},
                              {"raw_source", Value::json_text(bench::realistic_raw_source(i))}});
    }
    CompanyRepository(conn).upsert_companies(std::move(records));
    auto guard = conn->lock();
    conn->exec_script("BEGIN");
    for (int i = 0; i < PROSPECTS; ++i) {
        conn->execute(
            "INSERT INTO prospects (company_id, status, notes, score, priority, next_action, reminder_at, created_at, "
            "updated_at) VALUES (?, ?, '', ?, ?, ?, ?, '2025-01-01 10:00:00', '2025-01-02 10:00:00')",
            {i + 1, std::string(ProspectRepository::STATUSES[static_cast<size_t>(i % 6)]), (i * 37) % 101,
             PRIORITIES[i % 3], i % 2 ? Value("Rappeler le gerant") : Value(""),
             i % 5 == 0 ? Value("2025-03-" + std::to_string(10 + i % 18) + " 09:00:00") : Value()});
    }
    conn->exec_script("COMMIT");
}

double ms(double seconds) { return seconds * 1000.0; }

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Timing {
    double wall;
    double cpu;
};

Timing timing(const std::function<void()>& work)
{
    const double cpu_start = thread_seconds();
    const double wall = bench::timed(work);
    return {wall, thread_seconds() - cpu_start};
}

// Everything the refresh posted (deferred layouts, paints) done, as the user would see it.
void settle() { QCoreApplication::processEvents(); }

// A drop of the one selected card of `source` on `target`, as a drag would end, then both
// columns redrawn at once.
void drop_one(KanbanListWidget* source, KanbanListWidget* target)
{
    source->clearSelection();
    source->item(0)->setSelected(true);
    std::unique_ptr<QMimeData> data(source->model()->mimeData(source->selectionModel()->selectedIndexes()));
    QDropEvent event(QPointF(20, 20), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    target->dropEvent(&event);
    source->viewport()->repaint();
    target->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path dir = fs::temp_directory_path() / ("orsanel-prospects-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    QApplication app(argc, argv);
    set_clock([] { return QDateTime(QDate(2025, 3, 20), QTime(10, 0)); });

    auto database = std::make_unique<Database>(dir / "prospects.db");
    auto conn = database->connect();
    fill(conn);
    ProspectRepository repository(conn);

    ProspectsPage page(repository);
    page.resize(1280, 800);
    page.show();
    settle();

    // The machine may be shared: each measurement is taken in turn with its baseline, on the
    // wall clock and on this thread's processor clock (which leaves out time spent waiting for
    // the processor, but also the disk waits of a commit).
    struct Pair {
        std::vector<double> wall, cpu, base_wall, base_cpu;
    };
    auto measure = [&](const std::function<void()>& work, Pair& pair) {
        Timing base = timing([&] { repository.list(); });
        Timing t = timing(work);
        pair.base_wall.push_back(base.wall);
        pair.base_cpu.push_back(base.cpu);
        pair.wall.push_back(t.wall);
        pair.cpu.push_back(t.cpu);
    };
    auto refresh = [&] {
        page.refresh();
        settle();
    };

    Pair table_refresh, board_refresh, moves;
    for (int i = 0; i < RUNS; ++i) measure(refresh, table_refresh);
    page.findChild<QTabWidget*>(QStringLiteral("viewTabs"))->setCurrentIndex(1);
    settle();
    for (int i = 0; i < RUNS; ++i) measure(refresh, board_refresh);

    auto* nouveau = page.findChild<KanbanListWidget*>(QStringLiteral("kanbanList_nouveau"));
    auto* contacte = page.findChild<KanbanListWidget*>(QStringLiteral("kanbanList_contacte"));
    for (int i = 0; i < RUNS; ++i) {
        measure([&] { drop_one(nouveau, contacte); }, moves);
        drop_one(contacte, nouveau);  // put the counts back as they were
    }

    int cards = 0;
    for (const auto* column : page.findChildren<KanbanListWidget*>()) cards += column->count();
    std::printf("Prospects page on %d prospects (%d rows listed, %d cards), medians of %d runs\n", PROSPECTS,
                page.findChild<QTableWidget*>(QStringLiteral("prospectTable"))->rowCount(), cards, RUNS);
    std::printf("baseline ProspectRepository::list: %.1f ms wall, %.1f ms processor\n",
                ms(bench::median(table_refresh.base_wall)), ms(bench::median(table_refresh.base_cpu)));
    auto report = [](const char* what, const Pair& pair) {
        const double wall = bench::median(pair.wall), cpu = bench::median(pair.cpu);
        std::printf("%-28s %7.1f ms wall = %.2f x its baseline; %7.1f ms processor = %.2f x  [goal <= 3]\n", what,
                    ms(wall), wall / bench::median(pair.base_wall), ms(cpu), cpu / bench::median(pair.base_cpu));
    };
    report("one refresh, table showing:", table_refresh);
    report("one refresh, board showing:", board_refresh);
    std::printf("one card moved by drop, both columns redrawn: %.1f ms wall, %.1f ms processor  [goal <= 100 ms]\n",
                ms(bench::median(moves.wall)), ms(bench::median(moves.cpu)));

    page.close();
    conn.reset();
    database.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    set_clock(nullptr);
    return 0;
}
