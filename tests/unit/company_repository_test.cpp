/*
 * Saves companies through the repository under a pinned clock, then reads the tables and the
 * repository's lists to check what was kept. A save compares the incoming record with the stored
 * row, writes a change row for each tracked field that differs, and overwrites the row; the
 * dashboard, change list and history tests read what such saves leave, together with rows inserted
 * by hand. Batches are checked as all or nothing, alone, inside a caller's transaction and next to
 * another thread. The BODACC announcements, stored by their own repository, are covered at the
 * end.
 */
#include <atomic>
#include <map>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/bodacc_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/settings_repository.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"

using namespace orsanel;

namespace {

// A company record as the Sirene client produces it.
Row company(const std::string& siret, std::initializer_list<std::pair<std::string, Value>> overrides = {})
{
    // The raw source lists its members out of alphabetical order and holds accents, so that the
    // stored text shows whether the order was kept and how the accents were written.
    Row record{{"siren", siret.substr(0, 9)},
               {"siret", siret},
               {"legal_name", "ATELIER DUPONT"},
               {"trade_name", "DUPONT"},
               {"creation_date", "2025-03-01"},
               {"activity_start_date", "2025-03-01"},
               {"naf_code", "43.22B"},
               {"naf_label", "Travaux d'installation"},
               {"address", "12 RUE DE LA PAIX"},
               {"postal_code", "69003"},
               {"city", "LYON"},
               {"department", "69"},
               {"region", ""},
               {"legal_form", "5710"},
               {"employee_range", "03"},
               {"is_headquarters", 1},
               {"status", "A"},
               {"raw_source", Json{{"siret", siret}, {"libelle", "Soci\u00e9t\u00e9"}, {"a", 1}}}};
    // Applied last, so an override replaces the default. A null Value gives a key that is present
    // but null; to test an absent key, a test calls remove() on the result.
    for (const auto& [key, value] : overrides) record.set(key, value);
    return record;
}

// The repository shares `conn` with the tests, so they can look at its open transaction and read
// its writes directly.
class CompanyRepositoryTest : public test::EngineTest {
protected:
    void SetUp() override
    {
        // Comes before the database is made and anything is saved: the time stamps expected below
        // are 2025-03-10 09:30:00 until a test moves the clock.
        set_time(QDate(2025, 3, 10), QTime(9, 30, 0));
        db_ = make_database("company");
        conn = db_->connect();
        repo = std::make_unique<CompanyRepository>(conn);
    }
    // The clock is common to all the tests of the program, so the pinned one must not outlive its
    // test.
    void TearDown() override { set_clock(nullptr); }

    void set_time(QDate date, QTime time)
    {
        // Copied into the lambda, so the time does not advance during a test and several rows can
        // share one exact stamp.
        QDateTime now(date, time);
        set_clock([now] { return now; });
    }
    std::int64_t count(const std::string& table) { return conn->scalar("SELECT count(*) FROM " + table).as_int(); }
    Row stored(const std::string& siret)
    {
        // The result is dereferenced without a check: ask only for a SIRET that has been saved.
        return *conn->query_one("SELECT * FROM companies WHERE siret = ?", {siret});
    }

    std::unique_ptr<Database> db_;
    std::shared_ptr<Connection> conn;
    std::unique_ptr<CompanyRepository> repo;
};

TEST_P(CompanyRepositoryTest, TrackedFieldsAndLabels)
{
    std::vector<std::string> names;
    for (const auto& field : CompanyRepository::TRACKED_FIELDS) names.emplace_back(field.name);
    // The order is checked along with the names: fields changed in one save get their change rows
    // in this order, which the lists of changes show when the times are equal.
    EXPECT_EQ(names, (std::vector<std::string>{"legal_name", "trade_name", "naf_code", "naf_label", "address",
                                               "postal_code", "city", "employee_range", "is_headquarters", "status"}));
    EXPECT_EQ(CompanyRepository::tracked_field_label("is_headquarters"), "Siege");
    EXPECT_EQ(CompanyRepository::tracked_field_label("naf_label"), "Activite");
    EXPECT_FALSE(CompanyRepository::tracked_field_label("department").has_value());
}

// The headquarters flag always reads Oui or Non, with null, 0 and "0" as Non and other numbers,
// even 2.5, as Oui. In the other fields null and the number zero read as empty, while the text "0"
// stays "0", since it is a real headcount code; outer spaces are dropped.
TEST(CompanyDisplayValue, Cases)
{
    struct Case {
        const char* field;
        Value value;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"is_headquarters", 1, "Oui"},       {"is_headquarters", 0, "Non"},     {"is_headquarters", Value(), "Non"},
        {"is_headquarters", "1", "Oui"},     {"is_headquarters", "0", "Non"},   {"is_headquarters", 2.5, "Oui"},
        {"city", Value(), ""},               {"city", 0, ""},                    {"city", 0.0, ""},
        {"city", "  LYON \t", "LYON"},       {"city", "", ""},                   {"employee_range", "0", "0"},
        {"naf_code", 12, "12"},              {"status", "A", "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanyRepository::_display_value(c.field, c.value), c.expected)
            << c.field << " / " << c.value.as_text();
    }
}

// With no earlier row there is nothing to compare with, so no change is recorded. The save commits
// by itself, which the last check confirms.
TEST_P(CompanyRepositoryTest, FirstSaveStoresEveryColumnAndRecordsNoChange)
{
    std::int64_t id = repo->upsert_company(company("12345678900011"));
    Row row = stored("12345678900011");
    EXPECT_EQ(row.integer("id"), id);
    EXPECT_EQ(row.text("siren"), "123456789");
    EXPECT_EQ(row.text("legal_name"), "ATELIER DUPONT");
    EXPECT_EQ(row.integer("is_headquarters"), 1);
    EXPECT_EQ(row.text("first_seen_at"), "2025-03-10 09:30:00");
    EXPECT_EQ(row.text("last_seen_at"), "2025-03-10 09:30:00");
    // Pure ASCII JSON, member order as received.
    EXPECT_EQ(row.text("raw_source"), "{\"siret\":\"12345678900011\",\"libelle\":\"Soci\\u00e9t\\u00e9\",\"a\":1}");
    EXPECT_EQ(count("company_changes"), 0);
    EXPECT_FALSE(conn->in_transaction());
}

TEST_P(CompanyRepositoryTest, AbsentRawSourceIsAnEmptyObjectAndGivenFirstSeenIsKept)
{
    // A first-seen time given in the record wins over the clock, while `last_seen_at` still comes
    // from the clock. The dashboard test relies on this to place companies on chosen days.
    Row record = company("12345678900011", {{"first_seen_at", "2024-01-01 08:00:00"}});
    record.remove("raw_source");
    repo->upsert_company(record);
    Row row = stored("12345678900011");
    EXPECT_EQ(row.text("raw_source"), "{}");
    EXPECT_EQ(row.text("first_seen_at"), "2024-01-01 08:00:00");
    EXPECT_EQ(row.text("last_seen_at"), "2025-03-10 09:30:00");
}

TEST_P(CompanyRepositoryTest, SecondSaveRecordsChangedTrackedFieldsAndKeepsFirstSeen)
{
    std::int64_t id = repo->upsert_company(company("12345678900011"));
    set_time(QDate(2025, 3, 12), QTime(14, 0, 0));
    // Three fields differ from the first save, but only `trade_name` is tracked: one change row,
    // although the department and the creation date are overwritten too.
    std::int64_t again = repo->upsert_company(
        company("12345678900011", {{"trade_name", "DUPONT & FILS"}, {"department", "01"}, {"creation_date", "2020-01-01"}}));
    EXPECT_EQ(again, id);
    EXPECT_EQ(count("companies"), 1);
    Row row = stored("12345678900011");
    EXPECT_EQ(row.text("first_seen_at"), "2025-03-10 09:30:00");
    EXPECT_EQ(row.text("last_seen_at"), "2025-03-12 14:00:00");
    // Untracked columns change silently.
    EXPECT_EQ(row.text("department"), "01");
    Rows changes = conn->query("SELECT * FROM company_changes");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].integer("company_id"), id);
    EXPECT_EQ(changes[0].text("field_name"), "trade_name");
    EXPECT_EQ(changes[0].text("old_value"), "DUPONT");
    EXPECT_EQ(changes[0].text("new_value"), "DUPONT & FILS");
    EXPECT_EQ(changes[0].text("changed_at"), "2025-03-12 14:00:00");
}

// Each case saves a first value, then a second, and checks two things apart: whether a change row
// was written and what the column now holds. They do not always agree.
TEST_P(CompanyRepositoryTest, ChangeTrackingCases)
{
    struct Case {
        const char* name;
        const char* field;
        Value stored;
        Value incoming;       // null Value with `remove` set means the key is absent
        bool remove;
        const char* old_text;  // nullptr: no change row
        const char* new_text;
        Value stored_after;
    };
    // A blank, empty or absent value replaces the stored one without a change row. The number 0
    // does leave one, from "03" to empty text, while the column keeps "0". "LYON " to "LYON" is
    // equal once trimmed, so nothing is recorded, but the stored text loses its space.
    const std::vector<Case> cases = {
        {"blank overwrites silently", "trade_name", "DUPONT", "   ", false, nullptr, nullptr, "   "},
        {"empty overwrites silently", "trade_name", "DUPONT", "", false, nullptr, nullptr, ""},
        {"absent key overwrites with NULL", "city", "LYON", Value(), true, nullptr, nullptr, Value()},
        {"headquarters 1 to 0", "is_headquarters", 1, 0, false, "Oui", "Non", 0},
        {"headquarters 0 to 1", "is_headquarters", 0, 1, false, "Non", "Oui", 1},
        {"trailing space is no change", "city", "LYON ", "LYON", false, nullptr, nullptr, "LYON"},
        {"stored NULL to a value", "naf_code", Value(), "62.01Z", false, "", "62.01Z", "62.01Z"},
        {"number 0 reads as empty", "employee_range", "03", 0, false, "03", "", "0"},
        {"status change", "status", "A", "F", false, "A", "F", "F"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Ten digits and a four-digit number make a new SIRET for each case, so the changes of one
        // never mix with those of another.
        std::string siret = "1234567890" + std::to_string(1000 + n++);
        repo->upsert_company(company(siret, {{c.field, c.stored}}));
        Row second = company(siret, {{c.field, c.incoming}});
        // Taking the key out differs from a null value in the record: the column must still be
        // overwritten, with NULL, and not left as it was.
        if (c.remove) second.remove(c.field);
        std::int64_t id = repo->upsert_company(second);
        Rows changes = conn->query("SELECT * FROM company_changes WHERE company_id = ?", {static_cast<long long>(id)});
        // A null `old_text` marks the cases that expect no change row. Where one is expected, it
        // must be the only one for that company.
        if (c.old_text) {
            ASSERT_EQ(changes.size(), 1u) << c.name;
            EXPECT_EQ(changes[0].text("field_name"), c.field) << c.name;
            EXPECT_EQ(changes[0].text("old_value"), c.old_text) << c.name;
            EXPECT_EQ(changes[0].text("new_value"), c.new_text) << c.name;
        } else {
            EXPECT_TRUE(changes.empty()) << c.name;
        }
        EXPECT_EQ(stored(siret).get(c.field), c.stored_after) << c.name;
    }
}

// The rows come back in the order given, complete and with their ids added, so a caller need not
// look the companies up again.
TEST_P(CompanyRepositoryTest, BatchReturnsRecordsWithTheirIds)
{
    Rows saved = repo->upsert_companies({company("11111111100011"), company("22222222200022")});
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].integer("id"), stored("11111111100011").integer("id"));
    EXPECT_EQ(saved[1].integer("id"), stored("22222222200022").integer("id"));
    EXPECT_EQ(saved[1].text("legal_name"), "ATELIER DUPONT");
    EXPECT_FALSE(conn->in_transaction());
    // An empty batch gives an empty result rather than an error.
    EXPECT_TRUE(repo->upsert_companies({}).empty());
}

// The second record finds the row that the first has just written, not the state before the batch.
// That is why a company new to the database still gets a change row here, and why both results
// carry the same id.
TEST_P(CompanyRepositoryTest, SameSiretTwiceInOneBatchIsOneRowComparedWithTheFirst)
{
    Rows saved = repo->upsert_companies(
        {company("11111111100011"), company("11111111100011", {{"legal_name", "ATELIER MARTIN"}})});
    EXPECT_EQ(count("companies"), 1);
    EXPECT_EQ(saved[0].integer("id"), saved[1].integer("id"));
    Rows changes = conn->query("SELECT field_name, old_value, new_value FROM company_changes");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].text("old_value"), "ATELIER DUPONT");
    EXPECT_EQ(changes[0].text("new_value"), "ATELIER MARTIN");
}

TEST_P(CompanyRepositoryTest, LargeBatchKeepsIdsChangesAndRepeatsAcrossItsWholeLength)
{
    // Long enough for the server to send it in several pipelines: stored and new companies mixed,
    // a siret repeated far from its first place and one repeated next to it.
    auto siret_of = [](int i) { return std::to_string(60000000000000LL + i); };
    Rows first;
    // The even numbers are stored beforehand, 1250 companies, so the batch below alternates
    // between rows to update and rows to insert.
    for (int i = 0; i < 2500; i += 2) first.push_back(company(siret_of(i)));
    repo->upsert_companies(first);
    Rows batch;
    for (int i = 0; i < 2500; ++i)
        batch.push_back(i % 10 == 0 ? company(siret_of(i), {{"legal_name", "NOUVEAU " + std::to_string(i)}})
                                    : company(siret_of(i)));
    // Number 7 was written near the start of the batch and comes back at its very end with another
    // city.
    batch.push_back(company(siret_of(7), {{"city", "PARIS"}}));
    batch.insert(batch.begin() + 1500, company(siret_of(1499), {{"city", "NANTES"}}));
    // Inserted at the same place as the line above, so it lands in front of it. The batch then
    // reads 1499, 1500 in NANCY, 1499 in NANTES and 1500 with its new name: company 1500 is met in
    // NANCY before its main record.
    batch.insert(batch.begin() + 1500, company(siret_of(1500), {{"city", "NANCY"}}));
    Rows saved = repo->upsert_companies(batch);
    ASSERT_EQ(saved.size(), batch.size());
    EXPECT_EQ(count("companies"), 2500);
    // Each returned id is compared with the row found by SIRET, so an id given to its neighbour
    // anywhere in the 2503 results would show.
    for (const auto& row : saved) ASSERT_EQ(row.integer("id"), stored(row.text("siret")).integer("id"));
    // Each tenth changed its name (all of them stored before: even numbers); the repeats record
    // what they change against the row written earlier in the same batch.
    EXPECT_EQ(count("company_changes"), 250 + 4);
    auto changes_of = [&](int i) {
        return conn->query("SELECT ch.field_name, ch.old_value, ch.new_value FROM company_changes ch "
                           "JOIN companies c ON c.id = ch.company_id WHERE c.siret = ? ORDER BY ch.id",
                           {siret_of(i)});
    };
    Rows nancy = changes_of(1500);
    // The first record of 1500 changes the city. The second changes the city again and the name as
    // well, which makes three.
    ASSERT_EQ(nancy.size(), 3u);
    EXPECT_EQ(nancy[0].text("new_value"), "NANCY");
    // Both rows come from the same save; keyed by field, they can be checked without relying on
    // their order.
    std::map<std::string, std::pair<std::string, std::string>> after = {
        {nancy[1].text("field_name"), {nancy[1].text("old_value"), nancy[1].text("new_value")}},
        {nancy[2].text("field_name"), {nancy[2].text("old_value"), nancy[2].text("new_value")}}};
    EXPECT_EQ(after["city"], std::make_pair(std::string("NANCY"), std::string("LYON")));
    EXPECT_EQ(after["legal_name"], std::make_pair(std::string("ATELIER DUPONT"), std::string("NOUVEAU 1500")));
    for (auto [i, city] : {std::pair{1499, "NANTES"}, std::pair{7, "PARIS"}}) {
        Rows rows = changes_of(i);
        ASSERT_EQ(rows.size(), 1u) << i;
        EXPECT_EQ(rows[0].text("old_value"), "LYON");
        EXPECT_EQ(rows[0].text("new_value"), city);
        EXPECT_EQ(stored(siret_of(i)).text("city"), city);
    }
    // The last record of the batch wins, so the NANCY step remains in the changes alone.
    EXPECT_EQ(stored(siret_of(1500)).text("city"), "LYON");
}

TEST_P(CompanyRepositoryTest, BatchStoppedHalfwayLeavesNothingOfItself)
{
    Rows batch;
    for (int i = 0; i < 2500; ++i) batch.push_back(company(std::to_string(70000000000000LL + i)));
    int seen = 0;
    // The function passed along is called as the batch advances and may stop it by throwing. At
    // its 1800th call many rows have already been handled; the error must reach the caller and
    // those rows must go.
    EXPECT_THROW(repo->upsert_companies(batch,
                                        [&seen] {
                                            if (++seen == 1800) throw DatabaseError("arrete", 4);
                                        }),
                 DatabaseError);
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(count("companies"), 0);
    // The same connection has to accept a new save after the stop: a transaction left half open
    // would spoil it.
    repo->upsert_companies({company("22222222200022")});
    EXPECT_EQ(count("companies"), 1);
}

TEST_P(CompanyRepositoryTest, FailedBatchLeavesNothingOfItself)
{
    repo->upsert_company(company("11111111100011"));
    Row no_siret = company("33333333300033");
    no_siret.remove("siret");
    // The record without a SIRET is placed third, after an update and an insert, so that there is
    // work of both sorts to undo when it fails.
    Rows batch = {company("11111111100011", {{"legal_name", "CHANGE"}}), company("22222222200022"), no_siret,
                  company("44444444400044")};
    EXPECT_THROW(repo->upsert_companies(batch), DatabaseError);
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(count("companies"), 1);
    // The change row for "CHANGE" must go with the update that caused it; kept alone, it would
    // tell of a change that never took place.
    EXPECT_EQ(count("company_changes"), 0);
    EXPECT_EQ(stored("11111111100011").text("legal_name"), "ATELIER DUPONT");
    // The connection is usable afterwards.
    repo->upsert_companies({company("22222222200022")});
    EXPECT_EQ(count("companies"), 2);
}

TEST_P(CompanyRepositoryTest, FailedBatchInsideAnOpenTransactionRollsBackOnlyItself)
{
    // `false` leaves out the commit, so the company is saved but still waits in an open
    // transaction when the batch begins.
    repo->upsert_company(company("11111111100011"), false);
    ASSERT_TRUE(conn->in_transaction());
    Row no_siret = company("33333333300033");
    no_siret.remove("siret");
    EXPECT_THROW(repo->upsert_companies({company("22222222200022"), no_siret}), DatabaseError);
    // The failed batch has undone its own rows without ending the transaction it found. Had it
    // rolled back everything, the first company would be lost and the COMMIT below would have
    // nothing to end.
    ASSERT_TRUE(conn->in_transaction());
    conn->exec_script("COMMIT");
    EXPECT_EQ(count("companies"), 1);
    EXPECT_EQ(stored("11111111100011").text("siret"), "11111111100011");
}

// Both halves matter: the transaction is still open after the save, and rolling it back removes
// the company.
TEST_P(CompanyRepositoryTest, UpsertWithoutCommitLeavesTheTransactionToTheCaller)
{
    repo->upsert_company(company("11111111100011"), false);
    EXPECT_TRUE(conn->in_transaction());
    conn->exec_script("ROLLBACK");
    EXPECT_EQ(count("companies"), 0);
}

TEST_P(CompanyRepositoryTest, AnotherThreadsWriteNeverLandsInsideABatch)
{
    // The batch fails at its end; a write started by another thread while the batch runs must
    // neither be rolled back with it nor commit any part of it.
    Rows batch;
    // Thousands of good rows make the batch last, which gives the other thread time to start its
    // write while the transaction is open. The bad record comes last, so everything is undone.
    for (int i = 0; i < 3000; ++i) batch.push_back(company(std::to_string(50000000000000LL + i)));
    Row no_siret = company("33333333300033");
    no_siret.remove("siret");
    batch.push_back(no_siret);

    // Written by one thread and read by the other, hence atomic.
    std::atomic<bool> saw_batch{false};
    std::thread other([&] {
        // Waits for the batch to open its transaction, but for a limited number of turns: if the
        // batch is over before this thread looks, the loop still ends and the write takes place.
        for (int i = 0; i < 2000000 && !conn->in_transaction(); ++i) std::this_thread::yield();
        saw_batch = conn->in_transaction();
        // Uses the same connection as the batch. Were it to slip into the open transaction, the
        // rollback would take the setting away with the companies.
        SettingsRepository(conn).set("timeout", "33");
    });
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_THROW(repo->upsert_companies(batch), DatabaseError);
    other.join();
    EXPECT_EQ(count("companies"), 0);
    EXPECT_EQ(SettingsRepository(conn).get("timeout"), "33");
    // Reported, not asserted: the interleaving depends on the scheduler.
    if (!saw_batch) GTEST_LOG_(INFO) << "the other thread started after the batch";
}

TEST_P(CompanyRepositoryTest, ListCompaniesOrdersByCreationDateThenIdUndatedLast)
{
    repo->upsert_companies({company("10000000000001", {{"creation_date", "2024-05-01"}}),
                            company("10000000000002", {{"creation_date", Value()}}),
                            company("10000000000003", {{"creation_date", "2025-01-01"}}),
                            company("10000000000004", {{"creation_date", ""}}),
                            company("10000000000005", {{"creation_date", "2024-05-01"}}),
                            company("10000000000006", {{"creation_date", Value()}})});
    auto sirets = [](const Rows& rows) {
        std::vector<std::string> out;
        // Keeps the last two digits, enough to tell the six companies apart.
        for (const auto& row : rows) out.push_back(row.text("siret").substr(12));
        return out;
    };
    // 05 comes before 01 because, on the same date, the higher id goes first. A null date and an
    // empty one count alike as undated: 06, 04 and 02 follow by id, though 04 holds empty text and
    // the other two NULL.
    EXPECT_EQ(sirets(repo->list_companies()), (std::vector<std::string>{"03", "05", "01", "06", "04", "02"}));
    // The first number is how many rows to give, the second how many to skip. Pages of two must
    // cut the list above without moving a row, across the limit between dated and undated too.
    EXPECT_EQ(sirets(repo->list_companies(2, 2)), (std::vector<std::string>{"01", "06"}));
    EXPECT_EQ(sirets(repo->list_companies(2, 4)), (std::vector<std::string>{"04", "02"}));
    EXPECT_EQ(sirets(repo->list_companies(5, 5)), (std::vector<std::string>{"02"}));
    EXPECT_TRUE(repo->list_companies(5, 6).empty());
    Row first = repo->list_companies(1).at(0);
    // A column added to the table changes this number, so the test has to be updated along with
    // the schema.
    EXPECT_EQ(first.columns().size(), 22u);  // every column, the NAF 2025 code included
    EXPECT_TRUE(first.contains("first_seen_at"));
}

void add_prospect(Connection& conn, std::int64_t company_id, const std::string& status, const Value& reminder)
{
    // Inserted by hand so that the reminder can hold any text, even what is no date. The creation
    // time is constant, and the history test expects it.
    conn.execute("INSERT INTO prospects (company_id, status, reminder_at, created_at, updated_at) "
                 "VALUES (?, ?, ?, '2025-03-01 10:00:00', '2025-03-01 10:00:00')",
                 {static_cast<long long>(company_id), status, reminder});
}

std::int64_t add_watch(Connection& conn, const std::string& name, int active)
{
    // Returns the new watch's id, which add_result() needs.
    conn.execute("INSERT INTO watches (name, active, created_at) VALUES (?, ?, '2025-03-01 10:00:00')", {name, active});
    return conn.last_insert_id();
}

void add_result(Connection& conn, std::int64_t watch_id, std::int64_t company_id, int is_new,
                const std::string& detected_at = "2025-03-02 10:00:00")
{
    // Links a watch to a company that must both exist already. The default time suits the tests
    // that only count; the history test passes its own.
    conn.execute("INSERT INTO watch_results (watch_id, company_id, detected_at, is_new) VALUES (?, ?, ?, ?)",
                 {static_cast<long long>(watch_id), static_cast<long long>(company_id), detected_at, is_new});
}

// Each figure gets rows on both sides of its limit, so a bound moved by one second or one day
// changes a count.
TEST_P(CompanyRepositoryTest, DashboardCountsEveryFigure)
{
    // Today is 2025-03-10 09:30:00.
    std::vector<std::int64_t> ids;
    for (const auto& [siret, seen] : std::vector<std::pair<std::string, std::string>>{
             {"10000000000001", "2025-03-10 00:00:01"},
             {"10000000000002", "2025-03-10 23:59:59"},
             {"10000000000003", "2025-03-03 00:00:00"},  // exactly 7 days ago: in the week
             {"10000000000004", "2025-03-02 23:59:59"},  // 8 days ago: out
             {"10000000000005", "2025-03-11 08:00:00"},  // tomorrow: in the week, not today
         }) {
        // The first-seen time travels in the record, which saves moving the clock for each
        // company.
        ids.push_back(repo->upsert_company(company(siret, {{"first_seen_at", seen}})));
    }
    add_prospect(*conn, ids[0], "client", "2025-03-10 09:30:00");  // due now
    add_prospect(*conn, ids[1], "nouveau", "2025-03-10 09:30:01");  // one second ahead
    add_prospect(*conn, ids[2], "client", "2025-03-09");            // a date alone reads as midnight
    add_prospect(*conn, ids[3], "contacte", "pas une date");
    std::int64_t w1 = add_watch(*conn, "A", 1);
    std::int64_t w2 = add_watch(*conn, "B", 1);
    add_watch(*conn, "C", 0);
    add_result(*conn, w1, ids[0], 1);
    add_result(*conn, w2, ids[0], 1);  // new for two watches counts twice
    add_result(*conn, w1, ids[1], 0);

    // Reminders count those of companies 0 and 2: one is due at this very second, the other has
    // been since midnight of the 9th. The one a second ahead and the text that is no date are left
    // out.
    Row counts = repo->dashboard_counts();
    EXPECT_EQ(counts.columns(), (std::vector<std::string>{"today", "week", "watch_matches", "watch_new", "prospects",
                                                          "reminders", "clients", "conversion"}));
    EXPECT_EQ(counts.integer("today"), 2);
    EXPECT_EQ(counts.integer("week"), 4);
    // Two companies over three results: a match is counted by company, whereas `watch_new` counts
    // results, two of them for the same company.
    EXPECT_EQ(counts.integer("watch_matches"), 2);
    EXPECT_EQ(counts.integer("watch_new"), 2);
    EXPECT_EQ(counts.integer("prospects"), 4);
    EXPECT_EQ(counts.integer("reminders"), 2);
    EXPECT_EQ(counts.integer("clients"), 2);
    EXPECT_EQ(counts.text("conversion"), "200%");  // 4 prospects over 2 watched companies
}

// Exact halves go to the even neighbour: 1 of 8 is 12.5 and gives 12%, 3 of 8 is 37.5 and gives
// 38%, 5 of 8 is 62.5 and gives 62%. With no watched company the answer is 0% rather than a
// division by zero, and the ratio may pass 100%.
TEST_P(CompanyRepositoryTest, ConversionRoundsHalfToEven)
{
    struct Case {
        int prospects;
        int watched;
        const char* expected;
    };
    const std::vector<Case> cases = {{1, 8, "12%"}, {3, 8, "38%"}, {3, 2, "150%"}, {0, 3, "0%"}, {2, 0, "0%"},
                                     {1, 3, "33%"}, {5, 8, "62%"}};
    int round = 0;
    for (const auto& c : cases) {
        // The companies stay from one round to the next, as they do not enter the ratio. The rows
        // that point to others go before the watches.
        conn->exec_script("DELETE FROM watch_results; DELETE FROM prospects; DELETE FROM watches;");
        std::int64_t watch = add_watch(*conn, "W", 1);
        // The same companies serve as prospects and as watched ones, so the larger of the two
        // numbers is enough.
        int needed = std::max(c.prospects, c.watched);
        std::vector<std::int64_t> ids;
        for (int i = 0; i < needed; ++i) {
            // Each round has its own hundred numbers, so a company of an earlier round is never
            // taken up again.
            ids.push_back(repo->upsert_company(company(std::to_string(20000000000000LL + round * 100 + i))));
        }
        for (int i = 0; i < c.prospects; ++i) add_prospect(*conn, ids[static_cast<size_t>(i)], "nouveau", Value());
        for (int i = 0; i < c.watched; ++i) add_result(*conn, watch, ids[static_cast<size_t>(i)], 0);
        EXPECT_EQ(repo->dashboard_counts().text("conversion"), c.expected) << c.prospects << "/" << c.watched;
        ++round;
    }
}

// The window has a start but no end, and days without a creation give no row. "9999-99-99" would
// pass a comparison of texts, being greater than the start, so it must be refused for not being a
// date.
TEST_P(CompanyRepositoryTest, DailyCreationCountsCoverTheWindowAndSkipNonDates)
{
    const std::vector<std::pair<std::string, Value>> dates = {
        {"10000000000001", "2025-02-24"},  // today minus 14: in
        {"10000000000002", "2025-02-23"},  // today minus 15: out
        {"10000000000003", "2025-03-20"},  // after today: in
        {"10000000000004", "2025-03-10"},  {"10000000000005", "2025-03-10"},
        {"10000000000006", "pas une date"}, {"10000000000007", Value()},
        {"10000000000008", "9999-99-99"},
    };
    for (const auto& [siret, date] : dates) repo->upsert_company(company(siret, {{"creation_date", date}}));
    Rows rows = repo->daily_creation_counts();
    // Newest first: 20 March, 10 March with its two companies, then 24 February, the oldest day
    // still inside.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text("label"), "2025-03-20");
    EXPECT_EQ(rows[1].text("label"), "2025-03-10");
    EXPECT_EQ(rows[1].integer("count"), 2);
    EXPECT_EQ(rows[2].text("label"), "2025-02-24");
    // A window below one day counts as one day.
    Rows narrow = repo->daily_creation_counts(0);
    // A one-day window starts today, so 10 March stays and 24 February goes; 20 March, still to
    // come, is kept as before.
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[1].text("label"), "2025-03-10");
}

// NULL and empty text must fall into one group under a readable label, otherwise the same absence
// would take two lines of the chart.
TEST_P(CompanyRepositoryTest, TopDepartmentsAndActivitiesMergeMissingValues)
{
    const std::vector<std::tuple<Value, Value, Value>> rows = {
        {"69", "43.22B", "Travaux"}, {"69", "43.22B", "Travaux"}, {"69", "43.22B", "Autre libelle"},
        {Value(), Value(), Value()}, {"", "", ""},                 {"75", "", "Travaux"},
        {"75", "62.01Z", Value()},
    };
    int i = 0;
    for (const auto& [department, code, label] : rows) {
        repo->upsert_company(company(std::to_string(30000000000000LL + i++),
                                     {{"department", department}, {"naf_code", code}, {"naf_label", label}}));
    }
    Rows departments = repo->top_departments();
    ASSERT_EQ(departments.size(), 3u);
    EXPECT_EQ(departments[0].text("label"), "69");
    EXPECT_EQ(departments[0].integer("count"), 3);
    // "Non renseigne" and "75" both have 2, so their order is not relied upon.
    std::map<std::string, std::int64_t> by_label;
    for (const auto& row : departments) by_label[row.text("label")] = row.integer("count");
    EXPECT_EQ(by_label["Non renseigne"], 2);
    EXPECT_EQ(by_label["75"], 2);
    EXPECT_EQ(repo->top_departments(1).size(), 1u);

    Rows activities = repo->top_activities();
    EXPECT_EQ(activities[0].columns(), (std::vector<std::string>{"code", "label", "count"}));
    std::map<std::string, std::int64_t> pairs;
    for (const auto& row : activities) pairs[row.text("code") + "|" + row.text("label")] = row.integer("count");
    // Code and label together make the group: "43.22B" with two labels gives two lines, and a
    // missing half is filled in by itself, as in "Non renseigne|Travaux". The counts add up to the
    // seven companies.
    EXPECT_EQ(pairs, (std::map<std::string, std::int64_t>{{"43.22B|Travaux", 2},
                                                          {"43.22B|Autre libelle", 1},
                                                          {"Non renseigne|Activite non renseignee", 2},
                                                          {"Non renseigne|Travaux", 1},
                                                          {"62.01Z|Activite non renseignee", 1}}));
    // Two groups share the highest count, so the number is checked but not which of them leads.
    EXPECT_EQ(activities[0].integer("count"), 2);
    EXPECT_EQ(repo->top_activities(2).size(), 2u);
}

// The largest group is inserted last, so the order checked here comes from the counts and not from
// the order of insertion.
TEST_P(CompanyRepositoryTest, ProspectStatusCountsLargestFirst)
{
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(repo->upsert_company(company(std::to_string(40000000000000LL + i))));
    add_prospect(*conn, ids[0], "client", Value());
    add_prospect(*conn, ids[1], "contacte", Value());
    add_prospect(*conn, ids[2], "contacte", Value());
    Rows rows = repo->prospect_status_counts();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("label"), "contacte");
    EXPECT_EQ(rows[0].integer("count"), 2);
    EXPECT_EQ(rows[1].text("label"), "client");
}

TEST_P(CompanyRepositoryTest, ListChangesForOneOrAllCompaniesNewestFirst)
{
    std::int64_t a = repo->upsert_company(company("10000000000001"));
    std::int64_t b = repo->upsert_company(company("10000000000002"));
    set_time(QDate(2025, 3, 11), QTime(8, 0, 0));
    // Two fields in one save share a time stamp. The city is compared before the status, so the
    // status gets the higher change id and comes first in the list.
    repo->upsert_company(company("10000000000001", {{"city", "VILLEURBANNE"}, {"status", "F"}}));
    set_time(QDate(2025, 3, 12), QTime(8, 0, 0));
    repo->upsert_company(company("10000000000002", {{"legal_name", "NOUVEAU NOM"}}));

    Rows all = repo->list_changes();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].integer("company_id"), b);
    // The name shown is the one the company has now, here the very name that this change
    // introduced.
    EXPECT_EQ(all[0].text("legal_name"), "NOUVEAU NOM");
    EXPECT_EQ(all[0].text("siret"), "10000000000002");
    // Same time stamp: the later change id first.
    EXPECT_EQ(all[1].text("field_name"), "status");
    EXPECT_EQ(all[2].text("field_name"), "city");
    Rows of_a = repo->list_changes(a);
    ASSERT_EQ(of_a.size(), 2u);
    EXPECT_EQ(of_a[0].integer("company_id"), a);
    // A limit of zero or less is raised to one, whether for one company or, as in the next line,
    // for all.
    EXPECT_EQ(repo->list_changes(a, 0).size(), 1u);
    EXPECT_EQ(repo->list_changes(std::nullopt, -5).size(), 1u);
}

// Seven entries are expected: one change, two watch results, two announcements, the addition to
// the prospects and one activity. Each source has its own way of naming a missing title, which the
// empty fields below bring out.
TEST_P(CompanyRepositoryTest, HistoryMergesFiveSourcesNewestFirst)
{
    std::int64_t id = repo->upsert_company(company("10000000000001"));
    std::int64_t other = repo->upsert_company(company("10000000000002"));
    set_time(QDate(2025, 3, 11), QTime(10, 0, 0));
    repo->upsert_company(company("10000000000001", {{"city", "BRON"}}));
    // An old value can be NULL in the table; the entry must then read " -> BRON" instead of losing
    // its whole description to the NULL.
    conn->execute("UPDATE company_changes SET old_value = NULL");
    std::int64_t watch = add_watch(*conn, "Lyon BTP", 1);
    add_result(*conn, watch, id, 1, "2025-03-11 08:00:00");
    std::int64_t watch2 = add_watch(*conn, "Rhone", 1);
    add_result(*conn, watch2, id, 0, "2025-03-09 08:00:00");
    // The newest entry of all, but of another company: it would come first if the history did not
    // keep to its own.
    add_result(*conn, watch2, other, 1, "2025-03-12 08:00:00");
    BodaccRepository bodacc(conn);
    // A-1 has an empty title, so its event type takes the place. A-2 has neither title nor type
    // and gets "Evenement BODACC"; without a publication date it is placed by its creation time,
    // which is set just below.
    bodacc.upsert_events(id, {Row{{"source_id", "A-1"}, {"publication_date", "2025-03-11"}, {"title", ""},
                                  {"event_type", "Immatriculation"}},
                              Row{{"source_id", "A-2"}, {"publication_date", Value()}, {"description", "Sans date"}}});
    conn->execute("UPDATE bodacc_events SET created_at = '2025-03-05 12:00:00' WHERE source_id = 'A-2'");
    add_prospect(*conn, id, "contacte", Value());
    // The database is new, so the prospect added above has id 1. The empty type should read
    // "Activite".
    conn->execute("INSERT INTO prospect_activities (prospect_id, event_type, note, created_at) "
                  "VALUES (1, '', 'Appel de presentation', '2025-03-11 09:00:00')");

    Rows rows = repo->company_history(id);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"occurred_at", "source", "title", "description"}));
    // Puts the four columns on one line, so a failure shows the whole entry at once.
    auto line = [](const Row& row) {
        return row.text("occurred_at") + " | " + row.text("source") + " | " + row.text("title") + " | " +
               row.text("description");
    };
    EXPECT_EQ(line(rows[0]), "2025-03-11 10:00:00 | Modification | city |  -> BRON");
    EXPECT_EQ(line(rows[1]), "2025-03-11 09:00:00 | Prospect | Activite | Appel de presentation");
    EXPECT_EQ(line(rows[2]), "2025-03-11 08:00:00 | Veille | Detection : Lyon BTP | Nouveau resultat");
    // A date alone sorts after the time-stamped entries of the same day.
    EXPECT_EQ(line(rows[3]), "2025-03-11 | BODACC | Immatriculation | ");
    EXPECT_EQ(line(rows[4]), "2025-03-09 08:00:00 | Veille | Detection : Rhone | Resultat de veille");
    EXPECT_EQ(line(rows[5]), "2025-03-05 12:00:00 | BODACC | Evenement BODACC | Sans date");
    EXPECT_EQ(line(rows[6]), "2025-03-01 10:00:00 | Prospect | Ajout aux prospects | Statut initial : contacte");
    // As for the changes, a limit of zero still gives one entry.
    EXPECT_EQ(repo->company_history(id, 0).size(), 1u);
    EXPECT_EQ(repo->company_history(id, 2).size(), 2u);
}

// One row is made in each dependent table, then the company alone is deleted. The database's own
// cascade has to remove the rest, and with the foreign keys off they would all remain.
TEST_P(CompanyRepositoryTest, DeletingACompanyCascadesToWhatHangsOnIt)
{
    std::int64_t id = repo->upsert_company(company("10000000000001"));
    repo->upsert_company(company("10000000000001", {{"city", "BRON"}}));
    std::int64_t watch = add_watch(*conn, "W", 1);
    add_result(*conn, watch, id, 1);
    // An announcement needs no more than its `source_id` to be stored.
    BodaccRepository(conn).upsert_events(id, {Row{{"source_id", "X"}}});
    add_prospect(*conn, id, "nouveau", Value());
    conn->execute("DELETE FROM companies WHERE id = ?", {static_cast<long long>(id)});
    for (const char* table : {"company_changes", "watch_results", "bodacc_events", "prospects"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // The watch belongs to no company: its result goes, but the watch stays.
    EXPECT_EQ(count("watches"), 1);
}

// An announcement is known by its `source_id`, whichever company it is sent for. The return value
// counts the new ones, not the rows written.
TEST_P(CompanyRepositoryTest, BodaccUpsertCountsOnlyNewAnnouncementsAndKeepsTheFirstCompany)
{
    std::int64_t a = repo->upsert_company(company("10000000000001"));
    std::int64_t b = repo->upsert_company(company("10000000000002"));
    BodaccRepository bodacc(conn);
    Row event{{"source_id", "B-1"}, {"publication_date", "2025-01-05"}, {"title", "Creation"},
              {"raw_source", Json{{"z", "\u00e9"}, {"a", 1}}}};
    EXPECT_EQ(bodacc.upsert_events(a, {event, Row{{"source_id", "B-2"}}}), 2);
    Row stored_event = bodacc.list_for_company(a).at(0);
    EXPECT_EQ(stored_event.text("raw_source"), "{\"z\":\"\\u00e9\",\"a\":1}");
    EXPECT_EQ(stored_event.text("created_at"), "2025-03-10 09:30:00");

    set_time(QDate(2025, 3, 12), QTime(9, 0, 0));
    Row changed = event;
    changed.set("title", "Creation modifiee");
    // B-1 is sent for company b but already belongs to a: its title is updated, it keeps its
    // company and is not counted. B-3 is the one new announcement.
    EXPECT_EQ(bodacc.upsert_events(b, {changed, Row{{"source_id", "B-3"}, {"publication_date", "2025-02-01"}}}), 1);
    Rows of_a = bodacc.list_for_company(a);
    ASSERT_EQ(of_a.size(), 2u);
    // Absent texts are empty text, so B-2 sorts last; B-1 keeps company and creation time.
    EXPECT_EQ(of_a[0].text("source_id"), "B-1");
    EXPECT_EQ(of_a[0].text("title"), "Creation modifiee");
    EXPECT_EQ(of_a[0].text("created_at"), "2025-03-10 09:30:00");
    EXPECT_EQ(of_a[1].text("source_id"), "B-2");
    EXPECT_EQ(of_a[1].text("raw_source"), "{}");
    // Checks the type as well as the content: the missing date is kept as empty text, not as NULL.
    EXPECT_TRUE(of_a[1].get("publication_date").is_text());
    // Holds B-3 alone, which shows that B-1 did not move to the company it was last sent for.
    EXPECT_EQ(bodacc.list_for_company(b).size(), 1u);
}

TEST_P(CompanyRepositoryTest, BodaccEventWithoutSourceIdFailsAndKeepsNothing)
{
    std::int64_t a = repo->upsert_company(company("10000000000001"));
    BodaccRepository bodacc(conn);
    try {
        // The first announcement is valid and comes before the faulty one, so a save made row by
        // row without a transaction would leave C-1 behind.
        bodacc.upsert_events(a, {Row{{"source_id", "C-1"}}, Row{{"title", "Sans identifiant"}}});
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        // The exact words are checked. An exception of another type is not caught here and fails
        // the test.
        EXPECT_STREQ(error.what(), "Annonce BODACC sans identifiant source_id.");
    }
    EXPECT_EQ(count("bodacc_events"), 0);
    EXPECT_FALSE(conn->in_transaction());
}

}  // namespace

// Repeats the TEST_P cases on each engine, so both must give the same orders, texts and rollbacks.
// The display values are a plain TEST, as they need no database.
ORSANEL_ON_BOTH_ENGINES(CompanyRepositoryTest);
