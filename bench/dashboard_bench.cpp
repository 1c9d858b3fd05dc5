// "Dashboard": the reads of one dashboard refresh on a database of 1,000,000 companies, 5,000
// prospects, 20 watches, 200,000 watch results and 100,000 changes, against one
// `SELECT count(*) FROM companies` measured in the same run.
//
// With --server, the same database is first copied with the copy tool (StoreCopy, timed) into a
// throwaway PostgreSQL server on 127.0.0.1, analysed, and read there; the server is removed at
// the end (the copy takes a few GB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "services/store_copy.h"
#include "support/bench_server.h"
#include "support/big_database.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

double median_ms(const std::function<void()>& work, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool server = argc > 1 && std::string(argv[1]) == "--server";
    fs::path path = bench::big_database_path();
    // The data is laid out around its reference day: read it as of that day.
    QDateTime now(bench::big_database_reference_date(), QTime(10, 0, 0));
    set_clock([now] { return now; });

    std::unique_ptr<bench::BenchServer> pg;
    std::shared_ptr<Connection> conn;
    std::string where = path.string();
    if (server) {
        pg = std::make_unique<bench::BenchServer>(fs::temp_directory_path() /
                                                  ("orsanel-dashboard-pg-" + std::to_string(getpid())));
        const StoreAddress address = pg->fresh_database("dashboard");
        Database prepared(address);
        conn = prepared.connect();
        auto source = Connection::open(path, Connection::OpenMode::ReadOnly);
        StoreCopyResult copied;
        const double copy_s = seconds([&] { copied = StoreCopy(*source, *conn).run(); });
        // A copied database has no statistics yet: the planner needs them for these counts.
        const double analyze_s = seconds([&] { conn->exec_script("ANALYZE"); });
        std::printf("store copy to the server: %lld rows in %.1f s; ANALYZE %.1f s; database size %s\n",
                    static_cast<long long>(copied.total), copy_s, analyze_s,
                    conn->scalar("SELECT pg_size_pretty(pg_database_size(current_database()))").as_text().c_str());
        where = "PostgreSQL on 127.0.0.1 (copied from " + path.string() + ")";
    } else {
        conn = Connection::open(path);
    }
    CompanyRepository repository(conn);
    const int runs = 7;

    // One read of everything first, so that both sides start from the same warm file cache.
    conn->scalar("SELECT count(*) FROM companies");
    repository.dashboard_counts();

    double baseline = median_ms([&] { conn->scalar("SELECT count(*) FROM companies"); }, runs);

    struct Part {
        const char* name;
        std::function<void()> work;
    };
    std::size_t sink = 0;
    const std::vector<Part> parts = {
        {"dashboard_counts", [&] { sink += repository.dashboard_counts().size(); }},
        {"daily_creation_counts", [&] { sink += repository.daily_creation_counts().size(); }},
        {"top_departments", [&] { sink += repository.top_departments().size(); }},
        {"top_activities", [&] { sink += repository.top_activities().size(); }},
        {"prospect_status_counts", [&] { sink += repository.prospect_status_counts().size(); }},
        {"list_companies(20)", [&] { sink += repository.list_companies(20).size(); }},
    };
    std::printf("Dashboard on %s\n", where.c_str());
    std::printf("baseline SELECT count(*) FROM companies: %.1f ms\n", baseline);
    double parts_total = 0;
    for (const auto& part : parts) {
        double ms = median_ms(part.work, runs);
        parts_total += ms;
        std::printf("  %-24s %8.1f ms  %5.2f x\n", part.name, ms, ms / baseline);
    }
    double refresh = median_ms(
        [&] {
            for (const auto& part : parts) part.work();
        },
        runs);
    std::printf("one refresh (all of the above in a row): %.1f ms = %.2f x the baseline  [goal <= 3]\n", refresh,
                refresh / baseline);
    std::printf("(sum of the separate medians: %.1f ms; %zu values read)\n", parts_total, sink);

    Row counts = repository.dashboard_counts();
    std::printf("figures:");
    for (size_t i = 0; i < counts.size(); ++i) std::printf(" %s=%s", counts.columns()[i].c_str(), counts.at(i).as_text().c_str());
    std::printf("\n");
    set_clock(nullptr);
    conn.reset();
    pg.reset();  // the server and its copy are removed
    return 0;
}
