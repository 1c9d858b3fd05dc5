/*
 * Converts a value held as one of several kinds into the integer, real, text, JSON or yes/no view
 * a caller asks for. Each conversion tests the kinds in turn and ends in a neutral result (0,
 * empty text, null JSON, false) when none fits. Documents exist as a tree or as text; the text
 * form is parsed on first need, and copies of a value share that one parse.
 */
#include "utils/value.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace orsanel {

namespace {
const Json kNullJson;

std::string real_text(double v)
{
    // The 1e15 bound keeps the cast within long long. 12.0 gives "12.0"; 0.5 and 1e15 go to
    // to_chars, which writes the shortest text that reads back as the same double.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        // Whole reals print like Python's float repr (12.0), keeping them distinct from integers.
        std::ostringstream out;
        out << static_cast<long long>(v) << ".0";
        return out.str();
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}
}  // namespace

Value Value::json_text(std::string text)
{
    Value out;
    out.data_ = std::make_shared<const JsonText>(std::move(text));
    return out;
}

std::int64_t Value::as_int() const
{
    if (auto p = std::get_if<std::int64_t>(&data_)) return *p;
    if (auto p = std::get_if<double>(&data_)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<std::string>(&data_)) {
        std::int64_t out = 0;
        auto begin = p->data();
        auto end = p->data() + p->size();
        auto [ptr, ec] = std::from_chars(begin, end, out);
        // The whole text must be consumed: "42" gives 42, while "42 ", "+42" and "4.2" give 0.
        if (ec == std::errc() && ptr == end) return out;
        return 0;
    }
    return 0;
}

double Value::as_real() const
{
    if (auto p = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*p);
    if (auto p = std::get_if<double>(&data_)) return *p;
    if (auto p = std::get_if<std::string>(&data_)) {
        try {
            size_t used = 0;
            double v = std::stod(*p, &used);
            // Trailing characters give 0.0, as in as_int, but stod skips leading spaces, so " 1.5"
            // reads as 1.5.
            return used == p->size() ? v : 0.0;
        } catch (...) {
            return 0.0;
        }
    }
    return 0.0;
}

std::string Value::as_text() const
{
    if (auto p = std::get_if<std::string>(&data_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&data_)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&data_)) return real_text(*p);
    if (auto p = std::get_if<std::shared_ptr<const Json>>(&data_)) return json_ascii(**p);
    if (auto p = json_text_ptr()) return *p;
    return {};
}

const Json& Value::as_json() const
{
    if (auto p = std::get_if<std::shared_ptr<const Json>>(&data_)) return **p;
    if (auto p = std::get_if<std::shared_ptr<const JsonText>>(&data_)) {
        const JsonText& held = **p;
        // Const callers on several threads may arrive together; call_once lets one parse while the
        // others wait. Text that does not parse leaves the held document null instead of throwing.
        std::call_once(held.parsed_once, [&held] {
            Json parsed = Json::parse(held.text, nullptr, false);
            if (!parsed.is_discarded()) held.parsed = std::move(parsed);
        });
        return held.parsed;
    }
    return kNullJson;
}

bool Value::truthy() const
{
    if (auto p = std::get_if<std::int64_t>(&data_)) return *p != 0;
    if (auto p = std::get_if<double>(&data_)) return *p != 0.0;
    if (auto p = std::get_if<std::string>(&data_)) return !p->empty();
    // Only null, {} and [] count as empty here, so a document holding 0 or "" is true.
    if (auto p = std::get_if<std::shared_ptr<const Json>>(&data_)) return !(*p)->empty();
    if (is_json()) return !as_json().empty();
    return false;
}

bool Value::operator==(const Value& other) const
{
    // Compares content across both document forms; the variant's own comparison would compare
    // pointers. Other kinds must match exactly, so integer 1 and real 1.0 differ.
    if (is_json() && other.is_json()) return as_json() == other.as_json();
    return data_ == other.data_;
}

std::string json_ascii(const Json& document)
{
    return document.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace orsanel
