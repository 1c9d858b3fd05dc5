#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace orsanel {

// An ordered record of named values: a result row (values by column name or alias, and by
// position) or a mapping such as a company record. A missing key and a null value differ:
// `contains` tells them apart. Rows of one query share their column names.
class Row {
public:
    Row() : names_(std::make_shared<std::vector<std::string>>()) {}
    Row(std::initializer_list<std::pair<std::string, Value>> items);
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const std::vector<std::string>& columns() const { return *names_; }
    const std::vector<Value>& values() const { return values_; }

    bool contains(std::string_view name) const { return index_of(name) >= 0; }
    // Position of a column, or -1.
    int index_of(std::string_view name) const;
    // Value by name; null when the key is missing.
    const Value& get(std::string_view name) const;
    // Value by position; throws std::out_of_range past the end.
    const Value& at(size_t position) const;
    const Value& operator[](std::string_view name) const { return get(name); }
    const Value& operator[](size_t position) const { return at(position); }

    // Shorthands used everywhere: text (empty for missing or null) and integer.
    std::string text(std::string_view name) const { return get(name).as_text(); }
    std::int64_t integer(std::string_view name) const { return get(name).as_int(); }

    // Sets a value, adding the key at the end when missing.
    void set(std::string_view name, Value value);
    // Adds `value` at the end under `names`, which must be this row's names followed by the new
    // key: many rows given the same key at once (the ids of a saved batch) then share one list of
    // names instead of each copying its own.
    void append(std::shared_ptr<const std::vector<std::string>> names, Value value);
    // Removes a key; returns false when it was missing.
    bool remove(std::string_view name);

    bool operator==(const Row& other) const;

private:
    void own_names();

    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace orsanel
