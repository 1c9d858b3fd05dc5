/*
 * Turns company rows into a one-sheet workbook by handing the COLUMNS keys and headers to
 * WorkbookWriter.
 */
#include "exports/excel_export.h"

#include <string>
#include <vector>

#include "exports/workbook_writer.h"

namespace orsanel {

std::filesystem::path export_companies(const Rows& rows, const std::filesystem::path& path)
{
    std::vector<std::string> keys;
    std::vector<std::string> headers;
    // With both lists left empty, add_sheet skips its whole cell-writing block.
    if (!rows.empty()) {
        for (const auto& [key, header] : COLUMNS) {
            keys.emplace_back(key);
            headers.emplace_back(header);
        }
    }
    WorkbookWriter workbook(path);
    workbook.add_sheet("Entreprises", headers, rows, SheetLayout{}, keys);
    workbook.close();
    return path;
}

}  // namespace orsanel
