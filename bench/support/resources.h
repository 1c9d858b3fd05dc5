#pragma once

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace orsanel::bench {

// Benchmarks live one folder below the program, whose resources (the NAF list) lie beside it.
inline void use_build_resources()
{
    namespace fs = std::filesystem;
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    if (!std::getenv("ORSANEL_BUNDLE_DIR") && fs::exists(build / "resources")) {
        setenv("ORSANEL_BUNDLE_DIR", build.c_str(), 1);
    }
}

}  // namespace orsanel::bench
