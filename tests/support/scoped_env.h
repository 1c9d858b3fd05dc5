#pragma once

#include <optional>
#include <string>

#include "utils/platform.h"

namespace orsanel::test {

// Sets (or, given nullopt, unsets) an environment variable for the life of a test and puts its
// previous value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), saved_(platform::get_env(name))
    {
        if (value) {
            platform::set_env(name, *value);
        } else {
            platform::unset_env(name);
        }
    }
    ~ScopedEnv()
    {
        if (saved_) {
            platform::set_env(name_, *saved_);
        } else {
            platform::unset_env(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace orsanel::test
