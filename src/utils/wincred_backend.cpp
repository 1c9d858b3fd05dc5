/*
 * Stores, reads and deletes secrets as generic credentials through the Windows credential API.
 * Each operation builds the same target name, converts it to UTF-16 and makes one API call. A
 * missing entry is an ordinary outcome for read and remove; other failures become a
 * std::runtime_error carrying the Windows code and message. Buffers that held the secret for the
 * API are zeroed before they are released.
 */
#include "utils/wincred_backend.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include <windows.h>
#include <wincred.h>

namespace orsanel {

namespace {

// UTF-8 and UTF-16 through the system itself: the credential API is wide, our text UTF-8.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted, so the
    // result holds just the text.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string narrow(const wchar_t* text, int length)
{
    // Also covers a failed FormatMessageW, which reports length 0 and may leave the pointer null.
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's own text for an error code, with the code (the text is in the system's language).
std::string system_error_text(const char* what, DWORD code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as
    // no arguments are supplied.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = narrow(buffer, static_cast<int>(length));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::string message = std::string(what) + " a echoue (erreur Windows " + std::to_string(code) + ")";
    if (!text.empty()) message += " : " + text;
    return message;
}

// Clears a copy of the secret before its memory goes back to the heap.
void wipe(std::vector<unsigned char>& bytes) { SecureZeroMemory(bytes.data(), bytes.size()); }

}  // namespace

// Read, write and remove all find an entry by this text, so changing its form would leave stored
// entries out of reach.
std::string WinCredBackend::target_name(const std::string& service, const std::string& account)
{
    return service + "/" + account;
}

std::optional<std::string> WinCredBackend::read(const std::string& service, const std::string& account)
{
    const std::wstring target = wide(target_name(service, account));
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        // Taken at once, since a later API call could overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) return std::nullopt;
        throw std::runtime_error(system_error_text("CredReadW", code));
    }
    // The blob has a byte count and no terminator, so the length is passed explicitly.
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

void WinCredBackend::write(const std::string& service, const std::string& account, const std::string& secret)
{
    // Counts UTF-8 bytes, not characters: 2560 bytes pass, 2561 throw before anything is written.
    if (secret.size() > MAX_SECRET_BYTES) {
        throw std::runtime_error("le secret depasse " + std::to_string(MAX_SECRET_BYTES) +
                                 " octets, la limite du gestionnaire d'identifiants");
    }
    // Kept in named, non-const strings because the structure takes writable pointers, which must
    // stay valid until CredWriteW returns.
    std::wstring target = wide(target_name(service, account));
    std::wstring user = wide(account);
    // Stored as the UTF-8 bytes it came in, read back unchanged.
    std::vector<unsigned char> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // An existing credential with the same target and type is replaced.
    const BOOL written = CredWriteW(&credential, 0);
    // The code is saved before the wipe, and the wipe comes before the throw, so the copy is
    // cleared on success and failure alike.
    const DWORD code = written ? ERROR_SUCCESS : GetLastError();
    wipe(blob);
    if (!written) throw std::runtime_error(system_error_text("CredWriteW", code));
}

void WinCredBackend::remove(const std::string& service, const std::string& account)
{
    const std::wstring target = wide(target_name(service, account));
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        // Deleting an entry that does not exist counts as done, so remove can be repeated.
        if (code != ERROR_NOT_FOUND) throw std::runtime_error(system_error_text("CredDeleteW", code));
    }
}

std::string WinCredBackend::name() const { return "Gestionnaire d'identifiants Windows (CredWriteW)"; }

}  // namespace orsanel
