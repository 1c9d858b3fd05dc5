/*
 * Stores watches (saved searches by date, department and activity code) with the companies each
 * one found, and turns a stored watch back into search filters. A watch either has a fixed range,
 * when both its dates are valid and in order, or slides: its range then ends today and reaches
 * back by its window of days. Departments and codes are written as JSON lists and read back
 * leniently by _decode_values. In use, filters_for gives the search to run and record_results
 * saves what it found, marking only first-time companies as new until mark_results_seen. Each
 * database access is made under the connection's lock.
 */
#include "database/repositories/watch_repository.h"

#include "database/dialect.h"

#include "database/schema.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// A JSON array of the texts, in pure ASCII like every stored JSON text.
std::string json_list(const std::vector<std::string>& values, bool drop_empty)
{
    Json array = Json::array();
    for (const auto& value : values) {
        if (drop_empty && value.empty()) continue;
        array.push_back(value);
    }
    return json_ascii(array);
}

// Never returns an empty list: with neither a list nor a single value it holds one empty text,
// which `create` has json_list drop so that "[]" is stored.
std::vector<std::string> list_or_single(const std::vector<std::string>& list, const std::string& single)
{
    if (!list.empty()) return list;
    return {single};
}

// The window of `update`: missing, empty or 0 gives 1; anything that is not a whole number is
// refused before any write.
std::int64_t window_days(const std::optional<Value>& value)
{
    if (!value || value->is_null()) return 1;
    std::int64_t days = 0;
    if (value->is_int()) {
        days = value->as_int();
    } else if (value->is_real()) {
        double real = value->as_real();
        // Infinity and NaN must be refused before the conversion to an integer, as must fractions
        // such as 2.5.
        if (!std::isfinite(real) || real != std::floor(real)) {
            throw std::invalid_argument("La fenetre de dates doit etre un nombre entier de jours.");
        }
        days = static_cast<std::int64_t>(real);
    } else {
        std::string text = clean(*value);
        if (text.empty()) return 1;
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        // std::from_chars does not accept a leading plus sign, so "+5" is read from the 5.
        if (*begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, days);
        // The whole text must be used up: "7 jours" stops at the space and is refused, as is a
        // number too large for 64 bits.
        if (ec != std::errc() || ptr != end) {
            throw std::invalid_argument("La fenetre de dates doit etre un nombre entier de jours.");
        }
    }
    // Negative windows are raised to 1 too, so -3 is stored as 1.
    return std::max<std::int64_t>(days == 0 ? 1 : days, 1);
}

}  // namespace

std::int64_t WatchRepository::create(const std::string& name, const SearchFilters& filters,
                                     std::optional<std::int64_t> sliding_days)
{
    std::string start = filters.date_start;
    std::string end = filters.date_end;
    std::int64_t window = 7;
    auto start_date = parse_iso_date(start);
    auto end_date = parse_iso_date(end);
    // A range from 1 to 8 March gives 7; a range of one day, or a reversed one, gives 1. Without
    // two valid dates the default of 7 stays.
    if (start_date && end_date) window = std::max<std::int64_t>(start_date->daysTo(*end_date), 1);
    if (sliding_days) {
        // Empty dates are what makes a watch slide.
        start.clear();
        end.clear();
        window = std::max<std::int64_t>(*sliding_days, 1);
    }

    std::string departments = json_list(list_or_single(filters.departments, filters.department), true);
    std::string naf_codes = json_list(list_or_single(filters.naf_codes, filters.naf_code), true);

    auto guard = conn->lock();
    // RETURNING hands back the new id from the insert itself. The values follow the column order,
    // in which naf_codes comes before departments, the reverse of the order in `update`.
    return conn
        ->scalar(
            "INSERT INTO watches (name, active, date_window_days, date_start, date_end, naf_codes, departments, "
            "headquarters_only, active_only, created_at, last_run_at) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, NULL) "
            "RETURNING id",
            {trim(name), static_cast<long long>(window), start, end, naf_codes, departments,
             filters.headquarters_only_or_default() ? 1 : 0, filters.active_only_or_default() ? 1 : 0, now_iso()})
        .as_int();
}

Rows WatchRepository::list()
{
    auto guard = conn->lock();
    // A watch that has never run counts as an empty text, which puts it after those that have run
    // within its active or inactive group.
    return conn->query(
        "SELECT w.*, "
        "(SELECT count(*) FROM watch_results r WHERE r.watch_id = w.id) AS result_count, "
        "(SELECT count(*) FROM watch_results r WHERE r.watch_id = w.id AND r.is_new = 1) AS new_count "
        "FROM watches w ORDER BY " +
        dialect::desc(*conn, "w.active") + ", COALESCE(w.last_run_at, '') DESC, w.id DESC");
}

Rows WatchRepository::list_active()
{
    auto guard = conn->lock();
    return conn->query("SELECT * FROM watches WHERE active = 1 ORDER BY id ASC");
}

std::optional<Row> WatchRepository::get(std::int64_t watch_id)
{
    auto guard = conn->lock();
    return conn->query_one("SELECT * FROM watches WHERE id = ?", {static_cast<long long>(watch_id)});
}

std::optional<std::int64_t> WatchRepository::sliding_days_for(const SearchFilters& filters, QDate today)
{
    auto start = parse_iso_date(filters.date_start);
    auto end = parse_iso_date(filters.date_end);
    // Only a range that contains today can slide. The days run from its start to today and ignore
    // its end: from 1 to 31 March, seen on the 11th, gives 10, and a range starting today gives 1.
    if (!start || !end || *start > today || *end < today) return std::nullopt;
    return std::max<std::int64_t>(start->daysTo(today), 1);
}

std::optional<std::pair<QDate, QDate>> WatchRepository::fixed_range_of(const Row& watch)
{
    // Rows read without the date columns are treated as sliding. The same goes for a missing,
    // unreadable or reversed pair of dates, so half a range is never used.
    if (!watch.contains("date_start") || !watch.contains("date_end")) return std::nullopt;
    auto start = parse_iso_date(watch.text("date_start"));
    auto end = parse_iso_date(watch.text("date_end"));
    if (start && end && *start <= *end) return std::pair{*start, *end};
    return std::nullopt;
}

std::int64_t WatchRepository::window_of(const Row& watch)
{
    std::int64_t window = watch.integer("date_window_days");
    // A stored 0 means the default of 7 days; a negative window becomes 1, so the range never ends
    // before it starts.
    if (window == 0) window = 7;
    return std::max<std::int64_t>(window, 1);
}

std::pair<QDate, QDate> WatchRepository::date_range_for(const Row& watch, std::optional<QDate> today)
{
    if (auto range = fixed_range_of(watch)) return *range;
    QDate end = today ? *today : current_time().date();
    // With a window of 7 and 10 March as today, the range is 3 to 10 March, which is eight days
    // counting both ends.
    return {end.addDays(-window_of(watch)), end};
}

SearchFilters WatchRepository::filters_for(const Row& watch, std::optional<QDate> today)
{
    auto [start, end] = date_range_for(watch, today);
    SearchFilters filters;
    filters.date_start = iso_date(start);
    filters.date_end = iso_date(end);
    filters.departments = _decode_values(watch.get("departments"));
    filters.naf_codes = _decode_values(watch.get("naf_codes"));
    // The single-value fields are filled only when the list has exactly one entry; with several,
    // they stay empty and the lists alone carry the choice.
    filters.department = filters.departments.size() == 1 ? filters.departments.front() : std::string();
    filters.naf_code = filters.naf_codes.size() == 1 ? filters.naf_codes.front() : std::string();
    filters.active_only = watch.get("active_only").truthy();
    filters.headquarters_only = watch.get("headquarters_only").truthy();
    return filters;
}

std::vector<std::string> WatchRepository::_decode_values(const Value& value)
{
    std::string text = clean(value);
    if (text.empty()) return {};
    // Parsing without exceptions: bad JSON comes back as a discarded value. A lone 75 is valid
    // JSON and takes the last branch below, while 01 is not, because of its leading zero, and so
    // keeps that zero as text.
    Json parsed = Json::parse(text, nullptr, false);
    Json items = Json::array();
    if (parsed.is_discarded()) {
        // Not JSON (older files, or 75,92 typed by hand): comma-separated texts.
        size_t begin = 0;
        // For 75,92 the first turn takes "75" and moves past the comma; the second finds no comma,
        // takes the rest and stops.
        while (true) {
            size_t comma = text.find(',', begin);
            items.push_back(trim(std::string_view(text).substr(begin, comma == std::string::npos ? std::string::npos : comma - begin)));
            if (comma == std::string::npos) break;
            begin = comma + 1;
        }
    } else if (parsed.is_array()) {
        items = std::move(parsed);
    } else {
        items.push_back(std::move(parsed));
    }
    std::vector<std::string> out;
    // Entries that are empty once cleaned are dropped here, which also covers those `update`
    // stores, as it keeps empty texts in its lists.
    for (const auto& item : items) {
        std::string piece = clean(item);
        if (!piece.empty()) out.push_back(std::move(piece));
    }
    return out;
}

// Rewrites every editable column: a value left out is not kept but replaced by its default (empty
// name, dates and lists, window of 1, active companies only, not limited to headquarters). Callers
// must therefore pass the complete set.
void WatchRepository::update(std::int64_t watch_id, const WatchValues& values,
                             std::optional<std::int64_t> expected_version)
{
    std::int64_t window = window_days(values.date_window_days);
    std::vector<std::string> none;
    std::vector<Value> params{trim(values.name.value_or("")), static_cast<long long>(window),
                              values.date_start.value_or(""), values.date_end.value_or(""),
                              json_list(values.departments.value_or(none), false),
                              json_list(values.naf_codes.value_or(none), false), values.active_only.value_or(true) ? 1 : 0,
                              values.headquarters_only.value_or(false) ? 1 : 0, static_cast<long long>(watch_id)};
    std::string sql =
        "UPDATE watches SET name = ?, date_window_days = ?, date_start = ?, date_end = ?, departments = ?, "
        "naf_codes = ?, active_only = ?, headquarters_only = ?, version = version + 1, updated_by = " +
        dialect::author(*conn) + " WHERE id = ?";
    // The version's placeholder comes last in the statement, so its value must be appended after
    // the id.
    if (expected_version) {
        sql += " AND version = ?";
        params.emplace_back(*expected_version);
    }
    auto guard = conn->lock();
    // Zero changed rows is an error only when a version was expected; without one, updating a
    // watch that is gone returns silently.
    if (conn->execute(sql, params) > 0 || !expected_version) return;
    // Tells a deleted watch from one changed meanwhile. `get` locks again while this method still
    // holds the lock, so the lock must allow the same thread to take it twice.
    auto current = get(watch_id);
    if (!current) throw std::invalid_argument("Cette veille n'existe plus : rien n'a ete enregistre.");
    throw VersionConflict("la veille " + current->text("name"), *current, current->integer("version"),
                          current->text("updated_by"), std::string());
}

int WatchRepository::record_results(std::int64_t watch_id, const std::vector<std::int64_t>& company_ids)
{
    const std::string timestamp = now_iso();
    const Value watch(static_cast<long long>(watch_id));
    auto guard = conn->lock();
    Transaction transaction(*conn);
    int added = 0;
    {
        // A pair that conflicts with a stored result is skipped: it keeps its first detected_at
        // and its is_new flag and adds nothing to the count. A company seen earlier therefore does
        // not become new again.
        auto insert = conn->cached(
            "INSERT INTO watch_results (watch_id, company_id, detected_at, is_new) VALUES (?, ?, ?, 1) "
            "ON CONFLICT DO NOTHING");
        for (std::int64_t company_id : company_ids) {
            insert.reset();
            insert.bind(1, watch).bind(2, Value(static_cast<long long>(company_id))).bind(3, Value(timestamp));
            added += static_cast<int>(insert.run());
        }
    }
    // Written even when nothing was added or the list was empty, so that the run itself is
    // recorded, with the same time stamp as its results.
    conn->execute("UPDATE watches SET last_run_at = ? WHERE id = ?", {timestamp, watch});
    transaction.commit();
    return added;
}

Rows WatchRepository::list_results(std::int64_t watch_id, bool with_raw_source)
{
    auto guard = conn->lock();
    // The result's id is renamed because the company columns bring their own id. The inner join
    // leaves out results without a company row, and the shorter column list avoids loading the
    // large source texts.
    return conn->query(
        std::string("SELECT ") + (with_raw_source ? "c.*" : COMPANY_COLUMNS_BUT_SOURCE) +
            ", r.id AS watch_result_id, r.detected_at, r.is_new FROM watch_results r "
            "JOIN companies c ON c.id = r.company_id WHERE r.watch_id = ? "
            "ORDER BY " +
            dialect::desc(*conn, "r.is_new") + ", r.detected_at DESC, COALESCE(c.creation_date, '') DESC",
        {static_cast<long long>(watch_id)});
}

void WatchRepository::mark_results_seen(std::int64_t watch_id)
{
    auto guard = conn->lock();
    // Rows are kept, not deleted: they are what lets record_results recognise these companies on
    // the next run.
    conn->execute("UPDATE watch_results SET is_new = 0 WHERE watch_id = ?", {static_cast<long long>(watch_id)});
}

void WatchRepository::set_active(std::int64_t watch_id, bool active)
{
    auto guard = conn->lock();
    // This statement does not raise `version`, unlike `update`, so switching a watch on or off
    // does not by itself make an open edit conflict.
    conn->execute("UPDATE watches SET active = ? WHERE id = ?", {active ? 1 : 0, static_cast<long long>(watch_id)});
}

void WatchRepository::delete_watch(std::int64_t watch_id)
{
    auto guard = conn->lock();
    conn->execute("DELETE FROM watches WHERE id = ?", {static_cast<long long>(watch_id)});
}

std::int64_t WatchRepository::active_count()
{
    auto guard = conn->lock();
    // Uses the same condition as list_active, so the count matches the number of rows that method
    // returns.
    return conn->scalar("SELECT count(*) FROM watches WHERE active = 1").as_int();
}

}  // namespace orsanel
