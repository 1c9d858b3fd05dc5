#pragma once

#include <string>
#include <string_view>

namespace orsanel {

// Where the registry clients send their requests, and whether they may.
//
// An environment variable may replace a client's built-in address (tests, demos, a proxy). The
// API key goes with every Sirene request, so an address is accepted only when it is https://
// (any host), or http:// to this machine itself (127.0.0.0/8, localhost, [::1]).
class RegistryAddress {
public:
    // The variable's value, trimmed, when it is set and not empty; otherwise `built_in`.
    // Trailing slashes are removed either way.
    static std::string resolve(const char* variable, std::string_view built_in);

    static std::string without_trailing_slashes(std::string address);

    // Empty when requests may go to `url`; otherwise the French reason why not, naming
    // `service` (for instance "l'API Sirene").
    static std::string refusal(const std::string& url, std::string_view service);

    // 127.0.0.0/8 in dotted-quad form, "localhost" (any case) or "::1" (brackets allowed).
    static bool is_loopback_host(std::string_view host);
};

}  // namespace orsanel
