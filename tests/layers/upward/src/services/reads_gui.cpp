#include "database/connection.h"
#include "exports/excel_export.h"
  #  include "gui/page_helpers.h"
