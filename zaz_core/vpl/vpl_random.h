// Random numbers: bytes for secrets, keys and IVs from the kernel, and the
// engine's non-secret generator for jitter, back-off and spreading load. Both
// can be replaced in tests (the bytes through the system-call table's
// "getrandom", the generator through VPLRandom_SetDraw).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Fills `buf` with `len` bytes from the kernel's generator; 0, or a negative
// code (the buffer must then not be used).
int VPLRandom_Bytes(void* buf, size_t len);

// The non-secret generator: one draw of at least 16 random low bits.
typedef int (*VPLRandom_Draw_t)(void);
// Replaces the draws behind VPLRandom_Next32 (null: the C library's rand()).
void VPLRandom_SetDraw(VPLRandom_Draw_t draw);
// Seeds the C library's generator with the low 32 bits of the wall clock.
int VPLRandom_Seed(void);
// Two draws: the low 16 bits of the first in the high half, of the second in
// the low half. Never for secrets.
uint32_t VPLRandom_Next32(void);
