#pragma once

#include <string>
#include <vector>

#include "utils/row.h"

namespace orsanel {

// How promising an establishment is as a sales prospect, with the priority it suggests.
struct CompanyScore {
    int score = 0;             // 0 to 100
    std::string priority;      // "haute", "normale" or "basse"
};

// One reason a company earns points, as a person reads it: "+10 siege".
struct ScoreCriterion {
    std::string label;  // e.g. "siege", "creee il y a 31 a 90 jours"
    int points = 0;
    // "+{points} {label}".
    std::string text() const;
};

// The criteria that hold for a company, each with its points, in the order of the rules
// (active, head office, age, staff, name, address, activity); none for a company that earns
// nothing. Reads what score_company reads, and the score is their sum: the same rules, once.
std::vector<ScoreCriterion> score_criteria(const Row& company);

// Rates a company from its own columns (`status`, `is_headquarters`, `creation_date`,
// `employee_range`, `legal_name`, `address`, `city`, `naf_code`; a missing key counts as a
// missing value). The age is measured against today's date of the program's clock.
// The score is the sum of score_criteria (the rules add up to exactly 100).
CompanyScore score_company(const Row& company);

// The priority a score suggests: 70 and more "haute", 40 to 69 "normale", below "basse".
std::string priority_for_score(int score);

}  // namespace orsanel
