// Feeds arbitrary bytes to one of the rendezvous decoders (chosen at build
// time): a packet, a login blob or a wake-up message. Whatever the bytes,
// decoding must stay inside them, and an accepted packet must read back the
// same when built again.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include <string>

#include "pxd.h"
#include "pxd_mint.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

namespace {

[[maybe_unused]] void FuzzPacket(const uint8_t* data, size_t size)
{
    pxd_packet_t* packet = pxd_packet_from_bytes(data, (int)size);
    if (packet == nullptr) {
        return;
    }
    // Mostly make the check and length agree with the size, so that the
    // bodies get explored and not only the framing.
    if (size >= 4 && size <= 0xFFFF && (size % 8) != 7) {
        uint16_t length = (uint16_t)size;
        uint16_t check = (uint16_t)~length;
        packet->buffer[0] = (uint8_t)(check >> 8);
        packet->buffer[1] = (uint8_t)check;
        packet->buffer[2] = (uint8_t)(length >> 8);
        packet->buffer[3] = (uint8_t)length;
    }
    pxd_get_type(packet);
    pxd_key_t* key = pxd_create_key("fuzz", 4);
    pxd_verify_packet(key, packet);
    uint64_t sequence = size > 29 ? packet->buffer[29] : 0;
    uint64_t tag = size > 13 ? packet->buffer[13] : 0;
    pxd_unpacked_t* record = pxd_unpack(packet, size % 2 ? &sequence : nullptr, tag);
    if (record != nullptr && record->type >= 200) {
        // What decoded builds again, and the built packet decodes.
        pxd_packet_t* again = pxd_pack(record, 0, nullptr);
        if (again != nullptr) {
            pxd_unpacked_t* back = pxd_unpack(again, nullptr, record->tag);
            if (back == nullptr || back->type != record->type) {
                abort();
            }
            pxd_free_unpacked(back);
            pxd_free_packet(again);
        }
    }
    pxd_free_unpacked(record);
    pxd_free_packet(packet);
    pxd_free_key(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000) {
        return 0;
    }
#if defined(PXD_FUZZ_BLOB)
    // Odd sizes are signed first, so that the parser behind the signature
    // check is reached; even sizes go in as they are.
    static const std::string kKey = "fuzz blob key";
    std::string blob((const char*)data, size);
    if (size % 2 == 1) {
        blob = pxd_stand_in::SignBlob(blob, kKey);
    }
    pxd_key_t* key = pxd_create_key(kKey.data(), (int)kKey.size());
    pxd_free_blob(pxd_unpack_blob(blob.data(), (int)blob.size(), key, nullptr));
    pxd_free_key(key);
#elif defined(PXD_FUZZ_ANS)
    pxd_free_unpacked(pxd_unpack_ans(data, (int)size, nullptr));
#else
    FuzzPacket(data, size);
#endif
    return 0;
}
