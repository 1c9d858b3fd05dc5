/*
 * Runs one company search and hands what it found to the repository, whose rows go back to the
 * caller. When the Sirene client carries a monitor, cancellation is checked around the search and
 * inside the save as well.
 */
#include "services/company_service.h"

namespace orsanel {

CompanyService::CompanyService(std::shared_ptr<Connection> conn, std::shared_ptr<SireneService> sirene_service)
    : company_repository(std::move(conn)), sirene_service(std::move(sirene_service))
{
}

Rows CompanyService::search_and_save(const SearchFilters& filters)
{
    const std::shared_ptr<SearchMonitor> monitor = sirene_service->monitor();
    Rows companies = sirene_service->search_companies(filters);
    if (monitor) monitor->throw_if_cancelled();
    // Nothing found ends here, so no Saving stage is reported and the repository is not called.
    if (companies.empty()) return companies;
    if (!monitor) return company_repository.upsert_companies(std::move(companies));
    const auto count = static_cast<std::int64_t>(companies.size());
    monitor->report({SearchProgress::Stage::Saving, count, count, 0});
    monitor->throw_if_cancelled();
    // A cancel during the save rolls the whole batch back: nothing of the search stays.
    return company_repository.upsert_companies(std::move(companies), [&monitor] { monitor->throw_if_cancelled(); });
}

}  // namespace orsanel
