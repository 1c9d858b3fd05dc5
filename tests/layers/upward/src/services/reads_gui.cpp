#include "database/connection.h"
#include "exports/excel_export.h"
  #  include "gui/common/page_helpers.h"
