#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/store_config.h"

namespace orsanel {

// What "Tester la connexion" found, with the French message the settings tab shows unchanged.
struct ProbeResult {
    enum class Outcome {
        Ready,            // connected, schema of this program's version
        EmptyDatabase,    // connected, nothing yet: the schema will be made at start-up
        SchemaOlder,      // connected, the schema will be upgraded (or needs the administrator)
        SchemaNewer,      // connected, written by a newer program: read-only here
        Refused,          // the address itself is refused (the TLS rule, a missing field): no network
        Unreachable,      // no server answers there (down, refused, unknown host, time-out)
        MissingPassword,  // the server asks for a password and none was given
        Authentication,   // the password (or the role) refused
        NoRight,          // no CONNECT on the database, or no right to make the schema
        MissingDatabase,  // the database does not exist
        Tls,              // the server's certificate refused
        TlsUnsupported,   // the server speaks no TLS while TLS was required
        ForeignDatabase,  // tables there, none of Orsanel's
        Cancelled,
        Failed,           // anything else, libpq's text given
    };
    Outcome outcome = Outcome::Failed;
    std::string message;
    // True when the program could start on this server (perhaps read-only).
    bool usable() const
    {
        return outcome == Outcome::Ready || outcome == Outcome::EmptyDatabase || outcome == Outcome::SchemaNewer ||
               outcome == Outcome::SchemaOlder;
    }
};

struct ProbeOptions {
    // The schema version this program makes (SCHEMA_VERSION); a parameter for the tests.
    std::int64_t program_version;
    // Checked every fraction of a second while the connection is tried.
    std::function<bool()> cancelled;
    int timeout_ms = 10000;
};

// Connects once with libpq (the conninfo, then the password as its own parameter), says what
// failed, then reads the rights and the schema's version. Never on the interface thread: it
// waits on the network for up to the time-out. Never throws.
ProbeResult probe_store(const ServerConnection& server, const ProbeOptions& options);

// The same from the settings tab's fields: the TLS rule first (refused before any network), and
// `password` when one was typed, else libpq's own sources.
ProbeResult probe_store(const StoreConfig& config, const std::optional<std::string>& password,
                        const ProbeOptions& options);

// probe_store with this program's schema version.
ProbeOptions default_probe_options();

}  // namespace orsanel
