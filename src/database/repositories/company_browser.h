#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// What the companies page asks of the stored companies. Empty texts and lists leave a filter out.
struct CompanyBrowseFilter {
    enum class State { Any, Active, Closed };
    enum class Prospect { Any, Only, Excluded };

    // Part of the name, trade name, SIREN, SIRET or city, in any letter case; 9 to 14 digits
    // (spaces ignored) name a SIREN or the start of a SIRET.
    std::string text;
    std::vector<std::string> departments;
    // Codes of either nomenclature; a code also finds its counterparts in the other one.
    std::vector<std::string> naf_codes;
    std::string created_from;  // ISO dates, inclusive
    std::string created_to;
    State state = State::Any;
    Prospect prospect = Prospect::Any;

    bool operator==(const CompanyBrowseFilter&) const = default;
};

// The order of a listing: one of sort_keys(), then the id in the same direction.
struct CompanyBrowseOrder {
    std::string key = "creation_date";
    bool ascending = false;

    bool operator==(const CompanyBrowseOrder&) const = default;
};

// What an addition of many companies to the prospects did.
struct ProspectBatchOutcome {
    std::int64_t added = 0;
    std::int64_t already = 0;  // prospects before
    std::int64_t refused = 0;  // units in partial diffusion, left out
    std::int64_t missing = 0;  // no longer stored
    std::vector<std::int64_t> added_ids;
};

// Reads the stored companies a page at a time for the companies page, and adds many companies
// to the prospects at once. Queries keep to the SQL both engines share, every value bound.
// Each operation holds the connection's lock while it runs; a connection per thread.
class CompanyBrowser {
public:
    explicit CompanyBrowser(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // The company columns a listing can be ordered by. Some have no index: their first rows
    // come from a sort of every matching row.
    static const std::vector<std::string>& sort_keys();

    // Rows of the listed columns (no `raw_source`) plus `is_prospect` (1 or 0), `limit` rows from
    // `offset` in the order given; `total`, the listing's count when known (else -1), helps
    // choose how to read a text. An unknown sort key throws std::invalid_argument.
    Rows page(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order, std::int64_t offset,
              std::int64_t limit, std::int64_t total = -1);
    // The ids of the same rows, for actions on a selection.
    std::vector<std::int64_t> ids(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order,
                                  std::int64_t offset, std::int64_t limit);
    std::int64_t count(const CompanyBrowseFilter& filter);
    // The companies that are prospects.
    std::vector<std::int64_t> prospect_company_ids();
    // Every column of one company, or nothing once it is gone.
    std::optional<Row> company(std::int64_t company_id);

    // Makes each company a prospect ("nouveau", scored) in one transaction; a company already a
    // prospect is left as it is and counted, repeats count once. On any failure nothing is added.
    ProspectBatchOutcome add_prospects(const std::vector<std::int64_t>& company_ids);

    std::shared_ptr<Connection> conn;

    // Departments and activities naming at most this many rows are searched through their indexes.
    static constexpr std::int64_t FEW_ROWS = 5000;
    // The rows of a listing's order in which a text's first rows are looked for first.
    static constexpr std::int64_t WINDOW = 20000;
};

// The case-insensitive "contains" condition on `column`, with its bound pattern made by
// contains_pattern(): `lower(column) LIKE ? ESCAPE '\'`, which both engines read alike.
std::string contains_ignoring_case(const std::string& column);
// "%text%" lowered, with the user's "%", "_" and "\" matched as themselves.
std::string contains_pattern(const std::string& text);

}  // namespace orsanel
