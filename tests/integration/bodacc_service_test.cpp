// The BODACC client against the fake registry on 127.0.0.1.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "fake_registry/fake_registry.h"
#include "services/bodacc_service.h"

namespace orsanel {
namespace {

using fake::Answer;
using fake::Endpoint;
using fake::FakeRegistry;

// Drives BodaccService over real HTTP requests and checks both ends: the query the registry
// received, and the rows or French error message the caller gets. A test loads records or scripts
// an answer in registry, calls search_by_siren, then looks at the rows or at the logged requests.
// Requests pile up in registry until clear_requests, so loops clear it before each call. error_of
// turns a BodaccServiceError into its text, so failures can be compared as plain strings.
class BodaccServiceTest : public ::testing::Test {
protected:
    BodaccService service(int timeout = 5) { return BodaccService(timeout, registry.bodacc_records_url()); }

    // A call that succeeds gives "no error", so a missing failure shows up as a readable mismatch.
    // Other exception types are not caught here and fail the test by themselves.
    std::string error_of(BodaccService& client, const std::string& siren = "123456789")
    {
        try {
            client.search_by_siren(siren);
        } catch (const BodaccServiceError& e) {
            return e.what();
        }
        return "no error";
    }

    // GoogleTest builds a new fixture for each test, so scripted answers, records and logged
    // requests do not leak from one test to the next.
    FakeRegistry registry;
};

TEST_F(BodaccServiceTest, SendsTheThreeParametersInOrder)
{
    auto client = service();
    // Typed with spaces on purpose: the where clause below must hold the nine digits joined
    // together.
    client.search_by_siren("123 456 789");
    auto requests = registry.requests(Endpoint::Bodacc);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/explore/v2.1/catalog/datasets/annonces-commerciales/records");
    // Compared as a list of pairs, so the order counts as well as the values. The limit of 100 is
    // what the client sends when the caller gives none.
    EXPECT_EQ(requests[0].params, (std::vector<std::pair<std::string, std::string>>{
                                      {"where", "registre like \"123456789\""},
                                      {"order_by", "dateparution DESC"},
                                      {"limit", "100"}}));
    // The parameters above are compared in decoded form, which would hide missing encoding. The
    // raw query is the place where a bare space or quote would show.
    EXPECT_EQ(requests[0].raw_query.find_first_of(" '\""), std::string::npos)
        << "spaces and quotes are encoded: " << requests[0].raw_query;
}

TEST_F(BodaccServiceTest, LimitIsClamped)
{
    auto client = service();
    // Limits are held between 1 and 100: 0 and -3 are raised to 1, 500 is cut to 100, and 20
    // passes unchanged.
    for (auto [given, sent] : std::vector<std::pair<int, std::string>>{{0, "1"}, {500, "100"}, {20, "20"}, {-3, "1"}}) {
        // Without this, at(0) would keep returning the request of the first round.
        registry.clear_requests();
        client.search_by_siren("123456789", given);
        EXPECT_EQ(registry.requests(Endpoint::Bodacc).at(0).param("limit"), sent) << given;
    }
}

TEST_F(BodaccServiceTest, ReturnsAnnouncementsNewestFirst)
{
    auto records = fake::generate_bodacc_records("552100554", 4, 11, "ACME");
    auto other = fake::generate_bodacc_records("999999999", 2, 12, "AUTRE");
    // Four records for the SIREN asked and two for another company. After the reversal the other
    // company's come first, so a result of four means they were filtered out, not merely cut off
    // at the end.
    records.insert(records.end(), other.begin(), other.end());
    std::reverse(records.begin(), records.end());
    registry.set_bodacc_records(records);

    auto client = service();
    Rows announcements = client.search_by_siren("552.100.554");
    ASSERT_EQ(announcements.size(), 4u);
    // Starts at 1 to compare each row with the one before it. Equal dates are allowed, so the
    // order within one day is left open.
    for (std::size_t i = 1; i < announcements.size(); ++i)
        EXPECT_GE(announcements[i - 1].text("publication_date"), announcements[i].text("publication_date"));
    for (const auto& a : announcements) {
        EXPECT_FALSE(a.text("source_id").empty());
        EXPECT_FALSE(a.text("description").empty());
        EXPECT_EQ(a.text("source_url"), "https://www.bodacc.fr/pages/annonces-commerciales-detail/?q.id=id:" +
                                            a.text("source_id"));
        EXPECT_EQ(a.text("title"), a.text("event_type") + " - Avis initial");
        EXPECT_TRUE(a.get("raw_source").is_json());
    }
}

TEST_F(BodaccServiceTest, EveryFailureHasItsMessage)
{
    // Three kinds of failure: a status other than 200, where the 301 is reported instead of
    // followed; a body that is not JSON; and JSON of the wrong shape, whether results is a text,
    // the whole answer is a list, or an entry of results is not an object.
    const std::vector<std::pair<Answer, std::string>> cases = {
        {Answer::json(404, Json{{"error_code", "NotFound"}}), "API BODACC indisponible ou erreur HTTP 404."},
        {Answer::text(500, "oops"), "API BODACC indisponible ou erreur HTTP 500."},
        {Answer::redirect(301, "https://elsewhere.example/"), "API BODACC indisponible ou erreur HTTP 301."},
        {Answer::text(200, "<html/>"), "Reponse illisible de l'API BODACC : le contenu recu n'est pas du JSON."},
        {Answer::json(200, Json{{"results", "none"}}), "Reponse inattendue de l'API BODACC : structure non reconnue."},
        {Answer::json(200, Json::array()), "Reponse inattendue de l'API BODACC : structure non reconnue."},
        {Answer::json(200, Json{{"results", Json::array({"x"})}}),
         "Reponse inattendue de l'API BODACC : structure non reconnue."},
    };
    // One client serves all the cases, so a failed call must leave it fit for the next.
    auto client = service();
    for (const auto& [answer, message] : cases) {
        registry.clear_requests();
        registry.script(Endpoint::Bodacc, 0, answer);
        EXPECT_EQ(error_of(client), message) << answer.status << " " << answer.body;
        // Exactly one request: a failure is reported at once, without a second try.
        EXPECT_EQ(registry.request_count(Endpoint::Bodacc), 1u);
    }
}

TEST_F(BodaccServiceTest, AnswerWithoutResultsIsEmpty)
{
    // A missing results member means no announcements, unlike a results member of the wrong type,
    // which is an error.
    registry.script(Endpoint::Bodacc, 0, Answer::json(200, Json{{"total_count", 0}}));
    auto client = service();
    EXPECT_TRUE(client.search_by_siren("123456789").empty());
}

TEST_F(BodaccServiceTest, StallTimesOut)
{
    registry.script(Endpoint::Bodacc, 0, Answer::stall(std::chrono::seconds(30)));
    // A timeout of 1 against a 30-second stall leaves a wide margin, so the message can only come
    // from the client giving up.
    auto client = service(1);
    EXPECT_EQ(error_of(client), "Delai depasse pendant l'appel BODACC.");
}

TEST_F(BodaccServiceTest, RefusedConnectionIsANetworkError)
{
    std::string closed_url;
    {
        // Lives only for this block. Its address is copied out first, and once the registry is
        // destroyed nothing listens there, so the connection is refused.
        FakeRegistry gone;
        closed_url = gone.bodacc_records_url();
    }
    BodaccService client(5, closed_url);
    std::string message = error_of(client);
    // rfind with position 0 tests for a prefix. The text after it depends on the system, so the
    // next line only requires that there is some.
    EXPECT_EQ(message.rfind("Erreur reseau pendant l'appel BODACC : ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Erreur reseau pendant l'appel BODACC : ").size());
}

TEST_F(BodaccServiceTest, ClearTextAddressToAnotherHostIsRefused)
{
    BodaccService client(5, "http://bodacc-datadila.opendatasoft.com/api/records");
    // The address quoted in the message stops at the host: the path /api/records is left out. Only
    // the start of the message is fixed here.
    EXPECT_EQ(error_of(client).rfind("Adresse de l'API BODACC refusee (http://bodacc-datadila.opendatasoft.com)", 0), 0u);
}

}  // namespace
}  // namespace orsanel
