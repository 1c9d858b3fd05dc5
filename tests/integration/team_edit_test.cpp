// Who did what and no lost update: every write of a prospect, its lists or a watch carries the
// version it was read at, and a write made on an older version changes nothing and says who
// changed the record since.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/dialect.h"
#include "database/repositories/alert_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "database/schema.h"
#include "database/schema_check.h"
#include "database/search_filters.h"
#include "support/engine_test.h"
#include "support/pg_test_server.h"
#include "support/test_environment.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// A company and its prospect; returns the prospect's id.
std::int64_t add_prospect(Connection& conn, const std::string& siret, const std::string& name)
{
    // The siren is the first nine digits of the siret: "12345678900011" gives "123456789". The
    // companies of these tests share that siren and differ by siret alone, which is why the id is
    // looked up by siret.
    conn.execute("INSERT INTO companies (siren, siret, legal_name, city, first_seen_at, last_seen_at) "
                 "VALUES (?, ?, ?, 'Lyon', '2024-05-01T08:00:00', '2024-05-01T08:00:00')",
                 {siret.substr(0, 9), siret, name});
    const auto company = conn.scalar("SELECT id FROM companies WHERE siret = ?", {siret}).as_int();
    // The repository takes a shared_ptr but this function only borrows the connection. The deleter
    // that does nothing keeps the temporary repository from destroying a connection that the
    // caller still uses.
    ProspectRepository(std::shared_ptr<Connection>(&conn, [](Connection*) {})).add(company);
    return conn.scalar("SELECT id FROM prospects WHERE company_id = ?", {company}).as_int();
}

// Reads the stored version without going through the repositories under test. A placeholder cannot
// stand for a table name, so the name is joined into the SQL and has to be a literal of the test.
std::int64_t version_of(Connection& conn, const char* table, std::int64_t id)
{
    return conn.scalar(std::string("SELECT version FROM ") + table + " WHERE id = ?", {id}).as_int();
}

// Runs each test on a new database with two prospects, so versions and row counts never carry over
// from one test to another.
class TeamEditTest : public EngineTest {
protected:
    void SetUp() override
    {
        db = make_database("teamedit");
        conn = db->connect();
        first = add_prospect(*conn, "12345678900011", "Alpha");
        second = add_prospect(*conn, "12345678900029", "Beta");
    }

    // Declared before conn: members are destroyed in reverse order, so the connection is released
    // before the database it came from.
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

// Puts every kind of versioned write through one scenario. With a record read at version 3, an
// outside change makes it 4; the write at 3 is refused and leaves 4; the same write at 4 goes
// through and leaves 5.
TEST_P(TeamEditTest, AWriteOnAnOlderVersionChangesNothingAndNamesTheChange)
{
    ProspectRepository prospects(conn);
    WatchRepository watches(conn);
    const auto watch = watches.create("Veille Lyon", SearchFilters{});
    const Row details{{"status", "contacte"}, {"notes", "Rappeler lundi"}, {"contact_name", "Mme Roux"}};

    // Refusals come in two forms: single writes throw VersionConflict, while the checked bulk
    // writes return the ids they skipped. The write function reduces both to a bool, so that one
    // loop can drive all the cases. A case's untouched function must be true before its write and
    // false after it, so a new case needs a value that the earlier cases have not already stored.
    struct Case {
        const char* kind;
        const char* table;
        std::function<std::int64_t()> record;
        // Writes at the version given; true when it was refused as a conflict.
        std::function<bool(std::int64_t version)> write;
        // What the refused write would have left, read back.
        std::function<bool()> untouched;
    };
    // Only a version conflict counts as a refusal; any other exception leaves the lambda and fails
    // the test.
    auto refused = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const VersionConflict&) {
            return true;
        }
        return false;
    };
    const std::vector<Case> cases{
        {"status", "prospects", [&] { return first; },
         [&](std::int64_t v) { return refused([&] { prospects.set_status(first, "client", v); }); },
         [&] { return prospects.get(first)->text("prospect_status") != "client"; }},
        {"detail", "prospects", [&] { return first; },
         [&](std::int64_t v) { return refused([&] { prospects.update_details(first, details, v); }); },
         [&] { return prospects.get(first)->text("notes") != "Rappeler lundi"; }},
        {"bulk", "prospects", [&] { return first; },
         [&](std::int64_t v) {
             // Compared with the exact list, so an accepted write, which reports no conflict,
             // gives false here.
             return prospects.bulk_update_checked(std::vector<VersionedId>{{first, v}}, Row{{"priority", "haute"}}).conflicts ==
                    std::vector<std::int64_t>{first};
         },
         [&] { return prospects.get(first)->text("prospect_priority") != "haute"; }},
        {"list added", "prospects", [&] { return first; },
         [&](std::int64_t v) {
             return prospects.add_tag_checked(std::vector<VersionedId>{{first, v}}, "Salon").conflicts == std::vector<std::int64_t>{first};
         },
         [&] { return prospects.tags_for_prospect(first).empty(); }},
        {"list removed", "prospects", [&] { return second; },
         [&](std::int64_t v) {
             return prospects.remove_tag_checked(std::vector<VersionedId>{{second, v}}, "Garde").conflicts == std::vector<std::int64_t>{second};
         },
         [&] { return prospects.tags_for_prospect(second) == std::vector<std::string>{"Garde"}; }},
        {"watch", "watches", [&] { return watch; },
         [&](std::int64_t v) {
             WatchValues values;
             values.name = "Veille renommee";
             return refused([&] { watches.update(watch, values, v); });
         },
         [&] { return watches.get(watch)->text("name") == "Veille Lyon"; }},
    };
    // Has to run before the loop: the "list removed" case starts from a prospect that carries this
    // tag. Whatever it does to the prospect's version is harmless, since the loop reads the
    // version afterwards.
    prospects.add_tag(std::vector<std::int64_t>{second}, "Garde");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Read anew for each case, because several cases write the same prospect and each leaves
        // its version two higher.
        const std::int64_t read = version_of(*conn, c.table, c.record());
        // Someone else's change since the read.
        conn->execute(std::string("UPDATE ") + c.table + " SET version = version + 1 WHERE id = ?", {c.record()});
        EXPECT_TRUE(c.write(read));
        EXPECT_TRUE(c.untouched());
        // A refused write must not raise the version either: that would put everyone else who
        // holds the current version in conflict over a change that never happened.
        EXPECT_EQ(version_of(*conn, c.table, c.record()), read + 1);
        // On the stored version it goes through and the version rises.
        EXPECT_FALSE(c.write(read + 1));
        EXPECT_FALSE(c.untouched());
        EXPECT_EQ(version_of(*conn, c.table, c.record()), read + 2);
    }
    // A conflict carries the record as it is now and who changed it.
    conn->execute("UPDATE prospects SET version = version + 1, notes = 'leur note' WHERE id = ?", {first});
    try {
        // Stored version minus one is what a reader would hold who loaded the prospect just before
        // the update above.
        prospects.update_details(first, details, version_of(*conn, "prospects", first) - 1);
        ADD_FAILURE() << "no conflict";
    } catch (const VersionConflict& conflict) {
        // The exception brings the row as stored now, with its version, so a caller can show the
        // other person's values and write again on that version without another read.
        EXPECT_EQ(conflict.current.text("notes"), "leur note");
        EXPECT_EQ(conflict.current_version, version_of(*conn, "prospects", first));
        EXPECT_NE(std::string(conflict.what()).find("Modification concurrente : "), std::string::npos);
        EXPECT_NE(std::string(conflict.what()).find("Alpha"), std::string::npos);
    }
    // A prospect gone is no conflict.
    conn->execute("DELETE FROM prospects WHERE id = ?", {second});
    // A deleted row matches no version at all, so the repository has to tell that apart from a
    // stale one; the version passed here plays no part.
    EXPECT_THROW(prospects.set_status(second, "client", 1), ProspectNotFound);
}

// The checked bulk writes are not all or nothing: rows still at the version read are written, the
// others are left whole and returned by id.
TEST_P(TeamEditTest, BulkActionsWriteTheRowsReadUnchangedAndReportTheOthers)
{
    ProspectRepository prospects(conn);
    const auto third = add_prospect(*conn, "12345678900037", "Gamma");
    const std::vector<VersionedId> read{{first, version_of(*conn, "prospects", first)},
                                        {second, version_of(*conn, "prospects", second)},
                                        {third, version_of(*conn, "prospects", third)}};
    // Without a version this write is not checked, but it still raises the version, which is what
    // makes the one read above stale.
    prospects.set_status(second, "interesse");  // someone else, meanwhile
    // The bulk form takes the key "note", and its text ends up in the notes column, while
    // update_details uses the key "notes".
    const auto outcome = prospects.bulk_update_checked(read, Row{{"status", "contacte"}, {"note", "Relance"}});
    EXPECT_EQ(outcome.changed, 2);
    EXPECT_EQ(outcome.conflicts, std::vector<std::int64_t>{second});
    EXPECT_EQ(prospects.get(first)->text("prospect_status"), "contacte");
    EXPECT_EQ(prospects.get(second)->text("prospect_status"), "interesse");
    // A row in conflict receives none of the values, not even those that the other person did not
    // touch.
    EXPECT_EQ(prospects.get(second)->text("notes"), "");
    EXPECT_EQ(prospects.get(third)->text("notes"), "Relance");

    // The first prospect's version is read again because the bulk write raised it; the old value
    // would be a conflict. The third is given one less on purpose, to be stale.
    const std::vector<VersionedId> again{{first, version_of(*conn, "prospects", first)},
                                         {third, version_of(*conn, "prospects", third) - 1}};
    const auto listed = prospects.add_tag_checked(again, "Salon");
    EXPECT_EQ(listed.changed, 1);
    EXPECT_EQ(listed.conflicts, std::vector<std::int64_t>{third});
    EXPECT_EQ(prospects.tags_for_prospect(first), std::vector<std::string>{"Salon"});
    EXPECT_TRUE(prospects.tags_for_prospect(third).empty());
    // The list has a version of its own, apart from those of its prospects; it stands at 2 once
    // the list has been created and its one accepted prospect added.
    EXPECT_EQ(conn->scalar("SELECT version FROM tags WHERE name = 'Salon'").as_int(), 2);
}

TEST_P(TeamEditTest, AuthorsAreTheServersRolesAndNobodyOnALocalFile)
{
    ProspectRepository prospects(conn);
    prospects.add_activity(first, "appel", "Premier appel");
    prospects.set_status(first, "contacte");
    // Inserted by hand so that mark_seen has an alert to stamp with the reader's name.
    conn->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, created_at) "
                  "SELECT company_id, 'k1', 'sirene', '2024-05-01' FROM prospects WHERE id = ?",
                  {first});
    AlertRepository(conn).mark_seen();
    // The author is the role the server knows the connection by. A local file has no roles, so
    // every author column stays empty there.
    const std::string expected = on_postgres() ? "orsanel_test" : "";
    EXPECT_EQ(conn->scalar("SELECT author FROM prospect_activities").as_text(), expected);
    EXPECT_EQ(prospects.get(first)->text("prospect_updated_by"), expected);
    EXPECT_EQ(conn->scalar("SELECT seen_by FROM prospect_alerts").as_text(), expected);
    // Writing to a prospect records an author but does not make that author its owner.
    EXPECT_EQ(prospects.get(first)->text("assigned_to"), "");
    EXPECT_EQ(dialect::connected_user(*conn), expected);

    // The owner, and "Mes prospects" (every prospect on a local file, which has no owners).
    prospects.update_details(first, Row{{"status", "contacte"}, {"assigned_to", expected.empty() ? "x" : expected}});
    // The last argument asks for the user's own prospects. On a server only the one just assigned
    // comes back; on a local file the filter has no effect and both do, even though one was given
    // the owner "x".
    const auto mine = prospects.list("", "", "", false, "", true);
    EXPECT_EQ(mine.size(), on_postgres() ? 1u : 2u);
    if (on_postgres()) {
        EXPECT_EQ(mine.front().integer("prospect_id"), first);
        const auto users = prospects.team_users();
        EXPECT_NE(std::find(users.begin(), users.end(), "orsanel_test"), users.end());
    } else {
        EXPECT_TRUE(prospects.team_users().empty());
    }
    // In a bulk update "-" stands for "no owner": it is stored as an empty text, not as a dash.
    prospects.bulk_update(std::vector<std::int64_t>{first}, Row{{"assigned_to", "-"}});
    EXPECT_EQ(prospects.get(first)->text("assigned_to"), "");
}

ORSANEL_ON_BOTH_ENGINES(TeamEditTest);

// Files of versions 1 and 2 gain the columns when opened, and their backups stay valid.
TEST(TeamEditMigration, OlderFilesGainTheColumnsAndTheirBackupsStayValid)
{
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        const auto path = make_temp_dir("teamedit-migration") / "orsanel.db";
        {
            // The inner block closes this connection before Database opens the same path, so the
            // upgrade finds a finished file that nobody else holds.
            auto old = Connection::open(path);
            old->exec_script(SCHEMA_SQL);
            // SCHEMA_SQL alone gives a version 1 file. Version 2 adds the alerts, one column of
            // companies and the two numbers in the file's header.
            if (version == 2) {
                old->exec_script(std::string(ALERTS_SQL) + "ALTER TABLE companies ADD COLUMN naf_2025_code TEXT;" +
                                 "PRAGMA user_version = 2; PRAGMA application_id = " + std::to_string(APPLICATION_ID));
            }
            // Checks the hand-made file first: if it were not a valid old store, the checks after
            // the upgrade would prove nothing. It also shows that a backup taken at the older
            // version is still accepted.
            EXPECT_EQ(schema_problem(*old), "");
            old->execute("INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at) "
                         "VALUES ('123456789', '12345678900011', 'Alpha', '2024', '2024')");
            // Company 1 is the row just inserted, the first of a new table. Having rows before the
            // upgrade shows what existing records receive: version 1 and no owner.
            old->execute("INSERT INTO prospects (company_id, created_at, updated_at) VALUES (1, '2024', '2024')");
        }
        Database opened{StoreAddress(path)};
        auto conn = opened.connect();
        EXPECT_EQ(conn->scalar("PRAGMA user_version").as_int(), 3);
        EXPECT_EQ(conn->scalar("SELECT version FROM prospects").as_int(), 1);
        EXPECT_EQ(conn->scalar("SELECT assigned_to FROM prospects").as_text(), "");
        for (const auto& column : team_columns()) {
            EXPECT_EQ(conn->scalar(std::string("SELECT count(*) FROM pragma_table_info('") + column.table +
                                   "') WHERE name = ?",
                                   {column.name})
                          .as_int(),
                      1)
                << column.table << "." << column.name;
        }
        EXPECT_EQ(schema_problem(*conn), "");
    }
}

#ifndef ORSANEL_NO_SERVER
// Two people, each with a role of their own, on one server.
class TwoRolesTest : public ::testing::Test {
protected:
    // Roles belong to the whole server and outlive a test's database, so the process id keeps
    // apart two runs that share a server.
    static std::string role(const char* name)
    {
        return std::string(name) + "_" + std::to_string(QCoreApplication::applicationPid());
    }

    void SetUp() override
    {
        address = PgTestServer::fresh_database();
        // Creates the schema, and must come before the grants: GRANT ... ON ALL TABLES covers only
        // the tables that exist when it runs.
        Database made(address);
        auto admin = Connection::open(PgTestServer::admin_address());
        for (const char* name : {"alice", "bruno"}) {
            // PostgreSQL has no CREATE ROLE IF NOT EXISTS. The block swallows the duplicate error
            // because SetUp runs for each test of the fixture while the roles stay.
            admin->exec_script("DO $$ BEGIN CREATE ROLE " + role(name) +
                               " LOGIN PASSWORD 'pw'; EXCEPTION WHEN duplicate_object THEN NULL; END $$;");
        }
        auto owner = Connection::open(address);
        for (const char* name : {"alice", "bruno"}) {
            // The rights on the sequences are needed besides INSERT, for rows whose id is drawn
            // from a sequence.
            owner->exec_script("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + role(name) +
                               "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + role(name) + ";");
        }
        prospect = add_prospect(*owner, "12345678900011", "Alpha");
        other = add_prospect(*owner, "12345678900029", "Beta");
        alice = Connection::open(as(role("alice")));
        bruno = Connection::open(as(role("bruno")));
    }

    // The same server and database as the fixture's address, under another role. The 17 is the
    // length of "user=orsanel_test"; should the connection string stop containing that text, find
    // returns npos and replace throws std::out_of_range.
    StoreAddress as(const std::string& user) const
    {
        std::string conninfo = address.conninfo;
        conninfo.replace(conninfo.find("user=orsanel_test"), 17, "user=" + user);
        return StoreAddress::postgres(conninfo, std::string("pw"));
    }

    StoreAddress address;
    std::shared_ptr<Connection> alice;
    std::shared_ptr<Connection> bruno;
    std::int64_t prospect = 0;
    std::int64_t other = 0;
};

TEST_F(TwoRolesTest, ADetailSavedInBothGivesTheConflictInTheSecondAndKeepsTheFirst)
{
    ProspectRepository by_alice(alice);
    ProspectRepository by_bruno(bruno);
    // Both windows read the prospect.
    const auto read_alice = by_alice.get(prospect)->integer("prospect_version");
    // Both reads come before either write, so both hold the same version; reading after Alice's
    // save would leave nothing to conflict.
    const auto read_bruno = by_bruno.get(prospect)->integer("prospect_version");
    by_alice.update_details(prospect, Row{{"status", "contacte"}, {"notes", "Note d'Alice"}, {"contact_name", "M. Blanc"}},
                            read_alice);
    const Row bruno_values{{"status", "interesse"}, {"notes", "Note de Bruno"}};
    try {
        by_bruno.update_details(prospect, bruno_values, read_bruno);
        FAIL() << "the second save went through";
    } catch (const VersionConflict& conflict) {
        // The author comes from the role of Alice's connection; nothing in her call names her.
        EXPECT_EQ(conflict.author, role("alice"));
        EXPECT_NE(std::string(conflict.what()).find(role("alice") + " a modifie le prospect Alpha"), std::string::npos);
        EXPECT_EQ(conflict.current.text("notes"), "Note d'Alice");
        // Nothing of Alice's save is lost.
        const auto stored = by_alice.get(prospect);
        EXPECT_EQ(stored->text("notes"), "Note d'Alice");
        EXPECT_EQ(stored->text("contact_name"), "M. Blanc");
        EXPECT_EQ(stored->text("prospect_status"), "contacte");
        // "Remplacer par la mienne": written on their version, knowingly.
        by_bruno.update_details(prospect, bruno_values, conflict.current_version);
    }
    const auto stored = by_alice.get(prospect);
    EXPECT_EQ(stored->text("notes"), "Note de Bruno");
    EXPECT_EQ(stored->text("prospect_updated_by"), role("bruno"));
    // Two accepted saves, two steps: read at 1, Alice's save makes 2 and Bruno's second attempt 3.
    // His refused attempt adds none.
    EXPECT_EQ(stored->integer("prospect_version"), read_alice + 2);

    // Two people moving one card: the second move is refused, the card keeps one status.
    const auto card = by_alice.get(other)->integer("prospect_version");
    // One version, read once, serves both moves: the first uses it up, and the second is refused
    // whatever status it asks for.
    by_alice.set_status(other, "client", card);
    EXPECT_THROW(by_bruno.set_status(other, "non interesse", card), VersionConflict);
    EXPECT_EQ(by_bruno.get(other)->text("prospect_status"), "client");

    // A bulk action of Bruno's over both, one changed by Alice since his read.
    const std::vector<VersionedId> read{{prospect, by_bruno.get(prospect)->integer("prospect_version")},
                                        {other, by_bruno.get(other)->integer("prospect_version")}};
    by_alice.add_activity(other, "appel", "Appel d'Alice");  // a journal entry is no change of the record
    // This is the change that puts Bruno's read out of date; the journal entry before it leaves
    // the version alone.
    by_alice.set_status(other, "interesse");
    const auto outcome = by_bruno.bulk_update_checked(read, Row{{"priority", "haute"}, {"assigned_to", role("bruno")}});
    EXPECT_EQ(outcome.changed, 1);
    EXPECT_EQ(outcome.conflicts, std::vector<std::int64_t>{other});
    EXPECT_EQ(by_alice.get(prospect)->text("assigned_to"), role("bruno"));
    // The skipped row keeps its empty owner, so a conflict cannot hand a prospect to someone
    // halfway through a bulk action.
    EXPECT_EQ(by_alice.get(other)->text("assigned_to"), "");
    EXPECT_EQ(alice->scalar("SELECT author FROM prospect_activities").as_text(), role("alice"));
    // "Mes prospects" for each.
    EXPECT_EQ(by_bruno.list("", "", "", false, "", true).size(), 1u);
    // The first prospect now belongs to Bruno and the other to nobody. Alice wrote to both, but
    // the filter goes by owner and not by author.
    EXPECT_TRUE(by_alice.list("", "", "", false, "", true).empty());
    // The team's users: no member of the team's groups on this server, so the roles that wrote.
    const auto users = by_alice.team_users();
    for (const char* name : {"alice", "bruno"})
        EXPECT_NE(std::find(users.begin(), users.end(), role(name)), users.end()) << name;
}
#endif

}  // namespace
