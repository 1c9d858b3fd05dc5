/*
 * Turns stored codes into text for display by looking them up in CSV lists that are loaded on
 * demand. A call goes from code_label or code_with_label to the shared list of its kind, whose
 * first lookup reads the file; later lookups use the map kept in memory. State codes need no file
 * and are matched directly.
 */
#include "utils/code_labels.h"

#include <exception>

#include <QString>

#include "utils/code_list.h"
#include "utils/environment.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/text_fold.h"

namespace orsanel {

std::filesystem::path code_list_path(CodeKind kind)
{
    switch (kind) {
    case CodeKind::LegalForm: return settings::RESOURCE_DIR() / "categories_juridiques.csv";
    case CodeKind::Headcount: return settings::RESOURCE_DIR() / "tranches_effectifs.csv";
    case CodeKind::StreetType: return settings::RESOURCE_DIR() / "types_voie.csv";
    case CodeKind::Department: break;
    }
    return settings::RESOURCE_DIR() / "departements.csv";
}

CodeLabelList::CodeLabelList(std::filesystem::path path, std::string what, std::string label_column)
    : path_(std::move(path)), what_(std::move(what)), label_column_(std::move(label_column))
{
}

// The lambda catches its own exceptions because call_once would otherwise stay unset and read the
// file again at the next lookup. Once it has run, the map no longer changes, so threads can read
// the returned reference without a lock.
const std::unordered_map<std::string, std::string>& CodeLabelList::labels()
{
    std::call_once(loaded_, [this] {
        try {
            for (auto& [code, label] : code_labels_of(read_csv_file(path_, what_), "code", label_column_))
                labels_[code] = std::move(label);  // the last row wins
            // Also reached when the file reads well but its header lacks a column or its rows are
            // all skipped.
            if (labels_.empty()) {
                get_logger()->error("Fichier {} {} sans aucun code lisible : les codes s'affichent sans libelle.", what_,
                                    path_utf8(path_));
            }
        } catch (const std::exception& error) {
            // Kept empty: the codes show alone, the program goes on.
            labels_.clear();
            get_logger()->error("{} : les codes s'affichent sans libelle.", error.what());
        }
    });
    return labels_;
}

std::string CodeLabelList::label_for(std::string_view code)
{
    // The map's keys were trimmed and upper-cased on loading, so the code gets the same treatment:
    // " av " finds "AV".
    const auto& all = labels();
    const auto found = all.find(to_upper_ascii(trim(code)));
    return found == all.end() ? std::string() : found->second;
}

size_t CodeLabelList::size() { return labels().size(); }

CodeLabelList& code_labels(CodeKind kind)
{
    // The first call builds all four lists, but this only stores paths; each file waits for its
    // own first lookup.
    static CodeLabelList legal_forms(code_list_path(CodeKind::LegalForm), "des formes juridiques");
    static CodeLabelList headcounts(code_list_path(CodeKind::Headcount), "des tranches d'effectifs");
    static CodeLabelList street_types(code_list_path(CodeKind::StreetType), "des types de voie");
    static CodeLabelList departments(code_list_path(CodeKind::Department), "des departements", "name");
    switch (kind) {
    case CodeKind::LegalForm: return legal_forms;
    case CodeKind::Headcount: return headcounts;
    case CodeKind::StreetType: return street_types;
    case CodeKind::Department: break;
    }
    return departments;
}

std::string code_label(CodeKind kind, std::string_view code)
{
    const std::string label = code_labels(kind).label_for(code);
    return label.empty() ? label : without_accents(QString::fromStdString(label)).toStdString();
}

std::string code_with_label(CodeKind kind, std::string_view code)
{
    // Only trimmed, so the code keeps its case: " av " with the label "Avenue" shows "av -
    // Avenue".
    const std::string shown = trim(code);
    if (shown.empty()) return {};
    const std::string label = code_label(kind, shown);
    return label.empty() ? shown : shown + " - " + label;
}

std::string state_label(std::string_view code)
{
    const std::string state = to_upper_ascii(trim(code));
    if (state == "A") return "active";
    if (state == "F") return "fermee";
    return {};
}

}  // namespace orsanel
