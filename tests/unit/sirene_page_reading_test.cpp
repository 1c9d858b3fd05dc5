// Reading a Sirene answer body into records: the records of a page must be exactly those the
// normalisation of each parsed establishment gives, with `raw_source` holding the very text of
// json_ascii(), whatever the escapes, characters and numbers received.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fake_registry/fake_registry.h"
#include "services/sirene_page_reader.h"
#include "services/sirene_service.h"

namespace orsanel {
namespace {

// Compares the records read from `body` with the normalisation of its parsed establishments.
void expect_same_records(const std::string& body)
{
    // The general parser gives the reference, so `body` must be valid JSON with an
    // `etablissements` array. Bodies without one, or refused, are tested apart without this
    // function.
    const Json page = Json::parse(body);
    const Json& establishments = page["etablissements"];
    const Rows records = sirene::_records_of_page(body);
    // Fatal, because the loop uses one index for both lists. It only leaves this function: the
    // calling test goes on with its next body.
    ASSERT_EQ(records.size(), establishments.size()) << body;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& establishment = establishments[i];
        const Row expected = sirene::_normalize(establishment);
        // Order counts here as well as names, and the check comes before the columns are read by
        // the expected names.
        ASSERT_EQ(records[i].columns(), expected.columns());
        for (const auto& column : expected.columns()) {
            // Left to the checks after the loop, which look at its text and at its parsed value
            // separately.
            if (column == "raw_source") continue;
            EXPECT_EQ(records[i].get(column), expected.get(column)) << column << " of " << establishment.dump();
        }
        const Value& raw = records[i].get("raw_source");
        // The text must match byte for byte, so a stray space or another escape fails even though
        // the parsed value would be the same.
        EXPECT_TRUE(raw.is_json());
        EXPECT_EQ(raw.as_text(), json_ascii(establishment)) << establishment.dump();
        EXPECT_EQ(raw.as_json(), Json::parse(json_ascii(establishment)));
    }
}

// `establishments` is the inside of the array: one object, or several with commas between them.
// The spaces and the line break keep the page out of the compact layout until compact() removes
// them. `total` stays 1 even around ten establishments, so the records must be counted from the
// array itself.
std::string page_of(const std::string& establishments)
{
    return "{\"header\": {\"statut\": 200, \"total\": 1},\n \"etablissements\": [" + establishments + "]}";
}

// `text` without its white space outside strings, every escape kept as written: the compact
// layout of the registry's own answers, which the reader takes through another path.
std::string compact(const std::string& text)
{
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied without being looked at, so an escaped
            // quote does not end the string: `"a\" b" : 1` becomes `"a\" b":1`, with its inner
            // space kept.
            if (c == '\\') out += text[++i];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

TEST(SirenePageReading, GeneratedEstablishmentsWhateverTheEscapingOfTheBody)
{
    // Each page is written in three ways that parse to the same values, so the same records are
    // due each time. dump() leaves no white space between members, while dump(2) adds line breaks
    // and indents.
    for (std::uint64_t seed : {3u, 11u}) {
        const auto establishments = fake::generate_establishments(150, seed);
        const Json page = fake::sirene_page(establishments, 150, 0);
        expect_same_records(page.dump());                              // UTF-8 as is
        expect_same_records(page.dump(-1, ' ', true));                 // everything as \u escapes
        expect_same_records(page.dump(2));                             // indented
    }
}

TEST(SirenePageReading, TrickyTextsAndNumbers)
{
    // Each entry is one establishment. Among the integers, 18446744073709551615 is the largest
    // unsigned 64-bit value and 9223372036854775808 is one past the largest signed one; those of
    // 24 digits fit neither type and are parsed as reals. The later entries put unexpected types
    // where the normalisation looks for text, objects or lists, and leave the current period last,
    // absent or ended.
    const std::vector<std::string> establishments = {
        // Control characters, quotes, backslashes, slashes, escaped and raw non-ASCII.
        R"({"siret": "  123\t", "siren": "a\"b\\c\/d", "k\u00e9": "\b\f\n\r\t\u0001\u001f\u007f"})",
        "{\"siret\": \"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\", \"z\": \"\\ud83d\\ude00 \\u20ac\"}",
        // Numbers: integers at the limits, beyond them, reals, exponents, negative zero.
        R"({"a": [0, -0, 12, -12, 1.5, 1.0, -0.0, 1e2, 1E-2, 0.1, 2.5e-300, 1.7976931348623157e308]})",
        R"({"b": [18446744073709551615, -9223372036854775808, 9223372036854775807, 9223372036854775808]})",
        R"({"c": [123456789012345678901234, -123456789012345678901234, 1e308, -1e-320]})",
        // Values the normalisation reads in every form: numbers, booleans, lists, objects.
        R"({"siren": 123456789, "siret": 12345678900011, "etablissementSiege": "false",
            "trancheEffectifsEtablissement": 0, "dateCreationEtablissement": 2.5,
            "uniteLegale": {"denominationUniteLegale": {"x": [1, "\u00e9"]}, "sigleUniteLegale": true,
                            "trancheEffectifsUniteLegale": 1.0, "categorieJuridiqueUniteLegale": 5710},
            "adresseEtablissement": {"codePostalEtablissement": 75001, "codeCommuneEtablissement": "2A004",
                                     "numeroVoieEtablissement": 12, "libelleVoieEtablissement": [" rue "]},
            "periodesEtablissement": [{"dateFin": "2020-01-01", "enseigne1Etablissement": "ancienne"},
                                      {"dateFin": null, "dateDebut": "2020-01-02", "activitePrincipaleEtablissement": false,
                                       "etatAdministratifEtablissement": "A"}]})",
        R"({"uniteLegale": {}, "adresseEtablissement": {}, "periodesEtablissement": [],
            "codePostalEtablissement": "97411", "codeCommuneEtablissement": "97411", "etablissementSiege": 1,
            "enseigne1Etablissement": "", "activitePrincipaleEtablissement": "62.01Z"})",
        R"({"uniteLegale": [], "adresseEtablissement": null, "periodesEtablissement": {"dateFin": null},
            "etablissementSiege": 0.0})",
        R"({"periodesEtablissement": [{"dateFin": "2019", "dateDebut": "2001"}, {"dateFin": "2020"}]})",
        "{}",
    };
    for (const auto& establishment : establishments) {
        // Alone in its page first, so that a failure points to one establishment, and in both
        // layouts, since each takes its own path through the reader.
        expect_same_records(page_of(establishment));
        expect_same_records(compact(page_of(establishment)));
    }
    // All ten in one page: a value kept by mistake from one establishment would show up in the
    // record of the next, which no page of a single establishment can reveal.
    std::string all;
    for (const auto& establishment : establishments) all += (all.empty() ? "" : ",") + establishment;
    expect_same_records(page_of(all));
    expect_same_records(compact(page_of(all)));
    // Compact establishments among others that are not, in one page, and the forms the compact
    // reading takes as they are beside those it leaves: each record is its own establishment's.
    const std::vector<std::string> mixed = {
        R"({"a":"x\"y\\z\b\f\n\r\t\u0001\u001f","b":[1,-2,0,true,false,null,{}],"c":{"d":[]}})",
        R"({"a":"\u001F"})", R"({"a":"\u0041"})", R"({"a":"\/"})", R"({"a":"\u00e9"})", R"({"a":-0})",
        R"({"a":1.0})", R"({"a":1e2})", R"({"a":1234567890123456789})", R"({"a":123456789012345678})",
        "{\"a\":\"\x7F\"}", "{\"\xC3\xA9\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
        R"({ "a":1})", R"({"a" :1})", "{\"a\":" + std::string(40, '[') + "\"deep\"" + std::string(40, ']') + "}",
        R"({"a":{"b":1,"b":2}})", R"({"siret":"1","siret":"2"})", R"({"a":1,"b":{"a":1}})",
    };
    for (const auto& establishment : mixed) expect_same_records(R"({"header":{"total":1},"etablissements":[)" + establishment + "]}");
    std::string several;
    // Leaves out the two entries that repeat a name within one object, so 16 of the 18 are joined.
    // `{"a":1,"b":{"a":1}}` stays, since the same name at two depths is not a repeat.
    for (const auto& establishment : mixed)
        if (establishment.find("\"b\":1,\"b\"") == std::string::npos && establishment.find("\"siret\":\"1\",\"siret\"") == std::string::npos)
            several += (several.empty() ? "" : ",") + establishment;
    // The header comes after the list, then before it. The last page joins two runs with a comma
    // and a space where the other commas have none, so the layout changes between records 16 and
    // 17 of 32.
    expect_same_records(R"({"etablissements":[)" + several + R"(],"header":{"total":2}})");
    expect_same_records(R"({"header":{"total":2},"etablissements":[)" + several + "]}");
    expect_same_records(R"({"header":{"total":2},"etablissements":[)" + several + ", " + several + "]}");
}

TEST(SirenePageReading, RepeatedMemberNamesReadAsTheGeneralParserReadsThem)
{
    // One member kept per name, with the last value at the first place, in the record and in its
    // raw_source alike (the fast reader used to keep both).
    expect_same_records(page_of(R"({"siret": "1", "siren": "x", "siret": "2"})"));
    expect_same_records(page_of(R"({"uniteLegale": {"denominationUniteLegale": "A", "denominationUniteLegale": "B"}})"));
    // The rule holds for the list itself: the second `etablissements` replaces the first, which
    // gives the two records "2" and "3", not three.
    expect_same_records(R"({"etablissements": [{"siret": "1"}], "etablissements": [{"siret": "2"}, {"siret": "3"}]})");
    // 41 members are written and 40 kept: k7 stays in eighth place, between k6 and k8, but with
    // the text given last. The repeat comes long after the first, so comparing neighbours would
    // miss it.
    std::string many = "{";
    for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    expect_same_records(page_of(many + "\"k7\": \"repeated last\"}"));
    // Here the expected values are written out, so the rule is also checked without the general
    // parser as its reference.
    const Rows records = sirene::_records_of_page(page_of(R"({"siret": "1", "siret": "2"})"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text("siret"), "2");
    EXPECT_EQ(records[0].text("raw_source"), R"({"siret":"2"})");
}

TEST(SirenePageReading, PagesWithoutEstablishments)
{
    // A missing or null header is accepted, and a missing, null or empty list means no records.
    // Other types in these two places are errors, as BadBodiesKeepTheirMessages shows.
    for (const std::string body : {R"({})", R"({"header": null})", R"({"header": {}, "etablissements": null})",
                                   R"({"header": {"total": 0}, "etablissements": []})"}) {
        EXPECT_TRUE(sirene::_records_of_page(body).empty()) << body;
    }
}

TEST(SirenePageReading, BadBodiesKeepTheirMessages)
{
    const std::string not_json = "Reponse illisible de l'API Sirene : le contenu recu n'est pas du JSON.";
    const std::string bad_structure = "Reponse inattendue de l'API Sirene : structure non reconnue.";
    // The first message is for text that does not parse, including a cut UTF-8 sequence, half of a
    // surrogate pair and 1e400, which is too large for a double. The second is for valid JSON of
    // the wrong shape. One item that is not an object refuses the whole page, even after a good
    // one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", not_json},
        {"<html>erreur</html>", not_json},
        {R"({"etablissements": [)", not_json},
        {R"({"etablissements": []} x)", not_json},
        {"{\"etablissements\": [{\"siret\": \"\xC3\"}]}", not_json},
        {R"({"etablissements": [{"siret": "\ud800"}]})", not_json},
        {R"([])", bad_structure},
        {R"("texte")", bad_structure},
        {R"({"header": [], "etablissements": []})", bad_structure},
        {R"({"etablissements": {}})", bad_structure},
        {R"({"etablissements": [{"siret": "1"}, 2]})", bad_structure},
        {R"({"etablissements": [{"n": 1e400}]})", not_json},
    };
    for (const auto& [body, message] : cases) {
        try {
            sirene::_records_of_page(body);
            // Does not end the test, so the remaining bodies are still tried. An exception of
            // another type is not caught here and fails the test.
            ADD_FAILURE() << "no error for " << body;
        } catch (const SireneServiceError& e) {
            EXPECT_EQ(e.what(), message) << body;
        }
    }
}

TEST(SirenePageReading, OneCopyOfEachSiretTheLatestProcessedTheFirstOnATie)
{
    // Each copy: SIRET, dateDernierTraitementEtablissement (empty: absent), a tag to tell it by.
    using Copy = std::tuple<std::string, std::string, std::string>;
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        std::vector<std::string> kept;  // the tags, in order
    };
    // Two establishments of one company: the first nine digits, used as the SIREN below, are the
    // same. Only the full SIRET may tell copies apart.
    const std::string a = "55210055400013", b = "55210055400021";
    // In "the place of the first copy", a2 is newer than a1 and takes its place at the front,
    // while b2 has no date to beat b1 with. The result is a2, b1 and not b1, a2.
    const std::vector<Case> cases = {
        {"the later one second", {{a, "2024-01-05T09:00:00.000", "a1"}, {a, "2025-03-01T08:00:00.000", "a2"}}, {"a2"}},
        {"the later one first", {{a, "2025-03-01T08:00:00.000", "a1"}, {a, "2024-01-05T09:00:00.000", "a2"}}, {"a1"}},
        {"a tie", {{a, "2024-01-05T09:00:00.000", "a1"}, {a, "2024-01-05T09:00:00.000", "a2"}}, {"a1"}},
        {"no date is the oldest", {{a, "", "a1"}, {a, "2020-01-01T00:00:00.000", "a2"}}, {"a2"}},
        {"the place of the first copy",
         {{a, "2024-01-01T00:00:00.000", "a1"}, {b, "", "b1"}, {a, "2024-06-01T00:00:00.000", "a2"}, {b, "", "b2"}},
         {"a2", "b1"}},
        {"three copies", {{a, "2023", "a1"}, {a, "2025", "a2"}, {a, "2024", "a3"}}, {"a2"}},
        {"no repeat", {{b, "", "b1"}, {a, "", "a1"}}, {"b1", "a1"}},
    };
    for (const auto& c : cases) {
        Rows records;
        for (const auto& [siret, processed, tag] : c.copies) {
            // The tag travels as the shop sign because _normalize() gives it back as `trade_name`,
            // where it is read after the sorting out.
            Json e{{"siret", siret}, {"siren", siret.substr(0, 9)}, {"enseigne1Etablissement", tag}};
            // An empty date leaves the member out altogether. The date has no column of its own in
            // the record: it is carried by `raw_source`.
            if (!processed.empty()) e["dateDernierTraitementEtablissement"] = processed;
            records.push_back(sirene::_normalize(e));
        }
        // Works on the list in place, so what remains in `records` is the result.
        SireneService::_one_per_siret(records);
        std::vector<std::string> tags;
        for (const auto& r : records) tags.push_back(r.text("trade_name"));
        EXPECT_EQ(tags, c.kept) << c.what;
    }
}

}  // namespace
}  // namespace orsanel
