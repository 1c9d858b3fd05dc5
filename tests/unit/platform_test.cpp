// The calls that differ between Windows and Linux, behind utils/platform.h.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QString>
#include <gtest/gtest.h>

#include "support/test_environment.h"
#include "utils/helpers.h"
#include "utils/platform.h"

namespace fs = std::filesystem;

namespace orsanel {
namespace {

TEST(Platform, EnvironmentVariablesCarryUtf8Text)
{
    const char* name = "ORSANEL_TEST_PLATFORM_VARIABLE";
    // Clears whatever the surrounding environment may have set, so that the first check starts
    // from an absent variable.
    platform::unset_env(name);
    EXPECT_FALSE(platform::get_env(name).has_value());

    // The last value mixes characters that no single Western code page holds, so a conversion
    // through one would lose some of them.
    for (const char* value : {"C:\\Données\\Rapports", "plain", "€ 日本"}) {
        platform::set_env(name, value);
        EXPECT_EQ(platform::get_env(name).value_or("(unset)"), value);
        // Read back by another library the way it reads variables.
        EXPECT_EQ(qEnvironmentVariable(name), QString::fromUtf8(value));
    }
    platform::unset_env(name);
    EXPECT_FALSE(platform::get_env(name).has_value());
    EXPECT_FALSE(qEnvironmentVariableIsSet(name));
}

TEST(Platform, ExecutablePathIsTheRunningProgram)
{
    const fs::path program = platform::executable_path();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(program.is_absolute());
    // Compares the files themselves, not the spelling of the paths, so a link or another separator
    // does not matter. Qt needs a live application object to give its path.
    EXPECT_TRUE(fs::equivalent(program, fs::path(QCoreApplication::applicationFilePath().toStdU16String())));
}

TEST(Platform, OpenFileKeepsEveryCharacterOfThePath)
{
    const fs::path folder = test::make_temp_dir("open") / path_from_utf8("Données € 日本");
    fs::create_directories(folder);
    const fs::path file = folder / "app.log";
    for (const char* line : {"premiere\n", "seconde\n"}) {
        // The file is opened afresh for each line in append mode, so the second opening must keep
        // the first line.
        std::FILE* out = platform::open_file(file, "ab");
        ASSERT_NE(out, nullptr);
        std::fputs(line, out);
        std::fclose(out);
    }
    EXPECT_EQ(test::read_file(file), "premiere\nseconde\n");
    // Rebuilds the folder name from a UTF-16 literal, without path_from_utf8, so a name garbled by
    // that helper would not be found here.
    EXPECT_TRUE(fs::is_regular_file(folder.parent_path() / fs::path(u"Données € 日本") / "app.log"));
    // A missing folder gives a null pointer, not an exception, so callers must test the result.
    EXPECT_EQ(platform::open_file(folder / "absent" / "app.log", "rb"), nullptr);
}

}  // namespace
}  // namespace orsanel
