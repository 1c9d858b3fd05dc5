// The copy of a whole store into an empty one: what it reads, what it writes, and what it refuses.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "services/store_copy.h"
#include "support/store_contents.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;
using orsanel::test::dump_store;

namespace {

std::shared_ptr<Connection> prepared_store(const fs::path& file) { return Database(file).connect(); }

const StoreTable* table_named(const std::string& name)
{
    for (const StoreTable& table : store_tables()) {
        if (table.name == name) return &table;
    }
    return nullptr;
}

class StoreCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("copy");
        source = prepared_store(dir / "source.db");
        test::fill_every_table(*source);
        target = prepared_store(dir / "target.db");
    }

    fs::path dir;
    std::shared_ptr<Connection> source;
    std::shared_ptr<Connection> target;
};

}  // namespace

// The copy's list of tables and columns is the one the program's schema makes: a table or a
// column added to the schema and forgotten here fails this test.
TEST(StoreTables, MatchTheSchemaThatTheProgramMakes)
{
    auto conn = prepared_store(test::make_temp_dir("schema") / "schema.db");
    std::set<std::string> schema_tables;
    for (const auto& row : conn->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
        schema_tables.insert(row.text("name"));
    std::set<std::string> listed;
    for (const StoreTable& table : store_tables()) listed.insert(table.name);
    EXPECT_EQ(listed, schema_tables);
    EXPECT_EQ(listed.size(), store_tables().size()) << "a table listed twice";

    std::set<std::string> seen;
    for (const StoreTable& table : store_tables()) {
        SCOPED_TRACE(table.name);
        std::set<std::string> columns;
        std::vector<std::pair<std::int64_t, std::string>> key;
        bool integer_id = false;
        for (const auto& row : conn->query(std::string("PRAGMA table_info(") + table.name + ")")) {
            columns.insert(row.text("name"));
            if (row.get("pk").as_int() > 0) key.emplace_back(row.get("pk").as_int(), row.text("name"));
            if (row.text("name") == "id" && row.text("type") == "INTEGER" && row.get("pk").as_int() == 1)
                integer_id = true;
        }
        std::sort(key.begin(), key.end());
        std::vector<std::string> schema_key;
        for (const auto& [position, name] : key) schema_key.push_back(name);
        EXPECT_EQ(std::set<std::string>(table.columns.begin(), table.columns.end()), columns);
        EXPECT_EQ(table.columns.size(), columns.size()) << "a column listed twice";
        EXPECT_EQ(std::vector<std::string>(table.key.begin(), table.key.end()), schema_key);
        EXPECT_EQ(table.identity, integer_id && schema_key.size() == 1);
        // Parents first.
        for (const auto& row : conn->query(std::string("PRAGMA foreign_key_list(") + table.name + ")"))
            EXPECT_TRUE(seen.count(row.text("table"))) << "refers to " << row.text("table") << ", listed later";
        seen.insert(table.name);
    }
}

// Every row of every table arrives with its id and its values as stored, the legacy key settings
// emptied; the progress counts every row once, page by page; the copied ids are where the next
// id starts from.
TEST_F(StoreCopyTest, CopiesEveryRowWithItsIdsAndValues)
{
    const auto before = dump_store(*source);
    for (const auto& [table, rows] : test::row_counts(before)) EXPECT_GT(rows, 0u) << table << " is empty in the fixture";

    std::vector<StoreCopyProgress> heard;
    StoreCopy copy(*source, *target);
    copy.on_progress([&](const StoreCopyProgress& progress) { heard.push_back(progress); });
    const StoreCopyResult result = copy.run();

    EXPECT_EQ(dump_store(*target), test::with_keys_scrubbed(before));
    EXPECT_EQ(dump_store(*source), before) << "the source changed";
    EXPECT_EQ(target->scalar("SELECT value FROM app_settings WHERE key = 'insee_api_key'"), Value(""));

    std::int64_t rows = 0;
    for (const auto& [table, count] : test::row_counts(before)) rows += static_cast<std::int64_t>(count);
    EXPECT_EQ(result.total, rows);
    ASSERT_EQ(result.tables.size(), store_tables().size());
    for (const auto& [table, count] : result.tables)
        EXPECT_EQ(count, static_cast<std::int64_t>(before.at(table->name).size())) << table->name;

    // Pages of PAGE_ROWS, then the end of each table; never more than the total.
    ASSERT_FALSE(heard.empty());
    std::vector<std::int64_t> companies;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].total, rows);
        EXPECT_LE(heard[i].table_done, heard[i].table_total);
        if (i > 0) {
            EXPECT_GE(heard[i].done, heard[i - 1].done);
        }
        if (heard[i].table == table_named("companies")) companies.push_back(heard[i].table_done);
    }
    EXPECT_EQ(companies, (std::vector<std::int64_t>{500, 1000, 1234}));
    EXPECT_EQ(heard.back().done, rows);

    // A row added after the copy takes an id past the copied ones.
    const auto [highest, next] = test::highest_and_next_company_id(*target);
    EXPECT_GT(next, highest);
}

// A target that holds anything is refused before a row is written, naming what it holds; an
// empty source copies nothing into an empty target and succeeds.
TEST_F(StoreCopyTest, RefusesATargetThatHoldsAnything)
{
    target->exec_script(
        "INSERT INTO watches (name, created_at) VALUES ('Deja la', '2024-01-01 00:00:00');"
        "INSERT INTO app_settings (key, value) VALUES ('page_size', '1000');");
    const auto before = dump_store(*target);
    try {
        StoreCopy(*source, *target).run();
        FAIL() << "a target holding rows was accepted";
    } catch (const StoreCopyError& error) {
        EXPECT_STREQ(error.what(),
                     "La base cible n'est pas vide : 1 veille, 1 parametre. Rien n'a ete copie : choisissez une base "
                     "vide.");
    }
    EXPECT_EQ(dump_store(*target), before);
    EXPECT_FALSE(target->in_transaction());

    // The empty legacy key settings that any start of the program leaves hold nothing: such a
    // target is empty, and a key in them is something.
    auto opened_once = prepared_store(dir / "opened_once.db");
    opened_once->exec_script("INSERT INTO app_settings (key, value) VALUES ('insee_api_key', ''), ('insee_api_token', NULL);");
    EXPECT_EQ(StoreCopy::contents(*opened_once), "");
    const auto source_rows = dump_store(*source);
    StoreCopy(*source, *opened_once).run();
    EXPECT_EQ(dump_store(*opened_once), test::with_keys_scrubbed(source_rows));
    auto with_key = prepared_store(dir / "with_key.db");
    with_key->exec_script("INSERT INTO app_settings (key, value) VALUES ('insee_api_key', 'cle'), ('insee_api_token', '');");
    EXPECT_EQ(StoreCopy::contents(*with_key), "1 parametre");

    auto empty = prepared_store(dir / "empty.db");
    auto other = prepared_store(dir / "other.db");
    EXPECT_EQ(StoreCopy(*empty, *other).run().total, 0);
    EXPECT_EQ(StoreCopy::contents(*other), "");
}

// A cancel at any point, or a row the target refuses, leaves the target without a row.
TEST_F(StoreCopyTest, CancelOrFailureLeavesTheTargetUnchanged)
{
    const auto empty = dump_store(*target);
    struct Case {
        const char* name;
        std::function<bool(const StoreCopyProgress& last)> stop;  // asked with the last report heard
    };
    const Case cases[] = {
        {"before the first row", [](const StoreCopyProgress&) { return true; }},
        {"inside the companies", [](const StoreCopyProgress& last) { return last.done > 0; }},
        {"once every row is written", [](const StoreCopyProgress& last) { return last.total > 0 && last.done == last.total; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreCopyProgress last;
        StoreCopy copy(*source, *target);
        copy.on_progress([&](const StoreCopyProgress& progress) { last = progress; });
        copy.cancel_when([&] { return c.stop(last); });
        EXPECT_THROW(copy.run(), StoreCopyCancelled);
        EXPECT_EQ(dump_store(*target), empty);
        EXPECT_FALSE(target->in_transaction());
        EXPECT_FALSE(source->in_transaction());
    }

    // A source row that points at no row (written while foreign keys were off) is refused by the
    // target in the middle of the copy: everything before it goes too.
    source->exec_script(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO prospect_alerts (company_id, event_key, kind, created_at) VALUES (999999, 'orphelin', 'x', 'y');"
        "PRAGMA foreign_keys = ON;");
    EXPECT_THROW(StoreCopy(*source, *target).run(), DatabaseError);
    EXPECT_EQ(dump_store(*target), empty);
    EXPECT_FALSE(target->in_transaction());
    // A store copied into itself holds rows: refused.
    EXPECT_THROW(StoreCopy(*source, *source).run(), StoreCopyError);
}

// Rows committed into the source by another connection while the copy runs are not copied: every
// page is read from the state in which the copy began.
TEST_F(StoreCopyTest, ReadsTheSourceFromOneState)
{
    const auto before = dump_store(*source);
    auto writer = Connection::open(dir / "source.db");
    bool written = false;
    StoreCopy copy(*source, *target);
    copy.on_progress([&](const StoreCopyProgress&) {
        if (written) return;
        written = true;
        writer->execute(
            "INSERT INTO companies (siren, siret, first_seen_at, last_seen_at) VALUES ('888888888', '88888888800001', "
            "'2024-05-01 00:00:00', '2024-05-01 00:00:00')");
        writer->execute("INSERT INTO app_settings (key, value) VALUES ('ajoute_pendant', '1')");
    });
    copy.run();
    ASSERT_TRUE(written);
    EXPECT_EQ(dump_store(*target), test::with_keys_scrubbed(before));
    EXPECT_EQ(source->scalar("SELECT count(*) FROM companies WHERE siren = '888888888'").as_int(), 1);
}
