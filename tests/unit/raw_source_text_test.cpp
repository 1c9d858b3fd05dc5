/*
 * Checks that the fast ASCII JSON writer gives the same string as json_ascii, which serves as the
 * reference, and that raw_source_text turns a row's raw_source value into the expected text.
 * Documents are built by hand or taken from the fake registry. The last test covers values that
 * hold JSON as text, comparing them with the parsed document they came from.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "database/repositories/raw_source_text.h"
#include "fake_registry/fake_registry.h"

using namespace orsanel;

namespace {

TEST(RawSourceText, SameTextAsTheLibrarySerialiser)
{
    // Chosen for edge cases: empty containers, mixed number forms, control bytes, a four-byte
    // emoji used as key and value, the largest unsigned 64-bit integer, and NaN, which JSON cannot
    // represent.
    const std::vector<Json> documents = {
        Json::object(),
        Json::array(),
        Json{{"b", 1}, {"a", Json::array({1, -2, 3.5, 1e300, 12.0, nullptr, true, false})}},
        Json{{"texte", "Soci\u00e9t\u00e9 \"guillemets\" \\ / fin"}, {"ctrl", std::string("\b\f\n\r\t\x01\x1f\x7f", 8)}},
        Json{{"emoji \xF0\x9F\x98\x80", "\xE2\x82\xAC et \xF0\x9F\x98\x80"}, {"vide", ""}},
        Json{{"grand", 18446744073709551615ULL}, {"negatif", -9223372036854775807LL}},
        Json{{"nan", std::nan("")}, {"imbrique", Json{{"x", Json::array({Json::object(), Json::array()})}}}},
    };
    for (const auto& document : documents) EXPECT_EQ(json_ascii_fast(document), json_ascii(document)) << document.dump();
    for (const auto& establishment : fake::generate_establishments(200, 7)) {
        ASSERT_EQ(json_ascii_fast(establishment), json_ascii(establishment));
    }
}

TEST(RawSourceText, InvalidUtf8FallsBackToTheReplacementRules)
{
    // In order: a cut-off lead byte, bytes never valid in UTF-8, an overlong slash, an encoded
    // surrogate, and a three-byte sequence interrupted by y.
    for (const std::string& bad : {std::string("a\xC3"), std::string("\xFF\xFE"), std::string("\xC0\xAF"),
                                  std::string("\xED\xA0\x80"), std::string("x\xE2\x82y")}) {
        // The bad bytes appear as both value and key, so both paths must match the reference.
        Json document{{"k", bad}, {bad, 1}};
        EXPECT_EQ(json_ascii_fast(document), json_ascii(document));
    }
}

TEST(RawSourceText, RecordValueForms)
{
    // A missing column gives an empty object, whereas a null value gives null.
    EXPECT_EQ(raw_source_text(Row{{"siret", "1"}}), "{}");
    EXPECT_EQ(raw_source_text(Row{{"raw_source", Value()}}), "null");
    EXPECT_EQ(raw_source_text(Row{{"raw_source", 5}}), "5");
    EXPECT_EQ(raw_source_text(Row{{"raw_source", "d\u00e9j\u00e0"}}), "\"d\\u00e9j\\u00e0\"");
    // Keys keep insertion order, z before a; sorting them would change the stored text.
    EXPECT_EQ(raw_source_text(Row{{"raw_source", Json{{"z", 1}, {"a", 2}}}}), "{\"z\":1,\"a\":2}");
}

TEST(RawSourceText, DocumentHeldAsTextIsStoredAsIsAndReadOnDemand)
{
    const std::vector<Json> documents = {
        Json::object(),
        Json{{"z", 1}, {"a", Json::array({"\u00e9", 2.5, nullptr})}},
        fake::generate_establishments(1, 5).front(),
    };
    for (const auto& document : documents) {
        const std::string text = json_ascii(document);
        const Value held = Value::json_text(text);
        EXPECT_TRUE(held.is_json());
        EXPECT_FALSE(held.is_text());
        EXPECT_EQ(held.as_text(), text);
        EXPECT_EQ(held.as_json(), document);
        EXPECT_EQ(held, Value(document));
        EXPECT_EQ(held.truthy(), !document.empty());
        // Runs after as_json, so parsing must leave the held text unchanged.
        EXPECT_EQ(raw_source_text(Row{{"raw_source", held}}), text);
        Value copy = held;
        // A copy must point to the same text, not duplicate it.
        EXPECT_EQ(copy.json_text_ptr(), held.json_text_ptr());
    }
    EXPECT_EQ(Value(Json{{"a", 1}}).json_text_ptr(), nullptr);
}

}  // namespace
