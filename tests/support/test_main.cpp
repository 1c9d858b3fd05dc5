// Common entry of every test program: an isolated per-user folder, no real home folder, no
// display, no API key from the developer's environment.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

#include "services/sirene_pacer.h"
#include "support/memory_credential_backend.h"
#include "support/test_environment.h"
#include "utils/credential_store.h"

namespace {

// Every test starts with the whole quota of Sirene requests, as it would in a process of its own.
class FreshSirenePacer : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { orsanel::SirenePacer::shared().reset(); }
};

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const fs::path& tmp = orsanel::test::process_temp_dir();
    fs::create_directories(tmp / "home");
    setenv("LOCALAPPDATA", (tmp / "localappdata").c_str(), 1);
    setenv("HOME", (tmp / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORSANEL_BUNDLE_DIR", ORSANEL_BINARY_DIR, 1);
    unsetenv("INSEE_API_KEY");
    unsetenv("INSEE_API_TOKEN");
    unsetenv("ORSANEL_SIRENE_BASE_URL");
    unsetenv("ORSANEL_BODACC_RECORDS_URL");

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSirenePacer);
    QApplication app(argc, argv);
    // No test reaches the developer's real credential store unless it installs one itself.
    orsanel::set_credential_backend(std::make_shared<orsanel::test::MemoryCredentialBackend>());
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (!std::getenv("ORSANEL_KEEP_TEST_FILES")) fs::remove_all(tmp, ec);
    return rc;
}
