// The packets to one remote device instance: queued in order, each sent over
// the best usable link to that peer. The manager owns the links (at most one
// per route type), dials new ones on demand (direct first, then relayed and
// peer-to-peer after a delay), keeps trying to upgrade to the direct route
// with exponential back-off, and counts traffic and attempts per route type.
// A manager of a listening front end never dials: it only uses the sockets
// that the listeners hand it.
//
// Lifecycle: construct, Start, (Enqueue, CancelDataPackets,
// AddConnectedSocket)*, Stop, WaitStopped, destroy.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EndPoint.h"
#include "Helpers.h"
#include "LocalInfo.h"
#include "Packet.h"
#include "vpl_socket.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Network {

// Kinds of the per-route statistics.
enum {
    STAT_BYTES = 0,       // maximum serialized size of the packets sent
    STAT_SEND_TIME = 1,   // microseconds spent in link sends
    STAT_ATTEMPTS = 2,    // connection attempts
    STAT_CONNECTIONS = 3, // sockets handed over by connect helpers
};
// Indexed by [route type][kind]; route type 0 is unused.
struct RouteStats {
    uint64_t value[5][4] = {};
};

// Stops, waits for and deletes an end point; one whose Stop or WaitStopped
// fails is logged and left alive.
void SafeDestroyEndPoint(Link::EndPoint* endPoint);

// Called, outside the route manager's locks, whenever a peer's relayed route
// came in: a server side checks there that its listen port is forwarded.
// Null (the default) calls nothing.
void SetIncomingRelayHook(void (*hook)(void));

// Called whenever a link to a remote device came up (dialled or accepted),
// with the device and the link's route type (Link::ROUTE_TYPE_*): on the
// thread that handed the socket over, outside the route manager's locks.
// The observer must return at once (no waiting, no I/O). Null (the default)
// calls nothing.
typedef void (*RouteUpObserver)(uint64_t deviceId, int routeType);
void SetRouteUpObserver(RouteUpObserver observer);

class RouteManager {
public:
    RouteManager(uint64_t userId, uint64_t deviceId, uint32_t instanceId,
                 Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, LocalInfo* localInfo,
                 bool acceptOnly);
    ~RouteManager();
    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    int Start();
    // A request; never waits for threads. Always 0.
    int Stop();
    int WaitStopped();

    // Queues the packet, to be sent within timeoutUs; with nothing queued
    // before it, it is sealed and written here when the best link takes it
    // (never waiting for the socket). A followed packet (its sender follows
    // it at once with another) on that way is sealed by one of the manager's
    // sealing workers instead, beside the sender's next one, and written in
    // the same turn; with no worker it is sealed here. On 0 the manager owns
    // it; otherwise it stays with the caller.
    int Enqueue(Packet* packet, VPLTime__t timeoutUs, bool followed = false);
    // Drops the queued DATA packets of tunnel vtId; returns after a send in
    // progress has finished. Always 0.
    int CancelDataPackets(uint32_t vtId);
    // The waiter reads the best link itself while it sits idle (see
    // EndPoint::ReadWhileWaiting): 1 when it did, else 0.
    int ReadWhileWaiting(bool (*met)(void*), Link::LinkWaitAttach attach, void* context, VPLTime__t deadline);
    // Turns a connected, authenticated socket into a link of this manager.
    // The socket and the session key pass to the manager in every case: on
    // an error they are already closed and freed. Refused after Stop.
    int AddConnectedSocket(VPLSocket_t socket, int routeType, std::string* sessionKey, int isIncoming);

    bool IsAcceptOnly() const { return acceptOnly_; }
    // Without commit: the live counters become the reported ones and are
    // copied to *reported (when given). With commit: what was reported is
    // taken off the live counters.
    void snapshotStatistics(bool commit, RouteStats* reported = nullptr);

    // For tests on a manual clock: the connection thread while it is in its
    // timed wait between two looks at its links (the wait that times the
    // upgrade attempts), a default id when it is not. Set just before the
    // wait and cleared as it returns; whether the wait has begun on the
    // clock is the clock's to tell. A test moves the clock only then, never
    // while the thread is between its reading of the time and the wait it
    // computed from it.
    std::thread::id ConnCycleWaitThreadForTest() const { return connCycleWaitThread_.load(); }

private:
    static void* packetThreadMain(void* arg);
    static void* connThreadMain(void* arg);
    void packetLoop();
    void connLoop();
    int joinThread(int* state, VPLDetachableThreadHandle_t* handle, const char* name);
    bool stopping();
    bool checkAndWaitRoutes();
    bool trySendViaBestRoute(Packet* packet);
    // A packet sent at once, between its turn's number and its write.
    struct Turn {
        Packet* packet = nullptr;
        VPLTime__t deadline = 0;
        int type = 0;
        // Counted in as a sender of its best route, and sealed for it; null
        // when no route takes it now.
        Link::EndPoint* endPoint = nullptr;
        Link::EndPoint::SealedFrame frame;
        // Its tunnel's DATA was cancelled before its turn came: dropped.
        bool cancelled = false;
    };
    // No lock held: picks the best route the packet thread would send on
    // without waiting, and seals the packet for it.
    void prepareTurn(Turn& turn);
    // Main mutex held by *lock: writes the turns that are ready, in their
    // order, as long as the next one is; what no link takes goes back to
    // the queue in the same order.
    void writeTurns(MutexAutoLock& lock);
    // No lock held: 0 sent, 2 taken with a rest the link keeps, 1 not taken.
    int writeTurn(Turn& turn);
    // Main mutex held, `it` the next turn, to be written on its link: moves
    // it and the ready turns after it for the same link (at most
    // kMaxTurnRun) into run_ when they are two or more; how many followed
    // each other (1: none moved).
    size_t takeTurnRun(std::map<uint64_t, Turn>::iterator it);
    // Main mutex held by *lock: writes the n turns of run_ in one send.
    void writeTurnRun(MutexAutoLock& lock, size_t n);
    // Main mutex held: the next turn's write ended with `sent` (as
    // writeTurn's): the packet goes, or back to the queue.
    void turnWritten(Turn& turn, int sent);
    // Main mutex held by *lock: a prepared turn takes its place, and the
    // turns are written once it is the next.
    void turnPrepared(MutexAutoLock& lock, uint64_t number, Turn turn);
    // At the end of a link's hand-over on this thread: writes the turns it
    // held back, unless someone already did.
    static void flushPass(void* self);
    // Main mutex held by *lock: writes the ready turns when the next one
    // waits for no one but its writer; false when it did not.
    bool writeHeldTurns(MutexAutoLock& lock);
    // A sealing worker's turn: prepares the first followed turn handed to
    // the workers, if any.
    static bool sealWaiting(void* self, MutexAutoLock& lock);
    // Routes mutex held: one send and its statistics.
    int sendOnRouteLocked(int type, Link::EndPoint* endPoint, Packet* packet);
    void countSend(int type, const Packet& packet, VPLTime__t before);
    void countSendLocked(int type, const Packet& packet, VPLTime__t before);
    // The packet thread writes what the links keep of frames sent at once.
    void finishUnsent();
    // Caller holds routesMutex_.
    bool hasNonDinOnlyLocked() const;
    void validateEndPoints(bool purgeAll);
    void dropWorseEndPoints();
    void tryTcpDinConn();
    void tryTcpPrxP2pConns();
    void startHelper(Link::ConnectHelper* helper, const char* name, int statRoute);
    void purgeDoneConnHelpers();
    void addLiveStat(int routeType, int kind, uint64_t amount);
    void wakeConnThread(bool* flag);

    static void connectedSocketHandler(VPLSocket_t socket, int routeType, std::string* sessionKey,
                                       Link::ConnectHelper* helper, void* context);
    static void endPointExitHandler(Link::EndPoint* endPoint, void* context);
    static void reportNetworkConnected(void* instanceKey);

    const uint64_t userId_;
    const uint64_t deviceId_;
    const uint32_t instanceId_;
    const Link::EndPoint_PacketHandler rcvdPacketHandler_;
    void* const rcvdPacketContext_;
    LocalInfo* const localInfo_;
    const bool acceptOnly_;

    // Totals for the summary at destruction (routes mutex).
    uint32_t totalSize_ = 0;
    uint64_t totalTimeUs_ = 0;
    uint32_t totalPackets_ = 0;

    // Main mutex: thread states, stop state, clients, flags, queue, statistics.
    VPLMutex__t mutex_;
    VPLCond__t clientsGone_;
    VPLCond__t packetQueued_;
    VPLCond__t connWake_;
    int packetThreadState_ = 0; // 0 not started, 1 spawned, 2 running, 3 exited
    int connThreadState_ = 0;
    VPLDetachableThreadHandle_t packetThread_{};
    VPLDetachableThreadHandle_t connThread_{};
    std::atomic<std::thread::id> connCycleWaitThread_{};
    int stopState_ = 0;
    int clientCount_ = 0;
    struct Queued {
        Packet* packet;
        VPLTime__t deadline;
    };
    std::deque<Queued> queue_;
    // The packet thread has a packet on its way out: nothing else is taken
    // off the queue, and nothing is sent at once, meanwhile.
    bool sending_ = false;
    // Packets sent at once by their enqueuers get numbers in the order they
    // came; each is sealed by its enqueuer, outside the locks, and they are
    // written in that order by whichever enqueuer finds the next one ready.
    // Numbers below turn_ are done. The packet thread waits until all are.
    uint64_t nextTurn_ = 0;
    uint64_t turn_ = 0;
    bool writingTurns_ = false;
    std::map<uint64_t, Turn> readyTurns_;
    // The run of turns being written in one send (only by whoever holds
    // writingTurns_).
    static constexpr size_t kMaxTurnRun = 16;
    Turn run_[kMaxTurnRun];
    // A turn no link took went back to the queue: the turns after it follow
    // it there, in order, in front of what was queued since.
    bool turnsDiverted_ = false;
    size_t turnsRequeued_ = 0;
    VPLCond__t turnsDone_;
    // Followed turns waiting for a sealing worker, with their numbers; each
    // holds its enqueuer's client count until it is prepared. The workers
    // start on the first such turn, one fewer than the cores and at most
    // three; none started, the enqueuers seal their turns themselves.
    std::deque<std::pair<uint64_t, Turn>> toSeal_;
    Link::SideWorkers sealers_;
    // A link keeps the rest of a frame sent at once: the packet thread
    // writes it.
    bool unsentLeft_ = false;
    bool netConnectedEvent_ = false;
    bool routeRequested_ = false;
    bool connWakeup_ = false;
    bool routeLost_ = false;
    bool connAttempted_ = false;
    bool resetRetryTimeout_ = false;
    RouteStats liveStats_;
    RouteStats reportedStats_;

    // Routes mutex: end points and helpers. Taken before the main mutex.
    VPLMutex__t routesMutex_;
    VPLCond__t routesChanged_;
    std::map<int, Link::EndPoint*> endPoints_;
    std::set<Link::ConnectHelper*> activeConnHelpers_;
    std::deque<Link::ConnectHelper*> doneConnHelpers_;

    // Send mutex: a packet taken off the queue and not yet sent.
    VPLMutex__t sendMutex_;
    VPLCond__t sendDone_;
    bool sendInProgress_ = false;
};

} // namespace Network
} // namespace Ts2
