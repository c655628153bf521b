// Outside bytes as the two sockets of the client receive them. As the TCP
// stream: packet after packet cut by the framing, each parsed as the device
// thread does, until the framing refuses a header. As a keep-alive datagram:
// checked, and when the first byte is odd signed with the session key first,
// so that the parse behind the signature check is reached too.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ans_codec.h"
#include "ans_fuzz_context.h"
#include "zaz_fuzz.h"

namespace {

void Stream(ans_parse_context* context, const uint8_t* data, size_t size)
{
    uint64_t expected = 0;
    size_t at = 0;
    while (size - at >= 2) {
        bool tagged = ans_packet_is_tagged(data + at, (int)(size - at));
        size_t headSize = tagged ? 6 : 4;
        if (size - at < headSize) {
            return;
        }
        int length = ans_frame_length(data + at, tagged);
        if (length < 0) {
            return;
        }
        if ((size_t)length < headSize || (size_t)length > size - at) {
            return; // the stream ends inside the packet
        }
        ans_packet* packet = ans_packet_from_bytes(data + at, length);
        if (packet == nullptr) {
            return;
        }
        if (is_blob_rejection(context->mac, packet) || (data[at + headSize - 1] & 1) != 0) {
            ans_free_message(unpack(context, packet, &expected));
        }
        ans_free_packet(packet);
        at += (size_t)length;
    }
}

void Datagram(const ans_parse_context* context, const uint8_t* data, size_t size)
{
    // A datagram is read into 200 bytes.
    std::vector<uint8_t> datagram(data, data + (size < 200 ? size : 200));
    int n = (int)datagram.size();
    if (n > 0 && (datagram[0] & 1) != 0 && n >= ANS_TRAILER_SIZE) {
        int offset = ans_packet_is_tagged(datagram.data(), n) ? 2 : 0;
        int declared = n >= offset + 4 ? (datagram[offset + 2] << 8) | datagram[offset + 3] : 0;
        if (declared >= ANS_TRAILER_SIZE && declared <= n) {
            ans_sign(context->mac, datagram.data(), declared, datagram.data() + declared - ANS_TRAILER_SIZE);
        }
    }
    uint64_t sequence = 0;
    uint64_t value = 0;
    ans_parse_keep_alive_answer(context->mac, 7, datagram.data(), n, &sequence, &value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ans_parse_context* context = AnsFuzz_Context();
    Stream(context, data, size);
    Datagram(context, data, size);
    ans_resetTunables();
    return 0;
}
