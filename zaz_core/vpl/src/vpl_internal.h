// Seams of the platform layer that its own tests use to reach paths the
// running system cannot produce on demand (a fixed MAC, a failed allocation).
#pragma once

#include <stddef.h>

// Reads the link-layer address of the device's first up, non-loopback
// interface; 0 on success.
typedef int (*VPLPlat_MacReader_t)(unsigned char mac[6]);
void VPLPlat_SetMacReaderForTest(VPLPlat_MacReader_t reader);  // null restores

typedef void* (*VPLPlat_Alloc_t)(size_t size);
void VPLPlat_SetReportAllocForTest(VPLPlat_Alloc_t alloc);  // null restores

// The trace lines kept from before a sink was installed.
size_t VPLTrace_BacklogSizeForTest(void);
