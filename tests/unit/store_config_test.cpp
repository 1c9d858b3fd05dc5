// The store choice: store.json read and written, the libpq connection string built from its
// fields or from ORSANEL_DATABASE_URL, the TLS rule for every kind of host and mode, and
// hostile values, each read back through libpq's own parser.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "config/settings.h"
#include "config/store_config.h"
#include "support/failing_credential_backend.h"
#include "support/memory_credential_backend.h"
#include "support/scoped_credential_backend.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;

namespace orsanel {
namespace {

using test::ScopedEnv;

// The keywords libpq reads from a connection string, as libpq itself parses it.
std::map<std::string, std::string> parsed(const std::string& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    EXPECT_NE(options, nullptr) << (error ? error : "") << " in " << conninfo;
    std::map<std::string, std::string> values;
    if (!options) {
        PQfreemem(error);
        return values;
    }
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val) values[option->keyword] = option->val;
    }
    PQconninfoFree(options);
    return values;
}

// The root certificates a verifying mode uses: the system's bundle where there is one (Linux),
// else (Windows) a file the user names, made here.
std::string root_certificates()
{
    if (auto bundle = system_root_certificates()) return path_utf8(*bundle);
    static const fs::path named = [] {
        fs::path file = test::make_temp_dir("root") / "root.crt";
        test::write_file(file, "-----BEGIN CERTIFICATE-----\n");
        return file;
    }();
    return path_utf8(named);
}

// A URL to a remote host, with the root certificate named where the system has none.
std::string with_root(std::string url)
{
    if (system_root_certificates()) return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "sslrootcert=" + root_certificates();
}

StoreConfig server(const std::string& host, const std::string& mode = "")
{
    StoreConfig config;
    if (!system_root_certificates()) config.root_certificate = root_certificates();
    config.kind = StoreConfig::Kind::Server;
    config.host = host;
    config.port = 5432;
    config.database = "orsanel";
    config.user = "alice";
    config.sslmode = mode;
    return config;
}

std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const StoreConfigError& error) {
        return error.what();
    }
    return "(accepted)";
}


TEST(StoreConfigTest, LocalHostsAreLoopbackAndSocketsOnly)
{
    for (const char* host : {"", "localhost", "LocalHost", "127.0.0.1", "127.255.3.9", "::1", "0:0:0:0:0:0:0:1",
                             "0000:0000::0001", "::ffff:127.0.0.1", "::1%lo", "/var/run/postgresql", "/tmp",
                             "@abstract"}) {
        EXPECT_TRUE(is_local_host(host)) << host;
    }
    // The resolver reads "0127" as octal (87.0.0.1) and "127.1" loosely: neither is taken on trust.
    for (const char* host : {"128.0.0.1", "0127.0.0.1", "127.1", "127.0.0.1.evil.example", "127.0.0.256",
                             "localhost.evil.example", "localhost.", "::2", "fe80::1", "::ffff:10.0.0.1", "[::1]",
                             " ::1", "::1 ", "1::1::1", "db.example.com", "10.0.0.5", "2001:db8::1", "tmp/sock",
                             "127.0.0.1 host=evil"}) {
        EXPECT_FALSE(is_local_host(host)) << host;
    }
}

TEST(StoreConfigTest, QuotingFollowsLibpqRules)
{
    EXPECT_EQ(conninfo_quote(""), "''");
    EXPECT_EQ(conninfo_quote("a b"), "'a b'");
    EXPECT_EQ(conninfo_quote(R"(it's \ here)"), R"('it\'s \\ here')");
}

// Every kind of host with every mode: a local host takes any mode (libpq's default "prefer"
// when none); any other takes verify-full only, with the system's certificates by default.
TEST(StoreConfigTest, TlsRuleForEveryHostAndMode)
{
#ifndef _WIN32
    ASSERT_TRUE(system_root_certificates()) << "a Debian system keeps its bundle";
#endif
    const std::vector<std::string> local{"127.0.0.1", "localhost", "::1", "/var/run/postgresql"};
    const std::vector<std::string> remote{"db.example.com", "192.168.1.10", "2001:db8::10", "0127.0.0.1"};
    for (const std::string mode : {"", "disable", "allow", "prefer", "require", "verify-ca", "verify-full"}) {
        for (const auto& host : local) {
            SCOPED_TRACE(host + " / " + mode);
            const auto connection = server_connection(server(host, mode));
            auto values = parsed(connection.conninfo);
            EXPECT_EQ(values["host"], host);
            EXPECT_EQ(values["sslmode"], mode.empty() ? "prefer" : mode);
            if (mode == "verify-ca" || mode == "verify-full") {
                EXPECT_EQ(values["sslrootcert"], root_certificates());
            } else {
                // Only a file named by the user (where the system has none) is passed on.
                EXPECT_EQ(values.count("sslrootcert"), system_root_certificates() ? 0u : 1u);
            }
        }
        for (const auto& host : remote) {
            SCOPED_TRACE(host + " / " + mode);
            if (mode.empty() || mode == "verify-full") {
                auto values = parsed(server_connection(server(host, mode)).conninfo);
                EXPECT_EQ(values["host"], host);
                EXPECT_EQ(values["sslmode"], "verify-full");
                EXPECT_EQ(values["sslrootcert"], root_certificates());
            } else {
                const std::string error = error_of([&] { server_connection(server(host, mode)); });
                EXPECT_EQ(error, "Mode TLS \"" + mode + "\" refuse pour le serveur distant \"" + host +
                                     "\" : hors de ce poste, seul le mode verify-full est accepte, qui chiffre la "
                                     "connexion et verifie que le certificat du serveur porte bien son nom. Un mode "
                                     "plus faible laisserait lire ou detourner le mot de passe et les donnees sur le "
                                     "reseau.");
            }
        }
    }
    EXPECT_EQ(error_of([] { server_connection(server("db.example.com", "strict")); }),
              "Mode TLS inconnu : \"strict\". Modes possibles : disable, allow, prefer, require, verify-ca, "
              "verify-full.");
}

TEST(StoreConfigTest, RootCertificateNamedByTheUser)
{
    const fs::path dir = test::make_temp_dir("cert");
    const fs::path file = dir / "équipe root.crt";
    test::write_file(file, "-----BEGIN CERTIFICATE-----\n");
    auto config = server("db.example.com");
    config.root_certificate = path_utf8(file);
    EXPECT_EQ(parsed(server_connection(config).conninfo)["sslrootcert"], path_utf8(file));

    config.root_certificate = path_utf8(dir / "absent.crt");
    EXPECT_EQ(error_of([&] { server_connection(config); }),
              "Certificat racine introuvable : \"" + path_utf8(dir / "absent.crt") + "\".");
    config.root_certificate = path_utf8(dir);
    EXPECT_NE(error_of([&] { server_connection(config); }).find("Certificat racine introuvable"), std::string::npos);
}

// Quotes, spaces, backslashes and keyword=value text in a field stay that field's value: the
// string read back by libpq has the same host, mode and nothing more.
TEST(StoreConfigTest, HostileFieldsKeepTheirMeaning)
{
    auto config = server("db.example.com");
    config.database = "orsanel' host=evil.example sslmode=disable";
    config.user = R"(bob\' password=x \)";
    const auto connection = server_connection(config);
    const auto values = parsed(connection.conninfo);
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"host", "db.example.com"},
                                                          {"port", "5432"},
                                                          {"dbname", config.database},
                                                          {"user", config.user},
                                                          {"sslmode", "verify-full"},
                                                          {"sslrootcert", root_certificates()}}));
    EXPECT_FALSE(connection.password);

    // A host field that tries to add its own mode is one strange host name, held to the remote rule.
    config = server("127.0.0.1 sslmode=disable host=evil.example");
    auto host_values = parsed(server_connection(config).conninfo);
    EXPECT_EQ(host_values["host"], config.host);
    EXPECT_EQ(host_values["sslmode"], "verify-full");
    config.sslmode = "disable";
    EXPECT_NE(error_of([&] { server_connection(config); }).find("refuse pour le serveur distant"), std::string::npos);

    // A host list is remote as soon as one of its hosts is.
    EXPECT_NE(error_of([] { server_connection(server("127.0.0.1,db.example.com", "disable")); })
                  .find("\"db.example.com\""),
              std::string::npos);

    for (const std::string& bad : {std::string("ali\nce"), std::string("ali\0ce", 6), std::string("a\x7f")}) {
        auto with_control = server("db.example.com");
        with_control.user = bad;
        EXPECT_EQ(error_of([&] { server_connection(with_control); }),
                  "Le parametre de connexion \"user\" contient un caractere de controle.");
    }
}

TEST(StoreConfigTest, MissingFieldsAreNamed)
{
    auto config = server("  ");
    EXPECT_EQ(error_of([&] { server_connection(config); }), "Indiquez l'hote du serveur PostgreSQL.");
    config = server("db.example.com");
    config.port = 0;
    EXPECT_EQ(error_of([&] { server_connection(config); }), "Le port doit etre compris entre 1 et 65535.");
    config = server("db.example.com");
    config.database = "";
    EXPECT_EQ(error_of([&] { server_connection(config); }), "Indiquez le nom de la base.");
    config = server("db.example.com");
    config.user = "";
    EXPECT_EQ(error_of([&] { server_connection(config); }), "Indiquez l'utilisateur PostgreSQL.");
}

TEST(StoreConfigTest, UrlsParsedByLibpqUnderTheSameRule)
{
    ScopedEnv no_host("PGHOST", std::nullopt);
    ScopedEnv no_address("PGHOSTADDR", std::nullopt);
    ScopedEnv no_service("PGSERVICE", std::nullopt);

    // The password leaves the string; the mode is added.
    auto connection = server_connection_from_url(with_root("postgresql://alice:s3cr%27t@db.example.com:6432/orsanel"));
    EXPECT_EQ(connection.password, std::optional<std::string>("s3cr't"));
    EXPECT_EQ(connection.password_source, ServerConnection::PasswordSource::Url);
    EXPECT_EQ(connection.conninfo.find("s3cr"), std::string::npos);
    EXPECT_EQ(connection.origin, "ORSANEL_DATABASE_URL");
    EXPECT_EQ(connection.description, "alice@db.example.com:6432/orsanel");
    auto values = parsed(connection.conninfo);
    EXPECT_EQ(values.count("password"), 0u);
    EXPECT_EQ(values["host"], "db.example.com");
    EXPECT_EQ(values["port"], "6432");
    EXPECT_EQ(values["sslmode"], "verify-full");

    struct Case {
        const char* url;
        const char* expected;  // a piece of the refusal, or nullptr when accepted
    };
    const std::vector<Case> cases{
        {"postgresql://127.0.0.1:5433/x?sslmode=disable", nullptr},
        {"postgresql://[::1]:5433/x?sslmode=disable", nullptr},
        {"postgresql://%2Fvar%2Frun%2Fpostgresql/x?sslmode=disable", nullptr},
        {"postgresql:///x?sslmode=allow", nullptr},
        {"host=localhost dbname=x sslmode=prefer", nullptr},
#ifndef _WIN32
        {"postgresql://db.example.com/x?sslmode=verify-full&sslrootcert=system", nullptr},
#else
        {"postgresql://db.example.com/x?sslmode=verify-full&sslrootcert=system",
         "Ce systeme ne fournit pas de fichier de certificats racines"},
        {"postgresql://db.example.com/x", "indiquez le fichier du certificat racine (format PEM"},
#endif
        {"postgresql://db.example.com/x?sslmode=require", "Mode TLS \"require\" refuse pour le serveur distant"},
        {"postgresql://[2001:db8::1]/x?sslmode=prefer", "serveur distant \"2001:db8::1\""},
        {"postgresql://db.example.com/x?sslmode=verify-ca", "Mode TLS \"verify-ca\" refuse"},
        {"postgresql://127.0.0.1/x?hostaddr=203.0.113.5&sslmode=disable", "serveur distant \"203.0.113.5\""},
        {"postgresql://db.example.com/x?service=team", "\"service\" n'est pas accepte"},
        {"postgresql://db.example.com/x?sslrootcert=/nonexistent/root.crt", "Certificat racine introuvable"},
        {"postgresql://db.example.com/x?application_name=a%0Ab", "caractere de controle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string error = error_of([&] { server_connection_from_url(c.url); });
        if (c.expected) {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "(accepted)");
        }
    }
#ifndef _WIN32
    EXPECT_EQ(parsed(server_connection_from_url("postgresql://db.example.com/x?sslrootcert=system").conninfo)["sslrootcert"],
              root_certificates());
#endif

    // A URL that libpq cannot read: the message never repeats it (it may hold a password).
    const std::string bad = error_of([] { server_connection_from_url("postgresql://u:topsecret@h/x?nosuchoption=1"); });
    EXPECT_NE(bad.find("n'est pas une adresse PostgreSQL valide"), std::string::npos) << bad;
    EXPECT_EQ(bad.find("topsecret"), std::string::npos);
}

TEST(StoreConfigTest, TheEnvironmentsHostCountsWhenTheUrlNamesNone)
{
    ScopedEnv no_address("PGHOSTADDR", std::nullopt);
    ScopedEnv no_service("PGSERVICE", std::nullopt);
    {
        ScopedEnv host("PGHOST", std::string("db.example.com"));
        EXPECT_NE(error_of([] { server_connection_from_url("postgresql:///x?sslmode=disable"); })
                      .find("serveur distant \"db.example.com\""),
                  std::string::npos);
        EXPECT_EQ(parsed(server_connection_from_url(with_root("postgresql:///x")).conninfo)["sslmode"], "verify-full");
    }
    ScopedEnv no_host("PGHOST", std::nullopt);
    ScopedEnv service("PGSERVICE", std::string("team"));
    EXPECT_NE(error_of([] { server_connection_from_url("dbname=x"); }).find("PGSERVICE"), std::string::npos);
}

TEST(StoreConfigTest, FileWrittenAndReadBack)
{
    const fs::path file = test::make_temp_dir("store") / "store.json";
    EXPECT_EQ(read_store_config(file), StoreConfig{}) << "no file: the local file";

    auto config = server("db.example.com");
    config.database = "équipe \"nord\"";
    write_store_config(config, file);
    EXPECT_EQ(read_store_config(file), config);
    const std::string text = test::read_file(file);
    EXPECT_EQ(text.find("password"), std::string::npos);
#ifndef _WIN32
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    // A refused choice leaves the file as it was.
    auto weak = server("db.example.com", "require");
    EXPECT_NE(error_of([&] { write_store_config(weak, file); }).find("refuse"), std::string::npos);
    EXPECT_EQ(test::read_file(file), text);

    // Going back to the local file keeps the server's fields for the next time.
    config.kind = StoreConfig::Kind::Local;
    write_store_config(config, file);
    EXPECT_EQ(read_store_config(file), config);
}

TEST(StoreConfigTest, DamagedOrHostileFilesAreRefusedWithTheirReason)
{
    const fs::path dir = test::make_temp_dir("damaged");
    const fs::path file = dir / "store.json";
    struct Case {
        std::string content;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"{", "ce n'est pas du JSON valide."},
        {"", "ce n'est pas du JSON valide."},
        {"[1, 2]", "il ne contient pas un objet JSON."},
        {R"({"kind": "cloud"})", "\"kind\" doit valoir \"local\" ou \"server\"."},
        {R"({"host": "db"})", "\"kind\" doit valoir \"local\" ou \"server\"."},
        {R"({"kind": "server", "port": "5432"})", "\"port\" doit etre un nombre entier de 1 a 65535."},
        {R"({"kind": "server", "port": 70000})", "\"port\" doit etre un nombre entier de 1 a 65535."},
        {R"({"kind": "server", "port": 5432.5})", "\"port\" doit etre un nombre entier de 1 a 65535."},
        {R"({"kind": "server", "host": ["a"]})", "\"host\" n'est pas un texte."},
        {R"({"kind": "server", "password": "hunter2"})", "il contient un mot de passe"},
        {"{\"kind\": \"server\", \"host\": \"" + std::string(70 * 1024, 'a') + "\"}", "il est bien trop grand."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        test::write_file(file, c.content);
        const std::string error = error_of([&] { read_store_config(file); });
        EXPECT_EQ(error.rfind("Le choix de la base (fichier \"" + path_utf8(file) + "\") est inutilisable : ", 0), 0u)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("Parametres > Base partagee"), std::string::npos);
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_NE(error_of([&] { read_store_config(file); }).find("ce n'est pas un fichier."), std::string::npos);
}

class StoreChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(store_config_path().parent_path());
        fs::remove(store_config_path());
    }
    void TearDown() override { fs::remove(store_config_path()); }

    std::shared_ptr<test::MemoryCredentialBackend> memory = std::make_shared<test::MemoryCredentialBackend>();
    test::ScopedCredentialBackend backend{memory};
    ScopedEnv no_url{settings::DATABASE_URL_ENV, std::nullopt};
};

TEST_F(StoreChoiceTest, LocalUnlessChosen)
{
    EXPECT_FALSE(resolve_store_choice());
    write_store_config(StoreConfig{});
    EXPECT_FALSE(resolve_store_choice());
}

TEST_F(StoreChoiceTest, ServerOfTheFileTakesTheStoredPassword)
{
    write_store_config(server("db.example.com"));
    auto choice = resolve_store_choice();
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->password);
    EXPECT_EQ(choice->password_source, ServerConnection::PasswordSource::Libpq);
    EXPECT_EQ(choice->origin, "store.json");

    set_database_password(" with spaces ");
    EXPECT_EQ(memory->stored(SERVICE_NAME, DATABASE_PASSWORD_ACCOUNT), std::optional<std::string>(" with spaces "));
    EXPECT_EQ(memory->stored(SERVICE_NAME, ACCOUNT_NAME), std::nullopt) << "not the API key's entry";
    choice = resolve_store_choice();
    EXPECT_EQ(choice->password, std::optional<std::string>(" with spaces "));
    EXPECT_EQ(choice->password_source, ServerConnection::PasswordSource::CredentialStore);
    EXPECT_EQ(choice->conninfo.find("with spaces"), std::string::npos);

    set_database_password("");
    EXPECT_EQ(memory->stored(SERVICE_NAME, DATABASE_PASSWORD_ACCOUNT), std::nullopt);

    memory->fail_reads = true;
    choice = resolve_store_choice();
    EXPECT_FALSE(choice->password) << "an unavailable store: libpq's own sources";
}

TEST_F(StoreChoiceTest, UrlOverridesTheFileAndNeverTakesTheStoredPassword)
{
    write_store_config(server("db.example.com"));
    set_database_password("team secret");
    ScopedEnv url(settings::DATABASE_URL_ENV, std::string("  postgresql://bob@127.0.0.1:5999/other  "));
    auto choice = resolve_store_choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(parsed(choice->conninfo)["host"], "127.0.0.1");
    EXPECT_FALSE(choice->password);
    EXPECT_EQ(choice->origin, "ORSANEL_DATABASE_URL");

    // A damaged file does not matter while the URL decides.
    test::write_file(store_config_path(), "{");
    EXPECT_TRUE(resolve_store_choice());
    ScopedEnv empty(settings::DATABASE_URL_ENV, std::string(""));
    EXPECT_NE(error_of([] { resolve_store_choice(); }).find("ce n'est pas du JSON valide"), std::string::npos);
}

}  // namespace
}  // namespace orsanel
