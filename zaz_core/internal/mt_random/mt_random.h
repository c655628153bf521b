// A seeded generator of 623 32-bit words for back-off jitter, the same on
// every platform for the same seed. Nothing secret may be drawn from it.
#ifndef ZAZ_MT_RANDOM_H
#define ZAZ_MT_RANDOM_H

#include <stdint.h>

enum { ZAZ_MT_WORDS = 623 };

static inline void zaz_mt_seed(uint32_t* words, int* index, uint32_t seed)
{
    words[0] = seed;
    for (uint32_t i = 0; i < ZAZ_MT_WORDS - 1; i++) {
        words[i + 1] = ((words[i] * 1812433253u) ^ (words[i] >> 30)) + i + 1;
    }
    *index = 0;
}

static inline uint32_t zaz_mt_next(uint32_t* words, int* index)
{
    if (*index == 0) {
        for (int i = 0; i < ZAZ_MT_WORDS; i++) {
            uint32_t next = words[(i + 1) % ZAZ_MT_WORDS];
            uint32_t y = (words[i] & 0x80000000u) | (next & 0x7FFFFFFEu);
            words[i] = words[(i + 397) % ZAZ_MT_WORDS] ^ (y >> 1) ^ ((next & 1u) ? 0x9908B0DFu : 0u);
        }
    }
    uint32_t v = words[*index];
    *index = (*index + 1) % ZAZ_MT_WORDS;
    v ^= v >> 11;
    v ^= (v << 7) & 0x9D2C5680u;
    v ^= (v << 15) & 0xEFC60000u;
    v ^= v >> 18;
    return v;
}

// A value in [0, n); 0 when n < 2.
static inline uint32_t zaz_mt_below(uint32_t* words, int* index, uint32_t n)
{
    return n < 2 ? 0 : (zaz_mt_next(words, index) & 0x7FFFFFFFu) % n;
}

#endif
