/*
 * Answers BODACC record queries from the fake registry's state. The `where` text is parsed into
 * SIREN terms and a date bound, which then filter either the records that were set or ones made on
 * the spot from the establishments. A scripted answer comes first, then the delay and the
 * parameter checks, and only then the search, sorting and paging. Shared state is read under the
 * mutex in two short sections, and the rest works on copies.
 */
#include <algorithm>
#include <set>
#include <regex>
#include <thread>

#include "registry_server.h"

namespace orsanel::fake {

namespace {

constexpr std::size_t kDefaultBodaccLimit = 10;
constexpr std::size_t kMaxBodaccLimit = 100;
// The records API serves no record beyond this rank: offset + limit must stay within it.
constexpr std::size_t kMaxBodaccWindow = 10000;

// The parts of a records `where` that the fake understands: SIREN conditions joined by OR, each
// `registre like "…"` (the query language's LIKE matches whole tokens, with a trailing "*" as its
// only wildcard: "%" is a plain character, so '%552032534%' matches nothing) or `registre = "…"`,
// and a lower bound on the publication date, `dateparution >= date'YYYY-MM-DD'`.
struct BodaccWhere {
    struct Term {
        std::string token;
        bool prefix = false;
        bool equal = false;  // `=`: one whole value of the list
    };
    std::vector<Term> terms;
    std::string published_from;

    explicit BodaccWhere(const std::string& where)
    {
        static const std::regex like_re(R"re(registre\s+like\s+(?:"([^"]*)"|'([^']*)'))re", std::regex::icase);
        static const std::regex equal_re(R"re(registre\s*=\s*"([^"]*)")re");
        static const std::regex since_re(R"(dateparution\s*>=\s*date'(\d{4}-\d{2}-\d{2})')");
        for (auto it = std::sregex_iterator(where.begin(), where.end(), like_re); it != std::sregex_iterator(); ++it) {
            std::string pattern = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            // The star is removed before the token check below, so "552*" becomes token "552" with
            // prefix set, while a lone "*" becomes empty and adds no term.
            const bool prefix = !pattern.empty() && pattern.back() == '*';
            if (prefix) pattern.pop_back();
            const bool one_token = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](unsigned char c) {
                return std::isalnum(c);
            });
            if (one_token) terms.push_back({pattern, prefix, false});
        }
        // Values after `=` are kept as written, spaces included, so "552 032 534" stays one
        // eleven-character value.
        for (auto it = std::sregex_iterator(where.begin(), where.end(), equal_re); it != std::sregex_iterator(); ++it)
            terms.push_back({(*it)[1], false, true});
        std::smatch m;
        if (std::regex_search(where, m, since_re)) published_from = m[1];
    }

    bool asks(const Json& record) const
    {
        // With no terms this is false for every record, so a missing or unrecognised `where` finds
        // nothing rather than everything.
        return std::any_of(terms.begin(), terms.end(), [&](const Term& t) {
            return t.equal ? registre_has_value(record, t.token) : registre_has_token(record, t.token, t.prefix);
        });
    }

    // The SIRENs asked whole, for which the fake makes announcements when none are set.
    std::set<std::string> sirens() const
    {
        std::set<std::string> out;
        // The length test leaves out spaced values, which have eleven characters.
        for (const auto& t : terms)
            if (!t.prefix && t.token.size() == 9) out.insert(t.token);
        return out;
    }

    bool published_in(const Json& record) const
    {
        // ISO dates sort as text in calendar order. A record without a date reads as "" and fails
        // any bound.
        return published_from.empty() || record.value("dateparution", "") >= published_from;
    }
};

}  // namespace

void FakeRegistry::State::handle_bodacc(const httplib::Request& req, httplib::Response& res)
{
    if (auto scripted = receive(Endpoint::Bodacc, req)) return send(*scripted, res);
    std::chrono::milliseconds latency{0};
    NoticeTypeFields notice_type = NoticeTypeFields::CodeAndLabel;
    {
        // The settings are copied out so that the sleep below does not hold the mutex and stall
        // other requests.
        std::lock_guard lock(mutex);
        latency = behaviour.bodacc_latency;
        notice_type = behaviour.bodacc_notice_type;
    }
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
    auto error = [&](int status, const std::string& message) {
        send(Answer::json(status, Json{{"error_code", "InvalidRESTParameterError"}, {"message", message}}), res);
    };
    std::size_t limit = kDefaultBodaccLimit;
    if (req.has_param("limit")) {
        auto n = parse_count(req.get_param_value("limit"));
        if (!n || *n < 1 || *n > kMaxBodaccLimit) return error(400, "Invalid value for limit API parameter");
        limit = *n;
    }
    std::size_t offset = 0;
    if (req.has_param("offset")) {
        auto n = parse_count(req.get_param_value("offset"));
        if (!n) return error(400, "Invalid value for offset API parameter");
        offset = *n;
    }
    // Offset 9990 with limit 10 reaches exactly 10000 and passes; offset 9991 is refused.
    if (offset + limit > kMaxBodaccWindow)
        return error(400, "Invalid pagination: offset + limit must be lower than or equal to 10000");
    const BodaccWhere where(req.get_param_value("where"));

    std::vector<Json> found;
    {
        std::lock_guard lock(mutex);
        // A list that is set but empty still counts as set, so nothing is generated in its place.
        if (bodacc_records) {
            for (const auto& record : *bodacc_records)
                if (where.asks(record) && where.published_in(record)) found.push_back(record);
        } else {
            const std::set<std::string> asked = where.sirens();
            std::set<std::string> made;
            for (const auto& e : establishments) {
                // Several establishments can share a SIREN; `made` lets only the first produce
                // records, so none is duplicated.
                if (e.siren.size() != 9 || !asked.count(e.siren) || !made.insert(e.siren).second) continue;
                // Count and seed both come from the SIREN, so repeated queries see the same
                // records: 552032534 % 4 is 2, which gives three.
                for (auto& record :
                     generate_bodacc_records(e.siren, 1 + std::stoull(e.siren) % 4, std::stoull(e.siren), e.name))
                    if (where.published_in(record)) found.push_back(std::move(record));
            }
        }
    }
    // Newest first; the stable sort keeps equal dates in collection order, so pages do not
    // overlap.
    std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
        return a.value("dateparution", "") > b.value("dateparution", "");
    });
    Json body;
    // Counted before paging, so an offset past the end returns the full total with empty results.
    body["total_count"] = found.size();
    body["results"] = Json::array();
    for (std::size_t i = offset; i < found.size() && i < offset + limit; ++i) {
        Json& record = body["results"].emplace_back(std::move(found[i]));
        if (notice_type == NoticeTypeFields::CodeOnly) record.erase("typeavis_lib");
        if (notice_type == NoticeTypeFields::LabelOnly) record.erase("typeavis");
    }
    res.status = 200;
    res.set_content(body.dump(), kJsonType);
}

}  // namespace orsanel::fake
