#pragma once

// The server behind FakeRegistry, shared by its two endpoints: what it holds, the log of the
// requests and their scripted answers, the quota, and the sending of an answer (stalls, trickles,
// padding). Each endpoint's handler is defined in a file of its own (sirene_endpoint.cpp,
// bodacc_endpoint.cpp).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "fake_registry.h"
#include "served_establishment.h"

namespace orsanel::fake {

// Not "application/json" alone: see Answer::content_type.
inline constexpr const char* kJsonType = "application/json;charset=utf-8";

// The parameters of a query string or a form, decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& raw);
// A count of up to 12 digits and nothing else; nothing otherwise.
std::optional<std::size_t> parse_count(const std::string& text);
// The body of a Sirene error answer.
std::string sirene_error_body(int status, const std::string& message);

struct FakeRegistry::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;  // ends stalls when the server stops
    bool stopping = false;

    std::vector<ServedEstablishment> establishments;
    SireneBehaviour behaviour;
    std::function<std::int64_t()> clock;
    std::map<std::string, std::deque<std::int64_t>> quota_log;
    std::uint64_t arrival_draw = SireneBehaviour{}.arrival_seed;  // the last draw of an arrival delay
    std::size_t refusals = 0;
    std::uint64_t relevance_calls = 0;  // draws the order of the ties, anew at each call
    std::optional<std::string> required_key;
    std::optional<std::vector<Json>> bodacc_records;
    std::map<std::pair<Endpoint, std::size_t>, Answer> scripts;
    std::map<Endpoint, Answer> scripts_all;
    std::map<Endpoint, std::vector<ReceivedRequest>> log;


    // Records the request and returns the answer scripted for it, if any.
    std::optional<Answer> receive(Endpoint endpoint, const httplib::Request& req);
    // The last request logged for the endpoint (the one being answered).
    ReceivedRequest last(Endpoint endpoint);
    // Counts a request of `key` against the quota; when it is spent, the 429 to send.
    std::optional<Answer> spend_quota(const std::string& key);
    // Waits for `duration`, or less when the server stops; true when it stops.
    bool pause(std::chrono::milliseconds duration);
    void send(const Answer& answer, httplib::Response& res);

    // The endpoints (sirene_endpoint.cpp, bodacc_endpoint.cpp).
    void handle_sirene(const httplib::Request& req, httplib::Response& res);
    void handle_bodacc(const httplib::Request& req, httplib::Response& res);
};

}  // namespace orsanel::fake
