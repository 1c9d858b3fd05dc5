/*
 * Decodes query strings, logs each request and finds its scripted answer, meters the quota of a
 * key and writes answers out, with their stalls, trickles and padding. A handler calls receive
 * first, since last reads back what it logged, then may spend quota, and ends in send. The log,
 * scripts, quota and stop flag share one mutex that is not recursive: receive, last, spend_quota
 * and pause lock it themselves, so call them without holding it. send takes it only through pause.
 */
#include "registry_server.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <string_view>

namespace orsanel::fake {

namespace {

// "a%2Cb+c" becomes "a,b c". An escape that is cut short or has other characters than hex digits
// is kept as it stands, so decoding does not fail.
std::string percent_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Splits on & and = before decoding, so an encoded %26 or %3D stays inside its name or value.
// "a=1&&b" gives (a, 1) and (b, empty): empty items are dropped, repeated names kept.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& raw)
{
    std::vector<std::pair<std::string, std::string>> params;
    std::size_t start = 0;
    while (start <= raw.size() && !raw.empty()) {
        std::size_t end = raw.find('&', start);
        if (end == std::string::npos) end = raw.size();
        std::string item = raw.substr(start, end - start);
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string::npos) {
                params.emplace_back(percent_decode(item), "");
            } else {
                params.emplace_back(percent_decode(item.substr(0, eq)), percent_decode(item.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return params;
}

std::optional<std::size_t> parse_count(const std::string& text)
{
    // Twelve digits fit in stoull's range, so it cannot throw; the digit test below also refuses
    // the signs and spaces that stoull would accept.
    if (text.empty() || text.size() > 12) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
    return static_cast<std::size_t>(std::stoull(text));
}

std::string sirene_error_body(int status, const std::string& message)
{
    Json body;
    body["header"] = {{"statut", status}, {"message", message}};
    return body.dump();
}

std::optional<Answer> FakeRegistry::State::receive(Endpoint endpoint, const httplib::Request& req)
{
    ReceivedRequest r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
    r.params = parse_query(r.raw_query);
    if (req.method == "POST") {
        r.body = req.body;
        // Form parameters follow those of the query string, so a handler reads GET and POST alike.
        for (auto& p : parse_query(req.body)) r.params.push_back(std::move(p));
    }
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.remote_port = req.remote_port;
    std::lock_guard lock(mutex);
    auto& entries = log[endpoint];
    // Counts from 0 within the endpoint: the first request logged looks up index 0. A script for
    // that index wins over the one for all requests.
    std::size_t index = entries.size();
    entries.push_back(std::move(r));
    if (auto it = scripts.find({endpoint, index}); it != scripts.end()) return it->second;
    if (auto it = scripts_all.find(endpoint); it != scripts_all.end()) return it->second;
    return std::nullopt;
}


// Returns a copy, which stays valid once the lock is released and the log grows. The log must not
// be empty, so receive has to come first.
ReceivedRequest FakeRegistry::State::last(Endpoint endpoint)
{
    std::lock_guard lock(mutex);
    return log[endpoint].back();
}


// A sliding window of the accepted requests' times, per key. A refused request is not recorded, so
// retrying too early does not lengthen the wait.
std::optional<Answer> FakeRegistry::State::spend_quota(const std::string& key)
{
    std::lock_guard lock(mutex);
    if (behaviour.quota <= 0) return std::nullopt;
    std::int64_t now = clock ? clock() : std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch()).count();
    if (behaviour.arrival_delay_max.count() > 0) {
        arrival_draw = arrival_draw * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits of the draw are used because the low bits of such a generator repeat
        // quickly; the delay runs from 0 to the maximum less 1 ms.
        now += static_cast<std::int64_t>((arrival_draw >> 33) % static_cast<std::uint64_t>(behaviour.arrival_delay_max.count()));
    }
    auto& sent = quota_log[key];
    while (!sent.empty() && now - sent.front() >= behaviour.quota_window.count()) sent.pop_front();
    if (static_cast<int>(sent.size()) < behaviour.quota) {
        sent.push_back(now);
        return std::nullopt;
    }
    ++refusals;
    const std::int64_t free_at = sent.front() + behaviour.quota_window.count();
    // Rounded up, so that a client waiting this long is not early: with 9500 ms left, (9500 + 999)
    // / 1000 gives 10 s.
    const std::int64_t wait_s = (free_at - now + 999) / 1000;
    Answer a = Answer::sirene_error(429, "Too Many Requests");
    a.headers.emplace_back("X-Rate-Limit-Limit", std::to_string(behaviour.quota));
    a.headers.emplace_back("X-Rate-Limit-Remaining", "0");
    a.headers.emplace_back("X-Rate-Limit-Reset",
                           std::to_string(behaviour.reset_as_epoch ? (free_at + 999) / 1000 : wait_s));
    if (behaviour.retry_after_too) a.headers.emplace_back("Retry-After", std::to_string(wait_s));
    return a;
}


bool FakeRegistry::State::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex);
    // The lock is released during the wait, so other requests go on. The predicate ignores
    // spurious wake-ups and returns true at once if the server is already stopping.
    return wake.wait_for(lock, duration, [this] { return stopping; });
}


void FakeRegistry::State::send(const Answer& answer, httplib::Response& res)
{
    if (answer.stall_before.count() > 0 && pause(answer.stall_before)) return;
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (!answer.stall_after_bytes && answer.trickle_every.count() == 0 && answer.padding_bytes == 0) {
        res.set_content(answer.body, answer.content_type);
        return;
    }
    // The provider below runs after send has returned, when `answer` may be gone, so it shares
    // ownership of a copy of the body.
    auto body = std::make_shared<std::string>(answer.body);
    const std::size_t first = answer.stall_after_bytes ? std::min(*answer.stall_after_bytes, body->size())
                                                       : std::numeric_limits<std::size_t>::max();
    const auto stall_for = answer.stall_after_bytes ? answer.stall_for : std::chrono::milliseconds{0};
    const auto every = answer.trickle_every;
    const std::size_t pad_at = std::min(answer.padding_at, body->size());
    const std::size_t pad = answer.padding_bytes;
    res.set_content_provider(
        body->size() + pad, answer.content_type,
        [this, body, first, stall_for, every, pad_at, pad](size_t offset, size_t, httplib::DataSink& sink) {
            // Each call writes one piece, and the next call comes with the offset moved on.
            // Returning false when the server stops ends the answer short of its declared length.
            if (offset == first && stall_for.count() > 0 && pause(stall_for)) return false;
            if (every.count() > 0 && offset > 0 && pause(every)) return false;
            // What is sent from `offset`: the body before the padding, the padding, the rest.
            static const std::string letters(64 * 1024, 'A');
            // With a 10-byte body and 3 bytes of padding at 4: offset 0 sends body bytes 0 to 3,
            // offset 4 sends three letters, offset 7 resumes at body byte 7 - 3 = 4.
            std::string_view part;
            if (offset < pad_at) part = std::string_view(*body).substr(offset, pad_at - offset);
            else if (offset < pad_at + pad) part = std::string_view(letters).substr(0, std::min(letters.size(), pad_at + pad - offset));
            else part = std::string_view(*body).substr(offset - pad);
            // Ends the piece exactly at `first`, without which the stall test above, an equality,
            // could be stepped over.
            if (offset < first) part = part.substr(0, first - offset);
            if (every.count() > 0) part = part.substr(0, 1);
            return sink.write(part.data(), part.size());
        });
}

}  // namespace orsanel::fake
