// Big-endian reader of notification payloads; a failed read sticks.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct {
    const uint8_t* data;
    size_t size;
    int64_t pos; // -1 after a failed read
} VPLSerReader_t;

void VPLSerReader_Init(VPLSerReader_t* reader, const void* data, size_t size);
void VPLSerReader_ReadU64(VPLSerReader_t* reader, uint64_t* value);
bool VPLSerReader_HasError(const VPLSerReader_t* reader);
