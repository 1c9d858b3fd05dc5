/*
 * Asks the BODACC records API for the announcements that name given SIRENs and turns its JSON
 * answers into rows. Both searches reduce the SIRENs to nine digits, let RegistryAddress refuse
 * the address before a request leaves, and build their filter with _sirens_where. One reads a
 * single page; the other pages through groups of SIRENs, halving a group whose answer outgrows the
 * API's window. Each body then goes through _announcements_of_body, _announcement and
 * _description. The raw record stays in the row, and _registre_sirens reads the SIRENs back from
 * it.
 */
#include "services/bodacc_service.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include <QString>
#include <QUrl>

#include "services/http_client.h"
#include "services/registry_address.h"
#include "services/registry_json.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

constexpr const char* kService = "l'API BODACC";
constexpr const char* kBadSiren = "SIREN invalide pour la recherche BODACC.";
constexpr const char* kTimeout = "Delai depasse pendant l'appel BODACC.";
constexpr const char* kNotJson = "Reponse illisible de l'API BODACC : le contenu recu n'est pas du JSON.";
constexpr const char* kBadStructure = "Reponse inattendue de l'API BODACC : structure non reconnue.";

// Their order here is the order in which the texts appear in a description.
constexpr const char* kDetailFields[] = {"acte", "jugement", "modificationsgenerales", "radiationaurcs", "depot", "divers"};

// A detail field that holds nothing: null, empty text, or an empty object or list.
bool is_blank_detail(const Json& value)
{
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_object() || value.is_array()) return value.empty();
    // Numbers and booleans count as content, even 0 and false.
    return false;
}

// Depth first, in document order. Iterating an object yields its values, so member names are left
// out. The recursion goes as deep as the value nests, which is why callers that parse text run
// json_too_deep on it first.
void collect_leaves(const Json& value, std::vector<std::string>& out)
{
    if (value.is_object() || value.is_array()) {
        for (const auto& member : value) collect_leaves(member, out);
        return;
    }
    std::string text = clean(value);
    if (!text.empty() && text != "N" && text != "O") out.push_back(std::move(text));
}

// The first `limit` characters of UTF-8 text (a character being a code point, not a byte).
std::string first_characters(const std::string& text, std::size_t limit)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Tested before counting, so the cut falls on the first byte of the character after the
        // last one kept. With limit 2, "été" (2 + 1 + 2 bytes) stops at byte 3 and gives "ét",
        // never half a character.
        if (characters == limit) return text.substr(0, i);
        ++characters;
    }
    return text;
}

// One list shared by the rows through its pointer. _announcement fills its values by position, so
// a column added or moved here must be added or moved there too.
const std::shared_ptr<const std::vector<std::string>>& announcement_columns()
{
    static const auto columns = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "source_id", "publication_date", "event_type", "title", "description", "source_url", "raw_source"});
    return columns;
}

}  // namespace

// The address is only settled here, not judged: each search asks RegistryAddress::refusal before
// it sends anything, so a refused address shows up as a BodaccServiceError of the search.
BodaccService::BodaccService(int timeout, const std::string& records_url)
    : timeout_(timeout),
      records_url_(records_url.empty() ? RegistryAddress::resolve("ORSANEL_BODACC_RECORDS_URL", RECORDS_URL)
                                       : RegistryAddress::without_trailing_slashes(records_url))
{
}

// One request and no paging, so at most 100 announcements come back, newest first. Unlike
// search_by_sirens, an unusable SIREN is an error here.
Rows BodaccService::search_by_siren(const std::string& siren, int limit)
{
    const std::string digits = _siren_digits(siren);
    if (digits.empty()) throw BodaccServiceError(kBadSiren);
    if (auto refusal = RegistryAddress::refusal(records_url_, kService); !refusal.empty())
        throw BodaccServiceError(refusal);

    // A limit of 0 or less is sent as 1, and 500 as 100.
    const HttpFields params{{"where", _sirens_where({digits}, "")},
                            {"order_by", "dateparution DESC"},
                            {"limit", std::to_string(std::clamp(limit, 1, 100))}};
    HttpResponse response;
    try {
        HttpClient client(timeout_);
        response = client.get(records_url_, params, {{"Accept", "application/json"}});
    } catch (const HttpTransportError& e) {
        if (e.timed_out()) throw BodaccServiceError(kTimeout);
        throw BodaccServiceError(std::string("Erreur reseau pendant l'appel BODACC : ") + e.what());
    }
    if (response.status < 200 || response.status > 299)
        throw BodaccServiceError("API BODACC indisponible ou erreur HTTP " + std::to_string(response.status) + ".");

    return _announcements_of_body(response.body);
}

namespace {

// One page of records for a `where`, as announcement records; every failure a BodaccServiceError.
Rows records_page(HttpClient& client, const std::string& url, const std::string& where, int offset)
{
    // The id breaks ties between announcements of one day. Paging by offset needs a total order:
    // without it, records of equal date could change places between two requests and be read twice
    // or missed.
    const HttpFields params{{"where", where},
                            {"order_by", "dateparution DESC, id DESC"},
                            {"limit", std::to_string(BodaccService::MAX_LIMIT)},
                            {"offset", std::to_string(offset)}};
    HttpResponse response;
    try {
        response = client.get(url, params, {{"Accept", "application/json"}});
    } catch (const HttpAborted&) {
        // A cancel gets its own exception type, so that the caller does not report it as a failure
        // of the API.
        throw SearchCancelled();
    } catch (const HttpTransportError& e) {
        if (e.timed_out()) throw BodaccServiceError(kTimeout);
        throw BodaccServiceError(std::string("Erreur reseau pendant l'appel BODACC : ") + e.what());
    }
    if (response.status < 200 || response.status > 299)
        throw BodaccServiceError("API BODACC indisponible ou erreur HTTP " + std::to_string(response.status) + ".");
    return BodaccService::_announcements_of_body(response.body);
}

}  // namespace

// Pages are read until each group of SIRENs is exhausted. Rows are newest first within a group,
// but groups follow one another, so the whole is not sorted by date. An error or a cancel throws,
// and what was gathered so far is lost.
Rows BodaccService::search_by_sirens(const std::vector<std::string>& sirens, const std::string& since,
                                     const SearchMonitor* monitor)
{
    std::vector<std::string> asked;
    std::unordered_set<std::string> seen_sirens;
    for (const auto& siren : sirens) {
        std::string digits = _siren_digits(siren);
        // Unusable SIRENs are skipped without error. Duplicates are found after normalising: "552
        // 032 534" and "552032534" are asked once.
        if (!digits.empty() && seen_sirens.insert(digits).second) asked.push_back(std::move(digits));
    }
    if (asked.empty()) return {};
    if (auto refusal = RegistryAddress::refusal(records_url_, kService); !refusal.empty())
        throw BodaccServiceError(refusal);

    HttpClient client(timeout_);
    // Lets a cancel interrupt a request under way; the check at the top of the paging loop covers
    // the time between requests. The monitor is held by pointer and must live until the search
    // returns.
    if (monitor) client.set_abort_check([monitor] { return monitor->cancelled(); });
    Rows gathered;
    std::unordered_set<std::string> seen_records;
    // Chunks still to read; one that overflows the window goes back as two halves.
    std::vector<std::vector<std::string>> pending;
    for (std::size_t from = 0; from < asked.size(); from += SIRENS_PER_QUERY) {
        const auto to = std::min(asked.size(), from + SIRENS_PER_QUERY);
        pending.emplace_back(asked.begin() + static_cast<std::ptrdiff_t>(from), asked.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // `pending` is taken from its back, so reversing it makes the groups run in the order asked.
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        std::vector<std::string> chunk = std::move(pending.back());
        pending.pop_back();
        const std::string where = _sirens_where(chunk, since);
        Rows found;
        bool split = false;
        for (int offset = 0;; offset += MAX_LIMIT) {
            if (monitor) monitor->throw_if_cancelled();
            Rows page = records_page(client, records_url_, where, offset);
            const bool full = static_cast<int>(page.size()) == MAX_LIMIT;
            for (auto& record : page) found.push_back(std::move(record));
            // A short page is the last one. When the total is an exact multiple of MAX_LIMIT, one
            // more request returns an empty page and ends the loop.
            if (!full) break;
            // Tests whether the next page would end past the window. With a page of 100 and a
            // window of 1000, offset 800 goes on (800 + 200 is not above 1000) and offset 900
            // stops.
            if (offset + 2 * MAX_LIMIT > MAX_WINDOW) {
                // More records than the window serves: two smaller queries, or, for one SIREN,
                // its newest MAX_WINDOW announcements.
                split = chunk.size() > 1;
                break;
            }
        }
        // The records read so far are dropped, since the halves start again from offset 0. The
        // second half is pushed first, so the first is read next: 5 SIRENs become 2, then 3. Only
        // groups of two or more are split, so neither half is empty and the splitting ends.
        if (split) {
            const auto half = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
            pending.emplace_back(half, chunk.end());
            pending.emplace_back(chunk.begin(), half);
            continue;
        }
        // An announcement that names SIRENs of two groups is returned by both queries; only its
        // first copy is kept.
        for (auto& record : found)
            if (seen_records.insert(record.text("source_id")).second) gathered.push_back(std::move(record));
    }
    return gathered;
}

// The SIRENs go between quotes unescaped, so they must already be plain digits from _siren_digits.
std::string BodaccService::_sirens_where(const std::vector<std::string>& sirens, const std::string& since)
{
    std::string terms;
    for (const auto& siren : sirens) {
        if (!terms.empty()) terms += " OR ";
        // `registre` lists the SIREN as one token ("552032534") and as three ("552 032 534"); the
        // query language's LIKE matches whole tokens, and "%" is no wildcard there.
        terms += "registre like \"" + siren + "\"";
    }
    // AND binds tighter than OR: without the parentheses, "A OR B AND date" would apply the date
    // bound to B alone.
    std::string where = sirens.size() > 1 ? "(" + terms + ")" : terms;
    if (!since.empty()) where += " AND dateparution >= date'" + since + "'";
    return where;
}

// Drops whatever is not an ASCII digit, then wants exactly nine: "552 032 534" gives "552032534",
// while a 14-digit number gives empty text, which callers take as invalid. No check digit is
// computed.
std::string BodaccService::_siren_digits(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits.size() == 9 ? digits : std::string();
}

std::vector<std::string> BodaccService::_registre_sirens(const Row& announcement)
{
    std::vector<std::string> out;
    const Value& raw = announcement.get("raw_source");
    static const Json nothing;
    // Declared outside the condition because `record` below may refer into it until the end of the
    // method.
    std::optional<Json> parsed;
    if (!raw.is_json()) parsed = parse_json(raw.as_text());
    const Json& record = raw.is_json() ? raw.as_json() : parsed ? *parsed : nothing;
    const Json& registre = json_member(record, "registre");
    auto add = [&](const Json& value) {
        if (!value.is_string()) return;
        std::string digits = _siren_digits(value.get<std::string>());
        // The one-token and three-token forms of a SIREN come out identical, so it is listed once,
        // at its first place.
        if (!digits.empty() && std::find(out.begin(), out.end(), digits) == out.end()) out.push_back(std::move(digits));
    };
    if (registre.is_array()) {
        for (const auto& value : registre) add(value);
    } else {
        add(registre);
    }
    return out;
}

Rows BodaccService::_announcements_of_body(const std::string& body)
{
    // Measured on the raw text, before parsing and before the recursive walks that follow.
    if (json_too_deep(body)) throw BodaccServiceError(kBadStructure);
    auto document = parse_json(body);
    if (!document) throw BodaccServiceError(kNotJson);
    if (!document->is_object()) throw BodaccServiceError(kBadStructure);
    const Json& results = json_member(*document, "results");
    Rows announcements;
    // A null `results` means no announcements, not an error. One entry that is not an object,
    // however, rejects the whole page.
    if (results.is_null()) return announcements;
    if (!results.is_array()) throw BodaccServiceError(kBadStructure);
    announcements.reserve(results.size());
    for (const auto& record : results) {
        if (!record.is_object()) throw BodaccServiceError(kBadStructure);
        announcements.push_back(_announcement(record));
    }
    return announcements;
}

Row BodaccService::_announcement(const Json& record)
{
    const std::string family = clean(json_member(record, "familleavis_lib"));
    const std::string notice = clean(json_member(record, "typeavis_lib"));
    std::string title = family;
    // The dash appears only between two labels: "A" and "B" give "A - B", and "B" alone stays "B".
    if (!notice.empty()) title += (title.empty() ? "" : " - ") + notice;
    if (title.empty()) title = "Annonce BODACC";

    // Same order as announcement_columns().
    std::vector<Value> values;
    values.reserve(announcement_columns()->size());
    values.emplace_back(clean(json_member(record, "id")));
    values.emplace_back(clean(json_member(record, "dateparution")));
    values.emplace_back(family.empty() ? notice : family);
    values.emplace_back(std::move(title));
    values.emplace_back(_description(record));
    values.emplace_back(clean(json_member(record, "url_complete")));
    values.emplace_back(Json(record));
    return Row(announcement_columns(), std::move(values));
}

// A detail field may hold an object, a list, or text that itself contains JSON; all end up as a
// flat list of texts, joined by " | ".
std::string BodaccService::_description(const Json& record)
{
    std::vector<std::string> texts;
    for (const char* field : kDetailFields) {
        const Json& value = json_member(record, field);
        if (is_blank_detail(value)) continue;
        if (value.is_string()) {
            // JSON text too deep to walk is no description but an answer we cannot read.
            if (json_too_deep(value.get_ref<const std::string&>())) throw BodaccServiceError(kBadStructure);
            auto decoded = parse_json(value.get_ref<const std::string&>());
            if (!decoded) {
                texts.push_back(value.get<std::string>());  // taken whole, as written
                continue;
            }
            collect_leaves(*decoded, texts);
        } else {
            collect_leaves(value, texts);
        }
    }

    std::string description;
    std::unordered_set<std::string> seen;
    for (auto& text : texts) {
        // Fields often repeat a text; the first occurrence keeps its place.
        if (text.empty() || !seen.insert(text).second) continue;
        if (!description.empty()) description += " | ";
        description += text;
    }
    // Cut after joining, so the limit covers the separators and may end inside a text.
    description = first_characters(description, MAX_DESCRIPTION_CHARS);
    if (description.empty()) return clean(json_member(record, "commercant"));
    return description;
}

bool BodaccService::_web_link(const std::string& url)
{
    const QUrl link(QString::fromStdString(url));
    const QString scheme = link.scheme().toLower();
    return link.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !link.host().isEmpty();
}

// Has no depth check of its own: `value` must come from text already bounded.
std::vector<std::string> BodaccService::_leaf_values(const Json& value)
{
    std::vector<std::string> out;
    collect_leaves(value, out);
    return out;
}

}  // namespace orsanel
