/*
 * Checks the settings paths and the small helpers for time, text, paths, values and rows. The path
 * tests change process-wide state, namely environment variables and the current folder, so scope
 * objects reset the paths and put the folder back. A variable has to be changed before the paths
 * are reset, or the new value may not be seen. The remaining tests call the helpers directly on
 * small inputs and compare exact results.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <QString>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/platform.h"
#include "utils/row.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// The paths of `settings` read again from the environment for the life of a test.
struct FreshPaths {
    // Declare it after the ScopedEnv that changes a variable, so that this reset comes once the
    // new value is in place. The second reset, in the destructor, keeps paths computed for one
    // test from reaching the next.
    FreshPaths() { settings::reset_paths_for_tests(); }
    ~FreshPaths() { settings::reset_paths_for_tests(); }
};

// The current folder changed for the life of a test.
struct ScopedCurrentFolder {
    // `saved` is initialised before the constructor body runs, so it holds the folder from before
    // the change.
    explicit ScopedCurrentFolder(const fs::path& folder) : saved(fs::current_path()) { fs::current_path(folder); }
    ~ScopedCurrentFolder() { fs::current_path(saved); }
    fs::path saved;
};

TEST(Settings, PathsLieUnderTheLocalApplicationDataFolder)
{
    // value() throws when LOCALAPPDATA is unset, so this test needs the variable to be set
    // beforehand.
    const fs::path base = path_from_utf8(platform::get_env("LOCALAPPDATA").value()) / "Orsanel";
    EXPECT_EQ(settings::BASE_DIR(), base);
    EXPECT_EQ(settings::DATA_DIR(), base / "data");
    EXPECT_EQ(settings::LOG_DIR(), base / "logs");
    EXPECT_EQ(settings::EXPORT_DIR(), base / "exports_output");
    EXPECT_EQ(settings::BACKUP_DIR(), base / "backups");
    EXPECT_EQ(settings::DB_PATH(), base / "data" / "orsanel.db");
    EXPECT_EQ(settings::APP_ICON_PATH(), settings::BUNDLE_DIR() / "resources" / "app.ico");
    EXPECT_EQ(settings::APP_LOGO_PATH(), settings::RESOURCE_DIR() / "logo.png");
}

// A null and an empty variable both lead to AppData/Local under the given home. The accented
// folder is compared with a UTF-16 literal, so the check does not depend on the platform's narrow
// encoding.
TEST(Settings, BaseFolderFallsBackToTheHomeFolder)
{
    const fs::path home = "/home/jeanne";
    EXPECT_EQ(settings::base_dir_for(nullptr, home), fs::path("/home/jeanne/AppData/Local/Orsanel"));
    EXPECT_EQ(settings::base_dir_for("", home), fs::path("/home/jeanne/AppData/Local/Orsanel"));
    EXPECT_EQ(settings::base_dir_for("/x/local", home), fs::path("/x/local/Orsanel"));
    EXPECT_EQ(settings::base_dir_for("C:/Users/Hélène/AppData/Local", home),
              fs::path(u"C:/Users/Hélène/AppData/Local/Orsanel"));
}

TEST(Settings, UnsetOrEmptyLocalAppDataCreatesFoldersUnderHome)
{
    // Run from an empty folder: an empty variable once put everything there.
    const fs::path current = test::make_temp_dir("current");
    ScopedCurrentFolder in_current(current);
    const fs::path base = path_from_utf8(platform::get_env("HOME").value()) / "AppData" / "Local" / "Orsanel";
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Removed on each pass, otherwise the folders made for the unset variable would satisfy
        // the checks for the empty one.
        fs::remove_all(base);
        test::ScopedEnv local_app_data("LOCALAPPDATA", value);
        FreshPaths fresh;
        settings::ensure_directories();
        EXPECT_EQ(settings::BASE_DIR(), base) << (value ? "empty" : "unset");
        for (const char* name : {"data", "logs", "exports_output", "backups"}) {
            EXPECT_TRUE(fs::is_directory(base / name)) << name;
        }
        // With an empty base, "data" or "logs" would be relative paths and would appear in the
        // current folder.
        EXPECT_TRUE(fs::is_empty(current));
    }
}

TEST(Settings, EnsureDirectoriesFailsWhenAFolderCannotBeCreated)
{
    // The base folder becomes a-file/Orsanel. No folder can be made below a regular file, so the
    // creation fails on every platform, whatever the user's rights.
    const fs::path blocker = test::make_temp_dir("blocker") / "a-file";
    test::write_file(blocker, "a file, not a folder");
    test::ScopedEnv local_app_data("LOCALAPPDATA", path_utf8(blocker));
    FreshPaths fresh;
    EXPECT_THROW(settings::ensure_directories(), fs::filesystem_error);
}

TEST(Settings, BundleFolderIsTheProgramsOwnFolderWhateverTheCurrentFolder)
{
    const fs::path program = platform::executable_path();
    // An empty path has an empty parent, which would make the comparisons below meaningless.
    ASSERT_FALSE(program.empty());
    const fs::path current = test::make_temp_dir("elsewhere");
    ScopedCurrentFolder in_current(current);
    // The variable is unset so that the folder has to come from the program's own location.
    test::ScopedEnv bundle("ORSANEL_BUNDLE_DIR", std::nullopt);
    FreshPaths fresh;
    // equivalent() compares the folders themselves and not their spelling, so a symbolic link or
    // another form of the same path still matches.
    EXPECT_TRUE(fs::equivalent(settings::BUNDLE_DIR(), program.parent_path())) << settings::BUNDLE_DIR();
    EXPECT_FALSE(fs::equivalent(settings::BUNDLE_DIR(), current));
    EXPECT_TRUE(fs::is_regular_file(settings::BUNDLE_DIR() / program.filename()));
    EXPECT_EQ(settings::RESOURCE_DIR(), settings::BUNDLE_DIR() / "resources");
}

// The key wins as soon as it is not empty, and trimming comes after that choice. An unset or empty
// key therefore gives way to the token, while a blank one is chosen and then trimmed to nothing.
TEST(Settings, EnvironmentKeyOrder)
{
    struct Case {
        const char* key;
        const char* token;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {"  abc  ", "token", "abc"},
        {nullptr, "  tok  ", "tok"},
        {"", " tok ", "tok"},
        {"   ", "tok", ""},  // set but blank: the token is not consulted
    };
    for (const auto& c : cases) {
        c.key ? platform::set_env("INSEE_API_KEY", c.key) : platform::unset_env("INSEE_API_KEY");
        c.token ? platform::set_env("INSEE_API_TOKEN", c.token) : platform::unset_env("INSEE_API_TOKEN");
        EXPECT_EQ(settings::env_api_key(), c.expected) << (c.key ? c.key : "(unset)");
    }
    // Leaves both variables unset for the tests that follow.
    platform::unset_env("INSEE_API_KEY");
    platform::unset_env("INSEE_API_TOKEN");
}

// 9.999 seconds must give 09 and not 10: the fraction is cut, not rounded. Once the clock is reset
// the time is unknown, so only the length is checked: 10 for the date, 1 for the space and 8 for
// the time.
TEST(Helpers, NowIsoDropsTheFractionOfASecond)
{
    set_clock([] { return QDateTime(QDate(2025, 3, 4), QTime(8, 5, 9, 999)); });
    EXPECT_EQ(now_iso(), "2025-03-04 08:05:09");
    set_clock(nullptr);
    EXPECT_EQ(now_iso().size(), 19u);
}

// Null gives an empty text in both types, numbers take their plain form, and the JSON boolean true
// is written "True" with a capital.
TEST(Helpers, CleanTurnsAnyValueIntoTrimmedText)
{
    EXPECT_EQ(clean(Value()), "");
    EXPECT_EQ(clean(Value("  Lyon \n")), "Lyon");
    EXPECT_EQ(clean(Value(12)), "12");
    EXPECT_EQ(clean(Value(2.5)), "2.5");
    EXPECT_EQ(clean(Json(nullptr)), "");
    EXPECT_EQ(clean(Json(" 69123 ")), "69123");
    EXPECT_EQ(clean(Json(42)), "42");
    EXPECT_EQ(clean(Json(true)), "True");
}

TEST(Helpers, PathsFromUtf8TextKeepEveryCharacter)
{
    struct Case {
        const char* utf8;
        const char16_t* utf16;
    };
    const Case cases[] = {
        {"C:\\Données\\Rapports", u"C:\\Données\\Rapports"},
        {"/home/zoë/exports_output", u"/home/zoë/exports_output"},
        {"rapports € 日本", u"rapports € 日本"},
        {"plain/ascii", u"plain/ascii"},
        {"", u""},
    };
    for (const auto& c : cases) {
        const fs::path path = path_from_utf8(c.utf8);
        // The path is checked against two independent decodings of the same text, the compiler's
        // UTF-16 literal and Qt's, and then converted back to UTF-8.
        EXPECT_EQ(path.u16string(), std::u16string(c.utf16)) << c.utf8;
        EXPECT_EQ(QString::fromStdU16String(path.u16string()), QString::fromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(path_utf8(path), c.utf8);
    }
}

// Members keep the order received, "b" before "a". A text converts to an integer only when the
// whole of it is a number, so "17a" gives 0 and not 17.
TEST(Values, TextFormAndJsonAreAscii)
{
    Json doc = Json::parse(R"({"b":"Société","a":1})");
    EXPECT_EQ(json_ascii(doc), R"({"b":"Soci\u00e9t\u00e9","a":1})");
    EXPECT_EQ(Value(doc).as_text(), json_ascii(doc));
    EXPECT_TRUE(Value(0).is_int());
    EXPECT_FALSE(Value(0).truthy());
    EXPECT_TRUE(Value("x").truthy());
    EXPECT_EQ(Value("17").as_int(), 17);
    EXPECT_EQ(Value("17a").as_int(), 0);
}

TEST(Rows, LookupByNameAndPositionAndMissingVersusNull)
{
    Row row{{"id", 3}, {"name", "Acme"}, {"siret", Value()}};
    EXPECT_EQ(row.get("name").as_text(), "Acme");
    EXPECT_EQ(row.at(0).as_int(), 3);
    // A column holding null is present: contains() tells it from a missing column, which is_null()
    // alone would not show.
    EXPECT_TRUE(row.contains("siret"));
    EXPECT_TRUE(row.get("siret").is_null());
    EXPECT_FALSE(row.contains("city"));
    row.set("city", "Lyon");
    EXPECT_EQ(row.columns().back(), "city");
    EXPECT_TRUE(row.remove("id"));
    // Removing "id" moves the later columns down one place, so "name" goes from position 1 to 0.
    // Positions kept from before a removal are no longer valid.
    EXPECT_EQ(row.index_of("name"), 0);
    EXPECT_THROW(row.at(9), std::out_of_range);

    // Rows sharing their column names stay independent when one gains a key.
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a"});
    Row first(names, {Value(1)});
    Row second(names, {Value(2)});
    // Adding a column must not write into the shared list of names, or `second` would have two
    // names for its single value.
    first.set("b", 5);
    EXPECT_FALSE(second.contains("b"));
    EXPECT_EQ(second.size(), 1u);
}

}  // namespace
