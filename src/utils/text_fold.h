#pragma once

#include <QString>

namespace orsanel {

// Text as the interface writes it, without accents: marks taken off the letters ("Rhône" gives
// "Rhone", "Élevage" "Elevage"), the ligatures œ and æ spelt out, the typographic apostrophe and
// the no-break spaces of INSEE's labels made plain.
QString without_accents(const QString& text);

// What a filter compares: the text without accents, case-folded, so that "rhone", "RHONE" and
// "Rhône" give the same key.
QString search_key(const QString& text);

}  // namespace orsanel
