#include "utils/naf_codes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <QByteArray>
#include <QStringDecoder>

#include "utils/environment.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

using Record = std::vector<std::string>;

std::string read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw NafFileError("Impossible de lire le fichier des codes NAF " + path_utf8(path) + " : " +
                           (err ? std::strerror(err) : "ouverture impossible"));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw NafFileError("Impossible de lire le fichier des codes NAF " + path_utf8(path) + " : erreur de lecture");
    }
    return bytes;
}

void check_utf8(std::string_view bytes, const std::filesystem::path& path)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    Q_UNUSED(decoded);
    if (decoder.hasError()) {
        throw NafFileError("Impossible de lire le fichier des codes NAF " + path_utf8(path) +
                           " : le contenu n'est pas du texte UTF-8 valide");
    }
}

// Splits CSV text into records with the usual quoting rules: a field may be enclosed in double
// quotes, holding commas, line breaks and doubled quotes; a quote inside an unquoted field is
// kept as is. Blank lines give no record. Line breaks are already normalised to "\n".
std::vector<Record> parse_csv(std::string_view text)
{
    enum class State { StartField, InField, InQuoted, QuoteInQuoted };
    std::vector<Record> records;
    Record record;
    std::string field;
    State state = State::StartField;
    bool record_started = false;

    auto end_field = [&] {
        record.push_back(std::move(field));
        field.clear();
        state = State::StartField;
    };
    auto end_record = [&] {
        if (record_started) {
            end_field();
            records.push_back(std::move(record));
        }
        record.clear();
        field.clear();
        record_started = false;
        state = State::StartField;
    };

    for (const char c : text) {
        switch (state) {
        case State::StartField:
            if (c == '\n') {
                end_record();
            } else if (c == '"') {
                record_started = true;
                state = State::InQuoted;
            } else if (c == ',') {
                record_started = true;
                end_field();
            } else {
                record_started = true;
                field += c;
                state = State::InField;
            }
            break;
        case State::InField:
            if (c == ',') {
                end_field();
            } else if (c == '\n') {
                end_record();
            } else {
                field += c;
            }
            break;
        case State::InQuoted:
            if (c == '"') {
                state = State::QuoteInQuoted;
            } else {
                field += c;
            }
            break;
        case State::QuoteInQuoted:
            if (c == '"') {
                field += '"';
                state = State::InQuoted;
            } else if (c == ',') {
                end_field();
            } else if (c == '\n') {
                end_record();
            } else {
                field += c;
                state = State::InField;
            }
            break;
        }
    }
    // A last line without a line break, or an unclosed quoted field, still ends a record.
    end_record();
    return records;
}

// Windows and old Mac line breaks read as "\n", inside quoted fields too, as a text-mode reader does.
std::string normalise_line_breaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<size_t> column_of(const Record& header, std::string_view name)
{
    // When a name is repeated the last column of that name is the one used.
    std::optional<size_t> found;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) found = i;
    }
    return found;
}

std::string normalise_code(std::string_view code) { return to_upper_ascii(trim(code)); }

}  // namespace

std::filesystem::path NAF_CODES_PATH() { return settings::RESOURCE_DIR() / "naf_rev2.csv"; }

NafCodes read_naf_file(const std::filesystem::path& path) { return read_naf_text(read_whole_file(path), path); }

NafCodes read_naf_text(std::string_view bytes, const std::filesystem::path& path)
{
    check_utf8(bytes, path);
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    const std::vector<Record> records = parse_csv(normalise_line_breaks(text));
    NafCodes codes;
    if (records.empty()) return codes;

    const Record& header = records.front();
    const auto code_col = column_of(header, "code");
    const auto label_col = column_of(header, "label");
    if (!code_col || !label_col) return codes;

    codes.reserve(records.size() - 1);
    for (size_t i = 1; i < records.size(); ++i) {
        const Record& row = records[i];
        // A row too short to reach a column lacks that field; the emptiness test is made on
        // the text as read, before trimming.
        if (*code_col >= row.size() || *label_col >= row.size()) continue;
        const std::string& code = row[*code_col];
        const std::string& label = row[*label_col];
        if (code.empty() || label.empty()) continue;
        codes.emplace_back(normalise_code(code), trim(label));
    }
    return codes;
}

NafCodeCache::NafCodeCache(std::filesystem::path path) : path_(std::move(path)) {}

NafCodeCache::~NafCodeCache() = default;

const NafCodeCache::Data& NafCodeCache::data()
{
    if (const Data* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mutex_);
    if (const Data* ready = ready_.load(std::memory_order_acquire)) return *ready;

    // A throw here leaves nothing cached: the next call reads the file again.
    auto data = std::make_unique<Data>();
    data->codes = read_naf_file(path_);
    data->labels.reserve(data->codes.size());
    for (const auto& [code, label] : data->codes) data->labels[code] = label;  // the last row wins
    owned_ = std::move(data);
    ready_.store(owned_.get(), std::memory_order_release);
    loads_.fetch_add(1);
    return *owned_;
}

const NafCodes& NafCodeCache::codes() { return data().codes; }

std::string NafCodeCache::label_for(std::string_view code)
{
    const Data& d = data();
    const std::string key = normalise_code(code);
    if (key.empty()) return {};
    auto it = d.labels.find(key);
    return it == d.labels.end() ? std::string() : it->second;
}

namespace {

NafCodeCache& program_cache()
{
    static NafCodeCache cache(NAF_CODES_PATH());
    return cache;
}

NafCodeCache& naf_2025_cache()
{
    static NafCodeCache cache(NAF_2025_CODES_PATH());
    return cache;
}

struct Links {
    std::unordered_map<std::string, std::vector<std::string>> successors, predecessors;
};

const Links& program_links()
{
    static std::mutex mutex;
    static std::unique_ptr<const Links> links;
    std::lock_guard lock(mutex);
    if (!links) {
        // A throw leaves nothing kept: the next call reads the file again.
        auto made = std::make_unique<Links>();
        for (const auto& [rev2, naf2025] : read_naf_links(NAF_TRANSITION_PATH())) {
            made->successors[rev2].push_back(naf2025);
            made->predecessors[naf2025].push_back(rev2);
        }
        links = std::move(made);
    }
    return *links;
}

}  // namespace

const NafCodes& load_naf_codes() { return program_cache().codes(); }

std::string naf_label_for_code(std::string_view code)
{
    if (is_naf_2025_code(code)) return naf_2025_cache().label_for(code);
    return program_cache().label_for(code);
}

std::filesystem::path NAF_2025_CODES_PATH() { return settings::RESOURCE_DIR() / "naf_2025.csv"; }

const NafCodes& load_naf_2025_codes() { return naf_2025_cache().codes(); }

bool is_naf_2025_code(std::string_view code)
{
    const std::string key = normalise_code(code);
    if (key.empty()) return false;
    const char last = key.back();
    return last == 'G' || last == 'H' || last == 'J' || last == 'K' || last == 'L' || last == 'Y';
}

std::filesystem::path NAF_TRANSITION_PATH() { return settings::RESOURCE_DIR() / "naf_rev2_to_2025.csv"; }

std::vector<std::pair<std::string, std::string>> read_naf_links(const std::filesystem::path& path)
{
    const std::string bytes = read_whole_file(path);
    check_utf8(bytes, path);
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::vector<Record> records = parse_csv(normalise_line_breaks(text));
    std::vector<std::pair<std::string, std::string>> links;
    if (records.empty()) return links;
    const auto from_col = column_of(records.front(), "naf_rev2");
    const auto to_col = column_of(records.front(), "naf_2025");
    if (!from_col || !to_col) return links;
    for (size_t i = 1; i < records.size(); ++i) {
        const Record& row = records[i];
        if (*from_col >= row.size() || *to_col >= row.size()) continue;
        std::string from = normalise_code(row[*from_col]);
        std::string to = normalise_code(row[*to_col]);
        if (!from.empty() && !to.empty()) links.emplace_back(std::move(from), std::move(to));
    }
    return links;
}

std::string naf_counterparts_note(const std::vector<std::string>& codes)
{
    if (codes.empty()) return {};
    const bool only_2025 = std::all_of(codes.begin(), codes.end(), [](const std::string& c) { return is_naf_2025_code(c); });
    return only_2025 ? "(et codes NAF rev. 2 correspondants)" : "(et codes NAF 2025 correspondants)";
}

std::vector<std::string> naf_counterparts(std::string_view code)
{
    const std::string key = normalise_code(code);
    const Links& links = program_links();
    const auto& map = is_naf_2025_code(key) ? links.predecessors : links.successors;
    auto it = map.find(key);
    return it == map.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace orsanel
