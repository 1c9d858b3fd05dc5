#pragma once

#include <cstdint>
#include <memory>

#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// The BODACC announcements fetched for companies, keyed on their `source_id`. Used from the
// interface thread; every operation holds the connection's lock.
class BodaccRepository {
public:
    explicit BodaccRepository(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // Stores the announcements (insert, or update by `source_id`, keeping the first company and
    // creation time) in one transaction and returns how many were not stored before. An event
    // without `source_id` raises std::invalid_argument and nothing of the call is kept.
    int upsert_events(std::int64_t company_id, const Rows& events);

    // The company's announcements, latest publication first (no date last), then highest id first.
    Rows list_for_company(std::int64_t company_id);

    std::shared_ptr<Connection> conn;
};

}  // namespace orsanel
