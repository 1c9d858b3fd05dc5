#include "services/company_service.h"

namespace orsanel {

CompanyService::CompanyService(std::shared_ptr<Connection> conn, std::shared_ptr<SireneService> sirene_service)
    : company_repository(std::move(conn)), sirene_service(std::move(sirene_service))
{
}

Rows CompanyService::search_and_save(const SearchFilters& filters)
{
    Rows companies = sirene_service->search_companies(filters);
    if (companies.empty()) return companies;
    return company_repository.upsert_companies(std::move(companies));
}

}  // namespace orsanel
