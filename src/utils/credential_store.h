#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/credential_backend.h"
#include "utils/environment.h"

namespace orsanel {

class SettingsRepository;

// The API key's entry in the operating system's credential store.
inline constexpr const char* SERVICE_NAME = settings::APP_NAME;
inline constexpr const char* ACCOUNT_NAME = "insee_api_key";
// The team server's password (store.json names the server), its own entry beside the key.
inline constexpr const char* DATABASE_PASSWORD_ACCOUNT = "database_password";

// The two settings where earlier versions kept the key in the clear.
inline constexpr const char* LEGACY_KEY_SETTING = "insee_api_key";
inline constexpr const char* LEGACY_TOKEN_SETTING = "insee_api_token";

// Any failure of the credential store, with a French message shown or logged unchanged.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every function below runs on the interface thread (the main thread in scheduled mode). The
// key itself never goes to the log or to the database.

// The stored key without surrounding white space, or empty text when there is no entry.
// Throws CredentialStoreError.
std::string get_api_key();

// Stores `value` trimmed; empty text (after trimming) deletes the entry, and deleting an entry
// that does not exist is no error. Throws CredentialStoreError.
void set_api_key(const std::string& value);

// The team server's password as stored (white space is part of a password), or nothing when
// there is no entry. Throws CredentialStoreError.
std::optional<std::string> get_database_password();

// Stores `value` unchanged; empty text deletes the entry. Throws CredentialStoreError.
void set_database_password(const std::string& value);

// A short technical name of the store in use, or "indisponible". Never throws.
std::string backend_name();

// The key to use: the store's, else the setting insee_api_key, else insee_api_token, else the
// environment's; empty text when none has one. Settings are returned as stored. A store
// failure counts as an empty store. Database errors pass through.
std::string resolve_api_key(const SettingsRepository& settings);

// Legacy key migration at interactive start: moves a plain key left in the settings into the
// store, then empties both legacy settings once the store holds that same key. Throws
// CredentialStoreError when the store fails; the legacy settings are then left as they are.
void migrate_legacy_api_key_at_startup(SettingsRepository& settings);

// Legacy key migration when the settings page fills its key field: moves a plain key into the
// store and empties both legacy settings as soon as the store holds a key. Returns the key the
// page shows: the store's, else the legacy key, else the environment's. Store failures are
// ignored (the legacy settings then stay as they are).
std::string migrate_legacy_api_key_for_settings_page(SettingsRepository& settings);

// The store in use: the platform's (created on first use) unless another one was installed.
std::shared_ptr<CredentialBackend> credential_backend();

// Installs `backend` and returns the one it replaces; nullptr means that no credential store is
// available in this installation. Meant for tests, on the interface thread.
std::shared_ptr<CredentialBackend> set_credential_backend(std::shared_ptr<CredentialBackend> backend);

}  // namespace orsanel
