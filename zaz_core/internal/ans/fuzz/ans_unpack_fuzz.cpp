// Feeds arbitrary bytes to the packet parser the way both threads do: as a
// TCP packet with a parse context and an expected sequence number, and as a
// UDP answer without either. Whatever the bytes, parsing must stay inside
// them.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "ans_codec.h"
#include "log.h"

namespace {

ans_parse_context* MakeContext()
{
    static const char key[] = "0123456789abcdef0123";
    ans_parse_context* c = new ans_parse_context();
    c->key = (uint8_t*)malloc(sizeof(key) - 1);
    memcpy(c->key, key, sizeof(key) - 1);
    c->keyLength = (int)sizeof(key) - 1;
    c->deviceType = strdup("ios");
    c->application = strdup("ccd");
    ans_make_mac(c);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (int level = 0; level < LOG_NUM_LEVELS; level++) {
        LOGEnableLevel(level, false);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ans_parse_context* context = MakeContext();
    if (size > 70000) {
        return 0;
    }
    ans_packet* packet = ans_packet_from_bytes(data, (int)size);
    if (packet == nullptr) {
        return 0;
    }
    // Mostly make the check and length agree with the size, so that the
    // bodies get explored and not only the framing.
    int offset = ans_packet_is_tagged(data, (int)size) ? 2 : 0;
    if (size >= (size_t)offset + 4 && size <= 0xFFFF && (size % 8) != 7) {
        uint16_t length = (uint16_t)size;
        uint16_t check = (uint16_t)~length;
        packet->buffer[offset] = (uint8_t)(check >> 8);
        packet->buffer[offset + 1] = (uint8_t)check;
        packet->buffer[offset + 2] = (uint8_t)(length >> 8);
        packet->buffer[offset + 3] = (uint8_t)length;
    }
    is_blob_rejection(context->mac, packet);
    uint64_t expected = size > 0 ? data[0] % 2 : 0;
    ans_free_message(unpack(context, packet, &expected));
    ans_free_message(unpack(nullptr, packet, nullptr));
    ans_free_packet(packet);
    ans_resetTunables();
    return 0;
}
