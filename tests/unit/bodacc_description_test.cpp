// BODACC client, without the network: announcement records, descriptions and leaf values.
#include <gtest/gtest.h>

#include "services/bodacc_service.h"
#include "utils/platform.h"

namespace orsanel {
namespace {

// The strings "N" and "O" are dropped, as are null and blank text; the other texts are trimmed.
// Numbers and booleans become text, with "True" and "False" capitalised. "premier" comes first
// although its key is "z", so members must keep the order of the document and not be sorted.
TEST(BodaccLeafValues, DepthFirstInMemberOrderWithoutNAndO)
{
    Json value = Json::parse(R"({"z": "premier", "a": {"b": ["deux", {"c": "trois"}], "d": "N"}, "e": "O",
                                "f": 12, "g": 1.5, "h": true, "i": false, "j": null, "k": "  ", "l": " quatre "})");
    EXPECT_EQ(BodaccService::_leaf_values(value),
              (std::vector<std::string>{"premier", "deux", "trois", "12", "1.5", "True", "False", "quatre"}));
    EXPECT_EQ(BodaccService::_leaf_values(Json("n")), std::vector<std::string>{"n"});  // exact comparison only
    EXPECT_TRUE(BodaccService::_leaf_values(Json::array()).empty());
}

// The order of the parts comes from a fixed list of fields, not from the record: "divers" is set
// first here and ends last. "Commun" occurs in two fields but appears once, empty fields add
// nothing, and the trader is left out because details were found.
TEST(BodaccDescription, DetailFieldsInOrderDecodedAndWithoutRepeats)
{
    Json record;
    record["divers"] = "dernier";  // not JSON: taken whole
    record["acte"] = R"({"creation": {"categorieCreation": "Creation", "dateImmatriculation": "2024-01-10"},
                         "descriptif": "Commun", "flag": "O"})";
    record["jugement"] = Json{{"nature", "Commun"}, {"date", "2024-02-01"}};  // already structured
    record["depot"] = "";
    record["radiationaurcs"] = Json::object();
    record["commercant"] = "IGNORE";
    EXPECT_EQ(BodaccService::_description(record), "Creation | 2024-01-10 | Commun | 2024-02-01 | dernier");
}

TEST(BodaccDescription, TextThatIsNotJsonIsKeptUnchanged)
{
    // The outer spaces stay, unlike those of values found inside JSON, which are trimmed.
    Json record{{"modificationsgenerales", "  Texte libre, non JSON  "}};
    EXPECT_EQ(BodaccService::_description(record), "  Texte libre, non JSON  ");
    // JSON text holding a plain number or text gives its value.
    EXPECT_EQ(BodaccService::_description(Json{{"acte", "42"}, {"depot", "\"x\""}}), "42 | x");
}

// 3000 accented letters take 6000 bytes. The cut at 2500 characters leaves 5000 bytes, whereas a
// cut at 2500 bytes would keep just 1250 letters.
TEST(BodaccDescription, CutToExactly2500CharactersNotBytes)
{
    std::string accented;
    for (int i = 0; i < 3000; ++i) accented += "\xC3\xA9";  // "é", two bytes each
    std::string description = BodaccService::_description(Json{{"acte", Json{{"texte", accented}}}});
    EXPECT_EQ(description.size(), 5000u);
    EXPECT_EQ(description, accented.substr(0, 5000));

    std::string plain(2600, 'a');
    EXPECT_EQ(BodaccService::_description(Json{{"divers", plain}}).size(), 2500u);
    // Text exactly at the limit is returned whole.
    EXPECT_EQ(BodaccService::_description(Json{{"divers", std::string(2500, 'b')}}), std::string(2500, 'b'));
}

TEST(BodaccDescription, FallsBackToTheTrader)
{
    EXPECT_EQ(BodaccService::_description(Json{{"commercant", "  ACME  "}}), "ACME");
    // A detail field that is present but holds just "N" and "O" yields no text, so the trader is
    // used as if the field were absent.
    EXPECT_EQ(BodaccService::_description(Json{{"acte", R"({"a": "N", "b": "O"})"}, {"commercant", "ACME"}}), "ACME");
    EXPECT_EQ(BodaccService::_description(Json::object()), "");
}

// The title joins family and notice type with " - ". When one is missing the other stands alone,
// and it also serves as event type.
TEST(BodaccAnnouncement, TitleEventTypeAndFields)
{
    Json full = Json::parse(R"({"id": " A1 ", "dateparution": "2024-05-02", "familleavis_lib": "Ventes et cessions",
        "typeavis_lib": "Avis initial", "url_complete": "https://www.bodacc.fr/x", "commercant": "ACME"})");
    Row a = BodaccService::_announcement(full);
    EXPECT_EQ(a.columns(), (std::vector<std::string>{"source_id", "publication_date", "event_type", "title",
                                                     "description", "source_url", "raw_source"}));
    EXPECT_EQ(a.text("source_id"), "A1");
    EXPECT_EQ(a.text("publication_date"), "2024-05-02");
    EXPECT_EQ(a.text("event_type"), "Ventes et cessions");
    EXPECT_EQ(a.text("title"), "Ventes et cessions - Avis initial");
    EXPECT_EQ(a.text("description"), "ACME");
    EXPECT_EQ(a.text("source_url"), "https://www.bodacc.fr/x");
    // raw_source keeps the record as received: the id in it is still " A1 " with its spaces, while
    // source_id is trimmed.
    EXPECT_EQ(a.get("raw_source").as_json().dump(), full.dump());

    Row notice_only = BodaccService::_announcement(Json{{"typeavis_lib", "Rectificatif"}});
    EXPECT_EQ(notice_only.text("title"), "Rectificatif");
    EXPECT_EQ(notice_only.text("event_type"), "Rectificatif");

    // A blank label counts as missing. The title then gets a default, but the event type stays
    // empty.
    Row neither = BodaccService::_announcement(Json{{"familleavis_lib", " "}});
    EXPECT_EQ(neither.text("title"), "Annonce BODACC");
    EXPECT_EQ(neither.text("event_type"), "");
}

TEST(BodaccService, RecordsUrlFromEnvironmentOrConstant)
{
    // Cleared first, so that a value inherited from the shell running the tests cannot change the
    // result.
    platform::unset_env("ORSANEL_BODACC_RECORDS_URL");
    EXPECT_EQ(BodaccService().records_url(), BodaccService::RECORDS_URL);
    EXPECT_EQ(BodaccService().timeout(), 20);
    platform::set_env("ORSANEL_BODACC_RECORDS_URL", "http://127.0.0.1:5/records");
    EXPECT_EQ(BodaccService().records_url(), "http://127.0.0.1:5/records");
    // The environment belongs to the whole process, so the address is removed again for the tests
    // that follow.
    platform::unset_env("ORSANEL_BODACC_RECORDS_URL");
}

TEST(BodaccService, InvalidSirenIsRefusedBeforeAnyRequest)
{
    // An address no request could reach: only the SIREN check can answer.
    BodaccService service(1, "http://192.0.2.1/records");
    // One digit short, a SIRET's length, empty, and letters.
    for (const char* siren : {"12345678", "12345678900012", "", "abc"}) {
        try {
            service.search_by_siren(siren);
            FAIL() << siren;
        } catch (const BodaccServiceError& e) {
            EXPECT_STREQ(e.what(), "SIREN invalide pour la recherche BODACC.") << siren;
        }
    }
}

}  // namespace
}  // namespace orsanel
