// One virtual tunnel: a reliable, ordered byte stream between a service on
// this device and the same service on another device, opened by a SYN,
// SYN_ACK, ACK handshake, carried as DATA packets that are acknowledged one
// by one and retransmitted until acknowledged, with window flow control, and
// closed by FIN and FIN_ACK.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "FrontEndInterface.h"
#include "LocalInfo.h"
#include "Packet.h"
#include "vpl_th.h"

namespace Ts2::Transport {

enum {
    VT_STATE_INIT = 0,
    VT_STATE_SYN_SENT = 1,
    VT_STATE_SYN_RCVD = 2,
    VT_STATE_OPEN = 3,
    VT_STATE_CLOSING = 4,
    VT_STATE_CLOSED = 6,
};

struct VtAddress {
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    uint32_t instanceId = 0;
};

// The retransmission time-out after a round-trip sample (all in µs): nine
// tenths of the old one plus a tenth of the sample, kept within
// [minimum, maximum].
uint64_t Vtunnel_NextRto(uint64_t rto, uint64_t sample, uint64_t minimum, uint64_t maximum);
// The retry round after one more retransmission: doubled up to maxRound.
int Vtunnel_NextRetryRound(int round, uint64_t maxRound);

class Vtunnel {
public:
    Vtunnel(const VtAddress& local, const VtAddress& remote, const std::string& svcName, LocalInfo* localInfo,
            uint64_t ownerMask);
    // Stops the tunnel's threads and takes its DATA packets back from the
    // network layer before any send buffer goes.
    ~Vtunnel();
    Vtunnel(const Vtunnel&) = delete;
    Vtunnel& operator=(const Vtunnel&) = delete;

    // The opening side: sends the SYN and waits for the SYN_ACK.
    int Open(std::string& errText);
    // The accepting side, for a SYN that reached no tunnel: takes the peer's
    // tunnel id and sequence number from it, records and sends the SYN_ACK
    // and has its retransmissions served. The tunnel opens when the peer's ACK (or
    // first DATA) arrives; WaitAccepted waits for that up to the open
    // time-out. A tunnel that opened and already took the peer's FIN counts
    // as accepted: its reader gets the bytes, then the end of the stream.
    int Accept(const PacketSyn& syn, std::string& errText);
    int WaitAccepted(std::string& errText);

    // Up to length bytes of the stream; length becomes the bytes read.
    int Read(void* buffer, size_t& length, std::string& errText);
    int Write(const void* bytes, size_t length, std::string& errText);
    int Close(std::string& errText, bool force);
    int ForceClose();
    // A packet from the network layer whose dstVtId is this tunnel's.
    void ReceivePacket(std::unique_ptr<Packet> packet);

    int AddRefCount(int delta);
    int GetRefCount();
    void SetFrontEnd(FrontEndInterface* frontEnd);
    uint32_t GetLocalVtId();
    void SetLocalVtId(uint32_t vtId);
    uint32_t GetRemoteVtId();
    uint64_t GetRemoteDeviceId() const { return remote_.deviceId; }
    uint32_t GetRemoteInstanceId() const { return remote_.instanceId; }
    uint64_t GetConnTag() const { return connTag_; }
    uint64_t GetOwnerMask() const { return ownerMask_; }
    bool MatchesDevice(uint64_t deviceId) const;
    int GetState() const { return state_.load(); }

private:
    struct Segment {
        uint8_t type = 0;
        uint64_t seqNum = 0;
        uint64_t ackNum = 0;
        std::string svcName;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        VPLTime__t sendTime = 0;
        int round = 1;
        VPLTime__t interval = 0;
        uint64_t bufferIndex = 0;
    };
    struct SendBuffer {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        VPLCond__t* writerCond = nullptr; // null for the ring's buffers
        bool aborted = false;
    };
    using RetryKey = std::pair<VPLTime__t, uint64_t>;
    // What the retransmission thread shares with its tunnel: the send
    // side's mutex and its stop flag. One thread serves the retransmissions
    // of every tunnel of the process (an open makes no thread for them); it
    // holds a reference of its own while it runs a tunnel's retries, so that
    // a closing or vanishing tunnel tells it to stop and lets it go without
    // waiting for the machine to run it: once it has the mutex it looks at
    // the flag before it touches anything else of the tunnel.
    struct RetryShared {
        RetryShared();
        ~RetryShared();
        RetryShared(const RetryShared&) = delete;
        RetryShared& operator=(const RetryShared&) = delete;
        VPLMutex__t mutex;
        bool started = false; // guarded by mutex; the tunnel's retries are served
        bool stop = false;    // guarded by mutex; never cleared
        Vtunnel* tunnel = nullptr;
        // Guarded by the retransmission thread's own mutex: when that
        // thread is to run this tunnel's retries (VPLTIME_INVALID: never).
        VPLTime__t due = VPLTIME_INVALID;
    };
    friend class RetryTimer;
    struct Worker {
        VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
        bool running = false;
        bool stop = false; // guarded by sendMutex_
    };

    // The waiters a received packet's handler woke: signalled once the
    // packet's thread has let the tunnel's mutexes go, so that a waiter
    // does not wake only to wait again for a mutex the handler still holds.
    // The caller's reference keeps the tunnel alive until then.
    struct Wakes {
        explicit Wakes(Vtunnel& vt) : tunnel(vt) {}
        ~Wakes();
        Wakes(const Wakes&) = delete;
        Wakes& operator=(const Wakes&) = delete;
        Vtunnel& tunnel;
        bool open = false;
        bool close = false;
        bool drain = false;
        bool readers = false;
    };

    // ---- opening and closing ----
    int waitOpened(std::string& errText, bool opener);
    // Tunnel mutex held. The opener's or closer's wait while the state stays
    // `waiting`: this thread reads the tunnel's link itself while the link
    // sits idle (the packet it waits for then wakes it, not the link's
    // thread and then it). 1 when it read the link, 0 when the caller waits
    // on its condition as before.
    int readLinkWhileWaiting(int waiting, VPLTime__t deadline);
    // Tunnel mutex held: one step of that wait, the link's read first (when
    // readLink, which it clears) and the condition's after; as waitUntil.
    int waitStep(VPLCond__t* cond, int waiting, VPLTime__t deadline, bool& readLink);
    static bool waitMet(void* self);
    static void attachLinkReader(void* self, void (*wake)(void*), void* reader);
    // Ends the read of a waiter reading the link for this tunnel, unless
    // this thread is that waiter.
    void wakeLinkReader();
    void handleSynAck(std::unique_ptr<Packet> synAck, Wakes& wakes);
    void handleThreeWayAck(Packet& packet, Wakes& wakes);
    void adoptPeerWindow(const Packet& packet);
    void closeTunnel(bool sendFin);
    void handleFin(std::unique_ptr<Packet> fin, Wakes& wakes);
    void handleFinAck(std::unique_ptr<Packet> finAck, Wakes& wakes);
    // Takes the tunnel's DATA packets still queued in the network layer
    // back, unless it never handed it one.
    void cancelQueuedData();
    // Tells every worker to stop (sendMutex_ not held); stopWorkerThreads
    // then lets the retransmission thread go and joins the others (tunnel
    // mutex held; the workers never take it).
    void signalWorkersStop();
    void stopWorkerThreads();
    void joinWorker(Worker& worker, const char* name);
    int spawnWorker(Worker& worker, VPLThread_fn_t fn);
    void cancelCtrlPktFromSegments();
    // A followed DATA packet: the writer sends the next one at once.
    int sendPacket(std::unique_ptr<Packet> packet, VPLTime__t timeout, bool followed = false);
    void fillAddresses(Packet& packet) const;
    std::unique_ptr<Packet> buildCtrl(uint8_t type, uint64_t seqNum, uint64_t ackNum, uint32_t windowSize) const;

    // ---- sending (sendMutex_ held unless said otherwise) ----
    int writeRing(const uint8_t* bytes, uint32_t length, std::string& errText);
    int writeCallerBuffer(const uint8_t* bytes, uint32_t length, std::string& errText);
    int appendToBuffers(const uint8_t* data, uint32_t length, VPLCond__t* writerCond, uint64_t& index);
    int checkWriterThread(std::string& errText);
    int cancelFromBuffers(uint64_t index);
    // Returns once no DATA packet the writer built is still on its way into
    // the network layer (sendMutex_ held; let go while it waits).
    void waitDataSends();
    void clearSendWindow(); // takes sendMutex_ itself
    void handleAck(const Packet& packet);
    void insertSegment(std::unique_ptr<Segment> segment);
    // Wakes a writer waiting for window room here unless the caller does
    // once it lets the send mutex go.
    void eraseSegment(std::map<uint64_t, std::unique_ptr<Segment>>::iterator it, bool wakeWriter = true);
    void takeRttSample(const Segment& segment, bool addToAverage);
    uint64_t ringUsed() const;
    // Room in the ring and in the window for a write of `length` bytes.
    bool ringHasRoom(uint64_t length) const;
    bool windowHasRoom() const;
    void setRingSize(uint64_t size);
    void resumeProbing();
    void writerMain();
    void probeMain();
    int startRetries();
    // Tells the retransmission thread when this tunnel's earliest retry is
    // due (sendMutex_ held).
    void wakeRetry();
    // One round of the retransmission thread: the due segments go again
    // (sendMutex_ held, stop flag clear).
    void retryPass(const std::shared_ptr<RetryShared>& shared);
    static void* writerThread(void* self);
    static void* probeThread(void* self);

    // ---- receiving (recvMutex_ held) ----
    void handleData(std::unique_ptr<Packet> packet);
    void reSendAck(uint64_t ackNum, bool availableWindow);
    uint64_t recvAvailableWindow() const;

    LocalInfo* const localInfo_;
    const VtAddress local_;
    const VtAddress remote_;
    const std::string svcName_;
    const uint64_t ownerMask_;
    const uint64_t connTag_ = 0;

    // ---- the tunnel mutex and what it guards ----
    mutable VPLMutex__t mutex_;
    VPLCond__t openCond_;
    VPLCond__t closeCond_;
    VPLCond__t drainCond_;
    std::atomic<int> state_{VT_STATE_INIT};
    int activeClients_ = 0;
    std::atomic<FrontEndInterface*> frontEnd_{nullptr};
    // The state a waiter reading the link waits to leave, and how another
    // thread ends its read (linkReaderMutex_).
    std::atomic<int> waitedState_{VT_STATE_INIT};
    VPLMutex__t linkReaderMutex_;
    void (*linkReaderWake_)(void*) = nullptr;
    void* linkReader_ = nullptr;
    std::thread::id linkReaderThread_;
    // Set before the first DATA packet goes to the network layer: until
    // then there is nothing of ours there to take back.
    std::atomic<bool> dataQueued_{false};
    uint64_t rttSum_ = 0;
    uint32_t rttCount_ = 0;
    std::atomic<uint32_t> localVtId_{0};
    std::atomic<uint32_t> remoteVtId_{0};
    bool peerFinSeen_ = false;
    Worker writer_;
    Worker probe_;

    // ---- the send side: window, segments, buffers, ring, probe state ----
    // One mutex guards them all, so that the writer, the retransmissions, the
    // probe thread and acknowledgements see one consistent picture.
    const std::shared_ptr<RetryShared> retryShared_;
    VPLMutex__t& sendMutex_;
    VPLCond__t writerWindowCond_;
    VPLCond__t writerDataCond_;
    VPLCond__t probeCond_;
    VPLCond__t ringCond_;
    std::map<uint64_t, std::unique_ptr<Segment>> sendSegments_;
    std::map<RetryKey, Segment*> retrySegments_;
    std::map<uint64_t, SendBuffer> sendBuffers_;
    uint64_t segmentsSize_ = 0;
    uint64_t bufferSize_ = 0;
    uint64_t windowCapacity_;
    const uint32_t maxSegmentSize_;
    const uint64_t iss_; // initial sequence number
    std::atomic<uint64_t> curSeq_;
    uint64_t sndMax_; // one past the highest sequence number sent
    uint64_t currBufferIndex_ = 0;
    uint64_t currBufferOffset_ = 0;
    uint64_t nextBufferIndex_ = 0;
    uint64_t rto_;
    VPLTime__t nextRetryTime_ = VPLTIME_INVALID;
    // No more DATA leaves once the tunnel closes: its buffers may go.
    bool sendClosed_ = false;
    std::atomic<bool> flowControl_{false};
    uint64_t remoteRecvWinSize_;
    uint64_t inSegmentPacketSize_ = 0;
    bool rFlag_ = false;
    bool wFlag_ = false;
    // The writer thread waits for room in the window.
    bool writerWaiting_ = false;
    // DATA packets the writer handed the network layer with the send mutex
    // let go (their seal is the longest step of a send, and the link's
    // receive thread needs the mutex for every ACK). Such a packet may point
    // into a writer's own buffer: whatever lets that buffer go, or takes the
    // tunnel's DATA back from the network layer, waits for the count to
    // reach 0 first.
    int dataSends_ = 0;
    int dataSendWaiters_ = 0;
    VPLCond__t dataSentCond_;
    bool probeSuspended_ = true;
    bool probeIdle_ = false; // the probe thread waits for a resumption
    VPLTime__t probeResumedAt_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    uint64_t ringCapacity_ = 0;
    uint64_t ringWrite_ = 0;
    uint64_t ringRead_ = 0;
    bool ringWrapped_ = false;
    // The smallest write that sleeps for room in the ring, 0 when none
    // does: each writer puts its length here before it sleeps, and the ACK
    // that makes room for it clears it as it wakes them all, so a writer
    // that finds room never hides one still asleep.
    uint64_t ringWaitLength_ = 0;

    // ---- the receive window ----
    VPLMutex__t recvMutex_;
    VPLCond__t readerCond_;
    std::map<uint64_t, std::unique_ptr<PacketData>> recvSegments_;
    const uint64_t recvCapacity_;
    const uint64_t maxBuffer_;
    std::atomic<uint64_t> recvSize_{0};
    uint64_t headSeq_ = 0;
    std::atomic<uint64_t> curAck_{0};
    int pendingReaders_ = 0;
    bool recvClosed_ = false;
};

} // namespace Ts2::Transport
