// Any bytes read as the NAF code file: refused as no UTF-8 text, or read into pairs that are
// trimmed (the code upper-cased), and that a plain CSV writer's text of them reads back alike.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"

using namespace orsanel;

namespace {

std::string quoted(const std::string& field)
{
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    NafCodes codes;
    try {
        codes = read_naf_text(bytes);
    } catch (const NafFileError&) {
        return 0;
    }
    std::size_t lines = 1;
    for (char c : bytes)
        if (c == '\n' || c == '\r') ++lines;
    fuzz::require(codes.size() < lines, "at most one pair per line after the header");

    NafCodes kept;
    std::string written = "label,other,code\r\n";
    for (const auto& [code, label] : codes) {
        fuzz::require(code == to_upper_ascii(trim(code)), "code trimmed and upper-cased: " + code);
        fuzz::require(label == trim(label), "label trimmed: " + label);
        fuzz::require(label.find('\r') == std::string::npos, "line breaks read as \\n");
        if (code.empty() || label.empty()) continue;  // blank after trimming: a writer's text would drop them
        kept.emplace_back(code, label);
        written += quoted(label) + ",x," + quoted(code) + "\n";
    }
    fuzz::require(read_naf_text(written) == kept, "the pairs written as CSV read back the same");
    return 0;
}
