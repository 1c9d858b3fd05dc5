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
#include "services/search_filters.h"
#include "services/search_monitor.h"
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
    // An answer 429 is retried once, after the wait its Retry-After header asks in seconds:
    // DEFAULT_RETRY_WAIT when it asks none readable, never more than MAX_RETRY_WAIT.
    static constexpr std::chrono::seconds DEFAULT_RETRY_WAIT{60};
    static constexpr std::chrono::seconds MAX_RETRY_WAIT{120};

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
    std::shared_ptr<SearchMonitor> monitor() const { return monitor_; }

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
    // The wait before retrying an answer 429, from its Retry-After header's text.
    static std::chrono::seconds _retry_wait(const std::string& retry_after);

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
};

}  // namespace orsanel
