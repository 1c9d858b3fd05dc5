/*
 * Builds the environment of a child process from a copy of the current one, which itself stays
 * unchanged. Inherited display, session bus, token and bundle settings are taken out first, then
 * the test's own folders, key and registry addresses are put in.
 */
#include "support/scheduled_program.h"

#include "fake_registry/fake_registry.h"

namespace orsanel::test {

QProcessEnvironment scheduled_environment(const std::filesystem::path& local_app_data, const std::string& api_key,
                                          const fake::FakeRegistry& registry)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // test_main sets QT_QPA_PLATFORM and ORSANEL_BUNDLE_DIR for the test process, and the child
    // would inherit both if they stayed here.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "INSEE_API_TOKEN", "ORSANEL_BUNDLE_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
        env.remove(QString::fromLatin1(name));
    }
#ifdef _WIN32
    // Windows always has a screen, so the fatal box would wait for a click nobody gives here.
    env.insert("QT_QPA_PLATFORM", "offscreen");
#endif
    env.insert("LOCALAPPDATA", QString::fromStdString(local_app_data.string()));
    env.insert("HOME", QString::fromStdString((local_app_data / "home").string()));
    env.insert("INSEE_API_KEY", QString::fromStdString(api_key));
    env.insert("ORSANEL_SIRENE_BASE_URL", QString::fromStdString(registry.sirene_base_url()));
    env.insert("ORSANEL_BODACC_RECORDS_URL", QString::fromStdString(registry.bodacc_records_url()));
    return env;
}

}  // namespace orsanel::test
