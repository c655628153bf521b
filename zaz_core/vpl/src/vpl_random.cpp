/*
 * Hands out random data from two separate sources: VPLRandom_Bytes fills a buffer from the
 * system's getrandom, while VPLRandom_Next32 builds numbers from a replaceable draw function that
 * starts as the C library's rand. VPLRandom_Seed seeds rand, so it has no effect on the other
 * source.
 */
#include <atomic>
#include <errno.h>
#include <stdlib.h>

#include "vpl_error.h"
#include "vpl_random.h"
#include "vpl_syscall_internal.h"
#include "vpl_time.h"

namespace {

int cDraw(void)
{
    return rand();
}

std::atomic<VPLRandom_Draw_t> g_draw{cDraw};

} // namespace

int VPLRandom_Bytes(void* buf, size_t len)
{
    if (buf == nullptr && len > 0) {
        return VPL_ERR_INVALID;
    }
    unsigned char* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    // Requests above 256 bytes may come back short, and a signal may cut one
    // off; only a real failure ends the loop.
    while (done < len) {
        ssize_t n = vplsys::getrandom(out + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return VPLError_FromErrno(errno);
        }
        if (n == 0) {
            return VPL_ERR_IO;
        }
        done += (size_t)n;
    }
    return VPL_OK;
}

void VPLRandom_SetDraw(VPLRandom_Draw_t draw)
{
    g_draw.store(draw != nullptr ? draw : cDraw);
}

int VPLRandom_Seed(void)
{
    srand((unsigned)(VPLTime_GetWallClockTime() & 0xffffffffu));
    return 0;
}

uint32_t VPLRandom_Next32(void)
{
    // Loaded once, so both halves come from one function even if another thread swaps it
    // meanwhile. Draws of 0x12345 and 0x6 give 0x23450006.
    VPLRandom_Draw_t draw = g_draw.load();
    uint32_t high = (uint32_t)draw() & 0xffffu;
    uint32_t low = (uint32_t)draw() & 0xffffu;
    return (high << 16) | low;
}
