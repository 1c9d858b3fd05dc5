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

// The band of an age, or nothing when the age earns no points.
ScoreCriterion age_criterion(std::int64_t age)
{
    if (age <= 30) return {"creee il y a 30 jours au plus", 30};
    if (age <= 90) return {"creee il y a 31 a 90 jours", 20};
    if (age <= 365) return {"creee il y a 91 a 365 jours", 10};
    return {};
}

}  // namespace

std::string priority_for_score(int score)
{
    if (score >= 70) return "haute";
    if (score >= 40) return "normale";
    return "basse";
}

std::string ScoreCriterion::text() const { return "+" + std::to_string(points) + " " + label; }

std::vector<ScoreCriterion> score_criteria(const Row& company)
{
    // Texts are compared as stored: a city made only of spaces still counts as present.
    auto text = [&](const char* name) { return company.text(name); };
    std::vector<ScoreCriterion> criteria;
    auto add_if = [&criteria](bool holds, ScoreCriterion criterion) {
        if (holds && criterion.points > 0) criteria.push_back(std::move(criterion));
    };

    add_if(to_upper_ascii(text("status")) == "A", {"active", 15});
    add_if(company.get("is_headquarters").truthy(), {"siege", 10});
    add_if(true, age_criterion(age_in_days(text("creation_date"))));

    const std::string staff = text("employee_range");
    add_if(!staff.empty() && staff != "00" && staff != "NN", {"effectif declare", 20});

    const std::string name = text("legal_name");
    add_if(!name.empty() && name != "[ND]", {"nom public", 10});

    add_if(!text("address").empty() && !text("city").empty(), {"adresse et commune connues", 10});
    add_if(!text("naf_code").empty(), {"activite renseignee", 5});
    return criteria;
}

CompanyScore score_company(const Row& company)
{
    int score = 0;
    for (const auto& criterion : score_criteria(company)) score += criterion.points;
    score = std::min(score, 100);
    return {score, priority_for_score(score)};
}

}  // namespace orsanel
