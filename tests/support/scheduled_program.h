#pragma once

#include <filesystem>
#include <string>

#include <QProcessEnvironment>

namespace orsanel::fake {
class FakeRegistry;
}

namespace orsanel::test {

// The environment of the program started as Windows' daily task starts it: no display, the
// per-user folder under `local_app_data`, the API key in the environment, and the registry
// addresses of the fake registry.
QProcessEnvironment scheduled_environment(const std::filesystem::path& local_app_data, const std::string& api_key,
                                          const fake::FakeRegistry& registry);

}  // namespace orsanel::test
