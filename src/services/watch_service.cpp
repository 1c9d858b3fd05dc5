/*
 * Turns a stored watch into search filters, has the company service search and save with them,
 * then hands the ids of the returned records to the watch repository.
 */
#include "services/watch_service.h"

#include <vector>

namespace orsanel {

std::string WatchRunResult::to_string() const
{
    return "{'watch_id': " + std::to_string(watch_id) + ", 'result_count': " + std::to_string(result_count) +
           ", 'new_count': " + std::to_string(new_count) + "}";
}

WatchService::WatchService(std::shared_ptr<CompanyService> company_service, WatchRepository repository)
    : company_service(std::move(company_service)), repository(std::move(repository))
{
}

WatchRunResult WatchService::run_now(std::int64_t watch_id)
{
    auto watch = repository.get(watch_id);
    if (!watch) throw WatchServiceError("Veille introuvable.");
    SearchFilters filters = WatchRepository::filters_for(*watch);
    // The search comes before any recording because the ids recorded below are read from the
    // records it returns.
    Rows companies = company_service->search_and_save(filters);
    // One id per returned record, in the order returned; a company returned twice is listed twice.
    std::vector<std::int64_t> ids;
    ids.reserve(companies.size());
    for (const auto& company : companies) ids.push_back(company.integer("id"));
    int added = repository.record_results(watch_id, ids);
    return WatchRunResult{watch_id, static_cast<std::int64_t>(companies.size()), added};
}

}  // namespace orsanel
