/*
 * Checks how WatchRepository stores saved searches, works out the dates they cover and keeps the
 * companies they find, on SQLite and on PostgreSQL. create() turns search filters into a row, and
 * filters_for() turns such a row back into filters for a given day, with either the fixed period
 * or a window that slides with the date. record_results() then links found companies to the watch
 * and stamps its last run, which the lists use for their order and counts. Stored times come from
 * a process-wide clock that the fixture freezes, so tests move it by hand between runs.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/watch_repository.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/helpers.h"

using namespace orsanel;

namespace {

using Texts = std::vector<std::string>;

// Every test gets its own database and starts at 09:30 on 10 March 2025. That instant is what the
// tests expect in created_at, last_run_at and detected_at until they call set_time() again.
class WatchRepositoryTest : public test::EngineTest {
protected:
    void SetUp() override
    {
        set_time(QDate(2025, 3, 10), QTime(9, 30, 0));
        db_ = make_database("watch");
        conn = db_->connect();
        repo = std::make_unique<WatchRepository>(conn);
    }
    // The clock is global and would outlive the test, leaving later tests at a frozen time.
    void TearDown() override { set_clock(nullptr); }

    void set_time(QDate date, QTime time)
    {
        QDateTime now(date, time);
        // The lambda holds its own copy of the time, so the clock stands still until the next
        // set_time() call.
        set_clock([now] { return now; });
    }
    // The siren is cut from the first nine characters of the siret, so a siret must be at least
    // that long to give a full one. Passing Value() as the date stores a company without a
    // creation date.
    std::int64_t add_company(const std::string& siret, const Value& creation_date = "2025-03-01")
    {
        conn->execute("INSERT INTO companies (siren, siret, creation_date, first_seen_at, last_seen_at) "
                      "VALUES (?, ?, ?, '2025-03-01 10:00:00', '2025-03-01 10:00:00')",
                      {siret.substr(0, 9), siret, creation_date});
        return conn->last_insert_id();
    }
    // Dereferences the result without a check, so the id must exist. Tests about a missing watch
    // call repo->get() themselves.
    Row watch(std::int64_t id) { return *repo->get(id); }

    // Members are destroyed in reverse order, so the repository goes first, then the fixture's
    // hold on the connection, and the database last.
    std::unique_ptr<Database> db_;
    std::shared_ptr<Connection> conn;
    std::unique_ptr<WatchRepository> repo;
};

TEST_P(WatchRepositoryTest, CreateStoresTheFilters)
{
    SearchFilters filters;
    filters.date_start = "2025-01-01";
    filters.date_end = "2025-01-31";
    filters.departments = {"69", "", "2A"};
    filters.naf_code = "43.22B";
    filters.headquarters_only = true;
    filters.active_only = false;
    std::int64_t id = repo->create("  Lyon BTP  ", filters);
    Row row = watch(id);
    EXPECT_EQ(row.text("name"), "Lyon BTP");
    EXPECT_EQ(row.integer("active"), 1);
    // The window is the distance between the two dates: 31 January less 1 January is 30.
    EXPECT_EQ(row.integer("date_window_days"), 30);
    EXPECT_EQ(row.text("date_start"), "2025-01-01");
    EXPECT_EQ(row.text("date_end"), "2025-01-31");
    // create() drops the empty department, and the single naf_code is stored as a list of one, so
    // readers meet one format only.
    EXPECT_EQ(row.text("departments"), "[\"69\",\"2A\"]");
    EXPECT_EQ(row.text("naf_codes"), "[\"43.22B\"]");
    EXPECT_EQ(row.integer("headquarters_only"), 1);
    EXPECT_EQ(row.integer("active_only"), 0);
    EXPECT_EQ(row.text("created_at"), "2025-03-10 09:30:00");
    EXPECT_TRUE(row.get("last_run_at").is_null());
}

TEST_P(WatchRepositoryTest, CreateWindowAndDefaults)
{
    struct Case {
        const char* start;
        const char* end;
        std::int64_t window;
    };
    // The window is end minus start, but at least 1, so equal or reversed dates give 1. If either
    // date is absent or cannot be read, as 01/01/2025 or the impossible 30 February, it is 7. The
    // dates themselves are stored as given in all of these cases.
    const std::vector<Case> cases = {{"2025-01-01", "2025-01-31", 30}, {"2025-01-01", "2025-01-01", 1},
                                     {"2025-02-01", "2025-01-01", 1},  {"", "", 7},
                                     {"2025-01-01", "", 7},            {"01/01/2025", "2025-01-31", 7},
                                     {"2025-02-30", "2025-03-31", 7}};
    for (const auto& c : cases) {
        SearchFilters filters;
        filters.date_start = c.start;
        filters.date_end = c.end;
        Row row = watch(repo->create("W", filters));
        EXPECT_EQ(row.integer("date_window_days"), c.window) << c.start << " " << c.end;
        EXPECT_EQ(row.text("date_start"), c.start);
        EXPECT_EQ(row.text("date_end"), c.end);
        // Absent flags: active establishments only, not head offices only; no list gives [].
        EXPECT_EQ(row.integer("active_only"), 1);
        EXPECT_EQ(row.integer("headquarters_only"), 0);
        EXPECT_EQ(row.text("departments"), "[]");
        EXPECT_EQ(row.text("naf_codes"), "[]");
    }
    SearchFilters single;
    // The single department field is used when the list is empty, and is stored as a list of one.
    single.department = "75";
    EXPECT_EQ(watch(repo->create("W", single)).text("departments"), "[\"75\"]");
}

TEST_P(WatchRepositoryTest, ListOrdersActiveThenLatestRunAndCountsResults)
{
    std::int64_t inactive = repo->create("inactive", {});
    std::int64_t never = repo->create("never run", {});
    std::int64_t old_run = repo->create("old run", {});
    std::int64_t recent = repo->create("recent", {});
    repo->set_active(inactive, false);
    std::int64_t a = add_company("10000000000001");
    std::int64_t b = add_company("10000000000002");
    // Recorded at the first instant; the clock then moves a day, so recent and inactive both have
    // a later run than old_run.
    EXPECT_EQ(repo->record_results(old_run, {a, b}), 2);
    set_time(QDate(2025, 3, 11), QTime(8, 0, 0));
    repo->record_results(recent, {a});
    repo->record_results(inactive, {a});

    Rows rows = repo->list();
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.integer("id"));
    // Being active outranks the run time: inactive ran last of all and still closes the list.
    // Among active watches the latest run leads and one never run comes after the others.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{recent, old_run, never, inactive}));
    EXPECT_EQ(rows[1].integer("result_count"), 2);
    EXPECT_EQ(rows[1].integer("new_count"), 2);
    EXPECT_EQ(rows[2].integer("result_count"), 0);
    EXPECT_EQ(rows[2].integer("new_count"), 0);

    repo->mark_results_seen(old_run);
    // Marking results as seen clears only the new count. The position stays 1 because the last run
    // time is not touched.
    Row after = repo->list()[1];
    EXPECT_EQ(after.integer("result_count"), 2);
    EXPECT_EQ(after.integer("new_count"), 0);

    Rows active = repo->list_active();
    ASSERT_EQ(active.size(), 3u);
    // list_active() goes the other way round, with the watch that never ran first and the latest
    // run at the end.
    EXPECT_EQ(active[0].integer("id"), never);
    EXPECT_EQ(active[2].integer("id"), recent);
    EXPECT_EQ(repo->active_count(), 3);
    EXPECT_FALSE(repo->get(9999).has_value());
}

TEST_P(WatchRepositoryTest, DateRangeExplicitOrSlidingWindow)
{
    const QDate today(2025, 3, 10);
    struct Case {
        const char* name;
        Row watch;
        QDate start;
        QDate end;
    };
    // A fixed period needs both dates and a start no later than the end; otherwise the range is
    // the window's days back from today. A window of 3 on 10 March starts on 7 March. Null and
    // zero both fall back to 7 days and so start on 3 March, while a negative window is raised to
    // 1 and starts on 9 March.
    const std::vector<Case> cases = {
        {"explicit", Row{{"date_start", "2025-01-01"}, {"date_end", "2025-01-31"}, {"date_window_days", 3}},
         QDate(2025, 1, 1), QDate(2025, 1, 31)},
        {"same day", Row{{"date_start", "2025-01-01"}, {"date_end", "2025-01-01"}}, QDate(2025, 1, 1), QDate(2025, 1, 1)},
        {"start after end", Row{{"date_start", "2025-02-01"}, {"date_end", "2025-01-01"}, {"date_window_days", 3}},
         QDate(2025, 3, 7), today},
        {"empty dates", Row{{"date_start", ""}, {"date_end", ""}, {"date_window_days", 30}}, QDate(2025, 2, 8), today},
        {"NULL window", Row{{"date_start", Value()}, {"date_end", Value()}, {"date_window_days", Value()}},
         QDate(2025, 3, 3), today},
        {"zero window", Row{{"date_window_days", 0}}, QDate(2025, 3, 3), today},
        {"negative window", Row{{"date_window_days", -3}}, QDate(2025, 3, 9), today},
        {"no date columns", Row{{"date_start", "2025-01-01"}, {"date_window_days", 2}}, QDate(2025, 3, 8), today},
    };
    for (const auto& c : cases) {
        auto [start, end] = WatchRepository::date_range_for(c.watch, today);
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
    // Without `today`, the clock gives the current local date.
    set_time(QDate(2026, 1, 5), QTime(0, 0, 1));
    // Five days back from 5 January 2026 crosses the year's end, to 31 December 2025.
    auto [start, end] = WatchRepository::date_range_for(Row{{"date_window_days", 5}});
    EXPECT_EQ(start, QDate(2025, 12, 31));
    EXPECT_EQ(end, QDate(2026, 1, 5));
}

// A search saved as a watch slides when its period reaches today; its window is then the days
// from its start to today, so that on the saving day the watch searches the search's own period.
TEST_P(WatchRepositoryTest, SlidingDaysOfASavedSearch)
{
    // A fixed day, so the expected spans can be counted: from 1 October to 2 January is 31 + 30 +
    // 31 + 1 = 93 days.
    const QDate today(2027, 1, 2);
    struct Case {
        const char* start;
        const char* end;
        std::optional<std::int64_t> days;
    };
    const Case cases[] = {
        {"2026-10-01", "2027-01-02", 93},           // ends today: end - start
        {"2026-12-26", "2027-01-02", 7},
        {"2027-01-02", "2027-01-02", 1},            // today only: the shortest window, yesterday and today
        {"2026-12-01", "2027-01-31", 32},           // ends ahead: still starts where the search started
        {"2026-10-01", "2027-01-01", std::nullopt},  // ended yesterday
        {"2027-01-03", "2027-01-10", std::nullopt},  // wholly ahead
        {"", "", std::nullopt},
        {"2026-10-01", "pas une date", std::nullopt},
    };
    for (const auto& c : cases) {
        SearchFilters filters;
        filters.date_start = c.start;
        filters.date_end = c.end;
        EXPECT_EQ(WatchRepository::sliding_days_for(filters, today), c.days) << c.start << " " << c.end;
        // No value means the search had ended, had not begun or had no readable period, so there
        // is no window to check.
        if (!c.days) continue;
        // On the saving day the sliding window starts at the search's start.
        Row sliding{{"date_start", ""}, {"date_end", ""}, {"date_window_days", *c.days}};
        const auto [start, end] = WatchRepository::date_range_for(sliding, today);
        EXPECT_EQ(end, today);
        // A window of 1 is left out because it may have been raised from 0: a search of 2 January
        // alone becomes 1 to 2 January and starts a day before the search did.
        if (*c.days > 1) EXPECT_EQ(iso_date(start), c.start) << c.start;
    }
}

TEST_P(WatchRepositoryTest, CreateSlidingStoresEmptyDatesAndTheWindowThenSlides)
{
    SearchFilters filters;
    filters.date_start = "2026-10-01";
    filters.date_end = "2027-01-02";
    filters.departments = {"69"};
    const struct {
        std::optional<std::int64_t> days;
        std::int64_t window;
    } cases[] = {{93, 93}, {0, 1}, {-5, 1}};
    for (const auto& c : cases) {
        // Passing days makes the watch sliding: the filters' own dates are not stored, and 0 or
        // less becomes 1. Since fixed_range_of() tells the two kinds apart by the dates, leaving
        // them in would make the watch fixed.
        Row row = watch(repo->create("Glissante", filters, c.days));
        EXPECT_EQ(row.text("date_start"), "");
        EXPECT_EQ(row.text("date_end"), "");
        EXPECT_EQ(row.integer("date_window_days"), c.window);
        EXPECT_EQ(row.text("departments"), "[\"69\"]");
        EXPECT_FALSE(WatchRepository::fixed_range_of(row).has_value());
    }
    // The sliding watch searches the saved period on its day, and later days move with the calendar.
    Row sliding = watch(repo->create("Glissante", filters, 93));
    // 93 days before 2 January is 1 October, the original start. A week later both ends have moved
    // by seven days, so the length stays the same.
    EXPECT_EQ(WatchRepository::filters_for(sliding, QDate(2027, 1, 2)).date_start, "2026-10-01");
    SearchFilters later = WatchRepository::filters_for(sliding, QDate(2027, 1, 9));
    EXPECT_EQ(later.date_start, "2026-10-08");
    EXPECT_EQ(later.date_end, "2027-01-09");
    // Without a window, the same filters keep their dates for ever.
    Row fixed = watch(repo->create("Fixe", filters));
    EXPECT_EQ(WatchRepository::fixed_range_of(fixed), std::pair(QDate(2026, 10, 1), QDate(2027, 1, 2)));
    SearchFilters fixed_later = WatchRepository::filters_for(fixed, QDate(2027, 1, 9));
    EXPECT_EQ(fixed_later.date_start, "2026-10-01");
    EXPECT_EQ(fixed_later.date_end, "2027-01-02");
}

TEST_P(WatchRepositoryTest, FixedRangeAndWindowOfAStoredWatch)
{
    struct Case {
        const char* name;
        Row watch;
        bool fixed;
        std::int64_t window;
    };
    const Case cases[] = {
        {"explicit", Row{{"date_start", "2025-01-01"}, {"date_end", "2025-01-31"}, {"date_window_days", 30}}, true, 30},
        {"empty dates", Row{{"date_start", ""}, {"date_end", ""}, {"date_window_days", 14}}, false, 14},
        {"start after end", Row{{"date_start", "2025-02-01"}, {"date_end", "2025-01-01"}, {"date_window_days", 3}}, false, 3},
        {"NULL everything", Row{{"date_start", Value()}, {"date_end", Value()}, {"date_window_days", Value()}}, false, 7},
        {"negative window", Row{{"date_window_days", -3}}, false, 1},
    };
    // The two answers are independent: a watch with a fixed period still reports its stored
    // window, here 30. window_of() gives 7 for null and at least 1 otherwise.
    for (const auto& c : cases) {
        EXPECT_EQ(WatchRepository::fixed_range_of(c.watch).has_value(), c.fixed) << c.name;
        EXPECT_EQ(WatchRepository::window_of(c.watch), c.window) << c.name;
    }
}

TEST_P(WatchRepositoryTest, FiltersForAStoredWatch)
{
    SearchFilters one;
    one.departments = {"69"};
    one.naf_codes = {"43.22B", "62.01Z"};
    one.headquarters_only = true;
    SearchFilters filters = WatchRepository::filters_for(watch(repo->create("W", one)), QDate(2025, 3, 10));
    // No dates were saved, so the default window of 7 applies: 10 March less 7 is 3 March.
    EXPECT_EQ(filters.date_start, "2025-03-03");
    EXPECT_EQ(filters.date_end, "2025-03-10");
    EXPECT_EQ(filters.departments, (Texts{"69"}));
    // One stored department also fills the single field. With two, as in the older row below, or
    // with two NAF codes, the single field stays empty and only the list carries them.
    EXPECT_EQ(filters.department, "69");
    EXPECT_EQ(filters.naf_codes, (Texts{"43.22B", "62.01Z"}));
    EXPECT_EQ(filters.naf_code, "");
    EXPECT_EQ(filters.active_only, std::optional<bool>(true));
    EXPECT_EQ(filters.headquarters_only, std::optional<bool>(true));
    EXPECT_FALSE(filters.offset.has_value());

    // An older row: comma-separated text, NULL flags.
    Row legacy{{"departments", "75, 92"}, {"naf_codes", Value()}, {"active_only", 0}, {"headquarters_only", Value()},
               {"date_window_days", 7}};
    SearchFilters old = WatchRepository::filters_for(legacy, QDate(2025, 3, 10));
    EXPECT_EQ(old.departments, (Texts{"75", "92"}));
    EXPECT_EQ(old.department, "");
    EXPECT_TRUE(old.naf_codes.empty());
    EXPECT_EQ(old.active_only, std::optional<bool>(false));
    EXPECT_EQ(old.headquarters_only, std::optional<bool>(false));
}

TEST(WatchDecodeValues, Cases)
{
    struct Case {
        Value value;
        Texts expected;
    };
    // Values are trimmed and empty ones dropped, whether the text is a JSON list or separated by
    // commas. Numbers become text, and 01 keeps its leading zero. A JSON object is not taken
    // apart: it comes back as one compact text, without the space after the colon.
    const std::vector<Case> cases = {
        {Value(), {}},
        {"", {}},
        {"   ", {}},
        {"[]", {}},
        {"[\"69\", \" 2A \", \"\"]", {"69", "2A"}},
        {"75,92", {"75", "92"}},
        {" 75 , ,92 ", {"75", "92"}},
        {"2A", {"2A"}},
        {"01", {"01"}},
        {"69", {"69"}},
        {"\"75\"", {"75"}},
        {"[75, 13]", {"75", "13"}},
        {"[\"43.22B\"]", {"43.22B"}},
        {"{\"a\": 1}", {"{\"a\":1}"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WatchRepository::_decode_values(c.value), c.expected) << c.value.as_text();
    }
}

TEST_P(WatchRepositoryTest, UpdateRewritesTheEditableFields)
{
    std::int64_t id = repo->create("W", {});
    // An empty run still stamps last_run_at. With set_active() below, it gives the row two values
    // that update() must leave alone, checked after the first update.
    repo->record_results(id, {});
    repo->set_active(id, false);
    WatchValues values;
    values.name = "  Nouveau nom ";
    values.date_start = "2025-02-01";
    values.date_end = "2025-02-28";
    // The window may arrive as text and is stored as a number.
    values.date_window_days = Value("14");
    values.departments = Texts{"69", ""};
    values.naf_codes = Texts{"62.01Z"};
    values.active_only = false;
    values.headquarters_only = true;
    repo->update(id, values);
    Row row = watch(id);
    EXPECT_EQ(row.text("name"), "Nouveau nom");
    EXPECT_EQ(row.integer("date_window_days"), 14);
    EXPECT_EQ(row.text("date_start"), "2025-02-01");
    EXPECT_EQ(row.text("date_end"), "2025-02-28");
    EXPECT_EQ(row.text("departments"), "[\"69\",\"\"]");  // as received, empty value kept
    EXPECT_EQ(row.text("naf_codes"), "[\"62.01Z\"]");
    EXPECT_EQ(row.integer("active_only"), 0);
    EXPECT_EQ(row.integer("headquarters_only"), 1);
    EXPECT_EQ(row.integer("active"), 0);
    EXPECT_EQ(row.text("last_run_at"), "2025-03-10 09:30:00");

    // A field left unset is written as its default, not kept from the row: the name becomes empty
    // and the window 1, where create() would give 7. A caller must therefore pass every editable
    // field it wants to keep.
    repo->update(id, WatchValues{});
    Row defaults = watch(id);
    EXPECT_EQ(defaults.text("name"), "");
    EXPECT_EQ(defaults.integer("date_window_days"), 1);
    EXPECT_EQ(defaults.text("date_start"), "");
    EXPECT_EQ(defaults.text("departments"), "[]");
    EXPECT_EQ(defaults.integer("active_only"), 1);
    EXPECT_EQ(defaults.integer("headquarters_only"), 0);
}

TEST_P(WatchRepositoryTest, UpdateWindowValues)
{
    std::int64_t id = repo->create("W", {});
    // Null, empty text, zero and negatives all become 1. Spaces around a number are ignored, and
    // 12.0 passes because it is whole.
    const std::vector<std::pair<Value, std::int64_t>> accepted = {
        {Value(), 1}, {"", 1}, {0, 1}, {-4, 1}, {" 9 ", 9}, {30, 30}, {12.0, 12}};
    for (const auto& [given, stored] : accepted) {
        WatchValues values;
        values.date_window_days = given;
        repo->update(id, values);
        EXPECT_EQ(watch(id).integer("date_window_days"), stored) << given.as_text();
    }
    for (const Value& refused : {Value("abc"), Value("1.5"), Value(2.5), Value("7 jours")}) {
        WatchValues values;
        values.name = "ne doit pas etre ecrit";
        values.date_window_days = refused;
        try {
            repo->update(id, values);
            // ADD_FAILURE lets the loop go on to the other values, where FAIL would leave the test
            // at once.
            ADD_FAILURE() << "accepted " << refused.as_text();
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "La fenetre de dates doit etre un nombre entier de jours.");
        }
        // The accepted updates above left the name empty, so finding it still empty shows that the
        // window is checked before anything is written.
        EXPECT_EQ(watch(id).text("name"), "");
    }
}

TEST_P(WatchRepositoryTest, RecordResultsAddsOnlyNewPairsAndMovesLastRun)
{
    std::int64_t id = repo->create("W", {});
    std::int64_t a = add_company("10000000000001", "2025-01-01");
    std::int64_t b = add_company("10000000000002", Value());
    std::int64_t c = add_company("10000000000003", "2025-02-01");
    // The company named twice is stored and counted once, so three ids give 2.
    EXPECT_EQ(repo->record_results(id, {a, b, a}), 2);
    // Clearing the flags between the runs lets the second one show that a company found again does
    // not become new again.
    repo->mark_results_seen(id);
    set_time(QDate(2025, 3, 11), QTime(7, 0, 0));
    // Only c is a new pair, so the count is 1, but last_run_at moves for the whole watch.
    EXPECT_EQ(repo->record_results(id, {a, b, c}), 1);
    EXPECT_EQ(watch(id).text("last_run_at"), "2025-03-11 07:00:00");
    Rows results = repo->list_results(id);
    ASSERT_EQ(results.size(), 3u);
    // New first; the earlier results keep their time and flag.
    EXPECT_EQ(results[0].integer("id"), c);
    EXPECT_EQ(results[0].integer("is_new"), 1);
    EXPECT_EQ(results[0].text("detected_at"), "2025-03-11 07:00:00");
    EXPECT_EQ(results[1].integer("id"), a);  // same detection time: creation date, none last
    EXPECT_EQ(results[2].integer("id"), b);
    EXPECT_EQ(results[2].integer("is_new"), 0);
    EXPECT_EQ(results[2].text("detected_at"), "2025-03-10 09:30:00");
    EXPECT_TRUE(results[0].contains("watch_result_id"));
    EXPECT_TRUE(results[0].contains("siret"));
    // For a list on screen: the same rows and columns, the record as received left out.
    Rows light = repo->list_results(id, false);
    ASSERT_EQ(light.size(), results.size());
    std::vector<std::string> expected_columns;
    // The expected columns are the full row's without raw_source, in the same order, so a column
    // added to one form and not the other fails here.
    for (const auto& column : results[0].columns()) {
        if (column != "raw_source") expected_columns.push_back(column);
    }
    EXPECT_EQ(light[0].columns(), expected_columns);
    for (size_t i = 0; i < light.size(); ++i) {
        for (const auto& column : expected_columns) EXPECT_EQ(light[i].text(column), results[i].text(column)) << column;
    }

    set_time(QDate(2025, 3, 12), QTime(7, 0, 0));
    // A run that finds nothing returns 0 and still counts as a run, so last_run_at moves.
    EXPECT_EQ(repo->record_results(id, {}), 0);
    EXPECT_EQ(watch(id).text("last_run_at"), "2025-03-12 07:00:00");
}

TEST_P(WatchRepositoryTest, RecordResultsForAMissingCompanyKeepsNothing)
{
    std::int64_t id = repo->create("W", {});
    std::int64_t a = add_company("10000000000001");
    // Company 4242 does not exist. The call is one unit, so the valid pair for a goes too,
    // last_run_at stays null and no transaction is left open on the connection.
    EXPECT_THROW(repo->record_results(id, {a, 4242}), DatabaseError);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results").as_int(), 0);
    EXPECT_TRUE(watch(id).get("last_run_at").is_null());
    EXPECT_FALSE(conn->in_transaction());
}

TEST_P(WatchRepositoryTest, DeleteTakesTheResultsAndLeavesTheCompanies)
{
    std::int64_t id = repo->create("W", {});
    std::int64_t keep = repo->create("K", {});
    std::int64_t a = add_company("10000000000001");
    repo->record_results(id, {a});
    repo->record_results(keep, {a});
    // The same company is linked to both watches, so the counts below tell apart removing one
    // watch's links from removing the company or the other watch's result.
    repo->delete_watch(id);
    EXPECT_FALSE(repo->get(id).has_value());
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results").as_int(), 1);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 1);
}

}  // namespace

// Only the TEST_P cases run per engine. WatchDecodeValues is a plain TEST on a static function and
// runs once, with no database.
ORSANEL_ON_BOTH_ENGINES(WatchRepositoryTest);
