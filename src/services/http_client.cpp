/*
 * Sends blocking GET and form POST requests over one reused libcurl easy handle. Both public calls
 * build their text with the same percent-encoding and end in `perform`, which sets every option
 * afresh, runs the transfer and turns the outcome into a response or an exception. While it runs,
 * libcurl calls back into the body, header and progress functions, which share state with
 * `perform` through locals on its stack. A callback can only stop the transfer by its return
 * value, so it leaves a flag that `perform` reads afterwards to choose the exception.
 */
#include "services/http_client.h"

#include <cctype>
#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "utils/helpers.h"

namespace orsanel {

namespace {

// Clients may be built on several threads, and libcurl's global set-up must not run twice at once,
// hence the once flag.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    bool too_large = false;
};

// libcurl takes any return other than the byte count as a write error. The test comes before the
// append, so the body never passes the limit; one of exactly MAX_BODY_BYTES is accepted.
size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > HttpClient::MAX_BODY_BYTES) {
        sink->too_large = true;
        return 0;  // makes libcurl abort the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Notices a transfer where no byte moved either way for the whole time-out. libcurl's own low-speed
// check averages over a few seconds, so a small burst before a stall would delay it.
struct StallWatch {
    std::chrono::steady_clock::duration limit;
    const std::function<bool()>* should_abort = nullptr;
    bool aborted = false;
    // No real counter is negative, so the first progress call counts as movement and restarts the
    // clock.
    curl_off_t received = -1;
    curl_off_t sent = -1;
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
    bool stalled = false;
};

// The two unnamed parameters are the expected totals, which may be unknown. The abort check comes
// first, so a cancellation is noticed even on a call where bytes moved. With a limit of 20 s, a
// call 19 s after the last movement lets the transfer go on and one at 20 s stops it.
int watch_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto* watch = static_cast<StallWatch*>(user);
    if (*watch->should_abort && (*watch->should_abort)()) {
        watch->aborted = true;
        return 1;  // aborts the transfer
    }
    const auto now = std::chrono::steady_clock::now();
    if (received != watch->received || sent != watch->sent) {
        watch->received = received;
        watch->sent = sent;
        watch->last_move = now;
        return 0;
    }
    if (now - watch->last_move < watch->limit) return 0;
    watch->stalled = true;
    return 1;  // aborts the transfer
}

// Collects the header lines of the answer; a new status line (after a 100 Continue, say)
// starts the list again, so only the final answer's headers stay.
size_t write_header(char* data, size_t size, size_t count, void* user)
{
    auto* headers = static_cast<HttpFields*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splitting at the first colon keeps later ones in the value, as in a time of day. The
        // blank line that ends the headers has no colon and adds nothing.
        headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return bytes;
}

// Works byte by byte, so a UTF-8 "é" (C3 A9) becomes "%C3%A9" and a space "%20", not "+". The loop
// variable is unsigned because a negative char would break both isalnum and the index into `hex`.
std::string percent_encode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~Handle()
    {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(int timeout_seconds) : handle_(std::make_unique<Handle>()), timeout_seconds_(timeout_seconds)
{
    global_init();
    handle_->curl = curl_easy_init();
    if (!handle_->curl) throw HttpTransportError("initialisation de libcurl impossible", false);
}

// Defined here because the unique_ptr needs the complete Handle to destroy it.
HttpClient::~HttpClient() = default;

std::string HttpResponse::header(std::string_view name) const
{
    const std::string wanted = to_upper_ascii(name);
    for (const auto& [field, value] : headers)
        if (field.size() == wanted.size() && to_upper_ascii(field) == wanted) return value;
    return {};
}

std::string HttpClient::encode_query(const HttpFields& params)
{
    std::string out;
    for (const auto& [name, value] : params) {
        // Once a pair is written `out` holds at least its "=", so even an empty first name gets a
        // separator after it.
        if (!out.empty()) out += '&';
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

HttpResponse HttpClient::get(const std::string& url, const HttpFields& params, const HttpFields& headers)
{
    std::string full_url = url;
    // A url that already has a query is extended: "?a=1" with b=2 gives "?a=1&b=2".
    if (!params.empty()) full_url += (url.find('?') == std::string::npos ? '?' : '&') + encode_query(params);
    return perform(full_url, nullptr, headers);
}

HttpResponse HttpClient::post_form(const std::string& url, const HttpFields& params, const HttpFields& headers)
{
    // libcurl does not copy the POST body, so this string must outlive the blocking call to
    // `perform`.
    const std::string form = encode_query(params);
    HttpFields all = headers;
    all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return perform(url, &form, all);
}

HttpResponse HttpClient::perform(const std::string& full_url, const std::string* form, const HttpFields& headers)
{
    CURL* curl = handle_->curl;
    // Options stay on the handle between requests; reset what a request sets, keep the connections.
    curl_easy_reset(curl);

    struct curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // A large form would otherwise wait for a "100 Continue" the server may never send.
    if (form) list = curl_slist_append(list, "Expect:");
    // libcurl keeps only the pointer to the list; this owner holds it through the transfer and
    // frees it on the throwing paths too.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);

    Sink sink;
    // Otherwise the text of an earlier failure could be appended to this request's message.
    handle_->error[0] = '\0';
    // libcurl reads a zero time-out as its default or as no limit, and a zero stall limit would
    // end the transfer at once, so the least is one second.
    const long timeout = timeout_seconds_ > 0 ? timeout_seconds_ : 1;
    StallWatch watch{std::chrono::seconds(timeout), &should_abort_};
    HttpFields response_headers;
    curl_easy_setopt(curl, CURLOPT_URL, full_url.c_str());
    if (form) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
        // With the size given, libcurl does not look for a terminating zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer therefore comes back as a response, its Location among the headers.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // However steadily the bytes trickle, the request ends at its deadline.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout * DEADLINE_FACTOR);
    // A transfer that moves less than one byte a second for `timeout` seconds has stalled.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &watch_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    // libcurl calls the progress function only when this is off; without it neither cancellation
    // nor the stall watch would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution
    // The empty string offers every encoding libcurl was built with. The body callback receives
    // decoded bytes, so the size limit applies after decompression.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // pages of establishments compress well
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &write_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response_headers);

    // The handle still points at this call's locals after it returns; the reset at the start of
    // the next request drops them before they are used again.
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        // An abort and a stall give the same libcurl code, and an oversized body only a generic
        // write error, so the flags are read before the code.
        if (watch.aborted) throw HttpAborted();
        if (sink.too_large)
            throw HttpTransportError("reponse de plus de " + std::to_string(MAX_BODY_BYTES >> 20) + " Mo refusee", false,
                                     true);
        if (watch.stalled) throw HttpTransportError("aucune donnee recue pendant le delai", true);
        std::string message = curl_easy_strerror(code);
        if (handle_->error[0] != '\0') message += std::string(" (") + handle_->error + ")";
        throw HttpTransportError(message, code == CURLE_OPERATION_TIMEDOUT || watch.stalled);
    }
    HttpResponse response;
    // Reached for error statuses such as 404 or 500 too; judging them is left to the caller.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    response.headers = std::move(response_headers);
    return response;
}

}  // namespace orsanel
