#include "config/settings.h"

#include "utils/platform.h"

namespace orsanel::settings {

void ensure_directories()
{
    // It holds personal data (the prospects' contacts and notes): its owner's alone. What lies
    // inside is made with the usual rights, which the folder already guards.
    platform::create_private_directory(BASE_DIR());
    for (const auto* dir : {&DATA_DIR(), &LOG_DIR(), &EXPORT_DIR(), &BACKUP_DIR()}) {
        fs::create_directories(*dir);  // throws filesystem_error with the system's message
    }
}

}  // namespace orsanel::settings
