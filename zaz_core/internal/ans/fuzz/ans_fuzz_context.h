// The parse context both notification fuzzers parse with: the test session
// key, a device type and an application, and its MAC; made once, never freed.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "ans_codec.h"

inline ans_parse_context* AnsFuzz_Context()
{
    static ans_parse_context* context = [] {
        static const char key[] = "0123456789abcdef0123";
        ans_parse_context* c = new ans_parse_context();
        c->keyLength = (int)sizeof(key) - 1;
        c->key = (uint8_t*)malloc((size_t)c->keyLength);
        memcpy(c->key, key, (size_t)c->keyLength);
        c->deviceType = strdup("ios");
        c->application = strdup("ccd");
        ans_make_mac(c);
        return c;
    }();
    return context;
}
