/*
 * Streams rows into an .xlsx file through libxlsxwriter, under a temporary name until the workbook
 * is complete. The constructor prepares the folder, reserves the staged file and opens the
 * workbook on it; add_sheet may then be called several times, and close() ends the work. A null
 * workbook_ marks a closed writer, which refuses further calls. Library errors go through fail(),
 * which throws with the final path, and the destructors then discard the unfinished file.
 */
#include "exports/workbook_writer.h"

#include <algorithm>
#include <stdexcept>

#include <xlsxwriter.h>

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// Excel refuses longer cell texts.
constexpr std::size_t MAX_CELL_CHARACTERS = 32767;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Counts only bytes that start a character, so "é", stored in two bytes, counts as 1.
std::size_t utf8_length(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The first `count` characters of a UTF-8 text, never cutting a character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // The cut falls where the next character starts: for "aéb" and a count of 2, that is byte
        // 3, keeping both bytes of "é".
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

// Runs while path_ is initialised, because staged_, declared after it, needs the folder to exist.
fs::path prepared(fs::path path)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    return path;
}

}  // namespace

WorkbookWriter::WorkbookWriter(fs::path path) : path_(prepared(std::move(path))), staged_(path_)
{
    lxw_workbook_options options{};
    // Only the current row stays in memory, so cells must be written row by row from the top; an
    // earlier row can't be revisited.
    options.constant_memory = LXW_TRUE;
    std::string target = path_utf8(staged_.temp_path());
    workbook_ = workbook_new_opt(target.c_str(), &options);
    // The destructor doesn't run when a constructor throws, but staged_ is already built and
    // removes its temporary file.
    if (!workbook_) fail(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
    header_format_ = workbook_add_format(workbook_);
    format_set_bold(header_format_);
}

WorkbookWriter::~WorkbookWriter()
{
    // Not closed: drop what was buffered; the staged file removes itself.
    if (workbook_) lxw_workbook_free(workbook_);
}

void WorkbookWriter::fail(const std::string& reason) const
{
    throw WorkbookError("Impossible d'ecrire le classeur " + path_utf8(path_) + " : " + reason);
}

double WorkbookWriter::column_width(std::size_t longest)
{
    // A longest text of 5 gives 12, 20 gives 22 and 60 gives 45.
    return static_cast<double>(std::clamp<std::size_t>(longest + 2, 12, 45));
}

std::size_t WorkbookWriter::text_length(const Value& value)
{
    if (value.is_null()) return 0;
    if (value.is_number() && value.as_real() == 0.0) return 0;
    if (auto text = value.text_ptr()) return utf8_length(*text);
    return utf8_length(value.as_text());
}

void WorkbookWriter::add_sheet(std::string_view name, const std::vector<std::string>& headers, const Rows& rows,
                               SheetLayout layout, const std::vector<std::string>& keys)
{
    if (!workbook_) fail("classeur deja ferme");
    std::string sheet_name(utf8_prefix(name, 31));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, sheet_name.c_str());
    // The library returns null for a name it rejects, such as a duplicate or one containing "/".
    if (!sheet) fail("nom de feuille refuse (" + sheet_name + ")");

    auto check = [this](lxw_error error) {
        if (error != LXW_NO_ERROR) fail(lxw_strerror(error));
    };
    auto write = [&](lxw_row_t row, lxw_col_t col, const Value& value, lxw_format* format) {
        if (value.is_null()) return;
        if (value.is_number()) {
            check(worksheet_write_number(sheet, row, col, value.as_real(), format));
            return;
        }
        std::string owned;
        const std::string* text = value.text_ptr();
        if (!text) {
            owned = value.as_text();
            text = &owned;
        }
        std::string_view shown = *text;
        // Bytes are never fewer than characters, so shorter texts skip the scan; 40000 bytes of
        // "é" are 20000 characters and come back whole.
        if (shown.size() > MAX_CELL_CHARACTERS) shown = utf8_prefix(shown, MAX_CELL_CHARACTERS);
        if (shown.size() == text->size()) {
            check(worksheet_write_string(sheet, row, col, text->c_str(), format));
        } else {
            // A view into the text has no terminator at the cut, so the C call needs a copy.
            check(worksheet_write_string(sheet, row, col, std::string(shown).c_str(), format));
        }
    };

    if (!keys.empty() && keys.size() != headers.size()) throw std::invalid_argument("keys and headers differ in number");
    const std::size_t columns = headers.size();
    lxw_row_t last_row = 0;
    lxw_col_t last_col = 0;
    if (columns > 0) {
        if (columns > LXW_COL_MAX) fail(lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
        // The header takes one row, hence >= rather than >.
        if (rows.size() >= LXW_ROW_MAX) fail(lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
        std::vector<std::size_t> longest(columns, 0);
        for (std::size_t c = 0; c < columns; ++c) {
            write(0, static_cast<lxw_col_t>(c), Value(headers[c]), header_format_);
            longest[c] = text_length(Value(headers[c]));
        }
        const Value empty_text("");
        lxw_row_t row_index = 0;
        for (const Row& row : rows) {
            ++row_index;
            for (std::size_t c = 0; c < columns; ++c) {
                const Value* value = nullptr;
                if (keys.empty()) {
                    // A short row leaves its remaining cells empty.
                    if (c >= row.size()) break;
                    value = &row.at(c);
                } else {
                    int position = row.index_of(keys[c]);
                    value = position >= 0 ? &row.at(static_cast<std::size_t>(position)) : &empty_text;
                }
                write(row_index, static_cast<lxw_col_t>(c), *value, nullptr);
                longest[c] = std::max(longest[c], text_length(*value));
            }
        }
        // Widths depend on the longest value of every row, so they come last.
        for (std::size_t c = 0; c < columns; ++c) {
            auto col = static_cast<lxw_col_t>(c);
            check(worksheet_set_column(sheet, col, col, column_width(longest[c]), nullptr));
        }
        last_row = row_index;
        last_col = static_cast<lxw_col_t>(columns - 1);
    }
    if (layout.freeze_header) worksheet_freeze_panes(sheet, 1, 0);
    if (layout.auto_filter) check(worksheet_autofilter(sheet, 0, 0, last_row, last_col));
}

void WorkbookWriter::close()
{
    if (!workbook_) fail("classeur deja ferme");
    lxw_error error = workbook_close(workbook_);  // frees the workbook whatever the outcome
    // Cleared before the error check, so the destructor can't free the workbook again when fail()
    // throws.
    workbook_ = nullptr;
    if (error != LXW_NO_ERROR) fail(lxw_strerror(error));
    staged_.commit();
}

}  // namespace orsanel
