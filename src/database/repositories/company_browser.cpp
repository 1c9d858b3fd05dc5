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

// How a listing's query reads the store. The first rows of a sorted listing come fastest from
// the sort column's index, checking each row against the filters; an index on a filter is
// better only when the filter keeps few rows, and the planner, often without figures on a
// user's file, cannot tell. So the query says it: a column written `(column || '')` is read,
// not searched through its index, on both engines.
struct Plan {
    bool lists_by_index = true;   // departments and activities may be searched by their indexes
    bool state_by_index = true;   // the state too (two values: rarely worth it)
    // The text's companies found first by scans of the narrow indexes of its columns, then
    // sorted: for a text that few rows hold, the sorted scan would read most of the table.
    bool text_first = false;
    // SQLite's LIKE already ignores the case of ASCII letters, as its lower() folds only those: a
    // scan of a million names without lower() takes less than half the time.
    bool like_ignores_case = false;
};

std::string unindexed(const std::string& column) { return "(" + column + " || '')"; }

// Whether `text` can be part of a SIREN or a SIRET, which hold digits only.
bool may_be_in_numbers(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The text condition on the names of `alias`.
std::string names_contain(const std::string& alias, bool like_ignores_case = false)
{
    auto contains = [&](const char* column) {
        const std::string name = alias + "." + column;
        return like_ignores_case ? name + " LIKE ? ESCAPE '\\'" : contains_ignoring_case(name);
    };
    return "(" + contains("legal_name") + " OR " + contains("trade_name") + " OR " + contains("city") + ")";
}

// The text condition on the columns of `alias`.
void add_text(const std::string& text, const std::string& alias, std::vector<std::string>& parts, Condition& condition)
{
    const std::string pattern = contains_pattern(text);
    std::string sql = names_contain(alias);
    int terms = 3;
    if (may_be_in_numbers(text)) {
        sql.pop_back();
        sql += " OR " + alias + ".siren LIKE ? ESCAPE '\\'";
        sql += " OR " + alias + ".siret LIKE ? ESCAPE '\\'";
        sql += ")";
        terms = 5;
    }
    parts.push_back(std::move(sql));
    condition.params.insert(condition.params.end(), terms, Value(pattern));
}

// The ids of the companies whose text holds `text`, each column read from the narrow index that
// holds it (the names', the SIREN's, the SIRET's), never from the table.
void add_text_ids(const std::string& text, bool like_ignores_case, std::vector<std::string>& parts, Condition& condition)
{
    const std::string pattern = contains_pattern(text);
    std::string sql = "(c.id IN (SELECT s.id FROM companies s WHERE " + names_contain("s", like_ignores_case) + ")";
    condition.params.insert(condition.params.end(), 3, Value(pattern));
    if (may_be_in_numbers(text)) {
        for (const char* column : {"siren", "siret"}) {
            sql += std::string(" OR c.id IN (SELECT s.id FROM companies s WHERE s.") + column + " LIKE ? ESCAPE '\\')";
            condition.params.emplace_back(pattern);
        }
    }
    parts.push_back(sql + ")");
}

// A text that only a scan can find (not a SIREN or SIRET).
bool scanned_text(const CompanyBrowseFilter& filter)
{
    const std::string text = trim(filter.text);
    return !text.empty() && digits_only(text).size() < 9;
}

Condition where(const CompanyBrowseFilter& filter, const Plan& plan = {})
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
        } else if (plan.text_first) {
            add_text_ids(text, plan.like_ignores_case, parts, condition);
        } else {
            add_text(text, "c", parts, condition);
        }
    }
    // `column IN (?, ...)`, the column read through its index or not.
    auto in_list = [](const char* name, bool by_index, size_t count) {
        std::string sql = by_index ? std::string(name) : unindexed(name);
        sql += " IN (";
        sql += placeholders(count);
        sql += ")";
        return sql;
    };
    if (!filter.departments.empty()) {
        parts.push_back(in_list("c.department", plan.lists_by_index, filter.departments.size()));
        for (const auto& d : filter.departments) condition.params.emplace_back(d);
    }
    if (!filter.naf_codes.empty()) {
        const auto codes = codes_with_counterparts(filter.naf_codes);
        std::string either = "(";
        either += in_list("c.naf_code", plan.lists_by_index, codes.size());
        either += " OR ";
        either += in_list("c.naf_2025_code", plan.lists_by_index, codes.size());
        either += ")";
        parts.push_back(std::move(either));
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
        parts.push_back((plan.state_by_index ? std::string("c.status") : unindexed("c.status")) + " = ?");
        condition.params.emplace_back(filter.state == CompanyBrowseFilter::State::Active ? "A" : "F");
    }
    if (filter.prospect == CompanyBrowseFilter::Prospect::Only) parts.emplace_back(IS_PROSPECT);
    if (filter.prospect == CompanyBrowseFilter::Prospect::Excluded) parts.emplace_back(std::string("NOT ") + IS_PROSPECT);
    for (size_t i = 0; i < parts.size(); ++i) condition.sql += (i ? " AND " : " WHERE ") + parts[i];
    return condition;
}

// Nulls where the file's own indexes put them (first going up), written out so that both
// engines give the same order.
std::string order_by(const CompanyBrowseOrder& order, const std::string& alias = "c")
{
    const auto& keys = CompanyBrowser::sort_keys();
    if (std::find(keys.begin(), keys.end(), order.key) == keys.end())
        throw std::invalid_argument("Colonne de tri inconnue : " + order.key);
    const std::string direction = order.ascending ? " ASC NULLS FIRST" : " DESC NULLS LAST";
    return " ORDER BY " + alias + "." + order.key + direction + ", " + alias + ".id" + (order.ascending ? " ASC" : " DESC");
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

// The one place that says how text is matched without regard to case. `lower(column) LIKE ?`
// means the same on both engines; on SQLite, whose LIKE already folds ASCII letters as its
// lower() does, plain `column LIKE ?` would read a million rows in less than half the time.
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

namespace {

// How to read this page of the listing, from what the store holds.
Plan plan_for(Connection& conn, const CompanyBrowseFilter& filter, std::int64_t offset, std::int64_t total)
{
    constexpr std::int64_t FEW_ROWS = CompanyBrowser::FEW_ROWS;
    Plan plan;
    plan.like_ignores_case = !conn.is_postgres();
    plan.state_by_index = false;
    if (!filter.departments.empty() || !filter.naf_codes.empty()) {
        // The rows of the departments and of the activities, each counted on its own index alone;
        // together, as if independent, a share of the store.
        auto rows_of = [&conn](const CompanyBrowseFilter& one) {
            const Condition condition = where(one);
            return static_cast<double>(conn.scalar("SELECT count(*) FROM companies c" + condition.sql, condition.params).as_int());
        };
        const double all = static_cast<double>(conn.scalar("SELECT count(*) FROM companies").as_int());
        double expected = all;
        if (!filter.departments.empty()) {
            CompanyBrowseFilter departments;
            departments.departments = filter.departments;
            expected *= all > 0 ? rows_of(departments) / all : 0;
        }
        if (!filter.naf_codes.empty()) {
            CompanyBrowseFilter activities;
            activities.naf_codes = filter.naf_codes;
            expected *= all > 0 ? rows_of(activities) / all : 0;
        }
        plan.lists_by_index = expected <= static_cast<double>(FEW_ROWS);
    }
    if (scanned_text(filter) && offset > 0 && total >= 0) {
        const auto all = conn.scalar("SELECT count(*) FROM companies").as_int();
        plan.text_first = total * 20 < all;
    } else {
        plan.text_first = scanned_text(filter);
    }
    return plan;
}

}  // namespace

Rows CompanyBrowser::page(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order, std::int64_t offset,
                          std::int64_t limit, std::int64_t total)
{
    const std::string select = std::string("SELECT ") + LISTED_COLUMNS + " FROM companies c";
    auto guard = conn->lock();
    Plan plan = plan_for(*conn, filter, offset, total);
    if (scanned_text(filter) && offset == 0) {
        // The listing's first rows, when the first WINDOW rows of its order hold enough of them:
        // a frequent text is found there at once.
        Plan sorted = plan;
        sorted.text_first = false;
        Condition condition = where(filter, sorted);
        const std::string sql = select + condition.sql + (condition.sql.empty() ? " WHERE " : " AND ") +
                                "c.id IN (SELECT w.id FROM companies w" + order_by(order, "w") + " LIMIT ?)" +
                                order_by(order) + " LIMIT ?";
        condition.params.emplace_back(WINDOW);
        condition.params.emplace_back(limit);
        Rows rows = conn->query(sql, condition.params);
        if (static_cast<std::int64_t>(rows.size()) >= limit) return rows;
    }
    if (filter == CompanyBrowseFilter{} && (order.key == "trade_name" || order.key == "city")) {
        // No index of their own: the page's ids come from a sort of the names' narrow index,
        // which holds both, rather than of the table's rows.
        const std::string sql = select + " WHERE c.id IN (SELECT w.id FROM companies w" + order_by(order, "w") +
                                " LIMIT ? OFFSET ?)" + order_by(order);
        return conn->query(sql, {Value(limit), Value(offset)});
    }
    Condition condition = where(filter, plan);
    const std::string sql = select + condition.sql + order_by(order) + " LIMIT ? OFFSET ?";
    condition.params.emplace_back(limit);
    condition.params.emplace_back(offset);
    return conn->query(sql, condition.params);
}

std::vector<std::int64_t> CompanyBrowser::ids(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order,
                                              std::int64_t offset, std::int64_t limit)
{
    auto guard = conn->lock();
    Condition condition = where(filter, plan_for(*conn, filter, offset, -1));
    const std::string sql = "SELECT c.id FROM companies c" + condition.sql + order_by(order) + " LIMIT ? OFFSET ?";
    condition.params.emplace_back(limit);
    condition.params.emplace_back(offset);
    return first_column_ids(*conn, sql, condition.params);
}

std::int64_t CompanyBrowser::count(const CompanyBrowseFilter& filter)
{
    // The state's index helps a count of the state alone; beside another filter it would name
    // most of the table.
    Plan plan;
    CompanyBrowseFilter state_alone;
    state_alone.state = filter.state;
    plan.state_by_index = filter == state_alone;
    // A text is counted on the indexes of its columns, as its rare companies are found.
    plan.text_first = scanned_text(filter);
    plan.like_ignores_case = !conn->is_postgres();
    const Condition condition = where(filter, plan);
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
