// The engine layer itself on SQLite and on the test server: placeholders, values, transactions,
// the schema's version, and the dialect's functions giving one answer on both engines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/database.h"
#include "database/dialect.h"
#include "database/pg_session.h"
#include "database/schema.h"
#include "support/engine_test.h"
#include "support/pg_test_server.h"
#include "support/test_environment.h"

using namespace orsanel;

namespace {

// translate() turns SQLite placeholders into PostgreSQL's $N form. As the cases show, a bare ?
// takes one more than the highest number used so far, ?N keeps its own number, and text inside
// quotes or comments is copied as it is.
TEST(PlaceholderTranslation, Cases)
{
    struct Case {
        const char* sql;
        const char* translated;
        int count;
    };
    // The count is the highest number in use, not the number of placeholders: ?3 followed by a
    // bare ? gives $3 and $4 and a count of 4, while ?2, ?1, ?2 counts 2. A doubled quote stays
    // inside its text, a line comment ends at its newline, and a quote left open takes in the
    // rest, so the last case counts 0.
    const Case cases[] = {
        {"SELECT ?", "SELECT $1", 1},
        {"SELECT ?, ?", "SELECT $1, $2", 2},
        {"SELECT '?', ?", "SELECT '?', $1", 1},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
        {"SELECT \"a?\" FROM t WHERE x = ?", "SELECT \"a?\" FROM t WHERE x = $1", 1},
        {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
        {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
        {"SELECT ?2, ?1, ?2", "SELECT $2, $1, $2", 2},
        {"SELECT ?1, ?", "SELECT $1, $2", 2},
        {"SELECT ?3, ?", "SELECT $3, $4", 4},
        {"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0},
    };
    for (const auto& c : cases) {
        const auto t = pg::translate(c.sql);
        EXPECT_EQ(t.sql, c.translated) << c.sql;
        EXPECT_EQ(t.count, c.count) << c.sql;
    }
    // One flag per parameter, true when its uses are all null tests. The first stands only before
    // IS NULL. The second is compared with x. The third is tested for null but also compared with
    // 1, and that one other use is enough to clear its flag.
    const auto t = pg::translate("SELECT 1 WHERE ? IS NULL OR x = ? OR ?3 is not null AND ?3 = 1");
    EXPECT_EQ(t.null_test_only, (std::vector<bool>{true, false, false}));
}

// Each TEST_P on this fixture runs once per engine, with GetParam() telling which. The tests count
// rows of whole tables, so they rely on SetUp giving each of them a store of its own with those
// tables empty.
class TwoEngines : public test::EngineTest {
protected:
    void SetUp() override
    {
        db_ = make_database("engines");
        conn = db_->connect();
    }
    std::unique_ptr<Database> db_;
    std::shared_ptr<Connection> conn;
};

TEST_P(TwoEngines, PlaceholdersInsideQuotedTextAndCommentsStayText)
{
    // The ? in the quoted text and the one in the trailing comment take no value, so the two
    // values go to the two real placeholders.
    auto row = conn->query_one("SELECT 'a?b' || ? AS joined, ? AS second -- a ? here\n", {"X", 7});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("joined"), "a?bX");
    EXPECT_EQ(row->integer("second"), 7);
    EXPECT_EQ(conn->scalar("SELECT ?2 || ?1 || ?2", {"a", "b"}).as_text(), "bab");
}

TEST_P(TwoEngines, ValuesComeBackAsTheirKind)
{
    // PostgreSQL has separate types here, such as numeric for 2.5, bigint for count(*) and boolean
    // for 1 = 1, where SQLite has only integers and reals. The common answer is pinned: whole
    // numbers are ints, 2.5 is a real and truth reads as 1.
    auto row = *conn->query_one(
        "SELECT ? AS i, ? AS r, ? AS t, ? AS n, 3 + 4 AS sum_int, 2.5 AS lit, (SELECT count(*) FROM companies) AS c, "
        "1 = 1 AS truth",
        {Value(42), Value(0.1), Value("é"), Value()});
    EXPECT_TRUE(row["i"].is_int());
    EXPECT_EQ(row["i"].as_int(), 42);
    EXPECT_TRUE(row["r"].is_real());
    EXPECT_DOUBLE_EQ(row["r"].as_real(), 0.1);
    EXPECT_EQ(row["t"].as_text(), "é");
    EXPECT_TRUE(row["n"].is_null());
    EXPECT_EQ(row["sum_int"].as_int(), 7);
    EXPECT_TRUE(row["lit"].is_real());
    EXPECT_TRUE(row["c"].is_int());
    EXPECT_EQ(row["truth"].as_int(), 1);
    EXPECT_EQ(conn->scalar("SELECT sum(x) FROM (SELECT 2 AS x UNION ALL SELECT 3) s").as_int(), 5);
}

TEST_P(TwoEngines, NullsAreBoundWhereverTheyStand)
{
    for (const Value& v : {Value(), Value(5), Value("x")}) {
        const bool null = v.is_null();
        // A parameter that is only tested for null gives PostgreSQL nothing to infer its type
        // from, unlike one compared with a column, so this form is tried with a null, an integer
        // and a text.
        EXPECT_EQ(conn->scalar("SELECT CASE WHEN ? IS NULL THEN 1 ELSE 0 END", {v}).as_int(), null ? 1 : 0);
    }
    conn->execute("INSERT INTO watches (name, date_window_days, created_at, last_run_at) VALUES (?, ?, ?, ?)",
                  {"w", Value(), "2025-01-01 00:00:00", Value()});
    EXPECT_TRUE(conn->scalar("SELECT date_window_days FROM watches").is_null());
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watches WHERE (? IS NULL OR name = ?)", {Value(), Value()}).as_int(), 1);
    EXPECT_EQ(conn->execute("UPDATE watches SET last_run_at = ? WHERE name = ?", {Value(), "w"}), 1);
}

TEST_P(TwoEngines, CachedStatementsRunAgainWithOtherKindsOfValues)
{
    // Each turn asks for the same SQL text with another kind of value, integer then null and back,
    // so a type or value kept from the turn before would show. The end state is two nulls and 3 +
    // 4 = 7, since sum() skips nulls.
    for (const Value& v : {Value(3), Value(), Value(4), Value()}) {
        auto stmt = conn->cached("INSERT INTO watches (name, date_window_days, created_at) VALUES ('w', ?, 'x')");
        stmt.bind(1, v);
        EXPECT_EQ(stmt.run(), 1);
    }
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watches WHERE date_window_days IS NULL").as_int(), 2);
    EXPECT_EQ(conn->scalar("SELECT sum(date_window_days) FROM watches").as_int(), 7);
}

TEST_P(TwoEngines, InsertReturnsItsIdAndRunCountsRows)
{
    auto stmt = conn->prepare("INSERT INTO watches (name, created_at) VALUES (?, 'x') RETURNING id");
    stmt.bind(1, "a");
    // RETURNING makes the insert produce a row, so the id is read through step() and column(). The
    // rows added next have higher ids, which is why the update below counts 2.
    ASSERT_TRUE(stmt.step());
    const auto first = stmt.column(0).as_int();
    EXPECT_GT(first, 0);
    conn->execute("INSERT INTO watches (name, created_at) VALUES ('b', 'x'), ('c', 'x')");
    EXPECT_EQ(conn->execute("UPDATE watches SET active = 0 WHERE id > ?", {first}), 2);
    EXPECT_EQ(conn->execute("DELETE FROM watches WHERE name = 'zzz'"), 0);
}

TEST_P(TwoEngines, AFailedStatementInABatchRollsTheWholeBatchBack)
{
    {
        // The lock is taken before the transaction and, as locals are destroyed in reverse order,
        // released after it, so the rollback or commit also runs under the lock.
        auto guard = conn->lock();
        Transaction tx(*conn);
        EXPECT_TRUE(conn->in_transaction());
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')");
        // The engines differ after a duplicate key: PostgreSQL refuses further statements in the
        // transaction, while SQLite undoes only the failed one and keeps the first insert pending.
        // Rolling back when tx is destroyed brings both to the same result, no row at all.
        EXPECT_THROW(conn->execute("INSERT INTO app_settings (key, value) VALUES ('a', '2')"), DatabaseError);
        // The batch goes out of scope without its commit.
    }
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings").as_int(), 0);
    // The connection works on, and a nested transaction joins the outer one.
    {
        auto guard = conn->lock();
        Transaction outer(*conn);
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('b', '1')");
        {
            Transaction inner(*conn);
            conn->execute("INSERT INTO app_settings (key, value) VALUES ('c', '1')");
            // Committing the inner transaction must not end the outer one: in_transaction() still
            // holds afterwards, and it is the outer commit that keeps rows b and c.
            inner.commit();
        }
        EXPECT_TRUE(conn->in_transaction());
        outer.commit();
    }
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings").as_int(), 2);
    try {
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('b', '2')");
        FAIL() << "a second row of one key was accepted";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), 19);  // SQLITE_CONSTRAINT
        // code() gives the SQLite number on both engines, so callers can test one value;
        // sqlstate() adds PostgreSQL's own code, where 23505 is a unique violation.
        if (on_postgres()) {
            EXPECT_EQ(error.sqlstate(), "23505");
        }
    }
}

TEST_P(TwoEngines, TagNamesAreUniqueWithoutRegardToCaseInAscii)
{
    conn->execute("INSERT INTO tags (name, created_at) VALUES ('Chaud', 'x')");
    EXPECT_THROW(conn->execute("INSERT INTO tags (name, created_at) VALUES ('CHAUD', 'x')"), DatabaseError);
    // SQLite folds ASCII letters only: "Eté" and "ETÉ" are two names on both engines.
    conn->execute("INSERT INTO tags (name, created_at) VALUES ('Eté', 'x')");
    conn->execute("INSERT INTO tags (name, created_at) VALUES ('ETÉ', 'x')");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM tags WHERE " + dialect::equals_nocase(*conn, "name", "?"), {"chaud"})
                  .as_int(),
              1);
    // Folding ASCII letters alone makes eté equal to Eté, but turns ETÉ into etÉ, which is another
    // name, so one row matches.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM tags WHERE " + dialect::equals_nocase(*conn, "name", "?"), {"eté"})
                  .as_int(),
              1);
    Rows names = conn->query("SELECT name FROM tags ORDER BY " + dialect::order_nocase(*conn, "name") + ", id");
    std::vector<std::string> order;
    for (const auto& row : names) order.push_back(row.text("name"));
    // The last two names compare as etÉ and eté once folded. In UTF-8 É is C3 89 and é is C3 A9,
    // so ETÉ comes first although it was inserted later.
    EXPECT_EQ(order, (std::vector<std::string>{"Chaud", "ETÉ", "Eté"}));
}

TEST_P(TwoEngines, LikeMatchesAsciiCaseOnlyAndHasNoEscape)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // PostgreSQL's own LIKE minds case and takes a backslash as an escape; SQLite's does neither
    // by default. So the pattern a\_b wants a real backslash and one more character before the b,
    // which a_b lacks, while a\b matches itself.
    const Case cases[] = {
        {"Atelier Dupont", "%dupont%", true}, {"ATELIER", "atelier", true},   {"Été", "ÉTÉ", false},
        {"Été", "éTé", false},                {"Été", "Été", true},                {"a_b", "a\\_b", false},         {"a\\b", "a\\b", true},
        {"abc", "a_c", true},                 {"100%", "100%", true},          {"x", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conn->scalar("SELECT CASE WHEN " + dialect::like(*conn, "?", "?") + " THEN 1 ELSE 0 END",
                               {c.text, c.pattern})
                      .as_int(),
                  c.match ? 1 : 0)
            << c.text << " LIKE " << c.pattern;
    }
}

TEST_P(TwoEngines, TextsSortByByteAndNullsAsOnSqlite)
{
    // Each name is also stored as last_run_at, and the row n added below has none. One-letter
    // names let the joined string show the whole order at once.
    for (const char* name : {"b", "B", "a", "é", "Z"}) conn->execute("INSERT INTO watches (name, created_at, last_run_at) VALUES (?, 'x', ?)", {name, name});
    conn->execute("INSERT INTO watches (name, created_at) VALUES ('n', 'x')");
    auto names = [&](const std::string& order) {
        std::string joined;
        for (const auto& row : conn->query("SELECT name FROM watches ORDER BY " + order)) joined += row.text("name");
        return joined;
    };
    EXPECT_EQ(names("name"), "BZabné");
    // SQLite sorts null below every value, so it comes first ascending and last descending.
    // PostgreSQL's default is the reverse, which is why the order goes through dialect::asc and
    // dialect::desc.
    EXPECT_EQ(names(dialect::asc(*conn, "last_run_at") + ", id"), "nBZabé");
    EXPECT_EQ(names(dialect::desc(*conn, "last_run_at") + ", id"), "ébaZBn");
}

TEST_P(TwoEngines, IdListsAreOneBoundParameter)
{
    for (int i = 0; i < 5; ++i) conn->execute("INSERT INTO watches (name, created_at) VALUES ('w', 'x')");
    // The whole list travels as one JSON text, so the SQL stays the same whatever its length. Ids
    // 1, 3 and 5 exist and 9 does not, hence 3; an empty list matches no row and is no syntax
    // error.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watches WHERE id IN (" + dialect::id_list(*conn) + ")", {"[1,3,5,9]"})
                  .as_int(),
              3);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watches WHERE id IN (" + dialect::id_list(*conn) + ")", {"[]"}).as_int(),
              0);
}

TEST_P(TwoEngines, ResetIdentityMovesPastCopiedIds)
{
    conn->execute("INSERT INTO watches (id, name, created_at) VALUES (41, 'copied', 'x')");
    // An explicit id does not advance a PostgreSQL identity sequence, so later inserts could run
    // into copied ids. After the reset the next id is the highest one plus one, 42.
    dialect::reset_identity(*conn, "watches");
    auto id = conn->scalar("INSERT INTO watches (name, created_at) VALUES ('new', 'x') RETURNING id").as_int();
    EXPECT_EQ(id, 42);
    // A table name cannot be a bound parameter, so a text that is no plain name must be refused
    // before any SQL is run with it.
    EXPECT_THROW(dialect::reset_identity(*conn, "watches; DROP TABLE tags"), std::invalid_argument);
}

TEST_P(TwoEngines, AReadOnlyConnectionRefusesWrites)
{
    auto reader = db_->connect_reader();
    EXPECT_EQ(reader->scalar("SELECT count(*) FROM companies").as_int(), 0);
    EXPECT_THROW(reader->execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')"), DatabaseError);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings").as_int(), 0);
}

TEST_P(TwoEngines, SecondConnectionsOpenTheSameStore)
{
    conn->execute("INSERT INTO app_settings (key, value) VALUES ('shared', 'yes')");
    auto other = Connection::open(conn->address(), Connection::OpenMode::ReadWrite);
    EXPECT_EQ(other->engine(), GetParam());
    EXPECT_EQ(other->scalar("SELECT value FROM app_settings WHERE key = 'shared'").as_text(), "yes");
    EXPECT_EQ(conn->address().describe().find("password"), std::string::npos);
}

// Creates the per-engine runs of the TEST_P cases above. The suites below use plain TEST and run
// once, since they concern the server.
ORSANEL_ON_BOTH_ENGINES(TwoEngines);

// Texts SQLite's date() and datetime() read or not, compared between SQLite itself and the
// server's functions: the forms the program writes, those a restored file may hold, and the
// edges of each field.
TEST(ServerDates, TheServerReadsDatesAsSqliteDoes)
{
    Database db(test::PgTestServer::fresh_database());
    auto conn = db.connect();
    // A bare SQLite file is enough for comparison: the queries below call functions and read no
    // table.
    auto sqlite = Connection::open(test::make_temp_dir("dates") / "dates.db");
    // A lone number is a Julian day: 2460432 is noon on 2024-05-01, and 2025 is a day number, not
    // a year. The range ends with the year 9999, between 5373484.4 and 5373484.5. A zone offset
    // moves the time to UTC, so 23:30 at -05:00 on 1 March becomes 04:30 on 2 March. Expected
    // answers come from SQLite itself and are not written here.
    const char* const texts[] = {
        "2025-03-01", "2025-03-01 10:20:30", "2025-03-01T10:20:30", "2025-03-01 10:20", "2025-03-01 10:20:30.5",
        "2025-03-01 10:00:59.9996", "2025-02-31", "2025-02-29", "2024-02-29", "2025-04-31", "2025-12-31",
        "2025-03-01 24:00", "2025-03-01 24:00:00", "2025-03-01T23:30:00-05:00", "2025-03-01 10:00+01:00",
        "2025-03-01 10:00 +01:00 ", "2025-03-01 10:00Z", "2025-03-01 10:00:00z", "2025-03-01 00:30+14:59",
        "2025-03-01 10:00+15:00", "2025-03-01 10:00+01:60", "2025-03-01Z", "2025-03-01T", "2025-03-01 ",
        "2025-03-01 T 10:00", "2025-03-01  10:00", "2025-03-01x", "2025-3-01", "2025-13-01", "2025-00-10",
        "2025-12-32", "2025-12-00", "2025-03-01 25:00", "2025-03-01 10:60", "2025-03-01 10:00:60",
        "2025-03-01 10", "2025-03-01 10:00:", "2025-03-01 10:00:00.", " 2025-03-01", "0000-01-01",
        "9999-12-31", "9999-12-31 23:59:59", "9999-12-31 24:00", "-0001-06-15", "12:30", "12:30:45",
        "12:30+02:00", "24:00", "2460432", " 2460432", "+2460432", "2460432.75", "2.46e6", ".5e7", "1e2",
        "0", "5373484.4", "5373484.5", "-1", "99999999", "1e", "1e400", "1e-400", "abc", "", " ", "20",
        "2025", "2025-03", "[ND]", "2025-03-01\t", "now",
    };
    for (const char* text : texts) {
        const auto expected = *sqlite->query_one("SELECT date(?) AS d, datetime(?) AS dt", {text, text});
        const auto got = *conn->query_one("SELECT " + dialect::date(*conn, "?") + " AS d, " +
                                              dialect::datetime(*conn, "?") + " AS dt",
                                          {text, text});
        if (std::string(text) == "now") {
            // The clock is no immutable function's: the server reads "now" as no date.
            EXPECT_TRUE(got["d"].is_null());
            continue;
        }
        // Nullness is compared on its own, so that agreement does not rest on how as_text() shows
        // a null.
        EXPECT_EQ(got["d"].is_null(), expected["d"].is_null()) << '"' << text << '"';
        EXPECT_EQ(got["d"].as_text(), expected["d"].as_text()) << '"' << text << '"';
        EXPECT_EQ(got["dt"].as_text(), expected["dt"].as_text()) << '"' << text << '"';
    }
    // The reminder's test of a leading date.
    for (const char* text : {"2025-03-01 10:00", "2025-03-01", "2025-3-01", "x2025-03-01", "20250301"}) {
        const auto a = sqlite->scalar("SELECT " + dialect::starts_with_iso_date(*sqlite, "?") + " AS m", {text});
        const auto b = conn->scalar("SELECT CASE WHEN " + dialect::starts_with_iso_date(*conn, "?") + " THEN 1 ELSE 0 END", {text});
        EXPECT_EQ(a.as_int(), b.as_int()) << text;
    }
}

// The server's schema: its version, the refusal of an older program, and the rights it needs.
TEST(ServerSchema, ANewDatabaseGetsTheSchemaAndItsVersionOnce)
{
    const auto address = test::PgTestServer::fresh_database();
    Database first(address);
    EXPECT_FALSE(first.read_only());
    auto conn = first.connect();
    EXPECT_EQ(conn->scalar("SELECT version FROM orsanel_schema").as_int(), SCHEMA_VERSION);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM orsanel_schema").as_int(), 1);
    // The file's eleven tables, the version's, and the two of the server alone (the Sirene quota and
    // the team's daily runs).
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'").as_int(),
              14);
    // The eighteen indexes of the file's schema, the tag names' own and the quota's.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND indexname LIKE 'idx%'")
                  .as_int(),
              20);
    // Opening again changes nothing.
    Database second(address);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM orsanel_schema").as_int(), 1);
}

TEST(ServerSchema, ANewerSchemaOpensReadOnlyAndRefusesEveryWrite)
{
    const auto address = test::PgTestServer::fresh_database();
    {
        Database made(address);
        // Raising the stored version by one makes the store look written by a newer program. The
        // next Database must notice this when it opens, so this one goes out of scope first.
        made.connect()->execute("UPDATE orsanel_schema SET version = ?", {Value(SCHEMA_VERSION + 1)});
    }
    Database db(address);
    EXPECT_TRUE(db.read_only());
    auto conn = db.connect();
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies").as_int(), 0);
    try {
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')");
        FAIL() << "a write was accepted";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), NEWER_SCHEMA_MESSAGE);
    }
    // A second connection opened by address refuses too.
    auto other = Connection::open(conn->address(), Connection::OpenMode::ReadWrite);
    EXPECT_THROW(other->execute("DELETE FROM app_settings"), DatabaseError);
    EXPECT_EQ(conn->scalar("SELECT version FROM orsanel_schema").as_int(), SCHEMA_VERSION + 1);
}

TEST(ServerSchema, ARoleWithoutTheRightToCreateIsToldSo)
{
    // A database of another owner: the test role may connect but not create in its schema.
    auto admin = Connection::open(test::PgTestServer::admin_address());
    const auto address = test::PgTestServer::fresh_database();
    // The 7 skips "dbname=" itself. Everything after it is taken as the name, so dbname has to be
    // the last entry of the conninfo text.
    const std::string name = address.conninfo.substr(address.conninfo.find("dbname=") + 7);
    admin->exec_script("ALTER DATABASE " + name + " OWNER TO postgres");
    try {
        Database db(address);
        FAIL() << "the schema was created without the right";
    } catch (const DatabaseError& error) {
        // rfind with position 0 can only match at the very start, so this checks the message's
        // beginning and leaves its ending free.
        EXPECT_EQ(std::string(error.what())
                      .rfind("Droits insuffisants : l'utilisateur orsanel_test ne peut pas creer ni modifier le schema "
                             "de la base partagee : seul le role administrateur (orsanel_admin) le fait",
                             0),
                  0u)
            << error.what();
        EXPECT_EQ(error.sqlstate(), "42501");
    }
}

TEST(ServerConnection, FailuresSayWhatFailedInFrenchAndNeverThePassword)
{
    auto address = test::PgTestServer::fresh_database();
    address.password = "not-the-password-42";
    try {
        Connection::open(address);
        FAIL() << "a wrong password was accepted";
    } catch (const DatabaseError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Connexion au serveur PostgreSQL impossible : ", 0), 0u) << message;
        // The word password may appear, as it names the cause; the value that was tried may not.
        EXPECT_NE(message.find("password"), std::string::npos) << message;
        EXPECT_EQ(message.find("not-the-password-42"), std::string::npos) << message;
        EXPECT_EQ(address.describe().find("not-the-password-42"), std::string::npos);
    }
    // Nobody listens on port 1.
    EXPECT_THROW(Connection::open(StoreAddress::postgres("host=127.0.0.1 port=1 dbname=x user=x connect_timeout=2")),
                 DatabaseError);
}

TEST(ServerConnection, AConnectionLostInTheMiddleOfABatchKeepsNothingOfIt)
{
    Database db(test::PgTestServer::fresh_database());
    auto conn = db.connect();
    auto admin = Connection::open(test::PgTestServer::admin_address());
    const Value backend = conn->scalar("SELECT pg_backend_pid()");
    try {
        auto guard = conn->lock();
        // When the connection breaks, tx is destroyed while the error is on its way to the catch
        // below. Its rollback then has no server to talk to and must not throw, or the program
        // would be terminated.
        Transaction tx(*conn);
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')");
        // A second connection ends the first one's server process, found by the id read before the
        // batch began. The loss shows at the next statement on conn.
        admin->scalar("SELECT pg_terminate_backend(CAST(? AS integer))", {backend});
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('b', '2')");
        tx.commit();
        FAIL() << "the batch went on without its connection";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("La connexion au serveur PostgreSQL a ete perdue", 0), 0u)
            << error.what();
    }
    // The server drops the open transaction along with its process, so a new connection finds not
    // even the first insert, which had succeeded.
    EXPECT_EQ(db.connect()->scalar("SELECT count(*) FROM app_settings").as_int(), 0);
}

}  // namespace
