/*
 * Walks the answer pages of one query and gathers the establishments worth keeping. read_all tries
 * paging by rank first and starts again by cursor when ranks cannot reach the end. In both passes
 * a request goes through fetch, which retries a 429 once, and send, which waits for the quota; the
 * decoded page then goes to append, which filters, counts and reports. set_query must come before
 * the pages of a new query, since it resets the announced total and the count of records that
 * append and wait rely on. The announced total outlives a change of pass, while the page count
 * starts again with each.
 */
#include "services/sirene_paging.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <spdlog/spdlog.h>

#include "config/settings.h"
#include "services/registry_json.h"
#include "services/sirene_query.h"
#include "services/sirene_service.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel::sirene {

namespace {

constexpr const char* kTimeout = "Delai depasse pendant l'appel a l'API Sirene.";
constexpr const char* kKeyRefused =
    "Cle API INSEE refusee. Verifiez la cle et la souscription au plan Public de l'API Sirene.";
constexpr const char* kRateLimited = "Limite de debit INSEE atteinte. Reessayez dans quelques instants.";
constexpr const char* kNoNextCursor = "Reponse inattendue de l'API Sirene : curseur suivant absent.";
constexpr const char* kNarrower = "Restreignez la periode, les departements ou les codes NAF.";

std::string too_broad(std::int64_t total)
{
    return "Recherche trop large : l'API Sirene annonce " + std::to_string(total) +
           " etablissements, au-dela de la limite de " + std::to_string(SireneService::MAX_ESTABLISHMENTS) +
           " par recherche. " + kNarrower;
}

std::string too_many()
{
    return "Recherche trop large : plus de " + std::to_string(SireneService::MAX_ESTABLISHMENTS) +
           " etablissements recus, au-dela de la limite par recherche. " + kNarrower;
}

std::string too_large()
{
    // Shifting by 20 turns bytes into whole mebibytes, so a limit of 67108864 bytes would read as
    // 64.
    return "Reponse refusee de l'API Sirene : plus de " + std::to_string(HttpClient::MAX_BODY_BYTES >> 20) +
           " Mo pour une seule page.";
}

// `header.total` as a whole number, 0 when absent or unusable.
std::int64_t total_of(const Json& header)
{
    const Json& total = json_member(header, "total");
    if (total.is_number_integer()) return total.get<std::int64_t>();
    if (total.is_number_float()) return static_cast<std::int64_t>(total.get<double>());
    // A total sent as text counts only when all of it is a number: "12500" gives 12500, while
    // "12a" stops the parse early and gives 0, as an absent total does.
    if (total.is_string()) {
        const std::string text = clean(total);
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size()) return value;
    }
    return 0;
}

std::string status_message(const HttpResponse& response)
{
    switch (response.status) {
    // A 400 carries the API's own reason, which tells the user which filter to change; a body
    // without a readable message gets the general wording.
    case 400: {
        std::string detail = _response_message(response.body);
        return "Requete refusee par l'API Sirene : " + (detail.empty() ? std::string("filtres invalides") : detail) + ".";
    }
    case 401:
    case 403:
        return kKeyRefused;
    case 429:
        return kRateLimited;
    default:
        return "API Sirene indisponible ou erreur HTTP " + std::to_string(response.status) + ".";
    }
}

// A registry text as a log line may show it: its first 40 bytes, printable ASCII only.
std::string shown(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > 40) out += "...";
    return out;
}

}  // namespace

// Only a pointer to the monitor and a reference to the pacer are kept, so both must outlive the
// pager. The key and address also identify the quota that the requests draw on.
Pager::Pager(const std::string& base_url, const std::string& api_key, int timeout, int page_size, std::string query,
             const SearchMonitor* monitor, SirenePacer& pacer)
    : url_(base_url + "/siret"),
      headers_{{"Accept", "application/json"}, {settings::INSEE_API_KEY_HEADER, api_key}},
      client_(timeout),
      page_size_(page_size),
      monitor_(monitor),
      pacer_(pacer),
      quota_id_(SirenePacer::quota_id(api_key, base_url)),
      log_(get_logger(LOG_NAME))
{
    set_query(std::move(query));
    // Lets a cancel stop a transfer under way; send turns the resulting HttpAborted into
    // SearchCancelled.
    if (monitor_) client_.set_abort_check([monitor] { return monitor->cancelled(); });
}

void Pager::set_query(std::string query)
{
    query_ = std::move(query);
    // Left as they were, the previous query's total would limit the pages of the new one and show
    // in its progress reports.
    announced_ = -1;
    received_ = 0;
    // The historised criteria (activity, state) are read in the current period: without a
    // date the API matches them in any period, past ones included. Tomorrow is after every
    // period's start, so the open period is the one read.
    date_.clear();
    // Worked out once per query, so a search that runs past midnight keeps asking for the same
    // date on every page.
    if (query_.find("periode(") != std::string::npos)
        date_ = current_time().date().addDays(1).toString(Qt::ISODate).toStdString();
}

void Pager::read_all(std::int64_t start, Rows& out)
{
    // A start above the ceiling, such as 10001, goes straight to the cursor without a request by
    // rank.
    if (start <= SireneService::MAX_DEBUT && by_rank(start, out)) return;
    // The rank pass may have added records before giving up, and the cursor pass reads the results
    // again from the first one; keeping them would double them.
    out.clear();
    by_cursor(start, out);
}

bool Pager::by_rank(std::int64_t start, Rows& out)
{
    pages_ = 0;
    std::int64_t offset = start;
    bool first = true;
    while (true) {
        // Short pages may push the last ranks past the ceiling: only the cursor gets there.
        if (offset > SireneService::MAX_DEBUT) return false;
        auto page = fetch(with_date({{"q", query_},
                                     {"nombre", std::to_string(page_size_)},
                                     {"debut", std::to_string(offset)},
                                     {"tri", SireneService::SORT_ORDER}}));
        // No page means a 404, which ends the results rather than failing the search.
        if (!page) break;
        // Counted from the page and not from `out`, because a refused record still occupies a
        // rank.
        const auto received = static_cast<std::int64_t>(page->records.size());
        std::int64_t total = append(*page, out);
        // Decided on the first page, before more requests are spent on a pass that cannot finish.
        // With start 0 and pages of 1000, a total of 15000 is beyond the 11000 that ranks can
        // reach.
        if (first && !reachable_by_rank(start, total)) return false;
        first = false;
        if (received == 0 || offset + received >= total) break;
        // Advances by what came, not by the page size, so a short page leaves no gap. With a total
        // of 2500 and full pages of 1000, the offsets are 0, 1000 and 2000, and the last page of
        // 500 ends the loop.
        offset += received;
    }
    return true;
}

void Pager::by_cursor(std::int64_t skip, Rows& out)
{
    log_->info("Pagination Sirene par curseur: plus de {} resultats", SireneService::MAX_DEBUT);
    pages_ = 0;
    // A cursor walk begins at "*", and each answer then gives the cursor of the next page.
    std::string cursor = "*";
    while (true) {
        auto page = fetch(with_date({{"q", query_}, {"nombre", std::to_string(page_size_)}, {"curseur", cursor}}));
        if (!page) break;
        // Taken before the skip: a page dropped whole would otherwise look like the empty page
        // that ends the walk.
        const std::size_t received = page->records.size();
        if (skip > 0) {
            // The skip may span pages: with 1500 to skip and pages of 1000, the first page loses
            // all its records and the second its first 500.
            const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(skip, static_cast<std::int64_t>(received)));
            page->records.erase(page->records.begin(), page->records.begin() + static_cast<std::ptrdiff_t>(dropped));
            // Trimmed exactly like the records, because append pairs the two vectors by index.
            page->longest.erase(page->longest.begin(), page->longest.begin() + static_cast<std::ptrdiff_t>(dropped));
            skip -= static_cast<std::int64_t>(dropped);
        }
        append(*page, out);
        if (received == 0) break;
        const Json& current_value = json_member(page->header, "curseur");
        const std::string current = json_is_empty(current_value) ? cursor : clean(current_value);
        const std::string next = clean(json_member(page->header, "curseurSuivant"));
        // Fails rather than returning a list cut short that would pass for complete.
        if (next.empty()) throw SireneServiceError(kNoNextCursor);
        // A cursor that no longer changes marks the end. It is compared with the one sent as well
        // as the one echoed, in case the two are written differently.
        if (next == current || next == cursor) break;
        cursor = next;
    }
}

bool Pager::reachable_by_rank(std::int64_t start, std::int64_t total) const
{
    // Counts the pages whose first rank is within the ceiling. From 0 by 1000 that is 10000 / 1000
    // + 1 = 11 pages, reaching 11000; from 500 it is 10 pages, the last starting at 9500 and
    // reaching 10500. The page size must not be zero.
    const std::int64_t pages = (SireneService::MAX_DEBUT - start) / page_size_ + 1;
    return total <= start + pages * page_size_;
}

std::int64_t Pager::allowed_pages(std::int64_t total) const
{
    // For 2500 establishments by 1000: 3 pages rounded up, plus the empty one, makes 4, and 5 are
    // allowed. For 200000 it is 201 needed and 222 allowed.
    const std::int64_t needed = (total + page_size_ - 1) / page_size_ + 1;
    return needed + 1 + needed / 10;
}

std::int64_t Pager::append(Page& page, Rows& out)
{
    ++pages_;
    std::int64_t total = total_of(page.header);
    // Checked before any record is kept, so a search too broad stops at the first page that
    // announces it.
    if (total > SireneService::MAX_ESTABLISHMENTS) throw SireneServiceError(too_broad(total));
    for (std::size_t i = 0; i < page.records.size(); ++i) {
        const std::string refusal = _refusal(page.records[i], page.longest[i]);
        // Only the row's content is moved out; the page keeps its number of records, so the
        // indexes stay aligned.
        if (refusal.empty()) out.push_back(std::move(page.records[i]));
        else log_->warn("{}", refusal);
    }
    // Still needed after the check on the total, for answers that announce none or too few.
    if (static_cast<std::int64_t>(out.size()) > SireneService::MAX_ESTABLISHMENTS) throw SireneServiceError(too_many());
    // The first positive total stays the reference for the query, so a total that grows from page
    // to page cannot keep extending the allowance. Without one, announced_ stays at -1 and the
    // page limit does not apply.
    if (announced_ < 0 && total > 0) announced_ = total;
    if (announced_ > 0 && pages_ > allowed_pages(announced_))
        throw SireneServiceError("Reponse inattendue de l'API Sirene : les pages recues depassent le total annonce (" +
                                 std::to_string(announced_) + " etablissements).");
    if (total == 0) total = static_cast<std::int64_t>(out.size());
    log_->info("Page Sirene: {}/{}", out.size(), total);
    // Stored because wait reports it again while no page is arriving.
    received_ = static_cast<std::int64_t>(out.size());
    report({SearchProgress::Stage::Fetching, received_, announced_, 0});
    return total;
}

HttpFields Pager::with_date(HttpFields params) const
{
    if (!date_.empty()) params.emplace_back("date", date_);
    return params;
}

std::optional<Page> Pager::fetch(const HttpFields& params)
{
    HttpResponse response = send(params);
    if (response.status == 429) {
        // The quota is shared with whatever else uses the key: wait as asked, once.
        wait(_retry_wait(response.header("Retry-After"), response.header("X-Rate-Limit-Reset"),
                                        current_time().toSecsSinceEpoch()));
        // The retry goes through send, so it also takes its turn with the pacer. A second 429 is
        // not waited for and becomes an error below.
        response = send(params);
    }
    if (response.status == 404) return std::nullopt;
    if (response.status < 200 || response.status > 299) throw SireneServiceError(status_message(response));
    return reader_.read(response.body);
}

HttpResponse Pager::send(const HttpFields& params)
{
    if (monitor_) monitor_->throw_if_cancelled();
    while (true) {
        // Zero is the permission to send. Any other answer is a time to wait, after which the
        // pacer is asked again.
        const auto wait_time = pacer_.try_acquire(quota_id_);
        if (wait_time.count() == 0) break;
        wait(wait_time);
    }
    try {
        // The request line as a server reads it ("GET /path?query HTTP/1.1"), counted with the
        // whole address so that a proxy's view is within the limit too.
        const std::size_t line = 4 + url_.size() + 1 + HttpClient::encode_query(params).size() + 9;
        // The added figures are 4 for "GET ", 1 for "?" and 9 for " HTTP/1.1". An address of 60
        // characters with a query of 1926 makes exactly 2000 and stays a GET; one more character
        // makes it a POST.
        if (line > SireneService::MAX_GET_REQUEST_LINE) return client_.post_form(url_, params, headers_);
        return client_.get(url_, params, headers_);
    } catch (const HttpAborted&) {
        throw SearchCancelled();
    } catch (const HttpTransportError& e) {
        if (e.too_large()) throw SireneServiceError(too_large());
        if (e.timed_out()) throw SireneServiceError(kTimeout);
        log_->error("Erreur reseau API Sirene\nHttpTransportError: {}", e.what());
        throw SireneServiceError(std::string("Erreur reseau pendant l'appel a l'API Sirene : ") + e.what());
    }
}

void Pager::wait(std::chrono::milliseconds duration)
{
    // Rounded up for display, so 1 ms shows as 1 s and 1500 ms as 2 s; the wait itself keeps the
    // exact duration.
    const int seconds = static_cast<int>((duration.count() + 999) / 1000);
    log_->info("Quota Sirene atteint : attente de {} s", seconds);
    report({SearchProgress::Stage::Waiting, received_, announced_, seconds});
    wait_unless_cancelled(duration, monitor_);
}

void Pager::report(const SearchProgress& progress) const
{
    if (monitor_) monitor_->report(progress);
}

std::string _refusal(const Row& record, std::size_t longest_text)
{
    const std::string siret = record.text("siret");
    const std::string siren = record.text("siren");
    // Identifiers end up in file names, addresses and look-ups: only digits pass.
    if (!_all_digits(siret, 14) || !_all_digits(siren, 9))
        return "Etablissement Sirene refuse, SIRET ou SIREN invalide : siret=" + shown(siret) + " siren=" + shown(siren);
    // The SIRET is known to be 14 digits by now, so it enters the log line without going through
    // shown.
    if (longest_text > SireneService::MAX_TEXT_BYTES)
        return "Etablissement Sirene refuse, texte de plus de " + std::to_string(SireneService::MAX_TEXT_BYTES) +
               " octets : siret=" + siret;
    return {};
}

namespace {

// A header's whole number of seconds; nothing for a date, a negative or an unreadable value.
std::optional<long long> whole_seconds(const std::string& header)
{
    const std::string text = trim(header);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The sign is tested before the overflow, so a huge negative number is not taken for a huge
    // wait. An HTTP date or "12 s" fails because the parse does not reach the end of the text.
    if (text.empty() || text[0] == '-' || ec == std::errc::invalid_argument || end != text.data() + text.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<long long>::max();
    return value;
}

}  // namespace

std::chrono::seconds _retry_wait(const std::string& retry_after, const std::string& rate_limit_reset, std::int64_t now)
{
    // With now at 1700000000, a Retry-After of "5" and a reset of "1700000030" give 30 s, the
    // longer of the two. The same reset in milliseconds, "1700000030500", rounds up to 31 s.
    std::optional<long long> wait = whole_seconds(retry_after);
    if (auto reset = whole_seconds(rate_limit_reset)) {
        // Large values are instants (epoch seconds, or milliseconds), small ones durations.
        long long seconds = *reset;
        // Rounded up without an overflow: a value too large to read is the largest one.
        if (seconds > 100'000'000'000LL) seconds = seconds / 1000 + (seconds % 1000 != 0 ? 1 : 0) - now;
        else if (seconds > 1'000'000'000LL) seconds -= now;
        // A reset already past still leaves a second, so the retry does not come at once.
        seconds = std::max(seconds, 1LL);
        wait = std::max(wait.value_or(0), seconds);
    }
    if (!wait) return SireneService::DEFAULT_RETRY_WAIT;
    // Also bounds the largest value that whole_seconds gives for a number too big to read.
    if (*wait > SireneService::MAX_RETRY_WAIT.count()) return SireneService::MAX_RETRY_WAIT;
    return std::chrono::seconds{*wait};
}

std::string _response_message(const std::string& body)
{
    auto document = parse_json(body);
    // A body that is not a JSON object, such as a gateway's HTML page, gives no message, and
    // status_message falls back to its own words.
    if (!document || !document->is_object()) return {};
    const Json& header_message = json_member(json_member(*document, "header"), "message");
    if (!json_is_empty(header_message)) return clean(header_message);
    return clean(json_member(*document, "message"));
}

}  // namespace orsanel::sirene
