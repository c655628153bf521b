// Log lines of the storage client carry the name of the operation that writes
// them, which is not always the C++ function doing the writing.
#pragma once

#include "log.h"

#define VCS_LOG(level, op, fmt, ...) LOGWrite(level, __FILE__, __LINE__, op, fmt, ##__VA_ARGS__)
#define VCS_ERR(op, fmt, ...) VCS_LOG(LOG_LEVEL_ERROR, op, fmt, ##__VA_ARGS__)
#define VCS_WRN(op, fmt, ...) VCS_LOG(LOG_LEVEL_WARN, op, fmt, ##__VA_ARGS__)
