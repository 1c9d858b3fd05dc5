#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/code_list.h"

namespace orsanel {

// One NAF activity code with its French label, e.g. ("43.22B", "Travaux d'installation ...").
using NafCode = std::pair<std::string, std::string>;
using NafCodes = std::vector<NafCode>;

// The NAF code file could not be opened or read; the message names the file.
class NafFileError : public CodeListError {
public:
    using CodeListError::CodeListError;
};

// The NAF code file shipped with the program: "naf_rev2.csv" in the resource folder.
std::filesystem::path NAF_CODES_PATH();

// The ordered (code, label) pairs of NAF_CODES_PATH(), read on the first call and kept for the
// life of the process. Throws NafFileError when the file cannot be read; nothing is then kept,
// so the next call reads the file again. Safe to call from several threads at once.
const NafCodes& load_naf_codes();

// The label of `code` (trimmed and upper-cased first) in NAF rev. 2, or in NAF 2025 for a code of
// that nomenclature, or empty text when the code is not listed; a code listed several times gives
// the label of its last row. Throws as load_naf_codes.
std::string naf_label_for_code(std::string_view code);

// NAF 2025, the APE nomenclature from 1 January 2027: "naf_2025.csv" in the resource folder, in
// the same layout. Its codes end in G, H, J, K, L or Y; those of NAF rev. 2 in A to F or Z, so a
// code alone tells its nomenclature.
std::filesystem::path NAF_2025_CODES_PATH();
const NafCodes& load_naf_2025_codes();
bool is_naf_2025_code(std::string_view code);

// The links from each NAF rev. 2 code to its NAF 2025 successors: "naf_rev2_to_2025.csv" in the
// resource folder, columns `naf_rev2` and `naf_2025`.
std::filesystem::path NAF_TRANSITION_PATH();
// The codes of the other nomenclature that `code` (normalised) maps to: the NAF 2025 successors
// of a rev. 2 code, the rev. 2 predecessors of a NAF 2025 code; in file order, none when unknown.
// Throws NafFileError when the links cannot be read.
std::vector<std::string> naf_counterparts(std::string_view code);
// The note shown beside a watch's or a search's chosen codes, since the search also asks for their
// counterparts: "(et codes NAF 2025 correspondants)", or, when only NAF 2025 codes are chosen,
// "(et codes NAF rev. 2 correspondants)"; empty for no code.
std::string naf_counterparts_note(const std::vector<std::string>& codes);

// The (rev. 2, 2025) links as read from a file of that layout.
std::vector<std::pair<std::string, std::string>> read_naf_links(const std::filesystem::path& path);

// Reads a NAF code file: UTF-8 with an optional byte-order mark, comma-separated values with
// double-quote quoting, a header row naming the columns `code` and `label` in any position.
// Rows whose code or label field is missing or empty are skipped; duplicates are kept.
NafCodes read_naf_file(const std::filesystem::path& path);
// The same reading of the file's bytes; `path` only names the file in the error for text that
// is not UTF-8.
NafCodes read_naf_text(std::string_view bytes, const std::filesystem::path& path = {});

// The once-per-instance cache behind load_naf_codes, over any file; the program uses one
// instance over NAF_CODES_PATH(). Thread-safe; a failed read caches nothing.
class NafCodeCache {
public:
    explicit NafCodeCache(std::filesystem::path path);
    NafCodeCache(const NafCodeCache&) = delete;
    NafCodeCache& operator=(const NafCodeCache&) = delete;
    ~NafCodeCache();

    const NafCodes& codes();
    std::string label_for(std::string_view code);
    // How many times the file was read successfully (one, once loaded).
    int loads() const { return loads_.load(); }

private:
    struct Data {
        NafCodes codes;
        std::unordered_map<std::string, std::string> labels;
    };
    const Data& data();

    std::filesystem::path path_;
    std::mutex mutex_;
    std::unique_ptr<const Data> owned_;
    std::atomic<const Data*> ready_{nullptr};
    std::atomic<int> loads_{0};
};

}  // namespace orsanel
