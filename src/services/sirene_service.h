#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "database/search_filters.h"
#include "services/search_monitor.h"
#include "services/sirene_pacer.h"
#include "utils/row.h"

namespace orsanel {

// A refused or failed Sirene search; the French message is shown to the user unchanged.
class SireneServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Client of the INSEE Sirene API 3.11, multi-criteria search of establishments ("/siret").
// One instance per search; it runs on its caller's thread and keeps nothing between searches.
// Every request goes through the process's SirenePacer (the API's quota of requests per minute).
class SireneService {
public:
    // The API refuses a `debut` above this rank; deeper results are reached with its cursor.
    static constexpr std::int64_t MAX_DEBUT = 10000;
    static constexpr int MIN_PAGE_SIZE = 100;
    static constexpr int MAX_PAGE_SIZE = 1000;
    // An answer 429 is retried once, after the longer of the waits that its Retry-After header
    // (seconds) and its X-Rate-Limit-Reset header (an epoch second, or seconds) ask:
    // DEFAULT_RETRY_WAIT when neither is readable, never more than MAX_RETRY_WAIT.
    static constexpr std::chrono::seconds DEFAULT_RETRY_WAIT{60};
    static constexpr std::chrono::seconds MAX_RETRY_WAIT{120};
    // A search whose GET request line would be longer goes as POST (form-encoded, the same
    // parameters). The API's own limit is not published; 2000 characters is the limit that every
    // server, proxy and library on the way has long accepted, and a search reaches it only with
    // dozens of departments or codes, where one POST costs nothing more.
    static constexpr std::size_t MAX_GET_REQUEST_LINE = 2000;
    // The stable order asked with `debut`: without it, relevance ties come in any order and pages
    // repeat some establishments and miss others. Never sent with `curseur`.
    static constexpr const char* SORT_ORDER = "siret";
    // The name shown for a unit whose owner asked INSEE to mask its details.
    static constexpr const char* MASKED_NAME = "Entreprise non diffusible";
    // The most establishments one search may gather. The register holds about 40 million; a
    // department's creations of a year are about 100,000, a week's in all of France about 25,000:
    // twice the first, eight times the second, still held in memory (about 1.4 GB) and paged in
    // some seven minutes. A search whose announced total passes it is refused at its first page.
    static constexpr std::int64_t MAX_ESTABLISHMENTS = 200'000;
    // The longest text (value or member name, in bytes) of an establishment kept. INSEE's longest
    // fields hold 120 characters (a legal name), 480 bytes at most in UTF-8.
    static constexpr std::size_t MAX_TEXT_BYTES = 1000;

    // `base_url` empty: ORSANEL_SIRENE_BASE_URL when set, else INSEE_API_BASE_URL.
    explicit SireneService(const std::string& api_key = "", int timeout = settings::DEFAULT_TIMEOUT,
                           int page_size = settings::DEFAULT_PAGE_SIZE, const std::string& base_url = "");
    virtual ~SireneService() = default;

    // Every page of matching establishments, normalised to company records in the API's order.
    // Throws SireneServiceError, or std::invalid_argument for an invalid department or NAF code;
    // SearchCancelled when the monitor was cancelled (between pages, within a transfer or a wait).
    virtual Rows search_companies(const SearchFilters& filters);

    // The establishments of known SIRETs (14 digits; others and repeats are left out), read again
    // in as few requests as the query length allows: SIRETS_PER_QUERY `siret:` terms OR'ed in one
    // query, each answered in one page. A SIRET the register does not know is simply not returned.
    // Throws as search_companies does.
    virtual Rows search_by_sirets(const std::vector<std::string>& sirets);
    // The look-up queries of search_by_sirets, in order.
    static std::vector<std::string> _siret_queries(const std::vector<std::string>& sirets);
    // About 26 characters each once encoded: 100 terms keep the request line near 2.6 kB, well
    // within what HTTP servers and gateways accept in a GET, and one page (MAX_PAGE_SIZE) holds
    // every answer of a query.
    static constexpr std::size_t SIRETS_PER_QUERY = 100;

    // Progress reports and cancellation of the searches; none by default.
    void set_monitor(std::shared_ptr<SearchMonitor> monitor) { monitor_ = std::move(monitor); }
    // The quota record the requests go through; SirenePacer::shared() when none is set.
    void set_pacer(std::shared_ptr<SirenePacer> pacer) { pacer_ = std::move(pacer); }
    std::shared_ptr<SearchMonitor> monitor() const { return monitor_; }

    // Keeps one record of each SIRET, at the place of its first copy: the copy that the registry
    // processed last (`dateDernierTraitementEtablissement`), the first of them on a tie. Every
    // search path goes through it, so that no two paths store different copies.
    static void _one_per_siret(Rows& records);
    // Why a record read from an answer is left out (an identifier that is no SIRET or SIREN, or a
    // text of the establishment longer than MAX_TEXT_BYTES, `longest_text` being its longest),
    // as a log line; empty when it is kept.
    static std::string _refusal(const Row& record, std::size_t longest_text);

    std::string _build_query(const SearchFilters& filters) const;
    Row _normalize(const Json& item) const;
    // The records of one answer body, as a search reads them.
    static Rows _records_of_page(const std::string& body);
    // The two readers behind it, apart, so that a check can hold them to the same verdicts: the
    // fast one (nothing when it leaves the body to the other) and the general one. Each gives
    // the page's header and its records, or throws the error a search would.
    static std::optional<std::pair<Json, Rows>> _read_page_fast(const std::string& body);
    static std::pair<Json, Rows> _read_page_general(const std::string& body);
    static std::string _department_code(const std::string& commune_code, const std::string& postal_code);
    static std::string _response_message(const std::string& body);
    // The wait before retrying an answer 429, from the texts of its Retry-After and
    // X-Rate-Limit-Reset headers (empty when absent); `now` is the current epoch second.
    static std::chrono::seconds _retry_wait(const std::string& retry_after, const std::string& rate_limit_reset = "",
                                            std::int64_t now = 0);
    // The NAF codes a search asks for: those given, each followed by its counterparts in the other
    // nomenclature (so a search finds the same establishments whichever day INSEE switches).
    static std::vector<std::string> _with_counterparts(const std::vector<std::string>& codes);

    const std::string& api_key() const { return api_key_; }
    int timeout() const { return timeout_; }
    int page_size() const { return page_size_; }
    const std::string& base_url() const { return base_url_; }

private:
    std::string api_key_;
    int timeout_;
    int page_size_;
    std::string base_url_;
    std::shared_ptr<SearchMonitor> monitor_;
    std::shared_ptr<SirenePacer> pacer_;
};

}  // namespace orsanel
