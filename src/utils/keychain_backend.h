#pragma once

#include <chrono>

#include "utils/credential_backend.h"

namespace orsanel {

// The platform's credential store through QtKeychain: Windows Credential Manager on Windows,
// the D-Bus Secret Service (gnome-keyring, KWallet) on Linux. Never falls back to a plain-text
// file.
//
// Thread: call it only from the thread of the Qt application object, which must exist; each
// call waits for its job in a local event loop (user input held back), at most `timeout`.
// On Linux, when no D-Bus session bus can be reached (no address, no user bus socket, no
// display to start one from) every call fails at once, without starting a job.
class KeychainBackend : public CredentialBackend {
public:
    explicit KeychainBackend(std::chrono::milliseconds timeout = default_timeout());

    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    void write(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;
    std::string name() const override;

    // Long enough for a user to answer the store's unlock prompt when there is a screen,
    // short otherwise.
    static std::chrono::milliseconds default_timeout();

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace orsanel
