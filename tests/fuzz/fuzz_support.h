#pragma once

// Shared by the fuzz targets: a broken promise is reported as a crash, which libFuzzer records
// with the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"

namespace orsanel::fuzz {

[[noreturn]] inline void broken(const std::string& promise)
{
    std::fprintf(stderr, "\nBROKEN PROMISE: %s\n", promise.c_str());
    std::abort();
}

inline void require(bool holds, const std::string& promise)
{
    if (!holds) broken(promise);
}

// The readers look NAF labels up in the resources copied into the build folder.
inline void use_built_resources()
{
    setenv("ORSANEL_BUNDLE_DIR", ORSANEL_BINARY_DIR, 1);
    settings::reset_paths_for_tests();
}

}  // namespace orsanel::fuzz
