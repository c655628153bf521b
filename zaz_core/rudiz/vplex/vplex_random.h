// The engine's non-cryptographic random numbers (never for secrets).
#pragma once

#include <stdint.h>

int VPLRandom_Seed(void);
uint32_t VPLRandom_Next32(void);
