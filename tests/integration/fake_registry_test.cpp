// The fake registry itself: generated data and the server's reading of requests, so that tests
// built on it stand on something checked.
#include <array>
#include <set>

#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_registry/fake_registry.h"

namespace orsanel::fake {
namespace {

// Luhn check: counting from the right, each second digit is doubled, less 9 when the result passes
// 9, and the sum must be a multiple of 10. For "59", the 9 counts as is and the 5 becomes 10 - 9 =
// 1, so the sum is 10 and it passes. The string must hold digits alone; an empty one sums to 0 and
// passes.
bool luhn_ok(const std::string& digits)
{
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int v = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    return sum % 10 == 0;
}

TEST(GenerateEstablishments, RealisticDistinctAndRepeatable)
{
    GeneratorOptions options;
    options.date_from = "2024-03-01";
    options.date_to = "2024-03-31";
    // Same count, seed and options twice, then another seed at the third call: the output must
    // depend on the seed and not on anything left over from an earlier call.
    auto a = generate_establishments(500, 42, options);
    auto b = generate_establishments(500, 42, options);
    ASSERT_EQ(a.size(), 500u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, generate_establishments(500, 43, options));

    // Collects the sirets so that a duplicate shows as a set smaller than 500.
    std::set<std::string> sirets;
    std::size_t natural_persons = 0, several_periods = 0, bytes = 0;
    for (const auto& e : a) {
        const std::string siren = e["siren"], siret = e["siret"];
        EXPECT_EQ(siren.size(), 9u);
        EXPECT_EQ(siret.substr(0, 9), siren);
        EXPECT_TRUE(luhn_ok(siren)) << siren;
        // The siret's fourteen digits carry a check of their own, so a valid siren in front does
        // not make the siret valid.
        EXPECT_TRUE(luhn_ok(siret)) << siret;
        sirets.insert(siret);
        const std::string created = e["dateCreationEtablissement"];
        // ISO dates have fixed width with the year first, so comparing them as text orders them by
        // day. Both ends of the range are allowed.
        EXPECT_GE(created, "2024-03-01");
        EXPECT_LE(created, "2024-03-31");
        EXPECT_TRUE(e["adresseEtablissement"]["codeCommuneEtablissement"].is_string());
        // An ASSERT, because the next line reads the first period and an empty array has none.
        ASSERT_FALSE(e["periodesEtablissement"].empty());
        // A null dateFin marks the period still open. Periods run from newest to oldest, so it is
        // the first one.
        EXPECT_TRUE(e["periodesEtablissement"][0]["dateFin"].is_null()) << "current period first";
        if (e["periodesEtablissement"].size() > 1) ++several_periods;
        // A unit without a denomination is counted as a natural person and must then carry a
        // family name in its place.
        if (e["uniteLegale"]["denominationUniteLegale"].is_null()) {
            ++natural_persons;
            EXPECT_TRUE(e["uniteLegale"]["nomUniteLegale"].is_string());
        }
        // Size of the compact JSON text, summed here to check the average weight of a record
        // below.
        bytes += e.dump().size();
    }
    EXPECT_EQ(sirets.size(), 500u);
    EXPECT_GT(natural_persons, 100u);
    EXPECT_GT(several_periods, 100u);
    // The division is an integer one, so the average must lie from 2001 to 4999 bytes for both
    // bounds to hold.
    EXPECT_GT(bytes / 500, 2000u);
    EXPECT_LT(bytes / 500, 5000u);
}

TEST(GenerateEstablishments, DepartmentsChosen)
{
    GeneratorOptions options;
    options.departments = {"2A", "974", "23"};
    for (const auto& e : generate_establishments(100, 1, options)) {
        const std::string commune = e["adresseEtablissement"]["codeCommuneEtablissement"];
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        // Commune codes begin with their department, two characters long or three as for 974,
        // hence one prefix per chosen department.
        EXPECT_TRUE(commune.rfind("2A", 0) == 0 || commune.rfind("974", 0) == 0 || commune.rfind("23", 0) == 0)
            << commune;
    }
}

TEST(ChangeEstablishments, AboutOneInTenChangesInTrackedFields)
{
    auto before = generate_establishments(1000, 9);
    auto after = before;
    // Changes the records in place and returns the positions it touched, so the untouched copy in
    // `before` is needed for the comparison. With the default share, 1000 records give exactly 100
    // changes.
    auto changed = change_establishments(after, 5);
    EXPECT_EQ(changed.size(), 100u);
    std::set<std::size_t> positions(changed.begin(), changed.end());
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (positions.count(i)) {
            EXPECT_NE(before[i], after[i]) << i;
            // The siret has to survive a change: it is what lets a reader see an altered
            // establishment rather than a new one.
            EXPECT_EQ(before[i]["siret"], after[i]["siret"]);
        } else {
            // A record that differs without being listed would make the returned positions useless
            // as the expected result of other tests.
            EXPECT_EQ(before[i], after[i]) << i;
        }
    }
}

// GoogleTest builds a new fixture for each test, so the establishments, keys, clock and request
// log set in one test do not reach the next.
class FakeServerTest : public ::testing::Test {
protected:
    // Sends the key header even when `key` is empty. The result is empty when no response came
    // back, so it has to be tested before its status is read.
    httplib::Result get(const std::string& path_and_query, const std::string& key = "k")
    {
        httplib::Client client("127.0.0.1", registry.port());
        return client.Get(path_and_query.c_str(), httplib::Headers{{"X-INSEE-Api-Key-Integration", key}});
    }
    FakeRegistry registry;
};

TEST_F(FakeServerTest, FiltersByTheSimpleReadingOfQ)
{
    GeneratorOptions lyon;
    lyon.departments = {"69"};
    // Both ends on one day put the whole batch on that date, so a date condition takes or leaves
    // it entirely.
    lyon.date_from = lyon.date_to = "2024-05-10";
    GeneratorOptions paris;
    paris.departments = {"75"};
    paris.date_from = paris.date_to = "2024-06-10";
    // Starts the second batch at another siren, as both batches are served together.
    paris.first_siren = 500000000;
    auto served = generate_establishments(30, 1, lyon);
    auto more = generate_establishments(20, 2, paris);
    served.insert(served.end(), more.begin(), more.end());
    registry.set_establishments(served);

    // Folds the outcome into one number: the total on 200, the negated status on any other answer,
    // -1 when there was no response. A search that finds nothing is answered 404, so it reads as
    // -404 and not as 0.
    auto total = [&](const std::string& q) -> long {
        auto res = get("/api-sirene/3.11/siret?q=" + httplib::detail::encode_query_param(q) + "&nombre=1000");
        if (!res || res->status != 200) return res ? -res->status : -1;
        return Json::parse(res->body)["header"]["total"].get<long>();
    };
    EXPECT_EQ(total("*:*"), 50);
    EXPECT_EQ(total("codeCommuneEtablissement:69*"), 30);
    // The star leaves the range open at its end. The 20 records of 2024-06-10 meet both
    // conditions, the 30 of 2024-05-10 neither.
    EXPECT_EQ(total("dateCreationEtablissement:[2024-06-01 TO *] AND codeCommuneEtablissement:75*"), 20);
    EXPECT_EQ(total("(codeCommuneEtablissement:69* OR codeCommuneEtablissement:75*)"), 50);
    EXPECT_EQ(total("dateCreationEtablissement:[2024-07-01 TO 2024-07-31]"), -404);
}

TEST_F(FakeServerTest, RefusesRanksAboveTenThousandAndMissingKeys)
{
    registry.set_establishments(generate_establishments(3, 1));
    // One rank past the limit. The refusal must name the cursor, which is the way to read further.
    auto res = get("/api-sirene/3.11/siret?q=*:*&debut=10001");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(Json::parse(res->body)["header"]["message"].get<std::string>().find("curseur"), std::string::npos);
    // An empty key is refused even though no particular key has been required yet.
    res = get("/api-sirene/3.11/siret?q=*:*", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // From here a key must equal this one; before, any non-empty key such as the fixture's "k"
    // would do.
    registry.require_api_key("good");
    EXPECT_EQ(get("/api-sirene/3.11/siret?q=*:*", "bad")->status, 401);
    EXPECT_EQ(get("/api-sirene/3.11/siret?q=*:*", "good")->status, 200);
}

TEST_F(FakeServerTest, CursorWalksEveryEstablishmentOnce)
{
    auto served = generate_establishments(25, 3);
    registry.set_establishments(served);
    std::string cursor = "*";
    std::vector<std::string> sirets;
    // The 25 records take pages of 10, 10 and 5. The end is known by the next cursor being the one
    // just sent; the guard bounds the loop should that never happen.
    for (int guard = 0; guard < 10; ++guard) {
        auto res = get("/api-sirene/3.11/siret?q=*:*&nombre=10&curseur=" + httplib::detail::encode_query_param(cursor));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        Json body = Json::parse(res->body);
        for (const auto& e : body["etablissements"]) sirets.push_back(e["siret"]);
        EXPECT_EQ(body["header"]["curseur"], cursor);
        std::string next = body["header"]["curseurSuivant"];
        if (next == cursor) break;
        cursor = next;
    }
    ASSERT_EQ(sirets.size(), 25u);
    // Comparing position by position checks the order as well: the walk follows the order in which
    // the records were handed to the registry.
    for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(sirets[i], served[i]["siret"].get<std::string>());
}

TEST_F(FakeServerTest, MadeUpBodaccRecordsForServedCompanies)
{
    auto served = generate_establishments(2, 8);
    registry.set_establishments(served);
    const std::string siren = served[0]["siren"];
    // This endpoint is asked without a key header, so the fixture's get() is not used.
    httplib::Client client("127.0.0.1", registry.port());
    auto res = client.Get(("/api/explore/v2.1/catalog/datasets/annonces-commerciales/records?where=" +
                           httplib::detail::encode_query_param("registre like \"" + siren + "\"") + "&limit=100")
                              .c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    Json body = Json::parse(res->body);
    ASSERT_FALSE(body["results"].empty());
    // Made-up records hold the plain siren at index 1 of "registre", whereas the records set by
    // hand further down put it at index 0.
    for (const auto& r : body["results"]) EXPECT_EQ(r["registre"][1], siren);
}

TEST(FakeRegistryPort, APortAlreadyInUseIsRefusedInProcessAndByTheProgram)
{
    FakeRegistry first;
    const std::string port = std::to_string(first.port());
    try {
        FakeRegistry second(first.port());
        ADD_FAILURE() << "a second server listens on port " << port;
    } catch (const std::runtime_error& error) {
        // The whole message is compared, including the system's own text for the error, since the
        // program below must print the same one.
        EXPECT_EQ(std::string(error.what()), "fake registry: cannot listen on 127.0.0.1:" + port + ": Address already in use");
    }

    QProcess program;
    // Merges standard error into standard output so that readAll() sees the message whichever one
    // carries it.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromUtf8(ORSANEL_BINARY_DIR "/tools/fake_registry"),
                  {"--port", QString::fromStdString(port), "--count", "1"});
    const bool ended = program.waitForFinished(20000);
    // A program that did get the port would keep serving, so it is stopped before the ASSERT
    // leaves the test.
    if (!ended) program.kill();
    ASSERT_TRUE(ended) << "the program listens on a port already in use";
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.readAll().toStdString(),
              "fake registry: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    // The first server still answers every request.
    httplib::Client client("127.0.0.1", first.port());
    auto res = client.Get("/api-sirene/3.11/siret?q=*:*", httplib::Headers{{"X-INSEE-Api-Key-Integration", "k"}});
    ASSERT_TRUE(res);
    // No establishments were set, so 404 is this server's normal answer to a search. The program
    // was asked for one establishment and would have answered otherwise.
    EXPECT_EQ(res->status, 404);
}


// An establishment of Lyon with the given periods (newest first): {start, end, naf, state}.
Json with_periods(const std::string& siren, const std::vector<std::array<std::string, 4>>& periods)
{
    // The siret is the siren plus five digits. These numbers need not pass the Luhn check:
    // 100000001 sums to 2 and is still served and found.
    Json e{{"siren", siren},
           {"siret", siren + "00011"},
           {"dateCreationEtablissement", "2024-02-01"},
           {"adresseEtablissement", {{"codeCommuneEtablissement", "69382"}}}};
    // Set explicitly so that an empty list of periods gives an empty array and not null. An empty
    // `end` becomes a null dateFin, the open period.
    e["periodesEtablissement"] = Json::array();
    for (const auto& [start, end, naf, state] : periods)
        e["periodesEtablissement"].push_back({{"dateDebut", start},
                                              {"dateFin", end.empty() ? Json() : Json(end)},
                                              {"activitePrincipaleEtablissement", naf},
                                              {"etatAdministratifEtablissement", state}});
    return e;
}

TEST_F(FakeServerTest, PeriodConditionsMatchPastPeriodsUnlessADateIsSent)
{
    // The first company has been active in 62.01Z throughout. The second was so until 2026-09-30,
    // then closed under 47.11B from 2026-10-01, so the two differ from that day on.
    registry.set_establishments({with_periods("100000001", {{"2024-02-01", "", "62.01Z", "A"}}),
                                 with_periods("100000002", {{"2026-10-01", "", "47.11B", "F"},
                                                            {"2024-02-01", "2026-09-30", "62.01Z", "A"}})});
    struct Case {
        std::string q, date;
        bool naive;
        long total;
    };
    // Without a date any period may match, so the second company's old active one counts and the
    // total is 2. On 2027-01-01 its closed period is the one in force, leaving 1; on 2025-01-01
    // both are active again. The naive setting gives 1 even without a date.
    for (const Case& c : {Case{"periode(etatAdministratifEtablissement:A)", "", false, 2},
                          Case{"periode(etatAdministratifEtablissement:A)", "2027-01-01", false, 1},
                          Case{"periode(etatAdministratifEtablissement:A)", "2025-01-01", false, 2},
                          Case{"periode(activitePrincipaleEtablissement:62.01Z)", "", false, 2},
                          Case{"periode(activitePrincipaleEtablissement:62.01Z)", "2027-01-01", false, 1},
                          // Both conditions in one period: the old one was active, the new one is not.
                          Case{"periode(activitePrincipaleEtablissement:47.11B AND etatAdministratifEtablissement:A)", "",
                               false, -404},
                          Case{"periode(etatAdministratifEtablissement:A)", "", true, 1}}) {
        SCOPED_TRACE(c.q + " date " + c.date + (c.naive ? " naive" : ""));
        SireneBehaviour behaviour;
        behaviour.periods_match_any = !c.naive;
        registry.set_behaviour(behaviour);
        auto res = get("/api-sirene/3.11/siret?q=" + httplib::detail::encode_query_param(c.q) +
                       (c.date.empty() ? "" : "&date=" + c.date));
        ASSERT_TRUE(res);
        // Totals and refusals share one number, as a combination found in no single period is
        // expected as -404.
        EXPECT_EQ(res->status == 200 ? Json::parse(res->body)["header"]["total"].get<long>() : -res->status, c.total);
    }
}

TEST_F(FakeServerTest, RelevanceTiesChangeOrderAtEachCallUnlessSorted)
{
    registry.set_establishments(small_establishments(200));
    auto order = [&](const std::string& extra) {
        // Asks for all 200 in one page, so that two calls differ in order and not in content.
        auto res = get("/api-sirene/3.11/siret?q=*:*&nombre=200" + extra);
        std::vector<std::string> sirets;
        const Json body = Json::parse(res->body);
        for (const auto& e : body["etablissements"]) sirets.push_back(e["siret"]);
        return sirets;
    };
    // Every record matches *:* equally well. A client that pages by rank without a sort could
    // therefore see one record twice and miss another.
    EXPECT_NE(order(""), order(""));
    EXPECT_EQ(order("&tri=siret"), order("&tri=siret"));
    // A sort and a cursor exclude each other, so a sorted search has to page by rank.
    EXPECT_EQ(get("/api-sirene/3.11/siret?q=*:*&tri=siret&curseur=*")->status, 400);
}

TEST_F(FakeServerTest, LongRequestLinesAre414AndPostCarriesTheSameSearch)
{
    registry.set_establishments(small_establishments(5, 100000000, "2024-05-01"));
    std::string q = "dateCreationEtablissement:[2024-01-01 TO 2024-12-31]";
    // Each condition adds 35 characters, so 300 of them make some 10,500 before encoding, too long
    // for a request line.
    for (int i = 0; i < 300; ++i) q += " OR codeCommuneEtablissement:" + std::to_string(10000 + i) + "*";
    auto res = get("/api-sirene/3.11/siret?q=" + httplib::detail::encode_query_param(q));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 414);
    httplib::Client client("127.0.0.1", registry.port());
    // The same parameters as in the address, moved to the body. The query still needs encoding for
    // its spaces and brackets.
    const std::string form = "q=" + httplib::detail::encode_query_param("dateCreationEtablissement:[2024-01-01 TO *]") +
                             "&nombre=2&debut=1&tri=siret";
    res = client.Post("/api-sirene/3.11/siret", httplib::Headers{{"X-INSEE-Api-Key-Integration", "k"}}, form,
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    Json body = Json::parse(res->body);
    // The total counts all matches, while the page holds the two asked for by `nombre`.
    EXPECT_EQ(body["header"]["total"], 5);
    EXPECT_EQ(body["etablissements"].size(), 2u);
    // Numbering starts just after the base of 100000000 given above.
    EXPECT_EQ(body["etablissements"][0]["siren"], "100000001");
    EXPECT_EQ(registry.requests(Endpoint::Sirene).back().method, "POST");
}

TEST_F(FakeServerTest, TheQuotaIsPerKeyAndAnswered429WithTheReset)
{
    std::int64_t now = 1'800'000'000'000;
    // The clock reads `now` by reference, so adding to the variable moves the registry's time
    // without waiting. It counts in milliseconds.
    registry.set_clock([&now] { return now; });
    registry.set_establishments(small_establishments(1));
    // Uses up the 30 requests a key is allowed within one minute; the next must be refused.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(get("/api-sirene/3.11/siret?q=*:*", "cle-a")->status, 200);
    now += 20'000;
    auto res = get("/api-sirene/3.11/siret?q=*:*", "cle-a");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    // The reset is in seconds: the window began at 1800000000 and ends 60 later, whatever moment
    // within it the refusal falls on.
    EXPECT_EQ(res->get_header_value("X-Rate-Limit-Reset"), "1800000060");
    // With no Retry-After, a client has to work out its wait from the reset header.
    EXPECT_FALSE(res->has_header("Retry-After"));
    EXPECT_EQ(get("/api-sirene/3.11/siret?q=*:*", "cle-b")->status, 200);
    // 20 s and 40 s make exactly 60, the moment of the reset, at which the key is accepted again.
    now += 40'000;
    EXPECT_EQ(get("/api-sirene/3.11/siret?q=*:*", "cle-a")->status, 200);
    EXPECT_EQ(registry.quota_refusals(), 1u);
}

TEST_F(FakeServerTest, MaskedUnitsAndTheNaf2025Switch)
{
    auto served = generate_establishments(3, 5, GeneratorOptions{.naf_codes = {"62.01Z"}, .with_naf_2025 = true});
    // Masks the first record, which is found again at index 0 because the searches sort by siret.
    mask_establishment(served[0]);
    registry.set_establishments(served);
    // Returns null for anything but a 200, so a search without matches can be tested with
    // is_null().
    auto body = [&](const std::string& q) {
        auto res = get("/api-sirene/3.11/siret?q=" + httplib::detail::encode_query_param(q) + "&tri=siret&date=2027-01-02");
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    };
    Json page = body("periode(activitePrincipaleEtablissement:62.01Z)");
    ASSERT_EQ(page["etablissements"].size(), 3u);
    const Json& masked = page["etablissements"][0];
    EXPECT_EQ(masked["statutDiffusionEtablissement"], "P");
    EXPECT_EQ(masked["adresseEtablissement"]["libelleVoieEtablissement"], "[ND]");
    // Masking hides the street but leaves the commune readable, so a search by place still has
    // something to work on.
    EXPECT_NE(masked["adresseEtablissement"]["libelleCommuneEtablissement"], "[ND]");
    EXPECT_EQ(masked["activitePrincipaleNAF25Etablissement"], "62.10Y");

    SireneBehaviour switched;
    switched.naf2025_switched = true;
    registry.set_behaviour(switched);
    // After the switch the periods are searched by the new codes: 62.01Z finds nothing, and the
    // same three records answer to 62.10Y.
    EXPECT_TRUE(body("periode(activitePrincipaleEtablissement:62.01Z)").is_null());
    page = body("periode(activitePrincipaleEtablissement:62.10Y)");
    ASSERT_EQ(page["etablissements"].size(), 3u);
    EXPECT_EQ(page["etablissements"][1]["periodesEtablissement"][0]["activitePrincipaleEtablissement"], "62.10Y");
}

TEST_F(FakeServerTest, BodaccLikeMatchesWholeTokensWithoutPercentWildcards)
{
    // The digits 55203253 begin A's number and end B's, so a search by fragments would return
    // both.
    registry.set_bodacc_records({Json{{"id", "A"}, {"dateparution", "2024-01-02"}, {"registre", {"552032534", "552 032 534"}}},
                                 Json{{"id", "B"}, {"dateparution", "2024-01-01"}, {"registre", {"155203253", "155 203 253"}}}});
    httplib::Client client("127.0.0.1", registry.port());
    // Joins the ids in the order received, so one string shows both which records matched and
    // their order; an empty one means none.
    auto ids = [&](const std::string& where) {
        auto res = client.Get(("/api/explore/v2.1/catalog/datasets/annonces-commerciales/records?where=" +
                               httplib::detail::encode_query_param(where))
                                  .c_str());
        std::string out;
        const Json body = Json::parse(res->body);
        for (const auto& r : body["results"]) out += r["id"].get<std::string>();
        return out;
    };
    EXPECT_EQ(ids("registre like \"552032534\""), "A");
    // Percent signs are taken as part of the text and not as wildcards, so this finds nothing
    // although A holds the number.
    EXPECT_EQ(ids("registre like '%552032534%'"), "");
    // A trailing star matches the start of a token: 5520 begins A's number but sits one digit into
    // B's.
    EXPECT_EQ(ids("registre like \"5520*\""), "A");
    EXPECT_EQ(ids("registre like \"55203253\""), "");
}

}  // namespace
}  // namespace orsanel::fake
