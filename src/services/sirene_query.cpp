/*
 * Turns search criteria into the query texts sent as `q`. _build_query validates each criterion
 * and joins those present with AND, while _siret_queries cuts a list of known SIRETs into OR
 * queries of limited size. The functions share no state, and an invalid department or code throws
 * before any query text is returned.
 */
#include "services/sirene_query.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "services/sirene_service.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"
#include "utils/validators.h"

namespace orsanel::sirene {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// The codes of a list filter, or of its single-code fallback: cleaned, empties dropped, each
// checked by `check`, repeats removed keeping the first.
template <typename Check>
std::vector<std::string> codes_of(const std::vector<std::string>& list, const std::string& single, Check check)
{
    std::vector<std::string> out;
    // The single code counts only when the list is empty: a list holding nothing but blanks gives
    // no code at all, not the single one.
    const std::vector<std::string> given = list.empty() ? std::vector<std::string>{single} : list;
    for (const auto& raw : given) {
        std::string value = clean(std::string_view(raw));
        if (value.empty()) continue;
        // Checked before the search for repeats, so two spellings that `check` brings to the same
        // code count once.
        value = check(value);
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(std::move(value));
    }
    return out;
}

// One term alone, or several joined by OR inside parentheses.
std::string any_of(const std::vector<std::string>& terms)
{
    // The parentheses keep the OR group whole once it is joined to other criteria by AND. Callers
    // pass at least one term, since none would give "()".
    if (terms.size() == 1) return terms.front();
    std::string out = "(";
    out += join(terms, " OR ");
    out += ')';
    return out;
}

}  // namespace

bool _all_digits(const std::string& text, std::size_t count)
{
    return text.size() == count && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> _siret_queries(const std::vector<std::string>& sirets)
{
    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    for (const auto& raw : sirets) {
        const std::string siret = trim(raw);
        // The digit test comes first, so invalid texts never enter `seen`.
        if (_all_digits(siret, 14) && seen.insert(siret).second) terms.push_back("siret:" + siret);
    }
    std::vector<std::string> queries;
    // With 100 terms per query, 250 SIRETs give queries of 100, 100 and 50. When none is usable
    // the result is empty, and search_by_sirets sends nothing.
    for (std::size_t from = 0; from < terms.size(); from += SireneService::SIRETS_PER_QUERY) {
        const std::size_t to = std::min(terms.size(), from + SireneService::SIRETS_PER_QUERY);
        queries.push_back(join(std::vector<std::string>(terms.begin() + static_cast<std::ptrdiff_t>(from),
                                                        terms.begin() + static_cast<std::ptrdiff_t>(to)),
                               " OR "));
    }
    return queries;
}

std::string _build_query(const SearchFilters& filters)
{
    std::vector<std::string> parts;

    // Either bound may be missing: a start of 2024-01-01 alone gives [2024-01-01 TO *].
    const std::string start = validate_iso_date(filters.date_start);
    const std::string end = validate_iso_date(filters.date_end);
    if (!start.empty() || !end.empty())
        parts.push_back("dateCreationEtablissement:[" + (start.empty() ? "*" : start) + " TO " +
                        (end.empty() ? "*" : end) + "]");

    // Departments are checked before any NAF code, so a bad department is the error reported.
    const auto departments =
        codes_of(filters.departments, filters.department, [](const std::string& c) { return validate_department(c); });
    const auto naf_codes =
        _with_counterparts(codes_of(filters.naf_codes, filters.naf_code, [](const std::string& c) { return normalize_naf(c); }));

    if (!departments.empty()) {
        std::vector<std::string> terms;
        // The star makes the department a prefix of the commune code, so 75 matches 75056.
        for (const auto& d : departments) terms.push_back("codeCommuneEtablissement:" + d + "*");
        parts.push_back(any_of(terms));
    }

    // Activity and state are historised values: they go inside the period operator.
    std::vector<std::string> period_terms;
    if (!naf_codes.empty()) {
        std::vector<std::string> terms;
        for (const auto& n : naf_codes) terms.push_back("activitePrincipaleEtablissement:" + n);
        period_terms.push_back(any_of(terms));
    }
    if (filters.active_only_or_default()) period_terms.push_back("etatAdministratifEtablissement:A");
    // One operator holds both criteria, so the same period must satisfy them together.
    // Pager::set_query looks for the text "periode(" to decide whether to send a date, so the two
    // must change together.
    if (!period_terms.empty()) parts.push_back("periode(" + join(period_terms, " AND ") + ")");

    if (filters.headquarters_only_or_default()) parts.push_back("etablissementSiege:true");

    // With no criterion the query matches the whole register, leaving the pager's limit on
    // establishments to refuse it if too large.
    if (parts.empty()) return "*:*";
    return join(parts, " AND ");
}

std::vector<std::string> _with_counterparts(const std::vector<std::string>& codes)
{
    std::vector<std::string> out = codes;
    // Walks the given codes and not the growing `out`, so a counterpart does not bring in
    // counterparts of its own. Given codes keep their order and the added ones come after all of
    // them.
    for (const auto& code : codes)
        for (auto& other : naf_counterparts(code))
            if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(std::move(other));
    return out;
}

}  // namespace orsanel::sirene
