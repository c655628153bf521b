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

// What both listeners do with their thread and accept helpers. Guarded by
// the owning listener's mutex, which every call takes itself; a helper's
// Accept, ForceClose, WaitDone and deletion run without it.
class AcceptHelperSet {
public:
    // owner: the listener's class name for log lines, ownerPtr the object;
    // stopState and wake (may be null) are the listener's, guarded by the
    // mutex; handler and handlerContext the front end's.
    AcceptHelperSet(VPLMutex__t* mutex, const char* owner, const void* ownerPtr, const int* stopState, VPLCond__t* wake,
                    IncomingSocketHandler handler, void* handlerContext)
        : mutex_(mutex), owner_(owner), ownerPtr_(ownerPtr), stopState_(stopState), wake_(wake), handler_(handler),
          handlerContext_(handlerContext)
    {
    }
    ~AcceptHelperSet();
    AcceptHelperSet(const AcceptHelperSet&) = delete;
    AcceptHelperSet& operator=(const AcceptHelperSet&) = delete;

    // The callback every helper gets, with this set as its context: hands a
    // socket to the front end, or moves a finished helper to the done list
    // and signals wake (unless the listener is stopping: ReapAll takes it).
    static void Callback(VPLSocket_t socket, int routeType, uint64_t userId, uint64_t deviceId, uint32_t instanceId,
                         std::string* sessionKey, Link::AcceptHelper* helper, void* context);

    // Starts the helper: kept on 0, deleted otherwise. name: the helper's
    // class name for log lines.
    void Start(Link::AcceptHelper* helper, const char* name);
    // Caller holds the mutex.
    bool HasDoneLocked() const { return !done_.empty(); }
    // Deletes the finished helpers (name as in Start).
    void ReapDone(const char* name);
    // The first half of the listener's WaitStopped: -14618 before Stop,
    // else joins the thread (when started); 0 or the join error.
    int WaitThread(int* threadState, VPLDetachableThreadHandle_t* thread);
    // The second half: force-closes the working helpers and deletes every
    // helper once, also one that finished meanwhile.
    void ReapAll();

private:
    VPLMutex__t* const mutex_;
    const char* const owner_;
    const void* const ownerPtr_;
    const int* const stopState_;
    VPLCond__t* const wake_;
    const IncomingSocketHandler handler_;
    void* const handlerContext_;
    std::set<Link::AcceptHelper*> active_;
    std::deque<Link::AcceptHelper*> done_;
};

} // namespace Network
} // namespace Ts2
