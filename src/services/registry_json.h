#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/value.h"

namespace orsanel {

// Reading registry answers, whose members may be absent, null or of an unexpected type.

// The member `key` of `object`; a null JSON when `object` is not an object or lacks it.
const Json& json_member(const Json& object, const char* key);

// True for null, empty text, 0, false, and an empty list or object: the values a registry
// sends for "nothing here".
bool json_is_empty(const Json& value);

// The deepest nesting that a registry answer may have: lists and objects holding something,
// one inside the other (an empty one adds no level), as the fast Sirene reader counts them at
// its own limit. Deeper documents are refused before anything walks them, since every walk of
// a document (writing it, copying it, collecting its leaves) goes one call deeper per level and
// a hostile answer would otherwise exhaust the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 1023;

// True when `text` is JSON nested deeper than MAX_JSON_DEPTH. Found without building the tree
// and without recursion.
bool json_too_deep(std::string_view text);

// The body decoded as JSON; nullopt when it is not JSON or is nested deeper than MAX_JSON_DEPTH.
std::optional<Json> parse_json(const std::string& body);

}  // namespace orsanel
