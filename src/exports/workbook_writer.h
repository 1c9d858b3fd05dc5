#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exports/staged_file.h"
#include "exports/zip_package.h"
#include "utils/row.h"

namespace orsanel {

// The workbook writer failed (a folder that cannot be written, a sheet past the size limits).
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a sheet gets beyond its cells.
struct SheetLayout {
    bool freeze_header = false;  // panes frozen at A2
    bool auto_filter = false;    // filter over the used range, A1 alone for an empty sheet
};

// Writes one .xlsx workbook the way every export of the application looks: per sheet a header
// row, then the rows' values with their own types (numbers as numbers, nulls as empty cells),
// and column widths fitted to the longest text. The file appears under its name only when
// close() succeeded; otherwise nothing is left behind. Each sheet is compressed into the file
// as it is added, so large exports do not hold a second copy of their cells. The package's
// parts are the ones libxlsxwriter writes in its constant-memory mode, byte for byte (inline
// strings, its escapes, widths and defined names); the package is deflated at the fastest
// level, which libxlsxwriter does not offer. One thread per instance.
class WorkbookWriter {
public:
    // Creates the folder of `path` with its parents. Throws std::filesystem::filesystem_error.
    explicit WorkbookWriter(std::filesystem::path path);
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Adds a sheet named after the first 31 characters of `name`. Without headers the sheet
    // stays empty; otherwise the headers fill the first row and each row the rows below: its
    // value under keys[c] in column c when `keys` are given (empty text when the row lacks
    // the key), else its values by position. Throws WorkbookError.
    void add_sheet(std::string_view name, const std::vector<std::string>& headers, const Rows& rows,
                   SheetLayout layout = {}, const std::vector<std::string>& keys = {});

    // Writes the workbook and moves it over `path`, replacing any file of that name.
    // Throws WorkbookError or std::filesystem::filesystem_error.
    void close();

    // Width of a column whose longest text has `longest` characters: that plus 2, within 12..45.
    static double column_width(std::size_t longest);
    // Characters of a value written as text; empty cells and the number 0 count as 0.
    static std::size_t text_length(const Value& value);

private:
    struct Sheet {
        std::string name;
        std::string filter_range;  // of its auto-filter, absolute, as $A$1:$B$6; empty without one
    };

    [[noreturn]] void fail(const std::string& reason) const;
    void write_package_parts();

    std::filesystem::path path_;
    StagedFile staged_;
    std::unique_ptr<ZipPackage> package_;
    std::vector<Sheet> sheets_;
    bool header_format_used_ = false;
    std::string created_;
};

}  // namespace orsanel
