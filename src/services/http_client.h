#pragma once

#include <cstddef>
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
// `too_large`: the answer passed HttpClient::MAX_BODY_BYTES and was cut off.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(const std::string& message, bool timed_out, bool too_large = false)
        : std::runtime_error(message), timed_out_(timed_out), too_large_(too_large)
    {
    }
    bool timed_out() const { return timed_out_; }
    bool too_large() const { return too_large_; }

private:
    bool timed_out_;
    bool too_large_;
};

// A request cut short because the abort check asked for it.
class HttpAborted : public std::runtime_error {
public:
    HttpAborted() : std::runtime_error("transfert interrompu") {}
};

// A blocking HTTP(S) client (GET, and POST of a form) over one libcurl easy handle, so that consecutive requests reuse
// their connection. Certificates are verified and redirects are not followed. The time-out bounds
// connecting and any stall of the transfer (no byte for `timeout_seconds`); the whole request,
// however slowly its bytes come, ends after DEADLINE_FACTOR times the time-out.
// One instance belongs to one thread at a time.
class HttpClient {
public:
    // A registry page of 1000 establishments is about 4 MB; a BODACC page of 100 records far
    // less. Eight times that, decompressed, and the transfer is cut before memory suffers.
    static constexpr std::size_t MAX_BODY_BYTES = 32u * 1024u * 1024u;
    // A page waits at most one time-out for its first byte; the rest of the deadline carries a
    // 4 MB page at 100 kB/s with the default time-out (20 s, so 60 s in all).
    static constexpr int DEADLINE_FACTOR = 3;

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
