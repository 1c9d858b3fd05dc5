#include "services/sirene_page_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include <simdjson.h>

#include "database/repositories/raw_source_text.h"
#include "services/http_client.h"
#include "services/registry_json.h"
#include "services/sirene_service.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"

namespace orsanel::sirene {

struct PageReader::Parser {
    simdjson::dom::parser parser;
};

namespace {

constexpr const char* kNotJson = "Reponse illisible de l'API Sirene : le contenu recu n'est pas du JSON.";
constexpr const char* kBadStructure = "Reponse inattendue de l'API Sirene : structure non reconnue.";

// Adds `part` to a text of words, a space between.
void append_word(std::string& out, const std::string& part)
{
    if (!out.empty()) out += ' ';
    out += part;
}

// Read-only views of one value of an establishment, for the one normalisation below: over a
// parsed tree (a single establishment handed in, or a page the fast reader refused), and over
// the fast reader's document. A missing member is an absent node, read like a null.
class TreeNode {
public:
    TreeNode() = default;
    explicit TreeNode(const Json& value) : value_(&value) {}

    TreeNode member(const char* key) const
    {
        if (!value_ || !value_->is_object()) return {};
        auto it = value_->find(key);
        return it == value_->end() ? TreeNode() : TreeNode(*it);
    }
    bool filled_object() const { return value_ && value_->is_object() && !value_->empty(); }
    bool filled_array() const { return value_ && value_->is_array() && !value_->empty(); }
    // Calls `visit` on each element of a list until it returns true.
    template <typename Visit>
    void each(Visit visit) const
    {
        for (const auto& element : *value_)
            if (visit(TreeNode(element))) return;
    }
    bool is_empty() const { return !value_ || json_is_empty(*value_); }
    std::string text() const { return value_ ? clean(*value_) : std::string(); }

private:
    const Json* value_ = nullptr;
};

// True when two members of the object share a name. The general parser keeps one member for
// them (the last value, at the first place), where this reader would see both: such a document
// is left to the general parser, so that both readings agree.
bool has_repeated_names(simdjson::dom::object object)
{
    // Establishment objects have a few dozen members at most: compared in place, without allocating.
    constexpr std::size_t kInPlace = 32;
    std::array<std::string_view, kInPlace> seen;
    std::size_t count = 0;
    for (auto field : object) {
        if (count == kInPlace) break;
        if (std::find(seen.begin(), seen.begin() + count, field.key) != seen.begin() + count) return true;
        seen[count++] = field.key;
    }
    if (count < kInPlace) return false;
    std::vector<std::string_view> names;
    for (auto field : object) names.push_back(field.key);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// The member names of the objects of one page already found free of repeats. The objects of a
// page mostly share their names in the same order (every establishment, its address, its legal
// unit, each of its periods): such an object is checked in one pass over its names instead of
// against every pair. Views into the parser's document, valid while it is.
class KnownNames {
public:
    bool repeated(simdjson::dom::object object)
    {
        const std::size_t size = object.size();
        for (const auto& names : known_)
            if (names.size() == size && same_names(names, object)) return false;
        if (has_repeated_names(object)) return true;
        if (known_.size() < kMostKept) {
            std::vector<std::string_view> names;
            names.reserve(size);
            for (auto field : object) names.push_back(field.key);
            known_.push_back(std::move(names));
        }
        return false;
    }

private:
    static constexpr std::size_t kMostKept = 16;

    static bool same_names(const std::vector<std::string_view>& names, simdjson::dom::object object)
    {
        std::size_t i = 0;
        for (auto field : object)
            if (i == names.size() || names[i++] != field.key) return false;
        return i == names.size();
    }

    std::vector<std::vector<std::string_view>> known_;
};

// What the writing of one document keeps track of.
struct AsciiWriting {
    KnownNames names;
    std::size_t longest = 0;  // the longest text met, member names included, in bytes
};

// Appends the compact ASCII JSON text of `value`, the very text json_ascii() gives for the same
// document with members in the order received. False when a text is not valid UTF-8 or an
// object repeats a member name.
bool append_ascii(std::string& out, simdjson::dom::element value, AsciiWriting& writing)
{
    using simdjson::dom::element_type;
    char buffer[24];
    switch (value.type()) {
    case element_type::OBJECT: {
        out += '{';
        bool first = true;
        const simdjson::dom::object object = value.get_object().value_unsafe();
        if (writing.names.repeated(object)) return false;
        for (auto field : object) {
            if (!first) out += ',';
            first = false;
            writing.longest = std::max(writing.longest, field.key.size());
            if (!append_json_ascii_string(out, field.key)) return false;
            out += ':';
            if (!append_ascii(out, field.value, writing)) return false;
        }
        out += '}';
        return true;
    }
    case element_type::ARRAY: {
        out += '[';
        bool first = true;
        const simdjson::dom::array array = value.get_array().value_unsafe();
        for (auto element : array) {
            if (!first) out += ',';
            first = false;
            if (!append_ascii(out, element, writing)) return false;
        }
        out += ']';
        return true;
    }
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        writing.longest = std::max(writing.longest, text.size());
        return append_json_ascii_string(out, text);
    }
    case element_type::INT64: {
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_int64().value_unsafe()).ptr;
        out.append(buffer, end);
        return true;
    }
    case element_type::UINT64: {
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64().value_unsafe()).ptr;
        out.append(buffer, end);
        return true;
    }
    case element_type::DOUBLE:
        // Reals are rare in these answers: the library's own shortest form.
        out += json_ascii(Json(value.get_double().value_unsafe()));
        return true;
    case element_type::BOOL:
        out += value.get_bool().value_unsafe() ? "true" : "false";
        return true;
    case element_type::NULL_VALUE:
        out += "null";
        return true;
    }
    return false;
}

bool append_ascii(std::string& out, simdjson::dom::element value)
{
    AsciiWriting writing;
    return append_ascii(out, value, writing);
}

// The stored text of establishments read straight from the page as received. When the text of
// an establishment is compact, its escapes are those json_ascii() writes and its numbers are
// small whole numbers, its stored text is the received text with every non-ASCII character
// written as a \u escape: one pass over the bytes instead of a walk of the parsed document.
// Anything else (white space, other escapes, reals, long numbers, deep nesting) is left to that
// walk, as is any object repeating a member name. Only bodies the parser accepted come here.
class ReceivedText {
public:
    explicit ReceivedText(std::string_view body)
        : p_(body.data()), end_(body.data() + body.size()), names_(static_cast<std::size_t>(kDeepest) + 1)
    {
    }

    // Positions on the first element of the top-level `etablissements` list; false when the
    // body is not laid out so that it can be found in one pass.
    bool find_establishments()
    {
        if (!take('{')) return false;
        while (p_ < end_) {
            std::string_view key;
            if (!raw_string(key) || !take(':')) return false;
            if (key == "etablissements") {
                if (!take('[')) return false;
                first_ = true;
                return true;
            }
            if (!skip_value() || !(take(',') || peek('}'))) return false;
            if (peek('}')) return false;
        }
        return false;
    }

    // The next establishment: its stored text into `out` (cleared first) and its longest text,
    // or false, having passed over it, when the walk of the document must write it. `ended` is
    // set at the end of the list; a body laid out otherwise sets `lost`.
    bool next(std::string& out, std::size_t& longest, bool& ended, bool& lost)
    {
        ended = lost = false;
        if (!first_ && !take(',')) {
            ended = peek(']');
            lost = !ended;
            return false;
        }
        if (first_ && peek(']')) {
            ended = true;
            return false;
        }
        first_ = false;
        out.clear();
        longest = 0;
        const char* start = p_;
        out_ = &out;
        span_ = p_;
        if (value(longest, 0)) {
            out.append(span_, static_cast<std::size_t>(p_ - span_));
            return true;
        }
        p_ = start;
        lost = !skip_value();
        return false;
    }

private:
    static constexpr int kDeepest = 32;
    static constexpr std::size_t kLongestNumber = 18;  // digits: always a 64-bit integer

    bool peek(char c) const { return p_ < end_ && *p_ == c; }
    bool take(char c)
    {
        if (!peek(c)) return false;
        ++p_;
        return true;
    }

    // Over a string without reading it; `key` is its raw text between the quotes.
    bool raw_string(std::string_view& key)
    {
        if (!take('"')) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') p_ += *p_ == '\\' ? 2 : 1;
        if (p_ >= end_) return false;
        key = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }

    // Over one value of a valid document, whatever its layout, up to the comma or the bracket
    // that follows it.
    bool skip_value()
    {
        std::size_t open = 0;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                std::string_view ignored;
                if (!raw_string(ignored)) return false;
                continue;
            }
            if (open == 0 && (c == ',' || c == '}' || c == ']')) return true;
            if (c == '{' || c == '[') ++open;
            else if (c == '}' || c == ']') --open;
            ++p_;
        }
        return false;
    }

    // The value at p_, checked to be in the stored form and passed over. The received text is
    // copied out in whole spans, broken only where a non-ASCII character is written as escapes.
    bool value(std::size_t& longest, int depth)
    {
        if (p_ >= end_) return false;
        switch (*p_) {
        case '{': return object(longest, depth + 1);
        case '[': return array(longest, depth + 1);
        case '"': {
            std::size_t length = 0;
            if (!string(length)) return false;
            longest = std::max(longest, length);
            return true;
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    bool object(std::size_t& longest, int depth)
    {
        if (depth > kDeepest) return false;
        ++p_;
        if (take('}')) return true;
        std::vector<std::string_view>& names = names_[static_cast<std::size_t>(depth)];
        names.clear();
        while (true) {
            const char* name_start = p_ + 1;
            std::size_t length = 0;
            if (!peek('"') || !string(length)) return false;
            longest = std::max(longest, length);
            names.emplace_back(name_start, static_cast<std::size_t>(p_ - 1 - name_start));
            if (!take(':') || !value(longest, depth)) return false;
            if (take(',')) continue;
            if (!take('}')) return false;
            break;
        }
        // Escapes being those of the stored form, equal raw names are equal names.
        return !shapes_.repeated(names);
    }

    bool array(std::size_t& longest, int depth)
    {
        if (depth > kDeepest) return false;
        ++p_;
        if (take(']')) return true;
        while (true) {
            if (!value(longest, depth)) return false;
            if (take(',')) continue;
            return take(']');
        }
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Whole numbers only, written as the walk writes them: no "-0", at most kLongestNumber digits.
    bool number()
    {
        const char* start = p_;
        if (peek('-')) ++p_;
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const auto count = static_cast<std::size_t>(p_ - digits);
        if (count == 0 || count > kLongestNumber) return false;
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        return !(digits != start && count == 1 && *digits == '0');
    }

    // A string; `length` is its length once decoded, in bytes.
    bool string(std::size_t& length)
    {
        ++p_;
        length = 0;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (end_ - p_ < 2) return false;
                const char e = p_[1];
                if (e == 'u') {
                    // Only the escapes of control characters that have no short form, in lower case.
                    if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
                    const char h = p_[5];
                    const int low = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
                    const int code = (p_[4] - '0') * 16 + low;
                    if (low < 0 || code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t')
                        return false;
                    p_ += 6;
                } else if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    p_ += 2;
                } else {
                    return false;
                }
                ++length;
                continue;
            }
            if (c < 0x80) {
                if (c < 0x20 || c == 0x7F) return false;
                const std::size_t run = json_plain_run(p_, static_cast<std::size_t>(end_ - p_));
                p_ += run;
                length += run;
                continue;
            }
            // One character in UTF-8 (valid: the parser checked the whole body), as escapes.
            const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (static_cast<std::size_t>(end_ - p_) < n) return false;
            out_->append(span_, static_cast<std::size_t>(p_ - span_));
            if (!append_json_ascii_chars(*out_, std::string_view(p_, n))) return false;
            p_ += n;
            span_ = p_;
            length += n;
        }
        return false;
    }

    // The member names of objects already found free of repeats, as received.
    class Shapes {
    public:
        bool repeated(const std::vector<std::string_view>& names)
        {
            for (const auto& known : known_)
                if (known == names) return false;
            std::vector<std::string_view> sorted = names;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return true;
            if (known_.size() < 16) known_.push_back(names);
            return false;
        }

    private:
        std::vector<std::vector<std::string_view>> known_;
    };

    const char* p_;
    const char* end_;
    bool first_ = false;
    Shapes shapes_;
    // The names of the objects open, by depth (sized once: an object holds on to its own list).
    std::vector<std::vector<std::string_view>> names_;
    std::string* out_ = nullptr;  // the stored text being written
    const char* span_ = nullptr;  // the start of the received text not yet copied to it
};

class DomNode {
public:
    DomNode() = default;
    explicit DomNode(simdjson::dom::element value) : value_(value), present_(true) {}

    DomNode member(const char* key) const
    {
        if (!present_ || !value_.is_object()) return {};
        auto found = value_.get_object().value_unsafe().at_key(key);
        return found.error() ? DomNode() : DomNode(found.value_unsafe());
    }
    bool filled_object() const { return present_ && value_.is_object() && value_.get_object().value_unsafe().size() > 0; }
    bool filled_array() const { return present_ && value_.is_array() && value_.get_array().value_unsafe().size() > 0; }
    template <typename Visit>
    void each(Visit visit) const
    {
        const simdjson::dom::array array = value_.get_array().value_unsafe();
        for (auto element : array)
            if (visit(DomNode(element))) return;
    }
    // The same reading as json_is_empty().
    bool is_empty() const
    {
        if (!present_) return true;
        using simdjson::dom::element_type;
        switch (value_.type()) {
        case element_type::NULL_VALUE: return true;
        case element_type::STRING: return value_.get_string().value_unsafe().empty();
        case element_type::BOOL: return !value_.get_bool().value_unsafe();
        case element_type::INT64: return value_.get_int64().value_unsafe() == 0;
        case element_type::UINT64: return value_.get_uint64().value_unsafe() == 0;
        case element_type::DOUBLE: return value_.get_double().value_unsafe() == 0.0;
        case element_type::ARRAY: return value_.get_array().value_unsafe().size() == 0;
        case element_type::OBJECT: return value_.get_object().value_unsafe().size() == 0;
        }
        return true;
    }
    // The same text as clean() of the equivalent tree.
    std::string text() const
    {
        if (!present_) return {};
        using simdjson::dom::element_type;
        switch (value_.type()) {
        case element_type::NULL_VALUE: return {};
        case element_type::STRING: return trim(value_.get_string().value_unsafe());
        case element_type::BOOL: return value_.get_bool().value_unsafe() ? "True" : "False";
        case element_type::INT64: return std::to_string(value_.get_int64().value_unsafe());
        case element_type::UINT64: return std::to_string(value_.get_uint64().value_unsafe());
        case element_type::DOUBLE: return Value(value_.get_double().value_unsafe()).as_text();
        case element_type::ARRAY:
        case element_type::OBJECT: {
            std::string out;
            append_ascii(out, value_);
            return trim(out);
        }
        }
        return {};
    }

private:
    simdjson::dom::element value_;
    bool present_ = false;
};

// What INSEE writes in place of a field it masks for a unit with partial diffusion: no value.
constexpr std::string_view kMasked = "[ND]";

std::string unmasked(std::string text) { return text == kMasked ? std::string() : text; }

// The first value that is not empty nor masked, as text; empty text when there is none.
template <typename Node>
std::string first_of(std::initializer_list<Node> values)
{
    for (const Node& v : values) {
        if (v.is_empty()) continue;
        std::string text = v.text();
        if (text != kMasked) return text;
    }
    return {};
}

const std::shared_ptr<const std::vector<std::string>>& record_columns()
{
    static const auto columns = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "siren", "siret", "legal_name", "trade_name", "creation_date", "activity_start_date", "naf_code", "naf_label",
        "address", "postal_code", "city", "department", "region", "legal_form", "employee_range", "is_headquarters",
        "status", "naf_2025_code", "raw_source"});
    return columns;
}

// The company record of one establishment, with `raw_source` as given.
template <typename Node>
Row record_of(const Node& item, Value raw_source)
{
    const Node unit_value = item.member("uniteLegale");
    const Node unit = unit_value.filled_object() ? unit_value : Node();
    const Node periods = item.member("periodesEtablissement");
    Node period;
    if (periods.filled_array()) {
        bool first = true;
        periods.each([&](const Node& p) {
            if (first) period = p;
            first = false;
            if (p.member("dateFin").is_empty()) {
                period = p;
                return true;
            }
            return false;
        });
    }
    const Node address_value = item.member("adresseEtablissement");
    const Node address = address_value.filled_object() ? address_value : item;

    std::string legal_name = unit.member("denominationUniteLegale").text();
    bool masked = legal_name == kMasked;
    legal_name = unmasked(std::move(legal_name));
    if (legal_name.empty()) {
        for (const char* key : {"prenom1UniteLegale", "nomUniteLegale"}) {
            std::string part = unit.member(key).text();
            masked = masked || part == kMasked;
            part = unmasked(std::move(part));
            if (!part.empty()) append_word(legal_name, part);
        }
    }
    // A unit whose owner asked INSEE not to publish it still needs a name wherever one shows.
    if (legal_name.empty() && (masked || unit.member("statutDiffusionUniteLegale").text() == "P" ||
                               item.member("statutDiffusionEtablissement").text() == "P"))
        legal_name = SireneService::MASKED_NAME;

    std::string street;
    for (const char* key : {"complementAdresseEtablissement", "numeroVoieEtablissement", "indiceRepetitionEtablissement",
                            "typeVoieEtablissement", "libelleVoieEtablissement"}) {
        const std::string part = unmasked(address.member(key).text());
        if (!part.empty()) append_word(street, part);
    }

    const std::string naf_code = first_of({period.member("activitePrincipaleEtablissement"),
                                           item.member("activitePrincipaleEtablissement"),
                                           unit.member("activitePrincipaleUniteLegale")});
    const std::string postal_code = unmasked(address.member("codePostalEtablissement").text());
    const std::string commune_code = unmasked(address.member("codeCommuneEtablissement").text());
    // Before the switch the establishment carries its NAF 2025 code beside the current one; after
    // it, the current code may be the NAF 2025 one itself.
    std::string naf_2025_code = unmasked(item.member("activitePrincipaleNAF25Etablissement").text());
    if (naf_2025_code.empty() && is_naf_2025_code(naf_code)) naf_2025_code = naf_code;

    std::vector<Value> values;
    // With room for the `id` that the save adds to every record.
    values.reserve(record_columns()->size() + 1);
    values.emplace_back(item.member("siren").text());
    values.emplace_back(item.member("siret").text());
    values.emplace_back(std::move(legal_name));
    values.emplace_back(first_of({period.member("enseigne1Etablissement"), period.member("denominationUsuelleEtablissement"),
                                  item.member("enseigne1Etablissement"), unit.member("sigleUniteLegale")}));
    values.emplace_back(item.member("dateCreationEtablissement").text());
    values.emplace_back(first_of({period.member("dateDebut"), item.member("dateDebut")}));
    values.emplace_back(naf_code);
    values.emplace_back(naf_label_for_code(naf_code));
    values.emplace_back(std::move(street));
    values.emplace_back(postal_code);
    values.emplace_back(unmasked(address.member("libelleCommuneEtablissement").text()));
    values.emplace_back(_department_code(commune_code, postal_code));
    values.emplace_back(std::string());
    values.emplace_back(unit.member("categorieJuridiqueUniteLegale").text());
    values.emplace_back(first_of({item.member("trancheEffectifsEtablissement"), unit.member("trancheEffectifsUniteLegale")}));
    values.emplace_back(item.member("etablissementSiege").is_empty() ? 0 : 1);
    values.emplace_back(first_of({period.member("etatAdministratifEtablissement"),
                                  item.member("etatAdministratifEtablissement")}));
    values.emplace_back(std::move(naf_2025_code));
    values.push_back(std::move(raw_source));
    return Row(record_columns(), std::move(values));
}
std::size_t longest_text(const Json& value)
{
    if (value.is_string()) return value.get_ref<const std::string&>().size();
    std::size_t longest = 0;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            longest = std::max({longest, it.key().size(), longest_text(it.value())});
    } else if (value.is_array()) {
        for (const auto& element : value) longest = std::max(longest, longest_text(element));
    }
    return longest;
}

std::optional<Page> decode_fast(simdjson::dom::parser& parser, const std::string& body)
{
    simdjson::dom::element document;
    if (parser.parse(body).get(document)) return std::nullopt;
    if (!document.is_object()) throw SireneServiceError(kBadStructure);
    simdjson::dom::object root = document.get_object().value_unsafe();
    if (has_repeated_names(root)) return std::nullopt;
    Page page;
    page.header = Json::object();
    simdjson::dom::element header;
    if (!root.at_key("header").get(header) && !header.is_null()) {
        if (!header.is_object()) throw SireneServiceError(kBadStructure);
        std::string text;
        if (!append_ascii(text, header)) return std::nullopt;
        page.header = Json::parse(text);
    }
    simdjson::dom::element list;
    if (root.at_key("etablissements").get(list) || list.is_null()) return page;
    if (!list.is_array()) throw SireneServiceError(kBadStructure);
    simdjson::dom::array establishments = list.get_array().value_unsafe();
    page.records.reserve(establishments.size());
    page.longest.reserve(establishments.size());
    // Each text is written into one buffer and then copied at its exact size: the records are
    // held for the whole search, without the slack or the holes of a growing string each.
    AsciiWriting writing;
    std::string text;
    text.reserve(8192);
    ReceivedText received(body);
    bool in_step = received.find_establishments();
    for (auto e : establishments) {
        if (!e.is_object()) throw SireneServiceError(kBadStructure);
        std::size_t longest = 0;
        bool ended = false;
        bool lost = false;
        if (!in_step || !received.next(text, longest, ended, lost)) {
            // Read apart from the list once it cannot be followed in step with the document.
            in_step = in_step && !ended && !lost;
            text.clear();
            writing.longest = 0;
            if (!append_ascii(text, e, writing)) return std::nullopt;
            longest = writing.longest;
        }
        page.records.push_back(record_of(DomNode(e), Value::json_text(std::string(text))));
        page.longest.push_back(longest);
    }
    return page;
}

Page decode_tree(const std::string& body)
{
    // Too deep for the fast reader is too deep for any reading: refused before any walk.
    if (json_too_deep(body)) throw SireneServiceError(kBadStructure);
    auto document = parse_json(body);
    if (!document) throw SireneServiceError(kNotJson);
    if (!document->is_object()) throw SireneServiceError(kBadStructure);
    Page page;
    Json& header = (*document)["header"];
    if (header.is_null()) header = Json::object();
    if (!header.is_object()) throw SireneServiceError(kBadStructure);
    page.header = std::move(header);
    Json& list = (*document)["etablissements"];
    if (list.is_null()) return page;
    if (!list.is_array()) throw SireneServiceError(kBadStructure);
    page.records.reserve(list.size());
    page.longest.reserve(list.size());
    for (const auto& e : list) {
        if (!e.is_object()) throw SireneServiceError(kBadStructure);
        page.records.push_back(record_of(TreeNode(e), Value::json_text(json_ascii_fast(e))));
        page.longest.push_back(longest_text(e));
    }
    return page;
}

// The fast reader first; a page it refuses is read again by the general parser, which
// decides what is JSON, so both accept exactly the same answers.
Page decode_page(simdjson::dom::parser& parser, const std::string& body)
{
    if (auto page = decode_fast(parser, body)) return std::move(*page);
    return decode_tree(body);
}

}  // namespace

PageReader::PageReader() : parser_(std::make_unique<Parser>()) {}

PageReader::~PageReader() = default;

Page PageReader::read(const std::string& body)
{
    make_room(body.size());
    return decode_page(parser_->parser, body);
}

// The parser sizes its buffers (some ten times the text) to the page it reads: each page a
// little longer than all before would make it drop them and take new ones, leaving holes
// that the records of the search cannot fill. They grow by half at a time instead.
void PageReader::make_room(std::size_t bytes)
{
    simdjson::dom::parser& parser = parser_->parser;
    if (parser.capacity() >= bytes && parser.doc.capacity() >= bytes) return;
    const std::size_t room = std::min(bytes + bytes / 2, std::max(bytes, HttpClient::MAX_BODY_BYTES));
    // A failure here is no error of its own: the parse that follows asks for what it needs.
    if (parser.allocate(room) != simdjson::SUCCESS) return;
    if (parser.doc.allocate(room) != simdjson::SUCCESS) return;
}

Rows _records_of_page(const std::string& body)
{
    simdjson::dom::parser parser;
    return decode_page(parser, body).records;
}

std::optional<std::pair<Json, Rows>> _read_page_fast(const std::string& body)
{
    simdjson::dom::parser parser;
    auto page = decode_fast(parser, body);
    if (!page) return std::nullopt;
    return std::make_pair(std::move(page->header), std::move(page->records));
}

std::pair<Json, Rows> _read_page_general(const std::string& body)
{
    Page page = decode_tree(body);
    return {std::move(page.header), std::move(page.records)};
}

Row _normalize(const Json& item) { return record_of(TreeNode(item), Value(item)); }

std::string _department_code(const std::string& commune_code, const std::string& postal_code)
{
    auto starts = [&](const char* prefix) { return commune_code.rfind(prefix, 0) == 0; };
    if (starts("2A") || starts("2B")) return commune_code.substr(0, 2);
    if (starts("97") || starts("98")) return commune_code.substr(0, 3);
    if (!commune_code.empty()) return commune_code.substr(0, 2);
    return postal_code.substr(0, 2);
}

}  // namespace orsanel::sirene
