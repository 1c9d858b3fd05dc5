#pragma once

#include <string>
#include <utility>

#include "utils/credential_backend.h"

namespace orsanel::test {

// A credential store that is there but fails every operation, naming itself included, with
// `failure` as its error text.
class FailingCredentialBackend : public CredentialBackend {
public:
    explicit FailingCredentialBackend(std::string failure = "aucun service de trousseau") : failure(std::move(failure)) {}

    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    void write(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;
    std::string name() const override;

    std::string failure;
};

}  // namespace orsanel::test
