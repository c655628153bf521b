// The network layer's entry object: routes every outgoing tunnel packet to
// the route manager of its destination (one per remote device instance,
// made on first use), periodically hands the managers' traffic statistics to
// the statistics sink, and, in its listening form, owns the direct and the
// relayed/peer-to-peer listeners and gives each socket they accept to the
// peer's route manager.
//
// Lifecycle: construct, Start, (Enqueue, CancelDataPackets)*, Stop,
// WaitStopped, destroy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "EndPoint.h"
#include "FrontEndInterface.h"
#include "LocalInfo.h"
#include "Packet.h"
#include "ts_external.h"
#include "vpl_net.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Network {

class RouteManager;
class TcpDinListener;
class PrxP2PListener;

// Stores one statistics sample: the per-route counters (the ids left 0 for
// the sink to fill) and the wall-clock time in seconds; 0 when written.
typedef int (*TsAnalysisSink)(const TSAnalysisRecord& counters, uint64_t currentClock);

class FrontEnd : public Transport::FrontEndInterface {
public:
    // Client only: route managers dial out; no listener.
    FrontEnd(Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, LocalInfo* localInfo);
    // Listening: both listeners (address in network order, port in host
    // order; 0 for any);
    // route managers only use the sockets the listeners accept.
    FrontEnd(Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, VPLNet_addr_t listenAddr,
             uint16_t listenPort, LocalInfo* localInfo);
    ~FrontEnd() override;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    int Start();
    // Stops the listeners, the statistics writer (after one last write) and
    // the route managers; always 0.
    int Stop();
    int WaitStopped();

    // On 0 the route manager owns the packet; otherwise it stays with the
    // caller. A followed packet may be sealed aside (RouteManager::Enqueue).
    int Enqueue(Packet* packet, VPLTime__t timeoutUs, bool followed = false);
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override;
    int EnqueueFollowed(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override;
    int ReadWhileWaiting(uint64_t deviceId, uint32_t instanceId, bool (*met)(void*), Link::LinkWaitAttach attach,
                         void* context, VPLTime__t deadline) override;
    int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) override;
    RouteManager* FindOrCreate(uint64_t userId, uint64_t deviceId, uint32_t instanceId);
    uint16_t GetTcpDinListenerPort();
    void SetAnalysisDataSink(TsAnalysisSink sink);

private:
    FrontEnd(Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, VPLNet_addr_t listenAddr,
             uint16_t listenPort, bool hasListeners, LocalInfo* localInfo);
    static void incomingSocket(VPLSocket_t socket, int routeType, uint64_t userId, uint64_t deviceId,
                               uint32_t instanceId, std::string* sessionKey, void* context);
    static void* writeDBThreadMain(void* arg);
    void writeDBLoop();
    // Holds the front-end mutex: counts a caller in, or gives the error
    // that refuses it.
    int enter();
    void leave();
    int startListeners();
    void reapListeners();

    const Link::EndPoint_PacketHandler rcvdPacketHandler_;
    void* const rcvdPacketContext_;
    const VPLNet_addr_t listenAddr_;
    const uint16_t listenPort_;
    const bool hasListeners_;
    LocalInfo* const localInfo_;

    VPLMutex__t mutex_;
    VPLCond__t clientsGone_;
    VPLCond__t writeDBWake_;
    int stopState_ = 0;
    int clientCount_ = 0;
    TcpDinListener* tcpDinListener_ = nullptr;
    PrxP2PListener* prxP2PListener_ = nullptr;
    VPLDetachableThreadHandle_t writeDBThread_{};
    bool writeDBThreadStarted_ = false;
    TsAnalysisSink sink_ = nullptr;

    VPLMutex__t registryMutex_;
    std::map<std::pair<uint64_t, uint32_t>, RouteManager*> routeManagers_;
    // Set by Stop once every route manager was told to stop: no new one is
    // made after that.
    bool registryClosed_ = false;
};

} // namespace Network
} // namespace Ts2
