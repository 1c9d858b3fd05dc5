// The daily check of the pipeline against the fake registries: what it asks, in how many
// requests, the alerts it raises (once), and how one failing source leaves the other's work.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/alert_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/prospect_check_service.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"

using namespace orsanel;

namespace {

// The SIRET is the SIREN with "00010" appended, so "300000001" gives "30000000100010". The address
// and dates are fixed, which means two calls for one SIREN with "A" and then "F" differ only in
// the administrative state. Tests use that to make a closure the single change between what is
// stored and what is served. The one period has a null `dateFin`, so it is the current one.
Json establishment(const std::string& siren, const std::string& state)
{
    return Json{{"siren", siren},
                {"siret", siren + "00010"},
                {"dateCreationEtablissement", "2024-01-15"},
                {"etablissementSiege", true},
                {"uniteLegale", {{"denominationUniteLegale", "SOCIETE " + siren}}},
                {"adresseEtablissement",
                 {{"libelleVoieEtablissement", "RUE DE LA REPUBLIQUE"},
                  {"codePostalEtablissement", "69002"},
                  {"libelleCommuneEtablissement", "LYON"},
                  {"codeCommuneEtablissement", "69382"}}},
                {"periodesEtablissement",
                 Json::array({{{"dateFin", nullptr},
                               {"dateDebut", "2024-01-15"},
                               {"etatAdministratifEtablissement", state},
                               {"activitePrincipaleEtablissement", "62.01Z"}}})}};
}

// `family` is the label and `code` the short form: they land in `familleavis_lib` and
// `familleavis` respectively, so take care not to swap them. The `jugement` member is a string
// holding JSON, not a nested object, and has the same text whatever the family, radiations
// included.
Json announcement(const std::string& siren, const std::string& id, const std::string& date, const std::string& family,
                  const std::string& code)
{
    // "300000001" becomes "300 000 001"; `registre` then lists the spaced and the plain form of
    // the same number.
    const std::string spaced = siren.substr(0, 3) + " " + siren.substr(3, 3) + " " + siren.substr(6);
    return Json{{"id", id},
                {"dateparution", date},
                {"familleavis", code},
                {"familleavis_lib", family},
                {"typeavis", "annonce"},
                {"typeavis_lib", "Avis initial"},
                {"registre", Json::array({spaced, siren})},
                {"jugement", R"({"famille": "Jugement d'ouverture", "nature": "Jugement d'ouverture d'une procedure de redressement judiciaire"})"},
                {"url_complete", "https://www.bodacc.fr/annonce/" + id}};
}

// Nine digits for the small indexes used here: 1 gives "300000001". Distinct indexes give distinct
// companies, and growing indexes give growing numbers.
std::string siren_of(int i) { return std::to_string(300000000 + i); }

// The check's fixture, for tests parameterised by the engine or by something else (on SQLite).
template <class Param>
class ProspectCheckFixture : public ::testing::TestWithParam<Param>, public test::EngineStores {
protected:
    // Every expected date in the tests follows from this frozen morning, 10 March 2025 at 07:00; a
    // first look back of 30 days starts on 8 February. The clock is set before the database is
    // made, so nothing done through the fixture sees the real date.
    void SetUp() override
    {
        QDateTime now(QDate(2025, 3, 10), QTime(7, 0));
        // Captured by value: the clock function outlives this local variable.
        set_clock([now] { return now; });
        db_ = make_database("check");
        conn = db_->connect();
    }
    // The clock is set through a free function and not held by the fixture, so it has to be
    // released here or the frozen day would carry over into later tests of the same process.
    void TearDown() override { set_clock(nullptr); }

    // Stores the establishments as an earlier search did and makes each a prospect of `status`.
    std::vector<std::int64_t> prospects(const std::vector<Json>& served, const std::string& status = "nouveau")
    {
        std::vector<std::int64_t> ids;
        // Used only to turn registry JSON into a company record; it gets no key and no address of
        // the fake, and leaves no request behind for the tests that count them.
        SireneService reader;
        for (const auto& e : served) {
            const auto id = CompanyRepository(conn).upsert_company(reader._normalize(e));
            ProspectRepository(conn).add(id);
            // The status is written straight to the table, for the default "nouveau" as well, so
            // the row's status is the one the test named whatever `add` put there.
            conn->execute("UPDATE prospects SET status = ? WHERE company_id = ?", {status, static_cast<long long>(id)});
            ids.push_back(id);
        }
        // In the order of `served`: `ids[i]` is the company of `served[i]`, which the tests rely
        // on when they index it.
        return ids;
    }

    // Moves the date and keeps the hour at 07:00. It acts on whatever runs next, so the order of
    // `set_day`, `prospects` and `check` in a test decides on which day a prospect is added and on
    // which day it is checked.
    static void set_day(QDate day)
    {
        QDateTime now(day, QTime(7, 0));
        set_clock([now] { return now; });
    }

    // The `where` of every BODACC request since the last clear_requests().
    std::set<std::string> bodacc_wheres() const
    {
        // A set drops repeats and order: comparing it shows which queries were asked, not how many
        // times or in what sequence. Tests that care about the number use `request_count`.
        std::set<std::string> out;
        for (const auto& request : registry.requests(fake::Endpoint::Bodacc)) out.insert(request.param("where"));
        return out;
    }

    // The kinds of the alerts of one company, oldest alert first.
    std::vector<std::string> kinds_of(std::int64_t company_id)
    {
        // Repeats are kept, so a comparison with a single kind also proves that no second alert
        // was raised.
        std::vector<std::string> out;
        for (const auto& row : conn->query("SELECT kind FROM prospect_alerts WHERE company_id = ? ORDER BY id",
                                           {static_cast<long long>(company_id)}))
            out.push_back(row.text("kind"));
        return out;
    }

    // Builds new services for each call, as a new daily run would. What one check passes to the
    // next, such as the date of the last BODACC check and the alerts already raised, therefore has
    // to come from the database.
    ProspectCheckResult check()
    {
        ProspectCheckService service(conn,
                                     std::make_shared<SireneService>("cle", 5, 1000, registry.sirene_base_url()),
                                     std::make_shared<BodaccService>(5, registry.bodacc_records_url()));
        return service.run();
    }

    Rows alerts() { return AlertRepository(conn).list(); }

    fake::FakeRegistry registry;
    std::unique_ptr<Database> db_;
    // Declared last, hence destroyed first: this handle on the connection is released before the
    // database that gave it, and the fake registry goes after both.
    std::shared_ptr<Connection> conn;
};

// The test parameter is the database engine itself, handed to the stores through `engine()`; each
// test below runs once per engine.
class ProspectCheckTest : public ProspectCheckFixture<StoreAddress::Engine> {
protected:
    StoreAddress::Engine engine() const override { return GetParam(); }
};
ORSANEL_ON_BOTH_ENGINES(ProspectCheckTest);

// Two checks on successive mornings. The first must turn one changed state and one recent notice
// into exactly two alerts; the second sees the same registries and must raise none.
TEST_P(ProspectCheckTest, AClosureAndAJudgmentEachRaiseOneAlertOnceAndTheUninterestedAreNeverAsked)
{
    const std::string closing = siren_of(1), judged = siren_of(2), quiet = siren_of(3), ignored = siren_of(4);
    const auto ids = prospects({establishment(closing, "A"), establishment(judged, "A"), establishment(quiet, "A")});
    // A separate call, so that `ids` holds just the three prospects to be checked.
    prospects({establishment(ignored, "A")}, "non interesse");

    // Since the last save: the first establishment closed, the second company's court opened a
    // proceeding; the uninterested prospect closed too.
    registry.set_establishments({establishment(closing, "F"), establishment(judged, "A"), establishment(quiet, "A"),
                                 establishment(ignored, "F")});
    // The window of the first check opens on 8 February, 30 days before 10 March. The notice of 5
    // March is inside and that of 2 November outside. The one about the uninterested prospect is
    // inside too, so only its status can explain its absence from the results.
    registry.set_bodacc_records({announcement(judged, "A202512345", "2025-03-05", "Proc\u00e9dures collectives", "collective"),
                                 announcement(judged, "A202400001", "2024-11-02", "D\u00e9p\u00f4ts des comptes", "dpc"),
                                 announcement(ignored, "A202512346", "2025-03-06", "Radiations", "radiation")});

    ProspectCheckResult result = check();
    EXPECT_EQ(result.failures(), 0) << result.sirene_error << result.bodacc_error;
    EXPECT_EQ(result.prospects, 3);
    EXPECT_EQ(result.establishments, 3);
    EXPECT_EQ(result.announcements, 1);  // the older one lies before the first check's window
    EXPECT_EQ(result.new_alerts, 2);

    Rows rows = alerts();
    // With two rows in all and both kinds found in the map below, there is exactly one alert of
    // each kind; the map alone would hide a repeat, since a later row replaces an earlier one.
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, Row> by_kind;
    for (const auto& row : rows) by_kind[row.text("kind")] = row;
    EXPECT_EQ(by_kind.at("Fermeture").integer("id"), ids[0]);
    EXPECT_EQ(by_kind.at("Procedure collective").integer("id"), ids[1]);
    EXPECT_EQ(by_kind.at("Procedure collective").text("occurred_on"), "2025-03-05");
    EXPECT_NE(by_kind.at("Procedure collective").text("detail").find("Jugement d'ouverture"), std::string::npos);
    // Stored as the company dialog stores it.
    EXPECT_EQ(conn->scalar("SELECT company_id FROM bodacc_events WHERE source_id = 'A202512345'").as_int(), ids[1]);
    EXPECT_EQ(SettingsRepository(conn).get(AlertRepository::BODACC_CHECK_KEY), "2025-03-10");

    // One request to each registry; the uninterested prospect is in neither.
    ASSERT_EQ(registry.request_count(fake::Endpoint::Sirene), 1u);
    ASSERT_EQ(registry.request_count(fake::Endpoint::Bodacc), 1u);
    // Indexing is valid because the two assertions above end the test unless each registry got
    // exactly one request.
    const std::string q = registry.requests(fake::Endpoint::Sirene)[0].param("q");
    const std::string where = registry.requests(fake::Endpoint::Bodacc)[0].param("where");
    EXPECT_EQ(q, "siret:" + closing + "00010 OR siret:" + judged + "00010 OR siret:" + quiet + "00010");
    // The parentheses matter: AND binds tighter than OR, so without them the date would limit only
    // the last company and the others would be read from the beginning.
    EXPECT_EQ(where, "(registre like \"" + closing + "\" OR registre like \"" + judged + "\" OR registre like \"" +
                         quiet + "\") AND dateparution >= date'2025-02-08'");
    EXPECT_EQ(q.find(ignored), std::string::npos);

    // The next morning: nothing changed, nothing raised; BODACC is read from the last check on.
    QDateTime next(QDate(2025, 3, 11), QTime(7, 0));
    set_clock([next] { return next; });
    // Without this, index 0 below would still be the request of the first morning.
    registry.clear_requests();
    result = check();
    EXPECT_EQ(result.failures(), 0);
    // The closed establishment is now stored as closed, so the same answer is no longer a change,
    // and the notice of 5 March lies before the new lower bound of 10 March.
    EXPECT_EQ(result.new_alerts, 0);
    EXPECT_EQ(alerts().size(), 2u);
    // The bound is inclusive: the day of the last check is read again, so a notice that appeared
    // later that day is not missed.
    EXPECT_NE(registry.requests(fake::Endpoint::Bodacc)[0].param("where").find("dateparution >= date'2025-03-10'"),
              std::string::npos);
}

// 250 prospects split into batches of 100, 100 and 50, hence three requests to each registry.
TEST_P(ProspectCheckTest, ManyProspectsGoInAFewRequests)
{
    std::vector<Json> served;
    for (int i = 0; i < 250; ++i) served.push_back(establishment(siren_of(i), "A"));
    prospects(served);
    registry.set_establishments(served);
    registry.set_bodacc_records({});

    ProspectCheckResult result = check();
    EXPECT_EQ(result.failures(), 0) << result.sirene_error << result.bodacc_error;
    EXPECT_EQ(result.establishments, 250);
    // 100 SIRETs a query, 100 SIRENs a query.
    const auto sirene = registry.requests(fake::Endpoint::Sirene);
    ASSERT_EQ(sirene.size(), 3u);
    // The page size given in `check` is well above the batch of 100, so each batch fits in one
    // page and needs no further request.
    for (const auto& request : sirene) EXPECT_EQ(request.param("nombre"), "1000");
    EXPECT_EQ(registry.request_count(fake::Endpoint::Bodacc), 3u);
    // Every establishment was saved again.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM companies WHERE last_seen_at >= '2025-03-10'").as_int(), 250);
}

// Both cases run on one database, and their order sets the expected dates: the failed BODACC check
// must leave 1 March in place, then the successful one moves it to 10 March.
TEST_P(ProspectCheckTest, OneFailingSourceLeavesTheOtherWhole)
{
    const std::string closing = siren_of(1), judged = siren_of(2);
    prospects({establishment(closing, "A"), establishment(judged, "A")});
    registry.set_establishments({establishment(closing, "F"), establishment(judged, "A")});
    registry.set_bodacc_records({announcement(judged, "A202512345", "2025-03-05", "Proc\u00e9dures collectives", "collective")});
    // A known earlier date lets the test tell "left alone" from "set today". It also precedes the
    // notice of 5 March, so the second case can still find it.
    SettingsRepository(conn).set(AlertRepository::BODACC_CHECK_KEY, "2025-03-01");

    struct Case {
        fake::Endpoint failing;
        std::string kept_kind;
        std::string last_check;
    };
    for (const Case& c : {Case{fake::Endpoint::Bodacc, "Fermeture", "2025-03-01"},
                          Case{fake::Endpoint::Sirene, "Procedure collective", "2025-03-10"}}) {
        SCOPED_TRACE(c.kept_kind);
        // Clears the alert of the previous case, so the count below is that of this case alone.
        conn->execute("DELETE FROM prospect_alerts");
        // Lifts the failure scripted for the other registry; otherwise both would fail in the
        // second case.
        registry.clear_scripts();
        registry.script_all(c.failing, fake::Answer::sirene_error(500, "panne"));
        ProspectCheckResult result = check();
        // A failing source is counted and described in the result, not thrown, which is what lets
        // the other one finish.
        EXPECT_EQ(result.failures(), 1);
        const std::string& message = c.failing == fake::Endpoint::Sirene ? result.sirene_error : result.bodacc_error;
        EXPECT_NE(message.find("erreur HTTP 500"), std::string::npos) << message;
        // Must stop the test on failure: `front()` on an empty list is undefined.
        ASSERT_EQ(alerts().size(), 1u);
        EXPECT_EQ(alerts().front().text("kind"), c.kept_kind);
        // After a failed BODACC check the next one reads from the same day again.
        EXPECT_EQ(SettingsRepository(conn).get(AlertRepository::BODACC_CHECK_KEY), c.last_check);
    }
}

// The company is saved on 10 March and checked on 11 March, so a rewrite that touched even a time
// stamp would show when all columns are compared.
TEST_P(ProspectCheckTest, AProspectFoundInNeitherSourceKeepsItsData)
{
    const std::string siren = siren_of(7);
    const auto id = prospects({establishment(siren, "A")}).front();
    const Row before = *conn->query_one("SELECT * FROM companies WHERE id = ?", {static_cast<long long>(id)});
    QDateTime later(QDate(2025, 3, 11), QTime(7, 0));
    set_clock([later] { return later; });

    ProspectCheckResult result = check();  // the fake knows nothing: 404 and no record
    // An unknown establishment is an ordinary outcome and not a failure of the source.
    EXPECT_EQ(result.failures(), 0);
    EXPECT_EQ(result.establishments, 0);
    EXPECT_TRUE(alerts().empty());
    const Row after = *conn->query_one("SELECT * FROM companies WHERE id = ?", {static_cast<long long>(id)});
    EXPECT_EQ(after.values(), before.values());
}

// The registry has a closure ready, so the check would have something to save if it went on. The
// service is built by hand because `check` offers no way to set a monitor.
TEST_P(ProspectCheckTest, ACancelledCheckSavesNothing)
{
    const std::string closing = siren_of(1);
    prospects({establishment(closing, "A")});
    registry.set_establishments({establishment(closing, "F")});
    ProspectCheckService service(conn, std::make_shared<SireneService>("cle", 5, 1000, registry.sirene_base_url()),
                                 std::make_shared<BodaccService>(5, registry.bodacc_records_url()));
    auto monitor = std::make_shared<SearchMonitor>();
    service.set_monitor(monitor);
    // Cancelled before `run` starts, which makes the outcome independent of timing.
    monitor->cancel();
    // Unlike a failing source, a cancellation leaves `run` as an exception and gives no result.
    EXPECT_THROW(service.run(), SearchCancelled);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM company_changes").as_int(), 0);
    // The fallback "absent" shows that the key was never written, so a later check still has its
    // full look back.
    EXPECT_EQ(SettingsRepository(conn).get(AlertRepository::BODACC_CHECK_KEY, "absent"), "absent");
}

// The records carry the notice's type as code and label, as quoted records do, or only one of
// them: the label of a correction is unconfirmed.
class ProspectCheckNoticeTypeTest : public ProspectCheckFixture<fake::NoticeTypeFields> {
protected:
    // The parameter is taken by the notice type fields, so the engine is fixed here.
    StoreAddress::Engine engine() const override { return StoreAddress::Engine::Sqlite; }
};

// Four companies, one per rule, over two mornings: a cancellation, a correction after an alert, a
// correction without one, and a notice that arrives together with its correction.
TEST_P(ProspectCheckNoticeTypeTest, ACancellationIsNoNewEventAndACorrectionOnlyWhenItsFamilyGaveNoAlertYet)
{
    fake::SireneBehaviour rules;
    rules.bodacc_notice_type = GetParam();
    registry.set_behaviour(rules);
    const std::string cancelled = siren_of(1), corrected = siren_of(2), corrected_first = siren_of(3),
                      both_at_once = siren_of(4);
    const auto ids = prospects({establishment(cancelled, "A"), establishment(corrected, "A"),
                                establishment(corrected_first, "A"), establishment(both_at_once, "A")});
    registry.set_establishments({establishment(cancelled, "A"), establishment(corrected, "A"),
                                 establishment(corrected_first, "A"), establishment(both_at_once, "A")});
    // Kept in variables because the notices about them are built from these records.
    const Json judgment = announcement(corrected, "A202500101", "2025-03-03", "Proc\u00e9dures collectives", "collective");
    const Json radiation = announcement(both_at_once, "B202500102", "2025-03-02", "Radiations", "radiation");
    std::vector<Json> published = {judgment, radiation,
                                   fake::bodacc_notice_about(radiation, "rectificatif", "B202500103", "2025-03-06")};
    registry.set_bodacc_records(published);
    ProspectCheckResult result = check();
    ASSERT_EQ(result.failures(), 0) << result.bodacc_error;

    // The next morning: a radiation published long ago is cancelled, the judgment corrected, and
    // an old radiation that gave no alert is corrected.
    set_day(QDate(2025, 3, 11));
    // This record and the next are never added to `published`: the registry serves only the
    // notices about them, so neither company has an alert or a stored event when the second check
    // begins.
    const Json old_radiation = announcement(cancelled, "B202400201", "2024-06-03", "Radiations", "radiation");
    const Json old_other = announcement(corrected_first, "B202400202", "2024-06-04", "Radiations", "radiation");
    published.push_back(fake::bodacc_notice_about(old_radiation, "annulation", "B202500301", "2025-03-11"));
    published.push_back(fake::bodacc_notice_about(judgment, "rectificatif", "A202500302", "2025-03-11"));
    published.push_back(fake::bodacc_notice_about(old_other, "rectificatif", "B202500303", "2025-03-11"));
    registry.set_bodacc_records(published);
    result = check();
    ASSERT_EQ(result.failures(), 0) << result.bodacc_error;

    struct Case {
        const char* name;
        std::int64_t company_id;
        std::vector<std::string> kinds;
    };
    // The judgment alerted on 10 March, so its correction adds nothing. The third company had no
    // alert of that family, so the correction counts as the radiation itself. For the fourth, the
    // notice of 2 March and its correction of 6 March come in one check and still give one alert.
    for (const Case& c : {Case{"cancelled radiation", ids[0], {"Annulation d'annonce"}},
                          Case{"corrected judgment", ids[1], {"Procedure collective"}},
                          Case{"correction of a notice never alerted", ids[2], {"Radiation"}},
                          Case{"notice and its correction in one check", ids[3], {"Radiation"}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kinds_of(c.company_id), c.kinds);
    }
    const Row cancellation = *conn->query_one("SELECT detail, occurred_on FROM prospect_alerts WHERE company_id = ?",
                                              {static_cast<long long>(ids[0])});
    EXPECT_NE(cancellation.text("detail").find("Radiations"), std::string::npos) << cancellation.text("detail");
    // The detail names the notice by its label, where the record has one.
    if (GetParam() != fake::NoticeTypeFields::CodeOnly)
        EXPECT_NE(cancellation.text("detail").find("annulation"), std::string::npos) << cancellation.text("detail");
    // The date of the cancelling notice, not that of the radiation it cancels, which is 3 June
    // 2024.
    EXPECT_EQ(cancellation.text("occurred_on"), "2025-03-11");
    // Every notice is stored all the same, as the company dialog stores them.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM bodacc_events").as_int(), 6);
}

INSTANTIATE_TEST_SUITE_P(NoticeType, ProspectCheckNoticeTypeTest,
                         ::testing::Values(fake::NoticeTypeFields::CodeAndLabel, fake::NoticeTypeFields::CodeOnly,
                                           fake::NoticeTypeFields::LabelOnly),
                         [](const ::testing::TestParamInfo<fake::NoticeTypeFields>& info) -> std::string {
                             // The default branch names the remaining value. A value added to the
                             // suite needs its own case, since it would otherwise share the name
                             // "CodeAndLabel" and test names must be unique.
                             switch (info.param) {
                             case fake::NoticeTypeFields::CodeOnly: return "CodeOnly";
                             case fake::NoticeTypeFields::LabelOnly: return "LabelOnly";
                             default: return "CodeAndLabel";
                             }
                         });

// Follows the lower bound of the BODACC queries over four checks, on 10, 12, 14 and 15 March, as
// prospects join one after the other.
TEST_P(ProspectCheckTest, TheFirstLookBackWaitsForAProspectAndEachNewProspectGetsItsOwn)
{
    // A first daily run without any prospect asks nothing and keeps no date.
    ProspectCheckResult result = check();
    EXPECT_EQ(result.failures(), 0);
    EXPECT_EQ(registry.request_count(fake::Endpoint::Bodacc), 0u);
    // Were 10 March kept here, the first prospect would be read from that day on and its notice of
    // 20 February would be missed.
    EXPECT_EQ(SettingsRepository(conn).get(AlertRepository::BODACC_CHECK_KEY, "absent"), "absent");

    // Two days later, with prospects: the last 30 days.
    set_day(QDate(2025, 3, 12));
    const std::string first = siren_of(1), second = siren_of(2);
    const auto first_id = prospects({establishment(first, "A")}).front();
    // The second company is served from now on, but until it is a prospect no query may name it.
    registry.set_establishments({establishment(first, "A"), establishment(second, "A")});
    registry.set_bodacc_records({announcement(first, "A202500001", "2025-02-20", "Proc\u00e9dures collectives", "collective"),
                                 announcement(second, "A202500002", "2025-02-21", "Radiations", "radiation")});
    result = check();
    EXPECT_EQ(result.failures(), 0) << result.bodacc_error;
    // 30 days before 12 March is 10 February. A single company needs no parentheses, and the whole
    // text is compared, so they must be absent.
    EXPECT_EQ(bodacc_wheres(), (std::set<std::string>{"registre like \"" + first + "\" AND dateparution >= date'2025-02-10'"}));
    EXPECT_EQ(kinds_of(first_id), (std::vector<std::string>{"Procedure collective"}));
    EXPECT_EQ(SettingsRepository(conn).get(AlertRepository::BODACC_CHECK_KEY), "2025-03-12");

    // A prospect added after that check gets its own 30 days; the first one reads from the last check.
    set_day(QDate(2025, 3, 13));
    const auto second_id = prospects({establishment(second, "A")}).front();
    // Added on the 13th, checked on the 14th: the look back counts from the day of the check,
    // which gives 12 February and not the 11th.
    set_day(QDate(2025, 3, 14));
    registry.clear_requests();
    result = check();
    EXPECT_EQ(result.failures(), 0) << result.bodacc_error;
    // Two lower bounds cannot share one query, so the companies are asked for separately.
    EXPECT_EQ(bodacc_wheres(),
              (std::set<std::string>{"registre like \"" + first + "\" AND dateparution >= date'2025-03-12'",
                                     "registre like \"" + second + "\" AND dateparution >= date'2025-02-12'"}));
    // The notice dates from 21 February, before the last check of 12 March; only the prospect's
    // own look back can reach it.
    EXPECT_EQ(kinds_of(second_id), (std::vector<std::string>{"Radiation"}));

    // Looked back once: the next morning both read from the last check.
    set_day(QDate(2025, 3, 15));
    registry.clear_requests();
    EXPECT_EQ(check().failures(), 0);
    // With the same lower bound again, both companies are back in one query.
    EXPECT_EQ(bodacc_wheres(), (std::set<std::string>{"(registre like \"" + first + "\" OR registre like \"" + second +
                                                      "\") AND dateparution >= date'2025-03-14'"}));
}

}  // namespace
