/*
 * Checks the reading of NAF activity codes from CSV and the cache that serves them. Small files
 * written by csv_file cover the parsing rules through read_naf_file, which returns the rows as
 * pairs of code and label. NafCodeCache reads its file on first use, then answers both the list
 * and the label lookups from memory. The first tests go through the program-wide functions and the
 * shipped file, so they depend on its exact content.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_environment.h"
#include "utils/naf_codes.h"

namespace orsanel {
namespace {

namespace fs = std::filesystem;
using test::make_temp_dir;
using test::write_file;

fs::path csv_file(const std::string& content)
{
    fs::path path = make_temp_dir("naf") / "codes.csv";
    write_file(path, content);
    return path;
}

// The shipped file, read through the program's path.

TEST(ShippedNafCodes, ListsEveryCodeOfTheFileInOrder)
{
    ASSERT_EQ(NAF_CODES_PATH(), test::resources_dir() / "naf_rev2.csv");
    // Kept as a reference, because the last check of this test compares addresses to show that the
    // list is shared.
    const NafCodes& codes = load_naf_codes();
    ASSERT_EQ(codes.size(), 732u);
    EXPECT_EQ(codes.front().first, "01.11Z");
    EXPECT_EQ(codes.front().second,
              "Culture de c\u00e9r\u00e9ales (\u00e0 l'exception du riz), de l\u00e9gumineuses et de graines "
              "ol\u00e9agineuses");
    EXPECT_EQ(codes.back().first, "99.00Z");
    std::set<std::string> distinct;
    for (const auto& [code, label] : codes) {
        // A code is two digits, a dot, two digits and a letter, as in "01.11Z": six bytes with the
        // dot at index 2.
        EXPECT_EQ(code.size(), 6u) << code;
        EXPECT_EQ(code[2], '.') << code;
        EXPECT_FALSE(label.empty()) << code;
        distinct.insert(code);
    }
    // The set drops repeats, so equal sizes mean that no code appears twice in the shipped file.
    EXPECT_EQ(distinct.size(), codes.size());
    // Later calls hand back the same list without reading again.
    EXPECT_EQ(&load_naf_codes(), &codes);
}

// The lookup cleans its argument the way the reader cleans codes, so " 43.22b " finds "43.22B".
// Unknown, empty and blank codes give an empty label instead of an error.
TEST(ShippedNafCodes, LabelLookupTrimsAndUpperCases)
{
    const std::string expected = "Travaux d'installation d'\u00e9quipements thermiques et de climatisation";
    EXPECT_EQ(naf_label_for_code("43.22B"), expected);
    EXPECT_EQ(naf_label_for_code(" 43.22b "), expected);
    EXPECT_EQ(naf_label_for_code("99.99Z"), "");
    EXPECT_EQ(naf_label_for_code(""), "");
    EXPECT_EQ(naf_label_for_code("   "), "");
}

// Reading rules, on small files.

TEST(ReadNafFile, ByteOrderMarkIsIgnored)
{
    const std::string body = "code,label\n43.22B,Plomberie\n01.11Z,Culture\n";
    const NafCodes plain = read_naf_file(csv_file(body));
    // If the three bytes of the mark were kept, they would become part of the first column name,
    // and the "code" column would not be found.
    const NafCodes with_bom = read_naf_file(csv_file("\xEF\xBB\xBF" + body));
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(with_bom, plain);
    EXPECT_EQ(plain[0], NafCode("43.22B", "Plomberie"));
}

TEST(ReadNafFile, QuotedFieldsHoldCommasQuotesAndLineBreaks)
{
    // Inside quotes a comma or a line break belongs to the field, and a doubled quote stands for
    // one, so the second label reads Le "riz". Splitting the file into lines before parsing would
    // break the third row.
    const NafCodes codes = read_naf_file(csv_file("code,label\n"
                                                  "01.11Z,\"Culture, riz exclu\"\n"
                                                  "01.12Z,\"Le \"\"riz\"\"\"\n"
                                                  "01.13Z,\"Deux\nlignes\"\n"
                                                  "\"01.14Z\",Canne\n"));
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0].second, "Culture, riz exclu");
    EXPECT_EQ(codes[1].second, "Le \"riz\"");
    EXPECT_EQ(codes[2].second, "Deux\nlignes");
    EXPECT_EQ(codes[3], NafCode("01.14Z", "Canne"));
}

TEST(ReadNafFile, HeaderInAnyOrderWithOtherColumns)
{
    // Columns are found by their header name, not by position: here the label is second and the
    // code fourth. The rows also show that CRLF endings are accepted, that spaces round a field
    // are removed and that codes are put in upper case.
    const NafCodes codes = read_naf_file(csv_file("section,label,niveau,code\r\n"
                                                  "F, Plomberie ,5, 43.22b \r\n"
                                                  "A,Culture,5,01.11Z"));  // no final line break
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], NafCode("43.22B", "Plomberie"));
    EXPECT_EQ(codes[1], NafCode("01.11Z", "Culture"));
}

TEST(ReadNafFile, RowsWithMissingOrEmptyFieldsAreSkipped)
{
    // Five unusable rows come before the good one, so the reader must skip each and carry on
    // instead of stopping at the first.
    const NafCodes codes = read_naf_file(csv_file("code,label\n"
                                                  "01.11Z,\n"         // empty label
                                                  ",Sans code\n"      // empty code
                                                  "01.12Z\n"          // too short to have a label
                                                  "\n"                // blank line
                                                  "01.13Z,\"\"\n"     // quoted empty label
                                                  "01.14Z,Canne\n"));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], NafCode("01.14Z", "Canne"));
}

TEST(ReadNafFile, EmptinessIsJudgedBeforeTrimming)
{
    // A label of spaces is not empty as read: the row is kept, with an empty label once trimmed.
    const NafCodes codes = read_naf_file(csv_file("code,label\n01.11Z,   \n"));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], NafCode("01.11Z", ""));
}

// A header without the expected column, or a file with no content at all, gives an empty list and
// no error; only a file that cannot be read raises one.
TEST(ReadNafFile, HeaderWithoutLabelGivesNoCode)
{
    EXPECT_TRUE(read_naf_file(csv_file("code,libelle\n01.11Z,Culture\n")).empty());
    EXPECT_TRUE(read_naf_file(csv_file("")).empty());
}

TEST(ReadNafFile, DuplicatesAreKeptAndTheLastLabelWins)
{
    // The third row has the same code as the first once it is in upper case. The list keeps both
    // in file order, while the lookup holds one label for each code, the last one read.
    NafCodeCache cache(csv_file("code,label\n43.22B,Ancien\n01.11Z,Culture\n43.22b,Nouveau\n"));
    const NafCodes& codes = cache.codes();
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], NafCode("43.22B", "Ancien"));
    EXPECT_EQ(codes[2], NafCode("43.22B", "Nouveau"));
    EXPECT_EQ(cache.label_for("43.22B"), "Nouveau");
    EXPECT_EQ(cache.label_for("01.11z"), "Culture");
}

TEST(ReadNafFile, UnreadableFilesRaiseNamingTheFile)
{
    const fs::path missing = make_temp_dir("naf") / "absent.csv";
    // The message itself is examined, which EXPECT_THROW does not allow, hence the explicit try.
    // FAIL() reports and returns if nothing is thrown.
    try {
        read_naf_file(missing);
        FAIL() << "no error";
    } catch (const NafFileError& error) {
        EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
    }
    // The byte E9 followed by a plain letter is not valid UTF-8. The "a" is written as \x61
    // because a hexadecimal escape takes in all the hexadecimal digits that follow, and would
    // swallow a literal "a".
    const fs::path not_utf8 = csv_file("code,label\n01.11Z,Cr\xe9\x61tion\n");
    try {
        read_naf_file(not_utf8);
        FAIL() << "no error";
    } catch (const NafFileError& error) {
        EXPECT_NE(std::string(error.what()).find("UTF-8"), std::string::npos) << error.what();
    }
}

// The cache.

TEST(NafCodeCache, FailedReadCachesNothingAndTheNextCallReadsAgain)
{
    // The folder exists but the file does not yet, so the first reads fail.
    const fs::path path = make_temp_dir("naf") / "late.csv";
    NafCodeCache cache(path);
    EXPECT_THROW(cache.codes(), NafFileError);
    EXPECT_THROW(cache.label_for("01.11Z"), NafFileError);
    // Failed attempts are not counted as loads, and they must not leave an empty list behind that
    // later calls would take for the real one.
    EXPECT_EQ(cache.loads(), 0);

    write_file(path, "code,label\n01.11Z,Culture\n");
    EXPECT_EQ(cache.codes().size(), 1u);
    EXPECT_EQ(cache.label_for("01.11Z"), "Culture");

    // Loaded once: a later change of the file is not seen.
    write_file(path, "code,label\n01.11Z,Autre\n02.10Z,Sylviculture\n");
    EXPECT_EQ(cache.codes().size(), 1u);
    EXPECT_EQ(cache.label_for("01.11Z"), "Culture");
    EXPECT_EQ(cache.loads(), 1);
}

TEST(NafCodeCache, ConcurrentFirstCallsReadOnceAndShareTheList)
{
    std::string body = "code,label\n";
    // Builds 89 rows, for 10 to 98, with the last digit of the number repeated in the code: 42
    // gives "42.02Z" with the label "Activite 42", which each thread looks up.
    for (int i = 10; i < 99; ++i) body += std::to_string(i) + ".0" + std::to_string(i % 10) + "Z,Activite " + std::to_string(i) + "\n";
    NafCodeCache cache(csv_file(body));

    constexpr int kThreads = 8;
    // Both vectors have their full size before the threads start, so each thread writes only its
    // own element and no lock is needed.
    std::vector<const NafCodes*> seen(kThreads, nullptr);
    std::vector<std::string> labels(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop changes t while the threads are running.
        threads.emplace_back([&, t] {
            seen[t] = &cache.codes();
            labels[t] = cache.label_for("42.02Z");
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(cache.loads(), 1);
    for (int t = 0; t < kThreads; ++t) {
        // Equal addresses show that the threads received one shared list, not equal copies.
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(labels[t], "Activite 42");
    }
    EXPECT_EQ(seen[0]->size(), 89u);
}

}  // namespace
}  // namespace orsanel
