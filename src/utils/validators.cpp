/*
 * Checks user-style text and returns it in a cleaned form, or throws std::invalid_argument with a
 * message in French. The text checks share one path: trim, let an empty result through as empty,
 * then test everything that remains. The date range check works on dates that are already parsed
 * and returns nothing.
 */
#include "utils/validators.h"

#include <stdexcept>

#include "utils/helpers.h"

namespace orsanel {

namespace {

std::regex whole_text_pattern(const char* alternatives)
{
    // Grouped so that an alternation cannot escape the whole-text match.
    return std::regex(std::string("(?:") + alternatives + ")", std::regex::ECMAScript | std::regex::icase);
}

}  // namespace

const std::regex NAF_RE = whole_text_pattern(NAF_PATTERN);
const std::regex DEPARTMENT_RE = whole_text_pattern(DEPARTMENT_PATTERN);

std::string normalize_naf(std::string_view code)
{
    std::string value = to_upper_ascii(trim(code));
    if (value.empty()) return value;  // no activity restriction
    // Runs before the match so that both spellings end alike: "4322B" has five characters and no
    // dot at index 2, so it becomes "43.22B". "43.2B" already has its dot there, stays as it is
    // and fails the match.
    if (value.size() == 5 && value[2] != '.') value.insert(2, 1, '.');
    if (!std::regex_match(value, NAF_RE)) {
        throw std::invalid_argument("Code NAF invalide. Exemples attendus : 43.22B (NAF rev. 2) ou 62.10Y (NAF 2025)");
    }
    return value;
}

std::string validate_department(std::string_view code)
{
    std::string value = to_upper_ascii(trim(code));
    if (!value.empty() && !std::regex_match(value, DEPARTMENT_RE)) {
        throw std::invalid_argument("Departement invalide. Exemple attendu : 69, 2A ou 971");
    }
    return value;
}

std::string validate_email(std::string_view address)
{
    static const std::regex EMAIL_RE("[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+");
    std::string value = trim(address);
    if (!value.empty() && !std::regex_match(value, EMAIL_RE)) {
        throw std::invalid_argument("Adresse e-mail invalide. Exemple attendu : contact@entreprise.fr");
    }
    return value;
}

std::string validate_iso_date(std::string_view text)
{
    std::string value = trim(text);
    if (!value.empty() && !parse_iso_date(value)) {
        throw std::invalid_argument("Date invalide. Exemple attendu : 2024-01-31");
    }
    return value;
}

void validate_date_range(const QDate& start, const QDate& end)
{
    if (start > end) {
        throw std::invalid_argument("La date de debut doit etre inferieure ou egale a la date de fin.");
    }
}

}  // namespace orsanel
