// Direct TCP on the local network: the connect helper dials the address the
// local information gives for the peer, the accept helper takes a socket the
// listener accepted; both authenticate it with the device login.
#pragma once

#include "Helpers.h"
#include "pxd.h"

namespace Ts2 {
namespace Link {

class TcpDinConnHelper : public ConnectHelper {
public:
    TcpDinConnHelper(uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                     ConnectedSocketHandler connectedSocketHandler, void* context, LocalInfo* localInfo);
    ~TcpDinConnHelper() override;

    int Connect() override;
    int WaitDone() override;
    void ForceClose() override;

private:
    static void* threadMain(void* arg);
    static void pxdLoginDone(pxd_cb_data_t* data);
    void run();
    int attempt(bool* connectFailed, int* source);
    int login(const std::string& key, const std::string& encryptedKey);

    int threadState = 0;
    int stopState = 0;
    VPLDetachableThreadHandle_t thread{};
    VPLSocket_t dataSocket = VPLSOCKET_INVALID;
    pxd_event_t* command = nullptr; // wakes the connect poll
    VPLCond__t cond;
    int64_t loginResult = -1;
};

class TcpDinAcceptHelper : public AcceptHelper {
public:
    TcpDinAcceptHelper(AcceptedSocketHandler acceptedSocketHandler, void* context, VPLSocket_t socket,
                       LocalInfo* localInfo);
    ~TcpDinAcceptHelper() override;

    int Accept() override;
    int WaitDone() override;
    void ForceClose() override;

private:
    static void* threadMain(void* arg);
    static void pxdLoginDone(pxd_cb_data_t* data);
    void run();
    int attempt();

    VPLSocket_t socket;
    int threadState = 0;
    int stopState = 0;
    VPLDetachableThreadHandle_t thread{};
    VPLCond__t cond;
    int64_t loginResult = -1;
    uint64_t remoteUserId = 0;
    uint64_t remoteDeviceId = 0;
    uint32_t remoteInstanceId = 0;
};

} // namespace Link
} // namespace Ts2
