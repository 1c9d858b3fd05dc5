#pragma once

#include <array>
#include <filesystem>
#include <utility>

#include "utils/row.h"

namespace orsanel {

// The columns of every companies workbook, in sheet order: row key, then column header.
inline constexpr std::array<std::pair<const char*, const char*>, 15> COLUMNS{{
    {"legal_name", "Raison sociale"},
    {"trade_name", "Nom commercial"},
    {"siren", "SIREN"},
    {"siret", "SIRET"},
    {"creation_date", "Date de creation"},
    {"naf_code", "Code NAF"},
    {"naf_label", "Libelle activite"},
    {"address", "Adresse"},
    {"postal_code", "Code postal"},
    {"city", "Commune"},
    {"department", "Departement"},
    {"region", "Region"},
    {"status", "Statut"},
    {"is_headquarters", "Siege"},
    {"first_seen_at", "Date d'import"},
}};

// Writes `rows` (company records, stored company rows or prospect rows; keys outside COLUMNS
// are ignored, a missing key gives an empty cell) to a workbook at `path` with the one sheet
// "Entreprises", replacing any existing file and creating the folder when needed. No rows gives
// an empty sheet, without a header row. The file appears only complete: a failure leaves the
// previous file, if any, untouched. Returns `path`. Throws WorkbookError or
// std::filesystem::filesystem_error. Runs on its caller's thread.
std::filesystem::path export_companies(const Rows& rows, const std::filesystem::path& path);

}  // namespace orsanel
