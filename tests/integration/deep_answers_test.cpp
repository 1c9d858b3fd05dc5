// Registry answers nested far deeper than any real one: refused with the structure message like
// any other unreadable answer, never walked until the stack runs out. The two Sirene readers
// draw the line at the same depth.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_registry/fake_registry.h"
#include "services/bodacc_service.h"
#include "services/registry_json.h"
#include "services/sirene_service.h"

namespace orsanel {
namespace {

using fake::Answer;
using fake::Endpoint;
using fake::FakeRegistry;

constexpr const char* kSireneStructure = "Reponse inattendue de l'API Sirene : structure non reconnue.";
constexpr const char* kBodaccStructure = "Reponse inattendue de l'API BODACC : structure non reconnue.";

// `levels` lists, or objects with one member "a", one inside the other around `core`.
std::string nested(std::size_t levels, bool objects, const std::string& core = "1")
{
    std::string text;
    text.reserve(levels * 6 + core.size());
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += core;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
    return text;
}

// A page of one establishment whose member "x" holds `value`: the value sits three levels down
// (page, list, establishment).
std::string page_with(const std::string& value)
{
    return R"({"header":{"statut":200,"total":1},"etablissements":[{"siren":"552100554","siret":"55210055400013","x":)" +
           value + "}]}";
}

Answer answer_of(const std::string& body)
{
    Answer answer;
    answer.body = body;
    return answer;
}

template <typename Call>
std::string message_of(Call call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(DeepAnswers, BothSireneReadersAcceptTheDeepestAllowedPageAndRefuseOneLevelMore)
{
    // An empty list or object at the bottom adds no level, for both readers.
    for (const auto& [objects, core] : std::vector<std::pair<bool, std::string>>{
             {false, "1"}, {true, "1"}, {false, "[]"}, {true, "{}"}, {false, "{}"}}) {
        SCOPED_TRACE(std::string(objects ? "objects around " : "lists around ") + core);
        const std::string deepest = page_with(nested(MAX_JSON_DEPTH - 3, objects, core));
        auto fast = SireneService::_read_page_fast(deepest);
        ASSERT_TRUE(fast.has_value());
        const auto general = SireneService::_read_page_general(deepest);
        EXPECT_EQ(fast->first, general.first);
        ASSERT_EQ(fast->second.size(), 1u);
        EXPECT_EQ(fast->second, general.second);

        const std::string too_deep = page_with(nested(MAX_JSON_DEPTH - 2, objects, core));
        EXPECT_FALSE(SireneService::_read_page_fast(too_deep).has_value());
        EXPECT_EQ(message_of([&] { SireneService::_read_page_general(too_deep); }), kSireneStructure);
        EXPECT_EQ(message_of([&] { SireneService::_records_of_page(too_deep); }), kSireneStructure);
    }
    // Brackets inside texts are no nesting; a deep text that is no JSON stays "not JSON".
    EXPECT_FALSE(json_too_deep("\"" + std::string(5000, '[') + "\""));
    EXPECT_FALSE(json_too_deep(std::string(5000, '[')));
    EXPECT_TRUE(json_too_deep(nested(MAX_JSON_DEPTH + 1, false)));
}

class DeepRegistryAnswers : public ::testing::Test {
protected:
    FakeRegistry registry;
};

TEST_F(DeepRegistryAnswers, SirenePagesNestedTwentyThousandDeepGetTheStructureMessage)
{
    SireneService client("cle", 5, 1000, registry.sirene_base_url());
    SearchFilters filters;
    filters.active_only = false;
    const std::vector<std::string> bodies = {
        page_with(nested(20000, false)),                                   // about 40 KB, as seen
        page_with(nested(20000, true)),                                    // objects
        R"({"header":)" + nested(20000, true, "{}") + R"(,"etablissements":[]})",  // in the header
        nested(20000, false),                                              // the whole body
    };
    for (const auto& body : bodies) {
        registry.clear_requests();
        registry.script(Endpoint::Sirene, 0, answer_of(body));
        EXPECT_EQ(message_of([&] { client.search_companies(filters); }), kSireneStructure) << body.substr(0, 80);
    }
    // A refusal whose detail is nested that deep keeps its own message, without the detail.
    registry.clear_requests();
    Answer refused = answer_of(R"({"message":)" + nested(20000, false) + "}");
    refused.status = 400;
    registry.script(Endpoint::Sirene, 0, refused);
    EXPECT_EQ(message_of([&] { client.search_companies(filters); }),
              "Requete refusee par l'API Sirene : filtres invalides.");
}

TEST_F(DeepRegistryAnswers, BodaccAnswersAndDetailsNestedAHundredThousandDeepGetTheStructureMessage)
{
    BodaccService client(5, registry.bodacc_records_url());
    const std::string deep = nested(100000, false);
    const std::vector<std::string> bodies = {
        R"({"total_count":1,"results":[{"id":"A1","acte":")" + deep + R"("}]})",  // as the JSON text of a detail
        R"({"total_count":1,"results":[{"id":"A1","depot":)" + deep + "}]}",            // structured detail
        R"({"total_count":1,"results":)" + deep + "}",
    };
    for (const auto& body : bodies) {
        registry.clear_requests();
        registry.script(Endpoint::Bodacc, 0, answer_of(body));
        EXPECT_EQ(message_of([&] { client.search_by_siren("552100554"); }), kBodaccStructure) << body.substr(0, 80);
    }
    // A detail text that only looks deep, being no JSON, is still taken whole.
    Json record = {{"id", "A2"}, {"acte", std::string(3000, '[')}};
    const Rows announcements = BodaccService::_announcements_of_body(Json{{"results", Json::array({record})}}.dump());
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].text("description"), std::string(2500, '['));
}

}  // namespace
}  // namespace orsanel
