/*
 * Tests how the API key is stored, looked up and moved out of the plain settings table. Most tests
 * swap the system store for one in memory that counts writes and removals and can be told to fail;
 * settings live in a temporary database and the environment variables are cleared. The free
 * functions under test reach whichever backend is currently installed, so a nested scoped backend
 * changes what they see until its block ends. The last part exercises the real platform backend,
 * which differs between Windows and other systems.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/repositories/settings_repository.h"
#include "support/failing_credential_backend.h"
#include "support/memory_credential_backend.h"
#include "support/scoped_credential_backend.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#ifdef _WIN32
#include <windows.h>

#include "utils/wincred_backend.h"
#else
#include "utils/keychain_backend.h"
#endif

namespace orsanel {
namespace {

using test::FailingCredentialBackend;
using test::MemoryCredentialBackend;
using test::ScopedCredentialBackend;
using test::ScopedEnv;

// Default passed by setting(), so that a missing row can be told from a row holding empty text.
const char* const ABSENT = "(absent)";
// The part after the colon is the backend's own reason; the part before it tells a failed read
// from a failed write.
const char* const READ_FAILURE = "Gestionnaire d'identifiants indisponible : service indisponible";
const char* const WRITE_FAILURE = "Impossible d'enregistrer la cle dans Windows : service indisponible";

// Turns a store error into its text for comparison. Only CredentialStoreError is caught, so an
// exception of another type escapes and fails the test.
template <class F>
std::string store_error_of(F&& call)
{
    try {
        call();
    } catch (const CredentialStoreError& error) {
        return error.what();
    }
    return "(no error)";
}

// Member order matters: settings_ connects through db_, and installed_ takes memory_, so each must
// be declared after what it uses. Destruction runs the other way round.
class CredentialStoreTest : public ::testing::Test {
protected:
    CredentialStoreTest()
        : db_(test::make_temp_dir("keys") / "orsanel.db"),
          settings_(db_.connect()),
          memory_(std::make_shared<MemoryCredentialBackend>()),
          installed_(memory_)
    {
    }

    // Writes straight to the backend, so the text is not trimmed as set_api_key would do. It still
    // adds one to memory_->writes.
    void store(const std::string& secret) { memory_->write(SERVICE_NAME, ACCOUNT_NAME, secret); }
    std::optional<std::string> stored() const { return memory_->stored(SERVICE_NAME, ACCOUNT_NAME); }
    std::string setting(const char* key) const { return settings_.get(key, ABSENT); }

    Database db_;
    SettingsRepository settings_;
    std::shared_ptr<MemoryCredentialBackend> memory_;
    ScopedCredentialBackend installed_;
    // Both variables are unset during a test, so a key in the environment of the person running it
    // cannot change a result.
    ScopedEnv key_env_{"INSEE_API_KEY", std::nullopt};
    ScopedEnv token_env_{"INSEE_API_TOKEN", std::nullopt};
};

// Reading and writing the key.

TEST_F(CredentialStoreTest, EntryIsFiledUnderTheApplicationAndAccountNames)
{
    EXPECT_STREQ(SERVICE_NAME, "Orsanel");
    EXPECT_STREQ(ACCOUNT_NAME, "insee_api_key");
    set_api_key("abc");
    EXPECT_EQ(memory_->stored("Orsanel", "insee_api_key"), "abc");
}

TEST_F(CredentialStoreTest, SetTrimsAndGetReturnsTheKeyWithoutSpaces)
{
    set_api_key("  cle-123 \t");
    EXPECT_EQ(stored(), "cle-123");
    EXPECT_EQ(get_api_key(), "cle-123");

    // A key written with spaces by another program reads trimmed too.
    store("  autre  ");
    EXPECT_EQ(get_api_key(), "autre");
}

TEST_F(CredentialStoreTest, EmptyOrBlankTextDeletesTheEntry)
{
    set_api_key("cle");
    set_api_key("   ");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(get_api_key(), "");

    // Deleting again, with nothing stored, is no error.
    EXPECT_NO_THROW(set_api_key(""));
    // The blank text and the empty text each reach the backend as a removal, even though the
    // second finds nothing. The only write is "cle".
    EXPECT_EQ(memory_->removals, 2);
    EXPECT_EQ(memory_->writes, 1);
}

TEST_F(CredentialStoreTest, StoreFailuresCarryTheirFrenchMessages)
{
    memory_->fail_reads = true;
    EXPECT_EQ(store_error_of([] { get_api_key(); }), READ_FAILURE);
    memory_->fail_reads = false;
    memory_->fail_writes = true;
    EXPECT_EQ(store_error_of([] { set_api_key("cle"); }), WRITE_FAILURE);
    // An empty key is a removal, and its failure carries the same message as a failed write.
    EXPECT_EQ(store_error_of([] { set_api_key(""); }), WRITE_FAILURE);
}

TEST_F(CredentialStoreTest, NoStoreInThisInstallationIsAStoreError)
{
    // A null backend stands for an installation without a store. It hides the fixture's memory
    // store until the end of the test.
    ScopedCredentialBackend none(nullptr);
    const std::string read = store_error_of([] { get_api_key(); });
    const std::string write = store_error_of([] { set_api_key("cle"); });
    EXPECT_NE(read.find("n'est pas installe"), std::string::npos) << read;
    // With no backend at all, writing gives the same text as reading, without the usual write
    // prefix.
    EXPECT_EQ(write, read);
}

TEST_F(CredentialStoreTest, BackendNameNeverThrows)
{
    EXPECT_EQ(backend_name(), "memoire (tests)");
    {
        ScopedCredentialBackend none(nullptr);
        EXPECT_EQ(backend_name(), "indisponible");
    }
    {
        // Here a backend exists but fails, and the name is the same as with none.
        ScopedCredentialBackend failing(std::make_shared<FailingCredentialBackend>());
        EXPECT_EQ(backend_name(), "indisponible");
    }
}

// Resolution order.

struct ResolveCase {
    // Shown by SCOPED_TRACE when a case fails.
    const char* name;
    std::optional<std::string> store;  // nullopt: empty store
    // When true, reads throw although the store may hold a key.
    bool store_fails;
    std::optional<std::string> key_setting;    // nullopt: no row
    std::optional<std::string> token_setting;  // nullopt: no row
    std::optional<std::string> env_key;
    std::string expected;
};

TEST_F(CredentialStoreTest, ResolveTakesTheFirstNonEmptySource)
{
    // The order is store, key setting, token setting, environment. A blank source is passed over:
    // "   " in the key setting leads on to "token-key". A setting is returned with its spaces, as
    // " legacy ", while the environment value is trimmed, "  env-key " becoming "env-key".
    const ResolveCase cases[] = {
        {"environment last", std::nullopt, false, "", "", "  env-key ", "env-key"},
        {"store first", "store-key", false, "legacy-key", "token", "env", "store-key"},
        {"failing store skipped", "store-key", true, std::nullopt, "token-key", "env", "token-key"},
        {"key setting before token", std::nullopt, false, "legacy-key", "token-key", "env", "legacy-key"},
        {"settings as stored", std::nullopt, false, " legacy ", std::nullopt, std::nullopt, " legacy "},
        {"blank setting skipped", std::nullopt, false, "   ", "token-key", std::nullopt, "token-key"},
        {"nothing anywhere", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty value deletes the entry left by the previous case.
        set_api_key(c.store.value_or(""));
        memory_->fail_reads = c.store_fails;
        // Rows from the previous case must go, since nullopt means no row at all and not an empty
        // one.
        settings_.conn->execute("DELETE FROM app_settings");
        if (c.key_setting) settings_.set("insee_api_key", *c.key_setting);
        if (c.token_setting) settings_.set("insee_api_token", *c.token_setting);
        // Lives for one iteration and covers the fixture's unset variable.
        ScopedEnv env("INSEE_API_KEY", c.env_key);
        EXPECT_EQ(resolve_api_key(settings_), c.expected);
        memory_->fail_reads = false;
    }
}

TEST_F(CredentialStoreTest, ResolveWithoutAnyStoreUsesTheNextSources)
{
    ScopedCredentialBackend none(nullptr);
    settings_.set("insee_api_token", "token-key");
    EXPECT_EQ(resolve_api_key(settings_), "token-key");
}

// Legacy key migration at start-up.

TEST_F(CredentialStoreTest, StartupMovesADifferentLegacyKeyIntoTheStoreAndEmptiesTheSettings)
{
    // Until the migration the store wins the lookup, yet the migration lets the differing legacy
    // key replace it.
    store("store-key");
    settings_.set("insee_api_key", "legacy-key");
    EXPECT_EQ(resolve_api_key(settings_), "store-key");

    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(stored(), "legacy-key");
    EXPECT_EQ(setting("insee_api_key"), "");
    // This row did not exist before; emptying creates it with empty text, so the result is "" and
    // not ABSENT.
    EXPECT_EQ(setting("insee_api_token"), "");
}

TEST_F(CredentialStoreTest, StartupTakesTheTokenSettingWhenTheKeySettingIsEmpty)
{
    settings_.set("insee_api_key", "");
    settings_.set("insee_api_token", "token-key");
    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(stored(), "token-key");
    EXPECT_EQ(setting("insee_api_key"), "");
    EXPECT_EQ(setting("insee_api_token"), "");
}

TEST_F(CredentialStoreTest, StartupWithAStoredKeyAndNoLegacyKeyEmptiesTheSettings)
{
    store("store-key");
    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(stored(), "store-key");
    EXPECT_EQ(memory_->writes, 1);  // the test's own write only
    EXPECT_EQ(setting("insee_api_key"), "");
    EXPECT_EQ(setting("insee_api_token"), "");
}

TEST_F(CredentialStoreTest, StartupWithNothingAnywhereWritesNothing)
{
    // With neither a stored nor a legacy key the settings are left untouched, so no empty rows
    // appear.
    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(memory_->writes + memory_->removals, 0);
    EXPECT_EQ(setting("insee_api_key"), ABSENT);
    EXPECT_EQ(setting("insee_api_token"), ABSENT);
}

TEST_F(CredentialStoreTest, StartupWithAnUnavailableStoreRaisesAndKeepsTheSettings)
{
    ScopedCredentialBackend failing(std::make_shared<FailingCredentialBackend>("pas de bus"));
    settings_.set("insee_api_token", "token-key");
    // The text is the read message, not the write one: the store is read before anything is moved.
    EXPECT_EQ(store_error_of([&] { migrate_legacy_api_key_at_startup(settings_); }),
              "Gestionnaire d'identifiants indisponible : pas de bus");
    EXPECT_EQ(setting("insee_api_token"), "token-key");
    EXPECT_EQ(setting("insee_api_key"), ABSENT);
    // The key stays usable, because the lookup skips the failing store and finds the token setting
    // that was kept.
    EXPECT_EQ(resolve_api_key(settings_), "token-key");
}

TEST_F(CredentialStoreTest, StartupWithAFailingWriteRaisesAndKeepsTheSettings)
{
    // Reads still work, so the migration gets as far as the write. The plain copy must survive,
    // being the only one left.
    memory_->fail_writes = true;
    settings_.set("insee_api_key", "legacy-key");
    EXPECT_EQ(store_error_of([&] { migrate_legacy_api_key_at_startup(settings_); }), WRITE_FAILURE);
    EXPECT_EQ(setting("insee_api_key"), "legacy-key");
}

TEST_F(CredentialStoreTest, TrimmedLegacyKeyStaysAtStartupButGoesFromTheSettingsPage)
{
    settings_.set("insee_api_key", "  legacy-key  ");
    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(stored(), "legacy-key");
    // The store's key differs from the legacy text, so start-up keeps the plain copy.
    EXPECT_EQ(setting("insee_api_key"), "  legacy-key  ");

    // From the same state the settings page does empty both rows, once the store holds the trimmed
    // key.
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "legacy-key");
    EXPECT_EQ(stored(), "legacy-key");
    EXPECT_EQ(setting("insee_api_key"), "");
    EXPECT_EQ(setting("insee_api_token"), "");
}

TEST_F(CredentialStoreTest, BlankLegacyKeyNeverDeletesTheStoredKey)
{
    store("store-key");
    // Passing blank text to set_api_key deletes the entry, so a migration that forwarded this
    // value would lose "store-key".
    settings_.set("insee_api_key", "   ");
    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(stored(), "store-key");
    EXPECT_EQ(setting("insee_api_key"), "");
}

// Legacy key migration from the settings page.

TEST_F(CredentialStoreTest, SettingsPageMovesTheLegacyKeyAndShowsWhatTheStoreHolds)
{
    store("store-key");
    // As at start-up, a legacy token replaces a different stored key, and the returned text is the
    // new one.
    settings_.set("insee_api_token", "token-key");
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "token-key");
    EXPECT_EQ(stored(), "token-key");
    EXPECT_EQ(setting("insee_api_key"), "");
    EXPECT_EQ(setting("insee_api_token"), "");
}

TEST_F(CredentialStoreTest, SettingsPageShowsTheStoredKeyAndEmptiesTheSettings)
{
    store("store-key");
    settings_.set("insee_api_key", "");
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "store-key");
    EXPECT_EQ(setting("insee_api_key"), "");
    EXPECT_EQ(setting("insee_api_token"), "");
}

TEST_F(CredentialStoreTest, SettingsPageIgnoresStoreFailuresAndShowsTheLegacyKey)
{
    // Unlike start-up, the page swallows the store error and returns the legacy key. The row is
    // kept, since nothing was saved elsewhere.
    ScopedCredentialBackend failing(std::make_shared<FailingCredentialBackend>());
    settings_.set("insee_api_key", "legacy-key");
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "legacy-key");
    EXPECT_EQ(setting("insee_api_key"), "legacy-key");
}

TEST_F(CredentialStoreTest, SettingsPageShowsTheLegacyKeyWhenOnlyTheWriteFails)
{
    // The store can be read and holds another key, but the legacy one is shown because it could
    // not be moved.
    store("store-key");
    memory_->fail_writes = true;
    settings_.set("insee_api_key", "legacy-key");
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "legacy-key");
    EXPECT_EQ(setting("insee_api_key"), "legacy-key");
}

TEST_F(CredentialStoreTest, SettingsPageFallsBackToTheEnvironment)
{
    // The value is trimmed for display only: it is copied neither to the settings nor to the
    // store.
    ScopedEnv env("INSEE_API_TOKEN", " env-token ");
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "env-token");
    EXPECT_EQ(setting("insee_api_key"), ABSENT);
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(CredentialStoreTest, TheKeyNeverReachesTheSettingsTable)
{
    set_api_key("secret-xyz");
    EXPECT_EQ(resolve_api_key(settings_), "secret-xyz");
    migrate_legacy_api_key_at_startup(settings_);
    EXPECT_EQ(migrate_legacy_api_key_for_settings_page(settings_), "secret-xyz");
    // Each remaining row is searched for the key as a substring, so a copy with added text would
    // be found too.
    for (const auto& row : settings_.conn->query("SELECT key, value FROM app_settings")) {
        EXPECT_EQ(row.text("value").find("secret-xyz"), std::string::npos) << row.text("key");
    }
}

#ifdef _WIN32

// The Windows credential manager itself (Wine's under the cross build), under a service name of
// the test's own so that the user's key is never touched.
class WinCredBackendTest : public ::testing::Test {
protected:
    // The process id keeps test runs that overlap from sharing entries.
    const std::string service_ = "Orsanel test " + std::to_string(GetCurrentProcessId());
    WinCredBackend backend_;
    // Entries outlive the process, so both accounts are removed after each test, whether or not it
    // wrote them.
    void TearDown() override
    {
        for (const char* account : {"a", "b"}) backend_.remove(service_, account);
    }
};

TEST_F(WinCredBackendTest, StoresReplacesAndRemovesByServiceAndAccount)
{
    EXPECT_EQ(backend_.read(service_, "a"), std::nullopt);
    // A step writes or removes one account, then both are read back, so a change that spilled over
    // to the other account would show. Removing "a" must leave "autre" under "b".
    struct Step {
        const char* account;
        std::optional<std::string> write;  // nullopt: remove
        std::optional<std::string> expect_a;
        std::optional<std::string> expect_b;
    };
    const std::string accented = "cl\xc3\xa9-\xe2\x82\xac-\xe6\x97\xa5";  // UTF-8 kept byte for byte
    const std::vector<Step> steps = {
        {"a", "premiere", "premiere", std::nullopt},
        {"a", accented, accented, std::nullopt},
        {"b", "autre", accented, "autre"},
        {"a", std::nullopt, std::nullopt, "autre"},
        {"a", std::nullopt, std::nullopt, "autre"},  // removing a missing entry is no error
        {"b", std::string(WinCredBackend::MAX_SECRET_BYTES, 'x'), std::nullopt,
         std::string(WinCredBackend::MAX_SECRET_BYTES, 'x')},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.write) {
            backend_.write(service_, step.account, *step.write);
        } else {
            backend_.remove(service_, step.account);
        }
        EXPECT_EQ(backend_.read(service_, "a"), step.expect_a) << "step " << i;
        EXPECT_EQ(backend_.read(service_, "b"), step.expect_b) << "step " << i;
    }
}

TEST_F(WinCredBackendTest, RefusesAnOversizedSecretAndKeepsTheStoredOne)
{
    backend_.write(service_, "a", "gardee");
    std::string error;
    try {
        // One byte over the limit. The last step of the previous test stores exactly
        // MAX_SECRET_BYTES, so the two tests pin the boundary from both sides.
        backend_.write(service_, "a", std::string(WinCredBackend::MAX_SECRET_BYTES + 1, 'x'));
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "le secret depasse 2560 octets, la limite du gestionnaire d'identifiants");
    EXPECT_EQ(backend_.read(service_, "a"), "gardee");
}

TEST_F(WinCredBackendTest, AnswersFromAnyThreadThroughTheStoreInterface)
{
    backend_.write(service_, "a", "depuis le fil principal");
    std::optional<std::string> seen;
    // The worker writes seen and the main thread reads it only after join, so the two accesses
    // cannot overlap.
    std::thread worker([&] { seen = backend_.read(service_, "a"); });
    worker.join();
    EXPECT_EQ(seen, "depuis le fil principal");
    EXPECT_EQ(WinCredBackend::target_name(service_, "a"), service_ + "/a");
}

#else

// The platform store without a D-Bus session bus: it must fail at once, never hang.

TEST(KeychainBackendWithoutBus, FailsFastAndIsNamedUnavailable)
{
    // A session bus can be found through its address, through the display or through a socket in
    // the runtime directory. The first two are unset and the third points to a fresh directory, so
    // none leads to a bus.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", path_utf8(test::make_temp_dir("no-bus")));
    ScopedCredentialBackend keychain(std::make_shared<KeychainBackend>());

    EXPECT_EQ(backend_name(), "indisponible");
    const std::string read = store_error_of([] { get_api_key(); });
    // rfind with position 0 matches only at the start, so the message may go on with further
    // detail.
    EXPECT_EQ(read.rfind("Gestionnaire d'identifiants indisponible : aucun bus de session D-Bus", 0), 0u) << read;
    const std::string write = store_error_of([] { set_api_key("cle"); });
    EXPECT_EQ(write.rfind("Impossible d'enregistrer la cle dans Windows : aucun bus de session D-Bus", 0), 0u) << write;
}

TEST(KeychainBackendThread, RefusesCallsFromAnotherThread)
{
    // Built on the test's main thread and then used from a worker, which the backend must refuse.
    KeychainBackend backend;
    std::string error;
    std::thread worker([&] {
        // The exception has to be caught inside the worker, since one that leaves a thread's
        // function ends the whole program.
        try {
            backend.read(SERVICE_NAME, ACCOUNT_NAME);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(error, "appel hors du fil principal de l'application");
}

#endif

}  // namespace
}  // namespace orsanel
