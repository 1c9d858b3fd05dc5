#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace orsanel {

// A store choice that cannot be used as it is (a damaged store.json, a refused address, a TLS
// mode too weak for the host), with the French message shown or logged unchanged.
class StoreConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// libpq's sslmode values, weakest first.
inline const std::vector<std::string>& ssl_modes()
{
    static const std::vector<std::string> modes{"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    return modes;
}

// What store.json holds: the local file, or a PostgreSQL server. Never a password.
struct StoreConfig {
    enum class Kind { Local, Server };
    Kind kind = Kind::Local;
    std::string host;
    int port = 5432;
    std::string database;
    std::string user;
    // A libpq sslmode; empty gives the host's default (verify-full for a remote host).
    std::string sslmode;
    // A root certificate file (UTF-8 path); empty: the system's certificates.
    std::string root_certificate;
    bool operator==(const StoreConfig&) const = default;
};

// settings::BASE_DIR() / store.json.
std::filesystem::path store_config_path();

// The file's choice; no file gives the local file. Throws StoreConfigError, in French, for a file
// that cannot be read or is not a store choice (nothing of it is used then).
StoreConfig read_store_config(const std::filesystem::path& file);
StoreConfig read_store_config();

// Replaces the file in one move, readable by its owner only. A server's choice is checked first
// (server_connection). Throws StoreConfigError; the file is then left as it was.
void write_store_config(const StoreConfig& config, const std::filesystem::path& file);
void write_store_config(const StoreConfig& config);

// Loopback (127.0.0.0/8, ::1 in any spelling, localhost) or a Unix socket's folder: the only hosts
// for which a weaker TLS mode than verify-full is accepted. An empty host is libpq's default, the
// local socket.
bool is_local_host(std::string_view host);

// The system's bundle of root certificates (Debian, Fedora, openSUSE, Alpine); nothing on a
// system that keeps none as a file (Windows): the user names the file there.
std::optional<std::filesystem::path> system_root_certificates();

// A value in a libpq keyword=value string: always quoted, quotes and backslashes escaped.
std::string conninfo_quote(std::string_view value);

// A server to connect to: the libpq connection string without the password, and the password
// when the program has one (else libpq reads PGPASSWORD or the password file itself).
struct ServerConnection {
    enum class PasswordSource { CredentialStore, Url, Libpq };
    std::string conninfo;
    std::optional<std::string> password;
    PasswordSource password_source = PasswordSource::Libpq;
    // Where the choice came from: "store.json" or "ORSANEL_DATABASE_URL".
    std::string origin;
    // user@host:port/database, for messages and logs (never the password).
    std::string description;
};

// The TLS rule applied to a store choice of kind Server (without password). Throws
// StoreConfigError: a missing field, a control character, a TLS mode too weak for the host, a
// root certificate that is not there.
ServerConnection server_connection(const StoreConfig& config);

// The same from a libpq URI (or keyword=value string), parsed by libpq; a password it holds is
// taken out of the string into `password`. Throws StoreConfigError.
// `origin` names where the address came from in messages.
ServerConnection server_connection_from_url(const std::string& url, const std::string& origin = settings::DATABASE_URL_ENV);

// This run's store: ORSANEL_DATABASE_URL when set and not empty, else store.json. A server
// named by store.json takes its password from the credential store (none when the store has
// none or is unavailable); a URL's server never does, so that a password saved for the team's
// server never goes to another. nullopt: the local file. Throws StoreConfigError.
std::optional<ServerConnection> resolve_store_choice();

}  // namespace orsanel
