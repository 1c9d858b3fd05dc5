/*
 * Applies the scoring rules to a row again and lays the result out as text, one line per criterion
 * and then the sum.
 */
#include "gui/prospects/score_text.h"

#include <QStringList>

#include "utils/scoring.h"

namespace orsanel {

QString score_explanation(const Row& row)
{
    QStringList lines;
    int total = 0;
    for (const auto& criterion : score_criteria(row)) {
        lines << QString::fromStdString(criterion.text());
        total += criterion.points;
    }
    if (lines.isEmpty()) lines << QStringLiteral("Aucun critere rempli");
    lines << QStringLiteral("= %1 / 100").arg(total);
    const auto stored = row.integer("prospect_score");
    // With 45 stored and 40 computed the remark shows 45; a row without that column gets no
    // remark.
    if (row.contains("prospect_score") && stored != total) {
        lines << QStringLiteral("(score enregistre : %1, recalcule au prochain demarrage)").arg(stored);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orsanel
