#pragma once

#include <regex>
#include <string>
#include <string_view>

#include <QDate>

namespace orsanel {

// The texts of the two patterns, for callers that build their own matcher (an input mask, say).
inline constexpr const char* NAF_PATTERN = "[0-9]{2}\\.?[0-9]{2}[A-Z]";
inline constexpr const char* DEPARTMENT_PATTERN = "0[1-9]|[1-8][0-9]|9[0-5]|2[AB]|97[1-6]";

// A NAF code: two digits, an optional dot, two digits, one letter; any letter case.
// Use with std::regex_match, which matches the whole text. Read-only: safe from any thread.
extern const std::regex NAF_RE;
// A department code: 01 to 95, 2A, 2B, or 971 to 976; any letter case; whole text.
extern const std::regex DEPARTMENT_RE;

// The code trimmed, upper-cased and in dotted form ("4322b" gives "43.22B"), or empty text for
// empty input. Throws std::invalid_argument "Code NAF invalide. Exemples attendus : 43.22B (NAF rev. 2) ou 62.10Y (NAF 2025)".
std::string normalize_naf(std::string_view code);

// The department code trimmed and upper-cased, or empty text for empty input. Throws
// std::invalid_argument "Departement invalide. Exemple attendu : 69, 2A ou 971".
std::string validate_department(std::string_view code);

// The date trimmed, when it is a calendar date written YYYY-MM-DD, or empty text for empty
// input. Throws std::invalid_argument "Date invalide. Exemple attendu : 2024-01-31", so that
// nothing but a date reaches a query.
std::string validate_iso_date(std::string_view text);

// Throws std::invalid_argument "La date de debut doit etre inferieure ou egale a la date de fin."
// when `start` is after `end`; equal dates pass.
void validate_date_range(const QDate& start, const QDate& end);

// The e-mail address trimmed, or empty text for empty input. An address is one "@" between a
// name and a domain holding a dot, without spaces. Throws std::invalid_argument
// "Adresse e-mail invalide. Exemple attendu : contact@entreprise.fr".
std::string validate_email(std::string_view address);

}  // namespace orsanel
