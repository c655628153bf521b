#include <stdlib.h>

#include "vpl_time.h"
#include "vplex_powerman.h"
#include "vplex_random.h"
#include "vplex_scope_guard.h"
#include "vplex_serialization.h"

void VPLSerReader_Init(VPLSerReader_t* reader, const void* data, size_t size)
{
    reader->data = static_cast<const uint8_t*>(data);
    reader->size = size;
    reader->pos = 0;
}

void VPLSerReader_ReadU64(VPLSerReader_t* reader, uint64_t* value)
{
    if (reader->pos < 0) {
        return;
    }
    if (reader->size - (size_t)reader->pos < 8) {
        reader->pos = -1;
        return;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        v = (v << 8) | reader->data[i];
    }
    *value = v;
    reader->pos += 8;
    reader->data += 8;
}

bool VPLSerReader_HasError(const VPLSerReader_t* reader)
{
    return reader->pos == -1;
}

int VPLPowerMan_Start(void)
{
    return 0;
}

int VPLPowerMan_Stop(void)
{
    return 0;
}

int VPLPowerMan_ConfigureIdleTime(VPLTime__t /*idleTime*/)
{
    return 0;
}

ScopeGuard::~ScopeGuard()
{
    if (dismissed_ || cleanup_ == nullptr) {
        return;
    }
    try {
        cleanup_(arg_);
    } catch (...) {
        // A cleanup that fails must not take the scope's own exit with it.
    }
}
