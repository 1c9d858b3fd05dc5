#include "database/repositories/raw_source_text.h"

namespace orsanel {

std::string raw_source_text(const Row& record)
{
    int position = record.index_of("raw_source");
    if (position < 0) return "{}";
    const Value& value = record.at(static_cast<size_t>(position));
    if (value.is_json()) return json_ascii(value.as_json());
    if (value.is_null()) return "null";
    if (value.is_int()) return std::to_string(value.as_int());
    if (value.is_real()) return json_ascii(Json(value.as_real()));
    return json_ascii(Json(value.as_text()));
}

}  // namespace orsanel
