#pragma once

#include <memory>

#include "database/connection.h"
#include "database/repositories/company_repository.h"
#include "database/search_filters.h"
#include "services/sirene_service.h"
#include "utils/row.h"

namespace orsanel {

// One search and the saving of everything it found. Built anew for each search or watch run,
// with the current API key and settings; runs wholly on its caller's thread (a worker, or the
// scheduled run's main thread). Network work holds no database lock.
class CompanyService {
public:
    CompanyService(std::shared_ptr<Connection> conn, std::shared_ptr<SireneService> sirene_service);
    virtual ~CompanyService() = default;

    // The company records found, in the API's order, each carrying `id` once saved. Errors of the
    // search (nothing written) and of the store (whole batch rolled back) reach the caller unchanged.
    // With a monitor on the Sirene client: reports Stage::Saving before the save, and throws
    // SearchCancelled, saving nothing, when cancelled before the save or during it.
    virtual Rows search_and_save(const SearchFilters& filters);

    CompanyRepository company_repository;
    std::shared_ptr<SireneService> sirene_service;
};

}  // namespace orsanel
