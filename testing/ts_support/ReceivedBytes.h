// Received tunnel packets counted by their DATA bytes, for benchmarks: the
// handler takes each packet; a waiter waits for a total.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Packet.h"

namespace Ts2 {

struct ReceivedBytes {
    std::mutex m;
    std::condition_variable cv;
    uint64_t bytes = 0;

    // An end point's packet handler; context: this object.
    static void OnPacket(Packet* p, void* ctx)
    {
        auto* self = static_cast<ReceivedBytes*>(ctx);
        const uint64_t n = p->GetPktType() == TS_PKT_DATA ? static_cast<PacketData*>(p)->DataSize() : 0;
        delete p;
        std::lock_guard<std::mutex> lock(self->m);
        self->bytes += n;
        self->cv.notify_all();
    }
    void WaitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return bytes >= total; });
    }
};

} // namespace Ts2
