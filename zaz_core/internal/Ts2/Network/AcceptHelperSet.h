// What the two listeners share: the front end's receiver of accepted
// sockets, and the set of accept helpers a listener runs, with their
// hand-over, their finish and their reaping.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "Helpers.h"
#include "vpl_socket.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Network {

// Takes the socket and the session key in every case.
typedef void (*IncomingSocketHandler)(VPLSocket_t socket, int routeType, uint64_t userId, uint64_t deviceId,
                                      uint32_t instanceId, std::string* sessionKey, void* context);

// Guarded by the owning listener's mutex, which every call takes itself; a
// helper's Accept, ForceClose, WaitDone and deletion run without it.
class AcceptHelperSet {
public:
    // owner: the listener's class name for log lines, ownerPtr the object.
    AcceptHelperSet(VPLMutex__t* mutex, const char* owner, const void* ownerPtr)
        : mutex_(mutex), owner_(owner), ownerPtr_(ownerPtr)
    {
    }
    ~AcceptHelperSet();
    AcceptHelperSet(const AcceptHelperSet&) = delete;
    AcceptHelperSet& operator=(const AcceptHelperSet&) = delete;

    // Starts the helper: kept on 0, deleted otherwise. name: the helper's
    // class name for log lines.
    void Start(Link::AcceptHelper* helper, const char* name);
    // The helpers' callback, after the owner has its context: hands a socket
    // to the front end, or moves a finished helper to the done list (unless
    // the owner is stopping, which reaps it in ReapAll). wake is signalled
    // after a move.
    void OnAccepted(VPLSocket_t socket, int routeType, uint64_t userId, uint64_t deviceId, uint32_t instanceId,
                    std::string* sessionKey, Link::AcceptHelper* helper, IncomingSocketHandler handler,
                    void* handlerContext, bool stopping, VPLCond__t* wake);
    // Caller holds the mutex.
    bool HasDoneLocked() const { return !done_.empty(); }
    // Deletes the finished helpers (name as in Start).
    void ReapDone(const char* name);
    // For WaitStopped: force-closes the working helpers and deletes every
    // helper once, also one that finished meanwhile.
    void ReapAll();

private:
    VPLMutex__t* const mutex_;
    const char* const owner_;
    const void* const ownerPtr_;
    std::set<Link::AcceptHelper*> active_;
    std::deque<Link::AcceptHelper*> done_;
};

} // namespace Network
} // namespace Ts2
