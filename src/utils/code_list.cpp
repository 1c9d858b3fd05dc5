#include "utils/code_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <QByteArray>
#include <QStringDecoder>

#include "utils/helpers.h"

namespace orsanel {

namespace {

std::string read_whole_file(const std::filesystem::path& path, const std::string& what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw CodeListError("Impossible de lire le fichier " + what + " " + path_utf8(path) + " : " +
                           (err ? std::strerror(err) : "ouverture impossible"));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw CodeListError("Impossible de lire le fichier " + what + " " + path_utf8(path) + " : erreur de lecture");
    }
    return bytes;
}

void check_utf8(std::string_view bytes, const std::filesystem::path& path, const std::string& what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    Q_UNUSED(decoded);
    if (decoder.hasError()) {
        throw CodeListError("Impossible de lire le fichier " + what + " " + path_utf8(path) +
                            " : le contenu n'est pas du texte UTF-8 valide");
    }
}

// Splits CSV text into records with the usual quoting rules: a field may be enclosed in double
// quotes, holding commas, line breaks and doubled quotes; a quote inside an unquoted field is
// kept as is. Blank lines give no record. Line breaks are already normalised to "\n".
std::vector<CsvRecord> parse_csv(std::string_view text)
{
    enum class State { StartField, InField, InQuoted, QuoteInQuoted };
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    State state = State::StartField;
    bool record_started = false;

    auto end_field = [&] {
        record.push_back(std::move(field));
        field.clear();
        state = State::StartField;
    };
    auto end_record = [&] {
        if (record_started) {
            end_field();
            records.push_back(std::move(record));
        }
        record.clear();
        field.clear();
        record_started = false;
        state = State::StartField;
    };

    for (const char c : text) {
        switch (state) {
        case State::StartField:
            if (c == '\n') {
                end_record();
            } else if (c == '"') {
                record_started = true;
                state = State::InQuoted;
            } else if (c == ',') {
                record_started = true;
                end_field();
            } else {
                record_started = true;
                field += c;
                state = State::InField;
            }
            break;
        case State::InField:
            if (c == ',') {
                end_field();
            } else if (c == '\n') {
                end_record();
            } else {
                field += c;
            }
            break;
        case State::InQuoted:
            if (c == '"') {
                state = State::QuoteInQuoted;
            } else {
                field += c;
            }
            break;
        case State::QuoteInQuoted:
            if (c == '"') {
                field += '"';
                state = State::InQuoted;
            } else if (c == ',') {
                end_field();
            } else if (c == '\n') {
                end_record();
            } else {
                field += c;
                state = State::InField;
            }
            break;
        }
    }
    // A last line without a line break, or an unclosed quoted field, still ends a record.
    end_record();
    return records;
}

// Windows and old Mac line breaks read as "\n", inside quoted fields too, as a text-mode reader does.
std::string normalise_line_breaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<CsvRecord> read_csv_text(std::string_view bytes, const std::filesystem::path& path, const std::string& what)
{
    check_utf8(bytes, path, what);
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return parse_csv(normalise_line_breaks(text));
}

std::vector<CsvRecord> read_csv_file(const std::filesystem::path& path, const std::string& what)
{
    return read_csv_text(read_whole_file(path, what), path, what);
}

std::optional<size_t> csv_column(const CsvRecord& header, std::string_view name)
{
    // When a name is repeated the last column of that name is the one used.
    std::optional<size_t> found;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) found = i;
    }
    return found;
}


CodeLabels code_labels_of(const std::vector<CsvRecord>& records, std::string_view code_column,
                          std::string_view label_column)
{
    CodeLabels pairs;
    if (records.empty()) return pairs;
    const CsvRecord& header = records.front();
    const auto code_col = csv_column(header, code_column);
    const auto label_col = csv_column(header, label_column);
    if (!code_col || !label_col) return pairs;

    pairs.reserve(records.size() - 1);
    for (size_t i = 1; i < records.size(); ++i) {
        const CsvRecord& row = records[i];
        // A row too short to reach a column lacks that field; the emptiness test is made on
        // the text as read, before trimming.
        if (*code_col >= row.size() || *label_col >= row.size()) continue;
        const std::string& code = row[*code_col];
        const std::string& label = row[*label_col];
        if (code.empty() || label.empty()) continue;
        pairs.emplace_back(to_upper_ascii(trim(code)), trim(label));
    }
    return pairs;
}

}  // namespace orsanel
