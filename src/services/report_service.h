#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>

#include "config/settings.h"
#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// The report's PDF could not be written.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One sheet of the report: its name and its rows, whose keys are the sheet's columns.
struct ReportSheet {
    std::string name;
    Rows rows;
};

// The periodic report over the last N days: a six-sheet workbook and a one-page A4 PDF under
// the same name in the export folder. Runs on its caller's thread (the painter needs the
// application object); reads through the shared connection, under its lock, and writes no data.
class ReportService {
public:
    // At most this many rows in "Nouvelles entreprises".
    static constexpr int MAX_NEW_COMPANIES = 10000;
    // At most this many lines per section of the PDF, each cut to LINE_CHARACTERS characters.
    static constexpr int PDF_SECTION_LINES = 12;
    static constexpr int LINE_CHARACTERS = 140;

    explicit ReportService(std::shared_ptr<Connection> conn, std::filesystem::path export_dir = settings::EXPORT_DIR());

    // Writes "rapport_veille_{N}j_{YYYY-MM-DD_HH-MM}.xlsx", then the ".pdf" of the same name,
    // N being `days` raised to at least 1, and returns both paths. The export folder is created
    // when missing. Each file appears only complete; a failure while writing the PDF leaves the
    // workbook in place. Throws DatabaseError, WorkbookError, ReportError or
    // std::filesystem::filesystem_error.
    std::pair<std::filesystem::path, std::filesystem::path> generate(int days = 30) const;

    // The six sheets for a period of `days` days (at least 1) ending at `now`: "Synthese",
    // "Nouvelles entreprises", "Prospects", "Relances", "Modifications", "Alertes".
    std::vector<ReportSheet> build_report_data(int days, const QDateTime& now) const;

    std::shared_ptr<Connection> conn;
    std::filesystem::path export_dir;

private:
    static void _write_workbook(const std::vector<ReportSheet>& data, const std::filesystem::path& path);
    static void _write_pdf(const std::vector<ReportSheet>& data, int days, const QDateTime& now,
                           const std::filesystem::path& path);
};

}  // namespace orsanel
