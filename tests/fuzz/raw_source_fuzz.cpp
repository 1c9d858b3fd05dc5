// `raw_source` text: what we write for any document a registry reader accepts, or for any text,
// is pure ASCII JSON that reads back as the same value, and the fast writer's text is exactly
// the library's.
#include <algorithm>
#include <cstdint>
#include <string>

#include "database/repositories/raw_source_text.h"
#include "fuzz_support.h"
#include "services/registry_json.h"

using namespace orsanel;

namespace {

void require_ascii(const std::string& text)
{
    // The message is built only on failure: built for every character, it made this target
    // quadratic in the text's length.
    const bool ascii = std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    if (!ascii) fuzz::broken("pure ASCII: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (auto document = parse_json(input)) {
        const std::string text = raw_source_text(Row{{"raw_source", Value(*document)}});
        require_ascii(text);
        fuzz::require(Json::parse(text) == *document, "the document reads back: " + text);
        fuzz::require(text == json_ascii(*document), "the fast text is the library's: " + text);
    }
    // The same bytes as a text value, when they are UTF-8 (other bytes cannot survive as text).
    std::string probe;
    if (append_json_ascii_string(probe, input)) {
        const std::string text = raw_source_text(Row{{"raw_source", Value(input)}});
        require_ascii(text);
        fuzz::require(Json::parse(text) == Json(input), "the text reads back: " + text);
    }
    return 0;
}
