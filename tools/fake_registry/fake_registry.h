#pragma once

// An in-process stand-in for the INSEE Sirene API (/siret) and the BODACC records API, served
// over plain HTTP on 127.0.0.1. Tests, benchmarks and demos use it instead of the real registries.
//
// Thread safety: every public member may be called from any thread while the server runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orsanel::fake {

using Json = nlohmann::ordered_json;

// One answer forced on one request, instead of the server's normal answer.
struct Answer {
    int status = 200;
    std::string body;                                         // sent as is
    // With charset: cpp-httplib compresses a bare "application/json" for clients that accept it,
    // which costs the fake (and a benchmark) time that the real registry does not spend.
    std::string content_type = "application/json;charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "..."} for a 302
    // Stall: wait before sending anything (headers included) ...
    std::chrono::milliseconds stall_before{0};
    // ... or send the headers and the first `stall_after_bytes` bytes of the body, then wait.
    std::optional<std::size_t> stall_after_bytes;
    std::chrono::milliseconds stall_for{0};  // how long a stall lasts; it also ends when the server stops
    // Trickle: the body goes one byte at a time, one every `trickle_every` (0: at once); it ends
    // when the client gives up or the server stops.
    std::chrono::milliseconds trickle_every{0};
    // `padding_bytes` letters sent inside the body at offset `padding_at`, made up as they are
    // sent: an answer of any size without holding it in memory.
    std::size_t padding_bytes = 0;
    std::size_t padding_at = 0;

    // A JSON answer.
    static Answer json(int status, const Json& body);
    // An error answer shaped like the Sirene API's: {"header": {"statut": status, "message": message}}.
    static Answer sirene_error(int status, const std::string& message);
    // The Sirene API's answer 429, asking to wait `retry_after` (its Retry-After header) when given.
    static Answer rate_limited(std::optional<std::string> retry_after = std::nullopt);
    // A body that is not JSON.
    static Answer text(int status, const std::string& body);
    // A redirect to elsewhere.
    static Answer redirect(int status, const std::string& location);
    // Headers and `bytes_before` bytes of a valid-looking body, then nothing for `stall_for`.
    static Answer stall(std::chrono::milliseconds stall_for, std::size_t bytes_before = 64);
    // A page of `establishments` sent one byte every `every`: 2.5 bytes a second for 400 ms.
    static Answer trickle(std::chrono::milliseconds every, const std::vector<Json>& establishments);
    // A page of one establishment (these identifiers) whose denomination is `bytes` letters long.
    static Answer long_name(std::size_t bytes, const std::string& siren, const std::string& siret);
};

// A request as received.
struct ReceivedRequest {
    std::string method;                                      // "GET" or "POST"
    std::string path;                                        // "/api-sirene/3.11/siret"
    std::string raw_query;                                   // the query string as sent (still encoded)
    std::string body;                                        // a POST's form, as sent
    // Decoded, in the order sent: those of the query string, then those of a POST's form.
    std::vector<std::pair<std::string, std::string>> params;
    std::multimap<std::string, std::string> headers;         // names as sent
    int remote_port = 0;  // the client's port: equal across requests that reused one connection

    // First value of a parameter or header; empty when absent.
    std::string param(const std::string& name) const;
    bool has_param(const std::string& name) const;
    std::string header(const std::string& name) const;  // case-insensitive name
};

// Which of the two endpoints a script or a log entry concerns.
enum class Endpoint { Sirene, Bodacc };

// Which of a BODACC notice's `typeavis` (the code: "annonce", "rectificatif", "annulation") and
// `typeavis_lib` (the label) the served records carry. Records quoted in public carry both
// ("Avis initial", "Avis d’annulation"); the label of a correction ("Avis rectificatif" here) is
// unconfirmed, so a test can serve the code alone, or the label alone.
enum class NoticeTypeFields { CodeAndLabel, CodeOnly, LabelOnly };

// How /siret behaves where the real service and a naive reading of it differ. The defaults are
// the real service's documented behaviour; each switch lets a test show one difference alone.
struct SireneBehaviour {
    // Without the `date` parameter a `periode(...)` condition matches an establishment for which
    // it held in at least one period, past ones included; with `date`, only the period covering
    // that day. False: always the current period (no date needed), as a naive reading assumes.
    bool periods_match_any = true;
    // Without `tri` (and without `curseur`) results come in relevance order, where every match of
    // these filter-only queries ties, and ties come in another order at each call.
    bool ties_change_order = true;
    // A GET whose request line ("GET " + target + " HTTP/1.1") is longer gets 414; 0: no limit.
    std::size_t max_request_line = 8192;
    // POST with application/x-www-form-urlencoded carries the same parameters as a GET.
    bool accept_post = true;
    // Requests accepted per key in any `quota_window` (a sliding window of the fake's clock);
    // beyond it 429 with X-Rate-Limit-Reset. 0: no quota.
    int quota = 30;
    std::chrono::milliseconds quota_window{60'000};
    // How late the quota sees each request after it was sent: network time (a connection's
    // set-up, a slow line), which no documentation fixes. Each request's delay is drawn anew below
    // `arrival_delay_max` from `arrival_seed`, so a run repeats. 0: every request counts at once.
    std::chrono::milliseconds arrival_delay_max{0};
    std::uint64_t arrival_seed = 0x5eed;
    // X-Rate-Limit-Reset gives the epoch second at which a request is accepted again (true) or
    // the seconds to wait (false); whether Retry-After comes too. The real form is unconfirmed.
    bool reset_as_epoch = true;
    bool retry_after_too = false;
    // INSEE has switched to NAF 2025: current periods carry the code of
    // `activitePrincipaleNAF25Etablissement` instead of their NAF rev. 2 code.
    bool naf2025_switched = false;
    // How long the BODACC service takes before each answer: network time, which no documentation
    // fixes; 0 answers at once. The keyboard walk closes a company dialog while its fetch runs.
    std::chrono::milliseconds bodacc_latency{0};
    NoticeTypeFields bodacc_notice_type = NoticeTypeFields::CodeAndLabel;
    // Pages that hold this establishment (by SIRET) hold it twice, as a real recorded page did:
    // first a stale copy (processed in 2020, another activity and address), then the current
    // one. Both count in `total`. Empty: none.
    std::string repeated_siret;
    // A registry gone wrong: past the last result the cursor starts the results over, each page
    // full and with a new `curseurSuivant`, so it never ends.
    bool endless_cursor = false;
};

class FakeRegistry {
public:
    // The real API refuses `debut` above this value and `nombre` above MAX_NOMBRE.
    static constexpr std::size_t MAX_DEBUT = 10000;
    static constexpr std::size_t MAX_NOMBRE = 1000;

    // Starts listening on 127.0.0.1 with an ephemeral port (or `port` when not 0) and returns
    // once the server accepts connections. Throws std::runtime_error when it cannot start.
    explicit FakeRegistry(int port = 0);
    ~FakeRegistry();  // stops the server, ending any stall
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    int port() const;
    std::string base_url() const;             // "http://127.0.0.1:PORT"
    std::string sirene_base_url() const;      // base_url() + "/api-sirene/3.11"
    std::string bodacc_records_url() const;   // base_url() + the records path of the dataset

    // --- Sirene -------------------------------------------------------------------------
    // The establishments served by /siret, in this order. The query `q` is read simply: the
    // creation-date range, commune-code prefixes, NAF codes, the active state and the head-office
    // flag select among them; `siret:` terms (OR'ed) restrict them to those establishments; any
    // other criterion is ignored.
    void set_establishments(const std::vector<Json>& establishments);
    std::size_t establishment_count() const;
    // When set, only this key is accepted (401 otherwise); by default any non-empty key passes
    // and a missing key gets 401.
    void require_api_key(const std::string& key);
    void set_behaviour(const SireneBehaviour& behaviour);
    SireneBehaviour behaviour() const;
    // The clock of the quota, in milliseconds since the epoch; the system clock by default.
    void set_clock(std::function<std::int64_t()> now_ms);
    // Requests refused with 429 by the quota so far (scripted answers apart).
    std::size_t quota_refusals() const;
    // Forgets the requests counted against the quota (a new day, say).
    void reset_quota();

    // --- BODACC -------------------------------------------------------------------------
    // The records served: those whose `registre` contains the asked digits (one SIREN, or several
    // OR'ed), published on or after a `dateparution >= date'...'` bound when given, newest first,
    // `limit` (at most 100) from `offset` (offset + limit at most 10000). Without records set, a
    // few are made up for any SIREN that belongs to a served establishment (demos), and none for
    // others.
    void set_bodacc_records(const std::vector<Json>& records);

    // --- Scripted answers ---------------------------------------------------------------
    // Answer the `index`-th request (0-based, counted per endpoint since the start or the last
    // clear_requests()) with `answer` instead of the normal one.
    void script(Endpoint endpoint, std::size_t index, Answer answer);
    // Answer every request of the endpoint with `answer` (scripts by index still come first).
    void script_all(Endpoint endpoint, Answer answer);
    void clear_scripts();

    // --- Log ----------------------------------------------------------------------------
    std::vector<ReceivedRequest> requests(Endpoint endpoint) const;
    std::size_t request_count(Endpoint endpoint) const;
    void clear_requests();  // also restarts the request numbering used by scripts

private:
    struct State;
    std::unique_ptr<State> state_;
};

// --- Generated data ---------------------------------------------------------------------

struct GeneratorOptions {
    std::string date_from = "2024-01-01";  // creation dates spread evenly over [from, to]
    std::string date_to = "2024-12-31";
    std::vector<std::string> departments;  // empty: a mix of metropolitan, Corsican and overseas ones
    std::vector<std::string> naf_codes;    // empty: a mix of common codes
    double natural_person_share = 0.35;    // legal units without a denomination
    double headquarters_share = 0.7;
    double closed_share = 0.08;            // current period in state F
    std::uint64_t first_siren = 0;         // 0: drawn from the seed
    // Adds `activitePrincipaleNAF25Etablissement` (the NAF 2025 code of the current activity),
    // as the registry's answers carry it since December 2025.
    bool with_naf_2025 = false;
};

// `count` establishment objects shaped like those of the Sirene API 3.11 (about 3 kB each):
// siren/siret, dates, uniteLegale (denomination or a natural person's names), adresseEtablissement,
// adresse2Etablissement, periodesEtablissement with one to four periods (current first). The same
// seed always gives the same objects; SIRENs are distinct with a valid Luhn key.
std::vector<Json> generate_establishments(std::size_t count, std::uint64_t seed, const GeneratorOptions& options = {});

// `count` establishments reduced to their identifiers (SIRENs from `first_siren` on, SIRET = SIREN +
// "00010") and, when given, a creation date: for tests that need many establishments, not their details.
std::vector<Json> small_establishments(std::size_t count, std::uint64_t first_siren = 100000000,
                                       const std::string& creation_date = "");

// Changes about `share` of the establishments in fields that the application tracks (legal name,
// trade name, activity, address, employee range, administrative state), as a later Sirene answer
// would. Returns the positions changed, ascending.
std::vector<std::size_t> change_establishments(std::vector<Json>& establishments, std::uint64_t seed,
                                               double share = 0.10);

// Masks the establishment as INSEE does for a unit with partial diffusion: names, sign and
// address parts read "[ND]", the commune stays.
void mask_establishment(Json& establishment);

// A few BODACC records (shaped like the open-data API's) for one SIREN, newest first.
std::vector<Json> generate_bodacc_records(const std::string& siren, std::size_t count, std::uint64_t seed,
                                          const std::string& name = "SOCIETE EXEMPLE");

// A later BODACC notice about `earlier`, shaped as the records API publishes one: `typeavis`
// "annulation" ("Avis d’annulation", which carries no detail field) or "rectificatif" ("Avis
// rectificatif", which carries the corrected details), of the same family and company, naming the
// earlier notice in `parutionavisprecedent` (JSON text).
Json bodacc_notice_about(const Json& earlier, const std::string& typeavis, const std::string& id, const std::string& date);

// The body of one normal Sirene page, as the server builds it: header (statut, message, total,
// debut, nombre) and the given establishments. Handy for scripting odd pages.
Json sirene_page(const std::vector<Json>& establishments, std::optional<std::int64_t> total, std::size_t debut);

}  // namespace orsanel::fake
