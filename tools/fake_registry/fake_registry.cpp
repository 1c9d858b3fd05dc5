#include "fake_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <limits>
#include <string_view>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "served_establishment.h"

namespace orsanel::fake {

namespace {

constexpr const char* kSirenePath = "/api-sirene/3.11/siret";
constexpr const char* kBodaccPath = "/api/explore/v2.1/catalog/datasets/annonces-commerciales/records";
// Not "application/json" alone: see Answer::content_type.
constexpr const char* kJsonType = "application/json;charset=utf-8";
constexpr const char* kKeyHeader = "X-INSEE-Api-Key-Integration";
constexpr std::size_t kDefaultNombre = 20;
constexpr std::size_t kDefaultBodaccLimit = 10;
constexpr std::size_t kMaxBodaccLimit = 100;
// The records API serves no record beyond this rank: offset + limit must stay within it.
constexpr std::size_t kMaxBodaccWindow = 10000;

std::string percent_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& raw)
{
    std::vector<std::pair<std::string, std::string>> params;
    std::size_t start = 0;
    while (start <= raw.size() && !raw.empty()) {
        std::size_t end = raw.find('&', start);
        if (end == std::string::npos) end = raw.size();
        std::string item = raw.substr(start, end - start);
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string::npos) {
                params.emplace_back(percent_decode(item), "");
            } else {
                params.emplace_back(percent_decode(item.substr(0, eq)), percent_decode(item.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return params;
}

std::optional<std::size_t> parse_count(const std::string& text)
{
    if (text.empty() || text.size() > 12) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
    return static_cast<std::size_t>(std::stoull(text));
}

// Cursor tokens look opaque, like the real ones, but only carry a position.
std::string cursor_token(std::size_t position) { return "AoEp" + std::to_string(position) + "="; }

std::optional<std::size_t> cursor_position(const std::string& token)
{
    if (token == "*") return 0;
    if (token.size() < 6 || token.rfind("AoEp", 0) != 0 || token.back() != '=') return std::nullopt;
    return parse_count(token.substr(4, token.size() - 5));
}

// The criteria of `q` that the fake understands; anything else in the query is ignored.
struct QueryFilter {
    std::string date_from, date_to;  // empty: open
    std::vector<std::string> commune_prefixes;
    std::set<std::string> naf_codes;
    bool active_only = false;
    bool headquarters_only = false;

    explicit QueryFilter(const std::string& q)
    {
        static const std::regex date_re(R"(dateCreationEtablissement:\[(\S+) TO (\S+)\])");
        static const std::regex commune_re(R"(codeCommuneEtablissement:([0-9A-Za-z]+)\*)");
        static const std::regex naf_re(R"(activitePrincipaleEtablissement:([0-9A-Za-z.]+))");
        std::smatch m;
        if (std::regex_search(q, m, date_re)) {
            if (m[1] != "*") date_from = m[1];
            if (m[2] != "*") date_to = m[2];
        }
        for (auto it = std::sregex_iterator(q.begin(), q.end(), commune_re); it != std::sregex_iterator(); ++it)
            commune_prefixes.push_back((*it)[1]);
        for (auto it = std::sregex_iterator(q.begin(), q.end(), naf_re); it != std::sregex_iterator(); ++it)
            naf_codes.insert((*it)[1]);
        active_only = q.find("etatAdministratifEtablissement:A") != std::string::npos;
        headquarters_only = q.find("etablissementSiege:true") != std::string::npos;
    }

    // `date`: the request's `date` parameter (empty when absent). `any_period`: the real
    // service's reading of periode(...), else the current period alone.
    bool matches(const ServedEstablishment& e, const std::string& date, bool any_period) const
    {
        if (!date_from.empty() && e.creation_date < date_from) return false;
        if (!date_to.empty() && e.creation_date > date_to) return false;
        if (!commune_prefixes.empty() &&
            std::none_of(commune_prefixes.begin(), commune_prefixes.end(),
                         [&](const std::string& p) { return e.commune_code.rfind(p, 0) == 0; }))
            return false;
        if (headquarters_only && !e.headquarters) return false;
        if (naf_codes.empty() && !active_only) return true;
        if (!any_period) return period_matches(e.naf_code, e.state);
        // The conditions inside periode(...) must hold together, in one period.
        return std::any_of(e.periods.begin(), e.periods.end(), [&](const ServedEstablishment::Period& p) {
            if (!date.empty() && ((!p.start.empty() && p.start > date) || (!p.end.empty() && p.end < date))) return false;
            return period_matches(p.naf_code, p.state);
        });
    }

    bool period_matches(const std::string& naf_code, const std::string& state) const
    {
        if (!naf_codes.empty() && !naf_codes.count(naf_code)) return false;
        return !active_only || state == "A";
    }
};

// The `siret:` terms of `q` (a look-up of known establishments, OR'ed): when there are any, only
// those establishments match.
struct SiretTerms {
    std::set<std::string> sirets;

    explicit SiretTerms(const std::string& q)
    {
        static const std::regex siret_re(R"((?:^|[\s(])siret:(\d{14}))");
        for (auto it = std::sregex_iterator(q.begin(), q.end(), siret_re); it != std::sregex_iterator(); ++it)
            sirets.insert((*it)[1]);
    }

    bool matches(const ServedEstablishment& e) const { return sirets.empty() || sirets.count(e.siret) > 0; }
};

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
            const bool prefix = !pattern.empty() && pattern.back() == '*';
            if (prefix) pattern.pop_back();
            const bool one_token = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](unsigned char c) {
                return std::isalnum(c);
            });
            if (one_token) terms.push_back({pattern, prefix, false});
        }
        for (auto it = std::sregex_iterator(where.begin(), where.end(), equal_re); it != std::sregex_iterator(); ++it)
            terms.push_back({(*it)[1], false, true});
        std::smatch m;
        if (std::regex_search(where, m, since_re)) published_from = m[1];
    }

    bool asks(const Json& record) const
    {
        return std::any_of(terms.begin(), terms.end(), [&](const Term& t) {
            return t.equal ? registre_has_value(record, t.token) : registre_has_token(record, t.token, t.prefix);
        });
    }

    // The SIRENs asked whole, for which the fake makes announcements when none are set.
    std::set<std::string> sirens() const
    {
        std::set<std::string> out;
        for (const auto& t : terms)
            if (!t.prefix && t.token.size() == 9) out.insert(t.token);
        return out;
    }

    bool published_in(const Json& record) const
    {
        return published_from.empty() || record.value("dateparution", "") >= published_from;
    }
};

// An older copy of an establishment, as the registry's index may still hold beside the current
// one: processed long before, with another activity and another address.
ServedEstablishment stale_copy(const ServedEstablishment& current)
{
    Json e = Json::parse(current.text);
    e["dateDernierTraitementEtablissement"] = "2020-01-01T00:00:00.000";
    const std::string other_code = current.naf_code == "47.11F" ? "56.10A" : "47.11F";
    if (e.contains("activitePrincipaleEtablissement")) e["activitePrincipaleEtablissement"] = other_code;
    if (e.contains("periodesEtablissement") && e["periodesEtablissement"].is_array())
        for (auto& period : e["periodesEtablissement"])
            if (period.value("dateFin", Json()).is_null()) period["activitePrincipaleEtablissement"] = other_code;
    Json& address = e["adresseEtablissement"];
    if (!address.is_object()) address = Json::object();
    address["numeroVoieEtablissement"] = "1";
    address["typeVoieEtablissement"] = "RUE";
    address["libelleVoieEtablissement"] = "DE L ANCIENNE ADRESSE";
    ServedEstablishment stale = current;
    stale.text = e.dump();
    return stale;
}

std::string sirene_error_body(int status, const std::string& message)
{
    Json body;
    body["header"] = {{"statut", status}, {"message", message}};
    return body.dump();
}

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
    return {};
}

bool ReceivedRequest::has_param(const std::string& name) const
{
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::string ReceivedRequest::header(const std::string& name) const
{
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == wanted) return v;
    return {};
}

// --- Server state ---------------------------------------------------------------------------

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
    std::size_t refusals = 0;
    std::uint64_t relevance_calls = 0;  // draws the order of the ties, anew at each call
    std::optional<std::string> required_key;
    std::optional<std::vector<Json>> bodacc_records;
    std::map<std::pair<Endpoint, std::size_t>, Answer> scripts;
    std::map<Endpoint, Answer> scripts_all;
    std::map<Endpoint, std::vector<ReceivedRequest>> log;

    // Records the request and returns the answer scripted for it, if any.
    std::optional<Answer> receive(Endpoint endpoint, const httplib::Request& req)
    {
        ReceivedRequest r;
        r.method = req.method;
        r.path = req.path;
        auto q = req.target.find('?');
        if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
        r.params = parse_query(r.raw_query);
        if (req.method == "POST") {
            r.body = req.body;
            for (auto& p : parse_query(req.body)) r.params.push_back(std::move(p));
        }
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        r.remote_port = req.remote_port;
        std::lock_guard lock(mutex);
        auto& entries = log[endpoint];
        std::size_t index = entries.size();
        entries.push_back(std::move(r));
        if (auto it = scripts.find({endpoint, index}); it != scripts.end()) return it->second;
        if (auto it = scripts_all.find(endpoint); it != scripts_all.end()) return it->second;
        return std::nullopt;
    }

    // The last request logged for the endpoint (the one being answered).
    ReceivedRequest last(Endpoint endpoint)
    {
        std::lock_guard lock(mutex);
        return log[endpoint].back();
    }

    // Counts a request of `key` against the quota; when it is spent, the 429 to send.
    std::optional<Answer> spend_quota(const std::string& key)
    {
        std::lock_guard lock(mutex);
        if (behaviour.quota <= 0) return std::nullopt;
        const std::int64_t now = clock ? clock() : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch()).count();
        auto& sent = quota_log[key];
        while (!sent.empty() && now - sent.front() >= behaviour.quota_window.count()) sent.pop_front();
        if (static_cast<int>(sent.size()) < behaviour.quota) {
            sent.push_back(now);
            return std::nullopt;
        }
        ++refusals;
        const std::int64_t free_at = sent.front() + behaviour.quota_window.count();
        const std::int64_t wait_s = (free_at - now + 999) / 1000;
        Answer a = Answer::sirene_error(429, "Too Many Requests");
        a.headers.emplace_back("X-Rate-Limit-Limit", std::to_string(behaviour.quota));
        a.headers.emplace_back("X-Rate-Limit-Remaining", "0");
        a.headers.emplace_back("X-Rate-Limit-Reset",
                               std::to_string(behaviour.reset_as_epoch ? (free_at + 999) / 1000 : wait_s));
        if (behaviour.retry_after_too) a.headers.emplace_back("Retry-After", std::to_string(wait_s));
        return a;
    }

    // Waits for `duration`, or less when the server stops; true when it stops.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, duration, [this] { return stopping; });
    }

    void send(const Answer& answer, httplib::Response& res)
    {
        if (answer.stall_before.count() > 0 && pause(answer.stall_before)) return;
        res.status = answer.status;
        for (const auto& [k, v] : answer.headers) res.set_header(k, v);
        if (!answer.stall_after_bytes && answer.trickle_every.count() == 0 && answer.padding_bytes == 0) {
            res.set_content(answer.body, answer.content_type);
            return;
        }
        auto body = std::make_shared<std::string>(answer.body);
        const std::size_t first = answer.stall_after_bytes ? std::min(*answer.stall_after_bytes, body->size())
                                                           : std::numeric_limits<std::size_t>::max();
        const auto stall_for = answer.stall_after_bytes ? answer.stall_for : std::chrono::milliseconds{0};
        const auto every = answer.trickle_every;
        const std::size_t pad_at = std::min(answer.padding_at, body->size());
        const std::size_t pad = answer.padding_bytes;
        res.set_content_provider(
            body->size() + pad, answer.content_type,
            [this, body, first, stall_for, every, pad_at, pad](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == first && stall_for.count() > 0 && pause(stall_for)) return false;
                if (every.count() > 0 && offset > 0 && pause(every)) return false;
                // What is sent from `offset`: the body before the padding, the padding, the rest.
                static const std::string letters(64 * 1024, 'A');
                std::string_view part;
                if (offset < pad_at) part = std::string_view(*body).substr(offset, pad_at - offset);
                else if (offset < pad_at + pad) part = std::string_view(letters).substr(0, std::min(letters.size(), pad_at + pad - offset));
                else part = std::string_view(*body).substr(offset - pad);
                if (offset < first) part = part.substr(0, first - offset);
                if (every.count() > 0) part = part.substr(0, 1);
                return sink.write(part.data(), part.size());
            });
    }

    void handle_sirene(const httplib::Request& req, httplib::Response& res)
    {
        if (auto scripted = receive(Endpoint::Sirene, req)) return send(*scripted, res);
        const ReceivedRequest request = last(Endpoint::Sirene);
        auto error = [&](int status, const std::string& message) { send(Answer::sirene_error(status, message), res); };

        SireneBehaviour rules;
        {
            std::lock_guard lock(mutex);
            rules = behaviour;
        }
        if (req.method == "GET" && rules.max_request_line > 0 &&
            std::string("GET ").size() + req.target.size() + std::string(" HTTP/1.1").size() > rules.max_request_line)
            return send(Answer::text(414, "<html><body>414 Request-URI Too Long</body></html>"), res);
        if (req.method == "POST") {
            if (!rules.accept_post) return error(405, "Methode non autorisee");
            if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
                return error(415, "Type de contenu non pris en charge");
        }

        std::string key = req.get_header_value(kKeyHeader);
        {
            std::lock_guard lock(mutex);
            if (key.empty()) return error(401, "Cle d'API absente de la requete");
            if (required_key && key != *required_key) return error(401, "Cle d'API invalide");
        }
        if (auto refused = spend_quota(key)) return send(*refused, res);

        std::size_t nombre = kDefaultNombre;
        if (request.has_param("nombre")) {
            auto n = parse_count(request.param("nombre"));
            if (!n) return error(400, "Le parametre nombre doit etre un entier");
            if (*n > MAX_NOMBRE) return error(400, "Le nombre d'elements demandes ne peut pas depasser 1000");
            nombre = *n;
        }
        bool by_cursor = request.has_param("curseur");
        const bool sorted = request.has_param("tri");
        std::size_t position = 0;
        if (by_cursor && request.has_param("debut"))
            return error(400, "Les parametres curseur et debut ne peuvent pas etre utilises ensemble");
        if (by_cursor && sorted) return error(400, "Les parametres curseur et tri ne peuvent pas etre utilises ensemble");
        if (by_cursor) {
            auto p = cursor_position(request.param("curseur"));
            if (!p) return error(400, "Curseur invalide");
            position = *p;
        } else if (request.has_param("debut")) {
            auto d = parse_count(request.param("debut"));
            if (!d) return error(400, "Le parametre debut doit etre un entier");
            if (*d > MAX_DEBUT)
                return error(400,
                             "Le parametre debut ne peut pas depasser 10000. Pour parcourir un grand nombre de "
                             "resultats, utilisez le parametre curseur");
            position = *d;
        }
        const std::string date = request.param("date");
        static const std::regex date_re(R"(\d{4}-\d{2}-\d{2})");
        if (request.has_param("date") && !std::regex_match(date, date_re))
            return error(400, "Le parametre date doit etre une date au format AAAA-MM-JJ");

        const std::string q = request.param("q");
        QueryFilter filter(q);
        SiretTerms siret_terms(q);
        std::string body;
        {
            std::lock_guard lock(mutex);
            std::vector<const ServedEstablishment*> matched;
            for (const auto& e : establishments)
                if (filter.matches(e, date, rules.periods_match_any) && siret_terms.matches(e)) matched.push_back(&e);
            // A cursor walks a fixed order (the served one, standing for the sort on the key), and
            // so does `tri`; relevance puts these ties in another order at each call.
            if (!by_cursor && !sorted && rules.ties_change_order) {
                std::mt19937_64 draw(0x5eed + relevance_calls++);
                std::shuffle(matched.begin(), matched.end(), draw);
            }
            ServedEstablishment stale;
            if (!rules.repeated_siret.empty()) {
                auto current = std::find_if(matched.begin(), matched.end(), [&](const ServedEstablishment* e) {
                    return e->siret == rules.repeated_siret;
                });
                if (current != matched.end()) {
                    stale = stale_copy(**current);
                    matched.insert(current, &stale);
                }
            }
            if (matched.empty() || (!by_cursor && position >= matched.size())) {
                body = sirene_error_body(404, "Aucun element trouve pour q=" + q);
                res.status = 404;
                res.set_content(body, kJsonType);
                return;
            }
            // An endless cursor serves full pages forever, the results over and over.
            const bool endless = by_cursor && rules.endless_cursor;
            std::size_t end = endless ? position + nombre : std::min(matched.size(), position + nombre);
            std::size_t count = position < end ? end - position : 0;
            Json header;
            header["statut"] = 200;
            header["message"] = "OK";
            header["total"] = matched.size();
            header["debut"] = position;
            header["nombre"] = count;
            if (by_cursor) {
                header["curseur"] = request.param("curseur");
                header["curseurSuivant"] = count == 0 ? request.param("curseur") : cursor_token(end);
            }
            body = R"({"header":)" + header.dump() + R"(,"etablissements":[)";
            for (std::size_t i = position; i < end; ++i) {
                if (i > position) body += ',';
                body += matched[i % matched.size()]->text;
            }
            body += "]}";
        }
        res.status = 200;
        res.set_content(body, kJsonType);
    }

    void handle_bodacc(const httplib::Request& req, httplib::Response& res)
    {
        if (auto scripted = receive(Endpoint::Bodacc, req)) return send(*scripted, res);
        std::chrono::milliseconds latency{0};
        {
            std::lock_guard lock(mutex);
            latency = behaviour.bodacc_latency;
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
        if (offset + limit > kMaxBodaccWindow)
            return error(400, "Invalid pagination: offset + limit must be lower than or equal to 10000");
        const BodaccWhere where(req.get_param_value("where"));

        std::vector<Json> found;
        {
            std::lock_guard lock(mutex);
            if (bodacc_records) {
                for (const auto& record : *bodacc_records)
                    if (where.asks(record) && where.published_in(record)) found.push_back(record);
            } else {
                const std::set<std::string> asked = where.sirens();
                std::set<std::string> made;
                for (const auto& e : establishments) {
                    if (e.siren.size() != 9 || !asked.count(e.siren) || !made.insert(e.siren).second) continue;
                    for (auto& record :
                         generate_bodacc_records(e.siren, 1 + std::stoull(e.siren) % 4, std::stoull(e.siren), e.name))
                        if (where.published_in(record)) found.push_back(std::move(record));
                }
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
            return a.value("dateparution", "") > b.value("dateparution", "");
        });
        Json body;
        body["total_count"] = found.size();
        body["results"] = Json::array();
        for (std::size_t i = offset; i < found.size() && i < offset + limit; ++i) body["results"].push_back(found[i]);
        res.status = 200;
        res.set_content(body.dump(), kJsonType);
    }
};

// --- FakeRegistry ---------------------------------------------------------------------------

FakeRegistry::FakeRegistry(int port) : state_(std::make_unique<State>())
{
    auto& s = *state_;
    // Clients keep one connection for a whole search, as the real API lets them.
    s.server.set_keep_alive_max_count(1000000);
    s.server.set_keep_alive_timeout(5);
    s.server.Get(kSirenePath, [&s](const httplib::Request& req, httplib::Response& res) { s.handle_sirene(req, res); });
    // The form is read here: the library's own reading refuses forms above 8 kB, a limit of its
    // own that the real service does not share.
    s.server.Post(kSirenePath, [&s](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& content_reader) {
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
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    });
    errno = 0;
    if (port == 0) {
        s.port = s.server.bind_to_any_port("127.0.0.1");
    } else {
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
        const int error = errno;
        const std::string reason = error ? std::string(": ") + std::strerror(error) : std::string();
#endif
        throw std::runtime_error("fake registry: cannot listen on 127.0.0.1" +
                                 (port ? ":" + std::to_string(port) : std::string()) + reason);
    }
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRegistry::~FakeRegistry()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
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
    const bool switched = behaviour().naf2025_switched;
    std::vector<ServedEstablishment> served;
    served.reserve(establishments.size());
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
    const bool switching = behaviour.naf2025_switched && !state_->behaviour.naf2025_switched;
    state_->behaviour = behaviour;
    // The switch is one way, as the registry's: the served answers are rewritten once.
    if (switching)
        for (auto& e : state_->establishments) e = serve(Json::parse(e.text), true);
}

SireneBehaviour FakeRegistry::behaviour() const
{
    std::lock_guard lock(state_->mutex);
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
    state_->log.clear();
}

void mask_establishment(Json& establishment)
{
    const std::string nd = "[ND]";
    establishment["statutDiffusionEtablissement"] = "P";
    auto mask = [&](Json& object, std::initializer_list<const char*> keys) {
        if (!object.is_object()) return;
        for (const char* key : keys)
            if (object.contains(key) && !object[key].is_null()) object[key] = nd;
    };
    static Json none;
    Json& unit = establishment["uniteLegale"];
    if (unit.is_object()) {
        unit["statutDiffusionUniteLegale"] = "P";
        for (const char* key : {"denominationUniteLegale", "nomUniteLegale", "prenom1UniteLegale"})
            if (unit.contains(key) && !unit[key].is_null()) unit[key] = nd;
        mask(unit, {"sigleUniteLegale", "nomUsageUniteLegale", "prenomUsuelUniteLegale", "pseudonymeUniteLegale"});
    }
    mask(establishment, {"enseigne1Etablissement", "denominationUsuelleEtablissement"});
    for (const char* address : {"adresseEtablissement", "adresse2Etablissement"})
        mask(establishment.contains(address) ? establishment[address] : none, {"complementAdresseEtablissement", "numeroVoieEtablissement",
                                      "indiceRepetitionEtablissement", "typeVoieEtablissement",
                                      "libelleVoieEtablissement", "complementAdresse2Etablissement",
                                      "numeroVoie2Etablissement", "typeVoie2Etablissement", "libelleVoie2Etablissement"});
    Json& periods = establishment["periodesEtablissement"];
    if (periods.is_array())
        for (auto& p : periods) mask(p, {"enseigne1Etablissement", "denominationUsuelleEtablissement"});
}

Json sirene_page(const std::vector<Json>& establishments, std::optional<std::int64_t> total, std::size_t debut)
{
    Json header;
    header["statut"] = 200;
    header["message"] = "OK";
    if (total) header["total"] = *total;
    header["debut"] = debut;
    header["nombre"] = establishments.size();
    Json body;
    body["header"] = std::move(header);
    body["etablissements"] = establishments;
    return body;
}

}  // namespace orsanel::fake
