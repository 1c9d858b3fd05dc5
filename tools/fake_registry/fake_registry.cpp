/*
 * Connects the public FakeRegistry calls to one State object that the server's threads share. The
 * constructor registers the routes, binds the port and starts a listening thread; each request on
 * a route then goes to a handler of State. Setters and getters work on that same State under its
 * mutex, while the port is fixed before the thread starts and is read without it. The Answer
 * factories only fill in plain values, which script() and script_all() store until they are
 * replaced or cleared.
 */
#include "fake_registry.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "registry_server.h"

namespace orsanel::fake {

namespace {

// sirene_base_url() spells out this path without its final "/siret", so the two must change
// together. bodacc_records_url() uses its constant directly.
constexpr const char* kSirenePath = "/api-sirene/3.11/siret";
constexpr const char* kBodaccPath = "/api/explore/v2.1/catalog/datasets/annonces-commerciales/records";

}  // namespace

// --- Answer ------------------------------------------------------------------------------

Answer Answer::json(int status, const Json& body)
{
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

Answer Answer::sirene_error(int status, const std::string& message)
{
    Answer a;
    a.status = status;
    a.body = sirene_error_body(status, message);
    return a;
}

Answer Answer::text(int status, const std::string& body)
{
    Answer a;
    a.status = status;
    a.body = body;
    a.content_type = "text/html;charset=utf-8";
    return a;
}

Answer Answer::redirect(int status, const std::string& location)
{
    Answer a;
    a.status = status;
    a.content_type = "text/html;charset=utf-8";
    a.body = "<html><body>Moved</body></html>";
    a.headers.emplace_back("Location", location);
    return a;
}

Answer Answer::rate_limited(std::optional<std::string> retry_after)
{
    Answer a = sirene_error(429, "Too Many Requests");
    if (retry_after) a.headers.emplace_back("Retry-After", *retry_after);
    return a;
}

Answer Answer::stall(std::chrono::milliseconds stall_for, std::size_t bytes_before)
{
    Answer a;
    a.status = 200;
    // A short page is padded with spaces just before its closing brace, so it stays valid JSON.
    // With bytes_before = 1000 and a page of 200 bytes, 1000 + 16 - 200 + 1 = 817 spaces go in and
    // the body ends at 1017 bytes.
    std::string body = sirene_page({Json{{"siren", "000000000"}, {"siret", "00000000000000"}}}, 1, 0).dump();
    // Long enough that the stall happens inside the body, whatever `bytes_before` is.
    if (body.size() <= bytes_before + 16) body.insert(body.size() - 1, bytes_before + 16 - body.size() + 1, ' ');
    a.body = std::move(body);
    a.stall_after_bytes = bytes_before;
    a.stall_for = stall_for;
    return a;
}

Answer Answer::trickle(std::chrono::milliseconds every, const std::vector<Json>& establishments)
{
    Answer a = json(200, sirene_page(establishments, static_cast<std::int64_t>(establishments.size()), 0));
    a.trickle_every = every;
    return a;
}

Answer Answer::long_name(std::size_t bytes, const std::string& siren, const std::string& siret)
{
    const Json establishment{{"siren", siren}, {"siret", siret}, {"uniteLegale", {{"denominationUniteLegale", ""}}}};
    // dump() without an indent writes no space after the colon, which the search below relies on.
    // The offset it finds is moved on by the 27 characters up to and including the opening quote,
    // so the padding lands inside the string.
    Answer a = json(200, sirene_page({establishment}, 1, 0));
    // Inside the empty denomination's quotes.
    a.padding_at = a.body.find(R"("denominationUniteLegale":"")") + std::string(R"("denominationUniteLegale":")").size();
    a.padding_bytes = bytes;
    return a;
}

// --- ReceivedRequest ----------------------------------------------------------------------

std::string ReceivedRequest::param(const std::string& name) const
{
    for (const auto& [k, v] : params)
        if (k == name) return v;
    // An absent parameter and one sent with an empty value both give an empty string; has_param()
    // tells them apart.
    return {};
}

bool ReceivedRequest::has_param(const std::string& name) const
{
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::string ReceivedRequest::header(const std::string& name) const
{
    auto lower = [](std::string s) {
        // tolower() is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast to unsigned char.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The map's own lookup is case-sensitive, so every name is compared in lower case instead. If
    // a header was sent several times, the first in the map's order is returned.
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == wanted) return v;
    return {};
}

// --- FakeRegistry ---------------------------------------------------------------------------

FakeRegistry::FakeRegistry(int port) : state_(std::make_unique<State>())
{
    // The handlers below keep this reference. It stays valid because the State lives on the heap
    // behind state_, and the destructor joins the listening thread before releasing it.
    auto& s = *state_;
    // Clients keep one connection for a whole search, as the real API lets them.
    s.server.set_keep_alive_max_count(1000000);
    s.server.set_keep_alive_timeout(5);
    s.server.Get(kSirenePath, [&s](const httplib::Request& req, httplib::Response& res) { s.handle_sirene(req, res); });
    // The form is read here: the library's own reading refuses forms above 8 kB, a limit of its
    // own that the real service does not share.
    s.server.Post(kSirenePath, [&s](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& content_reader) {
        // The request is const and its body arrives in pieces through the reader, so a copy
        // collects them. handle_sirene() then finds the whole form in body; returning true asks
        // for the next piece.
        httplib::Request with_body = req;
        content_reader([&with_body](const char* data, size_t length) {
            with_body.body.append(data, length);
            return true;
        });
        s.handle_sirene(with_body, res);
    });
    s.server.Get(kBodaccPath, [&s](const httplib::Request& req, httplib::Response& res) { s.handle_bodacc(req, res); });
    // The library's default adds SO_REUSEPORT, with which a second server may listen on the
    // same port and the system silently splits the connections between the two. SO_REUSEADDR
    // alone only lets a restarted server take its port back at once.
    // On Windows SO_REUSEADDR would let a second server take a port in use; there the port is
    // claimed for this server alone instead.
    s.server.set_socket_options([](socket_t sock) {
        // The library runs this on the new socket before binding it, so the callback has to be
        // registered before the bind calls below.
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    });
    // Cleared so that a value found after a failed bind does not come from some earlier call.
    errno = 0;
    if (port == 0) {
        s.port = s.server.bind_to_any_port("127.0.0.1");
    } else {
        // bind_to_port() only reports success or failure, so a failure becomes -1, and the check
        // below covers both ways of binding.
        s.port = s.server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (s.port <= 0) {
#ifdef _WIN32
        // Winsock reports through its own error slot, not errno; a port in use reads as elsewhere.
        const int error = WSAGetLastError();
        const std::string reason = error == WSAEADDRINUSE ? std::string(": Address already in use")
                                   : error                ? ": Winsock error " + std::to_string(error)
                                                          : std::string();
#else
        // Copied at once, since building the message may itself change errno.
        const int error = errno;
        const std::string reason = error ? std::string(": ") + std::strerror(error) : std::string();
#endif
        throw std::runtime_error("fake registry: cannot listen on 127.0.0.1" +
                                 (port ? ":" + std::to_string(port) : std::string()) + reason);
    }
    // listen_after_bind() blocks until the server stops, so it needs its own thread. The loop
    // below holds the constructor back until the server runs, so callers can connect at once and
    // the destructor stops a running server.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRegistry::~FakeRegistry()
{
    {
        // Set under the mutex, so that a thread which checks the flag under it before waiting on
        // wake cannot miss the notification.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Waiters are woken before the join; otherwise the join could last as long as a stall.
    state_->wake.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeRegistry::port() const { return state_->port; }
std::string FakeRegistry::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
std::string FakeRegistry::sirene_base_url() const { return base_url() + "/api-sirene/3.11"; }
std::string FakeRegistry::bodacc_records_url() const { return base_url() + kBodaccPath; }

void FakeRegistry::set_establishments(const std::vector<Json>& establishments)
{
    // behaviour() takes the mutex itself, so it is called before the lock below.
    const bool switched = behaviour().naf2025_switched;
    std::vector<ServedEstablishment> served;
    served.reserve(establishments.size());
    // Converted before locking, so a large set does not hold up other users of the mutex; only the
    // final move needs it.
    for (const auto& e : establishments) served.push_back(serve(e, switched));
    std::lock_guard lock(state_->mutex);
    state_->establishments = std::move(served);
}

std::size_t FakeRegistry::establishment_count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->establishments.size();
}

void FakeRegistry::require_api_key(const std::string& key)
{
    std::lock_guard lock(state_->mutex);
    state_->required_key = key;
}

void FakeRegistry::set_behaviour(const SireneBehaviour& behaviour)
{
    std::lock_guard lock(state_->mutex);
    // Compared before the old behaviour is overwritten. Passing true again rewrites nothing, and
    // going back to false leaves the rewritten texts as they are.
    const bool switching = behaviour.naf2025_switched && !state_->behaviour.naf2025_switched;
    state_->behaviour = behaviour;
    // Each call restarts the sequence of arrival delays, even when the seed is unchanged.
    state_->arrival_draw = behaviour.arrival_seed;
    // The switch is one way, as the registry's: the served answers are rewritten once.
    if (switching)
        for (auto& e : state_->establishments) e = serve(Json::parse(e.text), true);
}

SireneBehaviour FakeRegistry::behaviour() const
{
    std::lock_guard lock(state_->mutex);
    // Returns a copy: to change one switch, edit the copy and pass it back to set_behaviour().
    return state_->behaviour;
}

void FakeRegistry::set_clock(std::function<std::int64_t()> now_ms)
{
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(now_ms);
}

std::size_t FakeRegistry::quota_refusals() const
{
    std::lock_guard lock(state_->mutex);
    return state_->refusals;
}

void FakeRegistry::reset_quota()
{
    std::lock_guard lock(state_->mutex);
    // Only the counted requests are dropped; the total given by quota_refusals() is kept.
    state_->quota_log.clear();
}

void FakeRegistry::set_bodacc_records(const std::vector<Json>& records)
{
    std::lock_guard lock(state_->mutex);
    state_->bodacc_records = records;
}

void FakeRegistry::script(Endpoint endpoint, std::size_t index, Answer answer)
{
    std::lock_guard lock(state_->mutex);
    // A second script for the same endpoint and index replaces the first.
    state_->scripts[{endpoint, index}] = std::move(answer);
}

void FakeRegistry::script_all(Endpoint endpoint, Answer answer)
{
    std::lock_guard lock(state_->mutex);
    state_->scripts_all[endpoint] = std::move(answer);
}

void FakeRegistry::clear_scripts()
{
    std::lock_guard lock(state_->mutex);
    state_->scripts.clear();
    state_->scripts_all.clear();
}

std::vector<ReceivedRequest> FakeRegistry::requests(Endpoint endpoint) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->log.find(endpoint);
    // A copy, so the caller can read it while further requests are logged. find() avoids adding an
    // empty entry for an endpoint not yet called.
    return it == state_->log.end() ? std::vector<ReceivedRequest>{} : it->second;
}

std::size_t FakeRegistry::request_count(Endpoint endpoint) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->log.find(endpoint);
    return it == state_->log.end() ? 0 : it->second.size();
}

void FakeRegistry::clear_requests()
{
    std::lock_guard lock(state_->mutex);
    // Scripts are left in place; clear_scripts() removes those.
    state_->log.clear();
}

}  // namespace orsanel::fake
