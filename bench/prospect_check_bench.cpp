// The daily check of 5,000 prospects against the fake registries (in this process): the requests
// it makes to Sirene and to BODACC, its time, and its share of the run's Sirene quota beside the
// watches' own requests (three watches over the 25,000 establishments served). Baseline measured
// in the same run: the same 5,000 prospects read one request per establishment and per SIREN, as
// a client without grouped look-ups would. The quota's waits are counted on a simulated clock (the
// sleeper moves it instead of sleeping), so the figures give the wall time the quota would impose
// without this benchmark waiting for it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/bodacc_service.h"
#include "services/company_service.h"
#include "services/prospect_check_service.h"
#include "services/sirene_pacer.h"
#include "services/sirene_service.h"
#include "services/watch_service.h"
#include "support/resources.h"
#include "support/timing.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

constexpr std::size_t kServed = 25'000;
constexpr std::size_t kProspects = 5'000;

// A clock that the quota's waits move forward instead of sleeping; it also follows real time.
struct SimulatedClock {
    std::chrono::milliseconds waited{0};
    QDateTime start = QDateTime::currentDateTime();
    std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();

    QDateTime now() const
    {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real_start);
        return start.addMSecs((real + waited).count());
    }
};

struct Figures {
    std::size_t sirene = 0;
    std::size_t bodacc = 0;
    double seconds = 0;
    double quota_wait_seconds = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::use_build_resources();
    const fs::path dir = fs::temp_directory_path() / ("orsanel-check-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    qputenv("LOCALAPPDATA", QByteArray::fromStdString((dir / "local").string()));

    auto clock = std::make_shared<SimulatedClock>();
    set_clock([clock] { return clock->now(); });
    set_sleeper([clock](std::chrono::milliseconds duration) { clock->waited += duration; });

    fake::FakeRegistry registry;
    // The registry's quota runs on the same simulated time as the client's waits.
    registry.set_clock([clock] { return clock->now().toMSecsSinceEpoch(); });
    fake::GeneratorOptions options;
    options.departments = {"69", "13", "33", "44", "59"};
    std::vector<fake::Json> served = fake::generate_establishments(kServed, 20261215, options);
    registry.set_establishments(served);

    Database db(dir / "orsanel.db");
    auto conn = db.connect();
    const std::string sirene_url = registry.sirene_base_url();
    const std::string bodacc_url = registry.bodacc_records_url();

    // The watches of the run: three departments over the served year.
    WatchRepository watches(conn);
    for (const char* department : {"69", "13", "33"}) {
        SearchFilters filters;
        filters.date_start = "2024-01-01";
        filters.date_end = "2024-12-31";
        filters.departments = {department};
        filters.active_only = false;
        watches.create(std::string("Veille ") + department, filters);
    }
    SirenePacer::shared().reset();
    registry.clear_requests();
    auto before = clock->waited;
    const double watch_seconds = bench::timed([&] {
        auto service = std::make_shared<CompanyService>(conn, std::make_shared<SireneService>("cle", 20, 1000, sirene_url));
        WatchService run(service, watches);
        for (const auto& watch : watches.list_active()) run.run_now(watch.integer("id"));
    });
    const std::size_t watch_requests = registry.request_count(fake::Endpoint::Sirene);
    const double watch_wait = std::chrono::duration<double>(clock->waited - before).count();

    // 5,000 of the stored companies become prospects.
    {
        ProspectRepository prospects(conn);
        Rows companies = conn->query("SELECT id FROM companies ORDER BY id LIMIT ?", {static_cast<long long>(kProspects)});
        Transaction transaction(*conn);
        for (const auto& company : companies) prospects.add(company.integer("id"));
        transaction.commit();
    }
    const Rows checked = conn->query("SELECT c.siret, c.siren FROM prospects p JOIN companies c ON c.id = p.company_id");

    // The check as the scheduled run makes it, from a fresh quota window after the watches.
    Figures check;
    {
        SirenePacer::shared().reset();
        registry.clear_requests();
        before = clock->waited;
        ProspectCheckService service(conn, std::make_shared<SireneService>("cle", 20, 1000, sirene_url),
                                     std::make_shared<BodaccService>(20, bodacc_url));
        ProspectCheckResult result;
        check.seconds = bench::timed([&] { result = service.run(); });
        check.sirene = registry.request_count(fake::Endpoint::Sirene);
        check.bodacc = registry.request_count(fake::Endpoint::Bodacc);
        check.quota_wait_seconds = std::chrono::duration<double>(clock->waited - before).count();
        std::printf("check: %lld prospects, %lld establishments, %lld announcements, %lld new alerts, failures %d\n",
                    static_cast<long long>(result.prospects), static_cast<long long>(result.establishments),
                    static_cast<long long>(result.announcements), static_cast<long long>(result.new_alerts),
                    result.failures());
    }

    // Baseline: one request per establishment and one per SIREN, over the same client code.
    Figures baseline;
    {
        SirenePacer::shared().reset();
        registry.clear_requests();
        before = clock->waited;
        SireneService sirene("cle", 20, 1000, sirene_url);
        BodaccService bodacc(20, bodacc_url);
        baseline.seconds = bench::timed([&] {
            for (const auto& row : checked) {
                sirene.search_by_sirets({row.text("siret")});
                bodacc.search_by_siren(row.text("siren"));
            }
        });
        baseline.sirene = registry.request_count(fake::Endpoint::Sirene);
        baseline.bodacc = registry.request_count(fake::Endpoint::Bodacc);
        baseline.quota_wait_seconds = std::chrono::duration<double>(clock->waited - before).count();
    }

    const double quota_per_minute = SirenePacer::MAX_REQUESTS;
    std::printf("\nwatches (3, %zu establishments served): %zu Sirene requests, %.2f s work, %.0f s quota wait\n", kServed,
                watch_requests, watch_seconds, watch_wait);
    std::printf("daily check of %zu prospects: %zu Sirene + %zu BODACC requests, %.2f s work, %.0f s quota wait\n",
                checked.size(), check.sirene, check.bodacc, check.seconds, check.quota_wait_seconds);
    std::printf("  Sirene quota: %.1f minute(s) of the %d-a-minute quota; %.0f%% of the run's Sirene requests\n",
                check.sirene / quota_per_minute, SirenePacer::MAX_REQUESTS,
                100.0 * check.sirene / static_cast<double>(check.sirene + watch_requests));
    std::printf("baseline, one request per prospect: %zu Sirene + %zu BODACC requests, %.2f s work, %.0f s quota wait\n",
                baseline.sirene, baseline.bodacc, baseline.seconds, baseline.quota_wait_seconds);
    std::printf("ratio check / baseline: requests %.3f, work time %.3f, quota wait %.3f\n",
                static_cast<double>(check.sirene + check.bodacc) / static_cast<double>(baseline.sirene + baseline.bodacc),
                check.seconds / baseline.seconds,
                baseline.quota_wait_seconds > 0 ? check.quota_wait_seconds / baseline.quota_wait_seconds : 0.0);

    set_clock(nullptr);
    set_sleeper(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
