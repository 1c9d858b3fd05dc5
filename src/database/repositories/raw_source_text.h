#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
// The same without the quotes.
bool append_json_ascii_chars(std::string& out, std::string_view text);

// The number of characters at the start of `text` (of `n` bytes) that this form writes as they
// are: printable ASCII other than the quote and the backslash.
// Eight bytes at a time: registry texts are mostly plain ASCII.
inline size_t json_plain_run(const char* text, size_t n)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        // Flagged when a byte is at or above 0x80 or below 0x20, or is '"', '\\' or 0x7F.
        const std::uint64_t flagged = (word & kHighs) | ((word - 0x20 * kOnes) & ~word & kHighs) |
                                      zero_byte(word ^ ('"' * kOnes)) | zero_byte(word ^ ('\\' * kOnes)) |
                                      zero_byte(word ^ (0x7F * kOnes));
        if (flagged) break;
    }
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++i;
    }
    return i;
}

}  // namespace orsanel
