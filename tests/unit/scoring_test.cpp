/*
 * Checks how a company record turns into a score, a priority and a list of earned criteria. The
 * creation date counts by its age, so the shared fixture fixes the clock at one day before each of
 * its tests, and the helpers count dates back from that same day. Tables of cases then drive
 * score_company() one rule at a time, companies holding several rules show that the points add up,
 * and the explained cases tie score_criteria() to the score that score_company() gives for the
 * same row.
 */
#include <string>
#include <vector>

#include <QDateTime>
#include <gtest/gtest.h>

#include "utils/clock.h"
#include "utils/scoring.h"

namespace orsanel {
namespace {

// The fixed clock and the relative dates both start here, so a company 45 days old is created on
// 2024-05-01 whenever the tests run. Moving this day also changes the first check of
// ScoreFollowsTheClock, whose date is written out.
const QDate TODAY(2024, 6, 15);

class ScoringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_clock([] { return QDateTime(TODAY, QTime(10, 30, 0)); });
    }
    // A clock set for one test must not outlive it: ScoreFollowsTheClock, for instance, leaves the
    // time in 2025 when it ends.
    void TearDown() override { set_clock(nullptr); }

    // Gives the yyyy-MM-dd form that the scoring reads. A negative count gives a future day: -10
    // is 2024-06-25.
    static std::string days_ago(int days) { return TODAY.addDays(-days).toString(Qt::ISODate).toStdString(); }
};

TEST_F(ScoringTest, EmptyCompanyScoresZeroAndLowPriority)
{
    auto result = score_company(Row());
    EXPECT_EQ(result.score, 0);
    EXPECT_EQ(result.priority, "basse");
}

TEST_F(ScoringTest, FullExampleAddsEveryCriterion)
{
    // 15 (active) + 10 (head office) + 20 (45 days old) + 20 (staff) + 10 (name) + 10 (place) + 5
    // (activity) = 90.
    Row company{{"status", "A"},         {"is_headquarters", 1},          {"creation_date", days_ago(45)},
                {"employee_range", "03"}, {"legal_name", "ACME SARL"},     {"address", "1 RUE DE LA PAIX"},
                {"city", "PARIS"},        {"naf_code", "62.01Z"}};
    auto result = score_company(company);
    EXPECT_EQ(result.score, 90);
    EXPECT_EQ(result.priority, "haute");

    // Only the age band moves, from 20 to 30 points, which takes the total from 90 to 100.
    company.set("creation_date", days_ago(3));
    EXPECT_EQ(score_company(company).score, 100);
}

struct AgeCase {
    int days_ago;
    int points;
};

// Takes the clock from ScoringTest and the parameter from WithParamInterface. TestWithParam would
// not do here, as it would bring in a second ::testing::Test base.
class ScoringAgeTest : public ScoringTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(ScoringAgeTest, CreationAgeEarnsItsBand)
{
    // With the date as the only column, the score is the points of the age band and nothing else.
    Row company{{"creation_date", days_ago(GetParam().days_ago)}};
    EXPECT_EQ(score_company(company).score, GetParam().points);
}

// Both ends of each band are tried: day 30 is the last worth 30 points and day 31 the first worth
// 20, then 90 and 91, then 365 and 366, where the points stop.
INSTANTIATE_TEST_SUITE_P(Bands, ScoringAgeTest,
                         ::testing::Values(AgeCase{0, 30}, AgeCase{30, 30}, AgeCase{31, 20}, AgeCase{90, 20},
                                           AgeCase{91, 10}, AgeCase{365, 10}, AgeCase{366, 0},
                                           AgeCase{-10, 30}));  // a future date counts as brand new

TEST_F(ScoringTest, UnreadableCreationDatesEarnNothing)
{
    // Near misses of the accepted form: day first, a month without its zero, a day February does
    // not have, a time after the date, a space before it. None is repaired, and none raises an
    // error.
    for (const char* date : {"15/06/2024", "2024-6-15", "2024-02-30", "2024-06-15 00:00:00", " 2024-06-15", "", "ND"}) {
        EXPECT_EQ(score_company(Row{{"creation_date", date}}).score, 0) << date;
    }
    EXPECT_EQ(score_company(Row{{"creation_date", nullptr}}).score, 0);
}

TEST_F(ScoringTest, ScoreFollowsTheClock)
{
    // The row stays the same while its age grows: 14 days on 2024-06-15 (30 points), 61 days on
    // 2024-08-01 (20), 366 days on 2025-06-02 (0). The age must therefore be worked out from the
    // clock at each call.
    Row company{{"creation_date", "2024-06-01"}};
    EXPECT_EQ(score_company(company).score, 30);
    set_clock([] { return QDateTime(QDate(2024, 8, 1), QTime(9, 0)); });
    EXPECT_EQ(score_company(company).score, 20);
    set_clock([] { return QDateTime(QDate(2025, 6, 2), QTime(9, 0)); });
    EXPECT_EQ(score_company(company).score, 0);
}

struct CriterionCase {
    const char* name;
    Row company;
    int points;
};

class ScoringCriterionTest : public ScoringTest, public ::testing::WithParamInterface<CriterionCase> {};

TEST_P(ScoringCriterionTest, SingleCriterionPoints)
{
    EXPECT_EQ(score_company(GetParam().company).score, GetParam().points) << GetParam().name;
}

// Each row bears on one criterion, so no other rule can hide a wrong result. The comparisons
// differ by column: "a" counts as active but "nn" is not taken for "NN", and "A " is not trimmed.
// A place needs both address and city, though a city of spaces is enough.
INSTANTIATE_TEST_SUITE_P(
    Criteria, ScoringCriterionTest,
    ::testing::Values(CriterionCase{"active", Row{{"status", "A"}}, 15},
                      CriterionCase{"active small letter", Row{{"status", "a"}}, 15},
                      CriterionCase{"closed", Row{{"status", "F"}}, 0},
                      CriterionCase{"active with space", Row{{"status", "A "}}, 0},
                      CriterionCase{"head office", Row{{"is_headquarters", 1}}, 10},
                      CriterionCase{"not head office", Row{{"is_headquarters", 0}}, 0},
                      CriterionCase{"head office null", Row{{"is_headquarters", nullptr}}, 0},
                      CriterionCase{"staff 01", Row{{"employee_range", "01"}}, 20},
                      CriterionCase{"staff 00", Row{{"employee_range", "00"}}, 0},
                      CriterionCase{"staff NN", Row{{"employee_range", "NN"}}, 0},
                      CriterionCase{"staff nn small letters", Row{{"employee_range", "nn"}}, 20},
                      CriterionCase{"staff empty", Row{{"employee_range", ""}}, 0},
                      CriterionCase{"named", Row{{"legal_name", "DUPONT"}}, 10},
                      CriterionCase{"name not public", Row{{"legal_name", "[ND]"}}, 0},
                      CriterionCase{"located", Row{{"address", "2 RUE X"}, {"city", "LYON"}}, 10},
                      CriterionCase{"city of spaces", Row{{"address", "2 RUE X"}, {"city", "   "}}, 10},
                      CriterionCase{"address without city", Row{{"address", "2 RUE X"}}, 0},
                      CriterionCase{"city without address", Row{{"city", "LYON"}, {"address", ""}}, 0},
                      CriterionCase{"classified", Row{{"naf_code", "47.11B"}}, 5},
                      CriterionCase{"unclassified", Row{{"naf_code", nullptr}}, 0}));

// No fixture is needed, since the priority depends on the number alone. The pairs 39/40 and 69/70
// sit on each side of the two thresholds.
TEST(ScoringPriorityTest, ThresholdsPickThePriority)
{
    EXPECT_EQ(priority_for_score(69), "normale");
    EXPECT_EQ(priority_for_score(70), "haute");
    EXPECT_EQ(priority_for_score(39), "basse");
    EXPECT_EQ(priority_for_score(40), "normale");
    EXPECT_EQ(priority_for_score(100), "haute");
    EXPECT_EQ(priority_for_score(0), "basse");
}

TEST_F(ScoringTest, PriorityComesFromTheComputedScore)
{
    // 15 + 10 + 20 + 5 = 50: normale; adding a name and a place gives 70: haute.
    Row company{{"status", "A"}, {"is_headquarters", 1}, {"employee_range", "11"}, {"naf_code", "10.71C"}};
    EXPECT_EQ(score_company(company).priority, "normale");
    company.set("legal_name", "BOULANGERIE");
    company.set("address", "3 PLACE");
    company.set("city", "NANTES");
    auto result = score_company(company);
    EXPECT_EQ(result.score, 70);
    EXPECT_EQ(result.priority, "haute");
}

// The criteria a company earns, as the prospect detail lists them: they name every rule that
// held, and their points are the score, for companies that together cover every rule and band.
struct ExplainedCase {
    const char* name;
    Row company;
    // In the order score_criteria() gives them, since two vectors are equal only when their order
    // matches too.
    std::vector<std::string> criteria;
};

class ScoringExplainedTest : public ScoringTest, public ::testing::WithParamInterface<ExplainedCase> {};

TEST_P(ScoringExplainedTest, CriteriaNameTheRulesAndSumToTheScore)
{
    const auto& param = GetParam();
    const auto criteria = score_criteria(param.company);
    std::vector<std::string> texts;
    int sum = 0;
    for (const auto& criterion : criteria) {
        texts.push_back(criterion.text());
        // A rule that does not hold is left out of the list, not listed with 0 points.
        EXPECT_GT(criterion.points, 0) << param.name;
        sum += criterion.points;
    }
    EXPECT_EQ(texts, param.criteria) << param.name;
    EXPECT_EQ(sum, score_company(param.company).score) << param.name;
}

// Everything but the age is worth 70 points, so `created` alone decides between the totals of 100,
// 90 and 80 in the cases below.
Row full_company(const std::string& created)
{
    return Row{{"status", "A"},         {"is_headquarters", 1},      {"creation_date", created},
               {"employee_range", "03"}, {"legal_name", "ACME SARL"}, {"address", "1 RUE DE LA PAIX"},
               {"city", "PARIS"},        {"naf_code", "62.01Z"}};
}

// The same count as the fixture's days_ago(), which is protected and so out of reach of the case
// table below.
std::string ago(int days) { return TODAY.addDays(-days).toString(Qt::ISODate).toStdString(); }

// The tests are named by index because the case names hold spaces and commas, which GoogleTest
// does not accept in a test name; param.name still shows in the failure messages.
INSTANTIATE_TEST_SUITE_P(
    Companies, ScoringExplainedTest,
    ::testing::Values(
        ExplainedCase{"empty", Row(), {}},
        ExplainedCase{"every rule, 3 days old",
                      full_company(ago(3)),
                      {"+15 active", "+10 siege", "+30 creee il y a 30 jours au plus", "+20 effectif declare",
                       "+10 nom public", "+10 adresse et commune connues", "+5 activite renseignee"}},
        ExplainedCase{"every rule, 45 days old",
                      full_company(ago(45)),
                      {"+15 active", "+10 siege", "+20 creee il y a 31 a 90 jours", "+20 effectif declare",
                       "+10 nom public", "+10 adresse et commune connues", "+5 activite renseignee"}},
        ExplainedCase{"every rule, 200 days old",
                      full_company(ago(200)),
                      {"+15 active", "+10 siege", "+10 creee il y a 91 a 365 jours", "+20 effectif declare",
                       "+10 nom public", "+10 adresse et commune connues", "+5 activite renseignee"}},
        ExplainedCase{"old, closed secondary establishment without staff",
                      Row{{"status", "F"}, {"is_headquarters", 0}, {"creation_date", ago(400)},
                          {"employee_range", "NN"}, {"legal_name", "[ND]"}, {"address", "2 RUE X"}, {"city", ""},
                          {"naf_code", "47.11B"}},
                      {"+5 activite renseignee"}},
        ExplainedCase{"small letters and a city of spaces",
                      Row{{"status", "a"}, {"employee_range", "nn"}, {"address", "2 RUE X"}, {"city", "  "}},
                      {"+15 active", "+20 effectif declare", "+10 adresse et commune connues"}},
        ExplainedCase{"unreadable date, head office",
                      Row{{"creation_date", "15/06/2024"}, {"is_headquarters", 1}, {"legal_name", "DUPONT"}},
                      {"+10 siege", "+10 nom public"}}),
    [](const ::testing::TestParamInfo<ExplainedCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace orsanel
