// The companies page on the benchmark database of 1,000,000 companies:
//  1. The time from a filter change to the first rows on screen (the model's first page in),
//     for several filters, beside the bare page query run alone on a connection of its own in
//     this run. Goal: <= 200 ms.
//  2. The longest stall of the GUI thread (a 10 ms timer measuring its own lateness) while the
//     table is scrolled from the top to the last row, page by page then at once, and while it is
//     sorted by each column. Goal: <= 50 ms.
//  3. The count of the same filters, which may come later, for the record.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include "database/connection.h"
#include "database/repositories/company_browser.h"
#include "gui/companies/company_table_model.h"
#include "support/big_database.h"
#include "support/resources.h"
#include "support/stall_meter.h"
#include "support/timing.h"
#include "utils/clock.h"
#include "utils/platform.h"

using namespace orsanel;
using Clock = std::chrono::steady_clock;
using orsanel::bench::StallMeter;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }


bool run_until(const std::function<bool()>& done, int timeout_ms = 120000)
{
    const auto start = Clock::now();
    while (!done()) {
        if (ms_since(start) > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Events for `ms` milliseconds.
void pump(int ms)
{
    const auto start = Clock::now();
    while (ms_since(start) < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Case {
    const char* name;
    CompanyBrowseFilter filter;
};

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::set_env("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::use_build_resources();
    const auto path = bench::big_database_path();
    // The data's own days: the date filters read windows around them.
    set_clock([] { return QDateTime(bench::big_database_reference_date(), QTime(12, 0)); });

    CompanyBrowseFilter none;
    CompanyBrowseFilter department;
    department.departments = {"69"};
    CompanyBrowseFilter activity;
    activity.naf_codes = {"62.01Z"};
    CompanyBrowseFilter dates;
    dates.created_from = "2025-06-01";
    dates.created_to = "2025-06-30";
    CompanyBrowseFilter closed;
    closed.state = CompanyBrowseFilter::State::Closed;
    CompanyBrowseFilter prospects;
    prospects.prospect = CompanyBrowseFilter::Prospect::Only;
    CompanyBrowseFilter word;
    word.text = "conseil";
    CompanyBrowseFilter siret;
    siret.text = "30000004200";  // a SIREN and the start of its SIRETs
    CompanyBrowseFilter combined;
    combined.departments = {"2A"};
    combined.naf_codes = {"01.11Z"};
    combined.state = CompanyBrowseFilter::State::Active;
    CompanyBrowseFilter rare_word;
    rare_word.text = "bati renov 42";
    const std::vector<Case> cases = {{"no filter", none},
                                     {"department 69", department},
                                     {"activity 62.01Z (+ NAF 2025)", activity},
                                     {"created in June 2025", dates},
                                     {"closed", closed},
                                     {"prospects only", prospects},
                                     {"text \"conseil\"", word},
                                     {"SIREN digits", siret},
                                     {"2A + 01.11Z + active", combined},
                                     {"text matching few rows", rare_word}};
    const CompanyBrowseOrder newest{"creation_date", false};

    auto conn = Connection::open(path, Connection::OpenMode::ReadOnly);
    CompanyBrowser bare(conn);

    QTableView view;
    CompanyTableModel model(path);
    view.setModel(&model);
    view.resize(1300, 700);
    view.show();
    StallMeter meter;

    std::printf("Companies page on %d companies (%s)\n", bench::BIG_COMPANIES, path.c_str());
    std::printf("%-30s %12s %12s %10s %12s %10s\n", "filter", "first rows", "bare query", "ratio", "count", "rows");
    double worst_first = 0;
    double worst_filter_stall = 0;
    for (const auto& c : cases) {
        // The bare query: what the first rows cost at the least, on the same file.
        std::vector<double> bare_times;
        for (int i = 0; i < 3; ++i) bare_times.push_back(bench::timed([&] { bare.page(c.filter, newest, 0, CompanyTableModel::PAGE_ROWS); }) * 1000);
        const double bare_ms = bench::median(bare_times);
        std::vector<double> first_times;
        double count_ms = 0;
        for (int i = 0; i < 3; ++i) {
            bool first = false;
            bool counted = false;
            auto a = QObject::connect(&model, &CompanyTableModel::page_loaded, [&](std::int64_t page) { first = first || page == 0; });
            auto b = QObject::connect(&model, &CompanyTableModel::total_known, [&] { counted = true; });
            meter.start();
            const auto start = Clock::now();
            model.set_query(c.filter, newest);
            run_until([&] { return first; });
            first_times.push_back(ms_since(start));
            run_until([&] { return counted; });
            count_ms = ms_since(start);
            worst_filter_stall = std::max(worst_filter_stall, meter.stop());
            QObject::disconnect(a);
            QObject::disconnect(b);
        }
        const double first_ms = bench::median(first_times);
        worst_first = std::max(worst_first, first_ms);
        std::printf("%-30s %9.1f ms %9.1f ms %9.2fx %9.0f ms %10lld\n", c.name, first_ms, bare_ms, first_ms / std::max(bare_ms, 0.01),
                    count_ms, static_cast<long long>(model.total().value_or(-1)));
    }
    std::printf("longest first rows: %.1f ms (goal <= 200 ms); longest GUI stall during the filter changes: %.1f ms\n",
                worst_first, worst_filter_stall);

    // Scrolling: every table page down from the top for a while, then a drag to the very end.
    model.set_query(none, newest);
    run_until([&] { return model.total().has_value(); });
    auto* bar = view.verticalScrollBar();
    meter.start();
    for (int step = 0; step < 200; ++step) {
        bar->setValue(bar->value() + bar->pageStep());
        pump(10);
    }
    const auto drag = Clock::now();
    for (int step = 1; step <= 20; ++step) {
        bar->setValue(bar->maximum() * step / 20);
        pump(15);
    }
    const int last_row = model.rowCount() - 1;
    run_until([&] { return model.company_at(last_row) != nullptr; });
    const double to_end_ms = ms_since(drag);
    const double scroll_stall = meter.stop();
    std::printf("scrolling: %d rows, longest GUI stall %.1f ms (goal <= 50 ms); drag to the end until the last row shows: %.0f ms\n",
                model.rowCount(), scroll_stall, to_end_ms);

    // Sorting by each column, both ways, the first rows awaited each time.
    double sort_stall = 0;
    double sort_first = 0;
    std::string slowest;
    for (int column = 0; column < model.columnCount(); ++column) {
        for (auto order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            bool first = false;
            auto a = QObject::connect(&model, &CompanyTableModel::page_loaded, [&](std::int64_t page) { first = first || page == 0; });
            meter.start();
            const auto start = Clock::now();
            view.horizontalHeader()->setSortIndicator(column, order);
            view.sortByColumn(column, order);
            run_until([&] { return first; });
            const double ms = ms_since(start);
            pump(30);
            sort_stall = std::max(sort_stall, meter.stop());
            QObject::disconnect(a);
            if (ms > sort_first) {
                sort_first = ms;
                slowest = model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() +
                          (order == Qt::AscendingOrder ? " up" : " down");
            }
        }
    }
    // The bare sorted query for the slowest column.
    std::printf("sorting by each column both ways: longest GUI stall %.1f ms (goal <= 50 ms); slowest first rows %.1f ms (%s)\n",
                sort_stall, sort_first, slowest.c_str());
    const bool ok = worst_first <= 200 && scroll_stall <= 50 && sort_stall <= 50;
    std::printf("%s\n", ok ? "goals met" : "goals NOT met");
    return 0;
}
