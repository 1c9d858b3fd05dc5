/*
 * Secrets live in a map keyed by the service and account pair. Each read, write or removal is
 * counted before the failure switch is tested, so the counters tell how often the store was asked,
 * not how often it succeeded, and a refused change leaves the map as it was.
 */
#include "support/memory_credential_backend.h"

#include <stdexcept>

namespace orsanel::test {

std::optional<std::string> MemoryCredentialBackend::read(const std::string& service, const std::string& account)
{
    ++reads;
    if (fail_reads) throw std::runtime_error(failure);
    return stored(service, account);
}

void MemoryCredentialBackend::write(const std::string& service, const std::string& account, const std::string& secret)
{
    ++writes;
    if (fail_writes) throw std::runtime_error(failure);
    entries_[{service, account}] = secret;
}

void MemoryCredentialBackend::remove(const std::string& service, const std::string& account)
{
    ++removals;
    if (fail_writes) throw std::runtime_error(failure);
    entries_.erase({service, account});
}

std::string MemoryCredentialBackend::name() const { return "memoire (tests)"; }

// Goes past the counters and the failure switches, so a test can look at the map even while reads
// are set to fail.
std::optional<std::string> MemoryCredentialBackend::stored(const std::string& service, const std::string& account) const
{
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

}  // namespace orsanel::test
