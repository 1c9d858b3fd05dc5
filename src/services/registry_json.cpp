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

std::optional<Json> parse_json(const std::string& body)
{
    Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

}  // namespace orsanel
