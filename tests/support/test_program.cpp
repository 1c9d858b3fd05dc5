// Common body of every test program: an isolated per-user folder, no real home folder, no
// display, no API key from the developer's environment.
#include "support/test_program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "services/sirene_pacer.h"
#include "support/memory_credential_backend.h"
#include "support/test_environment.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/platform.h"

namespace {

// Every test starts with the whole quota of Sirene requests, as it would in a process of its own.
class FreshSirenePacer : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { orsanel::SirenePacer::shared().reset(); }
};

}  // namespace

namespace orsanel::test {

int run_test_program(int argc, char** argv, const MakeApplication& make_application)
{
    namespace fs = std::filesystem;
    const fs::path& tmp = orsanel::test::process_temp_dir();
    fs::create_directories(tmp / "home");
    using orsanel::path_utf8;
    namespace platform = orsanel::platform;
    platform::set_env("LOCALAPPDATA", path_utf8(tmp / "localappdata"));
    platform::set_env("HOME", path_utf8(tmp / "home"));
    platform::set_env("USERPROFILE", path_utf8(tmp / "home"));
    platform::set_env("XDG_RUNTIME_DIR", path_utf8(tmp));
    platform::set_env("XDG_CONFIG_HOME", path_utf8(tmp / "config"));
#ifndef _WIN32
    // No test reaches the developer's own systemd: the systemctl found first answers as a user
    // manager that is not there. Tests of the timer put their own stand-in before it.
    fs::create_directories(tmp / "bin");
    {
        const fs::path tool = tmp / "bin" / "systemctl";
        std::FILE* file = platform::open_file(tool, "w");
        std::fputs("#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n", file);
        std::fclose(file);
        fs::permissions(tool, fs::perms::owner_all);
    }
    platform::set_env("PATH", path_utf8(tmp / "bin") + ":" + platform::get_env("PATH").value_or("/usr/bin:/bin"));
#endif
#ifdef _WIN32
    // No test reaches the user's own task scheduler: the schtasks started is a stand-in that fails.
    platform::set_env("ORSANEL_SCHTASKS", ORSANEL_FAKE_SCHTASKS);
    platform::set_env("FAKE_SCHTASKS_EXIT", "1");
    platform::set_env("FAKE_SCHTASKS_STDERR", orsanel::test::kSchtasksRefusal);
    // Qt's offscreen platform on Windows reads its fonts from one folder, by default an empty one
    // beside Qt; without fonts the PDFs it draws have no text at all.
    if (!platform::get_env("QT_QPA_FONTDIR")) {
        platform::set_env("QT_QPA_FONTDIR", platform::get_env("WINDIR").value_or("C:\\Windows") + "\\Fonts");
    }
#endif
    platform::set_env("QT_QPA_PLATFORM", "offscreen");
    // A desktop's screen, 1920x1080 (the platform's own is 800x600, where the window must shrink),
    // or the size given ("1366x768") for the tests of what fits on a screen.
    {
        const std::string screen = platform::get_env("ORSANEL_TEST_SCREEN").value_or("1920x1080");
        const auto x = screen.find('x');
        if (x != std::string::npos) {
            const fs::path config = tmp / "offscreen_screen.json";
            std::FILE* file = platform::open_file(config, "w");
            std::fprintf(file, R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %d, "height": %d, "logicalDpi": 96}]})",
                         std::atoi(screen.substr(0, x).c_str()), std::atoi(screen.substr(x + 1).c_str()));
            std::fclose(file);
#ifdef _WIN32
            // Qt splits the platform's arguments at every ':', a drive's too: the file is named from
            // its folder, the current one while the application is made.
            platform::set_env("QT_QPA_PLATFORM", "offscreen:configfile=" + path_utf8(config.filename()));
#else
            platform::set_env("QT_QPA_PLATFORM", "offscreen:configfile=" + path_utf8(config));
#endif
        }
    }
    platform::set_env("ORSANEL_BUNDLE_DIR", ORSANEL_PROGRAM_DIR);
    platform::unset_env("INSEE_API_KEY");
    platform::unset_env("INSEE_API_TOKEN");
    platform::unset_env("ORSANEL_SIRENE_BASE_URL");
    platform::unset_env("ORSANEL_BODACC_RECORDS_URL");

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSirenePacer);
    int rc = 0;
    if (GTEST_FLAG_GET(list_tests)) {
        // Listing the tests (ctest's discovery at build time) needs no Qt platform plugin.
        rc = RUN_ALL_TESTS();
    } else {
#ifdef _WIN32
        const fs::path previous = fs::current_path();
        fs::current_path(tmp);
#endif
        const auto app = make_application(argc, argv);
#ifdef _WIN32
        fs::current_path(previous);
#endif
        // No test reaches the developer's real credential store unless it installs one itself.
        orsanel::set_credential_backend(std::make_shared<orsanel::test::MemoryCredentialBackend>());
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    if (!platform::get_env("ORSANEL_KEEP_TEST_FILES")) fs::remove_all(tmp, ec);
    return rc;
}

}  // namespace orsanel::test
