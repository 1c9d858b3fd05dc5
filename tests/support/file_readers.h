#pragma once

#include <filesystem>
#include <string>

#include <QStringList>
#include <nlohmann/json.hpp>

namespace orsanel::test {

// Output of an external program run to completion.
struct ToolOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};
ToolOutput run_tool(const QString& program, const QStringList& arguments);
// A file's name as an argument for run_tool: under Wine the tools are the Linux ones, which need
// the file's Linux name.
QString tool_path(const std::filesystem::path& path);

// A workbook read back by openpyxl (Debian's /usr/bin/python3), as an array of sheets:
// {"name", "rows": [[{"type", "value"}...]...], "widths": [...], "freeze_panes", "auto_filter"}.
// Throws std::runtime_error when the file cannot be read.
nlohmann::json read_workbook(const std::filesystem::path& path);

// An iCalendar file read back by python3-icalendar (Debian's /usr/bin/python3), with its line
// rules checked on the bytes: see tests/support/read_calendar.py for the fields. Throws
// std::runtime_error when the file does not parse.
nlohmann::json read_calendar(const std::filesystem::path& path);

// The text of a PDF as pdftotext gives it, in layout mode.
std::string pdf_text(const std::filesystem::path& path);
// The page count that pdfinfo reports.
int pdf_page_count(const std::filesystem::path& path);

}  // namespace orsanel::test
