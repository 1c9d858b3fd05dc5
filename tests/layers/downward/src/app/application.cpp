#include "app/application.h"
#include "gui/common/main_window.h"
