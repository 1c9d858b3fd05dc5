#pragma once

#include <filesystem>
#include <optional>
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

// A path as UTF-8 text, the encoding SQLite and libxlsxwriter expect for file names, and the
// one way back from UTF-8 text (a setting, a variable) to a path. Right on every system: a
// path built from a plain std::string reads it in the local code page on Windows.
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace orsanel

class QDate;

namespace orsanel {

// A date as YYYY-MM-DD.
std::string iso_date(const QDate& date);
// The calendar date written exactly YYYY-MM-DD; nothing for any other text.
std::optional<QDate> parse_iso_date(std::string_view text);

}  // namespace orsanel
