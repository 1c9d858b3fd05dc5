#include <gtest/gtest.h>

#include "database/database.h"
#include "services/scheduled_run.h"
#include "support/scoped_env.h"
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

TEST(ReportSchedule, DueByWallClockDaysAcrossSummerTimeChanges)
{
    // The times are local wall-clock times: a week that holds a change of summer time lasts
    // 167 or 169 hours, and the report is still due at the same time of day.
    test::ScopedEnv zone("TZ", "Europe/Paris");
    const QDateTime winter(QDate(2024, 3, 25), QTime(12, 0));
    const QDateTime summer(QDate(2024, 4, 1), QTime(12, 0));
    if (winter.offsetFromUtc() != 3600 || summer.offsetFromUtc() != 7200) {
#ifdef _WIN32
        GTEST_SKIP() << "local time follows the system's time zone there, not TZ";
#else
        FAIL() << "TZ=Europe/Paris is not in effect";
#endif
    }
    struct Case {
        const char* last;
        const char* now;
        int interval;
        bool due;
    };
    const Case cases[] = {
        {"2024-03-25T08:00:10", "2024-04-01T08:00:30", 7, true},   // spring: 167 hours later
        {"2024-03-25T08:00:00", "2024-04-01T08:00:00", 7, true},   // exactly seven days
        {"2024-03-25T08:00:01", "2024-04-01T08:00:00", 7, false},  // one second more recent
        {"2024-10-21T08:00:30", "2024-10-28T08:00:10", 7, false},  // autumn: 169 hours, 20 s short
        {"2024-10-21T08:00:00", "2024-10-28T08:00:00", 7, true},
        {"2024-03-30T08:00:00", "2024-03-31T08:00:00", 1, true},   // the day of 23 hours
        {"2024-10-26T08:00:00", "2024-10-27T07:30:00", 1, false},  // 24 h 30 min later, not yet the same time
        {"2024-10-26T08:00:00", "2024-10-27T08:00:00", 1, true},   // the day of 25 hours
    };
    for (const auto& c : cases) {
        const QDateTime now = QDateTime::fromString(QString::fromLatin1(c.now), Qt::ISODate);
        ASSERT_TRUE(now.isValid()) << c.now;
        EXPECT_EQ(report_due(c.last, c.interval, now), c.due) << c.last << " -> " << c.now;
    }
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
