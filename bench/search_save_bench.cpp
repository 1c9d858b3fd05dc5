// "Search and save": 25,000 establishments served by the fake registry in pages of 1000, saved
// by CompanyService::search_and_save into an empty database, then again with 10% of them changed
// in tracked fields. Baselines measured in the same run: (a) the same pages fetched with libcurl
// and nothing else, (b) the same 25,000 rows inserted with one prepared INSERT in one transaction.
//
// With --server, the same saves go into a throwaway PostgreSQL server on 127.0.0.1 (started here
// with the tests' script), and baseline (b) is the same rows sent with one COPY in one transaction.
//
// The registry runs in a child process, so that this process's peak memory is the client's alone.
#include <sqlite3.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <libpq-fe.h>

#include "database/database.h"
#include "database/schema.h"
#include "fake_registry/fake_registry.h"
#include "services/company_service.h"
#include "services/search_monitor.h"
#include "services/sirene_pacer.h"
#include "services/sirene_service.h"
#include "database/repositories/raw_source_text.h"
#include "support/bench_server.h"
#include "support/resources.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

constexpr std::size_t kEstablishments = 25'000;
constexpr int kPageSize = 1000;

// Rounds of each measure (the median is reported); ORSANEL_BENCH_ROUNDS may lower it for profiling.
int rounds()
{
    const char* text = std::getenv("ORSANEL_BENCH_ROUNDS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 3;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Kernel figures of this process, in bytes.
std::int64_t status_bytes(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
    return -1;
}

// Starts a new peak: the kernel's high-water mark drops to the current resident size.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct Registry {
    pid_t pid = -1;
    int release_fd = -1;
    int original_port = 0;
    int changed_port = 0;
};

// The child serves the 25,000 establishments on one port and the changed copy on another, until
// the parent closes its end of the pipe.
Registry start_registry()
{
    int ports[2];
    int release[2];
    // Closed on exec: a server started later by a script must not hold the release pipe open.
    if (pipe2(ports, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(ports[0]);
        close(release[1]);
        fake::GeneratorOptions options;
        options.date_from = "2024-01-01";
        options.date_to = "2024-12-31";
        auto establishments = fake::generate_establishments(kEstablishments, 20250630, options);
        auto changed = establishments;
        fake::change_establishments(changed, 77, 0.10);
        fake::FakeRegistry original;
        fake::FakeRegistry later;
        // Many searches in a row, each as a fresh process's: the registry's quota is not measured here.
        fake::SireneBehaviour unlimited;
        unlimited.quota = 0;
        original.set_behaviour(unlimited);
        later.set_behaviour(unlimited);
        original.set_establishments(establishments);
        later.set_establishments(changed);
        int out[2] = {original.port(), later.port()};
        if (write(ports[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ports[1]);
    close(release[0]);
    Registry registry;
    registry.pid = pid;
    registry.release_fd = release[1];
    int in[2];
    if (read(ports[0], in, sizeof in) != static_cast<ssize_t>(sizeof in)) throw std::runtime_error("registry failed");
    close(ports[0]);
    registry.original_port = in[0];
    registry.changed_port = in[1];
    return registry;
}

void stop_registry(Registry& registry)
{
    close(registry.release_fd);
    int status = 0;
    waitpid(registry.pid, &status, 0);
}

std::string sirene_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/api-sirene/3.11"; }

SearchFilters bench_filters()
{
    SearchFilters filters;
    filters.date_start = "2024-01-01";
    filters.date_end = "2024-12-31";
    filters.active_only = false;  // every establishment served matches
    return filters;
}

// ---- Baseline (a): the same requests as the client makes, bodies counted and dropped ----

struct Fetched {
    std::int64_t bytes = 0;
    int pages = 0;
};

struct Sink {
    std::int64_t bytes = 0;
    std::string head;  // the first bytes of the body: the header with the next cursor
};

size_t sink_write(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    sink->bytes += static_cast<std::int64_t>(n);
    if (sink->head.size() < 4096) sink->head.append(data, std::min(n, 4096 - sink->head.size()));
    return n;
}

std::string next_cursor(const std::string& head)
{
    const std::string key = "\"curseurSuivant\":\"";
    size_t at = head.find(key);
    if (at == std::string::npos) return {};
    size_t begin = at + key.size();
    return head.substr(begin, head.find('"', begin) - begin);
}

Fetched fetch_pages(int port, const std::string& query)
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "X-INSEE-Api-Key-Integration: bench-key");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sink_write);
    char* q = curl_easy_escape(curl, query.c_str(), static_cast<int>(query.size()));
    const std::string base = sirene_url(port) + "/siret?q=" + q + "&nombre=" + std::to_string(kPageSize);
    curl_free(q);
    Fetched fetched;
    auto get = [&](const std::string& url) {
        Sink sink;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("baseline fetch failed");
        fetched.bytes += sink.bytes;
        ++fetched.pages;
        return sink;
    };
    // Like the client: a first page by rank, which tells that the results go past the rank
    // ceiling, then every page by cursor until the cursor stops moving.
    get(base + "&debut=0");
    std::string cursor = "*";
    while (true) {
        char* escaped = curl_easy_escape(curl, cursor.c_str(), static_cast<int>(cursor.size()));
        Sink page = get(base + "&curseur=" + escaped);
        curl_free(escaped);
        std::string next = next_cursor(page.head);
        if (next.empty() || next == cursor) break;
        cursor = next;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return fetched;
}

// ---- Baseline (b): one prepared INSERT, one transaction ----

using StoredRow = std::vector<std::string>;

std::vector<StoredRow> read_rows(const StoreAddress& address)
{
    auto conn = Connection::open(address);
    std::vector<StoredRow> rows;
    auto stmt = conn->prepare(
        "SELECT siren, siret, legal_name, trade_name, creation_date, activity_start_date, naf_code, naf_label, "
        "address, postal_code, city, department, region, legal_form, employee_range, is_headquarters, status, "
        "first_seen_at, last_seen_at, raw_source FROM companies ORDER BY id");
    while (stmt.step()) {
        StoredRow row;
        for (int i = 0; i < 20; ++i) row.push_back(stmt.column(i).as_text());
        rows.push_back(std::move(row));
    }
    return rows;
}

// `page_indexes`: with the companies page's indexes, as the save writes them; without them, what
// those indexes add to the floor shows.
double insert_rows(const fs::path& path, const std::vector<StoredRow>& rows, bool page_indexes = true)
{
    Database schema(path);
    if (!page_indexes) schema.connect()->exec_script(drop_indexes_sql(COMPANIES_PAGE_INDEXES_SQL));
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO companies (siren, siret, legal_name, trade_name, creation_date, "
                       "activity_start_date, naf_code, naf_label, address, postal_code, city, department, region, "
                       "legal_form, employee_range, is_headquarters, status, first_seen_at, last_seen_at, raw_source) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &stmt, nullptr);
    for (const auto& row : rows) {
        for (int i = 0; i < 20; ++i) {
            const std::string& v = row[static_cast<size_t>(i)];
            if (i == 15) sqlite3_bind_int64(stmt, i + 1, std::stoll(v));
            else sqlite3_bind_text(stmt, i + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    double elapsed = seconds_since(start);
    sqlite3_close(db);
    return elapsed;
}

// On the server: the same rows with one COPY in one transaction, into the program's schema.
void copy_field(std::string& line, const std::string& value)
{
    for (char c : value) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}

double copy_rows(const StoreAddress& address, const std::vector<StoredRow>& rows)
{
    Database schema(address);
    PGconn* conn = PQconnectdb(address.conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
    auto check = [&](PGresult* result, ExecStatusType wanted) {
        if (PQresultStatus(result) != wanted) throw std::runtime_error(PQerrorMessage(conn));
        PQclear(result);
    };
    auto start = std::chrono::steady_clock::now();
    check(PQexec(conn, "BEGIN"), PGRES_COMMAND_OK);
    check(PQexec(conn, "COPY companies (siren, siret, legal_name, trade_name, creation_date, activity_start_date, "
                       "naf_code, naf_label, address, postal_code, city, department, region, legal_form, "
                       "employee_range, is_headquarters, status, first_seen_at, last_seen_at, raw_source) FROM STDIN"),
          PGRES_COPY_IN);
    std::string line;
    for (const auto& row : rows) {
        line.clear();
        for (int i = 0; i < 20; ++i) {
            if (i) line += '\t';
            copy_field(line, row[static_cast<size_t>(i)]);
        }
        line += '\n';
        if (PQputCopyData(conn, line.data(), static_cast<int>(line.size())) != 1)
            throw std::runtime_error(PQerrorMessage(conn));
    }
    if (PQputCopyEnd(conn, nullptr) != 1) throw std::runtime_error(PQerrorMessage(conn));
    check(PQgetResult(conn), PGRES_COMMAND_OK);
    check(PQexec(conn, "COMMIT"), PGRES_COMMAND_OK);
    double elapsed = seconds_since(start);
    PQfinish(conn);
    return elapsed;
}

// ---- The measured operation ----

struct Saved {
    double seconds;
    std::size_t records;
    std::int64_t changes;
    std::int64_t peak;  // VmHWM over the call, when measured
    double store_seconds;  // from the Saving report to the end: the write transaction
    int pacing_waits;      // Waiting reports: the quota pacing must not slow a search of 27 requests
};

// `measure_memory`: the heap that earlier rounds freed is first given back to the system, so
// that the peak read is this save's own, as in a fresh process (without it the allocator keeps
// that heap resident and the peak reads the earlier rounds' leftovers). Only the first round
// measures memory: the other rounds time the saves in a heap already in use, as before.
Saved search_and_save(const StoreAddress& address, int port, bool measure_memory)
{
    Database db(address);
    auto conn = db.connect();
    auto sirene = std::make_shared<SireneService>("bench-key", 20, kPageSize, sirene_url(port));
    // As the interface runs it: with a monitor. Each search starts with the quota of a fresh
    // process, as a user's search does (the bench makes many searches in a row).
    auto monitor = std::make_shared<SearchMonitor>();
    std::chrono::steady_clock::time_point saving_from;
    int waits = 0;
    monitor->set_progress_callback([&](const SearchProgress& p) {
        if (p.stage == SearchProgress::Stage::Saving) saving_from = std::chrono::steady_clock::now();
        if (p.stage == SearchProgress::Stage::Waiting) ++waits;
    });
    sirene->set_monitor(monitor);
    SirenePacer::shared().reset();
    CompanyService service(conn, sirene);
    if (measure_memory) malloc_trim(0);
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    Rows saved = service.search_and_save(bench_filters());
    double elapsed = seconds_since(start);
    double store = seconds_since(saving_from);
    std::size_t records = saved.size();
    std::int64_t peak = status_bytes("VmHWM");
    std::int64_t changes = conn->scalar("SELECT count(*) FROM company_changes").as_int();
    return {elapsed, records, changes, peak, store, waits};
}

// Where the time of a first save goes: the search (requests, JSON decoding, normalisation) and
// the store (the batch upsert).
void breakdown(const StoreAddress& address, int port)
{
    Database db(address);
    auto conn = db.connect();
    SireneService sirene("bench-key", 20, kPageSize, sirene_url(port));
    SirenePacer::shared().reset();
    auto start = std::chrono::steady_clock::now();
    Rows records = sirene.search_companies(bench_filters());
    double search = seconds_since(start);
    std::int64_t after_search = status_bytes("VmRSS");
    // The store writes each raw_source as ASCII JSON text: that share of its time, alone.
    start = std::chrono::steady_clock::now();
    std::size_t text_bytes = 0;
    for (const auto& record : records) text_bytes += raw_source_text(record).size();
    double serialise = seconds_since(start);
    CompanyRepository repository(conn);
    start = std::chrono::steady_clock::now();
    records = repository.upsert_companies(std::move(records));
    double store = seconds_since(start);
    std::printf("breakdown of a first save: search %.3f s (resident %.1f MiB holding the records), store %.3f s, "
                "of which raw_source as JSON text %.3f s (%.1f MiB)\n",
                search, mib(after_search), store, serialise, mib(static_cast<std::int64_t>(text_bytes)));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool server = argc > 1 && std::string(argv[1]) == "--server";
    fs::path dir = fs::temp_directory_path() / ("orsanel-search-save-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("LOCALAPPDATA", (dir / "localappdata").c_str(), 1);
    bench::use_build_resources();
    Registry registry = start_registry();  // before any thread of this process
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::unique_ptr<bench::BenchServer> pg;
    if (server) pg = std::make_unique<bench::BenchServer>(dir / "pg");
    // A file of the folder, or a database of the same name on the server.
    auto store = [&](const std::string& name) -> StoreAddress {
        if (!pg) return dir / (name + ".db");
        return pg->fresh_database(name);
    };
    auto drop = [&](const std::string& name) {
        if (pg) pg->drop(name);
        else fs::remove(dir / (name + ".db"));
    };

    std::cout << "Search and save: " << kEstablishments << " establishments in pages of " << kPageSize
              << (server ? ", into PostgreSQL on 127.0.0.1\n" : "\n");
    std::cout << "resident size at start: " << mib(status_bytes("VmRSS")) << " MiB\n";

    std::vector<double> first, changed, fetch, insert, insert_bare, first_store, changed_store;
    int pacing_waits = 0;
    std::int64_t first_peak = 0, changed_peak = 0;
    std::size_t records = 0;
    std::int64_t changes = 0;
    for (int round = 0; round < rounds(); ++round) {
        const std::string name = "round" + std::to_string(round);
        const StoreAddress path = store(name);
        Saved a = search_and_save(path, registry.original_port, round == 0);
        Saved b = search_and_save(path, registry.changed_port, round == 0);
        first.push_back(a.seconds);
        changed.push_back(b.seconds);
        first_store.push_back(a.store_seconds);
        changed_store.push_back(b.store_seconds);
        pacing_waits += a.pacing_waits + b.pacing_waits;
        if (round == 0) {
            first_peak = a.peak;
            changed_peak = b.peak;
        }
        records = a.records;
        changes = b.changes;
        if (round == 0) {
            // Baseline (b) inserts exactly the rows the first save stored.
            std::vector<StoredRow> rows;
            if (pg) {
                rows = read_rows(path);
            } else {
                fs::path copy = dir / "first.db";
                fs::copy_file(path.path, copy);
                rows = read_rows(copy);
            }
            for (int i = 0; i < rounds(); ++i) {
                const std::string target = "insert" + std::to_string(i);
                if (pg) {
                    insert.push_back(copy_rows(store(target), rows));
                    drop(target);
                } else {
                    const fs::path file = dir / (target + ".db");
                    insert.push_back(insert_rows(file, rows));
                    fs::remove(file);
                    insert_bare.push_back(insert_rows(file, rows, false));
                    fs::remove(file);
                }
            }
        }
        drop(name);
    }
    const std::string query = SireneService("bench-key")._build_query(bench_filters());
    Fetched fetched;
    for (int i = 0; i < rounds(); ++i) {
        auto start = std::chrono::steady_clock::now();
        fetched = fetch_pages(registry.original_port, query);
        fetch.push_back(seconds_since(start));
    }
    breakdown(store("breakdown"), registry.original_port);
    drop("breakdown");
    stop_registry(registry);

    double a = median(fetch);
    double b = median(insert);
    double base = a + b;
    double t1 = median(first);
    double t2 = median(changed);
    std::int64_t memory_goal = fetched.bytes * 6 / 5 + 64 * 1024 * 1024;
    std::printf("records saved: %zu, change rows on the second save: %lld\n", records, static_cast<long long>(changes));
    std::printf("baseline (a) fetch with libcurl: %.3f s (%d requests, %.1f MiB received)\n", a, fetched.pages,
                mib(fetched.bytes));
    if (server) {
        std::printf("baseline (b) one COPY, one transaction: %.3f s\n", b);
    } else {
        std::printf("baseline (b) one INSERT, one transaction: %.3f s (%.3f s without the companies page's indexes)\n",
                    b, median(insert_bare));
    }
    std::printf("first save into an empty database: %.3f s = %.2f x (a+b)  [goal <= %s]\n", t1, t1 / base,
                server ? "1.5" : "1.25");
    std::printf("save with 10%% changed: %.3f s = %.2f x (a+b)  [goal <= 3]\n", t2, t2 / base);
    std::printf("write transaction of the save (Saving report to the end, what a second writer waits for): "
                "first %.3f s, with changes %.3f s; pacing waits during the searches: %d\n",
                median(first_store), median(changed_store), pacing_waits);
    std::printf("peak resident size, first save: %.1f MiB; with changes: %.1f MiB; goal <= %.1f MiB "
                "(1.2 x received + 64 MiB): %.2f x the goal\n",
                mib(first_peak), mib(changed_peak), mib(memory_goal),
                static_cast<double>(std::max(first_peak, changed_peak)) / static_cast<double>(memory_goal));
    pg.reset();
    fs::remove_all(dir);
    curl_global_cleanup();
    return 0;
}
