// One link to another device of the user: owns a connected TCP socket,
// agrees on packet protection with the peer (the connecting side chooses the
// keys and sends them under the session key that the login shared), keeps
// the link alive with echoes, ends it on silence, idleness or the peer's
// shutdown notice, and hands every received tunnel packet to its owner.
// Any thread may send.
//
// Lifecycle: construct, Start, (Send, queries)*, Stop, WaitStopped, destroy.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "InterruptibleSocket.h"
#include "LocalInfo.h"
#include "Packet.h"
#include "SideWorkers.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Link {

enum {
    ROUTE_TYPE_DIN = 1, // direct TCP on the local network
    ROUTE_TYPE_DEX = 2, // direct TCP to an external address
    ROUTE_TYPE_P2P = 3, // peer-to-peer TCP after hole punching
    ROUTE_TYPE_PRX = 4, // relayed by the rendezvous proxy
};

class EndPoint;
class LinkReader;
struct TsFrame;
// Called on the service thread, one of the link's checking workers or a
// waiter reading the link (ReadWhileWaiting), for one packet at a time in
// the order the link read them; takes ownership of the packet.
typedef void (*EndPoint_PacketHandler)(Packet* packet, void* context);
// Called once on the service thread as it leaves.
typedef void (*EndPoint_ExitHandler)(EndPoint* endPoint, void* context);
// Tells a waiter how another thread ends its read of a link (both null once
// it no longer reads).
typedef void (*LinkWaitAttach)(void* context, void (*wake)(void* reader), void* reader);

class EndPoint {
public:
    // Takes the socket and the session key (which may be null: Start then
    // refuses the link).
    EndPoint(VPLSocket_t socket, uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
             std::string* sessionKey, bool isIncoming, EndPoint_PacketHandler packetHandler, void* packetContext,
             EndPoint_ExitHandler exitHandler, void* exitContext, int routeType, LocalInfo* localInfo);
    ~EndPoint();
    EndPoint(const EndPoint&) = delete;
    EndPoint& operator=(const EndPoint&) = delete;

    // Starts the service thread and waits up to 10 s for the negotiation:
    // 0 once negotiated (or woken by Stop); -9096 when the 10 s passed;
    // -14608 when the peer's offer or the session key is refused; -14603
    // when the link ended before negotiating; -14618 in the wrong state.
    int Start();
    // Requests the end (never blocks on threads); always 0.
    int Stop();
    // After Stop: waits until no sender is inside Send and joins the thread.
    int WaitStopped();
    // Sends one tunnel packet; the caller keeps it. -14618 before the
    // negotiation or after Stop.
    int Send(const Packet& packet);
    // Sends it without ever waiting for the socket, so that the caller
    // never waits on the peer: 0 when the whole frame went; 2 when the
    // socket took only part of it (or none) and the link keeps the rest,
    // which FinishUnsent, or the next send of any kind, writes before
    // anything else; 1 when nothing of it was taken (the rest of an earlier
    // frame still waits for the socket); else the error that ended the
    // link. The caller keeps the packet, which is no longer referred to
    // once this returns 0 or 2.
    int SendNoWait(const Packet& packet);
    // SendNoWait in steps, so that a caller seals outside its own locks and
    // writes the frames of several senders in an order it keeps:
    // BeginSend counts the caller in as a sender, which keeps the link
    // alive until EndSend (1 when SendNoWait would take nothing, else as
    // Send); SealFrame seals the packet (an error ends the link);
    // WriteFrameNoWait writes a sealed frame with SendNoWait's results;
    // EndSend counts the caller out with the result. Every BeginSend is
    // followed by one EndSend, whatever it returned.
    int BeginSend();
    // A sealed frame: length bytes of a buffer of capacity bytes.
    struct SealedFrame {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0;
        size_t capacity = 0;
    };
    int SealFrame(const Packet& packet, SealedFrame& frame);
    int WriteFrameNoWait(SealedFrame frame);
    // WriteFrameNoWait for several sealed frames that follow each other on
    // the wire, in one send as far as the socket takes them: 0 when all
    // went whole; 2 when the first framesSent went whole and the link keeps
    // the rest of the others; 1 when none was taken (the rest of an earlier
    // frame still waits); else the error that ended the link. The frames'
    // buffers are the link's from here on.
    int WriteFramesNoWait(SealedFrame* frames, size_t count, size_t& framesSent);
    // Counts `senders` callers out at once, each with the result rv.
    void EndSend(int rv, int senders = 1);
    // Writes what SendNoWait left of a frame, waiting for the socket as
    // Send does: 0 when nothing is left, else the error that ended the link.
    int FinishUnsent();

    // A thread that waits for a packet of this link reads the link itself
    // while the service thread sits idle on the socket, so that the thread
    // the socket wakes is the one the packet is for and no hand-off
    // follows. It handles every frame it reads as the service thread
    // would, in order, until met(context) holds, the deadline passes, the
    // link stops or WakeReader is called (the wait was met on another
    // link), then hands the reading back. Between BeginWaitingRead (0 when
    // the link is negotiated and running; it keeps the link from being
    // destroyed) and EndWaitingRead. 1 when it read the link, 0 when the
    // link was being read: the caller then waits as it would have. While it
    // reads, attach(context, wake, reader) says how to end its read from
    // another thread (wake(reader)); attach(context, nullptr, nullptr)
    // comes before it hands back.
    int BeginWaitingRead();
    int ReadWhileWaiting(bool (*met)(void* context), LinkWaitAttach attach, void* context, VPLTime__t deadline);
    void EndWaitingRead();
    // Ends the read of a waiter at the next frame or wait; any thread.
    void WakeReader();

    bool IsUsable();
    // Ended by idleness or the peer's notice, and not by a failure.
    bool ClosedNormally();
    VPLTime__t GetCreateTime() const { return createTime_; }
    // The negotiated modes (0 until negotiated).
    uint8_t GetSignMode();
    uint8_t GetEncMode();
    // Tunnel packets dropped because they named another source than the
    // link's peer or another destination than this device.
    uint64_t ForeignPacketsDropped() const { return foreignDropped_.load(); }
    // For tests: once every frame read is checked, how many wait behind the
    // one being handed over (0 until then), and whether the reading thread
    // waits for them to be handed over.
    size_t FramesCheckedAheadForTest(bool& readerWaits);

private:
    static void* serviceMain(void* arg);
    void serviceLoop();
    // What the service thread or a reading waiter does with the result of
    // a protocol field's read (not a time-out): 1 to go on reading, 0 when
    // the link's reading ends.
    int handleRead(int rv, uint16_t protocol);
    // The service thread takes the reader back (waiting while a waiter
    // reads, or on the socket): 1 once it reads, with timedOut when the wait
    // passed without a byte; 0 when the reading ended.
    int takeReader(VPLTime__t wait, bool& timedOut);
    // A waiter's reading: false when the link's reading ended with it.
    bool readAsWaiter(bool (*met)(void*), void* context, VPLTime__t deadline);
    static void wakeReaderOf(void* self);
    void openWaitSet();
    void closeWaitSet();
    // 1 to go on reading, 0 to leave the loop.
    int handleLcp(LinkReader& reader);
    int handleTs(LinkReader& reader);
    // ---- received tunnel frames, checked side by side ----
    // A frame's check: its packet, or the error that ends the link.
    struct CheckedFrame {
        int rv = 0;
        std::unique_ptr<Packet> packet;
    };
    // A checking worker's turn: checks the first frame waiting, if any.
    static bool checkWaiting(void* self, MutexAutoLock& lock);
    void checkFrame(TsFrame& frame, CheckedFrame& result);
    // checkMutex_ held by lock, a frame waiting: checks the first one
    // outside the lock and finishes it.
    void checkNextWaiting(MutexAutoLock& lock);
    // Puts a frame's check in its place and, when it is the next one, hands
    // it and the ones checked after it to the owner; false once a frame
    // ended the link's reading.
    bool finishFrame(uint64_t number, CheckedFrame result);
    // What the service thread did with one frame once read: false when the
    // link's reading ends with it.
    bool deliverFrame(CheckedFrame& frame);
    // Service thread: checks the frames still waiting and waits until every
    // frame read was handed over; false once a frame ended the reading.
    bool drainChecks();
    // Frames read and not yet handed over, or a frame ended the reading.
    bool checksPending();
    // Caller holds stateMutex_. Applies the peer's NegotiateSession body
    // and, for a request, answers it; 1 to go on, 0 when the link ends.
    int negotiate(const std::string& body, bool isRequest);
    void offer(uint8_t& signMode, uint8_t& encMode);
    int buildBody(uint8_t* body);
    int applyPeerBody(const std::string& body);
    void failLocked();
    int enterSendLocked();
    void leaveSendLocked(int rv);
    // sendMutex_ held: what is left of a frame, written as far as the
    // socket takes it now (0 nothing left, 1 some left, else the error) or
    // waiting for it (0, else the error).
    int writeUnsentNowLocked();
    // A buffer for a frame of room bytes, of its capacity: a spare one
    // when it fits, else a new one (null when out of memory).
    std::unique_ptr<uint8_t[]> takeFrameBuffer(size_t room, size_t& capacity);
    // A written frame's buffer back among the spares, or freed.
    void keepFrameBuffer(std::unique_ptr<uint8_t[]> bytes, size_t capacity);
    // sendMutex_ held: bytes [begin, end) written as far as the socket takes
    // them now, begin moved past what went: 0 all went, 1 some left, else
    // the error.
    int writeNowLocked(const uint8_t* bytes, size_t& begin, size_t end);
    int writeUnsentLocked(VPLTime__t timeout);

    std::unique_ptr<InterruptibleSocket> socket_;
    EndPoint_PacketHandler packetHandler_;
    void* packetContext_;
    EndPoint_ExitHandler exitHandler_;
    void* exitContext_;
    const int routeType_;
    LocalInfo* const localInfo_;
    // Who the link is with, and this device: every tunnel packet must name
    // them.
    const uint64_t remoteUserId_;
    const uint64_t remoteDeviceId_;
    const uint32_t remoteInstanceId_;
    const uint64_t localDeviceId_;
    std::atomic<uint64_t> foreignDropped_{0};

    // Guards every field below except what the comments say.
    VPLMutex__t stateMutex_;
    VPLCond__t clientsLeft_;
    // Serialises every write to the socket; taken after stateMutex_ when both.
    VPLMutex__t sendMutex_;
    VPLCond__t negotiated_;

    VPLTime__t idleTimeout_ = 0;
    int linkState_ = 0;   // 0 open, 1 negotiated, 2 I/O stopped, 3 socket released
    int threadState_ = 0; // 0 none, 1 starting, 2 running, 3 left its loop
    int stopState_ = 0;   // 0 running, 1 stop requested
    int activeSenders_ = 0;
    int echoesOutstanding_ = 0;
    VPLTime__t lastSendTime_ = 0;
    VPLTime__t lastRecvTime_ = 0;
    VPLTime__t lastActivityTime_ = 0;
    const VPLTime__t createTime_;
    bool idleClosed_ = false;
    bool noticeReceived_ = false;
    bool failed_ = false;
    VPLDetachableThreadHandle_t thread_ = VPLTHREAD_INVALID;
    int negState_ = 0; // 0 not started, 1 in progress, 2 done
    // Why the service thread ended before negotiating (0 while it did not).
    int negResult_ = 0;
    std::unique_ptr<std::string> sessionKey_;
    const bool isIncoming_;
    // Written by the service thread before negState_ becomes 2 and fixed
    // afterwards: Send reads them without the lock once negotiated.
    // The rest of a frame the socket took only part of (sendMutex_): no
    // other frame goes before it, so frames never interleave on the wire.
    std::unique_ptr<uint8_t[]> unsent_;
    size_t unsentBegin_ = 0;
    size_t unsentEnd_ = 0;
    // unsent_'s capacity when it is a sealed frame's buffer, else 0.
    size_t unsentCapacity_ = 0;
    // Buffers of written frames kept for the next seals (spareMutex_, taken
    // alone or last): a link seals and frees one per packet otherwise. All
    // of spareCapacity_ bytes, the largest frame's room so far; a bounded
    // few, so that a burst leaves no more behind.
    VPLMutex__t spareMutex_;
    std::vector<std::unique_ptr<uint8_t[]>> spareFrames_;
    size_t spareCapacity_ = 0;
    // Where WriteFramesNoWait puts its frames one after another for their
    // one send (sendMutex_); kept, so that a batch allocates nothing.
    std::unique_ptr<uint8_t[]> gather_;
    size_t gatherCapacity_ = 0;
    uint8_t signMode_ = 0;
    uint8_t encMode_ = 0;
    std::string signKey_;
    std::string encKey_;
    // Fault injection for the transport's tests, per end point.
    std::atomic<int> dropCounter_{0};
    std::atomic<int> dupCounter_{0};
    uint32_t maxSegmentSize_;

    // The checking of received tunnel frames. The service thread numbers
    // each frame it reads; while more frames wait in what it read ahead it
    // queues the frame for a checking worker, else it checks the frame
    // itself. Whoever finishes the check of the next number hands it, and
    // the ones finished after it, to the owner, one at a time in number
    // order, so that the owner sees the frames as they arrived. The service
    // thread waits for every check before it waits on the socket, takes a
    // control packet or leaves: a frame whose check fails ends the link at
    // its place, and no worker outlives the loop.
    VPLMutex__t checkMutex_;
    VPLCond__t checksDone_;
    std::deque<std::pair<uint64_t, std::unique_ptr<TsFrame>>> toCheck_;
    std::map<uint64_t, CheckedFrame> checked_;
    uint64_t nextFrame_ = 0;
    uint64_t nextDelivery_ = 0;
    bool delivering_ = false;
    bool drainWaiting_ = false;
    // A frame ended the link's reading: the ones after it are dropped.
    bool readingEnded_ = false;
    SideWorkers checkers_;

    // Who reads the link (readMutex_): the service thread waiting on the
    // socket through waitSet_ (a waiter may take the reading then, by
    // taking the socket out of the set, which does not wake the service
    // thread), the service thread reading, or a waiter reading.
    enum { kReaderIdle = 0, kServiceReads = 1, kWaiterReads = 2 };
    VPLMutex__t readMutex_;
    VPLCond__t readerBack_;
    int readOwner_ = kServiceReads;
    bool serviceWaitsForReader_ = false;
    // The service thread left its loop, or a waiter's read ended the link.
    bool readingClosed_ = false;
    bool waiterEndedLink_ = false;
    // A waiter could not put the socket back: the service thread drops the
    // set and reads as before.
    bool waitSetFailed_ = false;
    int waitingReaders_ = 0; // stateMutex_: inside ReadWhileWaiting
    // stopState_ became 1: looked at without the state lock, which every
    // sender takes, before each wait on the socket; set before the wakes.
    std::atomic<bool> stopping_{false};
    // When a frame was last read: the service thread's silence wait counts
    // from it, whoever read the frame.
    std::atomic<VPLTime__t> lastFrameRead_{0};
    const VPLSocket_t rawSocket_;
    VPLSocket_t waitSet_ = VPLSOCKET_INVALID;
    // Wakes the service thread in its wait set, and a reading waiter in its
    // poll (each a pair: [0] read, [1] written).
    VPLSocket_t serviceWake_[2] = {VPLSOCKET_INVALID, VPLSOCKET_INVALID};
    VPLSocket_t waiterWake_[2] = {VPLSOCKET_INVALID, VPLSOCKET_INVALID};
    std::unique_ptr<LinkReader> reader_;
};

} // namespace Link
} // namespace Ts2
