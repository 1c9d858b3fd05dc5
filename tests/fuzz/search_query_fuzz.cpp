// The Sirene query built from any filter values: either a validator refuses them with its
// message, or the query holds nothing but what its grammar allows.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <QDate>

#include "fuzz_support.h"
#include "services/sirene_service.h"
#include "utils/helpers.h"

using namespace orsanel;

namespace {

// Input: fields separated by line breaks: date_start, date_end, departments (comma-separated),
// naf_codes (comma-separated), department, naf_code, and a last field whose first byte gives
// the two flags and whether each is present.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

SearchFilters filters_of(const std::string& input)
{
    std::vector<std::string> fields = split(input, '\n');
    fields.resize(7);
    SearchFilters f;
    f.date_start = fields[0];
    f.date_end = fields[1];
    if (!fields[2].empty()) f.departments = split(fields[2], ',');
    if (!fields[3].empty()) f.naf_codes = split(fields[3], ',');
    f.department = fields[4];
    f.naf_code = fields[5];
    const unsigned flags = fields[6].empty() ? 0u : static_cast<unsigned char>(fields[6][0]);
    if (flags & 1u) f.active_only = (flags & 2u) != 0;
    if (flags & 4u) f.headquarters_only = (flags & 8u) != 0;
    return f;
}

const std::regex& grammar()
{
    static const std::string date = R"(\d{4}-\d{2}-\d{2})";
    static const std::string department = R"(codeCommuneEtablissement:(?:0[1-9]|[1-8][0-9]|9[0-5]|2[AB]|97[1-6])\*)";
    static const std::string naf = R"(activitePrincipaleEtablissement:[0-9]{2}\.[0-9]{2}[A-Z])";
    static const std::string state = "etatAdministratifEtablissement:A";
    auto any_of = [](const std::string& term) { return "(?:" + term + "|\\(" + term + "(?: OR " + term + ")+\\))"; };
    static const std::string date_part =
        "dateCreationEtablissement:\\[(?:" + date + " TO (?:" + date + "|\\*)|\\* TO " + date + ")\\]";
    static const std::string period_part =
        "periode\\((?:" + any_of(naf) + "(?: AND " + state + ")?|" + state + ")\\)";
    static const std::string parts[] = {date_part, any_of(department), period_part, "etablissementSiege:true"};
    // The parts in their order, each optional, joined by " AND ", at least one; or "*:*".
    std::string alternatives;
    for (std::size_t first = 0; first < 4; ++first) {
        std::string sequence = parts[first];
        for (std::size_t next = first + 1; next < 4; ++next) sequence += "(?: AND " + parts[next] + ")?";
        alternatives += (alternatives.empty() ? "" : "|") + sequence;
    }
    static const std::regex whole("\\*:\\*|" + alternatives);
    return whole;
}

}  // namespace

// The query asks for each code's counterparts in the other nomenclature: read from the resources.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::use_built_resources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 512) return 0;  // the grammar check is a regular expression: keep inputs small
    const SearchFilters filters = filters_of(std::string(reinterpret_cast<const char*>(data), size));
    std::string query;
    try {
        query = SireneService("cle")._build_query(filters);
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        fuzz::require(message == "Departement invalide. Exemple attendu : 69, 2A ou 971" ||
                          message == "Code NAF invalide. Exemples attendus : 43.22B (NAF rev. 2) ou 62.10Y (NAF 2025)" ||
                          message == "Date invalide. Exemple attendu : 2024-01-31",
                      "a validator's message: " + message);
        return 0;
    }
    fuzz::require(std::regex_match(query, grammar()), "query within the grammar: " + query);
    // Dates that pass are calendar dates.
    static const std::regex date(R"(\d{4}-\d{2}-\d{2})");
    for (auto it = std::sregex_iterator(query.begin(), query.end(), date); it != std::sregex_iterator(); ++it)
        fuzz::require(parse_iso_date(it->str()).has_value(), "a calendar date: " + it->str());
    return 0;
}
