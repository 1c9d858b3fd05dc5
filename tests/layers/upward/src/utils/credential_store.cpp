#include "utils/credential_store.h"
#include "database/repositories/settings_repository.h"
#include "services/sirene_service.h"
