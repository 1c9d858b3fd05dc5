#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/row.h"

namespace orsanel {

// A write made on an older version of a record than the stored one: someone else changed it
// since it was read, and nothing was written. `current` holds the record as it is now (for a
// prospect, a row of `list`), `author` who made that change (empty on a local file), `changed_at`
// when.
class VersionConflict : public std::runtime_error {
public:
    VersionConflict(const std::string& what_changed, Row current_row, std::int64_t version, std::string by,
                    std::string at);

    Row current;
    std::int64_t current_version = 0;
    std::string author;
    std::string changed_at;
};

// A record id with the version it was read at.
struct VersionedId {
    std::int64_t id = 0;
    std::int64_t version = 0;
};

// A write over several records: how many were changed, and the ids of those refused because
// they had been changed since they were read (the others are written).
struct CheckedOutcome {
    std::int64_t changed = 0;
    std::vector<std::int64_t> conflicts;
};

}  // namespace orsanel
