#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "services/store_copy.h"

namespace orsanel {

// The administrators' command that copies the local file into an empty server database.
inline constexpr const char* COPY_STORE_ARGUMENT = "--copy-store-to";

// The server named after COPY_STORE_ARGUMENT ("--copy-store-to URL" or "--copy-store-to=URL"):
// nothing when the argument is absent, empty text when it has no value.
std::optional<std::string> copy_store_target(int argc, char** argv);

// Refuses a libpq connection string (a URI or keyword=value pairs) that carries a password,
// which the command line would show to every user of the machine, with the French message that
// says to use PGPASSWORD; and an empty one. Throws StoreCopyError.
void check_server_url(const std::string& url);

// The server database named by `url` (checked), its schema made by Database on opening. The
// password comes from libpq's own sources (PGPASSWORD, the password file).
StoreOpener server_store(const std::string& url);

// Copies `source` into `target` with StoreCopy, writing progress lines and the result in French
// to `out`, or the failure to `err`. Returns the exit code: 0 after a complete copy, 1 otherwise
// (the target then unchanged).
int run_copy_store(const StoreOpener& source, const StoreOpener& target, std::ostream& out, std::ostream& err);

// The whole command: the local file DB_PATH into the server `url`. Returns the exit code.
int copy_store_main(const std::string& url, std::ostream& out, std::ostream& err);

}  // namespace orsanel
