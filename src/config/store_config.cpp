/*
 * Decides which database a run uses and turns a server choice into a libpq connection string whose
 * TLS mode suits the host. resolve_store_choice prefers the address in the environment and
 * otherwise uses the JSON file loaded by read_store_config. Either description of a server becomes
 * a list of keyword and value pairs that ends in finish, the one place where the TLS rule is
 * applied and the password is split off. The address parsers answer a single question for it,
 * whether a host is this machine, and a spelling they cannot read counts as remote, so it gets the
 * strict rule.
 */
#include "config/store_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A store choice is a few short lines; anything larger is not one.
constexpr qint64 MAX_FILE_SIZE = 64 * 1024;

// The path goes through UTF-16, so accented names do not depend on the system's narrow encoding.
QString qt_path(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The result points into pairs, so it must not be used after set_value or erase_key changes the
// list. Null means the keyword is absent, which differs from a keyword present with an empty
// value.
const std::string* find(const Pairs& pairs, std::string_view key)
{
    for (const auto& [k, v] : pairs) {
        if (k == key) return &v;
    }
    return nullptr;
}

// An absent keyword and an empty value both give an empty string; callers that must tell them
// apart use find.
std::string value_of(const Pairs& pairs, std::string_view key)
{
    const std::string* value = find(pairs, key);
    return value ? *value : std::string();
}

// Overwrites the first entry with this key in place, else appends one, so setting a keyword again
// does not add a second entry.
void set_value(Pairs& pairs, const std::string& key, std::string value)
{
    for (auto& [k, v] : pairs) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    pairs.emplace_back(key, std::move(value));
}

void erase_key(Pairs& pairs, std::string_view key)
{
    std::erase_if(pairs, [key](const auto& pair) { return pair.first == key; });
}

// Items are trimmed and empty ones kept: "a, b" gives "a" and "b", and "a,,b" gives three items.
// Empty text gives no item at all, which is how finish sees that no host was named.
std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::string::size_type start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        items.push_back(trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

bool has_control_character(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A decimal number of at most `max` written without leading zeros (the resolver reads
// "0127" as octal).
std::optional<unsigned> plain_decimal(std::string_view text, unsigned max)
{
    // At most five digits, so the sum below stays under 100000 and cannot overflow. "0" is
    // accepted, while "00" and "0127" are not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// Four plain decimal parts 0..255.
std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view text)
{
    std::array<unsigned, 4> parts{};
    for (int i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        // The first three parts must be followed by a dot and the fourth must not. "127.1" fails
        // at the second part and "1.2.3.4.5" at the fourth.
        if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const auto part = plain_decimal(text.substr(0, dot), 255);
        if (!part) return std::nullopt;
        parts[static_cast<size_t>(i)] = *part;
        if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
    }
    return parts;
}

// The whole 127 block is loopback, so only the first part is compared; the other three still have
// to be well formed.
bool is_ipv4_loopback(std::string_view text)
{
    const auto parts = parse_ipv4(text);
    return parts && (*parts)[0] == 127;
}

// Sixteen bytes of an IPv6 address in any of its spellings (groups elided with "::", an IPv4
// tail); nothing for any other text. A zone ("%eth0") is ignored.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text)
{
    if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    std::vector<std::uint16_t> head, tail;
    bool elided = false;
    auto* groups = &head;
    std::optional<std::array<unsigned, 4>> ipv4_tail;
    const auto gap = text.find("::");
    if (gap != std::string_view::npos) {
        // The search restarts one character after the gap, so ":::" is refused as well as two
        // separate gaps.
        if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        elided = true;
    }
    // Reads the groups between colons into out. An empty part succeeds because "::1" has nothing
    // before its gap, but an empty group inside a part fails, so "1:" is refused.
    auto read_groups = [&](std::string_view part, std::vector<std::uint16_t>& out, bool last) -> bool {
        if (part.empty()) return true;
        while (true) {
            const auto colon = part.find(':');
            std::string_view group = part.substr(0, colon);
            // A dotted IPv4 tail is accepted only as the final group of the final part. It is kept
            // in ipv4_tail rather than out, and counts as two groups below.
            if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
                ipv4_tail = parse_ipv4(group);
                return ipv4_tail.has_value();
            }
            // Four hexadecimal digits give at most 0xffff, so the cast to 16 bits further down
            // loses nothing.
            if (group.empty() || group.size() > 4) return false;
            unsigned value = 0;
            for (char c : group) {
                const int digit = std::isxdigit(static_cast<unsigned char>(c))
                                      ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                                      : -1;
                if (digit < 0) return false;
                value = value * 16 + static_cast<unsigned>(digit);
            }
            out.push_back(static_cast<std::uint16_t>(value));
            if (colon == std::string_view::npos) return true;
            part.remove_prefix(colon + 1);
        }
    };
    if (elided) {
        if (!read_groups(text.substr(0, gap), head, false) || !read_groups(text.substr(gap + 2), tail, true)) {
            return std::nullopt;
        }
    } else if (!read_groups(text, *groups, true)) {
        return std::nullopt;
    }
    const size_t words = head.size() + tail.size() + (ipv4_tail ? 2 : 0);
    // Without a gap there must be exactly eight groups. With one there may be at most seven, since
    // the gap has to stand for at least one group of zeros.
    if (words > 8 || (!elided && words != 8) || (elided && words == 8)) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    size_t at = 0;
    for (auto word : head) {
        bytes[at++] = static_cast<std::uint8_t>(word >> 8);
        bytes[at++] = static_cast<std::uint8_t>(word & 0xff);
    }
    at = 16 - (tail.size() * 2 + (ipv4_tail ? 4 : 0));
    for (auto word : tail) {
        bytes[at++] = static_cast<std::uint8_t>(word >> 8);
        bytes[at++] = static_cast<std::uint8_t>(word & 0xff);
    }
    if (ipv4_tail) {
        for (unsigned part : *ipv4_tail) bytes[at++] = static_cast<std::uint8_t>(part);
    }
    return bytes;
}

bool is_ipv6_loopback(std::string_view text)
{
    const auto bytes = parse_ipv6(text);
    if (!bytes) return false;
    // Both forms accepted below begin with ten zero bytes; bytes 10 to 15 then tell them apart.
    const bool zero_head = std::all_of(bytes->begin(), bytes->begin() + 10, [](auto b) { return b == 0; });
    // ::1, or 127.x.x.x written as an IPv4-mapped address.
    if (zero_head && (*bytes)[10] == 0 && (*bytes)[11] == 0 && (*bytes)[12] == 0 && (*bytes)[13] == 0 &&
        (*bytes)[14] == 0 && (*bytes)[15] == 1) {
        return true;
    }
    return zero_head && (*bytes)[10] == 0xff && (*bytes)[11] == 0xff && (*bytes)[12] == 127;
}

// libpq reads a host that looks like an absolute path (or, on Linux, an abstract name "@...")
// as the folder of a Unix socket.
bool is_socket_path(std::string_view host)
{
    if (host.empty()) return false;
    if (host[0] == '/' || host[0] == '@') return true;
#ifdef _WIN32
    if (host[0] == '\\') return true;
    if (host.size() >= 3 && std::isalpha(static_cast<unsigned char>(host[0])) && host[1] == ':' &&
        (host[2] == '\\' || host[2] == '/')) {
        return true;
    }
#endif
    return false;
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string unreadable_message(const fs::path& file, const std::string& reason)
{
    return "Le choix de la base (fichier \"" + path_utf8(file) + "\") est inutilisable : " + reason +
           " Corrigez-le dans Parametres > Base partagee, ou supprimez ce fichier pour revenir a la base locale.";
}

const char* const REMOTE_MODE_RULE =
    " : hors de ce poste, seul le mode verify-full est accepte, qui chiffre la connexion et verifie que le "
    "certificat du serveur porte bien son nom. Un mode plus faible laisserait lire ou detourner le mot de passe et "
    "les donnees sur le reseau.";

// The TLS rule and the password's removal, on the parameters of either source.
ServerConnection finish(Pairs pairs, std::string origin)
{
    // This covers the password too, so the message names the keyword and leaves the value out.
    for (const auto& [key, value] : pairs) {
        if (has_control_character(value)) {
            throw StoreConfigError("Le parametre de connexion \"" + key + "\" contient un caractere de controle.");
        }
    }
    if (find(pairs, "service")) {
        throw StoreConfigError(
            "Le parametre de connexion \"service\" n'est pas accepte : il pourrait designer un autre serveur que celui "
            "dont la regle TLS est verifiee. Indiquez l'hote, le port et la base.");
    }
    if (find(pairs, "requiressl")) {
        throw StoreConfigError("Le parametre de connexion \"requiressl\" n'est plus accepte : utilisez sslmode.");
    }

    // Where libpq will go: the hosts named, else the environment's, else its local socket.
    std::vector<std::string> hosts = split_list(value_of(pairs, "host"));
    // When both are given, libpq connects to hostaddr and uses host for the certificate's name.
    // Both are therefore tested, or a local host name could hide a remote address.
    for (auto& address : split_list(value_of(pairs, "hostaddr"))) hosts.push_back(std::move(address));
    if (hosts.empty()) {
        // Read only when the parameters name no host, since explicit parameters win over the
        // environment in libpq. Both variables are gathered, for the same reason as host and
        // hostaddr above.
        for (const char* name : {"PGHOST", "PGHOSTADDR"}) {
            if (auto value = platform::get_env(name)) {
                for (auto& host : split_list(*value)) hosts.push_back(std::move(host));
            }
        }
        const auto service = platform::get_env("PGSERVICE");
        if (hosts.empty() && service && !service->empty()) {
            throw StoreConfigError(
                "Indiquez l'hote du serveur : la variable PGSERVICE designe un service libpq dont la regle TLS ne peut "
                "pas etre verifiee.");
        }
    }
    std::optional<std::string> remote;
    // One remote host is enough to apply the strict rule to the whole list, because libpq may try
    // each host in turn: "localhost,db1" is treated as remote because of db1.
    for (const auto& host : hosts) {
        if (!is_local_host(host)) {
            remote = host;
            break;
        }
    }

    // Case is folded before the comparison, so "Verify-Full" is accepted and written back as
    // "verify-full". Without a mode, a remote host gets verify-full and a local one prefer.
    std::string mode = lower_ascii(value_of(pairs, "sslmode"));
    if (mode.empty()) mode = remote ? "verify-full" : "prefer";
    if (std::find(ssl_modes().begin(), ssl_modes().end(), mode) == ssl_modes().end()) {
        throw StoreConfigError("Mode TLS inconnu : \"" + value_of(pairs, "sslmode") +
                               "\". Modes possibles : disable, allow, prefer, require, verify-ca, verify-full.");
    }
    if (remote && mode != "verify-full") {
        throw StoreConfigError("Mode TLS \"" + mode + "\" refuse pour le serveur distant \"" + *remote + "\"" +
                               REMOTE_MODE_RULE);
    }
    // The mode is written even when it is the default, so that PGSSLMODE in the environment cannot
    // replace the one checked here.
    set_value(pairs, "sslmode", mode);
    // This depends on the mode and not on the host: a local server asked for with verify-ca needs
    // a root certificate too.
    if (mode == "verify-ca" || mode == "verify-full") {
        std::string root = value_of(pairs, "sslrootcert");
        // libpq 16's name for the system's certificates, which libpq 15 would take for a file.
        if (root.empty() || root == "system") {
            const auto bundle = system_root_certificates();
            if (!bundle) {
                throw StoreConfigError(
                    "Ce systeme ne fournit pas de fichier de certificats racines : indiquez le fichier du certificat "
                    "racine (format PEM, par exemple root.crt) de l'autorite qui a signe le certificat du serveur.");
            }
            // The bundle's path is passed explicitly; with no sslrootcert, libpq would look for
            // its own per-user file instead.
            root = path_utf8(*bundle);
        } else {
            // With an error code argument the test does not throw, so a path that cannot be
            // examined is reported as missing, like one that does not exist.
            std::error_code ignored;
            if (!fs::is_regular_file(path_from_utf8(root), ignored)) {
                throw StoreConfigError("Certificat racine introuvable : \"" + root + "\".");
            }
        }
        set_value(pairs, "sslrootcert", root);
    }

    ServerConnection result;
    // The password has to leave the list before the string below is built from it. It is copied
    // first, because erase_key invalidates the pointer.
    if (const std::string* password = find(pairs, "password")) {
        result.password = *password;
        result.password_source = ServerConnection::PasswordSource::Url;
        erase_key(pairs, "password");
    }
    // Builds text such as host='db1' port='5432' from what is left, in list order. Quoting each
    // value keeps spaces and empty values intact.
    std::string text;
    for (const auto& [key, value] : pairs) {
        if (!text.empty()) text += ' ';
        text += key + '=' + conninfo_quote(value);
    }
    result.conninfo = std::move(text);
    result.origin = std::move(origin);
    const std::string user = value_of(pairs, "user");
    const std::string port = value_of(pairs, "port");
    // User and port are shown only when given: user app, host db1, port 5432 and base shop give
    // app@db1:5432/shop. The host name is preferred to hostaddr.
    result.description = (user.empty() ? std::string() : user + "@") +
                         (hosts.empty() ? std::string("socket locale") : value_of(pairs, "host").empty()
                                                                               ? value_of(pairs, "hostaddr")
                                                                               : value_of(pairs, "host")) +
                         (port.empty() ? std::string() : ":" + port) + "/" + value_of(pairs, "dbname");
    return result;
}

const char* kind_name(StoreConfig::Kind kind) { return kind == StoreConfig::Kind::Server ? "server" : "local"; }

}  // namespace

fs::path store_config_path() { return settings::BASE_DIR() / settings::STORE_CONFIG_FILE; }

// Text that is neither a socket path, localhost nor a fully written loopback address gives false.
// "127.1" and "0127.0.0.1" thus count as remote, which can only make the TLS rule stricter.
bool is_local_host(std::string_view host)
{
    if (host.empty()) return true;
    if (is_socket_path(host)) return true;
    if (lower_ascii(host) == "localhost") return true;
    return is_ipv4_loopback(host) || is_ipv6_loopback(host);
}

std::optional<fs::path> system_root_certificates()
{
#ifdef _WIN32
    return std::nullopt;
#else
    // The first file present wins, so the order of the candidates matters on a system that has
    // several.
    for (const char* candidate : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                  "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored)) return fs::path(candidate);
    }
    return std::nullopt;
#endif
}

// A bare quote would end the value early and let the rest be read as further keywords. For example
// a'b\c becomes 'a\'b\\c'.
std::string conninfo_quote(std::string_view value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

// Only the file's form is checked here. An unknown sslmode or an empty host gets through and is
// refused later by server_connection.
StoreConfig read_store_config(const fs::path& file)
{
    std::error_code code;
    const auto status = fs::status(file, code);
    // Tested before the error code, because a missing file sets that code too and would otherwise
    // be reported as unreadable.
    if (status.type() == fs::file_type::not_found) return {};
    if (code) throw StoreConfigError(unreadable_message(file, "il ne peut pas etre lu (" + code.message() + ")."));
    if (status.type() != fs::file_type::regular) throw StoreConfigError(unreadable_message(file, "ce n'est pas un fichier."));

    QFile in(qt_path(file));
    if (!in.open(QIODevice::ReadOnly)) {
        throw StoreConfigError(unreadable_message(file, "il ne peut pas etre lu (" + in.errorString().toStdString() + ")."));
    }
    if (in.size() > MAX_FILE_SIZE) throw StoreConfigError(unreadable_message(file, "il est bien trop grand."));
    // The read has its own bound, so a file that grows after the size check still brings in at
    // most 65537 bytes.
    const QByteArray bytes = in.read(MAX_FILE_SIZE + 1);

    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception&) {
        throw StoreConfigError(unreadable_message(file, "ce n'est pas du JSON valide."));
    }
    if (!json.is_object()) throw StoreConfigError(unreadable_message(file, "il ne contient pas un objet JSON."));
    // Refused for both kinds, and before the other members are looked at.
    if (json.contains("password")) {
        throw StoreConfigError(unreadable_message(
            file, "il contient un mot de passe, qui n'a rien a faire dans un fichier : retirez-le et enregistrez le "
                  "mot de passe dans Parametres > Base partagee."));
    }

    // A missing member and a null one both give an empty string. The contains test comes first
    // because operator[] would insert the missing key into this object.
    auto text_member = [&](const char* key) -> std::string {
        if (!json.contains(key) || json[key].is_null()) return {};
        if (!json[key].is_string()) throw StoreConfigError(unreadable_message(file, quoted(key) + " n'est pas un texte."));
        return json[key].get<std::string>();
    };
    StoreConfig config;
    // There is no default here: a file without "kind" gives an empty string, which is neither
    // name, and is refused.
    const std::string kind = text_member("kind");
    if (kind == "server") {
        config.kind = StoreConfig::Kind::Server;
    } else if (kind != "local") {
        throw StoreConfigError(unreadable_message(file, "\"kind\" doit valoir \"local\" ou \"server\"."));
    }
    config.host = text_member("host");
    config.database = text_member("database");
    config.user = text_member("user");
    config.sslmode = text_member("sslmode");
    config.root_certificate = text_member("root_certificate");
    if (json.contains("port") && !json["port"].is_null()) {
        const auto& port = json["port"];
        // The type is tested before the value is read, so 5432.0 and "5432" are refused like 0 and
        // 70000. A missing or null port keeps the default of StoreConfig.
        if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535) {
            throw StoreConfigError(unreadable_message(file, "\"port\" doit etre un nombre entier de 1 a 65535."));
        }
        config.port = port.get<int>();
    }
    return config;
}

StoreConfig read_store_config() { return read_store_config(store_config_path()); }

void write_store_config(const StoreConfig& config, const fs::path& file)
{
    // Only the exceptions matter, so the result is dropped. A local choice is not checked, yet its
    // server fields are written below, so a server's details survive a switch to the local file.
    if (config.kind == StoreConfig::Kind::Server) server_connection(config);  // throws when refused
    nlohmann::ordered_json json;
    json["kind"] = kind_name(config.kind);
    json["host"] = config.host;
    json["port"] = config.port;
    json["database"] = config.database;
    json["user"] = config.user;
    json["sslmode"] = config.sslmode;
    json["root_certificate"] = config.root_certificate;
    const std::string text = json.dump(2) + "\n";

    QSaveFile out(qt_path(file));
    // The chain stops at the first failure, so commit, which puts the new file in place, is
    // reached only after a complete write. Permissions are narrowed before any content is written.
    const bool written = out.open(QIODevice::WriteOnly) &&
                         out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                         out.commit();
    if (!written) {
        throw StoreConfigError("Impossible d'enregistrer le choix de la base dans \"" + path_utf8(file) +
                               "\" : " + out.errorString().toStdString());
    }
}

void write_store_config(const StoreConfig& config) { write_store_config(config, store_config_path()); }

ServerConnection server_connection(const StoreConfig& config)
{
    // Blank text is refused for host, base and user. Only the host is then passed on trimmed; the
    // base and user go through as they were given.
    if (trim(config.host).empty()) throw StoreConfigError("Indiquez l'hote du serveur PostgreSQL.");
    if (config.port < 1 || config.port > 65535) throw StoreConfigError("Le port doit etre compris entre 1 et 65535.");
    if (trim(config.database).empty()) throw StoreConfigError("Indiquez le nom de la base.");
    if (trim(config.user).empty()) throw StoreConfigError("Indiquez l'utilisateur PostgreSQL.");
    Pairs pairs{{"host", trim(config.host)},
                {"port", std::to_string(config.port)},
                {"dbname", config.database},
                {"user", config.user}};
    // Empty settings are left out, so that finish chooses the mode and the root certificate.
    if (!config.sslmode.empty()) pairs.emplace_back("sslmode", config.sslmode);
    if (!config.root_certificate.empty()) pairs.emplace_back("sslrootcert", config.root_certificate);
    return finish(std::move(pairs), settings::STORE_CONFIG_FILE);
}

ServerConnection server_connection_from_url(const std::string& url, const std::string& origin)
{
    char* error = nullptr;
    // libpq allocates the option array, and the smart pointer frees it on each way out, including
    // when finish throws.
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(url.c_str(), &error),
                                                                          &PQconninfoFree);
    if (!options) {
        // libpq's reason may quote the URL, and the URL may hold a password: only the reason's kind is told.
        const bool memory = error == nullptr;
        PQfreemem(error);
        throw StoreConfigError(origin +
                               (memory ? " n'a pas pu etre lue (memoire insuffisante)."
                                       : " n'est pas une adresse PostgreSQL valide (attendu : "
                                         "postgresql://utilisateur@hote:port/base?sslmode=verify-full)."));
    }
    Pairs pairs;
    // The array ends with a null keyword. Options the address does not mention have a null value
    // and are skipped, so finish judges only what was really written there.
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (option->val) pairs.emplace_back(option->keyword, option->val);
    }
    return finish(std::move(pairs), origin);
}

std::optional<ServerConnection> resolve_store_choice()
{
    // A usable variable ends the search here, so store.json is not even read and a damaged one
    // does not matter. A value made of blanks counts as unset.
    if (const auto url = platform::get_env(settings::DATABASE_URL_ENV); url && !trim(*url).empty()) {
        return server_connection_from_url(trim(*url));
    }
    const StoreConfig config = read_store_config();
    if (config.kind == StoreConfig::Kind::Local) return std::nullopt;
    ServerConnection server = server_connection(config);
    try {
        // Without a saved password, password stays empty and password_source stays Libpq, as
        // finish left them: a StoreConfig has no password to give.
        if (auto password = get_database_password()) {
            server.password = std::move(password);
            server.password_source = ServerConnection::PasswordSource::CredentialStore;
        }
    } catch (const CredentialStoreError&) {
        // An unavailable store counts as an empty one: libpq's own sources are tried.
    }
    return server;
}

}  // namespace orsanel
