/*
 * Each override ignores its arguments and throws std::runtime_error with the text `failure` holds
 * at the time of the call, so changing that field changes the next error.
 */
#include "support/failing_credential_backend.h"

#include <stdexcept>

namespace orsanel::test {

std::optional<std::string> FailingCredentialBackend::read(const std::string&, const std::string&)
{
    throw std::runtime_error(failure);
}

void FailingCredentialBackend::write(const std::string&, const std::string&, const std::string&)
{
    throw std::runtime_error(failure);
}

void FailingCredentialBackend::remove(const std::string&, const std::string&) { throw std::runtime_error(failure); }

std::string FailingCredentialBackend::name() const { throw std::runtime_error(failure); }

}  // namespace orsanel::test
