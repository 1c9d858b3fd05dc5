#include "utils/scoring.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <QDate>

#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// Age given to a company whose creation date is unknown or unreadable: too old for any points.
constexpr std::int64_t UNKNOWN_AGE_DAYS = 99999;

// Reads exactly YYYY-MM-DD; anything else (day first, slashes, a time) is no date.
QDate read_calendar_date(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return {};
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return {};
    }
    return QDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2)));
}

std::int64_t age_in_days(const std::string& creation_date)
{
    QDate created = read_calendar_date(creation_date);
    if (!created.isValid()) return UNKNOWN_AGE_DAYS;
    return std::max<std::int64_t>(0, created.daysTo(current_time().date()));
}

int age_points(std::int64_t age)
{
    if (age <= 30) return 30;
    if (age <= 90) return 20;
    if (age <= 365) return 10;
    return 0;
}

}  // namespace

std::string priority_for_score(int score)
{
    if (score >= 70) return "haute";
    if (score >= 40) return "normale";
    return "basse";
}

CompanyScore score_company(const Row& company)
{
    // Texts are compared as stored: a city made only of spaces still counts as present.
    auto text = [&](const char* name) { return company.text(name); };

    int score = 0;
    if (to_upper_ascii(text("status")) == "A") score += 15;
    if (company.get("is_headquarters").truthy()) score += 10;
    score += age_points(age_in_days(text("creation_date")));

    const std::string staff = text("employee_range");
    if (!staff.empty() && staff != "00" && staff != "NN") score += 20;

    const std::string name = text("legal_name");
    if (!name.empty() && name != "[ND]") score += 10;

    if (!text("address").empty() && !text("city").empty()) score += 10;
    if (!text("naf_code").empty()) score += 5;

    score = std::min(score, 100);
    return {score, priority_for_score(score)};
}

}  // namespace orsanel
