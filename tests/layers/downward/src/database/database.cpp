#include "config/settings.h"
#include "utils/platform.h"
