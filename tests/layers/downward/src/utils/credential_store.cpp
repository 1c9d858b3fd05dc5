#include "utils/credential_store.h"
// The one allowed upward include.
#include "database/repositories/settings_repository.h"
