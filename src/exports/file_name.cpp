/*
 * Turns arbitrary text into one file name. A first pass walks the bytes, copying valid UTF-8
 * characters whole and putting "_" in place of the rest; the finished name is then shortened,
 * trimmed at its end and, if need be, prefixed. That order matters: shortening can leave a dot or
 * space at the end, and trimming can bring out a reserved name. Joining the result to a folder
 * relies on no separator surviving the first pass.
 */
#include "exports/file_name.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "utils/helpers.h"

namespace orsanel {

namespace {

// The length of the UTF-8 character at `at`, 0 when the bytes there are none.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned int code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are no text.
    static constexpr std::array<unsigned int, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    // For example E0 80 AF decodes to 0x2F, a "/", but three bytes must give at least 0x800, so it
    // is refused.
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool refused_in_names(unsigned char c)
{
    return c < 0x20 || c == 0x7F || std::string_view(R"(<>:"/\|?*)").find(static_cast<char>(c)) != std::string_view::npos;
}

// Windows opens a device, not a file, for these names whatever their extension.
bool device_name(std::string_view name)
{
    // Cut at the first dot, not the last: "nul.tar.gz" gives "NUL".
    std::string stem = to_upper_ascii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

}  // namespace

std::string safe_file_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8_length(name, i);
        if (length == 0 || (length == 1 && refused_in_names(static_cast<unsigned char>(name[i])))) {
            out += '_';
            // Only one byte is passed over, so the text after a stray byte is kept: E9 followed by
            // "t" gives "_t".
            ++i;
            continue;
        }
        out.append(name.substr(i, length));
        i += length;
    }
    if (out.size() > MAX_FILE_NAME_BYTES) {
        // The extension stays, when there is a short one; the cut falls between characters.
        const std::size_t dot = out.rfind('.');
        const std::string extension = dot != std::string::npos && out.size() - dot <= 10 ? out.substr(dot) : std::string();
        // With ".xlsx" this starts at 195. out[keep] is the first byte dropped: while it is a
        // continuation byte, the cut would split a character and moves back.
        std::size_t keep = MAX_FILE_NAME_BYTES - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
        out = out.substr(0, keep) + extension;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // "NUL. " arrives here as "NUL" and becomes "_NUL"; ".." arrives empty and becomes "_".
    if (out.empty() || out.find_first_not_of('.') == std::string::npos || device_name(out)) out.insert(0, "_");
    return out;
}

std::filesystem::path file_in_folder(const std::filesystem::path& folder, std::string_view name)
{
    return folder / path_from_utf8(safe_file_name(name));
}

}  // namespace orsanel
