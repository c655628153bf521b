// The rendezvous logger, process-wide parameters, time stamps, address text
// and the generator used for back-off jitter (never for anything secret).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "mt_random.h"
#include "pxd_internal.h"
#include "vpl_time.h"
#include "vplex_time.h"

void pxd_log(int level, const char* file, int line, const char* function, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    char stamp[PXD_STAMP_SIZE];
    pxd_utc_stamp(stamp, sizeof(stamp));
    LOGWrite(level, file, line, function, "%s  pxd:  %s", stamp, text);
}

// ---- parameters ----

namespace {

struct ParamInfo {
    const char* name;
    int fallback;
    int low;
    int high;
};

constexpr int kHour = 3600;
constexpr int kCountCap = 1000;

// Values from the server are clamped into sane ranges: a packet size of 1 or
// 2^31 would stop every exchange or let a peer make us allocate at will.
const ParamInfo kParams[PXD_PARAM_COUNT] = {
    {"proxy retries", 3, 1, kCountCap},   {"proxy wait", 10, 1, kHour},
    {"idle limit", 20, 1, kHour},         {"sync I/O limit", 6, 1, kHour},
    {"min connect delay", 2, 1, kHour},   {"max connect delay", 600, 1, kHour},
    {"thread retries", 10, 1, kCountCap}, {"packet size", 8192, 1024, 65535},
    {"proxy retries", 256, 1, kCountCap}, {"partial timeout", 20, 1, kHour},
    {"reject limit", 5, 1, kHour},
};

std::atomic<int> g_params[PXD_PARAM_COUNT] = {3, 10, 20, 6, 2, 600, 10, 8192, 256, 20, 5};

} // namespace

int pxd_get_param(pxd_param_t param)
{
    return param >= 0 && param < PXD_PARAM_COUNT ? g_params[param].load(std::memory_order_relaxed) : 0;
}

const char* pxd_param_name(pxd_param_t param)
{
    return param >= 0 && param < PXD_PARAM_COUNT ? kParams[param].name : "unknown";
}

void pxd_update_param(int value, pxd_param_t param, const char* name)
{
    if (value <= 0 || param < 0 || param >= PXD_PARAM_COUNT) {
        return;
    }
    const ParamInfo& info = kParams[param];
    if (value < info.low || value > info.high) {
        int clamped = value < info.low ? info.low : info.high;
        PXD_WARN("the \"%s\" parameter value %d is out of range; using %d", name, value, clamped);
        value = clamped;
    }
    g_params[param].store(value, std::memory_order_relaxed);
    PXD_INFO("updated the \"%s\" parameter to %d", name, value);
}

void pxd_apply_config(const pxd_config_t* config)
{
    for (int i = 0; i < PXD_PARAM_COUNT; i++) {
        uint32_t v = config->values[i];
        // A value of 0 or less (as a signed number) leaves the parameter alone.
        int value = v > 0x7FFFFFFFu ? 0 : (int)v;
        pxd_update_param(value, (pxd_param_t)i, kParams[i].name);
    }
}

void pxd_reset_params(void)
{
    for (int i = 0; i < PXD_PARAM_COUNT; i++) {
        g_params[i].store(kParams[i].fallback, std::memory_order_relaxed);
    }
}

// ---- text ----

char* pxd_utc_stamp_at(uint64_t microseconds, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    VPLTime_CalendarTime_t f;
    VPLTime_ToUtcFields((VPLTime_t)microseconds, &f);
    snprintf(buffer, size, "%04d/%02d/%02d %02d:%02d:%02d.%03d UTC", f.year, f.month, f.day, f.hour, f.min, f.sec,
             f.msec);
    return buffer;
}

char* pxd_utc_stamp(char* buffer, size_t size)
{
    return pxd_utc_stamp_at((uint64_t)VPLTime_GetWallClockTime(), buffer, size);
}

char* pxd_ipv4_text(uint32_t address, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    // Stored in network order: the first octet is the first byte in memory.
    uint8_t octets[4];
    memcpy(octets, &address, 4);
    snprintf(buffer, size, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return buffer;
}

// ---- generator ----

void pxd_random_seed(pxd_random_t* g, uint32_t seed)
{
    zaz_mt_seed(g->words, &g->index, seed);
    g->seeded = 1;
}

uint32_t pxd_random_next(pxd_random_t* g)
{
    return zaz_mt_next(g->words, &g->index);
}

uint32_t pxd_random_below(pxd_random_t* g, uint32_t n)
{
    return zaz_mt_below(g->words, &g->index, n);
}

// ---- counters ----

namespace {
std::atomic<uint64_t> g_requestId{0};
std::atomic<uint64_t> g_connectionId{0};
} // namespace

uint64_t pxd_next_request_id(void)
{
    return g_requestId.fetch_add(1) + 1;
}

uint64_t pxd_next_connection_id(void)
{
    return g_connectionId.fetch_add(1) + 1;
}

// ---- logged locks ----

void pxd_mutex_init(VPLMutex__t* mutex)
{
    int rc = VPLMutex_Init(mutex);
    if (rc != 0) {
        PXD_ERROR("VPLMutex_Init failed: %d", rc);
    }
}

void pxd_mutex_lock(VPLMutex__t* mutex)
{
    int rc = VPLMutex_Lock(mutex);
    if (rc != 0) {
        PXD_ERROR("VPLMutex_Lock failed: %d", rc);
    }
}

void pxd_set_error(pxd_error_t* error, int code, const char* message)
{
    if (error != nullptr) {
        error->error = code;
        error->message = message;
    }
}

void pxd_close_socket(VPLSocket_t* s)
{
    if (*s != VPLSOCKET_INVALID) {
        VPLSocket_Close(*s);
        *s = VPLSOCKET_INVALID;
    }
}
