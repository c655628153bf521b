// Log lines of the storage client carry the name of the operation that writes
// them, which is not always the C++ function doing the writing.
#pragma once

#include "log.h"
#include "vpl_error.h"

#define VCS_LOG(level, op, fmt, ...) LOGWrite(level, __FILE__, __LINE__, op, fmt, ##__VA_ARGS__)
#define VCS_ERR(op, fmt, ...) VCS_LOG(LOG_LEVEL_ERROR, op, fmt, ##__VA_ARGS__)
#define VCS_WRN(op, fmt, ...) VCS_LOG(LOG_LEVEL_WARN, op, fmt, ##__VA_ARGS__)

// A transfer that ended because the engine cancelled it (a stop, a cancelled
// download) ended as asked: its line is information, any other end an error.
#define VCS_TRANSFER_LEVEL(rv) ((rv) == VPL_ERR_CANCELED ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR)
#define VCS_TRANSFER_ERR(rv, op, fmt, ...) VCS_LOG(VCS_TRANSFER_LEVEL(rv), op, fmt, ##__VA_ARGS__)

// Answer bodies go to the log with their first 4 KiB at most: an error page
// or a malformed answer can be large, and the log is shared with everything.
#define VCS_LOGGED_BODY_MAX 4096
#define VCS_BODY_ARGS(body)                                                                                            \
    (int)((body).size() < VCS_LOGGED_BODY_MAX ? (body).size() : VCS_LOGGED_BODY_MAX), (body).data()
