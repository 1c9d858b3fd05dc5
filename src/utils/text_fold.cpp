/*
 * Flattens accents and typographic variants first, then folds case, to give texts a comparable
 * form.
 */
#include "utils/text_fold.h"

namespace orsanel {

QString without_accents(const QString& text)
{
    // Canonical decomposition puts each mark after its letter, as a character of its own.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        // Canonical decomposition leaves these characters whole, so they are replaced by hand;
        // each continue moves on to the next character, past the append below.
        switch (c.unicode()) {
        case 0x0152: out += QLatin1String("OE"); continue;
        case 0x0153: out += QLatin1String("oe"); continue;
        case 0x00C6: out += QLatin1String("AE"); continue;
        case 0x00E6: out += QLatin1String("ae"); continue;
        case 0x2019: out += QLatin1Char('\''); continue;
        case 0x00A0:
        case 0x202F: out += QLatin1Char(' '); continue;
        default: break;
        }
        // "É" arrives as "E" then U+0301: the letter is kept and the mark dropped.
        if (c.category() == QChar::Mark_NonSpacing) continue;
        out += c;
    }
    return out;
}

QString search_key(const QString& text) { return without_accents(text).toCaseFolded(); }

}  // namespace orsanel
