#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/http_client.h"
#include "services/search_monitor.h"
#include "services/sirene_page_reader.h"
#include "services/sirene_pacer.h"
#include "utils/row.h"

namespace spdlog {
class logger;
}

namespace orsanel::sirene {

// The log of the Sirene searches, their paging included.
inline constexpr const char* LOG_NAME = "services.sirene_service";

// Walks the pages of one search over one HTTP client, each request paced to the quota; every
// failure is a SireneServiceError, and a cancel through the monitor a SearchCancelled.
class Pager {
public:
    Pager(const std::string& base_url, const std::string& api_key, int timeout, int page_size, std::string query,
          const SearchMonitor* monitor, SirenePacer& pacer);

    // The next pages read this query (one pager serves several look-ups over one connection).
    void set_query(std::string query);

    // Every establishment from rank `start` on, into `out`: by rank while the ranks can reach the
    // end of the results, otherwise by cursor.
    void read_all(std::int64_t start, Rows& out);

private:
    // Pages by rank (`debut`) from `start`. Returns false, leaving `out` to be discarded, when the
    // ranks cannot reach the end of the results and the search must go by cursor instead.
    bool by_rank(std::int64_t start, Rows& out);

    // Pages by cursor from the first result, leaving out the first `skip` establishments.
    void by_cursor(std::int64_t skip, Rows& out);

    // True when ranks from `start`, one full page at a time, can reach `total` without going
    // above the ceiling.
    bool reachable_by_rank(std::int64_t start, std::int64_t total) const;

    // The pages that an announced total allows one pass to read: those it needs, the cursor's
    // last page (empty) included, then a tenth more and one, for the daily update that may add
    // establishments while a search runs and for a short page.
    std::int64_t allowed_pages(std::int64_t total) const;

    // Adds the page's admissible records to `out` (logging the others), logs the progress and
    // returns the total to compare with. A search beyond MAX_ESTABLISHMENTS, or paging beyond
    // what its total allows, fails here.
    std::int64_t append(Page& page, Rows& out);

    HttpFields with_date(HttpFields params) const;

    std::optional<Page> fetch(const HttpFields& params);

    HttpResponse send(const HttpFields& params);

    // Waits (cancellably), saying so in the log and to the monitor.
    void wait(std::chrono::milliseconds duration);

    void report(const SearchProgress& progress) const;

    std::string url_;
    HttpFields headers_;
    HttpClient client_;
    int page_size_;
    std::string query_;
    const SearchMonitor* monitor_;
    SirenePacer& pacer_;
    std::string quota_id_;
    std::string date_;
    std::int64_t received_ = 0;
    std::int64_t announced_ = -1;  // header.total of the first page that gives one
    std::int64_t pages_ = 0;       // received by the current pass (by rank, or by cursor)
    std::shared_ptr<spdlog::logger> log_;
    PageReader reader_;  // reused: its buffers serve every page
};

// Why a record read from an answer is left out (an identifier that is no SIRET or SIREN, or a
// text of the establishment longer than SireneService::MAX_TEXT_BYTES, `longest_text` being its
// longest), as a log line; empty when it is kept.
std::string _refusal(const Row& record, std::size_t longest_text);
// The wait before retrying an answer 429, from the texts of its Retry-After and
// X-Rate-Limit-Reset headers (empty when absent); `now` is the current epoch second.
std::chrono::seconds _retry_wait(const std::string& retry_after, const std::string& rate_limit_reset = "",
                                 std::int64_t now = 0);
// The message of a refusal's body (its header's, else its own), empty when it has none.
std::string _response_message(const std::string& body);

}  // namespace orsanel::sirene
