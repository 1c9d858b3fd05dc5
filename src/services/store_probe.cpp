/*
 * Tries one PostgreSQL server without blocking for long and turns what happens into a single
 * ProbeResult, an outcome plus a French message for the user. The overload taking a StoreConfig
 * builds the ServerConnection, then the other one drives libpq's asynchronous connection until it
 * succeeds, fails, is cancelled or runs out of time. A failed attempt goes to classify_failure(),
 * which needs the state and the "answered" flag gathered during the polling loop. A successful one
 * goes to inspect(), which compares the server's schema with the program's version using SELECT
 * queries only. The connection belongs to probe_store() and is closed on return, whatever the
 * outcome.
 */
#include "services/store_probe.h"

#include <chrono>
#include <memory>
#include <regex>
#include <vector>

#include <libpq-fe.h>

#include "database/schema.h"
#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel {

namespace {

using Outcome = ProbeResult::Outcome;
using Clock = std::chrono::steady_clock;

// A PGconn needs PQfinish even when the attempt failed, so ownership starts before the status is
// looked at and the early returns of probe_store() need no cleanup of their own.
struct ConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;

// A PGresult is freed apart from its connection, including one that reports an error.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

ProbeResult result(Outcome outcome, std::string message) { return ProbeResult{outcome, std::move(message)}; }

// Turns libpq's last error into a suffix with its own leading space, so callers append it directly
// to a sentence. No connection or no error text gives an empty string rather than empty
// parentheses.
std::string detail(PGconn* conn)
{
    std::string text = conn ? trim(PQerrorMessage(conn)) : std::string();
    // The verbose mode's source position says nothing to a user.
    if (const auto location = text.find("LOCATION:"); location != std::string::npos) text = trim(text.substr(0, location));
    // Several lines (one per address tried), indented with tabs: one line in the message.
    std::string line;
    // Runs of blanks become one space: "a\n\tb" gives "a b", because the tab finds a space already
    // at the end of the line.
    for (char c : text) {
        const bool space = c == '\n' || c == '\t' || c == ' ';
        if (!space) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    text = line;
    return text.empty() ? std::string() : " (detail : " + text + ")";
}

// The SQLSTATE of the server's refusal, which libpq writes into its message in verbose mode
// ("FATAL:  28P01:  ..."), whatever the server's language.
std::optional<std::string> server_code(const std::string& message)
{
    // Every SQLSTATE holds a digit, which the severity before it ("FATAL") does not.
    static const std::regex code(R"(:\s+((?=[A-Z]*[0-9])[0-9A-Z]{5}):\s)");
    std::smatch match;
    // Only the first code in the text is returned. A message made by libpq itself has none, and
    // classify_failure() then relies on its other tests.
    if (std::regex_search(message, match, code)) return match[1].str();
    return std::nullopt;
}

bool mentions_tls_unsupported(const std::string& message)
{
    // libpq's English text, and its French translation when the system's language is French.
    return message.find("does not support SSL") != std::string::npos ||
           message.find("ne supporte pas SSL") != std::string::npos;
}

// Where the attempt got to, as libpq's states passed by.
struct Progress {
    // Set once and not cleared during the attempt: it separates a server that never answered from
    // one that answered and then failed.
    bool answered = false;  // a server answered (TCP connected)
    // The state just before the last poll. It has to be kept because a failed connection reports
    // only CONNECTION_BAD afterwards.
    ConnStatusType at_failure = CONNECTION_BAD;
};

// Goes from the most precise evidence to the vaguest: the server's SQLSTATE, a password that was
// asked for, the TLS stage, then whether a server answered. Changing the order would hide precise
// causes behind general ones. A code not listed here falls through to the later tests.
ProbeResult classify_failure(PGconn* conn, const Progress& progress, const std::string& where)
{
    const std::string message = conn ? PQerrorMessage(conn) : std::string();
    if (auto code = server_code(message)) {
        if (*code == "28P01") {
            return result(Outcome::Authentication,
                          "Authentification refusee : le mot de passe est incorrect (ou cet utilisateur n'existe pas sur le serveur)." + detail(conn));
        }
        if (*code == "28000") {
            return result(Outcome::Authentication,
                          "Authentification refusee : le serveur n'accepte pas cet utilisateur depuis ce poste "
                          "(regles pg_hba.conf du serveur ou role inconnu)." +
                              detail(conn));
        }
        if (*code == "3D000") {
            return result(Outcome::MissingDatabase,
                          "La base indiquee n'existe pas sur ce serveur : verifiez son nom ou demandez a "
                          "l'administrateur de la creer (script sql/team_setup.sql)." +
                              detail(conn));
        }
        if (*code == "42501") {
            return result(Outcome::NoRight,
                          "Droits insuffisants : cet utilisateur n'a pas le droit de se connecter a cette base "
                          "(droit CONNECT). Demandez a l'administrateur de lui donner un des roles orsanel_user ou "
                          "orsanel_reader." +
                              detail(conn));
        }
        // The prefix test takes the whole 57P group: 57P03, for instance, is sent while the server
        // is starting up.
        if (*code == "53300" || code->rfind("57P", 0) == 0) {
            return result(Outcome::Unreachable, "Le serveur " + where +
                                                    " refuse les connexions pour l'instant (demarrage, arret ou trop "
                                                    "de connexions) : reessayez dans un moment." +
                                                    detail(conn));
        }
    }
    // True when the server asked for a password and none was available. libpq gives up on its own
    // side in that case, so there is no SQLSTATE to read.
    if (conn && PQconnectionNeedsPassword(conn)) {
        return result(Outcome::MissingPassword,
                      "Le serveur demande un mot de passe : saisissez-le (il sera garde dans le gestionnaire "
                      "d'identifiants du systeme).");
    }
    if (progress.at_failure == CONNECTION_SSL_STARTUP || mentions_tls_unsupported(message)) {
        // The text tells a server without TLS from a handshake that failed. If the text is in a
        // language other than the two known ones, only the state is left, and it leads to the Tls
        // outcome.
        if (mentions_tls_unsupported(message)) {
            return result(Outcome::TlsUnsupported,
                          "Le serveur " + where +
                              " n'accepte pas les connexions chiffrees (TLS) alors que le chiffrement est exige : "
                              "l'administrateur doit activer TLS (ssl = on) sur le serveur." +
                              detail(conn));
        }
        return result(Outcome::Tls, "Connexion chiffree refusee : le certificat du serveur " + where +
                                        " n'a pas pu etre verifie (autorite inconnue, nom different ou certificat "
                                        "racine absent). Verifiez le certificat racine indique." +
                                        detail(conn));
    }
    if (!progress.answered) {
        return result(Outcome::Unreachable,
                      "Serveur injoignable : " + where +
                          " ne repond pas ou refuse la connexion (serveur arrete, pare-feu, nom d'hote ou port "
                          "errone)." +
                          detail(conn));
    }
    return result(Outcome::Failed, "La connexion au serveur " + where + " a echoue." + detail(conn));
}

// One text value of a one-row query, or nothing (a failed query, a null).
std::optional<std::string> scalar(PGconn* conn, const char* sql, const std::vector<std::string>& params = {})
{
    // These pointers borrow from params, which must stay alive and unchanged until PQexecParams
    // returns.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    ResultPtr res(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    // The null test comes before the value is read, because PQgetvalue returns an empty string for
    // a null. An empty text is thus a real value here, while a null is nothing. Results come in
    // text format, so booleans read as "t" or "f".
    if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) < 1 ||
        PQgetisnull(res.get(), 0, 0)) {
        return std::nullopt;
    }
    return std::string(PQgetvalue(res.get(), 0, 0));
}

// Reads the error of the latest command on the connection, so it must be called before another
// query replaces it.
std::string result_error(PGconn* conn) { return trim(PQerrorMessage(conn)); }

// Expects an established connection. The checks build on each other: a usable schema, then the
// version table in it, then its version. The table is looked up in that schema by name, so a table
// of the same name elsewhere in the database does not count.
ProbeResult inspect(PGconn* conn, const std::string& where, const ProbeOptions& options)
{
    // PQuser gives the name libpq settled on, which may come from its defaults rather than from
    // the configuration. A null must not reach std::string.
    const std::string user = PQuser(conn) ? PQuser(conn) : "";
    const std::string ready = "Connexion reussie a " + where + " : ";
    // The schema goes where the program's tables go: the first schema of the search path.
    const auto schema = scalar(conn, "SELECT current_schema()");
    if (!schema) {
        return result(Outcome::NoRight, "Droits insuffisants : aucun schema de la base n'est utilisable par " + user +
                                            " (chemin de recherche vide ou droit USAGE absent).");
    }
    const auto has_version_table = scalar(conn, "SELECT to_regclass(quote_ident($1) || '.orsanel_schema') IS NOT NULL",
                                          {*schema});
    // IS NOT NULL always yields true or false, so nothing here means that the query itself failed.
    if (!has_version_table) return result(Outcome::Failed, "Lecture du schema impossible : " + result_error(conn));

    if (*has_version_table == "f") {
        const auto tables = scalar(conn,
                                   "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                   "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p')",
                                   {*schema});
        // Ordinary and partitioned tables count, views do not. One table is enough to refuse the
        // database, before the right to create anything is considered.
        if (tables && *tables != "0") {
            return result(Outcome::ForeignDatabase,
                          "Cette base contient deja des tables qui ne sont pas celles d'Orsanel : choisissez une base "
                          "vide ou celle de l'equipe.");
        }
        const auto can_create = scalar(conn, "SELECT has_schema_privilege(current_user, $1, 'CREATE')", {*schema});
        // Comparing with an optional makes "f" and a failed query end the same way: only a clear
        // "t" lets the empty database through.
        if (can_create != std::optional<std::string>("t")) {
            return result(Outcome::NoRight, "Droits insuffisants : la base est vide et l'utilisateur " + user +
                                                " ne peut pas y creer le schema (droit CREATE sur le schema " +
                                                *schema +
                                                "). Le premier demarrage doit se faire avec le role administrateur "
                                                "(orsanel_admin).");
        }
        return result(Outcome::EmptyDatabase, ready + "la base est vide, le schema sera cree au demarrage.");
    }

    const auto version_text = scalar(conn, "SELECT max(version) FROM orsanel_schema");
    // Nothing means a refused or failed query, or a version table without rows, since max() over
    // no rows is null.
    if (!version_text) {
        const std::string error = result_error(conn);
        // The verbose mode set by probe_store() puts the SQLSTATE in the text, so 42501 is found
        // whatever the server's language; the word is a second chance for English messages.
        if (error.find("42501") != std::string::npos || error.find("permission") != std::string::npos) {
            return result(Outcome::NoRight, "Droits insuffisants : l'utilisateur " + user +
                                                " ne peut pas lire les tables d'Orsanel. Demandez a l'administrateur "
                                                "de lui donner un des roles orsanel_user ou orsanel_reader.");
        }
        return result(Outcome::Failed, "La version du schema du serveur ne peut pas etre lue : " + error);
    }
    const std::int64_t version = std::stoll(*version_text);
    const std::string versions = " (serveur : version " + std::to_string(version) + ", Orsanel : version " +
                                 std::to_string(options.program_version) + ")";
    if (version > options.program_version) {
        return result(Outcome::SchemaNewer,
                      "La base partagee a ete mise a jour par une version plus recente d'Orsanel : mettez Orsanel a "
                      "jour avant d'y ecrire." +
                          versions);
    }
    if (version < options.program_version) {
        // Altering a table takes the rights of its owner, so the question is whether the current
        // user has them, directly or through a role. With a server at version 4 and a program at
        // 5, both answers give SchemaOlder; only the message changes, announcing the update or
        // sending the user to the administrator.
        const auto owner = scalar(conn,
                                  "SELECT pg_has_role(current_user, c.relowner, 'USAGE') FROM pg_class c "
                                  "WHERE c.oid = to_regclass(quote_ident($1) || '.orsanel_schema')",
                                  {*schema});
        if (owner == std::optional<std::string>("t")) {
            return result(Outcome::SchemaOlder,
                          ready + "le schema du serveur est plus ancien et sera mis a jour au demarrage" + versions + ".");
        }
        return result(Outcome::SchemaOlder,
                      ready + "le schema du serveur est plus ancien" + versions +
                          " ; l'utilisateur " + user +
                          " ne peut pas le mettre a jour : l'administrateur (role orsanel_admin) doit demarrer cette "
                          "version d'Orsanel une premiere fois.");
    }
    return result(Outcome::Ready, ready + "schema a jour (version " + std::to_string(version) + ").");
}

std::string where_of(const ServerConnection& server) { return "\"" + server.description + "\""; }

}  // namespace

// The values follow the field order of ProbeOptions. The empty function means the attempt cannot
// be cancelled, since probe_store() tests it before calling it.
ProbeOptions default_probe_options() { return ProbeOptions{SCHEMA_VERSION, {}, 10000}; }

ProbeResult probe_store(const ServerConnection& server, const ProbeOptions& options)
{
    const std::string where = where_of(server);
    // The connection string first, the password after it as its own value: nothing in the
    // string can replace it, and it is never part of a text that could be logged.
    // The queries after the connection are bounded too (a string's own options replace these).
    const std::string timeout = "-c statement_timeout=" + std::to_string(options.timeout_ms);
    // Two parallel arrays, each ended by a null pointer. They borrow their texts, so timeout and
    // server must outlive the call that starts the connection.
    std::vector<const char*> keywords{"options", "dbname"};
    std::vector<const char*> values{timeout.c_str(), server.conninfo.c_str()};
    if (server.password) {
        keywords.push_back("password");
        values.push_back(server.password->c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument, 1, lets libpq expand the "dbname" value as a full connection string. Of
    // two values for one keyword the later wins, which makes the order of the arrays matter.
    ConnPtr conn(PQconnectStartParams(keywords.data(), values.data(), 1));
    // libpq returns null only when it cannot allocate the connection; other failures show in its
    // status.
    if (!conn) return result(Outcome::Failed, "Memoire insuffisante pour tenter la connexion.");
    // The server's refusals then carry their SQLSTATE, told apart whatever its language.
    PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);

    Progress progress;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
    // libpq asks that a fresh attempt be treated as if the last poll had wanted to write. An
    // attempt that is already bad skips the loop and goes straight to classify_failure().
    PostgresPollingStatusType polling = PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        if (options.cancelled && options.cancelled()) return result(Outcome::Cancelled, "Test de connexion annule.");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The deadline covers the connection as a whole, not each wait. libpq's own connect
        // timeout does not apply to this asynchronous form, so the loop has to keep the time
        // itself.
        if (left <= 0) {
            progress.at_failure = PQstatus(conn.get());
            if (progress.at_failure == CONNECTION_SSL_STARTUP) {
                return result(Outcome::Tls, "Delai depasse pendant l'etablissement de la connexion chiffree avec " +
                                                where + ".");
            }
            return result(progress.answered ? Outcome::Failed : Outcome::Unreachable,
                          "Serveur injoignable : " + where + " n'a pas repondu dans le delai (" +
                              std::to_string(options.timeout_ms / 1000) + " s).");
        }
        // Asked again on each turn, because libpq may change socket between polls, for example
        // when it moves on to another address.
        const int socket = PQsocket(conn.get());
        // Waits at most 200 ms, or what is left if less: with 50 ms left it waits 50. A wait that
        // ends with nothing ready returns to the top, where cancellation and deadline are checked
        // again.
        if (socket >= 0 && !platform::wait_socket(socket, polling == PGRES_POLLING_WRITING,
                                                  static_cast<int>(std::min<long long>(left, 200)))) {
            continue;
        }
        // The state is read before the poll, which may change it. Past CONNECTION_STARTED the TCP
        // connection is made; a refused port fails while still in that state, leaves answered
        // false and ends as Unreachable.
        const ConnStatusType before = PQstatus(conn.get());
        if (before != CONNECTION_STARTED && before != CONNECTION_NEEDED) progress.answered = true;
        progress.at_failure = before;
        polling = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) return classify_failure(conn.get(), progress, where);
    // From here the limit is the statement_timeout, which applies to each query separately, so the
    // whole probe can last longer than timeout_ms.
    return inspect(conn.get(), where, options);
}

ProbeResult probe_store(const StoreConfig& config, const std::optional<std::string>& password,
                        const ProbeOptions& options)
{
    ServerConnection server;
    try {
        server = server_connection(config);
    } catch (const StoreConfigError& error) {
        // A configuration that cannot be turned into a connection is reported as a result, without
        // contacting a server.
        return result(Outcome::Refused, error.what());
    }
    // A password that is given and not empty replaces the one server_connection() may have found;
    // otherwise that one stays in use, along with its recorded source.
    if (password && !password->empty()) {
        server.password = password;
        server.password_source = ServerConnection::PasswordSource::CredentialStore;
    }
    return probe_store(server, options);
}

}  // namespace orsanel
