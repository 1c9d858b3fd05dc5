#include <gtest/gtest.h>

#include "database/database.h"
#include "services/scheduled_run.h"
#include "support/test_environment.h"

using namespace orsanel;

namespace {

TEST(ReportSchedule, DueAtExactlyTheIntervalAndNotOneSecondLater)
{
    const QDateTime now(QDate(2025, 6, 30), QTime(8, 0, 0));
    struct Case {
        const char* last;
        int interval;
        bool due;
    };
    const Case cases[] = {
        {"2025-05-31T08:00:00", 30, true},   // exactly 30 x 24 hours before
        {"2025-05-31T08:00:01", 30, false},  // one second more recent
        {"2025-05-31 08:00:00", 30, true},   // a space instead of the T
        {"2025-05-31", 30, true},            // a date alone is its midnight
        {"2025-06-29", 1, true},
        {"2025-06-30", 1, false},
        {"2025-06-23T08:00:00.500", 7, false},
        {"", 30, true},
        {"pas une date", 30, true},
        {"2025-13-40T99:00:00", 30, true},
    };
    for (const auto& c : cases) EXPECT_EQ(report_due(c.last, c.interval, now), c.due) << c.last << " / " << c.interval;
}

TEST(ReportSchedule, IntervalAndWholeNumberSettings)
{
    Database db(test::make_temp_dir("sched") / "s.db");
    SettingsRepository settings(db.connect());
    EXPECT_EQ(report_interval_days(settings), 30);  // absent
    struct Case {
        const char* text;
        int interval;
    };
    for (const Case& c : {Case{"", 30}, Case{"7", 7}, Case{"90", 90}, Case{"0", 1}, Case{"-5", 1}, Case{" 12 ", 12}}) {
        settings.set("report_interval_days", c.text);
        EXPECT_EQ(report_interval_days(settings), c.interval) << c.text;
    }
    for (const char* bad : {"trente", "7.5", "1e3", "+", "99999999999999999999"}) {
        settings.set("report_interval_days", bad);
        EXPECT_THROW(report_interval_days(settings), std::invalid_argument) << bad;
    }
    settings.set("timeout", "");
    EXPECT_EQ(whole_number_setting(settings, "timeout", 20), 20);
    EXPECT_EQ(whole_number_setting(settings, "page_size", 1000), 1000);
}

}  // namespace
