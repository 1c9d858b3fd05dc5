/*
 * Builds the pieces of SQL that SQLite and PostgreSQL spell differently, choosing by the
 * connection's engine. Most functions here run nothing: they set the caller's SQL text between
 * fixed words, using each expression once, so placeholders keep their number and order. On the
 * server, the case and date fragments call functions defined in SERVER_FUNCTIONS_SQL, which must
 * exist in the database before such a query runs. The few functions that take a writable
 * connection do run SQL on it, apart from those with nothing to do on one of the engines.
 */
#include "database/dialect.h"

#include <stdexcept>

#include "database/connection.h"

namespace orsanel::dialect {

namespace {

// The parts are copied as they are, without quoting or escaping, so each must already be valid
// SQL. The views need to live only for the call, since the result owns its text.
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (auto part : parts) text.append(part);
    return text;
}

}  // namespace

// Folding both sides lowers A to Z alone, so "É" and "é" stay different, as on SQLite. With "name"
// and "?" the server gets orsanel_fold(name) LIKE orsanel_fold(?) ESCAPE '', where a backslash in
// the pattern matches itself.
std::string like(const Connection& conn, std::string_view expr, std::string_view pattern)
{
    if (!conn.is_postgres()) return joined({expr, " LIKE ", pattern});
    // The server's LIKE minds case and takes "\" as escape by default.
    return joined({"orsanel_fold(", expr, ") LIKE orsanel_fold(", pattern, ") ESCAPE ''"});
}

// On SQLite the COLLATE after b governs the whole comparison, unless a carries a COLLATE of its
// own. On the server, an index can serve this only if it is built on the same orsanel_fold
// expression.
std::string equals_nocase(const Connection& conn, std::string_view a, std::string_view b)
{
    if (!conn.is_postgres()) return joined({a, " = ", b, " COLLATE NOCASE"});
    return joined({"orsanel_fold(", a, ") = orsanel_fold(", b, ")"});
}

std::string order_nocase(const Connection& conn, std::string_view expr)
{
    if (!conn.is_postgres()) return joined({expr, " COLLATE NOCASE"});
    // Folding alone would leave the order to the database's collation, which may follow a
    // language's rules; "C" compares the bytes.
    return joined({"orsanel_fold(", expr, ") COLLATE \"C\""});
}

// Made to stand inside IN (...): with '[3,7]' bound, both forms give the rows 3 and 7. With '[]'
// they give no row, so the IN is false and needs no special case.
std::string id_list(const Connection& conn, std::string_view placeholder)
{
    if (!conn.is_postgres()) return joined({"SELECT value FROM json_each(", placeholder, ")"});
    // The CAST is needed because the function takes json and not text. The elements come out as
    // text, hence the bigint, and one that is not an integer makes the query fail.
    return joined({"SELECT value::bigint FROM json_array_elements_text(CAST(", placeholder, " AS json))"});
}

std::string date(const Connection& conn, std::string_view expr)
{
    return joined({conn.is_postgres() ? "orsanel_date(" : "date(", expr, ")"});
}

// Both '2024-03-05T10:20:30' and '2024-03-05 10:20:30' give the second form, so the results can be
// compared and sorted as text.
std::string datetime(const Connection& conn, std::string_view expr)
{
    return joined({conn.is_postgres() ? "orsanel_datetime(" : "datetime(", expr, ")"});
}

// Only the shape is tested, not the calendar: '2024-99-99x' passes. GLOB must match the whole text
// and so ends in a star, while the regular expression is anchored at its start alone.
std::string starts_with_iso_date(const Connection& conn, std::string_view expr)
{
    if (!conn.is_postgres()) return joined({expr, " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'"});
    return joined({expr, " ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}'"});
}

// The direction is written out on both engines, so a caller must not add another one after the
// term.
std::string asc(const Connection& conn, std::string_view expr)
{
    return joined({expr, conn.is_postgres() ? " ASC NULLS FIRST" : " ASC"});
}

std::string desc(const Connection& conn, std::string_view expr)
{
    return joined({expr, conn.is_postgres() ? " DESC NULLS LAST" : " DESC"});
}

// The leading space lets this be appended straight to the INSERT, whose table must have a column
// named id.
std::string returning_id(const Connection& conn) { return conn.is_postgres() ? " RETURNING id" : ""; }

// The insert must be prepared on this same connection and have its values bound before the call.
std::int64_t inserted_id(Connection& conn, Statement& insert)
{
    if (!conn.is_postgres()) {
        insert.run();
        // The last row id belongs to the connection, so it is read before any other insert can
        // replace it.
        return conn.last_insert_id();
    }
    // With RETURNING the insert answers with a row: step() runs it and moves onto that row, whose
    // first column is the id.
    insert.step();
    return insert.column(0).as_int();
}

void reset_identity(Connection& conn, const std::string& table)
{
    // A name of the program's schema, never a value: checked, since it is written into the SQL.
    if (table.empty() || table.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
        throw std::invalid_argument("Nom de table invalide : " + table);
    // Tested after the name, so a bad name throws on both engines and not on the server alone.
    if (!conn.is_postgres()) return;
    // The false makes the given number the next one handed out: with a highest id of 41 the next
    // insert gets 42, and an empty table starts at 1. The name is bound for pg_get_serial_sequence
    // but written into the FROM, where no placeholder can stand.
    conn.scalar("SELECT setval(pg_get_serial_sequence(?, 'id'), COALESCE((SELECT max(id) FROM " + table +
                    "), 0) + 1, false)",
                {Value(table)});
}

void pragma(Connection& conn, const std::string& text)
{
    if (!conn.is_postgres()) conn.exec_script("PRAGMA " + text);
}

// orsanel_sqlite_datetime follows SQLite 3.40's date.c: a date "YYYY-MM-DD" (with an optional
// minus sign) then spaces or "T" and a time "HH:MM[:SS[.fff]]" and a zone "+HH:MM", "-HH:MM" or
// "Z"; a time alone (on 2000-01-01); or a Julian day number. Without a zone other than UTC,
// SQLite gives back the fields as written (a 31 February stays), once the Julian day they make is
// between 0 and the end of 9999; a zone moves them to UTC through the Julian day, as does a
// number; a time alone is on 2000-01-01. "now" reads the clock, which no immutable function may: it gives NULL here.
// orsanel_date and orsanel_datetime read the forms the program writes without it.
const char* const SERVER_FUNCTIONS_SQL = R"SQL(
CREATE OR REPLACE FUNCTION orsanel_fold(t text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$ SELECT translate(t, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') $$;

CREATE OR REPLACE FUNCTION orsanel_sqlite_datetime(t text) RETURNS text
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE
AS $fn$
DECLARE
    m text[];
    sign text := '';
    y int; mo int; d int;
    h int := 0; mi int := 0; s double precision := 0;
    has_date boolean := true;
    has_time boolean := false;
    tz int := 0;
    moved boolean := false;
    yy int; mm int; a int; b int;
    jd bigint;
    r numeric;
    rel bigint; days bigint; rest bigint;
    dt date;
    out_y int;
BEGIN
    IF t IS NULL THEN RETURN NULL; END IF;
    m := regexp_match(t, '^(-?)([0-9]{4})-([0-9]{2})-([0-9]{2})[[:space:]T]*(?:([0-9]{2}):([0-9]{2})(?::([0-9]{2})(\.[0-9]+)?)?[[:space:]]*(?:([+-])([0-9]{2}):([0-9]{2})|[Zz])?[[:space:]]*)?$');
    IF m IS NULL THEN
        m := regexp_match(t, '^()()()()([0-9]{2}):([0-9]{2})(?::([0-9]{2})(\.[0-9]+)?)?[[:space:]]*(?:([+-])([0-9]{2}):([0-9]{2})|[Zz])?[[:space:]]*$');
        IF m IS NOT NULL THEN
            has_date := false;
        END IF;
    END IF;
    IF m IS NOT NULL THEN
        IF has_date THEN
            sign := m[1]; y := m[2]::int; mo := m[3]::int; d := m[4]::int;
            IF sign = '-' THEN y := -y; END IF;
            IF mo < 1 OR mo > 12 OR d < 1 OR d > 31 THEN RETURN NULL; END IF;
        ELSE
            y := 2000; mo := 1; d := 1;
        END IF;
        IF m[5] IS NOT NULL THEN
            has_time := true;
            h := m[5]::int; mi := m[6]::int;
            IF m[7] IS NOT NULL THEN s := m[7]::int; END IF;
            IF m[8] IS NOT NULL THEN
                s := s + substr(m[8], 2)::double precision / (10::double precision ^ (length(m[8]) - 1));
            END IF;
            IF h > 24 OR mi > 59 OR s >= 60 THEN RETURN NULL; END IF;
            IF m[9] IS NOT NULL THEN
                IF m[10]::int > 14 OR m[11]::int > 59 THEN RETURN NULL; END IF;
                tz := (m[10]::int * 60 + m[11]::int) * (CASE WHEN m[9] = '-' THEN -1 ELSE 1 END);
            END IF;
        END IF;
        yy := y; mm := mo;
        IF mm <= 2 THEN yy := yy - 1; mm := mm + 12; END IF;
        a := yy / 100;
        b := 2 - a + a / 4;
        jd := trunc(((36525 * (yy + 4716) / 100) + (306001 * (mm + 1) / 10000) + d + b - 1524.5) * 86400000);
        IF has_time THEN
            jd := jd + h * 3600000 + mi * 60000 + trunc(s * 1000 + 0.5)::bigint;
        END IF;
        IF tz <> 0 THEN
            jd := jd - tz * 60000;
            moved := true;
        END IF;
    ELSIF t ~ '^[[:space:]]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?[[:space:]]*$' THEN
        IF t ~ '[eE][+-]?[0-9]{4,}' THEN
            IF t ~ '[eE]-' THEN r := 0; ELSE RETURN NULL; END IF;
        ELSE
            r := t::numeric;
            -- Below what a double holds, SQLite reads zero.
            IF abs(r) < 1e-300 THEN r := 0; END IF;
        END IF;
        IF r < 0 OR r >= 5373484.5 THEN RETURN NULL; END IF;
        jd := trunc(r::double precision * 86400000 + 0.5)::bigint;
        moved := true;
    ELSE
        RETURN NULL;
    END IF;
    IF jd < 0 OR jd > 464269060799999 THEN RETURN NULL; END IF;
    IF NOT moved THEN
        -- A time alone takes its day from the Julian day: hour 24 is on 2000-01-02.
        RETURN CASE WHEN has_date THEN left(t, 10 + length(sign)) WHEN h = 24 THEN '2000-01-02' ELSE '2000-01-01' END ||
               ' ' ||
               lpad(h::text, 2, '0') || ':' || lpad(mi::text, 2, '0') || ':' || lpad(trunc(s)::int::text, 2, '0');
    END IF;
    -- From the Julian day (ms), proleptic Gregorian as SQLite's computeYMD; 2000-01-01 00:00 is
    -- Julian day 2451544.5.
    rel := jd - 211813444800000;
    days := floor(rel / 86400000.0)::bigint;
    rest := rel - days * 86400000;
    dt := date '2000-01-01' + days::int;
    out_y := extract(year FROM dt)::int;
    IF out_y < 0 THEN out_y := out_y + 1; END IF;
    RETURN CASE WHEN out_y < 0 THEN '-' || lpad((-out_y)::text, 4, '0') ELSE lpad(out_y::text, 4, '0') END || '-' ||
           lpad(extract(month FROM dt)::int::text, 2, '0') || '-' || lpad(extract(day FROM dt)::int::text, 2, '0') ||
           ' ' || lpad((rest / 3600000)::text, 2, '0') || ':' || lpad((rest / 60000 % 60)::text, 2, '0') || ':' ||
           lpad((rest / 1000 % 60)::text, 2, '0');
END
$fn$;

CREATE OR REPLACE FUNCTION orsanel_datetime(t text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
SELECT CASE
    WHEN t ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$' THEN t || ' 00:00:00'
    WHEN t ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[ T]([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$'
        THEN left(t, 10) || ' ' || right(t, 8)
    ELSE orsanel_sqlite_datetime(t)
END
$$;

CREATE OR REPLACE FUNCTION orsanel_date(t text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
SELECT CASE
    WHEN t ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$' THEN t
    WHEN t ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[ T]([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$'
        THEN left(t, 10)
    ELSE left(orsanel_sqlite_datetime(t), -9)
END
$$;
)SQL";

// Gives an expression to place in a statement, not the name itself; the server works it out when
// the statement runs. The cast turns current_user, which has the type name, into plain text.
std::string author(const Connection& conn)
{
    return conn.is_postgres() ? "CAST(current_user AS TEXT)" : "''";
}

std::string connected_user(Connection& conn)
{
    if (!conn.is_postgres()) return {};
    // Held until the return, so the query and the reading of its answer both happen under the
    // connection's lock.
    auto guard = conn.lock();
    return conn.scalar("SELECT " + author(conn)).as_text();
}

}  // namespace orsanel::dialect
