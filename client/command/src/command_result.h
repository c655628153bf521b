// The closing line of a command that reports only success or failure.
#pragma once

#include <cstdint>

#include "client_log.h"

// Writes "<operation> success!" on 0, else "<operation> fail! error code : <code>",
// as a line of `function`; answers `code`.
inline int32_t commandResult(const char* logClass, const char* function, int line, const char* operation,
                             int32_t code)
{
    if (code != 0) {
        ::client_log::write(logClass, function, line, "%s fail! error code : %li", operation, static_cast<long>(code));
    } else {
        ::client_log::write(logClass, function, line, "%s success!", operation);
    }
    return code;
}

#define YUB_COMMAND_RESULT(operation, code) commandResult(kLogClass, __func__, __LINE__, operation, code)
