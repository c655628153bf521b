#include <stdarg.h>

#include <mutex>

#include "esc_internal.h"
#include "log.h"
#include "vpl_th.h"

namespace {

VPLMutex__t* TheLock()
{
    static VPLMutex__t lock;
    static std::once_flag once;
    std::call_once(once, [] { VPLMutex_Init(&lock); });
    return &lock;
}

} // namespace

namespace esc {

// The platform mutex is recursive, so entry points may call one another.
CoreLock::CoreLock()
{
    VPLMutex_Lock(TheLock());
}
CoreLock::~CoreLock()
{
    VPLMutex_Unlock(TheLock());
}

} // namespace esc

void esc_LogWrite(int level, const char* file, int line, const char* function, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LOGWriteV(level, file, line, function, fmt, ap);
    va_end(ap);
}
