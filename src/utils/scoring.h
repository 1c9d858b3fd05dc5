#pragma once

#include <string>

#include "utils/row.h"

namespace orsanel {

// How promising an establishment is as a sales prospect, with the priority it suggests.
struct CompanyScore {
    int score = 0;             // 0 to 100
    std::string priority;      // "haute", "normale" or "basse"
};

// Rates a company from its own columns (`status`, `is_headquarters`, `creation_date`,
// `employee_range`, `legal_name`, `address`, `city`, `naf_code`; a missing key counts as a
// missing value). The age is measured against today's date of the program's clock.
CompanyScore score_company(const Row& company);

// The priority a score suggests: 70 and more "haute", 40 to 69 "normale", below "basse".
std::string priority_for_score(int score);

}  // namespace orsanel
