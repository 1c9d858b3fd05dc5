// The server's triggers tell the other connections what changed: the table and the ids only,
// batched per statement, each notification within the server's payload limit; nothing on SQLite.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "database/schema.h"
#include "database/search_filters.h"
#include "gui/common/store_changes.h"
#include "support/pg_test_server.h"
#include "support/test_environment.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Checks what a second connection to a PostgreSQL database hears when the first one writes. The
// fixture opens a writer and a listener on a fresh database; a test writes through the first,
// polls the second until the expected changes are in, then merges the payloads into a map from
// table name to set of ids and compares it. Changes sent by a test's own preparation have to be
// drained first, or they would be taken for those under test. The last test parses payloads with
// no server at all. The companies made here have distinct siret numbers but share the siren
// 600000000.
Rows companies(int count)
{
    Rows records;
    for (int i = 0; i < count; ++i) {
        const std::string siret = std::to_string(60000000000000LL + i);
        records.push_back(Row{{"siret", siret}, {"siren", siret.substr(0, 9)}, {"legal_name", "Societe " + std::to_string(i)},
                              {"city", "Lyon"}, {"creation_date", "2024-05-01"}});
    }
    return records;
}

// Each test gets its own database, so ids and notifications from another test cannot mix with its
// own.
class LiveChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<Database>(PgTestServer::fresh_database());
        writer = db->connect();
        listener = db->connect();
        // PostgreSQL delivers a notification only to sessions already listening when it is sent,
        // so this has to precede the first write.
        listener->listen(CHANGES_CHANNEL);
    }

    // What reached the listener until `done` says it is all (or 10 s went by).
    std::vector<Connection::Notification> heard(const std::function<bool(const StoreChangeSet&)>& done)
    {
        std::vector<Connection::Notification> notes;
        StoreChangeSet changes;
        // A steady clock keeps the limit right even if the system time is changed during the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<Connection::Notification> taken;
            EXPECT_TRUE(listener->take_notifications(taken));
            for (auto& note : taken) {
                // Payloads add up in one set, so `done` sees the union of what has come so far:
                // 500 ids split over several notifications still count as 500. The payload is
                // parsed before the note is moved away.
                EXPECT_TRUE(add_change_payload(note.payload, changes)) << note.payload;
                notes.push_back(std::move(note));
            }
            // Tested after a whole batch is taken, so notes that arrived together are all
            // returned. Running out of time is no failure here: the callers find out from what is
            // missing.
            if (done(changes)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return notes;
    }

    // The parse results can be ignored because `heard` has already checked each of these payloads.
    static StoreChangeSet gather(const std::vector<Connection::Notification>& notes)
    {
        StoreChangeSet changes;
        for (const auto& note : notes) add_change_payload(note.payload, changes);
        return changes;
    }

    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> writer;
    std::shared_ptr<Connection> listener;
};

TEST_F(LiveChangesTest, ABulkActionOf500ProspectsSendsAFewNotificationsOfIdsOnly)
{
    auto saved = CompanyRepository(writer).upsert_companies(companies(500));
    ProspectRepository prospects(writer);
    // Each prospect is added by its own call, so many notifications are sent; the wait below
    // drains them until all 500 ids have been seen.
    for (const auto& company : saved) prospects.add(company.integer("id"));
    const auto ids = writer->query("SELECT id FROM prospects ORDER BY id");
    ASSERT_EQ(ids.size(), 500u);
    std::vector<std::int64_t> prospect_ids;
    for (const auto& row : ids) prospect_ids.push_back(row.integer("id"));
    // What the adds sent is not this test's.
    heard([&](const StoreChangeSet& c) { return c.count("prospects") && c.at("prospects").size() == 500; });

    prospects.bulk_update(prospect_ids, Row{{"priority", "haute"}});
    const auto notes = heard([&](const StoreChangeSet& c) { return c.count("prospects") && c.at("prospects").size() == 500; });
    const auto changes = gather(notes);
    ASSERT_TRUE(changes.count("prospects"));
    // Comparing whole sets catches a missing id as well as one that should not be there, in
    // whatever order the ids were sent.
    EXPECT_EQ(changes.at("prospects"), std::set<std::int64_t>(prospect_ids.begin(), prospect_ids.end()));
    // A few notifications for the statement, not one a row; each far under 8,000 bytes, and only
    // the table and ids in it.
    EXPECT_LE(notes.size(), 4u);
    for (const auto& note : notes) {
        EXPECT_LT(note.payload.size(), 8000u);
        // A search from the end limited to position 0 is a test for "starts with". The 10 on the
        // next line is the length of "prospects:", so only digits and commas may follow it.
        EXPECT_EQ(note.payload.rfind("prospects:", 0), 0u);
        EXPECT_EQ(note.payload.find_first_not_of("0123456789,", 10), std::string::npos) << note.payload;
        // PostgreSQL gives the process id of the session that sent the notification, which lets a
        // listener tell one connection's writes from another's.
        EXPECT_EQ(note.sender, writer->backend_pid());
    }
}

TEST_F(LiveChangesTest, EachTableAPageShowsSendsTheIdThePageReadsBy)
{
    auto saved = CompanyRepository(writer).upsert_companies(companies(3));
    // The second of three companies gets the first prospect, so the company id and the prospect id
    // normally differ, and a trigger that sends the wrong one is noticed.
    const std::int64_t company = saved[1].integer("id");
    ProspectRepository prospects(writer);
    prospects.add(company);
    const std::int64_t prospect = writer->scalar("SELECT id FROM prospects").as_int();
    WatchRepository watches(writer);
    const std::int64_t watch = watches.create("Veille", SearchFilters{});

    struct Case {
        const char* name;
        std::function<void()> write;
        const char* table;
        std::int64_t id;
    };
    // The order counts: "alert seen" updates the row that "alert" inserts, and the prospect is
    // deleted last because the earlier cases write to it.
    const std::vector<Case> cases = {
        {"card move", [&] { prospects.set_status(prospect, "contacte"); }, "prospects", prospect},
        {"journal entry", [&] { prospects.add_activity(prospect, "appel", "Rappeler lundi"); }, "prospect_activities", prospect},
        {"list", [&] { prospects.add_tag({prospect}, "Salon"); }, "prospect_tags", prospect},
        {"alert", [&] {
             // Alerts are reported by company id, unlike the journal and the lists, which are
             // reported by prospect id.
             writer->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, created_at) VALUES (?, 'e1', 'x', '2024')",
                             {Value(static_cast<long long>(company))});
         }, "prospect_alerts", company},
        {"alert seen", [&] { writer->execute("UPDATE prospect_alerts SET is_new = 0"); }, "prospect_alerts", company},
        {"watch run", [&] { watches.record_results(watch, {saved[0].integer("id")}); }, "watch_results", watch},
        {"watch edited", [&] { writer->execute("UPDATE watches SET name = 'Autre'"); }, "watches", watch},
        {"prospect removed", [&] { writer->execute("DELETE FROM prospects"); }, "prospects", prospect},
    };
    // What the setup sent.
    heard([&](const StoreChangeSet& got) { return got.count("prospects") && got.count("watches"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        // The wait ends once this case's table is named; changes to other tables may come along
        // and are not compared.
        const auto changes = gather(heard([&](const StoreChangeSet& got) { return got.count(c.table) > 0; }));
        ASSERT_TRUE(changes.count(c.table));
        EXPECT_EQ(changes.at(c.table), std::set<std::int64_t>{c.id});
    }
}

TEST(LiveChangesPayloadTest, PayloadsReadAsTableAndIds)
{
    StoreChangeSet changes;
    EXPECT_TRUE(add_change_payload("prospects:3,1,2", changes));
    EXPECT_TRUE(add_change_payload("prospects:2,9", changes));
    // A table with no ids after the colon is valid and leaves an entry with an empty set, which
    // `at` below would throw on if it were absent.
    EXPECT_TRUE(add_change_payload("watches:", changes));
    EXPECT_EQ(changes.at("prospects"), (std::set<std::int64_t>{1, 2, 3, 9}));
    EXPECT_TRUE(changes.at("watches").empty());
    // In turn: nothing at all, no colon, no table name, and an id that is not a number after a
    // good one.
    for (const char* wrong : {"", "prospects", ":1", "prospects:1,x"}) {
        // A new set for each bad payload, since what a failed parse leaves in it is not specified
        // by this test.
        StoreChangeSet ignored;
        EXPECT_FALSE(add_change_payload(wrong, ignored)) << wrong;
    }
}

}  // namespace
