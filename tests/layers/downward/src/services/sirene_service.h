#include "database/search_filters.h"
#include "exports/excel_export.h"
