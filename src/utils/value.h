#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace orsanel {

using Json = nlohmann::ordered_json;

// A JSON document held as its compact ASCII text (as json_ascii writes it): a search keeps tens
// of thousands of records, and the text is several times smaller than the parsed tree. The tree
// is built only when someone asks for it, once.
struct JsonText {
    explicit JsonText(std::string t) : text(std::move(t)) {}
    std::string text;
    mutable std::once_flag parsed_once;
    mutable Json parsed;
};

// One value of a record or of a result row: null, integer, real, text, or a structured
// JSON document (the `raw_source` of a record as received from a registry).
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : data_(static_cast<std::int64_t>(v)) {}
    Value(long v) : data_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : data_(static_cast<std::int64_t>(v)) {}
    Value(bool v) : data_(static_cast<std::int64_t>(v ? 1 : 0)) {}
    Value(double v) : data_(v) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(std::string_view v) : data_(std::string(v)) {}
    Value(Json v) : data_(std::make_shared<const Json>(std::move(v))) {}
    // A document given as its compact ASCII JSON text, which must be valid JSON: as_text()
    // returns it unchanged and as_json() parses it on first use.
    static Value json_text(std::string text);

    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(data_); }
    bool is_real() const { return std::holds_alternative<double>(data_); }
    bool is_number() const { return is_int() || is_real(); }
    bool is_text() const { return std::holds_alternative<std::string>(data_); }
    bool is_json() const
    {
        return std::holds_alternative<std::shared_ptr<const Json>>(data_) ||
               std::holds_alternative<std::shared_ptr<const JsonText>>(data_);
    }

    // Integer view: a real is truncated, a text is parsed when it is a whole number, else 0.
    std::int64_t as_int() const;
    double as_real() const;
    // Text form: empty for null, decimal text for numbers, compact ASCII JSON for documents.
    std::string as_text() const;
    // The text itself when this is a text, else nullptr: no copy on hot paths.
    const std::string* text_ptr() const { return std::get_if<std::string>(&data_); }
    // The JSON text of a document made by json_text(), else nullptr.
    const std::string* json_text_ptr() const
    {
        auto p = std::get_if<std::shared_ptr<const JsonText>>(&data_);
        return p ? &(*p)->text : nullptr;
    }
    // The document; a null JSON for any other kind.
    const Json& as_json() const;
    // Truth as the program reads yes/no values: non-zero numbers, non-empty texts.
    bool truthy() const;

    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, std::shared_ptr<const Json>,
                 std::shared_ptr<const JsonText>>
        data_;
};

// Compact JSON text in pure ASCII (non-ASCII as \u escapes); invalid UTF-8 is replaced.
std::string json_ascii(const Json& document);

}  // namespace orsanel
