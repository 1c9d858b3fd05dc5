#pragma once

#include <string>
#include <string_view>

#include "utils/row.h"

namespace orsanel {

// The `raw_source` of a record as stored: pure-ASCII JSON text of the structured record, an
// empty object when the key is absent. A value that is not a document is written as its JSON
// form (a text becomes a JSON string), so that the column always holds valid JSON.
std::string raw_source_text(const Row& record);

// Exactly the text of json_ascii(document), made several times faster for large records.
std::string json_ascii_fast(const Json& document);

// Appends `text` as a JSON string in the same form: quoted, escaped, non-ASCII as \u escapes
// (surrogate pairs beyond the first plane). Returns false, having appended part of it, when
// `text` is not valid UTF-8.
bool append_json_ascii_string(std::string& out, std::string_view text);

}  // namespace orsanel
