#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/row.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

TEST(Settings, PathsLieUnderTheLocalApplicationDataFolder)
{
    const fs::path base = fs::path(std::getenv("LOCALAPPDATA")) / "Orsanel";
    EXPECT_EQ(settings::BASE_DIR(), base);
    EXPECT_EQ(settings::DATA_DIR(), base / "data");
    EXPECT_EQ(settings::LOG_DIR(), base / "logs");
    EXPECT_EQ(settings::EXPORT_DIR(), base / "exports_output");
    EXPECT_EQ(settings::BACKUP_DIR(), base / "backups");
    EXPECT_EQ(settings::DB_PATH(), base / "data" / "orsanel.db");
    EXPECT_EQ(settings::APP_ICON_PATH(), settings::BUNDLE_DIR() / "resources" / "app.ico");
    EXPECT_EQ(settings::APP_LOGO_PATH(), settings::RESOURCE_DIR() / "logo.png");
}

TEST(Settings, BaseFolderFallsBackToTheHomeFolder)
{
    EXPECT_EQ(settings::base_dir_for(nullptr, "/home/jeanne"), fs::path("/home/jeanne/AppData/Local/Orsanel"));
    EXPECT_EQ(settings::base_dir_for("/x/local", "/home/jeanne"), fs::path("/x/local/Orsanel"));
}

TEST(Settings, UnsetLocalAppDataCreatesFoldersUnderHome)
{
    const char* saved = std::getenv("LOCALAPPDATA");
    const std::string keep = saved ? saved : "";
    unsetenv("LOCALAPPDATA");
    settings::reset_paths_for_tests();
    settings::ensure_directories();
    const fs::path base = fs::path(std::getenv("HOME")) / "AppData" / "Local" / "Orsanel";
    for (const char* name : {"data", "logs", "exports_output", "backups"}) {
        EXPECT_TRUE(fs::is_directory(base / name)) << name;
    }
    setenv("LOCALAPPDATA", keep.c_str(), 1);
    settings::reset_paths_for_tests();
}

TEST(Settings, EnsureDirectoriesFailsWhenAFolderCannotBeCreated)
{
    const char* saved = std::getenv("LOCALAPPDATA");
    const std::string keep = saved ? saved : "";
    const fs::path blocker = fs::temp_directory_path() / ("orsanel-blocker-" + std::to_string(::getpid()));
    { std::ofstream(blocker) << "a file, not a folder"; }
    setenv("LOCALAPPDATA", blocker.c_str(), 1);
    settings::reset_paths_for_tests();
    EXPECT_THROW(settings::ensure_directories(), fs::filesystem_error);
    fs::remove(blocker);
    setenv("LOCALAPPDATA", keep.c_str(), 1);
    settings::reset_paths_for_tests();
}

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
        c.key ? setenv("INSEE_API_KEY", c.key, 1) : unsetenv("INSEE_API_KEY");
        c.token ? setenv("INSEE_API_TOKEN", c.token, 1) : unsetenv("INSEE_API_TOKEN");
        EXPECT_EQ(settings::env_api_key(), c.expected) << (c.key ? c.key : "(unset)");
    }
    unsetenv("INSEE_API_KEY");
    unsetenv("INSEE_API_TOKEN");
}

TEST(Helpers, NowIsoDropsTheFractionOfASecond)
{
    set_clock([] { return QDateTime(QDate(2025, 3, 4), QTime(8, 5, 9, 999)); });
    EXPECT_EQ(now_iso(), "2025-03-04 08:05:09");
    set_clock(nullptr);
    EXPECT_EQ(now_iso().size(), 19u);
}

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
    EXPECT_TRUE(row.contains("siret"));
    EXPECT_TRUE(row.get("siret").is_null());
    EXPECT_FALSE(row.contains("city"));
    row.set("city", "Lyon");
    EXPECT_EQ(row.columns().back(), "city");
    EXPECT_TRUE(row.remove("id"));
    EXPECT_EQ(row.index_of("name"), 0);
    EXPECT_THROW(row.at(9), std::out_of_range);

    // Rows sharing their column names stay independent when one gains a key.
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a"});
    Row first(names, {Value(1)});
    Row second(names, {Value(2)});
    first.set("b", 5);
    EXPECT_FALSE(second.contains("b"));
    EXPECT_EQ(second.size(), 1u);
}

}  // namespace
