#pragma once

#include <string>
#include <string_view>

#include "utils/value.h"

namespace orsanel {

// Local time as YYYY-MM-DD HH:MM:SS, fraction of a second dropped.
std::string now_iso();

// Any value as text: empty for a missing value, else its text without surrounding white space.
std::string clean(const Value& value);
std::string clean(const Json& value);
std::string clean(std::string_view value);
std::string clean(const std::string& value);
std::string clean(const char* value);

// Removes leading and trailing white space (spaces, tabs, line breaks).
std::string trim(std::string_view text);
std::string to_upper_ascii(std::string_view text);

}  // namespace orsanel
