#include "services/report_service.h"
#include "utils/helpers.h"
