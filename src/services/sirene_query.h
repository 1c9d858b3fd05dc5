#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "database/search_filters.h"

namespace orsanel::sirene {

// The `q` of a multi-criteria search. Throws std::invalid_argument for an invalid department or
// NAF code, a department being checked before any code.
std::string _build_query(const SearchFilters& filters);
// True when `text` is exactly `count` decimal digits (a SIRET has 14, a SIREN 9).
bool _all_digits(const std::string& text, std::size_t count);
// The look-up queries of known SIRETs (14 digits; others and repeats are left out), in order:
// SireneService::SIRETS_PER_QUERY `siret:` terms OR'ed in each.
std::vector<std::string> _siret_queries(const std::vector<std::string>& sirets);
// The NAF codes a search asks for: those given, each followed by its counterparts in the other
// nomenclature (so a search finds the same establishments whichever day INSEE switches).
std::vector<std::string> _with_counterparts(const std::vector<std::string>& codes);

}  // namespace orsanel::sirene
