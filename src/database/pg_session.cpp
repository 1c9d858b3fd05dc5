/*
 * Runs SQL written with SQLite's placeholders over a libpq connection. A Statement translates its
 * text once when built, keeps bound values as text with a type, and turns the server's answers
 * back into Values. Session owns the connection, and its raise() makes a DatabaseError with a
 * SQLite code out of a failure. A Pipeline attaches itself to its Session so that cached
 * statements can be queued with send() and their answers read together by collect(). While it is
 * open, execute() refuses to run.
 */
#include "database/pg_session.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <libpq-fe.h>
#include <sqlite3.h>

#include "database/database_error.h"

namespace orsanel::pg {

namespace {

// Type oids of the server's catalogue (pg_type.h is a server header).
constexpr Oid BOOLOID = 16;
constexpr Oid INT8OID = 20;
constexpr Oid INT2OID = 21;
constexpr Oid INT4OID = 23;
constexpr Oid TEXTOID = 25;
constexpr Oid FLOAT4OID = 700;
constexpr Oid FLOAT8OID = 701;
constexpr Oid NUMERICOID = 1700;

// The word must be given in capitals, since only the SQL side is raised. The character after it is
// checked so that NULLABLE does not pass for NULL; the one before is not, so the caller must stand
// where a word starts.
bool word_at(std::string_view sql, size_t at, std::string_view word)
{
    if (at + word.size() > sql.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(sql[at + i])) != word[i]) return false;
    }
    const size_t end = at + word.size();
    return end == sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_');
}

size_t skip_space(std::string_view sql, size_t at)
{
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    return at;
}

// True when `IS NULL` or `IS NOT NULL` follows at `at`.
bool null_test_at(std::string_view sql, size_t at)
{
    // After the placeholder in "? IS NOT NULL" the position moves to IS, NOT and NULL in turn. "?
    // IS ?" gives false, as the second operand is not the word NULL.
    at = skip_space(sql, at);
    if (!word_at(sql, at, "IS")) return false;
    at = skip_space(sql, at + 2);
    if (word_at(sql, at, "NOT")) at = skip_space(sql, at + 3);
    return word_at(sql, at, "NULL");
}

// The SQLite result code nearest to a SQLSTATE, for callers written against SQLite's codes.
int code_of(const std::string& state)
{
    // The whole class 23 is taken by its prefix: 23505 is a duplicate key, 23503 a broken foreign
    // key.
    if (state.rfind("23", 0) == 0) return SQLITE_CONSTRAINT;
    // Conflicts with other sessions: a serialization failure, a deadlock and a lock not available.
    if (state == "40001" || state == "40P01" || state == "55P03") return SQLITE_BUSY;
    if (state == "25006") return SQLITE_READONLY;
    if (state == "42501") return SQLITE_PERM;
    if (state == "53100") return SQLITE_FULL;
    if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) return SQLITE_IOERR;
    return SQLITE_ERROR;
}

// libpq ends its messages with a line break, which would otherwise land in the middle of the texts
// built here.
std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// Gives an integer when nothing but zeros follows the point: "12.00" becomes 12, "12.50" becomes
// the real 12.5.
Value numeric_value(const char* text)
{
    std::string_view digits(text);
    const size_t dot = digits.find('.');
    const bool integral = dot == std::string_view::npos ||
                          digits.find_first_not_of('0', dot + 1) == std::string_view::npos;
    // The letters keep exponents and NaN out of the integer path. A whole number too large for
    // long long fails in from_chars and falls through to a double, which may lose its last digits.
    if (integral && digits.find_first_of("eEN") == std::string_view::npos) {
        long long number = 0;
        const std::string_view whole = digits.substr(0, dot);
        auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), number);
        if (ec == std::errc() && end == whole.data() + whole.size()) return Value(number);
    }
    return Value(std::strtod(text, nullptr));
}

// A value of a result as the program reads it: numbers as numbers, the rest as text.
Value value_at(const PGresult* result, int row, int i)
{
    // A column outside the result reads as null, exactly like an SQL NULL, so the caller cannot
    // tell the two apart.
    if (i < 0 || i >= PQnfields(result) || PQgetisnull(result, row, i)) return Value();
    const char* text = PQgetvalue(result, row, i);
    switch (PQftype(result, i)) {
    case INT2OID:
    case INT4OID:
    case INT8OID:
        return Value(std::atoll(text));
    case FLOAT4OID:
    case FLOAT8OID:
        return Value(std::strtod(text, nullptr));
    case NUMERICOID:
        return numeric_value(text);
    case BOOLOID:
        // The server writes booleans as "t" and "f"; SQLite has them as 1 and 0, which callers get
        // here too.
        return Value(static_cast<long long>(text[0] == 't' ? 1 : 0));
    default:
        return Value(std::string(text, static_cast<size_t>(PQgetlength(result, row, i))));
    }
}

// How long a connection attempt to the server waits, in seconds (libpq's connect_timeout).
constexpr const char* CONNECT_TIMEOUT = "10";

// libpq prints notices to stderr unless given a processor, so this empty one silences them.
void ignore_notice(void*, const char*) {}

// A null handle means that libpq could not allocate one, so there is no message to ask it for. The
// handle is only read here; freeing it stays with the caller.
std::string connection_failure(PGconn* conn)
{
    std::string reason = conn ? PQerrorMessage(conn) : "memoire insuffisante";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return "Connexion au serveur PostgreSQL impossible : " + reason;
}

}  // namespace

// Copies the text in one pass and rewrites only the placeholders outside quotes and comments: "a =
// ? AND b = '?'" becomes "a = $1 AND b = '?'". Numbering follows SQLite: after ?5 a plain ? is 6,
// and a repeated ?2 is the same parameter. The count is therefore the highest number, not how many
// marks were seen.
Translated translate(std::string_view sql)
{
    Translated out;
    out.sql.reserve(sql.size() + 16);
    // For each parameter number, how often it appears and how many of those places are null tests.
    std::vector<int> uses, null_tests;
    // The number must be at least 1, since number - 1 is the index; the caller raises ?0 to 1
    // before this.
    auto note = [&](int number, bool null_test) {
        if (static_cast<int>(uses.size()) < number) {
            uses.resize(static_cast<size_t>(number), 0);
            null_tests.resize(static_cast<size_t>(number), 0);
        }
        ++uses[static_cast<size_t>(number - 1)];
        if (null_test) ++null_tests[static_cast<size_t>(number - 1)];
    };
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A quoted text or name, its quote doubled inside.
            size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    // A doubled quote is stepped over as a pair: in 'l''eau' the scan passes the
                    // two in the middle and stops at the last.
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // Moves past the closing quote. In a text left open, end is already the size, and the
            // min keeps it there.
            end = std::min(end + 1, sql.size());
            out.sql.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            size_t end = sql.find('\n', i);
            end = end == std::string_view::npos ? sql.size() : end;
            out.sql.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? sql.size() : end + 2;
            out.sql.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '?') {
            size_t end = i + 1;
            while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
            int number = out.count + 1;
            if (end > i + 1) std::from_chars(sql.data() + i + 1, sql.data() + end, number);
            if (number < 1) number = 1;
            out.count = std::max(out.count, number);
            note(number, null_test_at(sql, end));
            out.sql += '$';
            out.sql += std::to_string(number);
            i = end;
        } else {
            out.sql += c;
            ++i;
        }
    }
    uses.resize(static_cast<size_t>(out.count), 0);
    null_tests.resize(static_cast<size_t>(out.count), 0);
    // With "?1 IS NULL OR x = ?1" the counts are two uses and one null test, so the server finds
    // the type from x. With "?1 IS NULL" alone they are equal, nothing gives a type, and the flag
    // makes the parameter text.
    out.null_test_only.resize(static_cast<size_t>(out.count));
    // Also a number that the SQL never uses (an update leaving a column of its insert aside).
    for (size_t n = 0; n < uses.size(); ++n) out.null_test_only[n] = uses[n] == null_tests[n];
    return out;
}

// Gives nothing for a string that libpq cannot parse, and otherwise only the options the string
// sets to a non-empty value.
std::optional<std::map<std::string, std::string>> parse_conninfo(const std::string& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return std::nullopt;
    }
    std::map<std::string, std::string> given;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        // Copied into the map, since the options are freed below.
        if (option->val && *option->val) given[option->keyword] = option->val;
    }
    PQconninfoFree(options);
    return given;
}

std::string rights_refusal(const std::string& sqlstate, const std::string& server_message, const std::string& user)
{
    const std::string who = user.empty() ? std::string("cet utilisateur") : "l'utilisateur " + user;
    const std::string said = " (serveur : " + server_message + ")";
    if (sqlstate == "25006") {
        return "Droits insuffisants : cette connexion a la base partagee est en lecture seule, " + who +
               " ne peut rien y modifier. Si le serveur est une copie en lecture seule, demandez a "
               "l'administrateur de l'equipe l'adresse du serveur principal." +
               said;
    }
    // The server names the object refused: a table or a sequence is the pipeline's data, anything
    // else (the schema, an object's owner) is the schema's making.
    const bool data = server_message.find(" table ") != std::string::npos ||
                      server_message.find(" sequence ") != std::string::npos ||
                      server_message.find(" relation ") != std::string::npos;
    // "permission denied for table t" is about data, but "must be owner of table t" also contains
    // " table ", so ownership is tested apart and sends it to the schema's message.
    const bool owner = server_message.find("must be owner") != std::string::npos;
    if (data && !owner) {
        return "Droits insuffisants : " + who +
               " peut lire la base partagee mais pas la modifier (droit d'ecriture du role orsanel_user). "
               "Demandez a l'administrateur de l'equipe de lui donner ce role." +
               said;
    }
    return "Droits insuffisants : " + who +
           " ne peut pas creer ni modifier le schema de la base partagee : seul le role administrateur "
           "(orsanel_admin) le fait, en demarrant Orsanel avec ce role apres chaque mise a jour. "
           "Demandez-le a l'administrateur de l'equipe." +
           said;
}

// ---- Session ----

std::unique_ptr<Session> Session::connect(const StoreAddress& address)
{
    // In the order libpq reads them: the connection string may change the name and the time-out;
    // the encoding and the password (given apart, never in a text) are the program's.
    std::vector<const char*> keywords{"application_name", "connect_timeout", "dbname", "client_encoding"};
    std::vector<const char*> values{"orsanel", CONNECT_TIMEOUT, address.conninfo.c_str(), "UTF8"};
    if (address.password) {
        keywords.push_back("password");
        values.push_back(address.password->c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The 1 makes libpq expand dbname as a connection string; with 0 it would be taken whole as a
    // database's name.
    PGconn* handle = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!handle || PQstatus(handle) != CONNECTION_OK) {
        // Read before PQfinish, because a failed handle still carries the reason and loses it when
        // freed.
        std::string message = connection_failure(handle);
        PQfinish(handle);
        throw DatabaseError(message, SQLITE_CANTOPEN, "08001");
    }
    PQsetNoticeProcessor(handle, ignore_notice, nullptr);
    return std::make_unique<Session>(handle);
}

// A failed transaction counts as one, since it must still be rolled back before the server accepts
// other work.
bool Session::in_transaction() const
{
    const auto status = PQtransactionStatus(conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

Session::~Session()
{
    // Emptied while the handle is still open, so that what it holds is destroyed before the
    // connection.
    cache.clear();
    PQfinish(conn);
}

// Ends in a throw on every path and takes over the result, which may be null when libpq itself
// failed. The fields point into the result, so they are copied before it is cleared.
void Session::raise(PGresult* result)
{
    std::string state, message;
    if (result) {
        if (const char* field = PQresultErrorField(result, PG_DIAG_SQLSTATE)) state = field;
        if (const char* field = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) message = field;
        if (message.empty()) message = trimmed(PQresultErrorMessage(result));
        PQclear(result);
    }
    if (PQstatus(conn) == CONNECTION_BAD) {
        // The connection is not opened again behind the caller's back: a batch that lost it is
        // rolled back by the server, and the window (Connection::reconnect) or the next start
        // opens a new one.
        throw DatabaseError("La connexion au serveur PostgreSQL a ete perdue : " + trimmed(PQerrorMessage(conn)) +
                                ". Verifiez le reseau et le serveur.",
                            SQLITE_IOERR, state.empty() ? "08006" : state);
    }
    if (message.empty()) message = trimmed(PQerrorMessage(conn));
    // A reason already stored in the session takes the place of the general read-only text.
    if (state == "25006" && !write_refusal.empty()) throw DatabaseError(write_refusal, SQLITE_READONLY, state);
    if (state == "42501" || state == "25006") {
        const char* user = PQuser(conn);
        throw DatabaseError(rights_refusal(state, message, user ? user : ""), code_of(state), state);
    }
    throw DatabaseError(message, code_of(state), state);
}

// PQexec accepts several statements separated by semicolons, unlike the calls with parameters.
// Rows are discarded, and a text with no statement in it is no error.
void Session::exec(const std::string& sql)
{
    PGresult* result = PQexec(conn, sql.c_str());
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) raise(result);
    PQclear(result);
}

// Can be compared with the pids from take_notifications() to tell this session's own notices from
// those of others.
int backend_pid(const Session& session) { return PQbackendPID(session.conn); }

// The socket stays libpq's: it may be waited on but must not be closed.
int socket_of(const Session& session) { return PQsocket(session.conn); }

// Tells what libpq last noticed, without asking the server, so a cut may show only after the next
// exchange.
bool lost(const Session& session) { return PQstatus(session.conn) == CONNECTION_BAD; }

// Does not wait: it reads what has arrived and appends the sender's pid and the payload to the
// list, which is not emptied first. False means that the connection is lost.
bool take_notifications(Session& session, std::vector<std::pair<int, std::string>>& into)
{
    if (PQstatus(session.conn) == CONNECTION_BAD) return false;
    if (PQconsumeInput(session.conn) == 0) return false;
    while (PGnotify* notice = PQnotifies(session.conn)) {
        into.emplace_back(notice->be_pid, notice->extra ? notice->extra : "");
        PQfreemem(notice);
    }
    return PQstatus(session.conn) != CONNECTION_BAD;
}

// ---- Statement ----

Statement::Statement(Session& session, std::string_view sql, bool cached)
    : session_(session), sql_(translate(sql)), cached_(cached)
{
    // Parameters start without a value, so one that is never bound is sent as NULL.
    const auto n = static_cast<size_t>(sql_.count);
    texts_.resize(n);
    given_.assign(n, false);
    types_.assign(n, 0);
}

Statement::~Statement() { clear_result(); }

// With no result held, the next step() executes again; row -1 stands before the first row.
void Statement::clear_result()
{
    if (result_) PQclear(result_);
    result_ = nullptr;
    row_ = -1;
    rows_ = 0;
}

// Positions count from 1. The integer 42 is kept as "42" with the type INT8OID. Binding leaves a
// result already held as it is, so step() sees the new value only after reset().
void Statement::bind(int position, const Value& value)
{
    if (position < 1 || position > sql_.count) throw DatabaseError("column index out of range", SQLITE_RANGE);
    const auto i = static_cast<size_t>(position - 1);
    if (value.is_null()) {
        given_[i] = false;
        // Typed by where it stands, or text where nothing else gives its type.
        types_[i] = sql_.null_test_only[i] ? TEXTOID : 0;
        texts_[i].clear();
        return;
    }
    given_[i] = true;
    if (value.is_int()) {
        types_[i] = INT8OID;
        texts_[i] = std::to_string(value.as_int());
    } else if (value.is_real()) {
        types_[i] = FLOAT8OID;
        char buffer[32];
        // Writes the shortest text that reads back as the same double, whatever the locale.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.as_real());
        texts_[i].assign(buffer, ec == std::errc() ? end : buffer);
    } else {
        types_[i] = TEXTOID;
        const std::string* held = value.text_ptr();
        if (!held) held = value.json_text_ptr();
        texts_[i] = held ? *held : value.as_text();
    }
}

// The server fixes parameter types when it prepares, so each list of types has its own prepared
// statement: an integer gives the signature "20,", and a null in a comparison "0,". The session's
// counter keeps names distinct between statements.
const std::string& Statement::prepared_name(const std::vector<unsigned>& types, bool queued)
{
    std::string signature;
    for (Oid type : types) signature += std::to_string(type) + ",";
    auto it = prepared_.find(signature);
    if (it != prepared_.end()) return it->second;
    std::string name = "orsanel_" + std::to_string(++session_.prepared_count);
    const int n = static_cast<int>(types.size());
    if (queued) {
        if (!PQsendPrepare(session_.conn, name.c_str(), sql_.sql.c_str(), n, types.data())) session_.raise(nullptr);
        // The answer to the PREPARE comes only later, so a false marks it as one that collect()
        // reads without giving a value. The name is also noted in made, to be forgotten if the
        // pipeline fails.
        session_.pipeline->answers.push_back(false);
        session_.pipeline->made.emplace_back(this, signature);
    } else {
        PGresult* made = PQprepare(session_.conn, name.c_str(), sql_.sql.c_str(), n, types.data());
        if (!made || PQresultStatus(made) != PGRES_COMMAND_OK) session_.raise(made);
        PQclear(made);
    }
    return prepared_.emplace(signature, std::move(name)).first->second;
}

// The pointers lead into texts_ and hold only until the next bind() or reset(). The type of a null
// is worked out afresh, so what an earlier value left in types_ has no effect.
void Statement::parameters(std::vector<const char*>& values, std::vector<unsigned>& types) const
{
    const auto n = static_cast<size_t>(sql_.count);
    values.assign(n, nullptr);
    types.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (given_[i]) values[i] = texts_[i].c_str();
        types[i] = given_[i] ? types_[i] : (sql_.null_test_only[i] ? TEXTOID : 0);
    }
}

void Statement::execute()
{
    // libpq refuses its waiting calls in pipeline mode. A Pipeline that has queued nothing is not
    // open yet, and statements still run beside it.
    if (session_.pipeline && session_.pipeline->open)
        throw DatabaseError("statement run while a pipeline is open", SQLITE_MISUSE);
    clear_result();
    const auto n = static_cast<size_t>(sql_.count);
    std::vector<const char*> values;
    std::vector<Oid> types;
    parameters(values, types);
    PGresult* result = nullptr;
    if (cached_) {
        const std::string& name = prepared_name(types, false);
        result = PQexecPrepared(session_.conn, name.c_str(), static_cast<int>(n), values.data(), nullptr, nullptr, 0);
    } else {
        result = PQexecParams(session_.conn, sql_.sql.c_str(), static_cast<int>(n), types.data(), values.data(),
                              nullptr, nullptr, 0);
    }
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) session_.raise(result);
    result_ = result;
    // Without rows, step() gives false at once, but the result is kept because run() reads the
    // count of changed rows from it.
    rows_ = status == PGRES_TUPLES_OK ? PQntuples(result) : 0;
    row_ = -1;
}

void Statement::send()
{
    Pipeline* pipeline = session_.pipeline;
    if (!pipeline || !cached_) throw DatabaseError("statement queued without a pipeline", SQLITE_MISUSE);
    // Comes before prepared_name(), which may itself send a PREPARE that has to travel in the
    // pipeline.
    pipeline->enter();
    const auto n = static_cast<size_t>(sql_.count);
    std::vector<const char*> values;
    std::vector<Oid> types;
    parameters(values, types);
    const std::string& name = prepared_name(types, true);
    if (!PQsendQueryPrepared(session_.conn, name.c_str(), static_cast<int>(n), values.data(), nullptr, nullptr, 0))
        session_.raise(nullptr);
    // Pushed in the order of sending, after the false of a PREPARE if there was one, since
    // collect() matches answers by position alone.
    pipeline->answers.push_back(true);
}

// ---- Pipeline ----

Pipeline::Pipeline(Session& owner) : session(owner)
{
    if (session.pipeline) throw DatabaseError("a pipeline is open already", SQLITE_MISUSE);
    session.pipeline = this;
}

// Leaving first reads what is pending, also when an exception skipped collect(), so that the
// session can run ordinary statements again.
Pipeline::~Pipeline()
{
    leave();
    session.pipeline = nullptr;
}

// Called by each send(); only the first one switches the mode.
void Pipeline::enter()
{
    if (open) return;
    if (!PQenterPipelineMode(session.conn)) session.raise(nullptr);
    open = true;
}

// Reads what is left up to the end of the pipeline and leaves it; the statements not yet run
// are dropped by the server (the caller's transaction is rolled back after a failure).
void Pipeline::leave()
{
    if (!open) return;
    open = false;
    answers.clear();
    made.clear();
    if (PQstatus(session.conn) == CONNECTION_BAD) return;
    // The sync mark is where the reading below stops. If collect() has already sent it, a second
    // one would be left unread.
    if (!synced_ && !PQpipelineSync(session.conn)) return;
    synced_ = false;
    while (PQstatus(session.conn) != CONNECTION_BAD) {
        PGresult* result = PQgetResult(session.conn);
        // A null only separates two answers here and does not end the pipeline.
        if (!result) continue;
        const bool end = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (end) break;
    }
    PQexitPipelineMode(session.conn);
}

// Gives one value for each send(), in order: the first column of the first row, or null where no
// row came back. Two inserts returning the ids 17 and 18 give those two values, whatever PREPAREs
// went between them.
std::vector<Value> Pipeline::collect()
{
    std::vector<Value> values;
    if (!open) return values;
    if (!PQpipelineSync(session.conn)) session.raise(nullptr);
    synced_ = true;
    values.reserve(answers.size());
    PGresult* failure = nullptr;
    for (bool wanted : answers) {
        // Each answer is its results, then a null.
        PGresult* result = PQgetResult(session.conn);
        // One null before an answer is passed over; a second ends the reading, and the count below
        // then reports the failure.
        if (!result) {
            if (PQstatus(session.conn) == CONNECTION_BAD) break;
            result = PQgetResult(session.conn);
            if (!result) break;
        }
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // The first failure is the one told; the statements after it were not run.
            if (!failure && status != PGRES_PIPELINE_ABORTED) failure = result;
            else PQclear(result);
        } else {
            if (wanted) values.push_back(status == PGRES_TUPLES_OK && PQntuples(result) > 0 ? value_at(result, 0, 0)
                                                                                          : Value());
            PQclear(result);
        }
        while (PGresult* rest = PQgetResult(session.conn)) PQclear(rest);
    }
    // Too few values means that the reading stopped early. The failure may then be null, and
    // raise() takes the message from the connection.
    if (failure || values.size() != static_cast<size_t>(std::count(answers.begin(), answers.end(), true))) {
        // Done before leave(), which empties made. The server may not have created these names, so
        // the next use prepares again under a new one.
        for (auto& [statement, signature] : made) statement->forget(signature);
        leave();
        session.raise(failure);
    }
    leave();  // reads the end of the pipeline
    return values;
}

// The first call runs the statement and later ones only move: two rows give true, true, false. It
// then stays false, without running again, until reset().
bool Statement::step()
{
    if (!result_) execute();
    if (row_ < rows_) ++row_;
    return row_ < rows_;
}

// Executes every time, even when a result is held. The server's count is empty text for commands
// such as CREATE, which gives 0.
std::int64_t Statement::run()
{
    execute();
    const char* changed = PQcmdTuples(result_);
    return changed && *changed ? std::atoll(changed) : 0;
}

int Statement::column_count() { return result_ ? PQnfields(result_) : 0; }

// Needs an executed statement and a position within column_count(), counted from 0, since PQfname
// otherwise gives null.
std::string Statement::column_name(int position) const { return PQfname(result_, position); }

// Null before the first step() and after the last row. Positions count from 0, unlike those of
// bind().
Value Statement::column(int i) const
{
    if (!result_ || row_ < 0 || row_ >= rows_) return Value();
    return value_at(result_, row_, i);
}

// Also drops the bound values, which sqlite3_reset would keep, so they must be bound again. The
// prepared names stay, and the same types run without a new PREPARE.
void Statement::reset()
{
    clear_result();
    for (size_t i = 0; i < given_.size(); ++i) {
        given_[i] = false;
        texts_[i].clear();
    }
}

}  // namespace orsanel::pg
