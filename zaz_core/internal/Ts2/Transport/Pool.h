// The registry of the tunnel service's virtual tunnels and the owner of its
// network front end: assigns each tunnel its local id, delivers received
// packets to their tunnel, keeps a tunnel alive while callers hold a
// reference to it, drops the tunnels of a device that left the user's
// account, aborts tunnels by owner and stops everything in order.
//
// Lifecycle: construct, Start, (VtunnelAdd, Find, Release, Remove, ...)*,
// Stop, destroy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "FrontEnd.h"
#include "LocalInfo.h"
#include "Packet.h"
#include "Vtunnel.h"
#include "vpl_th.h"

namespace Ts2::Transport {

enum {
    POOL_STATE_CREATED = 0,
    POOL_STATE_STARTED = 1,
    POOL_STATE_STOPPING = 2,
    POOL_STATE_STOPPED = 3,
};

class Pool {
public:
    // Server mode: the front end listens, and packets to vtId 0 are
    // connection requests for the connection-request handler.
    Pool(bool serverMode, LocalInfo* localInfo);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int Start();
    int Stop();
    int GetListenPort();
    int GetState();

    // Registers a new tunnel (the pool owns it from then on) and gives the
    // caller one reference. On an error the tunnel stays with the caller.
    int VtunnelAdd(Vtunnel* vt, uint32_t& vtId);
    // 0 and one reference, or -14614 and a null tunnel.
    int VtunnelFind(uint32_t vtId, Vtunnel*& vt);
    // Gives a reference back; the count left. A tunnel already taken out of
    // the registry is destroyed with its last reference.
    int VtunnelRelease(Vtunnel* vt);
    int VtunnelRemove(uint32_t vtId);
    int VtunnelDrop(uint64_t deviceId);
    int VtunnelAbortbySpecifyOwner(int owner);

    static void recvPacketHandler(Packet* packet, void* pool);
    void SetAnalysisDataSink(Network::TsAnalysisSink sink);
    // Server mode: receives the packets addressed to vtId 0.
    void SetConnRequestHandler(std::function<void(std::unique_ptr<Packet>)> handler);

    // For tests: the id the next attempt starts from.
    void SetNextVtIdForTest(uint32_t next);
    // Tunnels out of the registry still waiting for their last reference.
    size_t DetachedCount();

private:
    static void* eventThreadMain(void* self);
    void eventLoop();
    // Lock held (released while joining): ends and joins the event thread
    // when it runs.
    void stopEventThread();
    void receive(std::unique_ptr<Packet> packet);
    // Lock held: a tunnel that must leave the registry while in use.
    void detachBusy(uint32_t vtId, Vtunnel* vt);
    // Lock held: waits out the removers and deals with the busy tunnels;
    // the count of failures.
    int settleAfterSweep(std::map<uint32_t, Vtunnel*>& busy);
    // Force-closes and takes out every tunnel that matches.
    int sweep(const std::function<bool(Vtunnel*)>& match, bool stopping, std::map<uint32_t, Vtunnel*>& busy);

    const bool serverMode_;
    LocalInfo* const localInfo_;
    VPLMutex__t mutex_;
    VPLCond__t removeCond_;
    int state_ = POOL_STATE_CREATED;
    std::map<uint32_t, Vtunnel*> vtunnels_;
    uint32_t nextVtId_;
    int removeWaitCount_ = 0;
    uint64_t eventQueue_ = 0;
    bool eventThreadRunning_ = false;
    bool eventThreadStop_ = false;
    VPLDetachableThreadHandle_t eventThread_{};
    std::unique_ptr<Network::FrontEnd> frontEnd_;
    // A stopped front end that detached tunnels may still call.
    std::unique_ptr<Network::FrontEnd> retiredFrontEnd_;
    std::function<void(std::unique_ptr<Packet>)> connRequestHandler_;
    // Out of the registry but still held by callers: destroyed with their
    // last reference, or when the pool stops.
    std::map<Vtunnel*, std::unique_ptr<Vtunnel>> detached_;
};

} // namespace Ts2::Transport
