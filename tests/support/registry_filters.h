#pragma once

#include <string>
#include <utility>
#include <vector>

#include "database/search_filters.h"

namespace orsanel::test {

// Filters that match the fake registry's generated establishments (created in 2024), active or
// not, head office or not, in the given departments (any when empty).
inline SearchFilters generated_year(std::vector<std::string> departments = {})
{
    SearchFilters filters;
    filters.date_start = "2024-01-01";
    filters.date_end = "2024-12-31";
    filters.departments = std::move(departments);
    filters.active_only = false;
    filters.headquarters_only = false;
    return filters;
}

}  // namespace orsanel::test
