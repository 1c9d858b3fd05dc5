// The workbook writer's packages against libxlsxwriter's: the same calls written by the library
// in its constant-memory mode give the same parts, byte for byte, in a ZIP that Python reads
// and checks. Only the creation time of docProps/core.xml may differ.
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "exports/workbook_writer.h"
#include "support/file_readers.h"
#include "support/test_environment.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;
using nlohmann::json;

namespace {

// One sheet, given alike to both writers. With keys empty, rows are read by position; otherwise
// keys[c] names the value under headers[c], so keys then needs an entry for each header.
struct SheetCase {
    std::string name;
    std::vector<std::string> headers;
    Rows rows;
    SheetLayout layout;
    std::vector<std::string> keys;
};

// The calls the application made to libxlsxwriter before it packaged its workbooks itself.
void write_with_libxlsxwriter(const fs::path& path, const std::vector<SheetCase>& sheets)
{
    lxw_workbook_options options{};
    // In this mode the library puts strings inside the sheet itself and flushes a row once a later
    // one starts, so cells have to be written row by row, as the loops below do.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(path_utf8(path).c_str(), &options);
    // A failed ASSERT leaves this function only: expect_same_parts goes on, and parts_of throws on
    // the file that was never finished.
    ASSERT_NE(workbook, nullptr);
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    for (const SheetCase& s : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, s.name.c_str());
        ASSERT_NE(sheet, nullptr) << s.name;
        auto write = [&](lxw_row_t row, lxw_col_t col, const Value& value, lxw_format* format) {
            if (value.is_null()) return;
            if (value.is_number()) {
                // Integers become doubles here, so 9007199254740993 (2^53 + 1) is written as
                // 9007199254740992.
                worksheet_write_number(sheet, row, col, value.as_real(), format);
                return;
            }
            std::string text = value.as_text();
            // Excel's limit is 32767 characters, but size() counts UTF-8 bytes. Characters never
            // outnumber bytes, so shorter texts skip the count.
            if (text.size() > 32767) {
                std::size_t seen = 0, i = 0;
                // Continuation bytes are skipped, so i stops on the first byte of character 32768
                // and no character is cut in half. For long_text below, 32760 one-byte letters and
                // 7 two-byte ones are kept, 32774 bytes. A text within the limit runs to its end
                // and keeps its size.
                for (; i < text.size(); ++i) {
                    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
                    if (seen == 32767) break;
                    ++seen;
                }
                text.resize(i);
            }
            worksheet_write_string(sheet, row, col, text.c_str(), format);
        };
        const std::size_t columns = s.headers.size();
        lxw_row_t last_row = 0;
        lxw_col_t last_col = 0;
        if (columns > 0) {
            std::vector<std::size_t> longest(columns, 0);
            for (std::size_t c = 0; c < columns; ++c) {
                write(0, static_cast<lxw_col_t>(c), Value(s.headers[c]), bold);
                longest[c] = WorkbookWriter::text_length(Value(s.headers[c]));
            }
            const Value empty_text("");
            // Row 0 is the header and the index goes up before each row is written, so it ends on
            // the last row's index, or 0 without rows.
            lxw_row_t row_index = 0;
            for (const Row& row : s.rows) {
                ++row_index;
                for (std::size_t c = 0; c < columns; ++c) {
                    const Value* value = nullptr;
                    if (s.keys.empty()) {
                        // A row shorter than the headers leaves its remaining cells unwritten, and
                        // their columns' widths unaffected.
                        if (c >= row.size()) break;
                        value = &row.at(c);
                    } else {
                        int position = row.index_of(s.keys[c]);
                        // A missing key goes through the string write as empty text, whereas a
                        // null present in the row returns early from write.
                        value = position >= 0 ? &row.at(static_cast<std::size_t>(position)) : &empty_text;
                    }
                    write(row_index, static_cast<lxw_col_t>(c), *value, nullptr);
                    longest[c] = std::max(longest[c], WorkbookWriter::text_length(*value));
                }
            }
            // Widths wait until every row has been measured, since the longest text of a column
            // may be in its last row.
            for (std::size_t c = 0; c < columns; ++c) {
                auto col = static_cast<lxw_col_t>(c);
                worksheet_set_column(sheet, col, col, WorkbookWriter::column_width(longest[c]), nullptr);
            }
            last_row = row_index;
            last_col = static_cast<lxw_col_t>(columns - 1);
        }
        if (s.layout.freeze_header) worksheet_freeze_panes(sheet, 1, 0);
        // Without headers both bounds are still 0, so the filter covers A1 alone, as on the "Vide"
        // sheet.
        if (s.layout.auto_filter) worksheet_autofilter(sheet, 0, 0, last_row, last_col);
    }
    // Closing is what writes the file, and it also frees the workbook with its sheets and formats.
    ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);
}

// Every part of a package, as {name: text}, after Python's zipfile has checked each CRC.
json parts_of(const fs::path& path)
{
    // sys.exit with a text prints it to stderr and exits with 1, so a bad CRC reaches the
    // exception below. A part that isn't UTF-8 fails the same way.
    static const char* const script =
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "if bad: sys.exit('bad CRC in ' + bad)\n"
        "print(json.dumps({n: z.read(n).decode('utf-8') for n in z.namelist()}))\n";
    auto result = test::run_tool(QStringLiteral(ORSANEL_PYTHON), {"-c", script, test::tool_path(path)});
    if (result.exit_code != 0) throw std::runtime_error("zipfile could not read " + path.string() + ": " + result.err);
    return json::parse(result.out);
}

// Turns a stamp such as 2025-03-10T09:00:00Z into TIME, because the two packages may be written in
// different seconds. It is applied to every part, not just core.xml.
std::string without_times(std::string text)
{
    return std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "TIME");
}

void expect_same_parts(const std::vector<SheetCase>& sheets)
{
    const fs::path dir = test::make_temp_dir("workbook");
    const fs::path ours = dir / "ours.xlsx";
    const fs::path theirs = dir / "libxlsxwriter.xlsx";
    {
        WorkbookWriter writer(ours);
        for (const SheetCase& s : sheets) writer.add_sheet(s.name, s.headers, s.rows, s.layout, s.keys);
        writer.close();
    }
    write_with_libxlsxwriter(theirs, sheets);
    json expected = parts_of(theirs);
    json actual = parts_of(ours);
    // Equal counts, together with each expected name being found, prove that neither package has a
    // part the other lacks.
    ASSERT_EQ(actual.size(), expected.size()) << actual.dump();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        ASSERT_TRUE(actual.contains(it.key())) << it.key();
        EXPECT_EQ(without_times(actual[it.key()].get<std::string>()), without_times(it.value().get<std::string>()))
            << it.key();
    }
}

// Builds a row for reading by position: the names c0, c1... only satisfy Row's constructor, as the
// cases using it have no keys. The names are counted before values is moved away.
Row row_of(std::vector<Value> values)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < values.size(); ++i) names.push_back("c" + std::to_string(i));
    return Row(std::make_shared<const std::vector<std::string>>(names), std::move(values));
}

TEST(WorkbookWriterTest, PartsAreTheOnesLibxlsxwriterWrites)
{
    // 32770 characters in 32780 bytes: the limit falls among the two-byte letters, so cutting by
    // bytes would give another result.
    const std::string long_text = std::string(32760, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // Texts that XML or Excel treat specially: outer spaces, line breaks, markup, control
    // characters, a four-byte character, and a literal _x0041_ that looks like Excel's own escape.
    const Rows texts{
        row_of({"Boulangerie du Port", "29200", Value(), ""}),
        row_of({"  espaces autour  ", "\tonglet", "fin\n", "a\rb"}),
        row_of({"A & B <C> \"D\" 'E'", "\x01\x02\x1F controle", "\x7F", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"}),
        row_of({"_x0041_ deja", long_text, "court", std::string(60, 'w')}),
    };
    // Numbers whose printed form is delicate: beyond 2^53, in exponent notation, or without an
    // exact binary fraction. The last rows are all null, then shorter than the headers.
    const Rows numbers{
        row_of({0, -3, 1LL << 53, 9007199254740993LL}),
        row_of({0.1, 1e20, 1.5e-7, -2.5}),
        row_of({1.0 / 3.0, 123456789.125, 1e16, 100}),
        row_of({Value(), Value(), Value(), Value()}),
        row_of({"court"}),
    };
    const std::vector<std::string> four{"texte", "", "nombre", "Colonne avec un tres long titre de plus de quarante-cinq caracteres"};

    const std::vector<std::vector<SheetCase>> cases{
        // The report's layout, with names to quote in the filters' defined names.
        {{"Synthese", four, texts, {true, true}, {}},
         {"Nouvelles entreprises", four, numbers, {true, true}, {}},
         {"O'Brien & fils", {"a"}, {}, {true, true}, {}},
         {"Vide", {}, {}, {true, true}, {}},
         {"Alertes", {"x", "y"}, {row_of({Value(), Value()})}, {true, true}, {}}},
        // The companies export: no layout, rows read by key, a missing key as empty text.
        {{"Entreprises", {"Raison sociale", "Siege"}, {Row{{"legal_name", "Alpha"}, {"is_headquarters", 1}}, Row{{"other", 2}}},
          {}, {"legal_name", "is_headquarters"}}},
        // No rows: an empty sheet without even its header row, and no bold style at all.
        {{"Entreprises", {}, {}, {}, {}}},
        {{"Une", {"a"}, {row_of({1})}, {false, true}, {}}, {"Deux", {"b"}, {row_of({"x"})}, {true, false}, {}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        expect_same_parts(cases[i]);
    }
}

TEST(WorkbookWriterTest, SheetNamesThatExcelRefusesFail)
{
    const fs::path dir = test::make_temp_dir("workbook");
    // Each name gets its own writer, so one refusal can't cause the next.
    for (const char* name : {"a[b", "a]b", "a:b", "a*b", "a?b", "a/b", "a\\b", "'debut", "fin'", ""}) {
        SCOPED_TRACE(name);
        WorkbookWriter writer(dir / "noms.xlsx");
        EXPECT_THROW(writer.add_sheet(name, {"a"}, {}), WorkbookError);
    }
    WorkbookWriter writer(dir / "noms.xlsx");
    writer.add_sheet("Feuille", {"a"}, {});
    EXPECT_THROW(writer.add_sheet("FEUILLE", {"a"}, {}), WorkbookError) << "names differ by more than their case";
    // The first 31 characters, Excel's limit for a sheet name, end exactly after "depasse".
    writer.add_sheet("Une feuille dont le nom depasse trente et un caracteres", {"a"}, {});
    writer.close();
    // Index 1 also shows that the refused "FEUILLE" left no sheet behind and that the writer
    // stayed usable after throwing.
    EXPECT_EQ(test::read_workbook(dir / "noms.xlsx")[1]["name"], "Une feuille dont le nom depasse");
}

}  // namespace
