/*
 * Runs the two kinds of Sirene search, by criteria and by known SIRETs. Both check the key, build
 * their queries and check the address before any request, then let a Pager gather the records and
 * keep one per SIRET. The monitor and pacer set on the service are copied at the start of a
 * search, so replacing them later does not affect one already running. The remaining methods
 * forward to functions that need no service.
 */
#include "services/sirene_service.h"

#include <algorithm>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "services/registry_address.h"
#include "services/registry_json.h"
#include "services/sirene_page_reader.h"
#include "services/sirene_paging.h"
#include "services/sirene_query.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

constexpr const char* kService = "l'API Sirene";
constexpr const char* kMissingKey =
    "Cle API INSEE manquante. Ouvrez Parametres et renseignez la cle de la souscription API Sirene.";

// When the registry last processed the establishment of a record; empty when it does not say.
std::string processed_at(const Row& record)
{
    // A record without a date gives an empty text, which sorts before any other, so a dated copy
    // wins over it. The dates are compared as text, which follows time order for ISO dates.
    const Value& raw = record.get("raw_source");
    if (!raw.is_json()) return {};
    return clean(json_member(raw.as_json(), "dateDernierTraitementEtablissement"));
}

}  // namespace

// The key is trimmed, so one made of blanks counts as missing. The page size is brought into
// range, 20 becoming 100 and 5000 becoming 1000, and the pager relies on that when it divides by
// it.
SireneService::SireneService(const std::string& api_key, int timeout, int page_size, const std::string& base_url)
    : api_key_(trim(api_key)),
      timeout_(timeout),
      page_size_(std::clamp(page_size, MIN_PAGE_SIZE, MAX_PAGE_SIZE)),
      base_url_(base_url.empty() ? RegistryAddress::resolve("ORSANEL_SIRENE_BASE_URL", settings::INSEE_API_BASE_URL)
                                 : RegistryAddress::without_trailing_slashes(base_url))
{
}

Rows SireneService::search_companies(const SearchFilters& filters)
{
    if (api_key_.empty()) throw SireneServiceError(kMissingKey);
    // Built before the address check, so an invalid department or code is reported first, as
    // std::invalid_argument.
    const std::string query = _build_query(filters);
    // Tests the same address that the pager will build, before the key is sent to it.
    if (auto refusal = RegistryAddress::refusal(base_url_ + "/siret", kService); !refusal.empty())
        throw SireneServiceError(refusal);

    auto log = get_logger(sirene::LOG_NAME);
    log->info("Appel API Sirene: {}", query);
    // A negative offset is read as 0, the first result.
    const std::int64_t start = std::max<std::int64_t>(0, filters.offset_or_default());
    Rows gathered;
    {
        const std::shared_ptr<SearchMonitor> monitor = monitor_;  // kept alive for the whole search
        // Declared before the pager, hence destroyed after it: the pager holds only a reference.
        const std::shared_ptr<SirenePacer> pacer = pacer_;
        sirene::Pager pager(base_url_, api_key_, timeout_, page_size_, query, monitor.get(), pacer ? *pacer : SirenePacer::shared());
        pager.read_all(start, gathered);
    }
    // The order is stable, but the registry's daily update may still move an establishment from
    // one page to the next during a search, and an answer may hold one twice: it is kept once.
    _one_per_siret(gathered);
    log->info("Resultats Sirene: {}", gathered.size());
    return gathered;
}

Rows SireneService::search_by_sirets(const std::vector<std::string>& sirets)
{
    if (api_key_.empty()) throw SireneServiceError(kMissingKey);
    const std::vector<std::string> queries = _siret_queries(sirets);
    // Nothing to look up is an empty answer, not an error, and costs no request.
    if (queries.empty()) return {};
    if (auto refusal = RegistryAddress::refusal(base_url_ + "/siret", kService); !refusal.empty())
        throw SireneServiceError(refusal);

    auto log = get_logger(sirene::LOG_NAME);
    Rows gathered;
    const std::shared_ptr<SearchMonitor> monitor = monitor_;  // kept alive for the whole look-up
    const std::shared_ptr<SirenePacer> pacer = pacer_;
    // Created once with no query, so that the look-ups share its connection; set_query must run
    // before each read.
    sirene::Pager pager(base_url_, api_key_, timeout_, MAX_PAGE_SIZE, "", monitor.get(), pacer ? *pacer : SirenePacer::shared());
    for (const auto& query : queries) {
        log->info("Appel API Sirene: {}", query);
        // A fresh list for each query: read_all may clear the one it is given, and the pager
        // counts its size against the limits and in the progress reports. Passing `gathered` would
        // risk losing the earlier queries' records.
        Rows found;
        pager.set_query(query);
        pager.read_all(0, found);
        for (auto& record : found) gathered.push_back(std::move(record));
    }
    _one_per_siret(gathered);
    log->info("Resultats Sirene: {}", gathered.size());
    return gathered;
}

void SireneService::_one_per_siret(Rows& records)
{
    // Repeats are rare: only their copies are read for the date, the rest costs one look-up each.
    std::unordered_map<std::string, std::size_t> kept_at;
    kept_at.reserve(records.size());
    std::size_t kept = 0;
    // Compacts in place, `kept` being the next free slot. For A, B, A, C the second A is compared
    // with slot 0 and dropped or swapped in there, C moves to slot 2, and the last slot is erased.
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string siret = records[i].text("siret");
        // Records without a SIRET cannot be matched with each other, so all of them are kept.
        if (!siret.empty()) {
            // Stores the slot after compaction, not `i`, because the record will be found there
            // when a repeat turns up.
            auto [it, first] = kept_at.try_emplace(std::move(siret), kept);
            if (!first) {
                Row& earlier = records[it->second];
                // Strictly later, so on equal dates the first copy stays. The later copy takes the
                // earlier one's place, which preserves the order of the results.
                if (processed_at(records[i]) > processed_at(earlier)) earlier = std::move(records[i]);
                continue;
            }
        }
        // Skipped while nothing has been dropped, since moving a record onto itself could empty
        // it.
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}


// The pure parts live beside the service (query building, page reading, paging), each callable
// on its own; these keep the service's own names for them.

std::string SireneService::_refusal(const Row& record, std::size_t longest_text)
{
    // The `sirene::` prefix is needed here and in the forwarders below: without it the name would
    // find this member and call itself without end.
    return sirene::_refusal(record, longest_text);
}

std::vector<std::string> SireneService::_siret_queries(const std::vector<std::string>& sirets)
{
    return sirene::_siret_queries(sirets);
}

std::string SireneService::_build_query(const SearchFilters& filters) const { return sirene::_build_query(filters); }

Rows SireneService::_records_of_page(const std::string& body) { return sirene::_records_of_page(body); }

std::optional<std::pair<Json, Rows>> SireneService::_read_page_fast(const std::string& body)
{
    return sirene::_read_page_fast(body);
}

std::pair<Json, Rows> SireneService::_read_page_general(const std::string& body)
{
    return sirene::_read_page_general(body);
}

Row SireneService::_normalize(const Json& item) const { return sirene::_normalize(item); }

std::string SireneService::_department_code(const std::string& commune_code, const std::string& postal_code)
{
    return sirene::_department_code(commune_code, postal_code);
}

std::chrono::seconds SireneService::_retry_wait(const std::string& retry_after, const std::string& rate_limit_reset,
                                                std::int64_t now)
{
    return sirene::_retry_wait(retry_after, rate_limit_reset, now);
}

std::vector<std::string> SireneService::_with_counterparts(const std::vector<std::string>& codes)
{
    return sirene::_with_counterparts(codes);
}

std::string SireneService::_response_message(const std::string& body) { return sirene::_response_message(body); }

}  // namespace orsanel
