#pragma once

#include <QString>

#include "utils/row.h"

namespace orsanel {

// What made a prospect's score, one criterion a line ("+10 siege"), then the total, from the
// rules that compute it. When the stored score of `row` (`prospect_score`) is not what the rules
// give today (the company aged since the scores were last recalculated, at start), a last line says so.
QString score_explanation(const Row& row);

}  // namespace orsanel
