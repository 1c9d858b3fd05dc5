// "Periodic report": generate(30) over the database of a million companies
// (bench/support/big_database), against the time of its five queries alone (build_report_data)
// measured in the same run. Goal: writing the workbook and the PDF costs at most half as much
// again as the queries (generate <= 1.5 x queries).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <QGuiApplication>

#include "database/connection.h"
#include "services/report_service.h"
#include "support/big_database.h"
#include "support/timing.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;
using bench::median;
using bench::timed;

namespace {
constexpr int kRounds = 5;
}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);  // the PDF painter needs it

    const fs::path database = bench::big_database_path();
    const fs::path exports = database.parent_path() / "report-bench";
    fs::remove_all(exports);
    set_clock([] { return QDateTime(bench::big_database_reference_date(), QTime(8, 0)); });

    auto conn = Connection::open(database);
    ReportService report(conn, exports);

    // Warm-up: the first reads come from the disk, later ones from the page cache.
    auto data = report.build_report_data(30, current_time());
    std::printf("Periodic report, 30 days, over %s; %d rounds, medians\n", database.filename().c_str(), kRounds);
    for (const auto& sheet : data) std::printf("  sheet %-22s %zu rows\n", sheet.name.c_str(), sheet.rows.size());

    std::vector<double> query_times, generate_times;
    std::pair<fs::path, fs::path> files;
    for (int round = 0; round < kRounds; ++round) {
        query_times.push_back(timed([&] { data = report.build_report_data(30, current_time()); }));
        generate_times.push_back(timed([&] { files = report.generate(30); }));
    }
    const double queries = median(query_times);
    const double whole = median(generate_times);
    std::printf("baseline, the five queries alone: %.3f s\n", queries);
    std::printf("generate(30): %.3f s = %.2f x the queries  [goal <= 1.5]\n", whole, whole / queries);
    std::printf("files alone (generate minus queries): %.3f s = %.2f x the queries  [goal <= 0.5]\n", whole - queries,
                (whole - queries) / queries);
    std::printf("workbook %.1f KiB, PDF %.1f KiB\n", static_cast<double>(fs::file_size(files.first)) / 1024,
                static_cast<double>(fs::file_size(files.second)) / 1024);

    fs::remove_all(exports);
    return 0;
}
