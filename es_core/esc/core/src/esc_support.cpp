#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "esc_internal.h"

namespace {

std::recursive_mutex& TheLock()
{
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

namespace esc {

CoreLock::CoreLock() { TheLock().lock(); }
CoreLock::~CoreLock() { TheLock().unlock(); }

}  // namespace esc

void esc_LogWrite(int level, const char* file, int line, const char* function, const char* fmt, ...)
{
    if (level < ESC_LOG_INFO) {
        return;
    }
    const char* base = strrchr(file, '/');
    base = base ? base + 1 : file;
    va_list ap;
    va_start(ap, fmt);
    printf("%s|%s:%d:%s| ", level >= ESC_LOG_ERROR ? "##ERR##" : " INFO  ", base, line, function);
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
}
