#pragma once

namespace orsanel {

// The whole schema: foreign keys on, the ten tables, then the first ten indexes.
// Every statement is conditional, so the script can run on any file.
extern const char* const SCHEMA_SQL;

}  // namespace orsanel
