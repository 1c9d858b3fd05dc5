#include "exports/workbook_writer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <utility>

#include <QDateTime>

#include "exports/workbook_theme.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// Excel refuses longer cell texts, more rows, more columns and longer sheet names.
constexpr std::size_t MAX_CELL_CHARACTERS = 32767;
constexpr std::size_t MAX_ROWS = 1048576;
constexpr std::size_t MAX_COLUMNS = 16384;
constexpr std::size_t MAX_SHEET_NAME_CHARACTERS = 31;
// A sheet's XML goes to the package in pieces of about this size.
constexpr std::size_t FLUSH_BYTES = 1 << 18;

constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view SHEET_NAMESPACES =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
constexpr std::string_view RELATIONSHIPS_NAMESPACE = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view DOCUMENT_RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view BOLD_HEADER_STYLE = " s=\"1\"";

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

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One character of XML text: &, < and > escaped, and in attribute values the double quote.
void append_escaped(std::string& out, char c, bool attribute)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"':
        if (attribute) {
            out += "&quot;";
            break;
        }
        [[fallthrough]];
    default: out += c;
    }
}

std::string escaped(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) append_escaped(out, c, attribute);
    return out;
}

// Cell text as a cell holds it: control characters other than tab and line feed written
// _xHHHH_, then element text escaped (quotes stay as they are).
void append_cell_text(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x01 && byte <= 0x1F && byte != 0x09 && byte != 0x0A) {
            out += "_x00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
            out += '_';
        } else {
            append_escaped(out, c, false);
        }
    }
}

void append_column_name(std::string& out, std::size_t column)
{
    char letters[4];
    int count = 0;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) letters[count++] = static_cast<char>('A' + (n - 1) % 26);
    while (count > 0) out += letters[--count];
}

void append_number(std::string& out, std::uint64_t number)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

void append_cell_name(std::string& out, std::size_t row, std::size_t column)
{
    append_column_name(out, column);
    append_number(out, row + 1);
}

// A range as A1:B6, or one cell as A1; absolute with $ signs.
std::string range_name(std::size_t last_row, std::size_t last_column, bool absolute)
{
    std::string out;
    auto corner = [&](std::size_t row, std::size_t column) {
        if (absolute) out += '$';
        append_column_name(out, column);
        if (absolute) out += '$';
        append_number(out, row + 1);
    };
    corner(0, 0);
    if (last_row != 0 || last_column != 0) {
        out += ':';
        corner(last_row, last_column);
    }
    return out;
}

// Numbers as C's "%.16G" writes them, whatever the process's locale.
void append_real(std::string& out, double value)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16);
    for (char* p = text; p != result.ptr; ++p) {
        if (*p == 'e') *p = 'E';
        else if (*p == 'n' || *p == 'a' || *p == 'i' || *p == 'f') *p = static_cast<char>(*p - 'a' + 'A');
    }
    out.append(text, result.ptr);
}

// The stored width of a column `width` characters wide (at least 1), in Calibri 11's digits.
double stored_width(double width)
{
    constexpr double max_digit_width = 7.0;
    constexpr double padding = 5.0;
    const auto pixels = static_cast<std::uint16_t>(static_cast<std::uint16_t>(width * max_digit_width + 0.5) + padding);
    return static_cast<std::uint16_t>(pixels / max_digit_width * 256.0) / 256.0;
}

// The sheet name as a formula writes it: quoted when it holds anything but letters, digits,
// '_' and '.', with its own quotes doubled.
std::string quoted_sheet_name(const std::string& name)
{
    bool quote = false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(std::isalnum(byte) && byte < 0x80) && c != '_' && c != '.') quote = true;
    }
    if (!quote) return name;
    std::string out = "'";
    for (char c : name) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

// A relationships part: its links as (type, target), numbered rId1, rId2... in that order.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& links)
{
    std::string out(XML_DECLARATION);
    out += "<Relationships xmlns=\"";
    out += RELATIONSHIPS_NAMESPACE;
    out += "\">";
    for (std::size_t i = 0; i < links.size(); ++i)
        out += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + links[i].first + "\" Target=\"" +
               links[i].second + "\"/>";
    return out + "</Relationships>";
}

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

WorkbookWriter::WorkbookWriter(fs::path path) : path_(prepared(std::move(path))), staged_(path_)
{
    created_ = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd'T'HH:mm:ss'Z'").toStdString();
    try {
        package_ = std::make_unique<ZipPackage>(staged_.temp_path());
    } catch (const ZipPackageError& error) {
        fail(error.what());
    }
}

WorkbookWriter::~WorkbookWriter() = default;  // not closed: the staged file removes itself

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
    if (!package_) fail("classeur deja ferme");
    std::string sheet_name(utf8_prefix(name, MAX_SHEET_NAME_CHARACTERS));
    const bool taken = std::any_of(sheets_.begin(), sheets_.end(),
                                   [&](const Sheet& s) { return ascii_lower(s.name) == ascii_lower(sheet_name); });
    if (sheet_name.empty() || sheet_name.find_first_of("[]:*?/\\") != std::string::npos || sheet_name.front() == '\'' ||
        sheet_name.back() == '\'' || taken)
        fail("nom de feuille refuse (" + sheet_name + ")");
    if (!keys.empty() && keys.size() != headers.size()) throw std::invalid_argument("keys and headers differ in number");
    const std::size_t columns = headers.size();
    if (columns > MAX_COLUMNS || (columns > 0 && rows.size() >= MAX_ROWS))
        fail("ligne ou colonne hors des limites d'une feuille");

    // The value in each cell: null for an empty cell.
    // Rows of one query share their column names: the keys' positions are looked up once
    // for each list of names, not once per cell.
    const Value empty_text("");
    const std::vector<std::string>* names_seen = nullptr;
    std::vector<int> positions;
    auto cell = [&](const Row& row, std::size_t c) -> const Value* {
        if (keys.empty()) return c < row.size() ? &row.at(c) : nullptr;
        if (&row.columns() != names_seen) {
            names_seen = &row.columns();
            positions.clear();
            for (const std::string& key : keys) positions.push_back(row.index_of(key));
        }
        const int position = positions[c];
        return position >= 0 ? &row.at(static_cast<std::size_t>(position)) : &empty_text;
    };
    auto written = [](const Value* value) {
        if (!value || value->is_null()) return false;
        if (value->is_number()) return true;
        const std::string* text = value->text_ptr();
        return text ? !text->empty() : !value->as_text().empty();
    };

    // First pass: the widths, and the last used row, which the sheet announces before its cells.
    // The header row is always used when there are headers (a blank header is written too: it
    // carries the bold style), so the used range runs from A1 to the last column.
    std::vector<std::size_t> longest(columns, 0);
    for (std::size_t c = 0; c < columns; ++c) longest[c] = utf8_length(headers[c]);
    std::size_t last_used_row = 0;
    if (columns > 0) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const Value* value = cell(rows[r], c);
                if (!value && keys.empty()) break;
                longest[c] = std::max(longest[c], text_length(*value));
                if (written(value)) last_used_row = r + 1;
            }
        }
    }
    const std::size_t last_row = columns > 0 ? rows.size() : 0;
    const std::size_t last_col = columns > 0 ? columns - 1 : 0;
    if (layout.auto_filter) last_used_row = last_row;  // the filter's range counts as used
    const bool any_cell = columns > 0 || layout.auto_filter;

    const std::size_t index = sheets_.size();
    Sheet sheet;
    sheet.name = sheet_name;
    if (layout.auto_filter) sheet.filter_range = quoted_sheet_name(sheet_name) + "!" + range_name(last_row, last_col, true);

    std::string xml;
    xml.reserve(FLUSH_BYTES + 4096);
    auto flush = [&](bool always) {
        if (!always && xml.size() < FLUSH_BYTES) return;
        package_->write(xml);
        xml.clear();
    };

    try {
        package_->begin_entry("xl/worksheets/sheet" + std::to_string(index + 1) + ".xml");
        xml += XML_DECLARATION;
        xml += "<worksheet ";
        xml += SHEET_NAMESPACES;
        xml += "><dimension ref=\"";
        xml += range_name(last_used_row, last_col, false);
        xml += "\"/><sheetViews><sheetView ";
        if (index == 0) xml += "tabSelected=\"1\" ";
        xml += "workbookViewId=\"0\"";
        if (layout.freeze_header) {
            xml += "><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                   "<selection pane=\"bottomLeft\"/></sheetView>";
        } else {
            xml += "/>";
        }
        xml += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
        if (columns > 0) {
            xml += "<cols>";
            for (std::size_t c = 0; c < columns; ++c) {
                xml += "<col min=\"";
                append_number(xml, c + 1);
                xml += "\" max=\"";
                append_number(xml, c + 1);
                xml += "\" width=\"";
                append_real(xml, stored_width(column_width(longest[c])));
                xml += "\" customWidth=\"1\"/>";
            }
            xml += "</cols>";
        }

        auto string_cell = [&](std::size_t r, std::size_t c, std::string_view text, std::string_view style) {
            if (text.size() > MAX_CELL_CHARACTERS) text = utf8_prefix(text, MAX_CELL_CHARACTERS);
            xml += "<c r=\"";
            append_cell_name(xml, r, c);
            xml += '"';
            xml += style;
            xml += " t=\"inlineStr\"><is><t";
            const std::size_t mark = xml.size();
            xml += '>';
            append_cell_text(xml, text);
            if (is_c_space(xml[mark + 1]) || is_c_space(xml.back())) xml.insert(mark, " xml:space=\"preserve\"");
            xml += "</t></is></c>";
        };

        if (!any_cell) {
            xml += "<sheetData/>";
        } else {
            xml += "<sheetData>";
            if (columns > 0) {
                xml += "<row r=\"1\">";
                for (std::size_t c = 0; c < columns; ++c) {
                    if (headers[c].empty()) {
                        xml += "<c r=\"";
                        append_cell_name(xml, 0, c);
                        xml += "\" s=\"1\"/>";
                    } else {
                        string_cell(0, c, headers[c], BOLD_HEADER_STYLE);
                    }
                }
                xml += "</row>";
                header_format_used_ = true;
            }
            for (std::size_t r = 0; columns > 0 && r < rows.size(); ++r) {
                const std::size_t row_start = xml.size();
                bool has_cells = false;
                xml += "<row r=\"";
                append_number(xml, r + 2);
                xml += "\">";
                for (std::size_t c = 0; c < columns; ++c) {
                    const Value* value = cell(rows[r], c);
                    if (!value && keys.empty()) break;
                    if (!written(value)) continue;
                    has_cells = true;
                    if (value->is_number()) {
                        xml += "<c r=\"";
                        append_cell_name(xml, r + 1, c);
                        xml += "\"><v>";
                        append_real(xml, value->as_real());
                        xml += "</v></c>";
                    } else if (const std::string* text = value->text_ptr()) {
                        string_cell(r + 1, c, *text, {});
                    } else {
                        string_cell(r + 1, c, value->as_text(), {});
                    }
                }
                if (has_cells) xml += "</row>";
                else xml.resize(row_start);
                flush(false);
            }
            xml += "</sheetData>";
        }
        if (layout.auto_filter) {
            xml += "<autoFilter ref=\"";
            xml += range_name(last_row, last_col, false);
            xml += "\"/>";
        }
        xml += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
               "</worksheet>";
        flush(true);
    } catch (const ZipPackageError& error) {
        package_.reset();
        fail(error.what());
    }
    sheets_.push_back(std::move(sheet));
}

void WorkbookWriter::write_package_parts()
{
    const std::size_t count = sheets_.size();
    auto part = [this](const char* name, std::string_view text) {
        package_->begin_entry(name);
        package_->write(text);
    };

    std::string workbook(XML_DECLARATION);
    workbook += "<workbook ";
    workbook += SHEET_NAMESPACES;
    workbook += "><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
                "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
                "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = std::to_string(i + 1);
        workbook += "<sheet name=\"" + escaped(sheets_[i].name, true) + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    }
    workbook += "</sheets>";
    // The filters' hidden names, in the order Excel keeps them: by the lower-case sheet name
    // as a formula writes it.
    std::vector<std::size_t> filtered;
    for (std::size_t i = 0; i < count; ++i)
        if (!sheets_[i].filter_range.empty()) filtered.push_back(i);
    std::stable_sort(filtered.begin(), filtered.end(), [this](std::size_t a, std::size_t b) {
        return ascii_lower(quoted_sheet_name(sheets_[a].name)) + "!_filterdatabase" <
               ascii_lower(quoted_sheet_name(sheets_[b].name)) + "!_filterdatabase";
    });
    if (!filtered.empty()) {
        workbook += "<definedNames>";
        for (std::size_t i : filtered) {
            workbook += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
                        "\" hidden=\"1\">" + escaped(sheets_[i].filter_range, false) + "</definedName>";
        }
        workbook += "</definedNames>";
    }
    workbook += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    part("xl/workbook.xml", workbook);

    part("xl/theme/theme1.xml", workbook_theme());

    std::string styles(XML_DECLARATION);
    styles += "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    const std::string font = "<sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
                             "<scheme val=\"minor\"/></font>";
    styles += header_format_used_ ? "<fonts count=\"2\"><font>" + font + "<font><b/>" + font + "</fonts>"
                                  : "<fonts count=\"1\"><font>" + font + "</fonts>";
    styles += "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
              "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
              "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
              "borderId=\"0\"/></cellStyleXfs>";
    styles += header_format_used_ ? "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                                    "xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                                    "applyFont=\"1\"/></cellXfs>"
                                  : "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                                    "xfId=\"0\"/></cellXfs>";
    styles += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
              "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
              "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    part("xl/styles.xml", styles);

    std::string core(XML_DECLARATION);
    core += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy><dcterms:created "
            "xsi:type=\"dcterms:W3CDTF\">" + created_ + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
            created_ + "</dcterms:modified></cp:coreProperties>";
    part("docProps/core.xml", core);

    std::string app(XML_DECLARATION);
    app += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><Application>Microsoft "
           "Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector "
           "size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
           std::to_string(count) + "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
           std::to_string(count) + "\" baseType=\"lpstr\">";
    for (const Sheet& sheet : sheets_) app += "<vt:lpstr>" + escaped(sheet.name, false) + "</vt:lpstr>";
    app += "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate><SharedDoc>false"
           "</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";
    part("docProps/app.xml", app);

    std::string types(XML_DECLARATION);
    types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
             "ContentType=\"application/xml\"/><Override PartName=\"/docProps/app.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/><Override "
             "PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/><Override "
             "PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t i = 0; i < count; ++i) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    types += "</Types>";
    part("[Content_Types].xml", types);

    const std::string document(DOCUMENT_RELATIONSHIPS);
    part("_rels/.rels", relationships({{document + "/officeDocument", "xl/workbook.xml"},
                                       {std::string(RELATIONSHIPS_NAMESPACE) + "/metadata/core-properties", "docProps/core.xml"},
                                       {document + "/extended-properties", "docProps/app.xml"}}));
    std::vector<std::pair<std::string, std::string>> links;
    for (std::size_t i = 0; i < count; ++i)
        links.emplace_back(document + "/worksheet", "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    links.emplace_back(document + "/theme", "theme/theme1.xml");
    links.emplace_back(document + "/styles", "styles.xml");
    part("xl/_rels/workbook.xml.rels", relationships(links));
}

void WorkbookWriter::close()
{
    if (!package_) fail("classeur deja ferme");
    // A workbook holds at least one sheet.
    if (sheets_.empty()) add_sheet("Sheet1", {}, {});
    try {
        write_package_parts();
        package_->finish();
    } catch (const ZipPackageError& error) {
        package_.reset();
        fail(error.what());
    }
    package_.reset();
    staged_.commit();
}

}  // namespace orsanel
