#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDateTime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/prospect_repository.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"

namespace orsanel {
namespace {

using ::testing::ElementsAre;

// The starting instant of every test. Expected timestamps are this value plus the seconds
// advanced, so 60 seconds on gives 10:31:00.
const QDateTime START(QDate(2024, 6, 15), QTime(10, 30, 0));

class ProspectRepositoryTest : public test::EngineTest {
protected:
    void SetUp() override
    {
        now_ = START;
        set_clock([this] { return now_; });
        db_ = make_database("prospects");
        conn_ = db_->connect();
        repo_ = std::make_unique<ProspectRepository>(conn_);
    }
    void TearDown() override { set_clock(nullptr); }

    // Moves only the test clock, with no real waiting. Rows already written keep their timestamps,
    // so a changed updated_at shows that a later call wrote the row.
    void advance(int seconds) { now_ = now_.addSecs(seconds); }

    // A stored company; `fields` override the defaults of a small, unremarkable one.
    std::int64_t company(const std::string& siret, const Row& fields = {})
    {
        // The siren is the first nine characters of the siret, so "12345678900011" gives
        // "123456789". Tests pass distinct sirets to keep their companies apart.
        Row row{{"siren", siret.substr(0, 9)}, {"siret", siret},     {"legal_name", "SOCIETE " + siret},
                {"city", "PARIS"},             {"status", "A"},      {"first_seen_at", "2024-06-01 08:00:00"},
                {"last_seen_at", "2024-06-01 08:00:00"}};
        // A given field replaces the default of the same name, such as status, and one without a
        // default, such as naf_code, becomes an extra column. This has to happen before the SQL is
        // built from the row.
        for (size_t i = 0; i < fields.size(); ++i) row.set(fields.columns()[i], fields.values()[i]);
        std::string names;
        std::string marks;
        // Builds the column list and the placeholders in step, so the nth mark belongs to the nth
        // value. Two columns give "siren, siret" and "?, ?".
        for (const auto& name : row.columns()) {
            names += (names.empty() ? "" : ", ") + name;
            marks += marks.empty() ? "?" : ", ?";
        }
        conn_->execute("INSERT INTO companies (" + names + ") VALUES (" + marks + ")", row.values());
        // The id belongs to the latest insert on this connection, so it has to be read before
        // anything else is inserted.
        return conn_->last_insert_id();
    }

    // Makes a company a prospect and returns the prospect id.
    std::int64_t prospect(const std::string& siret, const Row& fields = {})
    {
        // The repository's add() takes a company id, while most of its other methods take a
        // prospect id. The two can differ, so the second is looked up after the add.
        auto company_id = company(siret, fields);
        repo_->add(company_id);
        return prospect_id_of(company_id);
    }

    // Reads the table directly instead of using the repository, so finding the id does not depend
    // on the code being tested.
    std::int64_t prospect_id_of(std::int64_t company_id)
    {
        return conn_->scalar("SELECT id FROM prospects WHERE company_id = ?", {company_id}).as_int();
    }

    // Reads the raw prospects row, where the columns keep their table names. The rows of list()
    // name the same status prospect_status.
    Row prospect_row(std::int64_t prospect_id)
    {
        auto row = conn_->query_one("SELECT * FROM prospects WHERE id = ?", {prospect_id});
        // A missing row is reported without ending the test, since the fatal ASSERT macros cannot
        // be used in a function that returns a value. The empty row returned below avoids reading
        // an empty optional.
        EXPECT_TRUE(row.has_value());
        return row.value_or(Row());
    }

    // The table name is joined into the text because SQL placeholders can stand for values but not
    // for identifiers.
    std::int64_t count(const std::string& table) { return conn_->scalar("SELECT COUNT(*) FROM " + table).as_int(); }

    // Puts a prospect into a state directly, including ones the repository's methods might refuse
    // or alter, such as an unreadable reminder or a NULL score. It leaves updated_at alone unless
    // the assignments name it.
    void set_columns(std::int64_t prospect_id, const std::string& assignments, const std::vector<Value>& params)
    {
        std::vector<Value> all = params;
        // The id goes last because its placeholder follows those in the assignments. The number of
        // marks in the assignments must therefore equal the size of params.
        all.emplace_back(prospect_id);
        conn_->execute("UPDATE prospects SET " + assignments + " WHERE id = ?", all);
    }

    // Reduces rows to their ids in the order received, so a test can check order and content with
    // one matcher. It reads prospect_id, the name used in query results, and so does not fit raw
    // rows of the prospects table, whose key is id.
    static std::vector<std::int64_t> prospect_ids(const Rows& rows)
    {
        std::vector<std::int64_t> ids;
        for (const auto& row : rows) ids.push_back(row.integer("prospect_id"));
        return ids;
    }

    // Returns the text of the std::invalid_argument thrown by the call, so one comparison checks
    // both the type and the message. Exceptions of another type pass through and fail the test.
    template <typename Call>
    static std::string invalid_argument_message(Call call)
    {
        try {
            call();
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        // A marker that equals none of the expected messages, so a call that does not throw fails
        // the comparison with a readable value.
        return "(no error)";
    }

    // Members are destroyed in reverse order: the repository first, then this fixture's share of
    // the connection, then the database. Keep the declarations in this order so that nothing
    // outlives what it was built on.
    QDateTime now_;
    std::unique_ptr<Database> db_;
    std::shared_ptr<Connection> conn_;
    std::unique_ptr<ProspectRepository> repo_;
};

// ---- add, remove ----

TEST_P(ProspectRepositoryTest, AddCreatesANewScoredProspect)
{
    // Active head office created 5 days ago, staff band, name, address, city, NAF: 100.
    auto company_id = company("12345678900011", {{"is_headquarters", 1},
                                                 {"creation_date", "2024-06-10"},
                                                 {"employee_range", "03"},
                                                 {"address", "1 RUE DE RIVOLI"},
                                                 {"naf_code", "62.01Z"}});
    repo_->add(company_id);

    auto row = prospect_row(prospect_id_of(company_id));
    EXPECT_EQ(row.text("status"), "nouveau");
    EXPECT_EQ(row.text("notes"), "");
    EXPECT_EQ(row.integer("score"), 100);
    EXPECT_EQ(row.text("priority"), "haute");
    EXPECT_EQ(row.text("created_at"), "2024-06-15 10:30:00");
    EXPECT_EQ(row.text("updated_at"), "2024-06-15 10:30:00");
    EXPECT_TRUE(row.get("reminder_at").is_null());
}

TEST_P(ProspectRepositoryTest, AddForAnUnknownCompanyFailsAndWritesNothing)
{
    EXPECT_EQ(invalid_argument_message([&] { repo_->add(4242); }), "Entreprise introuvable.");
    EXPECT_EQ(count("prospects"), 0);
}

TEST_P(ProspectRepositoryTest, AddingTwiceRefreshesScoreAndKeepsTheUsersWork)
{
    auto company_id = company("12345678900011");
    repo_->add(company_id);
    auto id = prospect_id_of(company_id);
    repo_->update_details(id, Row{{"status", "contacte"}, {"priority", "basse"}, {"notes", "Appele lundi"},
                                  {"contact_name", "Mme Martin"}});
    conn_->execute("UPDATE companies SET naf_code = '62.01Z', employee_range = '11' WHERE id = ?", {company_id});
    advance(3600);

    repo_->add(company_id);

    EXPECT_EQ(count("prospects"), 1);
    auto row = prospect_row(id);
    EXPECT_EQ(row.integer("score"), 15 + 10 + 20 + 5);
    EXPECT_EQ(row.text("updated_at"), "2024-06-15 11:30:00");
    EXPECT_EQ(row.text("created_at"), "2024-06-15 10:30:00");
    EXPECT_EQ(row.text("status"), "contacte");
    EXPECT_EQ(row.text("priority"), "basse");
    EXPECT_EQ(row.text("notes"), "Appele lundi");
    EXPECT_EQ(row.text("contact_name"), "Mme Martin");
}

TEST_P(ProspectRepositoryTest, AUnitInPartialDiffusionCannotBecomeAProspect)
{
    struct Case {
        const char* label;
        Row fields;
        bool masked;
    };
    const Case cases[] = {
        {"the registry client's masked name", {{"legal_name", "Entreprise non diffusible"}}, true},
        {"establishment in partial diffusion", {{"raw_source", R"({"siret":"1","statutDiffusionEtablissement":"P"})"}}, true},
        {"legal unit in partial diffusion, name published",
         {{"raw_source", R"({"statutDiffusionEtablissement":"O","uniteLegale":{"statutDiffusionUniteLegale":"P"}})"}},
         true},
        {"published", {{"raw_source", R"({"statutDiffusionEtablissement":"O","uniteLegale":{"statutDiffusionUniteLegale":"O"}})"}}, false},
        {"a \"P\" elsewhere", {{"raw_source", R"({"categorieEntreprise":"P","uniteLegale":{"sigleUniteLegale":"P"}})"}}, false},
        {"no source, an ordinary name", {{"legal_name", "BOULANGERIE MARTIN"}}, false},
        {"a source that is no JSON", {{"raw_source", "\"P\" {"}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto company_id = company("1234567890" + std::to_string(1000 + n++), c.fields);
        const auto stored = conn_->query_one("SELECT * FROM companies WHERE id = ?", {company_id});
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(ProspectRepository::is_masked_unit(*stored), c.masked);
        const auto before = count("prospects");
        if (c.masked) {
            EXPECT_EQ(invalid_argument_message([&] { repo_->add(company_id); }),
                      "Entreprise non diffusible : l'INSEE interdit d'utiliser les donnees des unites en diffusion "
                      "partielle pour la prospection. Elle n'a pas ete ajoutee aux prospects.");
            EXPECT_THROW(repo_->add(company_id), MaskedUnitRefused);
            EXPECT_EQ(count("prospects"), before);
        } else {
            repo_->add(company_id);
            EXPECT_EQ(count("prospects"), before + 1);
        }
    }
}

TEST_P(ProspectRepositoryTest, AMaskedUnitAlreadyAProspectIsKeptAsItWasAndListedAsMasked)
{
    // Made a prospect before the rule: it stays, untouched by a refused add.
    const auto company_id = company("12345678900011", {{"legal_name", "Entreprise non diffusible"}});
    conn_->execute("INSERT INTO prospects (company_id, status, notes, score, priority, created_at, updated_at) "
                   "VALUES (?, 'contacte', 'Appele', 40, 'normale', '2024-01-01 08:00:00', '2024-01-01 08:00:00')",
                   {company_id});
    EXPECT_THROW(repo_->add(company_id), MaskedUnitRefused);
    const auto row = prospect_row(prospect_id_of(company_id));
    EXPECT_EQ(row.text("status"), "contacte");
    EXPECT_EQ(row.text("notes"), "Appele");
    EXPECT_EQ(row.text("updated_at"), "2024-01-01 08:00:00");
    const Rows listed = repo_->list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(ProspectRepository::is_masked_unit(listed[0]));
}

TEST_P(ProspectRepositoryTest, RemoveTakesJournalAndMembershipsButLeavesLists)
{
    auto company_id = company("12345678900011");
    repo_->add(company_id);
    auto id = prospect_id_of(company_id);
    repo_->add_activity(id, "appel", "Premier appel");
    repo_->add_tag({id}, "Salon 2024");

    repo_->remove(company_id);
    repo_->remove(company_id);  // nothing left to delete: no error

    EXPECT_EQ(count("prospects"), 0);
    EXPECT_EQ(count("prospect_activities"), 0);
    EXPECT_EQ(count("prospect_tags"), 0);
    auto tags = repo_->list_tags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].text("name"), "Salon 2024");
    EXPECT_EQ(tags[0].integer("prospect_count"), 0);
    EXPECT_EQ(count("companies"), 1);
}

TEST_P(ProspectRepositoryTest, DeletingACompanyCascadesToItsProspect)
{
    auto company_id = company("12345678900011");
    repo_->add(company_id);
    auto id = prospect_id_of(company_id);
    repo_->add_activity(id, "", "Note");
    repo_->add_tag({id}, "A rappeler");

    conn_->execute("DELETE FROM companies WHERE id = ?", {company_id});

    EXPECT_EQ(count("prospects"), 0);
    EXPECT_EQ(count("prospect_activities"), 0);
    EXPECT_EQ(count("prospect_tags"), 0);
    EXPECT_EQ(count("tags"), 1);
}

// ---- remove_many ----

TEST_P(ProspectRepositoryTest, RemoveManyDropsRepeatsAndCountsDeletions)
{
    auto a = company("11111111100011");
    auto b = company("22222222200022");
    auto c = company("33333333300033");
    for (auto id : {a, b, c}) repo_->add(id);

    EXPECT_EQ(repo_->remove_many({a, a, c, 9999}), 2);
    EXPECT_EQ(count("prospects"), 1);
    EXPECT_NE(prospect_id_of(b), 0);
    EXPECT_EQ(repo_->remove_many({}), 0);
    EXPECT_EQ(repo_->remove_many({a, c}), 0);
}

TEST_P(ProspectRepositoryTest, RemoveManyFailingPartWayRollsEverythingBack)
{
    auto a = company("11111111100011");
    auto b = company("22222222200022");
    auto c = company("33333333300033");
    for (auto id : {a, b, c}) repo_->add(id);
    repo_->add_activity(prospect_id_of(a), "note", "garde-moi");
    if (on_postgres()) {
        conn_->exec_script("CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF old.company_id = " + std::to_string(c) +
                           " THEN RAISE EXCEPTION 'suppression refusee'; END IF; RETURN old; END $$;"
                           "CREATE TRIGGER refuse_delete BEFORE DELETE ON prospects FOR EACH ROW "
                           "EXECUTE FUNCTION refuse_delete()");
    } else {
        conn_->execute("CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON prospects WHEN old.company_id = " +
                       std::to_string(c) + " BEGIN SELECT RAISE(ABORT, 'suppression refusee'); END");
    }

    try {
        repo_->remove_many({a, b, c});
        FAIL() << "the failure was not raised again";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "suppression refusee");
    }

    EXPECT_EQ(count("prospects"), 3);
    EXPECT_EQ(count("prospect_activities"), 1);
    EXPECT_FALSE(conn_->in_transaction());
    // The connection is usable afterwards and the deletion works once the obstacle is gone.
    conn_->execute(on_postgres() ? "DROP TRIGGER refuse_delete ON prospects" : "DROP TRIGGER refuse_delete");
    EXPECT_EQ(repo_->remove_many({a, b, c}), 3);
}

// ---- list ----

TEST_P(ProspectRepositoryTest, ListRowsCarryProspectFieldsThenCompanyColumns)
{
    auto company_id = company("12345678900011", {{"status", "F"}});
    repo_->add(company_id);
    auto rows = repo_->list();
    ASSERT_EQ(rows.size(), 1u);
    const auto& columns = rows[0].columns();
    std::vector<std::string> head(columns.begin(), columns.begin() + 18);
    EXPECT_THAT(head, ElementsAre("prospect_id", "prospect_status", "prospect_score", "prospect_priority", "notes",
                                  "contact_name", "contact_email", "contact_phone", "website", "next_action",
                                  "reminder_at", "last_contact_at", "prospect_created_at", "prospect_updated_at",
                                  "prospect_version", "prospect_updated_by", "assigned_to", "id"));
    EXPECT_EQ(rows[0].integer("id"), company_id);
    EXPECT_EQ(rows[0].text("status"), "F");
    EXPECT_EQ(rows[0].text("prospect_status"), "nouveau");
    EXPECT_EQ(rows[0].text("siret"), "12345678900011");
    EXPECT_EQ(rows[0].text("first_seen_at"), "2024-06-01 08:00:00");
    EXPECT_EQ(rows[0].integer("prospect_id"), prospect_id_of(company_id));
}

TEST_P(ProspectRepositoryTest, ListFiltersByStatusPriorityAndTag)
{
    auto a = prospect("11111111100011");
    auto b = prospect("22222222200022");
    auto c = prospect("33333333300033");
    repo_->set_status(a, "client");
    repo_->set_status(b, "client");
    repo_->bulk_update({b}, Row{{"priority", "haute"}});
    repo_->add_tag({a, c}, "Salon Lyon");

    EXPECT_THAT(prospect_ids(repo_->list("client")), ::testing::UnorderedElementsAre(a, b));
    EXPECT_THAT(prospect_ids(repo_->list("", "", "haute")), ElementsAre(b));
    EXPECT_THAT(prospect_ids(repo_->list("client", "", "haute")), ElementsAre(b));
    EXPECT_THAT(prospect_ids(repo_->list("", "", "", false, "SALON lyon")), ::testing::UnorderedElementsAre(a, c));
    EXPECT_THAT(prospect_ids(repo_->list("client", "", "", false, "salon lyon")), ElementsAre(a));
    EXPECT_TRUE(repo_->list("", "", "", false, "Salon").empty());
    EXPECT_TRUE(repo_->list("interesse").empty());
    EXPECT_EQ(repo_->list().size(), 3u);
}

TEST_P(ProspectRepositoryTest, ListTextSearchesNameCitySirenAndSiret)
{
    auto boulangerie = prospect("11111111100011", {{"legal_name", "BOULANGERIE DUPONT"}, {"city", "LYON"}});
    auto atelier = prospect("22222222200022", {{"legal_name", "L'ATELIER"}, {"city", "NANTES"}});
    auto ecole = prospect("33333333300033", {{"legal_name", "ÉCOLE DES ARTS"}, {"city", "LILLE"}});
    auto percent = prospect("44444444400044", {{"legal_name", "REMISE 50% PLUS"}, {"city", "BREST"}});

    struct Case {
        std::string text;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"dupont", {boulangerie}},          // small letters find capitals
        {"nantes", {atelier}},              // city
        {"222222222", {atelier}},           // siren
        {"00033", {ecole}},                 // siret
        {"l'atelier", {atelier}},           // a quote is only text
        {"ÉCOLE", {ecole}},                 // the accented capital itself
        {"école", {}},                      // an accented small letter does not match its capital
        {"50%", {percent}},
        {"L_ON", {boulangerie}},            // "_" typed by the user acts as a wildcard
        {"introuvable", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_THAT(prospect_ids(repo_->list("", text)), ::testing::UnorderedElementsAreArray(expected)) << text;
    }
}

TEST_P(ProspectRepositoryTest, ListDueOnlyKeepsDueRemindersWhateverTheStatus)
{
    auto past_client = prospect("11111111100011");
    auto exactly_now = prospect("22222222200022");
    auto future = prospect("33333333300033");
    prospect("44444444400044");  // no reminder at all
    auto unreadable = prospect("55555555500055");
    set_columns(past_client, "reminder_at = ?, status = 'client'", {"2024-06-14 09:00:00"});
    set_columns(exactly_now, "reminder_at = ?", {"2024-06-15 10:30:00"});
    set_columns(future, "reminder_at = ?", {"2024-06-15 10:30:01"});
    set_columns(unreadable, "reminder_at = ?", {"1 juin"});

    EXPECT_THAT(prospect_ids(repo_->list("", "", "", true)), ::testing::UnorderedElementsAre(past_client, exactly_now));
    advance(1);
    EXPECT_THAT(prospect_ids(repo_->list("", "", "", true)),
                ::testing::UnorderedElementsAre(past_client, exactly_now, future));
    EXPECT_EQ(repo_->list("", "", "", false).size(), 5u);
}

TEST_P(ProspectRepositoryTest, ListOrdersByPriorityScoreReminderThenLatestChange)
{
    auto haute_50 = prospect("11111111100011");
    auto normale_90 = prospect("22222222200022");
    auto normale_60_reminder = prospect("33333333300033");
    auto normale_60_no_reminder = prospect("44444444400044");
    auto normale_60_later_reminder = prospect("55555555500055");
    auto basse_95 = prospect("66666666600066");
    auto other_99 = prospect("77777777700077");
    auto basse_95_newer = prospect("88888888800088");
    set_columns(haute_50, "priority = 'haute', score = 50", {});
    set_columns(normale_90, "priority = 'normale', score = 90", {});
    set_columns(normale_60_reminder, "priority = 'normale', score = 60, reminder_at = ?", {"2024-07-01 09:00:00"});
    set_columns(normale_60_no_reminder, "priority = 'normale', score = 60", {});
    set_columns(normale_60_later_reminder, "priority = 'normale', score = 60, reminder_at = ?",
                {"2024-08-01 09:00:00"});
    set_columns(basse_95, "priority = 'basse', score = 95, updated_at = ?", {"2024-06-01 00:00:00"});
    set_columns(other_99, "priority = 'urgente', score = 99", {});
    set_columns(basse_95_newer, "priority = 'basse', score = 95, updated_at = ?", {"2024-06-02 00:00:00"});

    EXPECT_THAT(prospect_ids(repo_->list()),
                ElementsAre(haute_50, normale_90, normale_60_reminder, normale_60_later_reminder,
                            normale_60_no_reminder, other_99, basse_95_newer, basse_95));
}

TEST_P(ProspectRepositoryTest, InMemoryOrderIsTheOrderOfList)
{
    // Every key of the order, with ties, a missing score and reminders before and after none.
    const std::vector<std::vector<Value>> cases = {
        {"haute", 50, Value(), "2024-06-01 10:00:00"},  {"normale", 90, Value(), "2024-06-01 10:00:00"},
        {"normale", 60, "2024-07-01 09:00:00", "2024-06-01 10:00:00"},
        {"normale", 60, Value(), "2024-06-03 10:00:00"}, {"normale", 60, Value(), "2024-06-02 10:00:00"},
        {"basse", 95, Value(), "2024-06-01 10:00:00"},   {"urgente", 99, Value(), "2024-06-01 10:00:00"},
        {Value(), 99, Value(), "2024-06-05 10:00:00"},   {"haute", Value(), Value(), "2024-06-01 10:00:00"},
        {"haute", 0, "9999-12-31 00:00:00", "2024-06-01 10:00:00"}, {"haute", 0, "2025-01-01 00:00:00", "2024-06-01 10:00:00"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto id = prospect(std::to_string(90000000000000LL + ++n));
        set_columns(id, "priority = ?, score = ?, reminder_at = ?, updated_at = ?", c);
    }
    const Rows listed = repo_->list();
    Rows shuffled(listed.rbegin(), listed.rend());
    std::stable_sort(shuffled.begin(), shuffled.end(), &ProspectRepository::list_order_less);
    EXPECT_EQ(prospect_ids(shuffled), prospect_ids(listed));
    for (size_t i = 1; i < listed.size(); ++i) {
        EXPECT_FALSE(ProspectRepository::list_order_less(listed[i], listed[i - 1])) << "position " << i;
    }
}

// ---- set_status, update, update_details ----

TEST_P(ProspectRepositoryTest, SetStatusAcceptsEveryPipelineStatus)
{
    auto id = prospect("12345678900011");
    for (auto status : ProspectRepository::STATUSES) {
        advance(60);
        repo_->set_status(id, std::string(status));
        auto row = prospect_row(id);
        EXPECT_EQ(row.text("status"), status);
        EXPECT_EQ(row.text("updated_at"), now_.toString("yyyy-MM-dd HH:mm:ss").toStdString());
    }
    repo_->set_status(9999, "client");  // no such prospect: nothing happens
    EXPECT_EQ(count("prospects"), 1);
    EXPECT_TRUE(repo_->has_prospect(id));
    EXPECT_FALSE(repo_->has_prospect(9999));
}

TEST_P(ProspectRepositoryTest, SetStatusRefusesAnythingElse)
{
    auto id = prospect("12345678900011");
    for (const char* status : {"", "Client", "client ", "perdu", "a_contacter"}) {
        EXPECT_EQ(invalid_argument_message([&] { repo_->set_status(id, status); }), "Statut de prospect invalide.")
            << status;
    }
    auto row = prospect_row(id);
    EXPECT_EQ(row.text("status"), "nouveau");
    EXPECT_EQ(row.text("updated_at"), "2024-06-15 10:30:00");
}

TEST_P(ProspectRepositoryTest, UpdateRewritesStatusAndNotesAsGiven)
{
    auto id = prospect("12345678900011");
    advance(5);
    repo_->update(id, "statut libre", "  notes telles quelles ");
    auto row = prospect_row(id);
    EXPECT_EQ(row.text("status"), "statut libre");
    EXPECT_EQ(row.text("notes"), "  notes telles quelles ");
    EXPECT_EQ(row.text("updated_at"), "2024-06-15 10:30:05");
}

TEST_P(ProspectRepositoryTest, UpdateDetailsTrimsAndDefaults)
{
    auto id = prospect("12345678900011");
    set_columns(id, "score = 42, last_contact_at = ?, reminder_at = ?", {"2024-06-01 12:00:00", "2024-07-01 09:00:00"});
    advance(10);

    repo_->update_details(id, Row{{"status", "interesse"},
                                  {"priority", "haute"},
                                  {"contact_name", "  Jean Durand "},
                                  {"contact_email", "jean@example.test\n"},
                                  {"website", "https://example.test"},
                                  {"next_action", " Envoyer devis "},
                                  {"notes", "\tA relancer\n"},
                                  {"reminder_at", " 2024-06-20 09:00:00 "}});
    auto row = prospect_row(id);
    EXPECT_EQ(row.text("status"), "interesse");
    EXPECT_EQ(row.text("priority"), "haute");
    EXPECT_EQ(row.text("contact_name"), "Jean Durand");
    EXPECT_EQ(row.text("contact_email"), "jean@example.test");
    EXPECT_EQ(row.text("contact_phone"), "");
    EXPECT_EQ(row.text("website"), "https://example.test");
    EXPECT_EQ(row.text("next_action"), "Envoyer devis");
    EXPECT_EQ(row.text("notes"), "A relancer");
    EXPECT_EQ(row.text("reminder_at"), "2024-06-20 09:00:00");
    EXPECT_EQ(row.text("updated_at"), "2024-06-15 10:30:10");
    EXPECT_EQ(row.integer("score"), 42);
    EXPECT_EQ(row.text("last_contact_at"), "2024-06-01 12:00:00");

    repo_->update_details(id, Row{{"status", ""}, {"reminder_at", "   "}});
    row = prospect_row(id);
    EXPECT_EQ(row.text("status"), "nouveau");
    EXPECT_EQ(row.text("priority"), "normale");
    EXPECT_EQ(row.text("contact_name"), "");
    EXPECT_EQ(row.text("notes"), "");
    EXPECT_TRUE(row.get("reminder_at").is_null());
}

// ---- bulk_update ----

TEST_P(ProspectRepositoryTest, BulkUpdateSetsGivenValuesOnEveryProspect)
{
    auto a = prospect("11111111100011");
    auto b = prospect("22222222200022");
    auto untouched = prospect("33333333300033");
    advance(60);

    EXPECT_EQ(repo_->bulk_update({a, b, a, 9999}, Row{{"status", "a contacter"},
                                                      {"priority", "haute"},
                                                      {"reminder_at", "2024-06-20 09:00:00"}}),
              2);
    for (auto id : {a, b}) {
        auto row = prospect_row(id);
        EXPECT_EQ(row.text("status"), "a contacter");
        EXPECT_EQ(row.text("priority"), "haute");
        EXPECT_EQ(row.text("reminder_at"), "2024-06-20 09:00:00");
        EXPECT_EQ(row.text("updated_at"), "2024-06-15 10:31:00");
    }
    EXPECT_EQ(prospect_row(untouched).text("status"), "nouveau");

    // Values are taken as received; empty ones leave their column alone.
    EXPECT_EQ(repo_->bulk_update({a}, Row{{"status", "hors liste"}, {"priority", ""}, {"reminder_at", nullptr}}), 1);
    auto row = prospect_row(a);
    EXPECT_EQ(row.text("status"), "hors liste");
    EXPECT_EQ(row.text("priority"), "haute");
    EXPECT_EQ(row.text("reminder_at"), "2024-06-20 09:00:00");
}

TEST_P(ProspectRepositoryTest, BulkUpdateAppendsTheNoteOnItsOwnLine)
{
    auto empty_notes = prospect("11111111100011");
    auto with_notes = prospect("22222222200022");
    auto null_notes = prospect("33333333300033");
    repo_->update(with_notes, "nouveau", "Premier contact");
    set_columns(null_notes, "notes = NULL", {});

    EXPECT_EQ(repo_->bulk_update({empty_notes, with_notes, null_notes}, Row{{"note", "  Salon de mai  "}}), 3);
    EXPECT_EQ(prospect_row(empty_notes).text("notes"), "Salon de mai");
    EXPECT_EQ(prospect_row(with_notes).text("notes"), "Premier contact\nSalon de mai");
    EXPECT_EQ(prospect_row(null_notes).text("notes"), "Salon de mai");
}

TEST_P(ProspectRepositoryTest, BulkUpdateWithNothingToSetChangesNothing)
{
    auto id = prospect("11111111100011");
    advance(60);
    EXPECT_EQ(repo_->bulk_update({id}, Row{{"status", ""}, {"priority", nullptr}, {"note", "   "}}), 0);
    EXPECT_EQ(repo_->bulk_update({id}, Row()), 0);
    EXPECT_EQ(repo_->bulk_update({}, Row{{"status", "client"}}), 0);
    EXPECT_EQ(prospect_row(id).text("updated_at"), "2024-06-15 10:30:00");
    EXPECT_EQ(prospect_row(id).text("status"), "nouveau");
}

// ---- tags ----

TEST_P(ProspectRepositoryTest, AddTagNormalisesTheNameAndReusesAListInAnyCase)
{
    auto a = prospect("11111111100011");
    auto b = prospect("22222222200022");

    EXPECT_EQ(repo_->add_tag({a}, "  Salon   de\tLyon \n"), 1);
    EXPECT_EQ(repo_->add_tag({a, b, b}, "SALON DE LYON"), 1);  // a is already in the list
    EXPECT_EQ(repo_->add_tag({a}, "salon de lyon"), 0);

    auto tags = repo_->list_tags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].text("name"), "Salon de Lyon");
    EXPECT_EQ(tags[0].integer("prospect_count"), 2);
    EXPECT_THAT(repo_->tags_for_prospect(b), ElementsAre("Salon de Lyon"));
}

TEST_P(ProspectRepositoryTest, AddTagRefusesAnEmptyName)
{
    auto id = prospect("11111111100011");
    for (const char* name : {"", "   ", "\t\n "}) {
        EXPECT_EQ(invalid_argument_message([&] { repo_->add_tag({id}, name); }), "Le nom de l'etiquette est vide.");
    }
    EXPECT_EQ(count("tags"), 0);
    EXPECT_EQ(count("prospect_tags"), 0);
}

TEST_P(ProspectRepositoryTest, AddTagWithoutProspectsStillCreatesTheList)
{
    EXPECT_EQ(repo_->add_tag({}, "Vide"), 0);
    auto tags = repo_->list_tags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].text("name"), "Vide");
    EXPECT_EQ(tags[0].integer("prospect_count"), 0);
}

TEST_P(ProspectRepositoryTest, AddTagForAnUnknownProspectFailsAndLeavesNothing)
{
    auto id = prospect("11111111100011");
    EXPECT_THROW(repo_->add_tag({id, 9999}, "Nouvelle liste"), DatabaseError);
    EXPECT_EQ(count("tags"), 0);
    EXPECT_EQ(count("prospect_tags"), 0);
    EXPECT_FALSE(conn_->in_transaction());
}

TEST_P(ProspectRepositoryTest, TagsAreListedByNameWithoutRegardToCase)
{
    auto a = prospect("11111111100011");
    auto b = prospect("22222222200022");
    repo_->add_tag({a}, "zebre");
    repo_->add_tag({a, b}, "Alpha");
    repo_->add_tag({b}, "beta");
    repo_->add_tag({}, "Delta");

    auto tags = repo_->list_tags();
    std::vector<std::string> names;
    std::vector<std::int64_t> counts;
    for (const auto& tag : tags) {
        names.push_back(tag.text("name"));
        counts.push_back(tag.integer("prospect_count"));
    }
    EXPECT_THAT(names, ElementsAre("Alpha", "beta", "Delta", "zebre"));
    EXPECT_THAT(counts, ElementsAre(2, 1, 0, 1));
    EXPECT_THAT(repo_->tags_for_prospect(a), ElementsAre("Alpha", "zebre"));
    EXPECT_TRUE(repo_->tags_for_prospect(9999).empty());
}

TEST_P(ProspectRepositoryTest, RemoveTagDeletesMembershipsThenEveryEmptyList)
{
    auto a = prospect("11111111100011");
    auto b = prospect("22222222200022");
    repo_->add_tag({a, b}, "Salon");
    repo_->add_tag({a}, "Autre");
    repo_->add_tag({}, "Deja vide");

    EXPECT_EQ(repo_->remove_tag({a, a, 9999}, "SALON"), 1);
    std::vector<std::string> names;
    for (const auto& tag : repo_->list_tags()) names.push_back(tag.text("name"));
    EXPECT_THAT(names, ElementsAre("Autre", "Salon"));  // the list that was already empty went too

    EXPECT_EQ(repo_->remove_tag({b}, "salon"), 1);
    EXPECT_EQ(repo_->remove_tag({a}, " Autre "), 0);  // the name is taken as given
    names.clear();
    for (const auto& tag : repo_->list_tags()) names.push_back(tag.text("name"));
    EXPECT_THAT(names, ElementsAre("Autre"));
    EXPECT_EQ(repo_->remove_tag({}, "Autre"), 0);
    EXPECT_EQ(count("tags"), 1);
}

// ---- journal ----

TEST_P(ProspectRepositoryTest, AddActivityRecordsTheEntryAndMovesContactTimes)
{
    auto id = prospect("11111111100011");
    advance(120);
    repo_->add_activity(id, "appel", "  Interesse par une demo \n");
    advance(60);
    repo_->add_activity(id, "  ", "Relance");

    auto rows = repo_->list_activities(id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("event_type"), "note");
    EXPECT_EQ(rows[0].text("note"), "Relance");
    EXPECT_EQ(rows[0].text("created_at"), "2024-06-15 10:33:00");
    EXPECT_EQ(rows[1].text("event_type"), "appel");
    EXPECT_EQ(rows[1].text("note"), "Interesse par une demo");
    EXPECT_EQ(rows[1].integer("prospect_id"), id);

    auto row = prospect_row(id);
    EXPECT_EQ(row.text("last_contact_at"), "2024-06-15 10:33:00");
    EXPECT_EQ(row.text("updated_at"), "2024-06-15 10:33:00");
}

TEST_P(ProspectRepositoryTest, JournalIsNewestFirstThenHighestIdFirst)
{
    auto id = prospect("11111111100011");
    repo_->add_activity(id, "note", "un");
    repo_->add_activity(id, "note", "deux");  // same second as "un"
    conn_->execute("INSERT INTO prospect_activities (prospect_id, event_type, note, created_at) "
                   "VALUES (?, 'note', 'ancien', '2024-01-01 00:00:00')",
                   {id});
    std::vector<std::string> notes;
    for (const auto& row : repo_->list_activities(id)) notes.push_back(row.text("note"));
    EXPECT_THAT(notes, ElementsAre("deux", "un", "ancien"));
}

TEST_P(ProspectRepositoryTest, AddActivityForAnUnknownProspectFailsAndWritesNothing)
{
    EXPECT_THROW(repo_->add_activity(9999, "note", "perdu"), DatabaseError);
    EXPECT_EQ(count("prospect_activities"), 0);
    EXPECT_FALSE(conn_->in_transaction());
}

// ---- reminders ----

TEST_P(ProspectRepositoryTest, DueRemindersFollowTheClockAndSkipClosedProspects)
{
    auto oldest = prospect("11111111100011", {{"legal_name", "ANCIENNE"}});
    auto at_now = prospect("22222222200022");
    auto soon = prospect("33333333300033");
    auto client = prospect("44444444400044");
    auto lost = prospect("55555555500055");
    auto unreadable = prospect("66666666600066");
    auto date_only = prospect("77777777700077");
    set_columns(oldest, "reminder_at = ?, next_action = 'Rappeler'", {"2024-06-01 08:00:00"});
    set_columns(at_now, "reminder_at = ?", {"2024-06-15 10:30:00"});
    set_columns(soon, "reminder_at = ?", {"2024-06-15 12:00:00"});
    set_columns(client, "reminder_at = ?, status = 'client'", {"2024-06-01 08:00:00"});
    set_columns(lost, "reminder_at = ?, status = 'non interesse'", {"2024-06-01 08:00:00"});
    set_columns(unreadable, "reminder_at = ?", {"bientot"});
    set_columns(date_only, "reminder_at = ?", {"2024-06-10"});

    auto rows = repo_->due_reminders();
    EXPECT_THAT(prospect_ids(rows), ElementsAre(oldest, date_only, at_now));
    EXPECT_THAT(rows[0].columns(), ElementsAre("prospect_id", "next_action", "reminder_at", "legal_name", "siret"));
    EXPECT_EQ(rows[0].text("next_action"), "Rappeler");
    EXPECT_EQ(rows[0].text("legal_name"), "ANCIENNE");
    EXPECT_EQ(rows[0].text("siret"), "11111111100011");
    EXPECT_EQ(rows[0].text("reminder_at"), "2024-06-01 08:00:00");

    EXPECT_THAT(prospect_ids(repo_->due_reminders(1)), ElementsAre(oldest));

    now_ = QDateTime(QDate(2024, 6, 15), QTime(12, 0, 0));
    EXPECT_THAT(prospect_ids(repo_->due_reminders()), ElementsAre(oldest, date_only, at_now, soon));
}

// ---- scores and counts ----

TEST_P(ProspectRepositoryTest, RecalculateScoresKeepsAUserPriorityOnceScored)
{
    auto scored = prospect("11111111100011", {{"employee_range", "03"}});      // 15 + 20 + 10 + 0 = 45
    auto unscored = prospect("22222222200022", {{"employee_range", "03"}});
    auto null_score = prospect("33333333300033", {{"employee_range", "03"}});
    set_columns(scored, "score = 12, priority = 'haute'", {});
    set_columns(unscored, "score = 0, priority = 'haute'", {});
    set_columns(null_score, "score = NULL, priority = 'basse'", {});

    repo_->recalculate_scores();

    EXPECT_EQ(prospect_row(scored).integer("score"), 45);
    EXPECT_EQ(prospect_row(scored).text("priority"), "haute");
    EXPECT_EQ(prospect_row(unscored).integer("score"), 45);
    EXPECT_EQ(prospect_row(unscored).text("priority"), "normale");
    EXPECT_EQ(prospect_row(null_score).integer("score"), 45);
    EXPECT_EQ(prospect_row(null_score).text("priority"), "normale");
}

TEST_P(ProspectRepositoryTest, RecalculateScoresRewritesThePriorityWhileTheScoreIsZero)
{
    auto id = prospect("11111111100011", {{"legal_name", "[ND]"}, {"city", ""}, {"status", "F"}});
    EXPECT_EQ(prospect_row(id).integer("score"), 0);
    set_columns(id, "priority = 'haute'", {});
    repo_->recalculate_scores();
    EXPECT_EQ(prospect_row(id).text("priority"), "basse");
    set_columns(id, "priority = 'haute'", {});
    repo_->recalculate_scores();
    EXPECT_EQ(prospect_row(id).text("priority"), "basse");
}

TEST_P(ProspectRepositoryTest, RecalculateScoresWritesOnlyWhenAScoreChanges)
{
    auto id = prospect("11111111100011", {{"employee_range", "03"}});
    repo_->recalculate_scores();
    // Another writer holds the store: a recalculation that changes nothing does not wait for it...
    conn_->set_busy_timeout(std::chrono::milliseconds(50));
    auto other = db_->connect();
    // SQLite's write lock is the whole file's; on the server, a lock that lets reads through.
    const std::string hold = on_postgres() ? "BEGIN; LOCK TABLE prospects IN EXCLUSIVE MODE" : "BEGIN IMMEDIATE";
    other->exec_script(hold);
    EXPECT_NO_THROW(repo_->recalculate_scores());
    // ...while one that changes a score needs the store, and writes once it is free.
    other->exec_script("COMMIT");
    conn_->execute("UPDATE companies SET employee_range = 'NN' WHERE id = (SELECT company_id FROM prospects WHERE id = ?)",
                   {id});
    other->exec_script(hold);
    EXPECT_ANY_THROW(repo_->recalculate_scores());
    other->exec_script("COMMIT");
    repo_->recalculate_scores();
    EXPECT_EQ(prospect_row(id).integer("score"), 25);
}

TEST_P(ProspectRepositoryTest, StatusCountsLargestFirst)
{
    auto a = prospect("11111111100011");
    auto b = prospect("22222222200022");
    auto c = prospect("33333333300033");
    prospect("44444444400044");
    prospect("55555555500055");
    for (auto id : {a, b, c}) repo_->set_status(id, "client");
    auto rows = repo_->status_counts();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_THAT(rows[0].columns(), ElementsAre("status", "count"));
    EXPECT_EQ(rows[0].text("status"), "client");
    EXPECT_EQ(rows[0].integer("count"), 3);
    EXPECT_EQ(rows[1].text("status"), "nouveau");
    EXPECT_EQ(rows[1].integer("count"), 2);

    repo_->set_status(a, "nouveau");
    rows = repo_->status_counts();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("status"), "nouveau");
    EXPECT_EQ(rows[0].integer("count"), 3);
    EXPECT_EQ(rows[1].integer("count"), 2);
}

}  // namespace
ORSANEL_ON_BOTH_ENGINES(ProspectRepositoryTest);

}  // namespace orsanel
