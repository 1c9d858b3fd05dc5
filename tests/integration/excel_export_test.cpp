// Companies workbooks read back with openpyxl, an independent reader.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exports/excel_export.h"
#include "exports/workbook_writer.h"
#include "support/file_readers.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;
using nlohmann::json;

namespace {

// The workbook writer stores a width with the padding Excel adds; openpyxl reads that back.
constexpr double STORED_WIDTH_PADDING = 0.7109375;

// The tests read cells by position in this list, counted from 0: 2 is the SIREN, 8 the postal
// code, 11 the region, 13 "Siege" and 14 "Date d'import". Moving a title here means changing those
// numbers in the tests below.
const std::vector<std::string> HEADERS{"Raison sociale", "Nom commercial", "SIREN", "SIRET", "Date de creation",
                                       "Code NAF", "Libelle activite", "Adresse", "Code postal", "Commune",
                                       "Departement", "Region", "Statut", "Siege", "Date d'import"};

// A stored company row as the repository returns it, with every column.
Row stored_company()
{
    // Two kinds of absence are built in, a null trade name and an empty region, and both must end
    // as empty cells. Six of the 21 keys have no column: id, activity_start_date, legal_form,
    // employee_range, last_seen_at and raw_source. The postal code is text here, unlike in the
    // second test.
    return Row{{"id", 7},
               {"siren", "123456789"},
               {"siret", "12345678900012"},
               {"legal_name", "Boulangerie du Port"},
               {"trade_name", Value()},
               {"creation_date", "2024-05-02"},
               {"activity_start_date", "2024-05-02"},
               {"naf_code", "10.71C"},
               {"naf_label", "Boulangerie et boulangerie-patisserie"},
               {"address", "3 quai des Marins"},
               {"postal_code", "29200"},
               {"city", "Brest"},
               {"department", "29"},
               {"region", ""},
               {"legal_form", "5499"},
               {"employee_range", "NN"},
               {"is_headquarters", 1},
               {"status", "A"},
               {"first_seen_at", "2024-05-03 09:15:00"},
               {"last_seen_at", "2024-05-03 09:15:00"},
               {"raw_source", "{}"}};
}

// The sheet must have at least one row, since indexing a constant empty array is undefined, so the
// caller asserts the row count first. An empty header cell reads back as null, and asking it for a
// string throws, which fails the test.
std::vector<std::string> header_row(const json& sheet)
{
    std::vector<std::string> headers;
    for (const auto& cell : sheet["rows"][0]) headers.push_back(cell["value"].get<std::string>());
    return headers;
}

TEST(ExcelExportTest, OneCompanyGivesTheFifteenColumnsWithTypedValues)
{
    // The test creates neither "new" nor "folder", so the export has to make the missing parents
    // itself.
    fs::path path = test::make_temp_dir("xlsx") / "new" / "folder" / "entreprise.xlsx";
    Row prospect = stored_company();
    prospect.set("prospect_status", "a_contacter");  // a prospect row's own keys are not exported
    prospect.set("prospect_score", 80);

    EXPECT_EQ(export_companies({prospect}, path), path);

    json book = test::read_workbook(path);
    ASSERT_EQ(book.size(), 1u);
    const json& sheet = book[0];
    EXPECT_EQ(sheet["name"], "Entreprises");
    ASSERT_EQ(sheet["rows"].size(), 2u);
    EXPECT_EQ(header_row(sheet), HEADERS);
    const json& row = sheet["rows"][1];
    // The two prospect keys set above would show as a sixteenth or seventeenth cell if the export
    // wrote whatever keys a row holds.
    ASSERT_EQ(row.size(), 15u);
    EXPECT_EQ(row[0]["value"], "Boulangerie du Port");
    EXPECT_TRUE(row[1]["value"].is_null()) << "null trade name gives an empty cell";
    EXPECT_EQ(row[2]["value"], "123456789");
    EXPECT_EQ(row[2]["type"], "s") << "identifiers stay text";
    EXPECT_EQ(row[3]["value"], "12345678900012");
    EXPECT_TRUE(row[11]["value"].is_null()) << "empty region gives an empty cell";
    EXPECT_EQ(row[13]["type"], "n");
    EXPECT_EQ(row[13]["value"], 1);
    EXPECT_EQ(row[14]["value"], "2024-05-03 09:15:00");
    // This export neither freezes nor filters.
    EXPECT_TRUE(sheet["freeze_panes"].is_null());
    EXPECT_TRUE(sheet["auto_filter"].is_null());
}

TEST(ExcelExportTest, MissingKeysGiveEmptyCellsAndNumbersKeepTheirType)
{
    fs::path path = test::make_temp_dir("xlsx") / "search.xlsx";
    Row fresh = stored_company();
    fresh.remove("first_seen_at");  // a record straight from a search
    fresh.remove("region");
    // Only four keys are present, filling columns 0, 2, 8 and 13; the loop at the end checks that
    // the eleven others are empty.
    Row second{{"legal_name", "Deux"}, {"siren", "987654321"}, {"is_headquarters", 0}, {"postal_code", 75001}};

    export_companies({fresh, second}, path);

    json sheet = test::read_workbook(path)[0];
    ASSERT_EQ(sheet["rows"].size(), 3u);
    EXPECT_TRUE(sheet["rows"][1][14]["value"].is_null());
    EXPECT_TRUE(sheet["rows"][1][11]["value"].is_null());
    EXPECT_EQ(sheet["rows"][2][0]["value"], "Deux");
    // Zero is a real answer in this column and must be written as a number, although the width
    // calculation counts it as having no length.
    EXPECT_EQ(sheet["rows"][2][13]["value"], 0);
    EXPECT_EQ(sheet["rows"][2][13]["type"], "n");
    // The cell type follows the value and not the column: this postal code was given as a number,
    // while the stored company's is text.
    EXPECT_EQ(sheet["rows"][2][8]["value"], 75001);
    EXPECT_EQ(sheet["rows"][2][8]["type"], "n");
    for (int c : {1, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14}) EXPECT_TRUE(sheet["rows"][2][c]["value"].is_null()) << c;
}

TEST(ExcelExportTest, NoRowsGivesAnEmptySheet)
{
    fs::path path = test::make_temp_dir("xlsx") / "vide.xlsx";
    EXPECT_EQ(export_companies({}, path), path);
    json book = test::read_workbook(path);
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0]["name"], "Entreprises");
    // Without companies even the header row is left out, but the named sheet is still there.
    EXPECT_TRUE(book[0]["rows"].empty());
}

TEST(ExcelExportTest, ColumnWidthsFollowTheLongestTextWithinBounds)
{
    struct Case {
        int column;  // 0-based
        const char* key;
        Value value;
        double width;
    };
    // A width is the longest text of the column, header included, plus 2, kept between 12 and 45.
    // "SIREN" gives 5 + 2 = 7, raised to 12; the 60 letters give 62, cut to 45; the 15 digits give
    // 17. The accented label would reach 26 if its 24 bytes were counted instead of its 20
    // characters.
    const std::vector<Case> cases{
        {2, "siren", "123", 12},                                  // header "SIREN" and 3 characters: the minimum
        {0, "legal_name", std::string(60, 'x'), 45},               // capped
        {9, "city", "Saint-Remy-de-Provence", 24},                 // 22 characters + 2
        {6, "naf_label", "\xC3\x89lectricit\xC3\xA9 g\xC3\xA9n\xC3\xA9rale", 22},  // 20 characters, more bytes
        {4, "creation_date", Value(), 18},                         // header "Date de creation" alone
        {13, "is_headquarters", 123456789012345LL, 17},           // a number counts with its digits
    };
    Row row;
    // One row carries all the cases, which works because each uses a different column.
    for (const auto& c : cases) row.set(c.key, c.value);
    fs::path path = test::make_temp_dir("xlsx") / "widths.xlsx";
    export_companies({row}, path);

    json widths = test::read_workbook(path)[0]["widths"];
    ASSERT_EQ(widths.size(), 15u);
    for (const auto& c : cases) {
        // The padding is 91/128, exact in binary, so the sum for a width of 12 is exactly
        // 12.7109375.
        EXPECT_DOUBLE_EQ(widths[c.column].get<double>(), c.width + STORED_WIDTH_PADDING) << c.key;
    }
}

TEST(ExcelExportTest, TextLengthCountsCharactersAndZeroAsNothing)
{
    struct Case {
        Value value;
        std::size_t length;
    };
    // A numeric zero has length 0 but the text "0" has length 1; the sign and the decimal point
    // count, so -12 and 2.5 both give 3.
    for (const auto& c : {Case{Value(), 0}, Case{Value(0), 0}, Case{Value(0.0), 0}, Case{Value(""), 0},
                          Case{Value("0"), 1}, Case{Value(-12), 3}, Case{Value(2.5), 3},
                          Case{Value("\xC3\xA9t\xC3\xA9"), 3}}) {
        EXPECT_EQ(WorkbookWriter::text_length(c.value), c.length) << c.value.as_text();
    }
    EXPECT_EQ(WorkbookWriter::column_width(0), 12);
    EXPECT_EQ(WorkbookWriter::column_width(10), 12);
    // 11 is the first length to pass the minimum (11 + 2 = 13), and 43 is the one that lands
    // exactly on the maximum.
    EXPECT_EQ(WorkbookWriter::column_width(11), 13);
    EXPECT_EQ(WorkbookWriter::column_width(43), 45);
    EXPECT_EQ(WorkbookWriter::column_width(1000), 45);
}

TEST(ExcelExportTest, ExportingAgainReplacesTheFile)
{
    fs::path path = test::make_temp_dir("xlsx") / "same.xlsx";
    Row first = stored_company();
    Row second = stored_company();
    second.set("legal_name", "Remplacante");
    // The first workbook is the longer one, four rows with its header, so any row surviving the
    // second export would show in the count of two.
    export_companies({first, first, first}, path);
    export_companies({second}, path);

    json sheet = test::read_workbook(path)[0];
    ASSERT_EQ(sheet["rows"].size(), 2u);
    EXPECT_EQ(sheet["rows"][1][0]["value"], "Remplacante");
}

TEST(ExcelExportTest, AFailedWriteLeavesNothingInTheFolder)
{
    fs::path folder = test::make_temp_dir("xlsx");
    // The target name is taken by a folder: the finished file cannot be moved there.
    fs::path path = folder / "taken.xlsx";
    fs::create_directories(path);
    EXPECT_THROW(export_companies({stored_company()}, path), fs::filesystem_error);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    // Finding this single name proves that no partly written or temporary workbook stays beside
    // the target after the failure.
    EXPECT_EQ(left, std::vector<std::string>{"taken.xlsx"});
    // The folder holding the name must not have been removed to make room for the workbook.
    EXPECT_TRUE(fs::is_directory(path));

    // A folder that cannot be created (its parent is a file) is reported as it is.
    test::write_file(folder / "plain-file", "x");
    EXPECT_THROW(export_companies({stored_company()}, folder / "plain-file" / "out.xlsx"), fs::filesystem_error);
}

}  // namespace
