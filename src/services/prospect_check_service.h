#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "database/connection.h"
#include "services/bodacc_service.h"
#include "services/search_monitor.h"
#include "services/sirene_service.h"

namespace orsanel {

// What one daily check of the pipeline did. A source that failed leaves its French message.
struct ProspectCheckResult {
    std::int64_t prospects = 0;       // prospects checked (every status but "non interesse")
    std::int64_t establishments = 0;  // establishments received again from Sirene
    std::int64_t announcements = 0;   // BODACC announcements received
    std::int64_t new_alerts = 0;
    std::string sirene_error;
    std::string bodacc_error;

    // One per source that failed.
    int failures() const { return (sirene_error.empty() ? 0 : 1) + (bodacc_error.empty() ? 0 : 1); }
};

// The daily check of the pipeline: the establishments of every prospect read again from Sirene
// (saved through the company repository, so that changes are recorded), their BODACC
// announcements published since the last check (stored as the company dialog stores them), and
// one alert per change. Runs on its caller's thread (the scheduled run, or the prospects page's
// worker); the network holds no database lock, and everything found is saved in one transaction
// at the end, so a cancelled check saves nothing. A failure of one source leaves the other's work
// whole; database failures are raised.
class ProspectCheckService {
public:
    ProspectCheckService(std::shared_ptr<Connection> conn, std::shared_ptr<SireneService> sirene,
                         std::shared_ptr<BodaccService> bodacc);

    // Progress and cancellation (SearchCancelled); none by default.
    void set_monitor(std::shared_ptr<SearchMonitor> monitor);

    ProspectCheckResult run();

private:
    std::shared_ptr<Connection> conn_;
    std::shared_ptr<SireneService> sirene_;
    std::shared_ptr<BodaccService> bodacc_;
    std::shared_ptr<SearchMonitor> monitor_;
};

}  // namespace orsanel
