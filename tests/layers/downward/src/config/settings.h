#include <string>

#include "utils/environment.h"
