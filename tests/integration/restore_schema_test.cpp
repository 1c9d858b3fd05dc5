// Restoring a file chosen by the user: a sound SQLite file is not enough. Files whose schema the
// program did not make (a trigger, a view, tables cut down, a newer version) are refused with
// their reason before anything is touched; backups of earlier versions, unstamped, still
// restore, and the program then starts on them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/database.h"
#include "database/schema.h"
#include "database/schema_check.h"
#include "services/backup_record.h"
#include "services/backup_service.h"
#include "support/earlier_schema.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

using test::COMPANIES_TABLE;
using test::EARLIER_SCHEMA;

// The schema as the version before the stamps made it (no application id, no user version):
// the script, then the columns, table and indexes its migrations add.
const std::string LANDED_SCHEMA = COMPANIES_TABLE + R"SQL(
CREATE TABLE prospects (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL UNIQUE REFERENCES companies(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'nouveau', notes TEXT DEFAULT '', score INTEGER DEFAULT 0,
    priority TEXT DEFAULT 'normale', contact_name TEXT DEFAULT '', contact_email TEXT DEFAULT '',
    contact_phone TEXT DEFAULT '', website TEXT DEFAULT '', next_action TEXT DEFAULT '', reminder_at TEXT,
    last_contact_at TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE prospect_activities (id INTEGER PRIMARY KEY AUTOINCREMENT,
    prospect_id INTEGER NOT NULL REFERENCES prospects(id) ON DELETE CASCADE, event_type TEXT NOT NULL DEFAULT 'note',
    note TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    created_at TEXT NOT NULL);
CREATE TABLE prospect_tags (prospect_id INTEGER NOT NULL REFERENCES prospects(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE, PRIMARY KEY (prospect_id, tag_id));
CREATE TABLE company_changes (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, field_name TEXT NOT NULL,
    old_value TEXT, new_value TEXT, changed_at TEXT NOT NULL);
CREATE TABLE bodacc_events (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, source_id TEXT NOT NULL UNIQUE,
    publication_date TEXT, event_type TEXT, title TEXT, description TEXT, source_url TEXT, raw_source TEXT,
    created_at TEXT NOT NULL);
CREATE TABLE watches (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, active INTEGER DEFAULT 1,
    date_window_days INTEGER DEFAULT 7, date_start TEXT, date_end TEXT, naf_codes TEXT, regions TEXT,
    departments TEXT, keywords TEXT, headquarters_only INTEGER DEFAULT 1, active_only INTEGER DEFAULT 1,
    created_at TEXT NOT NULL, last_run_at TEXT);
CREATE TABLE watch_results (id INTEGER PRIMARY KEY AUTOINCREMENT,
    watch_id INTEGER NOT NULL REFERENCES watches(id) ON DELETE CASCADE,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, detected_at TEXT NOT NULL,
    is_new INTEGER DEFAULT 0, UNIQUE (watch_id, company_id));
CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
CREATE INDEX idx_companies_siren ON companies(siren);
CREATE INDEX idx_companies_creation_date ON companies(creation_date);
CREATE INDEX idx_companies_department ON companies(department);
CREATE INDEX idx_companies_naf ON companies(naf_code);
CREATE INDEX idx_companies_first_seen ON companies(first_seen_at);
CREATE INDEX idx_prospects_status ON prospects(status);
CREATE INDEX idx_prospect_activities_prospect ON prospect_activities(prospect_id);
CREATE INDEX idx_prospect_tags_tag ON prospect_tags(tag_id);
CREATE INDEX idx_company_changes_company ON company_changes(company_id, changed_at DESC);
CREATE INDEX idx_bodacc_events_company ON bodacc_events(company_id);
ALTER TABLE companies ADD COLUMN naf_2025_code TEXT;
CREATE TABLE prospect_alerts (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, event_key TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL, occurred_on TEXT, detail TEXT NOT NULL DEFAULT '', is_new INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL);
CREATE INDEX idx_prospect_alerts_company ON prospect_alerts(company_id);
CREATE INDEX idx_prospect_alerts_new ON prospect_alerts(is_new);
CREATE INDEX idx_prospects_reminder ON prospects(reminder_at);
CREATE INDEX idx_watch_results_company ON watch_results(company_id);
CREATE INDEX idx_companies_activity ON companies(naf_code, naf_label);
)SQL";

// One company with its prospect, a watch, a setting: what a restore must bring back.
const std::string SAMPLE_ROWS = R"SQL(
INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at)
    VALUES ('552100554', '55210055400013', 'Sauvegardee', '2024-01-01 10:00:00', '2024-01-01 10:00:00');
INSERT INTO prospects (company_id, status, created_at, updated_at)
    VALUES (1, 'contacte', '2024-01-02 10:00:00', '2024-01-02 10:00:00');
INSERT INTO watches (name, created_at) VALUES ('Veille sauvegardee', '2024-01-01 10:00:00');
INSERT INTO app_settings (key, value) VALUES ('timeout', '44');
)SQL";

// The landed schema with the first `text` (of companies or prospects) written `changed`.
std::string landed_with(const std::string& text, const std::string& changed)
{
    std::string sql = LANDED_SCHEMA;
    sql.replace(sql.find(text), text.size(), changed);
    return sql;
}

void overwrite_header_number(const fs::path& file, std::size_t offset, std::uint32_t number)
{
    std::string bytes = test::read_file(file);
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(number >> (24 - 8 * i));
    test::write_file(file, bytes);
}

// Through a connection of SQLite's own defaults, which lets SQL write the schema.
void run_undefended(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_utf8(file).c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void write_backup(const fs::path& file, const std::string& sql)
{
    auto conn = Connection::open(file);
    conn->exec_script(sql);
}

std::string schema_dump(Connection& conn)
{
    std::string out;
    for (const auto& row : conn.query("SELECT type, name, sql FROM sqlite_schema ORDER BY name"))
        out += row.text("type") + "|" + row.text("name") + "|" + row.text("sql") + "\n";
    return out;
}

class RestoreSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("restore");
        db = std::make_unique<Database>(dir / "data" / "orsanel.db");
        live = db->connect();
        live->execute("INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at) "
                      "VALUES ('123456789', '12345678900011', 'Vivante', '2024-05-01 10:00:00', '2024-05-01 10:00:00')");
        live->execute("INSERT INTO prospects (company_id, created_at, updated_at) "
                      "VALUES (1, '2024-05-01 10:00:00', '2024-05-01 10:00:00')");
        live->execute("INSERT INTO app_settings (key, value) VALUES ('timeout', '33')");
        backups_dir = dir / "backups";
        set_clock([] { return QDateTime(QDate(2024, 5, 2), QTime(9, 0)); });
    }
    void TearDown() override { set_clock(nullptr); }

    BackupService service() const { return BackupService(db->path(), backups_dir); }

    // What the live database holds, schema and rows.
    std::string live_state() const
    {
        std::string out = schema_dump(*live);
        for (const auto& row : live->query("SELECT c.legal_name, p.status FROM companies c JOIN prospects p "
                                           "ON p.company_id = c.id ORDER BY c.id"))
            out += row.text("legal_name") + "/" + row.text("status") + "\n";
        for (const auto& row : live->query("SELECT key, value FROM app_settings ORDER BY key"))
            out += row.text("key") + "=" + row.text("value") + "\n";
        return out;
    }

    fs::path dir;
    fs::path backups_dir;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> live;
};

TEST_F(RestoreSchemaTest, HostileBackupsAreRefusedWithTheirReasonAndTouchNothing)
{
    struct Case {
        const char* label;
        std::string sql;
        std::string reason;
        std::size_t header_offset = 0;  // a number of the file's header then written over
        std::uint32_t header_number = 0;
        std::string raw_sql = {};  // then run with the schema writable, as a tool of one's own could
    };
    const std::string stamped = "PRAGMA application_id = " + std::to_string(APPLICATION_ID) + ";";
    const std::string without_alerts =
        LANDED_SCHEMA.substr(0, LANDED_SCHEMA.find("CREATE TABLE prospect_alerts")) +
        "CREATE INDEX idx_prospects_reminder ON prospects(reminder_at);";
    const std::vector<Case> cases{
        {"a trigger that empties the prospects",
         LANDED_SCHEMA + SAMPLE_ROWS +
             "CREATE TRIGGER vide_prospects AFTER UPDATE ON companies BEGIN DELETE FROM prospects; END;",
         "La base contient un declencheur (vide_prospects)."},
        {"a trigger that makes every later backup fail",
         LANDED_SCHEMA + SAMPLE_ROWS +
             "CREATE TRIGGER bloque BEFORE DELETE ON app_settings BEGIN SELECT RAISE(ABORT, 'sabotage'); END;",
         "La base contient un declencheur (bloque)."},
        {"the alerts remade as a view", without_alerts + SAMPLE_ROWS + "CREATE VIEW prospect_alerts AS SELECT 1 AS id;",
         "La base contient une vue (prospect_alerts)."},
        {"the four tables with one column each",
         "CREATE TABLE companies (id INTEGER PRIMARY KEY AUTOINCREMENT); CREATE TABLE prospects (id INTEGER PRIMARY "
         "KEY AUTOINCREMENT); CREATE TABLE watches (id INTEGER PRIMARY KEY AUTOINCREMENT); CREATE TABLE app_settings "
         "(key TEXT PRIMARY KEY);",
         "La table companies n'a pas la colonne siren."},
        {"a newer version", LANDED_SCHEMA + SAMPLE_ROWS + stamped + "PRAGMA user_version = " +
                                std::to_string(SCHEMA_VERSION + 1) + ";",
         "La base vient d'une version plus recente de l'application (schema " + std::to_string(SCHEMA_VERSION + 1) +
             ", cette version connait le schema " + std::to_string(SCHEMA_VERSION) + " au plus)."},
        {"another application's stamp", LANDED_SCHEMA + "PRAGMA application_id = 1234;",
         "La base appartient a une autre application (identifiant 1234)."},
        {"a table of its own", LANDED_SCHEMA + "CREATE TABLE journal (texte TEXT);",
         "La base contient une table que l'application ne cree pas (journal)."},
        {"an index of its own", LANDED_SCHEMA + "CREATE INDEX idx_villes ON companies(city);",
         "La base contient un index que l'application ne cree pas (idx_villes)."},
        {"one of our indexes made unique", landed_with("CREATE INDEX idx_companies_siren", "CREATE UNIQUE INDEX idx_companies_siren"),
         "L'index idx_companies_siren n'a pas la definition de l'application."},
        {"a column of its own", LANDED_SCHEMA + "ALTER TABLE prospects ADD COLUMN piege TEXT NOT NULL DEFAULT '';",
         "La table prospects a une colonne que l'application ne cree pas (piege)."},
        {"a column that refuses what the program writes", landed_with("legal_name TEXT", "legal_name TEXT NOT NULL"),
         "La colonne legal_name de la table companies n'a pas la definition de l'application."},
        {"a link to another table",
         landed_with("company_id INTEGER NOT NULL UNIQUE REFERENCES companies(id)",
                     "company_id INTEGER NOT NULL UNIQUE REFERENCES watches(id)"),
         "Les liens de la table prospects vers les autres tables ne sont pas ceux de l'application."},
        {"a uniqueness of its own", landed_with("city TEXT", "city TEXT UNIQUE"),
         "Les contraintes d'unicite de la table companies ne sont pas celles de l'application."},
        // Two headers that SQLite opens without a word, where the program's preparation then
        // fails or makes other indexes than its own.
        {"a text encoding that is none", LANDED_SCHEMA,
         "La base n'enregistre pas son texte en UTF-8 comme l'application (encodage 301989888).", 56, 0x12000000},
        {"an older schema format", LANDED_SCHEMA,
         "La base n'est pas au format de schema de l'application (format 1 au lieu de 4).", 44, 1},
        {"a file format that SQLite opens read-only", LANDED_SCHEMA,
         "La base n'est pas au format de fichier de l'application (versions 3 et 1).", 18, 0x03010040},
        {"an entry whose name is not its statement's", LANDED_SCHEMA,
         "La base contient une table dont le nom differe de sa definition (watches).", 0, 0,
         "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'CREATE TABLE watches', "
         "'CREATE TABLE wAtches') WHERE name = 'watches';"},
    };

    auto backups = service();
    const std::string before = live_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = dir / (std::string(c.label) + ".db");
        write_backup(file, c.sql);
        if (c.header_offset) overwrite_header_number(file, c.header_offset, c.header_number);
        if (!c.raw_sql.empty()) run_undefended(file, c.raw_sql);
        const std::string bytes = test::read_file(file);

        EXPECT_FALSE(BackupService::validate_backup(file));
        EXPECT_EQ(BackupService::examine_backup(file).reason, c.reason);
        try {
            backups.restore(file, live);
            ADD_FAILURE() << "restored";
        } catch (const BackupError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Le fichier selectionne n'est pas une sauvegarde valide de l'application. " + c.reason);
        }
        EXPECT_EQ(live_state(), before);
        EXPECT_TRUE(test::read_file(file) == bytes) << "the examination changed the file";
        EXPECT_FALSE(fs::exists(backups_dir) && !fs::is_empty(backups_dir)) << "a safety copy was made";

        // Placed in the backup folder, the same file is listed invalid.
        const fs::path listed = backups_dir / "orsanel_2024-04-01.db";
        fs::copy_file(file, listed, fs::copy_options::overwrite_existing);
        const auto entries = backups.list_backups();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries.front().valid);
        fs::remove(listed);
        fs::remove(backups_dir / ValidationRecord::FILE_NAME);
    }
}

TEST_F(RestoreSchemaTest, BackupsOfEarlierVersionsRestoreAndTheProgramStartsOnThem)
{
    struct Case {
        const char* label;
        std::string sql;
    };
    for (const Case& c : {Case{"the version before the stamps", LANDED_SCHEMA},
                          Case{"an earlier version that the migrations upgrade", EARLIER_SCHEMA},
                          // SQLite's names know no case: the migrations must not add the column again.
                          Case{"names in other letter cases", landed_with("contact_name TEXT", "Contact_Name TEXT")}}) {
        SCOPED_TRACE(c.label);
        const fs::path file = dir / (std::string(c.label) + ".db");
        write_backup(file, c.sql + SAMPLE_ROWS);
        {
            auto unstamped = Connection::open(file, Connection::OpenMode::ReadOnly);
            ASSERT_EQ(unstamped->scalar("PRAGMA application_id").as_int(), 0);
            ASSERT_EQ(unstamped->scalar("PRAGMA user_version").as_int(), 0);
        }
        EXPECT_EQ(BackupService::examine_backup(file).reason, "");
        ASSERT_TRUE(BackupService::validate_backup(file));

        const fs::path safety = service().restore(file, live);
        EXPECT_TRUE(BackupService::validate_backup(safety));
        EXPECT_EQ(live->scalar("SELECT legal_name FROM companies").as_text(), "Sauvegardee");

        // The next start upgrades and stamps the restored file, and its daily backup is valid.
        live.reset();
        Database again(db->path());
        live = again.connect();
        EXPECT_EQ(live->scalar("PRAGMA application_id").as_int(), APPLICATION_ID);
        EXPECT_EQ(live->scalar("PRAGMA user_version").as_int(), SCHEMA_VERSION);
        EXPECT_EQ(live->scalar("SELECT priority FROM prospects").as_text(), "normale");
        EXPECT_EQ(live->scalar("SELECT count(*) FROM prospect_alerts").as_int(), 0);
        EXPECT_EQ(live->scalar("SELECT value FROM app_settings WHERE key = 'timeout'").as_text(), "44");
        EXPECT_EQ(schema_problem(*live), "");
        const fs::path daily = service().create_daily_backup(live);
        auto copy = Connection::open(daily, Connection::OpenMode::ReadOnly);
        EXPECT_EQ(copy->scalar("PRAGMA application_id").as_int(), APPLICATION_ID);
        EXPECT_EQ(copy->scalar("PRAGMA user_version").as_int(), SCHEMA_VERSION);
        copy.reset();
        fs::remove_all(backups_dir);
    }
}

TEST_F(RestoreSchemaTest, EveryConnectionIsDefensiveAndTrustsNoSchema)
{
    for (auto mode : {Connection::OpenMode::ReadWriteCreate, Connection::OpenMode::ReadOnly}) {
        auto conn = Connection::open(db->path(), mode);
        EXPECT_EQ(conn->scalar("PRAGMA trusted_schema").as_int(), 0);
    }
    // Defensive: the schema stays out of reach of SQL even when asked to be writable, so no
    // statement can corrupt the file on purpose.
    live->exec_script("PRAGMA writable_schema = ON;");
    try {
        live->exec_script("UPDATE sqlite_schema SET sql = sql WHERE name = 'companies'");
        ADD_FAILURE() << "the schema was written";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "table sqlite_master may not be modified");
    }
}

}  // namespace
