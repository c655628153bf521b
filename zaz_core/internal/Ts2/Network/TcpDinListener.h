// Accepts direct TCP links from the user's other devices: one listening
// socket and one thread; every accepted socket goes to a direct accept
// helper, which authenticates the peer and hands the socket to the front end.
#pragma once

#include <cstdint>
#include <string>

#include "AcceptHelperSet.h"
#include "LocalInfo.h"
#include "vpl_net.h"
#include "vpl_socket.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Network {

class TcpDinListener {
public:
    // Address in network order, port in host order; 0 for any.
    TcpDinListener(VPLNet_addr_t listenAddr, uint16_t listenPort, IncomingSocketHandler frontEndIncomingSocket,
                   void* context, LocalInfo* localInfo);
    ~TcpDinListener();
    TcpDinListener(const TcpDinListener&) = delete;
    TcpDinListener& operator=(const TcpDinListener&) = delete;

    int Start();
    // Ends the listening, which ends the thread; always 0.
    int Stop();
    int WaitStopped();
    // The listening port in host order; 0 while not listening.
    uint16_t GetPort();

private:
    static void* threadMain(void* arg);
    void threadLoop();
    int openSocket();
    int waitConnectionAttempt(VPLSocket_t listenSocket);
    void closeSocket();

    const VPLNet_addr_t listenAddr_;
    const uint16_t listenPort_;
    LocalInfo* const localInfo_;

    VPLMutex__t mutex_;
    int socketState_ = 0; // 0 closed, 1 open
    VPLSocket_t listenSocket_ = VPLSOCKET_INVALID;
    // Shut down by Stop and closed once the thread is joined, so that the
    // thread never polls a number the system gave to another socket.
    VPLSocket_t closingSocket_ = VPLSOCKET_INVALID;
    int threadState_ = 0; // 0 not started, 1 spawned, 2 running, 3 exited
    VPLDetachableThreadHandle_t thread_{};
    int stopState_ = 0;
    AcceptHelperSet helpers_;
};

} // namespace Network
} // namespace Ts2
