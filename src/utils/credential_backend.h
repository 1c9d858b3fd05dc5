#pragma once

#include <optional>
#include <string>

namespace orsanel {

// One secret store of the platform, reached by service and account name. Implementations
// report any failure by throwing a std::exception whose text is the store's own message;
// the credential store module turns it into a CredentialStoreError.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;

    // The stored secret, or std::nullopt when the store has no entry for the pair.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    // Stores `secret`, replacing any earlier one.
    virtual void write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removes the entry; an entry that does not exist is no error.
    virtual void remove(const std::string& service, const std::string& account) = 0;
    // A short technical name of the store; throws when it cannot be named.
    virtual std::string name() const = 0;
};

}  // namespace orsanel
