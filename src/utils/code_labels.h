#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orsanel {

// The codes of a Sirene record that people read (legal form, headcount band, street type,
// department, state) with their labels, from the reference lists shipped in the resource folder.
// Stored values stay the codes: these only say what a code means where a person reads it.

enum class CodeKind {
    LegalForm,   // "categories_juridiques.csv", `categorieJuridiqueUniteLegale`
    Headcount,   // "tranches_effectifs.csv", `trancheEffectifsEtablissement`
    StreetType,  // "types_voie.csv", `typeVoieEtablissement`
    Department,  // "departements.csv", columns `code` and `name`
};

std::filesystem::path code_list_path(CodeKind kind);

// One list, read on first use and kept. A list that cannot be read (missing, not UTF-8) or holds
// no code leaves every code without a label: one error line in the log names the file and says
// that the codes show alone, and the list is not read again. Thread-safe.
class CodeLabelList {
public:
    // `what` names the list in the log ("des formes juridiques").
    CodeLabelList(std::filesystem::path path, std::string what, std::string label_column = "label");
    CodeLabelList(const CodeLabelList&) = delete;
    CodeLabelList& operator=(const CodeLabelList&) = delete;

    // The label of `code` (trimmed and upper-cased first) as the list writes it, accents
    // included; empty for a code not listed or a list that could not be read.
    std::string label_for(std::string_view code);
    // The codes listed (0 when the list could not be read).
    size_t size();

private:
    const std::unordered_map<std::string, std::string>& labels();

    std::filesystem::path path_;
    std::string what_;
    std::string label_column_;
    std::once_flag loaded_;
    std::unordered_map<std::string, std::string> labels_;
};

// The program's list of that kind, over code_list_path(kind).
CodeLabelList& code_labels(CodeKind kind);

// The label of a code of that kind, accents taken off as the interface writes ("SAS, societe par
// actions simplifiee"); empty when the code is not listed.
std::string code_label(CodeKind kind, std::string_view code);
// "5710 - SAS, societe par actions simplifiee": the code and its label; the code alone when it is
// not listed (older legal forms, a street type Sirene writes otherwise); empty for no code.
std::string code_with_label(CodeKind kind, std::string_view code);

// The administrative state of an establishment: "active" for A, "fermee" for F (either case);
// empty for anything else.
std::string state_label(std::string_view code);

}  // namespace orsanel
