// The alerts on the prospects' companies: which changes raise which kind, each event once, the
// "non interesse" prospects left out, new until seen, and the table added to older files.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/schema.h"
#include "database/repositories/alert_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"

using namespace orsanel;

namespace {

// All the records share one name, address and activity; the SIRET tells them apart, and its first
// nine digits give the SIREN. "11111111100011" belongs to SIREN 111111111.
Row company(const std::string& siret)
{
    return Row{{"siren", siret.substr(0, 9)}, {"siret", siret},        {"legal_name", "ATELIER DUPONT"},
               {"trade_name", "DUPONT"},      {"naf_code", "43.22B"},  {"naf_label", "Travaux"},
               {"address", "12 RUE DE LA PAIX"}, {"postal_code", "69003"}, {"city", "LYON"},
               {"employee_range", "03"},      {"is_headquarters", 1},  {"status", "A"},
               {"raw_source", Json{{"siret", siret}}}};
}

// The record comes by value, so the caller's row keeps its first state and can serve as the base
// of a later save. Fields not listed stay equal to that base, and therefore record no change
// against it.
Row changed(Row record, std::initializer_list<std::pair<std::string, Value>> values)
{
    for (const auto& [key, value] : values) record.set(key, value);
    return record;
}

// Runs on a pinned clock. Saves go through CompanyRepository, which records the changes; the
// alerts are then raised from those records, so a test always saves first and calls
// raise_change_alerts() afterwards.
class AlertRepositoryTest : public test::EngineTest {
protected:
    void SetUp() override
    {
        // Pinned before the database is opened, so that what the tests store from here on is dated
        // 10 March until they call set_day() again.
        set_day(QDate(2025, 3, 10));
        db_ = make_database("alerts");
        conn = db_->connect();
    }
    // The clock is shared by the whole program: left pinned, it would date the tests that run
    // afterwards.
    void TearDown() override { set_clock(nullptr); }

    // The lambda holds its own copy of the moment, so time stands still at 09:30 of that day. Two
    // saves under the same day carry the same time stamp.
    static void set_day(QDate date)
    {
        QDateTime now(date, QTime(9, 30));
        set_clock([now] { return now; });
    }

    std::int64_t save(const Row& record) { return CompanyRepository(conn).upsert_company(record); }
    // Returns the id of the company, not of the prospect row, since the alerts are looked up by
    // company.
    std::int64_t prospect(const Row& record, const std::string& status = "nouveau")
    {
        const auto id = save(record);
        ProspectRepository prospects(conn);
        prospects.add(id);
        // The status is written straight to the table after the prospect is added, so a test can
        // start from "client" or "non interesse" without passing through the steps that lead
        // there.
        conn->execute("UPDATE prospects SET status = ? WHERE company_id = ?", {status, static_cast<long long>(id)});
        return id;
    }
    // A new repository at each call: what has been raised or seen must come from the database, not
    // from the memory of one object.
    Rows alerts() { return AlertRepository(conn).list(); }

    std::unique_ptr<Database> db_;
    std::shared_ptr<Connection> conn;
};

// One recorded change and the alert kind it should give; an empty `kind` means that the change
// raises nothing.
struct ChangeCase {
    const char* field;
    const char* old_value;
    const char* new_value;
    std::optional<std::string> kind;
};

// For a status the pair of values decides, not the new one alone: F to A is a reopening, while an
// empty old value to A gives nothing. The other fields go by their name, and those left without a
// kind would otherwise fill the list with changes that say little about the company.
TEST(AlertKindTest, EachTrackedChangeGivesItsKindOrNone)
{
    const ChangeCase cases[] = {
        {"status", "A", "F", "Fermeture"},
        {"status", "F", "A", "Reouverture"},
        {"status", "", "A", std::nullopt},  // a first known state is no reopening
        {"address", "1 RUE A", "2 RUE B", "Demenagement"},
        {"postal_code", "69003", "69007", "Demenagement"},
        {"city", "LYON", "VILLEURBANNE", "Demenagement"},
        {"legal_name", "A", "B", "Changement de nom"},
        {"trade_name", "A", "B", "Changement de nom"},
        {"naf_code", "43.22B", "62.01Z", "Changement d'activite"},
        {"naf_label", "Travaux", "Travaux d'installation", std::nullopt},  // the code list, not the company
        {"employee_range", "03", "11", std::nullopt},
        {"is_headquarters", "Oui", "Non", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlertRepository::change_kind(c.field, c.old_value, c.new_value), c.kind)
            << c.field << " " << c.old_value << " -> " << c.new_value;
    }
}

// A family that matches none of the known ones still gives an alert, under "Autre annonce BODACC",
// even when both label and code are empty.
TEST(AlertKindTest, EachAnnouncementFamilyGivesItsKind)
{
    struct Case {
        const char* family_label;
        const char* family_code;
        const char* kind;
    };
    const Case cases[] = {
        {"Proc\u00e9dures collectives", "collective", "Procedure collective"},
        {"Proc\u00e9dures de r\u00e9tablissement professionnel", "retablissement_professionnel", "Procedure collective"},
        {"Radiations", "radiation", "Radiation"},
        {"Ventes et cessions", "vente", "Vente ou cession"},
        {"D\u00e9p\u00f4ts des comptes", "dpc", "Autre annonce BODACC"},
        {"Modifications diverses", "modification", "Autre annonce BODACC"},
        {"", "", "Autre annonce BODACC"},
        {"", "collective", "Procedure collective"},  // the code alone suffices
    };
    for (const auto& c : cases) {
        // The label sits in `event_type` and the code inside the raw JSON, the two places that
        // announcement_kind() has to read. Nothing is stored here, so the same `source_id` can
        // serve all the cases.
        Row announcement{{"source_id", "A1"},
                         {"event_type", c.family_label},
                         {"raw_source", Json{{"familleavis", c.family_code}}}};
        EXPECT_EQ(AlertRepository::announcement_kind(announcement), c.kind) << c.family_label << "/" << c.family_code;
    }
}

// A cancelled radiation must not read as a radiation: the cancellation replaces the family's kind.
// A correction keeps it, since the event itself still stands.
TEST(AlertKindTest, TheNoticeTypeDecidesBeforeTheFamily)
{
    struct Case {
        const char* code;   // `typeavis`; empty: absent
        const char* label;  // `typeavis_lib`
        AlertRepository::NoticeType type;
        const char* kind;   // of a radiation's notice
    };
    using Type = AlertRepository::NoticeType;
    // The row without a code spells the cancellation label with a straight apostrophe, the row
    // above it with a curved one. In the former the label is all there is to recognise the
    // cancellation by.
    const Case cases[] = {
        {"annonce", "Avis initial", Type::Announcement, "Radiation"},
        {"annulation", "Avis d\u2019annulation", Type::Cancellation, "Annulation d'annonce"},
        {"", "Avis d'annulation", Type::Cancellation, "Annulation d'annonce"},  // the label where the code is missing
        {"rectificatif", "Avis rectificatif", Type::Correction, "Radiation"},
        // One field alone: the code where the label is blank, the label where the code is missing.
        {"annulation", "", Type::Cancellation, "Annulation d'annonce"},
        {"rectificatif", "", Type::Correction, "Radiation"},
        {"", "Avis rectificatif", Type::Correction, "Radiation"},
        {"", "", Type::Announcement, "Radiation"},
    };
    for (const auto& c : cases) {
        Json raw{{"familleavis", "radiation"}, {"typeavis_lib", c.label}};
        // An empty code leaves the key out of the JSON altogether, so these rows test a missing
        // `typeavis` rather than a blank one. The label key is always there, blank or not.
        if (*c.code) raw["typeavis"] = c.code;
        const Row notice{{"source_id", "B1"}, {"event_type", "Radiations"}, {"raw_source", raw}};
        EXPECT_EQ(AlertRepository::notice_type(notice), c.type) << c.code << "/" << c.label;
        EXPECT_EQ(AlertRepository::announcement_kind(notice), c.kind) << c.code << "/" << c.label;
    }
}

// Four companies change, but two alerts come out: the prospect marked "non interesse" and the
// company that is no prospect have their changes recorded without being alerted.
TEST_P(AlertRepositoryTest, EachChangeOfAProspectRaisesOneAlertOnce)
{
    const Row first = company("11111111100011");
    const Row second = company("22222222200022");
    const Row ignored = company("33333333300033");
    const Row stranger = company("44444444400044");
    const auto closing = prospect(first);
    const auto moving = prospect(second, "client");
    prospect(ignored, "non interesse");
    save(stranger);  // no prospect at all
    // A first save records no change, so there is nothing to raise yet.
    EXPECT_EQ(AlertRepository(conn).raise_change_alerts(), 0);

    // The changes are saved a day after the companies, so `occurred_on` can be told from the day
    // of the first save.
    set_day(QDate(2025, 3, 11));
    // Two fields change in this save, but the headcount has no kind: the closing is the one alert.
    save(changed(first, {{"status", "F"}, {"employee_range", "11"}}));
    // Address and postal code both mean a move. Saved together they give one alert, whose detail
    // joins the two changes with " ; ".
    save(changed(second, {{"address", "5 AVENUE FOCH"}, {"postal_code", "69006"}}));
    save(changed(ignored, {{"status", "F"}}));
    save(changed(stranger, {{"status", "F"}}));

    EXPECT_EQ(AlertRepository(conn).raise_change_alerts(), 2);
    Rows rows = alerts();
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::int64_t, Row> by_company;
    // In an alert row `id` is the company's; the alert's own number is `alert_id`. Indexing by
    // company also frees the checks from the order of the list, as both alerts fall on the same
    // day.
    for (const auto& row : rows) by_company[row.integer("id")] = row;
    EXPECT_EQ(by_company.at(closing).text("kind"), "Fermeture");
    EXPECT_EQ(by_company.at(closing).text("occurred_on"), "2025-03-11");
    EXPECT_EQ(by_company.at(moving).text("kind"), "Demenagement");
    EXPECT_EQ(by_company.at(moving).text("detail"),
              "Adresse : 12 RUE DE LA PAIX -> 5 AVENUE FOCH ; Code postal : 69003 -> 69006");
    EXPECT_EQ(by_company.at(moving).integer("is_new"), 1);
    EXPECT_EQ(by_company.at(moving).text("siret"), "22222222200022");

    // Nothing new was recorded: no second alert for the same changes.
    EXPECT_EQ(AlertRepository(conn).raise_change_alerts(), 0);
    EXPECT_EQ(alerts().size(), 2u);

    // A later reopening is a new event.
    set_day(QDate(2025, 3, 12));
    // Built from `first`, this record also takes the headcount back from 11 to 03. That change has
    // no kind, so the count below stays at 1.
    save(changed(first, {{"status", "A"}}));
    EXPECT_EQ(AlertRepository(conn).raise_change_alerts(), 1);
    // The list puts the newest first: the reopening of 12 March comes before the alerts of the
    // 11th.
    EXPECT_EQ(alerts().front().text("kind"), "Reouverture");
}

TEST_P(AlertRepositoryTest, AFirstCheckLooksBackThirtyDaysOnly)
{
    const Row record = company("11111111100011");
    prospect(record);
    // The clock goes back so that the rename is recorded 59 days before the check of 10 March,
    // beyond the thirty days.
    set_day(QDate(2025, 1, 10));
    const Row renamed = changed(record, {{"legal_name", "NOUVEAU NOM"}});
    save(renamed);
    set_day(QDate(2025, 3, 1));
    // Starts from `renamed`, not from `record`: the old name would otherwise come back here, nine
    // days before the check, and raise a second alert.
    save(changed(renamed, {{"naf_code", "62.01Z"}}));
    set_day(QDate(2025, 3, 10));

    EXPECT_EQ(AlertRepository(conn).raise_change_alerts(), 1);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts().front().text("kind"), "Changement d'activite");
    // The mark stands at the highest change id, which is that of the activity change. The rename,
    // recorded earlier and left out for its age, lies below the mark.
    EXPECT_EQ(SettingsRepository(conn).get(AlertRepository::CHANGE_MARK_KEY),
              conn->scalar("SELECT max(id) FROM company_changes").as_text());
}

// store_announcements() takes companies paired with their announcements and returns how many were
// new. The `source_id` decides: A1 sent twice gives one event and one alert.
TEST_P(AlertRepositoryTest, AnnouncementsAreStoredAndAlertedOnceEach)
{
    const auto id = prospect(company("55203253400011"));
    auto announcement = [](const std::string& source_id, const std::string& family, const std::string& code) {
        return Row{{"source_id", source_id},        {"publication_date", "2025-03-09"},
                   {"event_type", family},          {"title", family + " - Avis initial"},
                   {"description", "Jugement d'ouverture\nd'une procedure de redressement judiciaire"},
                   {"source_url", "https://example.invalid/" + source_id},
                   {"raw_source", Json{{"id", source_id}, {"familleavis", code}}}};
    };
    AlertRepository repository(conn);
    EXPECT_EQ(repository.store_announcements({{id, {announcement("A1", "Proc\u00e9dures collectives", "collective"),
                                                    announcement("A2", "Radiations", "radiation")}}}),
              2);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM bodacc_events WHERE company_id = ?", {static_cast<long long>(id)}).as_int(),
              2);
    // The same announcements again, and one more: only the new one is an alert.
    EXPECT_EQ(repository.store_announcements({{id, {announcement("A1", "Proc\u00e9dures collectives", "collective"),
                                                    announcement("A3", "Ventes et cessions", "vente")}}}),
              1);
    Rows rows = alerts();
    // A1 and A2 from the first call, A3 from the second.
    ASSERT_EQ(rows.size(), 3u);
    std::map<std::string, std::string> kinds;
    // The three announcements are of three different kinds, so no entry of the map overwrites
    // another.
    for (const auto& row : rows) kinds[row.text("kind")] = row.text("detail");
    EXPECT_EQ(kinds.count("Radiation"), 1u);
    EXPECT_EQ(kinds.count("Vente ou cession"), 1u);
    // The detail is the title, " : " and the description, whose line break has become a space so
    // that it reads on one line.
    EXPECT_EQ(kinds.at("Procedure collective"),
              "Proc\u00e9dures collectives - Avis initial : Jugement d'ouverture d'une procedure de redressement judiciaire");
}

TEST_P(AlertRepositoryTest, AlertsStayNewUntilSeen)
{
    const auto a = prospect(company("11111111100011"));
    const auto b = prospect(company("22222222200022"));
    AlertRepository repository(conn);
    auto one = [](const std::string& id) {
        // Without raw JSON or description, the family label alone has to be enough.
        return Row{{"source_id", id}, {"publication_date", "2025-03-09"}, {"event_type", "Radiations"}, {"title", "R"}};
    };
    repository.store_announcements({{a, {one("X1"), one("X2")}}, {b, {one("X3")}}});
    EXPECT_EQ(repository.new_count(), 3);
    // Alerts are counted one by one but companies once each: `a` has two new alerts and appears a
    // single time.
    EXPECT_EQ(repository.companies_with_new_alerts(), (std::vector<std::int64_t>{a, b}));

    // Which of the three comes first does not matter, as only the counts are checked afterwards.
    EXPECT_EQ(repository.mark_seen({alerts().front().integer("alert_id")}), 1);
    EXPECT_EQ(repository.new_count(), 2);
    // Without ids it marks all that is still new, and returns 2 rather than 3: the alert already
    // seen is not counted again.
    EXPECT_EQ(repository.mark_seen(), 2);
    EXPECT_EQ(repository.new_count(), 0);
    EXPECT_TRUE(repository.companies_with_new_alerts().empty());
    // Seen alerts stay in the company's list; they merely stop being new.
    EXPECT_EQ(repository.for_company(a).size(), 2u);
}

// A client is still checked: "non interesse" is the status that takes a prospect out.
TEST_P(AlertRepositoryTest, CheckedCompaniesLeaveOutTheProspectsNotInterested)
{
    const auto kept = prospect(company("11111111100011"), "client");
    prospect(company("22222222200022"), "non interesse");
    const auto fresh = prospect(company("33333333300033"));
    Rows rows = AlertRepository(conn).checked_companies();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer("id"), kept);
    EXPECT_EQ(rows[1].integer("id"), fresh);
    EXPECT_EQ(rows[1].text("siret"), "33333333300033");
    EXPECT_EQ(rows[1].text("siren"), "333333333");
}

TEST(AlertSchemaTest, AFileMadeBeforeAlertsOpensAndGainsTheTable)
{
    const auto path = test::make_temp_dir("old-file") / "orsanel.db";
    {
        // A bare Connection, not a Database, whose opening would add the missing table. The block
        // closes the file before it is opened again below.
        auto old = Connection::open(path);
        // The schema as it stood before the alerts.
        old->exec_script(SCHEMA_SQL);
        // Keeps the test meaningful: if SCHEMA_SQL itself held the table, the file would no longer
        // be an old one.
        ASSERT_EQ(old->scalar("SELECT count(*) FROM sqlite_master WHERE name = 'prospect_alerts'").as_int(), 0);
        old->exec_script(
            "INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at) "
            "VALUES ('111111111', '11111111100011', 'ANCIENNE', '2024-01-01 08:00:00', '2024-01-01 08:00:00');");
    }
    Database db(path);
    auto conn = db.connect();
    EXPECT_EQ(conn->scalar("SELECT legal_name FROM companies").as_text(), "ANCIENNE");
    // The query would fail if the table were missing; zero also shows that opening the file raises
    // no alert for the company already in it.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospect_alerts").as_int(), 0);
    // Opening it again changes nothing.
    Database again(path);
    EXPECT_EQ(again.connect()->scalar("SELECT count(*) FROM sqlite_master WHERE name = 'prospect_alerts'").as_int(), 1);
}

}  // namespace

// Runs the TEST_P cases on each engine. The plain TEST cases stay outside: the kinds need no
// database, and the old file is checked through `sqlite_master`, which belongs to SQLite.
ORSANEL_ON_BOTH_ENGINES(AlertRepositoryTest);
