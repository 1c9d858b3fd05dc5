#include "services/registry_json.h"

namespace orsanel {

const Json& json_member(const Json& object, const char* key)
{
    static const Json null_json;
    if (!object.is_object()) return null_json;
    auto it = object.find(key);
    return it == object.end() ? null_json : *it;
}

bool json_is_empty(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return true;
    case Json::value_t::string:
        return value.get_ref<const std::string&>().empty();
    case Json::value_t::boolean:
        return !value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
        return value.get<double>() == 0.0;
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return value.empty();
    }
    return true;
}

bool json_too_deep(std::string_view text)
{
    std::size_t open = 0;       // lists and objects open around the current character
    bool just_opened = false;   // the last character outside white space opened one
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character, a quote included
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (just_opened) {
            just_opened = false;
            if (c == ']' || c == '}') {  // empty: no level
                --open;
                continue;
            }
            // Text that is no JSON at all stays "not JSON"; the check of the whole text reads it
            // without building anything.
            if (open > MAX_JSON_DEPTH) return Json::accept(text);
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++open;
            just_opened = true;
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return false;
}

std::optional<Json> parse_json(const std::string& body)
{
    if (json_too_deep(body)) return std::nullopt;
    Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

}  // namespace orsanel
