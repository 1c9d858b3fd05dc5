#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/settings_repository.h"
#include "database/schema.h"
#include "database/schema_check.h"
#include "support/engine_test.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// Reads the catalogue that SQLite keeps of its own objects. Names beginning with sqlite_ are left
// out because SQLite adds them itself, such as sqlite_sequence for AUTOINCREMENT and the automatic
// indexes behind UNIQUE columns; counting them would upset the exact comparisons below. The result
// is a set, so creation order does not matter.
std::set<std::string> names_of(Connection& conn, const std::string& type, const std::string& like = "%")
{
    std::set<std::string> out;
    for (const auto& row : conn.query("SELECT name FROM sqlite_master WHERE type = ? AND name LIKE ? "
                                      "AND name NOT LIKE 'sqlite_%'",
                                      {type, like})) {
        out.insert(row.text("name"));
    }
    return out;
}

std::vector<std::string> columns_of(Connection& conn, const std::string& table)
{
    std::vector<std::string> out;
    for (const auto& row : conn.query("PRAGMA table_info(" + table + ")")) out.push_back(row.text("name"));
    return out;
}

// Turns the schema and the settings into one text, so that two states can be compared with a
// single equality. Both queries are ordered, since otherwise the same content could come back in
// another order and look like a change. Rows of other tables are not covered, and app_settings
// must already exist.
std::string dump(Connection& conn)
{
    std::string out;
    for (const auto& row : conn.query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
        out += row.text("type") + "|" + row.text("name") + "|" + row.text("sql") + "\n";
    }
    for (const auto& row : conn.query("SELECT key, value FROM app_settings ORDER BY key")) {
        out += row.text("key") + "=" + row.text("value") + "\n";
    }
    return out;
}

// A file as an earlier version left it: prospects and watches without the later columns.
void write_old_file(const fs::path& path)
{
    // The connection is opened directly, not through Database, because constructing a Database
    // would upgrade the schema and leave nothing old to test.
    auto conn = Connection::open(path);
    // The prospect refers to company 1, the id that the first insert receives in a new table. The
    // page size of 50 is the one stored value that the upgrade is expected to replace.
    conn->exec_script(R"SQL(
        CREATE TABLE companies (id INTEGER PRIMARY KEY AUTOINCREMENT, siren TEXT NOT NULL,
            siret TEXT UNIQUE NOT NULL, legal_name TEXT, trade_name TEXT, creation_date TEXT,
            activity_start_date TEXT, naf_code TEXT, naf_label TEXT, address TEXT, postal_code TEXT, city TEXT,
            department TEXT, region TEXT, legal_form TEXT, employee_range TEXT, is_headquarters INTEGER DEFAULT 0,
            status TEXT, first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL, raw_source TEXT);
        CREATE TABLE prospects (id INTEGER PRIMARY KEY AUTOINCREMENT,
            company_id INTEGER NOT NULL UNIQUE REFERENCES companies(id) ON DELETE CASCADE,
            status TEXT NOT NULL DEFAULT 'nouveau', notes TEXT DEFAULT '',
            created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
        CREATE TABLE watches (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, active INTEGER DEFAULT 1,
            date_window_days INTEGER DEFAULT 7, naf_codes TEXT, regions TEXT, departments TEXT, keywords TEXT,
            headquarters_only INTEGER DEFAULT 1, active_only INTEGER DEFAULT 1, created_at TEXT NOT NULL,
            last_run_at TEXT);
        CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
        INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at)
            VALUES ('123456789', '12345678900011', 'Ancienne', '2023-01-01 10:00:00', '2023-01-01 10:00:00');
        INSERT INTO prospects (company_id, status, created_at, updated_at)
            VALUES (1, 'contacte', '2023-01-02 10:00:00', '2023-01-02 10:00:00');
        INSERT INTO app_settings (key, value) VALUES ('page_size', '50');
    )SQL");
}

TEST(Database, NewFileGetsItsTablesItsIndexesAndNoSetting)
{
    fs::path path = test::make_temp_dir("db") / "new.db";
    Database db(path);
    EXPECT_EQ(db.path(), path);
    auto conn = db.connect();
    // The ten tables of the schema and the prospects' alerts.
    EXPECT_EQ(names_of(*conn, "table"),
              (std::set<std::string>{"companies", "prospects", "prospect_activities", "tags", "prospect_tags",
                                     "company_changes", "bodacc_events", "watches", "watch_results",
                                     "app_settings", "prospect_alerts"}));
    // The eleven named indexes, two more for the dashboard on large files, two of the alerts,
    // three for the companies page's state, its second nomenclature and its text.
    EXPECT_EQ(names_of(*conn, "index", "idx_%").size(), 18u);
    EXPECT_TRUE(names_of(*conn, "index", "idx_%").count("idx_companies_names"));
    EXPECT_TRUE(names_of(*conn, "index", "idx_%").count("idx_companies_by_naf_2025_code"));
    EXPECT_TRUE(names_of(*conn, "index", "idx_%").count("idx_prospect_alerts_company"));
    EXPECT_TRUE(names_of(*conn, "index", "idx_%").count("idx_prospects_reminder"));
    EXPECT_TRUE(names_of(*conn, "index", "idx_%").count("idx_watch_results_company"));
    EXPECT_TRUE(names_of(*conn, "index", "idx_%").count("idx_companies_activity"));
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings").as_int(), 0);
    EXPECT_EQ(conn->scalar("PRAGMA foreign_keys").as_int(), 1);
}

// A file of this version made while the companies page had an index per sorted column: once
// prepared it holds the current set, and before that a backup of it is still one of ours.
TEST(Database, RetiredIndexesAreDroppedAndTheirFileIsStillOurs)
{
    fs::path path = test::make_temp_dir("db") / "retired.db";
    { Database db(path); }
    {
        auto conn = Connection::open(path);
        conn->exec_script(RETIRED_INDEXES_SQL);
        EXPECT_EQ(names_of(*conn, "index", "idx_%").size(), 26u);
        EXPECT_EQ(schema_problem(*conn), "");
        // Not any index: one of another definition under a retired name is refused.
        conn->exec_script("DROP INDEX idx_companies_by_city; CREATE INDEX idx_companies_by_city ON companies(city, siren);");
        EXPECT_EQ(schema_problem(*conn), "L'index idx_companies_by_city n'a pas la definition de l'application.");
    }
    Database again(path);
    auto conn = again.connect();
    const auto names = names_of(*conn, "index", "idx_%");
    EXPECT_EQ(names.size(), 18u);
    for (const char* retired : {"idx_companies_by_legal_name", "idx_companies_by_city", "idx_companies_text"})
        EXPECT_FALSE(names.count(retired)) << retired;
    EXPECT_TRUE(names.count("idx_companies_names"));
    EXPECT_EQ(schema_problem(*conn), "");
}

TEST(Database, DefaultPathIsTheUserDatabase)
{
    // Without an argument the path comes from the settings, and construction alone is enough for
    // the file to exist.
    Database db;
    EXPECT_EQ(db.path(), settings::DB_PATH());
    EXPECT_TRUE(fs::exists(settings::DB_PATH()));
}

TEST(Database, EarlierFileIsUpgradedOnceAndThenLeftAlone)
{
    fs::path path = test::make_temp_dir("db") / "old.db";
    write_old_file(path);
    Database db(path);
    auto conn = db.connect();

    auto prospects = columns_of(*conn, "prospects");
    // The columns of earlier versions, then those of team work.
    std::vector<std::string> tail(prospects.end() - 12, prospects.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"score", "priority", "contact_name", "contact_email", "contact_phone",
                                              "website", "next_action", "reminder_at", "last_contact_at", "version",
                                              "updated_by", "assigned_to"}));
    auto watches = columns_of(*conn, "watches");
    EXPECT_EQ(watches[watches.size() - 4], "date_start");
    EXPECT_EQ(watches[watches.size() - 3], "date_end");
    EXPECT_EQ(watches.back(), "updated_by");

    auto row = conn->query_one("SELECT score, priority, contact_name, reminder_at FROM prospects");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->integer("score"), 0);
    EXPECT_EQ(row->text("priority"), "normale");
    EXPECT_EQ(row->text("contact_name"), "");
    EXPECT_TRUE(row->get("reminder_at").is_null());
    EXPECT_EQ(SettingsRepository(conn).get("page_size"), "1000");

    const std::string before = dump(*conn);
    db.initialize();
    Database again(path);
    EXPECT_EQ(dump(*conn), before);
}

// Each company row stands for one case: ordinary text, fields made up only of [ND] marks, and
// marks mixed with real text. The upgrade must change the masked fields and leave the rest of the
// data as it was.
TEST(Database, UpgradeAddsTheNaf2025ColumnAndRewritesMaskedTextsOnly)
{
    fs::path path = test::make_temp_dir("db") / "masked.db";
    write_old_file(path);
    {
        // The inner block limits this connection to preparing the data, before Database opens the
        // same file.
        auto conn = Connection::open(path);
        conn->exec_script(R"SQL(
            UPDATE companies SET naf_code = '62.01Z', address = '3 RUE DU PORT', city = 'LYON';
            INSERT INTO companies (siren, siret, legal_name, trade_name, address, postal_code, city, first_seen_at,
                                   last_seen_at, raw_source)
                VALUES ('222222222', '22222222200011', '[ND] [ND]', '[ND]', '[ND] [ND] [ND] [ND] [ND]', '[ND]', 'NANTES',
                        '2023-01-01 10:00:00', '2023-01-01 10:00:00', '{"siren":"222222222"}'),
                       ('333333333', '33333333300011', '[ND]', 'LE [ND] BAR', '[ND] 12 RUE [ND] HAUTE', '44000', 'NANTES',
                        '2023-01-01 10:00:00', '2023-01-01 10:00:00', '{}');
            INSERT INTO watches (name, naf_codes, departments, created_at) VALUES ('Conseil', '["62.01Z"]', '["69"]',
                                                                                   '2023-01-01 10:00:00');
        )SQL");
    }
    Database db(path);
    auto conn = db.connect();
    EXPECT_EQ(columns_of(*conn, "companies").back(), "naf_2025_code");
    const auto rows = conn->query("SELECT legal_name, trade_name, address, postal_code, city, naf_code, raw_source, "
                                  "naf_2025_code FROM companies ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text("legal_name"), "Ancienne");
    EXPECT_EQ(rows[0].text("address"), "3 RUE DU PORT");
    EXPECT_EQ(rows[0].text("naf_code"), "62.01Z");
    // The new column starts as NULL even though the row has a naf_code; the old code is not copied
    // into it.
    EXPECT_TRUE(rows[0].get("naf_2025_code").is_null());
    // A masked legal name is replaced by a readable wording, while the other masked fields become
    // empty. The address of five marks leaves nothing, and the unmasked city in the same row is
    // kept.
    EXPECT_EQ(rows[1].text("legal_name"), "Entreprise non diffusible");
    EXPECT_EQ(rows[1].text("trade_name"), "");
    EXPECT_EQ(rows[1].text("address"), "");
    EXPECT_EQ(rows[1].text("postal_code"), "");
    EXPECT_EQ(rows[1].text("city"), "NANTES");
    // The raw source keeps its exact text through the upgrade.
    EXPECT_EQ(rows[1].text("raw_source"), "{\"siren\":\"222222222\"}");
    EXPECT_EQ(rows[2].text("legal_name"), "Entreprise non diffusible");
    EXPECT_EQ(rows[2].text("trade_name"), "LE [ND] BAR");  // not a mask alone: left as it is
    // Unlike the trade name, an address loses its marks even when they are mixed with real words:
    // "[ND] 12 RUE [ND] HAUTE" becomes "12 RUE HAUTE", with single spaces and none at the start.
    EXPECT_EQ(rows[2].text("address"), "12 RUE HAUTE");
    const auto watch = conn->query_one("SELECT naf_codes, departments FROM watches");
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->text("naf_codes"), "[\"62.01Z\"]");
    EXPECT_EQ(watch->text("departments"), "[\"69\"]");
}

// The constructor has already initialized the file, so each value is stored afterwards and
// initialize() is called again to meet it. The comparison is on the exact text: "50" becomes
// "1000", but " 50" with its leading space stays, as do "500" and "1000".
TEST(Database, PageSizeFixUpTouchesOnlyFifty)
{
    for (const char* stored : {"50", "500", "1000", " 50"}) {
        fs::path path = test::make_temp_dir("db") / "p.db";
        Database db(path);
        auto conn = db.connect();
        SettingsRepository(conn).set("page_size", stored);
        db.initialize();
        // The conversion to std::string makes this a comparison of text; two const char pointers
        // would be compared by address.
        EXPECT_EQ(SettingsRepository(conn).get("page_size"), std::string(stored) == "50" ? "1000" : stored);
    }
}

TEST(Database, UnopenableFileRaisesDatabaseError)
{
    // A folder takes the place of the database file, which SQLite cannot open as a database.
    fs::path dir = test::make_temp_dir("db") / "a-folder.db";
    fs::create_directories(dir);
    // The braces matter: written as Database(dir), the statement would declare a new variable
    // called dir instead of opening the path.
    EXPECT_THROW(Database{dir}, DatabaseError);
}

TEST(Database, NewAndUpgradedFilesAreStampedAndAStampIsNeverLowered)
{
    const fs::path folder = test::make_temp_dir("db");
    write_old_file(folder / "old.db");
    for (const fs::path& path : {folder / "new.db", folder / "old.db"}) {
        Database db(path);
        auto conn = db.connect();
        EXPECT_EQ(conn->scalar("PRAGMA application_id").as_int(), APPLICATION_ID) << path;
        EXPECT_EQ(conn->scalar("PRAGMA user_version").as_int(), SCHEMA_VERSION) << path;
    }
    // A file of a newer version keeps its number: this program does not vouch for it.
    {
        auto conn = Connection::open(folder / "new.db");
        conn->exec_script("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION + 5));
    }
    Database again(folder / "new.db");
    EXPECT_EQ(again.connect()->scalar("PRAGMA user_version").as_int(), SCHEMA_VERSION + 5);
}

// A live file whose tables are not ours (a backup of another origin put in place earlier) stops
// the start with the way back, and keeps every byte.
TEST(Database, FileOfAnotherSchemaIsRefusedUntouchedWithTheWayBack)
{
    struct Case {
        const char* label;
        bool made_by_the_program;  // then changed by `sql`
        const char* sql;
        const char* detail;
    };
    const std::vector<Case> cases{
        {"the alerts as a view", true,
         "PRAGMA journal_mode = DELETE; DROP TABLE prospect_alerts;"
         "CREATE VIEW prospect_alerts AS SELECT 1 AS company_id, 1 AS is_new;",
         "views may not be indexed"},
        {"tables of one column", false,
         "CREATE TABLE companies (id INTEGER PRIMARY KEY); CREATE TABLE prospects (id INTEGER PRIMARY KEY);"
         "CREATE TABLE watches (id INTEGER PRIMARY KEY); CREATE TABLE app_settings (key TEXT PRIMARY KEY);",
         "no such column: siren"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = test::make_temp_dir("db") / "orsanel.db";
        if (c.made_by_the_program) Database{path};
        Connection::open(path)->exec_script(c.sql);
        const std::string bytes = test::read_file(path);
        try {
            Database db(path);
            ADD_FAILURE() << "opened";
        } catch (const DatabaseError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("La base de donnees \"" + path.string() +
                                        "\" ne peut pas etre ouverte : son schema n'est pas celui de l'application (" +
                                        c.detail + "). Elle est laissee telle quelle.",
                                    0),
                      0u)
                << message;
            EXPECT_NE(message.find("Les sauvegardes quotidiennes se trouvent dans \"" + settings::BACKUP_DIR().string() +
                                   "\" : fermez l'application, mettez ce fichier de cote (avec orsanel.db-wal et "
                                   "orsanel.db-shm s'ils existent) et copiez a sa place la derniere sauvegarde valide, "
                                   "renommee orsanel.db."),
                      std::string::npos)
                << message;
            EXPECT_TRUE(Database::advises_recovery(error.code()));
        }
        EXPECT_TRUE(test::read_file(path) == bytes) << "the file was changed";
        for (const char* suffix : {"-journal", "-wal"}) EXPECT_FALSE(fs::exists(fs::path(path).concat(suffix))) << suffix;
    }
}

// What holds on both engines.
class StoreTest : public test::EngineTest {};

TEST_P(StoreTest, SettingsEmptyTextIsNotTheDefault)
{
    Database db(fresh_address("db"));
    SettingsRepository settings(db.connect());
    EXPECT_EQ(settings.get("timeout", "20"), "20");
    EXPECT_EQ(settings.get("timeout"), "");
    settings.set("export_dir", "");
    EXPECT_EQ(settings.get("export_dir", "/default"), "");
    settings.set("timeout", "30");
    settings.set("timeout", "45");
    EXPECT_EQ(settings.get("timeout", "20"), "45");
    // Durable at once: another connection sees it.
    EXPECT_EQ(SettingsRepository(db.connect()).get("timeout"), "45");
}

TEST_P(StoreTest, SchemaCascadesCaseInsensitiveTagsAndGrowingIds)
{
    Database db(fresh_address("db"));
    auto conn = db.connect();
    conn->exec_script(R"SQL(
        INSERT INTO companies (siren, siret, first_seen_at, last_seen_at) VALUES ('1', '11', 't', 't');
        INSERT INTO prospects (company_id, created_at, updated_at) VALUES (1, 't', 't');
        INSERT INTO prospect_activities (prospect_id, note, created_at) VALUES (1, 'appel', 't');
        INSERT INTO tags (name, created_at) VALUES ('Chauds', 't');
        INSERT INTO prospect_tags (prospect_id, tag_id) VALUES (1, 1);
        INSERT INTO watches (name, created_at) VALUES ('w', 't');
        INSERT INTO watch_results (watch_id, company_id, detected_at) VALUES (1, 1, 't');
    )SQL");
    EXPECT_THROW(conn->execute("INSERT INTO tags (name, created_at) VALUES ('chauds', 't')"), DatabaseError);
    // A link to a missing row fails even when conflicts are ignored.
    EXPECT_THROW(conn->execute("INSERT INTO prospect_tags (prospect_id, tag_id) VALUES (99, 1) ON CONFLICT DO NOTHING"),
                 DatabaseError);

    conn->execute("DELETE FROM prospects WHERE id = 1");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospect_activities").as_int(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospect_tags").as_int(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM tags").as_int(), 1);
    conn->execute("DELETE FROM watches WHERE id = 1");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM watch_results").as_int(), 0);

    conn->execute("INSERT INTO watches (name, created_at) VALUES ('w2', 't')");
    EXPECT_EQ(conn->last_insert_id(), 2);
}

TEST_P(StoreTest, ConnectionRowsByNameAndPositionAndRollback)
{
    Database db(fresh_address("db"));
    auto conn = db.connect();
    auto rows = conn->query("SELECT 1 AS one, 'deux' AS two, NULL AS three, 2.5 AS four");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("one").as_int(), 1);
    EXPECT_EQ(rows[0].at(1).as_text(), "deux");
    EXPECT_TRUE(rows[0]["three"].is_null());
    EXPECT_DOUBLE_EQ(rows[0][3].as_real(), 2.5);
    EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"one", "two", "three", "four"}));

    {
        auto guard = conn->lock();
        Transaction tx(*conn);
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')");
        // Leaving without commit rolls back.
    }
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings").as_int(), 0);
    EXPECT_THROW(conn->execute("SELECT * FROM no_such_table"), DatabaseError);
}

TEST_P(StoreTest, AnotherThreadCannotEnterAHeldTransaction)
{
    Database db(fresh_address("db"));
    auto conn = db.connect();
    SettingsRepository settings(conn);
    std::thread other;
    {
        auto guard = conn->lock();
        Transaction tx(*conn);
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('batch', '1')");
        // This write waits for the lock, so it cannot be rolled back with the batch.
        other = std::thread([&] { settings.set("other", "kept"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    other.join();
    EXPECT_EQ(settings.get("batch", "absent"), "absent");
    EXPECT_EQ(settings.get("other"), "kept");
}

TEST(Database, FileRunsInWalModeAndTheReaderOnlyReads)
{
    Database db(test::make_temp_dir("db") / "wal.db");
    auto reader = db.connect_reader();
    // WAL mode is recorded in the database file, so the reader sees it without setting it.
    EXPECT_EQ(reader->scalar("PRAGMA journal_mode").as_text(), "wal");
    EXPECT_THROW(reader->execute("INSERT INTO app_settings (key, value) VALUES ('x', '1')"), DatabaseError);
}

TEST_P(StoreTest, ReaderReadsTheLastCommittedStateWhileAWriteTransactionIsOpen)
{
    Database db(fresh_address("db"));
    auto writer = db.connect();
    SettingsRepository(writer).set("committed", "1");
    auto reader = db.connect_reader();
    // No waiting at all: a reader that had to wait for the writer would fail at once.
    reader->set_busy_timeout(std::chrono::milliseconds(0));

    auto guard = writer->lock();
    Transaction tx(*writer);
    writer->execute("INSERT INTO app_settings (key, value) VALUES ('pending', '1')");
    EXPECT_EQ(reader->scalar("SELECT count(*) FROM app_settings").as_int(), 1);
    EXPECT_EQ(reader->scalar("SELECT min(key) FROM app_settings").as_text(), "committed");
    tx.commit();
    EXPECT_EQ(reader->scalar("SELECT count(*) FROM app_settings").as_int(), 2);
}

TEST_P(StoreTest, SecondWriterWaitsForTheFirstInsteadOfFailing)
{
    Database db(fresh_address("db"));
    auto first = db.connect();
    auto second = db.connect();
    std::thread other;
    std::string failure;
    {
        auto guard = first->lock();
        Transaction tx(*first);
        first->execute("INSERT INTO app_settings (key, value) VALUES ('first', '1')");
        // Reads, then writes: begun deferred, this would fail "database is locked" when the first
        // commits; begun IMMEDIATE it waits for the write lock before reading.
        other = std::thread([&] {
            try {
                auto other_guard = second->lock();
                Transaction other_tx(*second);
                auto count = second->scalar("SELECT count(*) FROM app_settings").as_int();
                second->execute("INSERT INTO app_settings (key, value) VALUES ('second', ?)", {count});
                other_tx.commit();
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tx.commit();
    }
    other.join();
    EXPECT_EQ(failure, "");
    SettingsRepository settings(first);
    EXPECT_EQ(settings.get("first"), "1");
    EXPECT_EQ(settings.get("second"), "1");
}

ORSANEL_ON_BOTH_ENGINES(StoreTest);

}  // namespace
