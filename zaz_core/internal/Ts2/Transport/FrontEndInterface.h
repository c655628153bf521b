// What a virtual tunnel needs of the network layer: a way out for its
// packets and a way to take back the data packets still queued there.
#pragma once

#include <cstdint>
#include <memory>

#include "Packet.h"
#include "vpl_types.h"

namespace Ts2::Transport {

class FrontEndInterface {
public:
    virtual ~FrontEndInterface() = default;
    // Queues the packet for the device and instance it names. On 0 the
    // packet has been taken (the pointer is empty); on an error it stays
    // with the caller.
    virtual int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) = 0;
    // As Enqueue, for a DATA packet its tunnel follows at once with another:
    // the network layer may seal it on another core, beside the next one,
    // and still writes the packets in the order they came.
    virtual int EnqueueFollowed(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs)
    {
        return Enqueue(packet, timeoutUs);
    }
    // Drops the DATA packets of tunnel vtId to that device instance that are
    // still queued: they point into the tunnel's send buffers.
    virtual int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) = 0;
    // A tunnel's waiter reads the link to that device instance on its own
    // thread while the link sits idle, until met(context) holds, the
    // deadline passes or the read is woken: 1 when it read the link, 0 when
    // it did not (the caller waits as it would have). While it reads,
    // attach(context, wake, reader) gives the call that ends its read from
    // another thread; attach(context, nullptr, nullptr) ends that.
    virtual int ReadWhileWaiting(uint64_t /*deviceId*/, uint32_t /*instanceId*/, bool (* /*met*/)(void*),
                                 void (* /*attach*/)(void*, void (*)(void*), void*), void* /*context*/,
                                 VPLTime__t /*deadline*/)
    {
        return 0;
    }
};

} // namespace Ts2::Transport
