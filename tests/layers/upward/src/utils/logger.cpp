#include "utils/logger.h"
#include "config/settings.h"
