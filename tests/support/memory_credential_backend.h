#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "utils/credential_backend.h"

namespace orsanel::test {

// A credential store held in memory. Each operation can be made to fail with `failure` as the
// store's error text, to reach the "store fails while reading/writing" paths.
class MemoryCredentialBackend : public CredentialBackend {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    void write(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;
    std::string name() const override;

    // The stored secret as written, or nullopt.
    std::optional<std::string> stored(const std::string& service, const std::string& account) const;

    bool fail_reads = false;
    bool fail_writes = false;  // writes and removals
    std::string failure = "service indisponible";
    int reads = 0;
    int writes = 0;
    int removals = 0;

private:
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace orsanel::test
