// Receives the relayed and peer-to-peer links that other devices of the user
// open towards this device. It listens on no socket: it keeps a rendezvous
// client open in incoming mode, takes the connection requests that the
// notification service delivers through the local information, and starts
// one relayed/peer-to-peer accept helper per request, which hands each
// authenticated socket to the front end. The client is reopened when this
// device comes online, and once per process when the rendezvous service
// refuses its credentials.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "AcceptHelperSet.h"
#include "LocalInfo.h"
#include "pxd.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Network {

class PrxP2PListener {
public:
    PrxP2PListener(IncomingSocketHandler frontEndIncomingSocket, void* context, LocalInfo* localInfo);
    ~PrxP2PListener();
    PrxP2PListener(const PrxP2PListener&) = delete;
    PrxP2PListener& operator=(const PrxP2PListener&) = delete;

    int Start();
    // Closes the rendezvous client and wakes the thread; 0, the close
    // error, or -14618 when already stopped.
    int Stop();
    int WaitStopped();

    // The process allows one reopen after a credential rejection; tests
    // put that allowance back.
    static void ResetCredsRetried();

private:
    static void* threadMain(void* arg);
    void threadLoop();
    void serveRequest(const std::string& request);
    int openPxdClient();
    int closePxdClient();
    static void ansIncomingClient(const char* buffer, uint32_t length, void* context);
    static void ansDeviceOnline(void* context, uint64_t deviceId);
    static void supplyLocal(pxd_cb_data_t* data);
    static void supplyExternal(pxd_cb_data_t* data);
    static void rejectPxdCreds(pxd_cb_data_t* data);
    void onRejectPxdCreds(uint64_t result);

    LocalInfo* const localInfo_;

    VPLMutex__t mutex_;
    VPLCond__t listenerWake_;
    int pxdState_ = 0; // 0 closed, 1 opening, 2 open
    pxd_client_t* pxdClient_ = nullptr;
    int threadState_ = 0; // 0 not started, 1 spawned, 2 running, 3 exited
    VPLDetachableThreadHandle_t thread_{};
    int stopState_ = 0;
    bool openPxdPending_ = true;
    // Stands for this listener in the rendezvous client's callbacks.
    uint32_t cookie_ = 0;
    std::deque<std::string> connRequests_;
    AcceptHelperSet helpers_;
};

} // namespace Network
} // namespace Ts2
