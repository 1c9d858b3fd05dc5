#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orsanel {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string body;
    HttpFields headers;  // of the final answer, names as sent, values trimmed

    // The first value of a header (name compared without regard to case); empty when absent.
    std::string header(std::string_view name) const;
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

// A request cut short because the abort check asked for it.
class HttpAborted : public std::runtime_error {
public:
    HttpAborted() : std::runtime_error("transfert interrompu") {}
};

// A blocking HTTP(S) client (GET, and POST of a form) over one libcurl easy handle, so that consecutive requests reuse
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
    // POST url with the parameters as an application/x-www-form-urlencoded body (the form of
    // encode_query), for parameters too long for a request line; otherwise as get().
    HttpResponse post_form(const std::string& url, const HttpFields& params, const HttpFields& headers);

    // Checked while a transfer runs (at least about once a second, even when it stalls); when it
    // returns true the transfer is cut and get() throws HttpAborted. Called on get()'s thread.
    void set_abort_check(std::function<bool()> should_abort) { should_abort_ = std::move(should_abort); }

    // "a=1&b=x%20y": names and values percent-encoded, in the given order.
    static std::string encode_query(const HttpFields& params);

private:
    // `form`: the body of a POST; none for a GET.
    HttpResponse perform(const std::string& full_url, const std::string* form, const HttpFields& headers);

    struct Handle;
    std::unique_ptr<Handle> handle_;
    int timeout_seconds_;
    std::function<bool()> should_abort_;
};

}  // namespace orsanel
