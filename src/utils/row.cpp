/*
 * Keeps names and values as two parallel lists matched by position, so a lookup by name scans the
 * names and then indexes the values. Several rows can point to one list of names, so set and
 * remove go through own_names before they add or drop a key. Replacing the value of an existing
 * key leaves the names alone and copies nothing.
 */
#include "utils/row.h"

#include <stdexcept>

namespace orsanel {

namespace {
// get returns a reference, so a missing key needs a null value that outlives the call.
const Value kNull;
}

Row::Row(std::initializer_list<std::pair<std::string, Value>> items)
{
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(items.size());
    values_.reserve(items.size());
    for (const auto& [name, value] : items) {
        names->push_back(name);
        values_.push_back(value);
    }
    names_ = std::move(names);
}

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values))
{
    if (names_->size() != values_.size()) throw std::invalid_argument("Row: names and values differ in length");
}

int Row::index_of(std::string_view name) const
{
    const auto& names = *names_;
    // The first match wins: when a name occurs twice, the later value is reached by position only.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

const Value& Row::get(std::string_view name) const
{
    int i = index_of(name);
    return i < 0 ? kNull : values_[static_cast<size_t>(i)];
}

const Value& Row::at(size_t position) const
{
    if (position >= values_.size()) throw std::out_of_range("Row: position out of range");
    return values_[position];
}

void Row::own_names()
{
    // Rows of one query share their names; copy them before this row's keys change.
    if (names_.use_count() > 1) names_ = std::make_shared<std::vector<std::string>>(*names_);
}

void Row::set(std::string_view name, Value value)
{
    int i = index_of(name);
    if (i >= 0) {
        values_[static_cast<size_t>(i)] = std::move(value);
        return;
    }
    own_names();
    const_cast<std::vector<std::string>&>(*names_).emplace_back(name);
    values_.push_back(std::move(value));
}

void Row::append(std::shared_ptr<const std::vector<std::string>> names, Value value)
{
    // A row holding two values needs three names here. The check comes before any change, so a
    // throw leaves the row as it was.
    if (names->size() != values_.size() + 1) throw std::invalid_argument("Row: names and values differ in length");
    names_ = std::move(names);
    // Exactly one more: rows held by the thousand would otherwise double their room for one value.
    if (values_.capacity() == values_.size()) values_.reserve(values_.size() + 1);
    values_.push_back(std::move(value));
}

bool Row::remove(std::string_view name)
{
    int i = index_of(name);
    if (i < 0) return false;
    own_names();
    auto& names = const_cast<std::vector<std::string>&>(*names_);
    names.erase(names.begin() + i);
    values_.erase(values_.begin() + i);
    return true;
}

bool Row::operator==(const Row& other) const
{
    // Order counts: the same keys and values in another order compare unequal.
    return *names_ == *other.names_ && values_ == other.values_;
}

}  // namespace orsanel
