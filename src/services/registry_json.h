#pragma once

#include <optional>
#include <string>

#include "utils/value.h"

namespace orsanel {

// Reading registry answers, whose members may be absent, null or of an unexpected type.

// The member `key` of `object`; a null JSON when `object` is not an object or lacks it.
const Json& json_member(const Json& object, const char* key);

// True for null, empty text, 0, false, and an empty list or object: the values a registry
// sends for "nothing here".
bool json_is_empty(const Json& value);

// The body decoded as JSON, or nullopt when it is not JSON.
std::optional<Json> parse_json(const std::string& body);

}  // namespace orsanel
