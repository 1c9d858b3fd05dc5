#pragma once

#include <cstddef>

#include "utils/credential_backend.h"

namespace orsanel {

// The Windows Credential Manager reached directly through the credential API (CredWriteW,
// CredReadW, CredDeleteW): one generic credential per service and account, kept for the user on
// this machine only (never roamed). Built on Windows only; any thread may call it.
class WinCredBackend : public CredentialBackend {
public:
    // The credential manager refuses larger secrets (CRED_MAX_CREDENTIAL_BLOB_SIZE).
    static constexpr std::size_t MAX_SECRET_BYTES = 5 * 512;

    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    void write(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;
    std::string name() const override;

    // The entry's name in the credential manager: "service/account".
    static std::string target_name(const std::string& service, const std::string& account);
};

}  // namespace orsanel
