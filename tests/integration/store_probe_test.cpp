// "Tester la connexion" against a real PostgreSQL server (the run's, or for TLS and a stopped
// server one of the test's own): each failure told
// apart (password, rights, a stopped server, TLS, the schema's version), and the TLS rule
// refusing a plain connection to a remote host before any network.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "config/store_config.h"
#include "database/schema.h"
#include "services/store_probe.h"
#include "support/interim_pg_server.h"
#include "support/pg_test_server.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;

namespace orsanel {
namespace {

using Outcome = ProbeResult::Outcome;
using test::InterimPgServer;
using test::PgTestServer;
using test::ScopedEnv;

constexpr const char* ADMIN_USER = "postgres";

// A new empty database of the run's server, by its name.
std::string fresh_database() { return PgTestServer::database_of(PgTestServer::fresh_database()); }

// googletest builds a new fixture object for each test, so the environment overrides below are in
// place before a test body runs and are undone after it. The role is shared by the whole suite,
// while the tests that change rights do so in fresh databases, so what one grants or revokes does
// not reach the next.
class StoreProbeTest : public ::testing::Test {
protected:
    // Once for the suite rather than in SetUp: PostgreSQL refuses to create a role that already
    // exists. The role can log in and nothing more; a test that needs a right grants it itself.
    static void SetUpTestSuite()
    {
        PgTestServer::exec("CREATE ROLE " + alice() + " LOGIN PASSWORD 'alice pw'");
    }

    // libpq finds no password of its own: only what the probe passes counts.
    ScopedEnv no_env_password{"PGPASSWORD", std::nullopt};
    // Unsetting the variable would not do: libpq would then look into the user's own ~/.pgpass.
    ScopedEnv no_password_file{"PGPASSFILE", path_utf8(test::process_temp_dir() / "no-pgpass")};
    ScopedEnv no_host{"PGHOST", std::nullopt};

    // Roles belong to the whole server: a name of this test program's own.
    static std::string alice() { return "alice_" + std::to_string(QCoreApplication::applicationPid()); }

    // A configuration the probe accepts as it stands: a loopback address, where "disable" is
    // allowed. Tests then change a single point of it, such as the host, the port or the TLS mode,
    // so the outcome can be put down to that change.
    StoreConfig config(const std::string& database, const std::string& user = alice())
    {
        StoreConfig c;
        c.kind = StoreConfig::Kind::Server;
        c.host = "127.0.0.1";
        c.port = PgTestServer::port();
        c.database = database;
        c.user = user;
        c.sslmode = "disable";
        return c;
    }

    // A password of nullopt means that none was given, which is an outcome of its own
    // (MissingPassword) and not a wrong password. The program version can be shifted to play an
    // older or a newer program against one stored schema, without touching the database.
    ProbeResult probe(const StoreConfig& c, std::optional<std::string> password,
                      std::int64_t program_version = SCHEMA_VERSION)
    {
        ProbeOptions options = default_probe_options();
        options.program_version = program_version;
        return probe_store(c, password, options);
    }
};

TEST_F(StoreProbeTest, PasswordsAndRights)
{
    const std::string db = fresh_database();

    // The administrator may create in public, so an empty database is reported as usable. The same
    // database gives NoRight to alice further down: the outcome depends on the role as well as on
    // the contents.
    auto ok = probe(config(db, ADMIN_USER), PgTestServer::admin_password());
    EXPECT_EQ(ok.outcome, Outcome::EmptyDatabase) << ok.message;
    EXPECT_EQ(ok.message, "Connexion reussie a \"postgres@127.0.0.1:" + std::to_string(PgTestServer::port()) + "/" + db +
                              "\" : la base est vide, le schema sera cree au demarrage.");
    EXPECT_TRUE(ok.usable());

    auto wrong = probe(config(db), std::string("not alice's"));
    EXPECT_EQ(wrong.outcome, Outcome::Authentication) << wrong.message;
    // Searching backwards from position 0 can only match at 0, so this tests how the message
    // begins and leaves its end free.
    EXPECT_EQ(wrong.message.rfind("Authentification refusee : le mot de passe est incorrect (ou cet utilisateur n'existe pas sur le serveur).", 0), 0u)
        << wrong.message;
    // The password that was tried must not be repeated in a message shown to the user.
    EXPECT_EQ(wrong.message.find("not alice"), std::string::npos);
    // LOCATION labels the source position in libpq's verbose errors, a detail that has no place in
    // this message.
    EXPECT_EQ(wrong.message.find("LOCATION"), std::string::npos);
    EXPECT_FALSE(wrong.usable());

    // PostgreSQL answers an unknown role as it does a wrong password, so the probe cannot tell
    // them apart; that is why the message checked above names both causes.
    auto unknown = probe(config(db, "nobody"), std::string("x"));
    EXPECT_EQ(unknown.outcome, Outcome::Authentication) << unknown.message;

    auto none = probe(config(db), std::nullopt);
    EXPECT_EQ(none.outcome, Outcome::MissingPassword) << none.message;

    // The right password, but PostgreSQL 15 gives nobody the right to create in public.
    auto no_create = probe(config(db), std::string("alice pw"));
    EXPECT_EQ(no_create.outcome, Outcome::NoRight) << no_create.message;
    EXPECT_NE(no_create.message.find("ne peut pas y creer le schema (droit CREATE sur le schema public)"),
              std::string::npos)
        << no_create.message;

    // PostgreSQL grants CONNECT to PUBLIC on every new database, so revoking it from alice alone
    // would take nothing away. This has to come after the no_create probe, which needs to get into
    // the same database.
    PgTestServer::exec("REVOKE CONNECT ON DATABASE " + db + " FROM PUBLIC");
    auto no_connect = probe(config(db), std::string("alice pw"));
    EXPECT_EQ(no_connect.outcome, Outcome::NoRight) << no_connect.message;
    EXPECT_NE(no_connect.message.find("droit CONNECT"), std::string::npos) << no_connect.message;

    // The password is right, and PostgreSQL authenticates before it looks the database up, so only
    // the missing name can fail here.
    auto missing = probe(config("no_such_base"), std::string("alice pw"));
    EXPECT_EQ(missing.outcome, Outcome::MissingDatabase) << missing.message;
}

TEST_F(StoreProbeTest, SchemaVersions)
{
    const std::string db = fresh_database();
    // With CREATE granted, the outcomes below come from the version and the table's rights, not
    // from the NoRight seen on a database where alice can create nothing.
    PgTestServer::exec("GRANT CREATE ON SCHEMA public TO " + alice(), db);
    // This one table is enough for the probe to answer Ready: it judges the schema by the stored
    // version. A probe that looked at other tables would need them created here.
    PgTestServer::exec("CREATE TABLE orsanel_schema (version BIGINT NOT NULL); INSERT INTO orsanel_schema VALUES (" +
                    std::to_string(SCHEMA_VERSION) + "); GRANT SELECT ON orsanel_schema TO " + alice(),
                db);
    auto same = probe(config(db), std::string("alice pw"));
    EXPECT_EQ(same.outcome, Outcome::Ready) << same.message;
    EXPECT_NE(same.message.find("schema a jour (version " + std::to_string(SCHEMA_VERSION) + ")"), std::string::npos);

    // The stored version stays at N and the program plays N - 1, so the database is the newer
    // side; with N + 1 below it becomes the older one.
    auto newer = probe(config(db), std::string("alice pw"), SCHEMA_VERSION - 1);
    EXPECT_EQ(newer.outcome, Outcome::SchemaNewer) << newer.message;
    EXPECT_EQ(newer.message.rfind("La base partagee a ete mise a jour par une version plus recente d'Orsanel : "
                                  "mettez Orsanel a jour avant d'y ecrire.",
                                  0),
              0u);

    // Older, and alice does not own the schema: the administrator must upgrade it.
    auto older = probe(config(db), std::string("alice pw"), SCHEMA_VERSION + 1);
    EXPECT_EQ(older.outcome, Outcome::SchemaOlder) << older.message;
    EXPECT_NE(older.message.find("l'administrateur (role orsanel_admin)"), std::string::npos) << older.message;
    // Same versions as for alice, but a role that may alter the schema: the message announces an
    // upgrade at start instead of sending the user to the administrator.
    auto older_owner = probe(config(db, ADMIN_USER), PgTestServer::admin_password(), SCHEMA_VERSION + 1);
    EXPECT_NE(older_owner.message.find("sera mis a jour au demarrage"), std::string::npos) << older_owner.message;

    // The table still exists and alice can still connect, so a version that cannot be read must
    // not pass for an empty database.
    PgTestServer::exec("REVOKE SELECT ON orsanel_schema FROM " + alice(), db);
    auto unreadable = probe(config(db), std::string("alice pw"));
    EXPECT_EQ(unreadable.outcome, Outcome::NoRight) << unreadable.message;

    // Tables but no orsanel_schema: the database belongs to something else, and must be reported
    // neither as empty nor as ready.
    const std::string foreign = fresh_database();
    PgTestServer::exec("CREATE TABLE invoices (id INT)", foreign);
    auto other = probe(config(foreign, ADMIN_USER), PgTestServer::admin_password());
    EXPECT_EQ(other.outcome, Outcome::ForeignDatabase) << other.message;
}

TEST_F(StoreProbeTest, PlainConnectionToARemoteHostRefusedBeforeAnyNetwork)
{
    auto remote = config("orsanel");
    // TEST-NET-1: were a packet sent, nothing would answer before the time-out.
    remote.host = "192.0.2.1";
    ProbeOptions options = default_probe_options();
    // Being asked at all is the failure. Returning true then ends the attempt instead of waiting
    // for the time-out.
    options.cancelled = [] {
        ADD_FAILURE() << "the connection was tried";
        return true;
    };
    auto refused = probe_store(remote, std::string("secret"), options);
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    EXPECT_EQ(refused.message.rfind("Mode TLS \"disable\" refuse pour le serveur distant \"192.0.2.1\"", 0), 0u)
        << refused.message;
}

// TLS on a server of this test's own: the shared one keeps its settings.
TEST_F(StoreProbeTest, TlsRequiredFromAServerWithoutItThenACertificateRefused)
{
    auto own = InterimPgServer::own();
    auto tls = config("postgres", InterimPgServer::ADMIN_USER);
    // config() filled in the port of the shared server; without this line the probe would go
    // there.
    tls.port = own->port();
    tls.sslmode = "require";
    auto unsupported = probe(tls, own->admin_password());
    EXPECT_EQ(unsupported.outcome, Outcome::TlsUnsupported) << unsupported.message;
    EXPECT_NE(unsupported.message.find("n'accepte pas les connexions chiffrees (TLS)"), std::string::npos);

    // A certificate signed by nobody the system trusts.
    const fs::path dir = test::make_temp_dir("tls");
    const std::string key = path_utf8(dir / "server.key");
    const std::string cert = path_utf8(dir / "server.crt");
    // PostgreSQL refuses a private key that others can read, hence mode 600, and the server's user
    // must be able to reach both files, hence the chown and the directory modes. The chown may
    // fail when the test does not run as root; a failure of any other step makes the command fail.
    // The common name equals the host probed, which verify-full needs later.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key +
                             " -out " + cert + " >/dev/null 2>&1 && chmod 644 " + cert + " && chmod 600 " + key +
                             " && (chown postgres " + key + " " + cert + " 2>/dev/null || true) && chmod 755 " +
                             path_utf8(dir) + " " + path_utf8(dir.parent_path());
    ASSERT_EQ(std::system(make.c_str()), 0);
    // One statement per call: ALTER SYSTEM cannot run in a transaction block, which several
    // statements sent together would form. The settings wait for the reload below.
    own->exec("ALTER SYSTEM SET ssl_cert_file = '" + cert + "'");
    own->exec("ALTER SYSTEM SET ssl_key_file = '" + key + "'");
    own->exec("ALTER SYSTEM SET ssl = on");
    own->exec("SELECT pg_reload_conf()");
    // The reload is asynchronous: wait until a TLS connection goes through.
    ProbeResult required;
    // At most 50 pauses of 100 ms, about 5 seconds besides the probes themselves. Any outcome
    // other than TlsUnsupported ends the loop, so an unexpected failure is reported at once rather
    // than retried.
    for (int i = 0; i < 50; ++i) {
        required = probe(tls, own->admin_password());
        if (required.outcome != Outcome::TlsUnsupported) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(required.outcome, Outcome::EmptyDatabase) << required.message;

    tls.sslmode = "verify-full";  // the system's certificates: ours is not among them
    // The server does speak TLS now, so a rejected certificate must give Tls and not
    // TlsUnsupported.
    auto refused = probe(tls, own->admin_password());
    EXPECT_EQ(refused.outcome, Outcome::Tls) << refused.message;
    EXPECT_EQ(refused.message.rfind("Connexion chiffree refusee : le certificat du serveur", 0), 0u) << refused.message;

    tls.root_certificate = cert;  // named by the user: accepted, the name matching 127.0.0.1
    auto trusted = probe(tls, own->admin_password());
    EXPECT_EQ(trusted.outcome, Outcome::EmptyDatabase) << trusted.message;
}

TEST_F(StoreProbeTest, StoppedServer)
{
    auto own = InterimPgServer::own();
    auto down_config = config("postgres", InterimPgServer::ADMIN_USER);
    down_config.port = own->port();
    // Starting a server and then stopping it yields a port on which this test knows that its
    // server no longer listens.
    own->stop();
    auto down = probe(down_config, own->admin_password());
    EXPECT_EQ(down.outcome, Outcome::Unreachable) << down.message;
    EXPECT_EQ(down.message.rfind("Serveur injoignable : \"postgres@127.0.0.1:" + std::to_string(own->port()), 0), 0u)
        << down.message;
}

}  // namespace
}  // namespace orsanel
