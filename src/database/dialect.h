#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orsanel {

class Connection;
class Statement;

// What the SQL of the program writes differently on the two engines, each written once here.
// Everything else is the common subset: `?` placeholders, `RETURNING id`, `INSERT ... ON CONFLICT
// DO NOTHING`, COALESCE, CASE, || and aliased subqueries read the same on SQLite and on the
// server. Each function gives a fragment of SQL for the connection's engine, around expressions
// given as SQL text (never values: values are bound).
namespace dialect {

// `expr LIKE pattern`, matching letters without regard to case in ASCII only, as SQLite's LIKE
// does; no escape character on either engine.
std::string like(const Connection& conn, std::string_view expr, std::string_view pattern);
// `a = b` without regard to case in ASCII only (SQLite's COLLATE NOCASE).
std::string equals_nocase(const Connection& conn, std::string_view a, std::string_view b);
// An ORDER BY term sorting `expr` without regard to case in ASCII, then by byte.
std::string order_nocase(const Connection& conn, std::string_view expr);

// A subquery giving the integers of a JSON array bound at `placeholder`: one parameter whatever
// the number of ids.
std::string id_list(const Connection& conn, std::string_view placeholder = "?");

// SQLite's date(expr) and datetime(expr) of a stored text: "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS",
// or NULL for a text SQLite does not read as a date. The server computes them with the functions
// created with its schema (orsanel_date, orsanel_datetime), which give SQLite's answer for every
// form but "now".
std::string date(const Connection& conn, std::string_view expr);
std::string datetime(const Connection& conn, std::string_view expr);
// True when the text begins with "YYYY-MM-DD" in digits (SQLite's GLOB '[0-9][0-9][0-9][0-9]-...*').
std::string starts_with_iso_date(const Connection& conn, std::string_view expr);

// ORDER BY terms with SQLite's place for NULL on both engines: first when ascending, last when
// descending (the server puts them the other way by default).
std::string asc(const Connection& conn, std::string_view expr);
std::string desc(const Connection& conn, std::string_view expr);

// The end of an INSERT whose id inserted_id() reads back, for the hot path of the company save:
// " RETURNING id" on the server; nothing on SQLite, where RETURNING makes the first save of a
// large search a third slower than reading the connection's last row id.
std::string returning_id(const Connection& conn);
// Runs an INSERT ended by returning_id() and gives the id of the row it made.
std::int64_t inserted_id(Connection& conn, Statement& insert);

// After rows were written with their ids (a copy), moves the table's identity past its highest
// id on the server; nothing to do on SQLite, whose AUTOINCREMENT follows the rows.
void reset_identity(Connection& conn, const std::string& table);

// Runs a PRAGMA on SQLite; the server has none and nothing is run.
void pragma(Connection& conn, const std::string& text);

// Who writes, as the rows of team work record it: the server's role of the session
// (`current_user`), empty text on a local file, which has one user.
std::string author(const Connection& conn);
// The same, read once for the window's status line.
std::string connected_user(Connection& conn);

// The functions the server's schema carries for the above, created with it.
extern const char* const SERVER_FUNCTIONS_SQL;

}  // namespace dialect

}  // namespace orsanel
