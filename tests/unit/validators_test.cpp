/*
 * Checks the text and date validators by running them over tables of inputs: good input must come
 * back trimmed and normalised, bad input must raise std::invalid_argument with the exact French
 * message. The table tests hold the expected results in Case, and the refusal tests go through
 * message_of, which turns the exception into text that can be compared. Empty or blank text counts
 * as valid for the text validators and gives an empty string. The tests share constants but no
 * state, so their order is free.
 */
#include <regex>
#include <stdexcept>
#include <string>

#include <QDate>
#include <gtest/gtest.h>

#include "utils/validators.h"

namespace orsanel {
namespace {

const char* const NAF_MESSAGE = "Code NAF invalide. Exemples attendus : 43.22B (NAF rev. 2) ou 62.10Y (NAF 2025)";
const char* const DEPARTMENT_MESSAGE = "Departement invalide. Exemple attendu : 69, 2A ou 971";
const char* const EMAIL_MESSAGE = "Adresse e-mail invalide. Exemple attendu : contact@entreprise.fr";
const char* const DATE_MESSAGE = "La date de debut doit etre inferieure ou egale a la date de fin.";
const char* const ISO_DATE_MESSAGE = "Date invalide. Exemple attendu : 2024-01-31";

// Runs the call and returns the text of the std::invalid_argument it throws. A call that succeeds
// gives "(no error)", which matches none of the messages above, so a wrongly accepted input fails
// the comparison and shows why. Any other exception type passes through and fails the test.
template <class F>
std::string message_of(F&& call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(no error)";
}

struct Case {
    const char* input;
    const char* expected;
};

TEST(NormalizeNaf, AcceptsAndNormalises)
{
    const Case cases[] = {
        {"4322b", "43.22B"}, {" 43.22B ", "43.22B"}, {"43.22b", "43.22B"}, {"\t01.11z\n", "01.11Z"},
        {"", ""},           {"   ", ""},          {"9900Z", "99.00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_naf(c.input), c.expected) << "input: '" << c.input << "'";
}

TEST(NormalizeNaf, RefusesMalformedCodes)
{
    // The dot may be missing, but nothing may replace or double it, and an extra character at
    // either end is refused.
    for (const char* input : {"43.2B", "432B", "43-22B", "4322BB", "43.22", "AB.CDE", "43..22B", "x43.22B", "43.22B1"}) {
        EXPECT_EQ(message_of([&] { normalize_naf(input); }), NAF_MESSAGE) << "input: '" << input << "'";
    }
}

TEST(ValidateDepartment, AcceptsKnownCodes)
{
    const Case cases[] = {
        {"2a", "2A"}, {" 69 ", "69"}, {"971", "971"}, {"976", "976"}, {"01", "01"}, {"20", "20"},
        {"95", "95"}, {"2B", "2B"}, {"", ""},       {"  ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_department(c.input), c.expected) << "input: '" << c.input << "'";
}

TEST(ValidateDepartment, RefusesOtherCodes)
{
    // Inner spaces are kept, so "9 71" does not become 971. Of the two-digit codes here, 00, 96
    // and 99 lie outside the accepted range.
    for (const char* input : {"977", "00", "96", "1", "99", "970", "984", "2C", "691", "A2", "9 71"}) {
        EXPECT_EQ(message_of([&] { validate_department(input); }), DEPARTMENT_MESSAGE) << "input: '" << input << "'";
    }
}

TEST(Patterns, MatchTheWholeTextInAnyCase)
{
    EXPECT_TRUE(std::regex_match("4322b", NAF_RE));
    EXPECT_TRUE(std::regex_match("43.22B", NAF_RE));
    // The pattern has no room for blanks, so the trimming seen in the NormalizeNaf tests has to
    // happen outside it.
    EXPECT_FALSE(std::regex_match("43.22B ", NAF_RE));
    EXPECT_FALSE(std::regex_match("x43.22B", NAF_RE));
    EXPECT_TRUE(std::regex_match("2b", DEPARTMENT_RE));
    // Each alternative is anchored, not only the first and the last.
    EXPECT_FALSE(std::regex_match("2A1", DEPARTMENT_RE));
    EXPECT_FALSE(std::regex_match("0101", DEPARTMENT_RE));
    EXPECT_FALSE(std::regex_match("9711", DEPARTMENT_RE));
}

TEST(ValidateDateRange, EqualDatesPassAndReversedDatesRaise)
{
    const QDate day(2024, 3, 15);
    EXPECT_NO_THROW(validate_date_range(day, day));
    EXPECT_NO_THROW(validate_date_range(day, day.addDays(1)));
    EXPECT_EQ(message_of([&] { validate_date_range(day.addDays(1), day); }), DATE_MESSAGE);
}

TEST(ValidateEmail, AcceptsAddressesAndEmptyText)
{
    const Case cases[] = {{"", ""},
                          {"   ", ""},
                          {" contact@entreprise.fr ", "contact@entreprise.fr"},
                          {"jean.dupont+devis@mail.societe.com", "jean.dupont+devis@mail.societe.com"},
                          {"A@B.FR", "A@B.FR"}};
    for (const auto& c : cases) EXPECT_EQ(validate_email(c.input), c.expected) << "input: '" << c.input << "'";
}

TEST(ValidateEmail, RefusesMalformedAddresses)
{
    for (const char* input : {"contact", "contact@", "@entreprise.fr", "contact@entreprise", "contact@@entreprise.fr",
                              "jean dupont@entreprise.fr", "contact@entreprise..fr", "contact@.fr", "contact@entreprise.fr."}) {
        EXPECT_EQ(message_of([&] { validate_email(input); }), EMAIL_MESSAGE) << "input: '" << input << "'";
    }
}

TEST(ValidateIsoDate, OnlyCalendarDatesWrittenYearMonthDayPass)
{
    for (const Case& c : {Case{"2024-01-31", "2024-01-31"}, Case{" 2024-02-29\t", "2024-02-29"}, Case{"", ""},
                          Case{"   ", ""}}) {
        EXPECT_EQ(validate_iso_date(c.input), c.expected) << c.input;
    }
    // 2023 has no 29 February. The entries that start with a valid date must fail as a whole, not
    // be cut to their first ten characters.
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-31", "31/01/2024", "2024-01-31T00:00",
                            "2024-01-31] OR siren:*", "*", "2024-01-3a"}) {
        EXPECT_EQ(message_of([&] { validate_iso_date(bad); }), ISO_DATE_MESSAGE) << bad;
    }
}

}  // namespace
}  // namespace orsanel
