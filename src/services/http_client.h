#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orsanel {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A request that got no HTTP answer. `timed_out` tells a time-out apart from any other transport
// failure (name resolution, refused or reset connection, TLS, protocol); what() is libcurl's text.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(const std::string& message, bool timed_out)
        : std::runtime_error(message), timed_out_(timed_out)
    {
    }
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

// A blocking HTTP(S) GET client over one libcurl easy handle, so that consecutive requests reuse
// their connection. Certificates are verified and redirects are not followed. The time-out bounds
// connecting and any stall of the transfer (no byte for `timeout_seconds`), not the whole request.
// One instance belongs to one thread at a time.
class HttpClient {
public:
    explicit HttpClient(int timeout_seconds);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET url?params with the headers. Any status comes back as a response; only a failure to get
    // an answer throws HttpTransportError.
    HttpResponse get(const std::string& url, const HttpFields& params, const HttpFields& headers);

    // "a=1&b=x%20y": names and values percent-encoded, in the given order.
    static std::string encode_query(const HttpFields& params);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    int timeout_seconds_;
};

}  // namespace orsanel
