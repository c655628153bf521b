// Links through the rendezvous relay, upgraded to a hole-punched connection
// where the address translators allow it. The connect helper asks the
// rendezvous service for a relayed connection to the remote device; the
// accept helper takes the relayed connection that a wake-up announced. Both
// hand the relayed socket over as ROUTE_TYPE_PRX, then try hole punching from
// its local port and hand an authenticated peer-to-peer socket over as
// ROUTE_TYPE_P2P, then make the finished call.
#pragma once

#include <string>

#include "Helpers.h"
#include "pxd.h"

namespace Ts2 {
namespace Link {

// What both helpers keep about their two workers and the peer-to-peer part;
// every field is guarded by the helper's mutex.
struct PrxP2PState {
    int threadState = 0; // 0 none, 1 started
    int stopState = 0;   // 0 running, 1 force closed or finished
    int selector = 0;    // 1 once the peer-to-peer worker was started
    VPLDetachableThreadHandle_t prxThread{};
    VPLDetachableThreadHandle_t p2pThread{};
    VPLSocket_t proxySocket = VPLSOCKET_INVALID; // the relayed socket, for hole punching
    bool proxySocketOwned = false;               // not handed over: the helper closes it at the end
    VPLSocket_t p2pSocket = VPLSOCKET_INVALID;   // published so that ForceClose can cut it
    bool hasRemoteExt = false;
    VPLNet_addr_t remoteExtAddr = 0; // network order
    uint16_t remoteExtPort = 0;      // host order
    uint32_t p2pHandle = 0;
    bool prxPartDone = false; // the relayed socket's hand-over is behind us
    VPLCond__t cond;
};

class PrxP2PConnHelper : public ConnectHelper {
public:
    PrxP2PConnHelper(uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                     ConnectedSocketHandler connectedSocketHandler, void* context, LocalInfo* localInfo);
    ~PrxP2PConnHelper() override;

    int Connect() override;
    int WaitDone() override;
    void ForceClose() override;
    bool IsP2PAttempted();

    // Rendezvous callbacks, in the order of the client's callback table.
    static void supplyLocal(pxd_cb_data_t* data);
    static void supplyExternal(pxd_cb_data_t* data);
    static void connectDone(pxd_cb_data_t* data);
    static void lookupDone(pxd_cb_data_t* data);
    static void incomingRequest(pxd_cb_data_t* data);
    static void incomingLogin(pxd_cb_data_t* data);
    static void rejectCcdCreds(pxd_cb_data_t* data);
    static void rejectPxdCreds(pxd_cb_data_t* data);

private:
    friend struct PrxP2PSide;
    static void* threadMain(void* arg);
    void prxThreadMain();
    int proxyPart(VPLSocket_t* relayed, std::string* ccdKey);

    PrxP2PState state;
    VPLNet_addr_t localExtAddr = 0;
    uint16_t localExtPort = 0;
    pxd_client_t* client = nullptr;
};

class PrxP2PAcceptHelper : public AcceptHelper {
public:
    // The request bytes are the wake-up message, copied.
    PrxP2PAcceptHelper(AcceptedSocketHandler acceptedSocketHandler, void* context, pxd_client_t* client,
                       const void* request, int requestLength, LocalInfo* localInfo);
    ~PrxP2PAcceptHelper() override;

    int Accept() override;
    int WaitDone() override;
    void ForceClose() override;

    // Members of the listener's client callback table; called with the
    // op_opaque of the receive request.
    static void IncomingRequest(pxd_cb_data_t* data);
    static void IncomingLogin(pxd_cb_data_t* data);
    static void ConnectDone(pxd_cb_data_t* data);
    static void LookupDone(pxd_cb_data_t* data);
    static void RejectCcdCreds(pxd_cb_data_t* data);

private:
    friend struct PrxP2PSide;
    static void* threadMain(void* arg);
    void prxThreadMain();
    int proxyPart(VPLSocket_t* relayed);

    PrxP2PState state;
    pxd_client_t* const client; // the listener's, not owned
    std::string request;
    bool requestCopied = false;
    uint64_t remoteUserId = 0;
    uint64_t remoteDeviceId = 0;
    uint32_t remoteInstanceId = 0;
};

} // namespace Link
} // namespace Ts2
