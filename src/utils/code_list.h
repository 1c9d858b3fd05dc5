#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orsanel {

// The reference lists shipped with the program (activity codes, legal forms, headcount bands,
// street types, departments) are small CSV files of one layout, read here.

// A reference list could not be opened or read; the message names the file.
class CodeListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using CsvRecord = std::vector<std::string>;
// (code, label) pairs in file order.
using CodeLabels = std::vector<std::pair<std::string, std::string>>;

// The records of a list, its header first: UTF-8 with an optional byte-order mark, comma-separated
// values with double-quote quoting (commas, line breaks and doubled quotes inside quotes), Windows
// and old Mac line breaks read as "\n", blank lines skipped. `what` names the list in the error,
// as in "Impossible de lire le fichier des codes NAF {path} : ..."; `path` only names the file
// for text that is not UTF-8.
std::vector<CsvRecord> read_csv_file(const std::filesystem::path& path, const std::string& what);
std::vector<CsvRecord> read_csv_text(std::string_view bytes, const std::filesystem::path& path, const std::string& what);

// The column of that name in a header (the last one when repeated), or nothing.
std::optional<size_t> csv_column(const CsvRecord& header, std::string_view name);

// The (code, label) pairs of records whose header names both columns, in any position: codes
// trimmed and upper-cased, labels trimmed; rows whose code or label is missing or empty are
// skipped, duplicates kept. None when the header lacks a column.
CodeLabels code_labels_of(const std::vector<CsvRecord>& records, std::string_view code_column,
                          std::string_view label_column);

}  // namespace orsanel
