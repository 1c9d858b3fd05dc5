#include "services/registry_address.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "utils/helpers.h"

namespace orsanel {

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Parsed by libcurl itself, so the host checked is the host that libcurl would contact.
bool parse_url(const std::string& url, UrlParts& parts)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto get = [&](CURLUPart part, std::string& out) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK || !text) return false;
        out = text;
        curl_free(text);
        return true;
    };
    return get(CURLUPART_SCHEME, parts.scheme) && get(CURLUPART_HOST, parts.host);
}

}  // namespace

std::string RegistryAddress::resolve(const char* variable, std::string_view built_in)
{
    std::string address(built_in);
    if (const char* value = std::getenv(variable); value) {
        std::string given = trim(value);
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
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (to_upper_ascii(name) == "LOCALHOST") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

std::string RegistryAddress::refusal(const std::string& url, std::string_view service)
{
    const std::string rule = " : seules les adresses https:// sont acceptees, ou http:// vers cette machine "
                             "(localhost, 127.0.0.1, [::1]).";
    UrlParts parts;
    if (!parse_url(url, parts)) return "Adresse de " + std::string(service) + " invalide" + rule;
    const std::string scheme = to_upper_ascii(parts.scheme);
    if (scheme == "HTTPS") return {};
    if (scheme == "HTTP" && is_loopback_host(parts.host)) return {};
    // Scheme and host only: whatever else the address holds stays out of the message.
    return "Adresse de " + std::string(service) + " refusee (" + parts.scheme + "://" + parts.host + ")" + rule;
}

}  // namespace orsanel
