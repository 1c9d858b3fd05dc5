/*
 * Picks the base address of a service and decides whether it is acceptable. resolve() takes an
 * environment variable over the built-in address, and refusal() returns an empty text for an
 * accepted address or a French message otherwise. HTTPS passes with any host, plain HTTP only with
 * a loopback one. Numeric hosts are turned into bytes first, so different spellings of one address
 * compare equal.
 */
#include "services/registry_address.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel {

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Parsed by libcurl itself, so the host checked is the host that libcurl would contact.
bool parse_url(const std::string& url, UrlParts& parts)
{
    // With flags 0 libcurl guesses no scheme, so "localhost/api" fails to parse instead of being
    // taken as http.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto get = [&](CURLUPart part, std::string& out) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK || !text) return false;
        out = text;
        // curl_url_get() allocates the text, which must go back through curl_free() once copied.
        curl_free(text);
        return true;
    };
    return get(CURLUPART_SCHEME, parts.scheme) && get(CURLUPART_HOST, parts.host);
}

// Numeric addresses read here, the same on every system (the system's inet_pton lives in
// different headers on Windows). The forms are those of inet_pton: four decimal parts without
// leading zeros; eight hexadecimal groups, "::" standing once for one or more zero groups, the
// last two groups possibly written as a dotted IPv4 address.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text)
{
    std::array<std::uint8_t, 4> bytes{};
    size_t part = 0;
    size_t at = 0;
    while (part < 4) {
        size_t digits = 0;
        unsigned value = 0;
        // Stopping at four digits keeps the value at 9999 or less, so it cannot overflow, while
        // "1000" is still read far enough to be refused as above 255.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        // text[at - digits] is the first digit of the part: "0" passes, "01" does not.
        if (digits == 0 || value > 255 || (digits > 1 && text[at - digits] == '0')) return std::nullopt;
        bytes[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
    }
    if (at != text.size()) return std::nullopt;
    return bytes;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text)
{
    // Groups written left of "::" go to `before`, those right of it to `after`; "fe80::1" gives
    // {fe80} and {1}. Without "::" everything lands in `before`.
    std::array<std::uint16_t, 8> before{};
    std::array<std::uint16_t, 8> after{};
    size_t count_before = 0;
    size_t count_after = 0;
    bool compressed = false;
    size_t at = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        at = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (at < text.size()) {
        auto& groups = compressed ? after : before;
        auto& count = compressed ? count_after : count_before;
        // A dotted IPv4 tail fills the last two groups.
        const size_t end = text.find(':', at);
        const std::string_view piece = text.substr(at, end - at);  // to the end when no colon follows
        if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            auto v4 = parse_ipv4(piece);
            if (!v4 || count_before + count_after + 2 > 8) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            at = text.size();
            break;
        }
        // Four digits at most fit the 16-bit value, and the count check keeps the writes inside
        // the arrays. An empty piece comes from input such as ":::".
        if (piece.empty() || piece.size() > 4 || count_before + count_after >= 8) return std::nullopt;
        std::uint16_t value = 0;
        for (char c : piece) {
            const int digit = hex(c);
            if (digit < 0) return std::nullopt;
            value = static_cast<std::uint16_t>(value << 4 | digit);
        }
        groups[count++] = value;
        at += piece.size();
        if (at == text.size()) break;
        ++at;  // the colon
        // One colon is already consumed, so another one here means "::". It may end the text, as
        // in "1::", whereas "1:" is refused below.
        if (at < text.size() && text[at] == ':') {
            if (compressed) return std::nullopt;  // a second "::"
            compressed = true;
            ++at;
        } else if (at == text.size()) {
            return std::nullopt;  // a single colon at the end
        }
    }
    const size_t total = count_before + count_after;
    // "::" stands for at least one group, which leaves room for seven written ones; "::" alone has
    // none and gives sixteen zero bytes.
    if (compressed ? total > 7 : total != 8) return std::nullopt;
    std::array<std::uint16_t, 8> groups{};
    for (size_t i = 0; i < count_before; ++i) groups[i] = before[i];
    // Right-aligned, with the gap left at zero: for "::1" the single group goes to index 7.
    for (size_t i = 0; i < count_after; ++i) groups[8 - count_after + i] = after[i];
    std::array<std::uint8_t, 16> bytes{};
    for (size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return bytes;
}

}  // namespace

std::string RegistryAddress::resolve(const char* variable, std::string_view built_in)
{
    std::string address(built_in);
    if (const auto value = platform::get_env(variable)) {
        std::string given = trim(*value);
        // A variable that is blank after trimming counts as unset and keeps the built-in address.
        if (!given.empty()) address = std::move(given);
    }
    return without_trailing_slashes(std::move(address));
}

std::string RegistryAddress::without_trailing_slashes(std::string address)
{
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

bool RegistryAddress::is_loopback_host(std::string_view host)
{
    std::string name(host);
    // A URL writes an IPv6 host in brackets, which parse_ipv6() does not accept: "[::1]" becomes
    // "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (to_upper_ascii(name) == "LOCALHOST") return true;
    if (auto v4 = parse_ipv4(name)) return (*v4)[0] == 127;
    constexpr std::array<std::uint8_t, 16> ipv6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (auto v6 = parse_ipv6(name)) return *v6 == ipv6_loopback;
    return false;
}

std::string RegistryAddress::refusal(const std::string& url, std::string_view service)
{
    const std::string rule = " : seules les adresses https:// sont acceptees, ou http:// vers cette machine "
                             "(localhost, 127.0.0.1, [::1]).";
    UrlParts parts;
    if (!parse_url(url, parts)) return "Adresse de " + std::string(service) + " invalide" + rule;
    // Folded to upper case so that the comparisons below ignore how the scheme was written.
    const std::string scheme = to_upper_ascii(parts.scheme);
    if (scheme == "HTTPS") return {};
    if (scheme == "HTTP" && is_loopback_host(parts.host)) return {};
    // Scheme and host only: whatever else the address holds stays out of the message.
    return "Adresse de " + std::string(service) + " refusee (" + parts.scheme + "://" + parts.host + ")" + rule;
}

}  // namespace orsanel
