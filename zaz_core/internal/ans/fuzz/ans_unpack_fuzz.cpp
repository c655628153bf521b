// Feeds arbitrary bytes to the packet parser the way both threads do: as a
// TCP packet with a parse context and an expected sequence number, and as a
// UDP answer without either. Whatever the bytes, parsing must stay inside
// them.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "ans_codec.h"
#include "ans_fuzz_context.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ans_parse_context* context = AnsFuzz_Context();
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
