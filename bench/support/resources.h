#pragma once

#include <filesystem>

#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel::bench {

// Benchmarks live one folder below the program, whose resources (the NAF list) lie beside it.
inline void use_build_resources()
{
    namespace fs = std::filesystem;
    const fs::path build = platform::executable_path().parent_path().parent_path();
    if (!platform::get_env("ORSANEL_BUNDLE_DIR") && fs::exists(build / "resources")) {
        platform::set_env("ORSANEL_BUNDLE_DIR", path_utf8(build));
    }
}

}  // namespace orsanel::bench
