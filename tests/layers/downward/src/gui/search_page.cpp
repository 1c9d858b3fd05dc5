#include <QWidget>

#include "exports/excel_export.h"
#include "gui/page_helpers.h"
#include "services/sirene_service.h"
