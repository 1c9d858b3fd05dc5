#include <QWidget>

#include "exports/excel_export.h"
#include "gui/common/page_helpers.h"
#include "services/sirene_service.h"
