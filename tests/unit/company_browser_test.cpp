// The companies page's queries: every way of reading a page gives the same rows in the same order,
// the text's wildcards stay plain characters, and many companies become prospects in one go.
#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/company_browser.h"
#include "database/repositories/prospect_repository.h"
#include "support/test_environment.h"

using namespace orsanel;

namespace {

// What was written for one company, kept in memory so that the expected rows are worked out
// without the database. Empty text stands for a NULL in the table.
struct Stored {
    std::int64_t id;
    std::string name;
    std::string department;
    std::string status;
    std::string created;
    std::string siret;
    std::string city;
};

class CompanyBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<Database>(test::make_temp_dir("browser") / "store.db");
        conn = db->connect();
    }

    // `count` companies; one in three in department 69, fewer in 2A, one in ten closed, names
    // repeating so that ties show, a few without a name or a department.
    std::vector<Stored> store(int count)
    {
        // The lock and the single transaction cover all the inserts: thousands of separate commits
        // would be slow, and last_insert_id() has to follow its own insert on the shared
        // connection.
        std::vector<Stored> stored;
        auto guard = conn->lock();
        Transaction transaction(*conn);
        for (int i = 0; i < count; ++i) {
            Stored s;
            s.name = i % 97 == 0 ? std::string() : "SOCIETE " + std::to_string(i % 50);
            // The order of the tests counts. 15 is a multiple of 3 and goes to 69 although 15 % 7
            // is 1; 22 goes to 2A; 101 gets no department; the rest go to 13. Of 18000 companies,
            // 6000 fall in 69 and 1715 in 2A.
            s.department = i % 3 == 0 ? "69" : i % 7 == 1 ? "2A" : (i % 101 == 0 ? std::string() : "13");
            s.status = i % 10 == 0 ? "F" : "A";
            // Months run from 01 to 12, with a zero in front up to the ninth: i % 12 = 8 gives
            // "09" and 9 gives "10".
            s.created = "2024-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-15";
            // Nine digits and a five-digit ending make the fourteen of a SIRET: company 49 gets
            // 10000004900012.
            const std::string siret = std::to_string(100000000 + i) + "00012";
            s.siret = siret;
            s.city = i % 89 == 0 ? std::string() : "VILLE " + std::to_string(i % 13);
            conn->execute("INSERT INTO companies (siren, siret, legal_name, department, status, creation_date, naf_code, "
                          "first_seen_at, last_seen_at, raw_source, city) VALUES (?, ?, ?, ?, ?, ?, '62.01Z', 'x', 'x', '{}', ?)",
                          {siret.substr(0, 9), siret, s.name.empty() ? Value() : Value(s.name),
                           s.department.empty() ? Value() : Value(s.department), s.status, s.created,
                           s.city.empty() ? Value() : Value(s.city)});
            s.id = conn->last_insert_id();
            stored.push_back(s);
        }
        transaction.commit();
        return stored;
    }

    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
};

// The ids of a listing read a page at a time.
std::vector<std::int64_t> paged(CompanyBrowser& browser, const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order,
                                std::int64_t total)
{
    std::vector<std::int64_t> ids;
    // Pages of 700 that seldom divide the total: 6000 rows take nine calls, the last giving 400. A
    // row repeated or lost where two pages meet would show in the joined list.
    for (std::int64_t offset = 0; offset < total; offset += 700) {
        for (const auto& row : browser.page(filter, order, offset, 700, total)) ids.push_back(row.integer("id"));
    }
    return ids;
}

// The expected rows come from filtering and sorting `stored` in memory. The same list must come
// out of the count, the pages and a slice of ids, whichever way the browser chooses to read the
// table.
TEST_F(CompanyBrowserTest, EveryPlanGivesTheSameRowsInTheSameOrder)
{
    // Enough rows in 69 that the sort index is read rather than the department's, few enough in 2A
    // that its own index is.
    const auto stored = store(18000);
    CompanyBrowser browser(conn);
    struct Case {
        const char* name;
        CompanyBrowseFilter filter;
        std::function<bool(const Stored&)> keeps;
    };
    CompanyBrowseFilter many;
    many.departments = {"69"};
    CompanyBrowseFilter small;
    small.departments = {"2A"};
    CompanyBrowseFilter few;
    few.departments = {"69"};
    few.state = CompanyBrowseFilter::State::Closed;
    few.created_from = "2024-03-01";
    few.created_to = "2024-03-31";
    CompanyBrowseFilter frequent;
    // Written in lower case against names stored in capitals. It matches SOCIETE 1 and SOCIETE 10
    // to 19, eleven of the fifty names.
    frequent.text = "societe 1";
    CompanyBrowseFilter rare;
    // Begins inside a word, so a search by first letters would not find it.
    rare.text = "ciete 49";
    rare.state = CompanyBrowseFilter::State::Active;
    // Digits, fewer than a SIREN's: part of SIRENs and SIRETs, read from their own indexes.
    CompanyBrowseFilter digits;
    // Company 49 has SIREN 100000049 and SIRET 10000004900012: "4900" runs past the end of the
    // SIREN and is found in the SIRET alone.
    digits.text = "4900";
    const std::vector<Case> cases = {
        {"a department of many rows", many, [](const Stored& s) { return s.department == "69"; }},
        {"a department of few rows, read through its index", small, [](const Stored& s) { return s.department == "2A"; }},
        {"filters keeping few rows", few,
         [](const Stored& s) { return s.department == "69" && s.status == "F" && s.created.substr(0, 7) == "2024-03"; }},
        {"a frequent text", frequent,
         [](const Stored& s) {
             return s.name.find("SOCIETE 1") != std::string::npos || s.city.find("SOCIETE 1") != std::string::npos;
         }},
        {"a rare text", rare,
         [](const Stored& s) { return s.name.find("CIETE 49") != std::string::npos && s.status == "A"; }},
        {"digits of SIRENs and SIRETs", digits, [](const Stored& s) { return s.siret.find("4900") != std::string::npos; }},
        {"no filter", {}, [](const Stored&) { return true; }},
    };
    for (const auto& c : cases) {
        for (const auto& order : {CompanyBrowseOrder{"legal_name", true}, CompanyBrowseOrder{"legal_name", false},
                                  CompanyBrowseOrder{"department", true}, CompanyBrowseOrder{"creation_date", false},
                                  CompanyBrowseOrder{"city", true}, CompanyBrowseOrder{"city", false}}) {
            SCOPED_TRACE(std::string(c.name) + " by " + order.key + (order.ascending ? " up" : " down"));
            std::vector<Stored> kept;
            std::copy_if(stored.begin(), stored.end(), std::back_inserter(kept), c.keeps);
            // Nulls first going up, last going down; ties by id in the same direction.
            auto key = [&](const Stored& s) {
                const std::string& v = order.key == "legal_name" ? s.name
                                       : order.key == "department" ? s.department
                                       : order.key == "city"       ? s.city
                                                                   : s.created;
                // `false` sorts before `true`, so missing values lead; the id comes last and
                // settles the many ties. Names compare as text: "SOCIETE 10" comes before "SOCIETE
                // 2".
                return std::make_tuple(!v.empty(), v, s.id);
            };
            std::sort(kept.begin(), kept.end(), [&](const Stored& a, const Stored& b) {
                // Swapping the two sides reverses the whole key, so missing values and tied ids
                // turn round together with the column.
                return order.ascending ? key(a) < key(b) : key(b) < key(a);
            });
            std::vector<std::int64_t> expected;
            for (const auto& s : kept) expected.push_back(s.id);
            // Stops here on a wrong count, since the same total is what the pages are read with.
            ASSERT_EQ(browser.count(c.filter), static_cast<std::int64_t>(expected.size()));
            EXPECT_EQ(paged(browser, c.filter, order, static_cast<std::int64_t>(expected.size())), expected);
            // Skips three ids and takes five, so positions 3 to 7. The bounds are clipped to the
            // list's length, which keeps the iterators inside it when fewer than eight rows are
            // kept.
            EXPECT_EQ(browser.ids(c.filter, order, 3, 5),
                      std::vector<std::int64_t>(expected.begin() + std::min<size_t>(3, expected.size()),
                                                expected.begin() + std::min<size_t>(8, expected.size())));
        }
    }
    // `raw_source` is a real column, yet no key to sort by: a key outside the accepted ones is
    // refused instead of reaching the SQL.
    EXPECT_THROW(browser.page({}, CompanyBrowseOrder{"raw_source", true}, 0, 10), std::invalid_argument);
}

// The pattern is put in lower case and each %, _ and backslash gets a backslash in front, so "50%"
// looks for that very text. The SQL condition names the same escape character and lowers the
// column; the two functions have to be used together.
TEST(CompanyBrowserPattern, TheUsersWildcardsArePlainCharacters)
{
    EXPECT_EQ(contains_pattern("Rhone"), "%rhone%");
    EXPECT_EQ(contains_pattern("50%"), "%50\\%%");
    EXPECT_EQ(contains_pattern("a_b\\c"), "%a\\_b\\\\c%");
    EXPECT_EQ(contains_ignoring_case("c.city"), "lower(c.city) LIKE ? ESCAPE '\\'");
}

TEST_F(CompanyBrowserTest, ManyBecomeProspectsInOneGoAndEachIsCountedOnce)
{
    const auto stored = store(6);
    // This name marks a company that may not become a prospect; it is the one counted as refused.
    conn->execute("UPDATE companies SET legal_name = 'Entreprise non diffusible' WHERE id = ?", {stored[4].id});
    ProspectRepository(conn).add(stored[0].id);
    CompanyBrowser browser(conn);
    // Six ids and five counted: company 1 comes twice, and its second place adds neither to
    // `added` nor to `already`.
    const auto outcome =
        browser.add_prospects({stored[0].id, stored[1].id, stored[2].id, stored[1].id, stored[4].id, 999999});
    EXPECT_EQ(outcome.added, 2);
    EXPECT_EQ(outcome.already, 1);
    EXPECT_EQ(outcome.refused, 1);
    EXPECT_EQ(outcome.missing, 1);
    // Holds the new prospects alone, in the order the ids were given.
    EXPECT_EQ(outcome.added_ids, (std::vector<std::int64_t>{stored[1].id, stored[2].id}));
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 3);
    const auto ids = browser.prospect_company_ids();
    // Compared as sets, because the order of these ids is not part of what is checked.
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()),
              (std::set<std::int64_t>{stored[0].id, stored[1].id, stored[2].id}));

    // A failure inside the batch leaves nothing of it: the prospects as they were.
    conn->execute("DELETE FROM prospects WHERE company_id <> ?", {stored[0].id});
    {
        auto guard = conn->lock();
        Transaction transaction(*conn);
        // Called inside an open transaction, the batch must leave the commit to its caller; if it
        // committed on its own, two more prospects would remain below.
        browser.add_prospects({stored[1].id, stored[2].id});
        // The caller's transaction goes without its commit.
    }
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 1);
}

}  // namespace
