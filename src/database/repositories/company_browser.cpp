#include "database/repositories/company_browser.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_set>

#include <QString>

#include "database/repositories/prospect_repository.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"
#include "utils/scoring.h"

namespace orsanel {

namespace {

// The columns a listing shows; `raw_source`, most of a row's bytes, stays unread.
constexpr const char* LISTED_COLUMNS =
    "c.id, c.legal_name, c.trade_name, c.siren, c.siret, c.creation_date, c.naf_code, c.naf_label, c.address, "
    "c.postal_code, c.city, c.department, c.status, c.is_headquarters, c.naf_2025_code, "
    "CASE WHEN EXISTS (SELECT 1 FROM prospects p WHERE p.company_id = c.id) THEN 1 ELSE 0 END AS is_prospect";

constexpr const char* IS_PROSPECT = "EXISTS (SELECT 1 FROM prospects p WHERE p.company_id = c.id)";

// A WHERE clause and its values, built from a filter.
struct Condition {
    std::string sql;
    std::vector<Value> params;
};

std::string placeholders(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

// The digits of `text` when it is only digits and spaces, else empty text.
std::string digits_only(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
        digits += c;
    }
    return digits;
}

// The chosen codes with their counterparts in the other nomenclature, each once.
std::vector<std::string> codes_with_counterparts(const std::vector<std::string>& codes)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto keep = [&](const std::string& code) {
        if (!code.empty() && seen.insert(code).second) out.push_back(code);
    };
    for (const auto& code : codes) {
        keep(code);
        for (const auto& other : naf_counterparts(code)) keep(other);
    }
    return out;
}

Condition where(const CompanyBrowseFilter& filter)
{
    std::vector<std::string> parts;
    Condition condition;
    const std::string text = trim(filter.text);
    if (!text.empty()) {
        const std::string digits = digits_only(text);
        if (digits.size() == 14) {
            parts.emplace_back("c.siret = ?");
            condition.params.emplace_back(digits);
        } else if (digits.size() >= 9) {
            // The SIREN's index finds the unit; the rest of the digits pick its establishments.
            parts.emplace_back("c.siren = ? AND c.siret LIKE ?");
            condition.params.emplace_back(digits.substr(0, 9));
            condition.params.emplace_back(digits + "%");
        } else {
            parts.emplace_back("(" + contains_ignoring_case("c.legal_name") + " OR " +
                               contains_ignoring_case("c.trade_name") + " OR c.siren LIKE ? ESCAPE '\\' OR " +
                               "c.siret LIKE ? ESCAPE '\\' OR " + contains_ignoring_case("c.city") + ")");
            const std::string pattern = contains_pattern(text);
            condition.params.insert(condition.params.end(), 5, Value(pattern));
        }
    }
    if (!filter.departments.empty()) {
        parts.emplace_back("c.department IN (" + placeholders(filter.departments.size()) + ")");
        for (const auto& d : filter.departments) condition.params.emplace_back(d);
    }
    if (!filter.naf_codes.empty()) {
        const auto codes = codes_with_counterparts(filter.naf_codes);
        parts.emplace_back("(c.naf_code IN (" + placeholders(codes.size()) + ") OR c.naf_2025_code IN (" +
                           placeholders(codes.size()) + "))");
        for (int twice = 0; twice < 2; ++twice) {
            for (const auto& code : codes) condition.params.emplace_back(code);
        }
    }
    if (!filter.created_from.empty()) {
        parts.emplace_back("c.creation_date >= ?");
        condition.params.emplace_back(filter.created_from);
    }
    if (!filter.created_to.empty()) {
        parts.emplace_back("c.creation_date <= ?");
        condition.params.emplace_back(filter.created_to);
    }
    if (filter.state != CompanyBrowseFilter::State::Any) {
        parts.emplace_back("c.status = ?");
        condition.params.emplace_back(filter.state == CompanyBrowseFilter::State::Active ? "A" : "F");
    }
    if (filter.prospect == CompanyBrowseFilter::Prospect::Only) parts.emplace_back(IS_PROSPECT);
    if (filter.prospect == CompanyBrowseFilter::Prospect::Excluded) parts.emplace_back(std::string("NOT ") + IS_PROSPECT);
    for (size_t i = 0; i < parts.size(); ++i) condition.sql += (i ? " AND " : " WHERE ") + parts[i];
    return condition;
}

// Nulls where the file's own indexes put them (first going up), written out so that both
// engines give the same order.
std::string order_by(const CompanyBrowseOrder& order)
{
    const auto& keys = CompanyBrowser::sort_keys();
    if (std::find(keys.begin(), keys.end(), order.key) == keys.end())
        throw std::invalid_argument("Colonne de tri inconnue : " + order.key);
    const std::string direction = order.ascending ? " ASC NULLS FIRST" : " DESC NULLS LAST";
    return " ORDER BY c." + order.key + direction + ", c.id" + (order.ascending ? " ASC" : " DESC");
}

// The first column of every row, as ids.
std::vector<std::int64_t> first_column_ids(Connection& conn, const std::string& sql, const std::vector<Value>& params)
{
    auto statement = conn.prepare(sql);
    statement.bind_all(params);
    std::vector<std::int64_t> out;
    while (statement.step()) out.push_back(statement.column(0).as_int());
    return out;
}

}  // namespace

std::string contains_ignoring_case(const std::string& column) { return "lower(" + column + ") LIKE ? ESCAPE '\\'"; }

std::string contains_pattern(const std::string& text)
{
    const std::string lowered = QString::fromStdString(text).toLower().toStdString();
    std::string pattern = "%";
    for (char c : lowered) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

const std::vector<std::string>& CompanyBrowser::sort_keys()
{
    static const std::vector<std::string> keys = {"legal_name", "trade_name",  "siren",       "siret",
                                                  "creation_date", "naf_code", "naf_label",   "address",
                                                  "postal_code",   "city",     "department",  "status",
                                                  "is_headquarters"};
    return keys;
}

Rows CompanyBrowser::page(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order, std::int64_t offset,
                          std::int64_t limit)
{
    Condition condition = where(filter);
    const std::string sql =
        std::string("SELECT ") + LISTED_COLUMNS + " FROM companies c" + condition.sql + order_by(order) + " LIMIT ? OFFSET ?";
    condition.params.emplace_back(limit);
    condition.params.emplace_back(offset);
    auto guard = conn->lock();
    return conn->query(sql, condition.params);
}

std::vector<std::int64_t> CompanyBrowser::ids(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order,
                                              std::int64_t offset, std::int64_t limit)
{
    Condition condition = where(filter);
    const std::string sql = "SELECT c.id FROM companies c" + condition.sql + order_by(order) + " LIMIT ? OFFSET ?";
    condition.params.emplace_back(limit);
    condition.params.emplace_back(offset);
    auto guard = conn->lock();
    return first_column_ids(*conn, sql, condition.params);
}

std::int64_t CompanyBrowser::count(const CompanyBrowseFilter& filter)
{
    const Condition condition = where(filter);
    auto guard = conn->lock();
    return conn->scalar("SELECT count(*) FROM companies c" + condition.sql, condition.params).as_int();
}

std::vector<std::int64_t> CompanyBrowser::prospect_company_ids()
{
    auto guard = conn->lock();
    return first_column_ids(*conn, "SELECT company_id FROM prospects", {});
}

std::optional<Row> CompanyBrowser::company(std::int64_t company_id)
{
    auto guard = conn->lock();
    return conn->query_one("SELECT * FROM companies WHERE id = ?", {company_id});
}

ProspectBatchOutcome CompanyBrowser::add_prospects(const std::vector<std::int64_t>& company_ids)
{
    ProspectBatchOutcome outcome;
    std::unordered_set<std::int64_t> seen;
    auto guard = conn->lock();
    // Rolled back by its destructor when any statement throws.
    Transaction transaction(*conn);
    const std::string now = now_iso();
    for (auto id : company_ids) {
        if (!seen.insert(id).second) continue;
        if (!conn->query_one("SELECT id FROM prospects WHERE company_id = ?", {id}).has_value()) {
            auto company = conn->query_one("SELECT * FROM companies WHERE id = ?", {id});
            if (!company) {
                ++outcome.missing;
            } else if (ProspectRepository::is_masked_unit(*company)) {
                ++outcome.refused;
            } else {
                const auto [score, priority] = score_company(*company);
                conn->execute(
                    "INSERT INTO prospects (company_id, status, notes, score, priority, created_at, updated_at) "
                    "VALUES (?, 'nouveau', '', ?, ?, ?, ?)",
                    {id, score, priority, now, now});
                ++outcome.added;
                outcome.added_ids.push_back(id);
            }
        } else {
            ++outcome.already;
        }
    }
    transaction.commit();
    return outcome;
}

}  // namespace orsanel
