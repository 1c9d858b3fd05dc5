#pragma once

#include <memory>
#include <utility>

#include "utils/credential_store.h"

namespace orsanel::test {

// Installs a credential store for the life of a test and puts the previous one back.
class ScopedCredentialBackend {
public:
    explicit ScopedCredentialBackend(std::shared_ptr<CredentialBackend> backend)
        : previous_(set_credential_backend(std::move(backend)))
    {
    }
    ~ScopedCredentialBackend() { set_credential_backend(previous_); }
    ScopedCredentialBackend(const ScopedCredentialBackend&) = delete;
    ScopedCredentialBackend& operator=(const ScopedCredentialBackend&) = delete;

private:
    std::shared_ptr<CredentialBackend> previous_;
};

}  // namespace orsanel::test
