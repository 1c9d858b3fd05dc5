#pragma once

#include <map>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/connection.h"

namespace orsanel::test {

// Every row of every table of a store (the copy's table list), sorted, each cell written
// with its kind (null, integer, real, text) and its exact bytes, so that two stores compare
// equal only when every value of every row is the same value of the same kind.
using StoreDump = std::map<std::string, std::vector<std::string>>;
StoreDump dump_store(Connection& store);

// `dump` as a copy writes it: the legacy key settings empty.
StoreDump with_keys_scrubbed(StoreDump dump);

// Number of rows per table of `dump`.
std::map<std::string, std::size_t> row_counts(const StoreDump& dump);

// Fills an empty prepared store with rows in every table: gaps in the ids, null values, text with
// accents, quotes, line breaks and JSON in `raw_source`, the legacy key settings holding a key,
// and more than one page of rows (StoreCopy::PAGE_ROWS) in the companies, the list memberships
// (a two-column key) and the settings (a text key).
void fill_every_table(Connection& store);

// The highest id of the companies, then the id that a new company (added here) receives.
std::pair<std::int64_t, std::int64_t> highest_and_next_company_id(Connection& store);

}  // namespace orsanel::test
