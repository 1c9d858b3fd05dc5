#pragma once

#include <string>

#include "database/connection.h"

namespace orsanel {

// Whether a file's schema is one that the program made, at this version or an earlier one:
// its stamps, then every table, index, view and trigger it holds, compared with what
// Database::prepare makes on an empty database. A file of an earlier version may lack tables,
// indexes and the columns that the preparation adds; it may hold nothing else. Reads only the
// schema (and the stamps), so nothing stored in the file runs: open `file` read-only (Connection
// opens every file defensive, its schema untrusted). Safe from any thread.
//
// Returns empty text for a schema of ours, else the reason in French, one sentence
// ("La base contient un declencheur (nom)."). Tables that the program must find are not this
// check's business: a missing table is no reason here. Throws DatabaseError when SQLite cannot
// read the schema.
std::string schema_problem(Connection& file);

}  // namespace orsanel
