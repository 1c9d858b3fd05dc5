#include "app/application.h"
#include "gui/main_window.h"
