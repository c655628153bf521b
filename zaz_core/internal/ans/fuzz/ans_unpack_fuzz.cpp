// Feeds arbitrary bytes to the packet parser the way both threads do: as a
// TCP packet with a client and an expected sequence number, and as a UDP
// answer without either. Whatever the bytes, parsing must stay inside them.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "ans_internal.h"
#include "log.h"

namespace {

ans_client* MakeClient()
{
    static const char key[] = "0123456789abcdef0123";
    ans_client* c = new ans_client();
    c->key = (uint8_t*)malloc(sizeof(key) - 1);
    memcpy(c->key, key, sizeof(key) - 1);
    c->keyLength = (int)sizeof(key) - 1;
    c->blob = (uint8_t*)strdup("blob");
    c->blobLength = 4;
    c->clusterName = strdup("fuzz");
    c->deviceType = strdup("ios");
    c->application = strdup("ccd");
    c->socket = VPLSOCKET_INVALID;
    c->keep.client = c;
    for (VPLMutex__t* m :
         {&c->queueMutex, &c->foregroundMutex, &c->keep.mutex, &c->event.mutex, &c->keep.event.mutex}) {
        VPLMutex_Init(m);
    }
    ans_make_mac(c);
    return c;
}

void DropQueue(ans_client* c)
{
    for (ans_packet* p = c->queueHead; p != nullptr;) {
        ans_packet* next = p->next;
        ans_free_packet(p);
        p = next;
    }
    c->queueHead = c->queueTail = nullptr;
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
    static ans_client* client = MakeClient();
    if (size > 70000) {
        return 0;
    }
    ans_packet* packet = ans_packet_from_bytes(data, (int)size);
    if (packet == nullptr) {
        return 0;
    }
    // Mostly make the check and length agree with the size, so that the
    // bodies get explored and not only the framing.
    int offset = size >= 2 && data[0] == 0xFF && data[1] == 0xFF ? 2 : 0;
    if (size >= (size_t)offset + 4 && size <= 0xFFFF && (size % 8) != 7) {
        uint16_t length = (uint16_t)size;
        uint16_t check = (uint16_t)~length;
        packet->buffer[offset] = (uint8_t)(check >> 8);
        packet->buffer[offset + 1] = (uint8_t)check;
        packet->buffer[offset + 2] = (uint8_t)(length >> 8);
        packet->buffer[offset + 3] = (uint8_t)length;
    }
    is_blob_rejection(client->mac, packet);
    uint64_t expected = size > 0 ? data[0] % 2 : 0;
    ans_free_message(unpack(client, packet, &expected));
    ans_free_message(unpack(nullptr, packet, nullptr));
    ans_free_packet(packet);
    DropQueue(client);
    ans_resetTunables();
    return 0;
}
