/*
 * Turns a record's structured source into the ASCII JSON text that gets stored. raw_source_text
 * picks the form by the kind of value it finds; documents go through json_ascii_fast, which walks
 * the tree recursively and appends to one string. Invalid UTF-8 anywhere makes each level return
 * false up to json_ascii_fast, which drops the partial text and starts again with json_ascii. The
 * functions share no state beyond the output string passed down.
 */
#include "database/repositories/raw_source_text.h"

#include <cstdint>

namespace orsanel {

namespace {

// The same text as json_ascii(), written directly: a search saves tens of thousands of records
// and the general serialiser is the largest single cost of the store. Returns false on invalid
// UTF-8, for which the caller falls back to json_ascii() and its replacement rules.
constexpr char kHex[] = "0123456789abcdef";

void append_u(std::string& out, std::uint32_t unit)
{
    char buffer[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                      kHex[unit & 0xF]};
    out.append(buffer, 6);
}

// Must accept the same bytes as json_plain_run: a byte accepted here but not there would give a
// run of 0 and the loop below would never advance.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

bool append_json_ascii_string(std::string& out, std::string_view text)
{
    out += '"';
    if (!append_json_ascii_chars(out, text)) return false;
    out += '"';
    return true;
}

bool append_json_ascii_chars(std::string& out, std::string_view text)
{
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (plain(c)) {
            const size_t run = json_plain_run(text.data() + i, n - i);
            out.append(text.data() + i, run);
            i += run;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: append_u(out, c); break;
            }
            ++i;
            continue;
        }
        size_t length;
        std::uint32_t point;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused instead of read past.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Refuses code points written with too many bytes (C0 80 decodes to 0 in two bytes), lone
        // surrogates and values above 0x10FFFF.
        if ((length == 2 && point < 0x80) || (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
            return false;
        }
        if (point <= 0xFFFF) {
            append_u(out, point);
        } else {
            point -= 0x10000;
            append_u(out, 0xD800 + (point >> 10));
            append_u(out, 0xDC00 + (point & 0x3FF));
        }
        i += length;
    }
    return true;
}

namespace {

// Recurses into objects and arrays. On false, `out` holds an unfinished piece that the caller must
// discard.
bool append_json(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (!append_json_ascii_string(out, it.key())) return false;
            out += ':';
            if (!append_json(out, it.value())) return false;
        }
        out += '}';
        return true;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            if (!append_json(out, item)) return false;
        }
        out += ']';
        return true;
    }
    case Json::value_t::string:
        return append_json_ascii_string(out, value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return true;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return true;
    case Json::value_t::null:
        out += "null";
        return true;
    default:
        // Reals and anything rarer: the library's own text.
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
        return true;
    }
}

}  // namespace

std::string json_ascii_fast(const Json& document)
{
    std::string out;
    out.reserve(4096);
    if (append_json(out, document)) return out;
    return json_ascii(document);
}

std::string raw_source_text(const Row& record)
{
    int position = record.index_of("raw_source");
    if (position < 0) return "{}";
    const Value& value = record.at(static_cast<size_t>(position));
    // JSON text already at hand is returned unchanged, without parsing or rewriting it.
    if (const std::string* text = value.json_text_ptr()) return *text;
    if (value.is_json()) return json_ascii_fast(value.as_json());
    if (value.is_null()) return "null";
    if (value.is_int()) return std::to_string(value.as_int());
    // Reals go straight to the general serialiser, since append_json would hand them to the
    // library anyway.
    if (value.is_real()) return json_ascii(Json(value.as_real()));
    return json_ascii_fast(Json(value.as_text()));
}

}  // namespace orsanel
