/*
 * Keeps the API key and the database password in the platform's secret store, and moves an API key
 * left in the settings table into it. Reads and writes go through one process-wide backend,
 * created on first use or replaced by the caller, and backend failures come out as
 * CredentialStoreError. Key lookup tries the store, then the two legacy settings, then the
 * environment. Both migrations share the same move step but differ when the store fails: the
 * start-up one throws, the settings page one falls back to another key.
 */
#include "utils/credential_store.h"

#include <mutex>

#include "database/repositories/settings_repository.h"
#include "utils/helpers.h"
#ifdef _WIN32
#include "utils/wincred_backend.h"
#else
#include "utils/keychain_backend.h"
#endif

namespace orsanel {

namespace {

struct BackendSlot {
    std::mutex mutex;
    // Kept apart from the pointer so that a null backend set on purpose stays "no store" instead
    // of being replaced by the platform's default.
    bool chosen = false;
    std::shared_ptr<CredentialBackend> backend;
};

BackendSlot& slot()
{
    static BackendSlot s;
    return s;
}

const char* const MISSING_STORE_MESSAGE =
    "Le module de stockage securise des identifiants n'est pas installe : la cle API ne peut pas etre conservee.";

std::shared_ptr<CredentialBackend> require_backend()
{
    auto backend = credential_backend();
    if (!backend) throw CredentialStoreError(MISSING_STORE_MESSAGE);
    return backend;
}

// Writes `secret` into the account's entry; empty text removes the entry.
void store_or_remove(const char* account, const std::string& secret, const char* failure)
{
    // Outside the try, so the missing-store message is not prefixed with the failure text.
    auto backend = require_backend();
    try {
        if (secret.empty()) {
            backend->remove(SERVICE_NAME, account);
        } else {
            backend->write(SERVICE_NAME, account, secret);
        }
    } catch (const std::exception& error) {
        throw CredentialStoreError(failure + std::string(error.what()));
    }
}

// A setting's text counts as a key only when it holds more than white space.
bool holds_key(const std::string& text) { return !trim(text).empty(); }

std::string legacy_api_key(const SettingsRepository& settings)
{
    std::string key = settings.get(LEGACY_KEY_SETTING);
    // The second setting counts only when the first is blank. The result may itself be blank, so
    // callers test it again with holds_key.
    if (!holds_key(key)) key = settings.get(LEGACY_TOKEN_SETTING);
    return key;
}

void clear_legacy_settings(SettingsRepository& settings)
{
    settings.set(LEGACY_KEY_SETTING, "");
    settings.set(LEGACY_TOKEN_SETTING, "");
}

// The steps shared by both migrations: the legacy key, and the store's key after moving the
// legacy key into it when they differ. Throws CredentialStoreError.
struct MigrationState {
    std::string legacy;
    std::string secure;
};

void move_legacy_key(MigrationState& state)
{
    // The legacy key wins over a different key in the store. The store is read again after the
    // write, so that callers judge what it really holds before they erase the plain copies.
    state.secure = get_api_key();
    if (holds_key(state.legacy) && state.legacy != state.secure) {
        set_api_key(state.legacy);
        state.secure = get_api_key();
    }
}

}  // namespace

std::shared_ptr<CredentialBackend> credential_backend()
{
    BackendSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.chosen) {
#ifdef _WIN32
        s.backend = std::make_shared<WinCredBackend>();
#else
        s.backend = std::make_shared<KeychainBackend>();
#endif
        s.chosen = true;
    }
    // The caller gets its own shared pointer, so a backend replaced meanwhile stays alive until
    // that caller is done.
    return s.backend;
}

std::shared_ptr<CredentialBackend> set_credential_backend(std::shared_ptr<CredentialBackend> backend)
{
    // Must come before the lock below: credential_backend takes the same non-recursive mutex and
    // would deadlock. It also means the default backend is created and returned when none was
    // chosen yet.
    auto previous = credential_backend();
    BackendSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.backend = std::move(backend);
    s.chosen = true;
    return previous;
}

std::string get_api_key()
{
    auto backend = require_backend();
    std::optional<std::string> stored;
    try {
        stored = backend->read(SERVICE_NAME, ACCOUNT_NAME);
    } catch (const std::exception& error) {
        throw CredentialStoreError(std::string("Gestionnaire d'identifiants indisponible : ") + error.what());
    }
    // No entry and a blank entry both give an empty string; only a failing store throws.
    return stored ? trim(*stored) : std::string();
}

void set_api_key(const std::string& value)
{
    // Trimmed first, so a value of spaces alone removes the entry.
    store_or_remove(ACCOUNT_NAME, trim(value), "Impossible d'enregistrer la cle dans Windows : ");
}

std::optional<std::string> get_database_password()
{
    auto backend = require_backend();
    try {
        auto stored = backend->read(SERVICE_NAME, DATABASE_PASSWORD_ACCOUNT);
        // An empty entry counts as no password. Unlike the API key, the text is not trimmed, since
        // spaces may belong to a password.
        if (stored && stored->empty()) return std::nullopt;
        return stored;
    } catch (const std::exception& error) {
        throw CredentialStoreError(std::string("Gestionnaire d'identifiants indisponible : ") + error.what());
    }
}

void set_database_password(const std::string& value)
{
    store_or_remove(DATABASE_PASSWORD_ACCOUNT, value, "Impossible d'enregistrer le mot de passe du serveur : ");
}

std::string backend_name()
{
    try {
        // Uses credential_backend rather than require_backend, as a missing store is an answer
        // here, not an error.
        auto backend = credential_backend();
        if (!backend) return "indisponible";
        std::string name = trim(backend->name());
        return name.empty() ? std::string("indisponible") : name;
    } catch (...) {
        return "indisponible";
    }
}

std::string resolve_api_key(const SettingsRepository& settings)
{
    try {
        if (std::string key = get_api_key(); !key.empty()) return key;
    } catch (const CredentialStoreError&) {
        // An unavailable store counts as an empty one: the next source is tried.
    }
    if (std::string key = settings.get(LEGACY_KEY_SETTING); holds_key(key)) return key;
    if (std::string key = settings.get(LEGACY_TOKEN_SETTING); holds_key(key)) return key;
    return settings::env_api_key();
}

void migrate_legacy_api_key_at_startup(SettingsRepository& settings)
{
    MigrationState state{legacy_api_key(settings), {}};
    // A store failure leaves here as an exception, before any setting is cleared.
    move_legacy_key(state);
    // Only a store that now holds exactly the legacy text lets the plain copies go.
    if (!state.secure.empty() && (!holds_key(state.legacy) || state.secure == state.legacy)) {
        clear_legacy_settings(settings);
    }
}

std::string migrate_legacy_api_key_for_settings_page(SettingsRepository& settings)
{
    MigrationState state{legacy_api_key(settings), {}};
    try {
        move_legacy_key(state);
        if (!state.secure.empty()) {
            clear_legacy_settings(settings);
            return state.secure;
        }
    } catch (const CredentialStoreError&) {
        // The page still shows a usable key; the legacy settings stay for a later try.
    }
    // Reached when the store failed or holds no key: with "abc" in the settings and a store that
    // throws, the page gets "abc" and the settings stay untouched.
    if (holds_key(state.legacy)) return state.legacy;
    return settings::env_api_key();
}

}  // namespace orsanel
