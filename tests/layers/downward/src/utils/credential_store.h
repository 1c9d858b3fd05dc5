#include "utils/helpers.h"
