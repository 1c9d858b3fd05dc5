/*
 * Converts values, paths and dates to and from plain text. The clean overloads give empty text for
 * a missing value, and those for Value and Json hand over to each other for JSON and
 * floating-point content. The date functions share the single form YYYY-MM-DD.
 */
#include "utils/helpers.h"

#include <cctype>
#include <charconv>

#include <QDate>

#include "utils/clock.h"

namespace orsanel {

std::string now_iso()
{
    // Formatting by whole seconds drops the milliseconds rather than rounding them.
    return current_time().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

std::string trim(std::string_view text)
{
    auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t begin = 0;
    // `end` is one past the last kept character; text of white space alone brings `begin` up to
    // it, and the result is empty.
    size_t end = text.size();
    while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string to_upper_ascii(std::string_view text)
{
    std::string out(text);
    // The inner cast matters: std::toupper is undefined for negative values other than EOF, which
    // a signed char gives for bytes above 127.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string path_utf8(const std::filesystem::path& path)
{
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string iso_date(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")).toStdString(); }

std::optional<QDate> parse_iso_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Digits are checked one by one because std::from_chars would accept a minus sign and stop
    // silently at other characters.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    // For "2024-02-30" the parts are 2024, 2 and 30: the digits pass, and isValid refuses the day.
    QDate date(number(0, 4), number(5, 2), number(8, 2));
    if (!date.isValid()) return std::nullopt;
    return date;
}

std::string clean(std::string_view value) { return trim(value); }
std::string clean(const std::string& value) { return trim(value); }
// Tested first, as a std::string_view cannot be built from a null pointer.
std::string clean(const char* value) { return value ? trim(value) : std::string(); }

std::string clean(const Value& value)
{
    if (value.is_null()) return {};
    if (auto p = value.text_ptr()) return trim(*p);
    if (value.is_json()) return clean(value.as_json());
    return trim(value.as_text());
}

std::string clean(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::string:
        return trim(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        // Registries send booleans; their text form follows the original program's (True/False).
        return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    // Read as unsigned because values above 9223372036854775807 do not fit std::int64_t.
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return Value(value.get<double>()).as_text();
    default:
        return trim(json_ascii(value));
    }
}

}  // namespace orsanel
