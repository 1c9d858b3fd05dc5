#pragma once

#include "database/connection.h"
#include "utils/row.h"
