// The helpers that turn one attempt at a link into an authenticated socket:
// connect helpers towards a remote device, accept helpers for an accepted
// socket. Each hands every authenticated socket to its owner, then makes one
// last "finished" call (socket -1, route type 0) after which the owner calls
// WaitDone and deletes it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "LocalInfo.h"
#include "vpl_socket.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Link {

class ConnectHelper;
class AcceptHelper;

// The session key travels as a new string that the handler owns; a handler
// that cannot use the socket closes it.
typedef void (*ConnectedSocketHandler)(VPLSocket_t socket, int routeType, std::string* sessionKey,
                                       ConnectHelper* helper, void* context);
typedef void (*AcceptedSocketHandler)(VPLSocket_t socket, int routeType, uint64_t remoteUserId,
                                      uint64_t remoteDeviceId, uint32_t remoteInstanceId, std::string* sessionKey,
                                      AcceptHelper* helper, void* context);

class ConnectHelper {
public:
    ConnectHelper(uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                  ConnectedSocketHandler connectedSocketHandler, void* context, LocalInfo* localInfo);
    virtual ~ConnectHelper();
    ConnectHelper(const ConnectHelper&) = delete;
    ConnectHelper& operator=(const ConnectHelper&) = delete;

    virtual int Connect() = 0;
    virtual int WaitDone() = 0;
    virtual void ForceClose() = 0;

protected:
    const uint64_t remoteUserId;
    const uint64_t remoteDeviceId;
    const uint32_t remoteInstanceId;
    const ConnectedSocketHandler connectedSocketHandler;
    void* const context;
    LocalInfo* const localInfo;
    VPLMutex__t mutex;
};

class AcceptHelper {
public:
    AcceptHelper(AcceptedSocketHandler acceptedSocketHandler, void* context, LocalInfo* localInfo);
    virtual ~AcceptHelper();
    AcceptHelper(const AcceptHelper&) = delete;
    AcceptHelper& operator=(const AcceptHelper&) = delete;

    virtual int Accept() = 0;
    virtual int WaitDone() = 0;
    virtual void ForceClose() = 0;

protected:
    const AcceptedSocketHandler acceptedSocketHandler;
    void* const context;
    LocalInfo* const localInfo;
    VPLMutex__t mutex;
    std::string sessionKey;
};

// Cookies stand for helpers in library callbacks: a callback that arrives
// after its helper stopped waiting finds no record and does nothing. The
// record is used under the table's lock, so a helper that has unregistered
// its cookie is never reached again.
class CallbackCookieTable {
public:
    uint32_t Register(void* record)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t cookie = ++lastCookie_;
        records_[cookie] = record;
        return cookie;
    }
    void Unregister(uint32_t cookie)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.erase(cookie);
    }
    // Runs fn with the record while the table holds it; false when the
    // cookie is unknown.
    template <typename Fn>
    bool WithRecord(uint32_t cookie, Fn fn)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(cookie);
        if (it == records_.end()) {
            return false;
        }
        fn(it->second);
        return true;
    }

private:
    std::mutex mutex_;
    uint32_t lastCookie_ = 0;
    std::map<uint32_t, void*> records_;
};

} // namespace Link
} // namespace Ts2
