/*
 * Reads the NAF code lists and the rev. 2 to 2025 transition table from CSV files in the resource
 * folder, and answers label and counterpart lookups from memory. Two caches, one per code list,
 * and one pair of link maps are filled on first use and then shared by later calls. Lookups put
 * the code in trimmed capitals, then let its last letter decide which list or direction applies. A
 * failed load keeps nothing, so a later call tries again.
 */
#include "utils/naf_codes.h"

#include <algorithm>

#include "utils/environment.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

const std::string NAF_LIST = "des codes NAF";

std::string normalise_code(std::string_view code) { return to_upper_ascii(trim(code)); }

}  // namespace

std::filesystem::path NAF_CODES_PATH() { return settings::RESOURCE_DIR() / "naf_rev2.csv"; }

NafCodes read_naf_file(const std::filesystem::path& path)
{
    try {
        return code_labels_of(read_csv_file(path, NAF_LIST), "code", "label");
    } catch (const CodeListError& error) {
        throw NafFileError(error.what());
    }
}

NafCodes read_naf_text(std::string_view bytes, const std::filesystem::path& path)
{
    try {
        return code_labels_of(read_csv_text(bytes, path, NAF_LIST), "code", "label");
    } catch (const CodeListError& error) {
        throw NafFileError(error.what());
    }
}

NafCodeCache::NafCodeCache(std::filesystem::path path) : path_(std::move(path)) {}

NafCodeCache::~NafCodeCache() = default;

// The first check takes no lock; the second spares a thread that waited on the mutex from reading
// the file again. The release store pairs with the acquire loads, so whoever sees the pointer also
// sees both containers filled. Publishing must therefore stay after the filling.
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

// The list is loaded before the empty check, so even an empty code can throw when the file is
// unreadable. " 62.01z " is looked up as "62.01Z"; an unknown code gives empty text.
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
    // The path is fixed at the first call; resetting the computed folders later does not move this
    // cache.
    static NafCodeCache cache(NAF_CODES_PATH());
    return cache;
}

NafCodeCache& naf_2025_cache()
{
    static NafCodeCache cache(NAF_2025_CODES_PATH());
    return cache;
}

struct Links {
    // Lists, because one code can have several counterparts in either direction; they keep the
    // file's row order.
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

// Only the last letter counts: "62.10y" gives Y, so true; "62.01Z" gives false.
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
    std::vector<CsvRecord> records;
    try {
        records = read_csv_file(path, NAF_LIST);
    } catch (const CodeListError& error) {
        throw NafFileError(error.what());
    }
    std::vector<std::pair<std::string, std::string>> links;
    if (records.empty()) return links;
    const auto from_col = csv_column(records.front(), "naf_rev2");
    const auto to_col = csv_column(records.front(), "naf_2025");
    // A missing column yields no links rather than an error, as does an empty file.
    if (!from_col || !to_col) return links;
    for (size_t i = 1; i < records.size(); ++i) {
        const CsvRecord& row = records[i];
        // A row too short to hold both columns is skipped before it is indexed.
        if (*from_col >= row.size() || *to_col >= row.size()) continue;
        std::string from = normalise_code(row[*from_col]);
        std::string to = normalise_code(row[*to_col]);
        if (!from.empty() && !to.empty()) links.emplace_back(std::move(from), std::move(to));
    }
    return links;
}

std::string naf_counterparts_note(const std::vector<std::string>& codes)
{
    // Needed first, since all_of is true for an empty list. A mixed list gets the 2025 wording.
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
