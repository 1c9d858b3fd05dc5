#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orsanel {

// The criteria of one Sirene search. Empty texts and lists mean no restriction; the three
// optional members keep "absent" apart, since absent has its own default.
struct SearchFilters {
    std::string date_start;               // YYYY-MM-DD or empty
    std::string date_end;                 // YYYY-MM-DD or empty
    std::vector<std::string> departments;
    std::vector<std::string> naf_codes;
    std::string department;               // used only when `departments` is empty
    std::string naf_code;                 // used only when `naf_codes` is empty
    std::optional<bool> active_only;      // absent: true
    std::optional<bool> headquarters_only;  // absent: false
    std::optional<std::int64_t> offset;   // absent: 0

    bool active_only_or_default() const { return active_only.value_or(true); }
    bool headquarters_only_or_default() const { return headquarters_only.value_or(false); }
    std::int64_t offset_or_default() const { return offset.value_or(0); }

    bool operator==(const SearchFilters&) const = default;
};

}  // namespace orsanel
