#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDate>

#include "database/connection.h"
#include "database/version_conflict.h"
#include "database/search_filters.h"
#include "utils/row.h"

namespace orsanel {

// The values the watch edit dialog hands to `update`. An absent member takes its default:
// empty text, a window of 1 day, empty lists, active establishments only, not head offices only.
struct WatchValues {
    std::optional<std::string> name;
    std::optional<std::string> date_start;
    std::optional<std::string> date_end;
    // A whole number, or a text holding one; anything else is refused.
    std::optional<Value> date_window_days;
    std::optional<std::vector<std::string>> departments;
    std::optional<std::vector<std::string>> naf_codes;
    std::optional<bool> active_only;
    std::optional<bool> headquarters_only;
};

// The saved searches ("veilles") and the companies each one found. `get`, `filters_for` and
// `record_results` also run on the watch-run worker thread; every operation holds the
// connection's lock and commits before returning.
class WatchRepository {
public:
    explicit WatchRepository(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // Stores the filters as a new active watch; returns its id. With `sliding_days` the watch
    // slides with the calendar: its dates are stored empty and its window is that many days (at
    // least 1); without, it keeps the filters' two dates.
    std::int64_t create(const std::string& name, const SearchFilters& filters,
                        std::optional<std::int64_t> sliding_days = std::nullopt);
    // The window of a sliding watch saved from these filters on `today`: the days from their start
    // to today (at least 1), so that on that day the window starts where the search started. It is
    // the days from start to end when the search ends today. Nothing when the period does not
    // reach today (wholly past or wholly ahead, or dates that do not read): such a watch keeps its dates.
    static std::optional<std::int64_t> sliding_days_for(const SearchFilters& filters, QDate today);
    // Every watch with `result_count` and `new_count`: active first, latest run first (never run
    // last), then highest id first.
    Rows list();
    // The active watches, by id.
    Rows list_active();
    std::optional<Row> get(std::int64_t watch_id);

    // The search filters of a stored watch, with a concrete date range. `today` defaults to the
    // current local date.
    static SearchFilters filters_for(const Row& watch, std::optional<QDate> today = std::nullopt);
    // The explicit range when both dates are valid and in order, else the sliding window of
    // `date_window_days` days ending `today` (default: the current local date).
    static std::pair<QDate, QDate> date_range_for(const Row& watch, std::optional<QDate> today = std::nullopt);
    // The watch's explicit range when it has one (both dates valid and in order): the same period
    // at every run. Nothing for a sliding watch.
    static std::optional<std::pair<QDate, QDate>> fixed_range_of(const Row& watch);
    // The days a sliding watch looks back from today: `date_window_days`, 7 when NULL or 0, at least 1.
    static std::int64_t window_of(const Row& watch);
    // A stored list (JSON array, or comma-separated text from older files) as trimmed texts.
    static std::vector<std::string> _decode_values(const Value& value);

    // Rewrites the editable fields. Throws std::invalid_argument before writing when
    // `date_window_days` is not a whole number.
    // Raises the watch's `version` and records its author; given `expected_version`, writes only
    // if the watch still has it and throws VersionConflict (with the watch's row) otherwise.
    void update(std::int64_t watch_id, const WatchValues& values,
                std::optional<std::int64_t> expected_version = std::nullopt);

    // Records the companies found by a run: new pairs are inserted as new results, existing ones
    // keep their detection time and flag; the watch's last run time is set in every case.
    // Returns the number of results added. All or nothing.
    int record_results(std::int64_t watch_id, const std::vector<std::int64_t>& company_ids);
    // Every column of each found company plus `watch_result_id`, `detected_at` and `is_new`.
    // Without `raw_source`, every column but that one: a list on screen never needs the record
    // as received, and reading tens of thousands of them costs the window its responsiveness.
    Rows list_results(std::int64_t watch_id, bool with_raw_source = true);
    void mark_results_seen(std::int64_t watch_id);
    void set_active(std::int64_t watch_id, bool active);
    // Deletes the watch and its results; the companies stay.
    void delete_watch(std::int64_t watch_id);
    std::int64_t active_count();

    std::shared_ptr<Connection> conn;
};

}  // namespace orsanel
