// Against a real Secret Service: run through run_with_keyring.sh, which starts a private D-Bus
// session with an unlocked gnome-keyring in a temporary home folder.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include "support/scoped_credential_backend.h"
#include "utils/credential_store.h"
#include "utils/keychain_backend.h"

namespace orsanel {
namespace {

using test::ScopedCredentialBackend;

// The default -1 is what secret_tool() returns when the program did not start or did not end in
// time, so such a run cannot pass for exit code 0.
struct ToolResult {
    int exit_code = -1;
    std::string output;
};

// Runs secret-tool, the Secret Service's own command-line client, as another process would.
ToolResult secret_tool(const QStringList& arguments, const std::string& input = {})
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    if (!process.waitForStarted(10000)) return {};
    process.write(QByteArray::fromStdString(input));
    // Closing the channel gives the end of input that `secret-tool store` waits for, since it
    // reads the secret from standard input.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        // kill() does not wait, so this second wait lets the process end before its QProcess is
        // destroyed.
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

ToolResult lookup_entry()
{
    // Matches on the attributes `server` and `user`, so an entry made by KeychainBackend is found
    // only if it carries the service and account under those names.
    return secret_tool({"lookup", "server", SERVICE_NAME, "user", ACCOUNT_NAME});
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Without the marker the test is skipped before backend_ is filled, so no entry is written
        // or cleared in whatever keyring the current session has.
        if (!std::getenv("ORSANEL_KEYRING_SESSION")) {
            GTEST_SKIP() << "needs the private keyring session of tests/keyring/run_with_keyring.sh";
        }
        ASSERT_TRUE(bus && *bus) << "the keyring session has no D-Bus address";
        backend_.emplace(std::make_shared<KeychainBackend>());
        // Start from an empty entry whatever an earlier run left.
        ASSERT_NO_THROW(set_api_key(""));
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown() even when SetUp() skipped or failed, and backend_ is then
        // still empty if a check stopped it.
        if (backend_) {
            EXPECT_NO_THROW(set_api_key(""));
        }
    }

    std::optional<ScopedCredentialBackend> backend_;
};

TEST_F(KeyringTest, WritesReadsBackAndDeletesTheKey)
{
    KeychainBackend keychain;
    EXPECT_EQ(keychain.read(SERVICE_NAME, ACCOUNT_NAME), std::nullopt);

    keychain.write(SERVICE_NAME, ACCOUNT_NAME, "cle-\u00e9t\u00e9-123");
    EXPECT_EQ(keychain.read(SERVICE_NAME, ACCOUNT_NAME), "cle-\u00e9t\u00e9-123");
    const ToolResult seen = lookup_entry();
    EXPECT_EQ(seen.exit_code, 0);
    // The exact match holds because secret-tool adds a newline only when it writes to a terminal,
    // not to a pipe.
    EXPECT_EQ(seen.output, "cle-\u00e9t\u00e9-123");

    // Writing again replaces the secret.
    keychain.write(SERVICE_NAME, ACCOUNT_NAME, "deuxieme");
    EXPECT_EQ(keychain.read(SERVICE_NAME, ACCOUNT_NAME), "deuxieme");

    keychain.remove(SERVICE_NAME, ACCOUNT_NAME);
    EXPECT_EQ(keychain.read(SERVICE_NAME, ACCOUNT_NAME), std::nullopt);
    EXPECT_NE(lookup_entry().exit_code, 0);
    // Deleting what is not there is no error.
    EXPECT_NO_THROW(keychain.remove(SERVICE_NAME, ACCOUNT_NAME));
}

TEST_F(KeyringTest, ApiKeyGoesThroughTheStoreTrimmed)
{
    EXPECT_EQ(backend_name(), "QtKeychain (Secret Service D-Bus)");
    EXPECT_EQ(get_api_key(), "");

    // The lookup below sees the bare "insee-key-42", which shows that the spaces and the newline
    // go before the write and not just on reading.
    set_api_key("  insee-key-42 \n");
    EXPECT_EQ(get_api_key(), "insee-key-42");
    EXPECT_EQ(lookup_entry().output, "insee-key-42");

    // A blank key trims to an empty one, which deletes the entry rather than storing an empty
    // secret: the lookup then fails.
    set_api_key("   ");
    EXPECT_EQ(get_api_key(), "");
    EXPECT_NE(lookup_entry().exit_code, 0);
}

TEST_F(KeyringTest, ReadsAKeyStoredByAnotherProgram)
{
    // This write bypasses set_api_key(), so the spaces around the secret do reach the keyring and
    // get_api_key() has to trim them itself.
    const ToolResult stored = secret_tool({"store", "--label=Orsanel", "server", SERVICE_NAME, "user", ACCOUNT_NAME,
                                           "type", "plaintext"},
                                          " cle-externe ");
    ASSERT_EQ(stored.exit_code, 0);
    EXPECT_EQ(get_api_key(), "cle-externe");
}

}  // namespace
}  // namespace orsanel
