/*
 * Checks the format, the level filter and the size-based rotation of the application log by
 * reading back the files it writes. Logging is shared by the whole process, so the fixture shuts
 * it down around each test and empties the log folder first. A test then prepares app.log if
 * needed, calls setup_logging, writes records and flushes before looking at the disk. The rotation
 * tests depend on exact byte counts, so changing the line format also means changing kPrefix.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/test_environment.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// "2026-01-02 03:04:05,678 | INFO | root | " is 40 bytes; the line ends with a line feed.
constexpr size_t kPrefix = 40;
constexpr size_t kLimit = 1000000;

// Number 0 is the current file, app.log; a rotated copy carries its number, so 2 gives app.log.2.
fs::path log_file(int n = 0)
{
    return settings::LOG_DIR() / (n == 0 ? std::string("app.log") : "app.log." + std::to_string(n));
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging stops before the folder is deleted, because Windows refuses to delete a file
        // that is still open.
        shutdown_logging();
        fs::remove_all(settings::LOG_DIR());
    }
    void TearDown() override { shutdown_logging(); }

    // Fills app.log with `size` bytes, attaches the log, then writes one record whose line is
    // `line_length` bytes long.
    void write_after(size_t size, size_t line_length)
    {
        // The file is filled before logging starts, so its existing bytes must count towards the
        // limit.
        test::write_file(log_file(), std::string(size, 'x'));
        setup_logging();
        // Takes away the prefix and the line feed: for a line of 100 bytes the message has 100 -
        // 40 - 1 = 59. The length must be at least 41, or the unsigned subtraction wraps round.
        get_logger()->info(std::string(line_length - kPrefix - 1, 'm'));
        get_logger()->flush();
    }
};

TEST_F(LoggerTest, LineHasFourFieldsWithMillisecondsAndUpperCaseLevel)
{
    setup_logging();
    get_logger()->info("Demarrage application");
    get_logger()->warn("attention");
    get_logger("services.sirene_service")->error("Erreur reseau API Sirene");
    // Debug is below the level written by default, so this record must not reach the file.
    get_logger()->debug("never written");
    get_logger()->flush();
    get_logger("services.sirene_service")->flush();

    std::string text = test::read_file(log_file());
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| (INFO|WARNING|ERROR) \| [a-z_.]+ \| .+\n)");
    std::sregex_iterator it(text.begin(), text.end(), line), end;
    EXPECT_EQ(std::distance(it, end), 3);
    EXPECT_NE(text.find(" | INFO | root | Demarrage application\n"), std::string::npos);
    EXPECT_NE(text.find(" | WARNING | root | attention\n"), std::string::npos);
    EXPECT_NE(text.find(" | ERROR | services.sirene_service | Erreur reseau API Sirene\n"), std::string::npos);
    EXPECT_EQ(text.find("never written"), std::string::npos);
}

TEST_F(LoggerTest, SecondSetupAddsNoOutput)
{
    setup_logging();
    setup_logging();
    get_logger()->info("une fois");
    get_logger()->flush();
    std::string text = test::read_file(log_file());
    EXPECT_EQ(text.find("une fois"), text.rfind("une fois"));
    // A second sink would write each record twice.
    EXPECT_EQ(get_logger()->sinks().size(), 1u);
}

TEST_F(LoggerTest, AppendsToAnExistingFile)
{
    test::write_file(log_file(), "earlier line\n");
    setup_logging();
    get_logger()->info("later");
    get_logger()->flush();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the old line still comes first.
    EXPECT_EQ(test::read_file(log_file()).rfind("earlier line\n", 0), 0u);
}

TEST_F(LoggerTest, RecordReachingTheLimitRotates)
{
    // 999,900 + 100 makes exactly 1,000,000, which already counts as full. The old content moves
    // to app.log.1 and the record starts a new file.
    write_after(kLimit - 100, 100);
    ASSERT_TRUE(fs::exists(log_file(1)));
    EXPECT_EQ(fs::file_size(log_file(1)), kLimit - 100);
    EXPECT_EQ(fs::file_size(log_file()), 100u);
}

TEST_F(LoggerTest, RecordOneByteShortOfTheLimitDoesNotRotate)
{
    // 999,899 + 100 is 999,999, one byte under the limit, so the record joins the existing file.
    write_after(kLimit - 101, 100);
    EXPECT_FALSE(fs::exists(log_file(1)));
    EXPECT_EQ(fs::file_size(log_file()), kLimit - 1);
}

TEST_F(LoggerTest, OversizedRecordOnEmptyFileIsWrittenWhole)
{
    // Rotating an empty file would gain nothing, so the record goes in whole although it exceeds
    // the limit alone.
    write_after(0, kLimit + 500);
    EXPECT_FALSE(fs::exists(log_file(1)));
    EXPECT_EQ(fs::file_size(log_file()), kLimit + 500);
}

TEST_F(LoggerTest, KeepsThreeRotatedCopies)
{
    setup_logging();
    auto log = get_logger();
    const std::string big(kLimit / 2, 'z');
    // Each line takes 500,041 bytes, so two never fit in one file. Twelve records cause eleven
    // rotations, far more than the three copies kept.
    for (int i = 0; i < 12; ++i) log->info(big);
    log->flush();
    EXPECT_TRUE(fs::exists(log_file(1)));
    EXPECT_TRUE(fs::exists(log_file(2)));
    EXPECT_TRUE(fs::exists(log_file(3)));
    EXPECT_FALSE(fs::exists(log_file(4)));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(settings::LOG_DIR())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

}  // namespace
