#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "database/repositories/watch_repository.h"
#include "services/company_service.h"

namespace orsanel {

// A refused watch run; the French message is shown to the user unchanged.
class WatchServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one watch run found.
struct WatchRunResult {
    std::int64_t watch_id = 0;
    std::int64_t result_count = 0;  // records returned by the search, repeats included
    std::int64_t new_count = 0;     // companies found by this watch for the first time

    // The form written to the log: {'watch_id': 3, 'result_count': 12, 'new_count': 2}
    std::string to_string() const;
    bool operator==(const WatchRunResult&) const = default;
};

// Runs one saved watch: its filters with a concrete date range, search and save, then the new
// results. Runs on its caller's thread (the watch-run worker, or the scheduled run).
class WatchService {
public:
    WatchService(std::shared_ptr<CompanyService> company_service, WatchRepository repository);

    // Throws WatchServiceError "Veille introuvable." (before any request) when no watch has this
    // id; otherwise whatever the search, the store or the watch repository raises. A cancelled
    // search (SearchCancelled) records nothing and leaves `last_run_at` as it was.
    WatchRunResult run_now(std::int64_t watch_id);

    std::shared_ptr<CompanyService> company_service;
    WatchRepository repository;
};

}  // namespace orsanel
