// Virtual tunnels over the lossy pipe on the manual clock: an opener and an
// accepter end to end, or an opener facing a peer the test scripts packet
// by packet.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LossyPipe.h"
#include "TestLocalInfo.h"
#include "Vtunnel.h"
#include "ccd_error.h"
#include "faults.h"
#include "manual_clock.h"
#include "test_support.h"
#include "vpl_th.h"

namespace {

using Ts2::LossyPipe;

// The calling thread counts as at work while the clock moves on its own, so
// that the clock never jumps over what it is doing.
class AtWork {
public:
    AtWork() : was_(VPLThread_CountSelfAtWork(1)) {}
    ~AtWork()
    {
        if (!was_) {
            VPLThread_CountSelfAtWork(0);
        }
    }
    AtWork(const AtWork&) = delete;
    AtWork& operator=(const AtWork&) = delete;

private:
    int was_;
};
using Ts2::Packet;
using Ts2::Transport::VtAddress;
using Ts2::Transport::Vtunnel;

const VtAddress kAddrA{7, 100, 1};
const VtAddress kAddrB{7, 200, 2};
const VPLTime__t kSec = 1000000;
const uint64_t kWindow = 131072;
const VPLTime__t kGrace = 20000; // real µs of quiet before the clock jumps

// One packet as a tunnel queued it.
struct Seen {
    int side;
    uint8_t type;
    uint32_t srcVt;
    uint64_t seq;
    uint64_t ack;
    uint32_t window;
    uint32_t size;
    std::string svcName;
    VPLTime__t at;
    std::thread::id thread; // the thread that queued it
};

std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

std::string Sha256(const std::string& bytes)
{
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256((const unsigned char*)bytes.data(), bytes.size(), d);
    return std::string((const char*)d, sizeof(d));
}

class VtunnelTest : public ::testing::Test {
protected:
    VtunnelTest()
        : infoA_(kAddrA.userId, kAddrA.deviceId, kAddrA.instanceId),
          infoB_(kAddrB.userId, kAddrB.deviceId, kAddrB.instanceId), pipe_(54)
    {
        pipe_.SetTap([this](int side, const Packet& p) {
            Seen s{side,
                   p.GetPktType(),
                   p.srcVtId,
                   p.seqNum,
                   p.ackNum,
                   p.windowSize,
                   0,
                   "",
                   VPLTime_GetMonotonicTime(),
                   std::this_thread::get_id()};
            if (p.GetPktType() == Ts2::TS_PKT_DATA) {
                s.size = static_cast<const Ts2::PacketData&>(p).DataSize();
            }
            if (p.GetPktType() == Ts2::TS_PKT_SYN) {
                s.svcName = static_cast<const Ts2::PacketSyn&>(p).svcName;
            }
            std::lock_guard<std::mutex> lock(seenMutex_);
            seen_.push_back(s);
            seenChanged_.notify_all();
        });
        // Reads wait without a time-out here: the clock jumps to the
        // earliest deadline once all is quiet, and a thread the machine was
        // slow to start would otherwise see its peer's read time out.
        for (Ts2::TestLocalInfo* info : {&infoA_, &infoB_}) {
            auto settings = info->GetSettings();
            settings.tsReadTimeout = VPLTIME_INVALID;
            info->SetSettings(settings);
        }
        Fresh();
    }

    ~VtunnelTest() override
    {
        for (VPLDetachableThreadHandle_t& thread : threads_) {
            VPLDetachableThread_Join(&thread);
        }
        Drop();
    }

    // fn on a thread of its own that counts as at work from its start, so
    // the clock waits for it as for the tunnels' own threads.
    template <class F>
    auto Async(F fn) -> std::future<decltype(fn())>
    {
        using Task = std::packaged_task<decltype(fn())()>;
        Task* task = new Task(std::move(fn));
        auto result = task->get_future();
        VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
        auto run = [](void* p) -> void* {
            std::unique_ptr<Task> t(static_cast<Task*>(p));
            (*t)();
            return nullptr;
        };
        if (Util_SpawnThread(run, task, 256 * 1024, 1, &thread) != 0) {
            ADD_FAILURE() << "no thread";
            delete task;
        } else {
            threads_.push_back(thread);
        }
        return result;
    }

    // Detaches both tunnels from the pipe, then destroys them.
    void Drop()
    {
        pipe_.SetReceiver(0, nullptr);
        pipe_.SetReceiver(1, nullptr);
        a_.reset();
        std::lock_guard<std::mutex> lock(bMutex_);
        b_.reset();
    }

    // A new opener A (and no B yet), with tunnel ids not used before, so
    // that packets of earlier tunnels still in the pipe reach nothing. Its
    // packets go into the pipe, or through the front end given.
    void Fresh(Ts2::Transport::FrontEndInterface* through = nullptr)
    {
        Drop();
        vtA_ += 2;
        vtB_ += 2;
        a_ = std::make_unique<Vtunnel>(kAddrA, kAddrB, "svc-photos", &infoA_, 1);
        a_->SetLocalVtId(vtA_);
        a_->SetFrontEnd(through != nullptr ? through : &pipe_.End(0));
        pipe_.SetReceiver(0, [this](std::unique_ptr<Packet> p) { a_->ReceivePacket(std::move(p)); });
    }

    // Side 1 plays the accepting engine: a SYN makes its tunnel.
    void AcceptOnB()
    {
        pipe_.SetReceiver(1, [this](std::unique_ptr<Packet> p) {
            std::lock_guard<std::mutex> lock(bMutex_);
            if (!b_ && p->GetPktType() == Ts2::TS_PKT_SYN) {
                b_ = std::make_unique<Vtunnel>(kAddrB, kAddrA, "svc-photos", &infoB_, 1);
                b_->SetLocalVtId(vtB_);
                b_->SetFrontEnd(&pipe_.End(1));
                std::string err;
                EXPECT_EQ(0, b_->Accept(static_cast<const Ts2::PacketSyn&>(*p), err));
                bMade_.notify_all();
            } else if (b_) {
                b_->ReceivePacket(std::move(p));
            }
        });
    }

    // Opens A against B and waits for B to open too.
    void OpenBoth()
    {
        AcceptOnB();
        std::string err;
        ASSERT_EQ(0, a_->Open(err)) << err;
        std::unique_lock<std::mutex> lock(bMutex_);
        ASSERT_TRUE(bMade_.wait_for(lock, std::chrono::seconds(60), [this] { return b_ != nullptr; }));
        Vtunnel* b = b_.get();
        lock.unlock();
        ASSERT_EQ(0, b->WaitAccepted(err)) << err;
    }

    // The first packet matching pred that side queued from index `from` on;
    // fails after a minute of real time.
    Seen WaitSeen(std::function<bool(const Seen&)> pred, size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(seenMutex_);
        Seen found{};
        bool ok = seenChanged_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (size_t i = from; i < seen_.size(); i++) {
                if (pred(seen_[i])) {
                    found = seen_[i];
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(ok) << "packet never seen";
        return found;
    }
    std::vector<Seen> SeenSoFar()
    {
        std::lock_guard<std::mutex> lock(seenMutex_);
        return seen_;
    }

    // A packet from B's side to A, as the scripted peer sends it.
    template <class P>
    std::unique_ptr<P> FromB(uint64_t seq, uint64_t ack, uint32_t window, P* raw)
    {
        std::unique_ptr<P> p(raw);
        p->srcDeviceId = kAddrB.deviceId;
        p->srcInstanceId = kAddrB.instanceId;
        p->srcVtId = vtB_;
        p->dstDeviceId = kAddrA.deviceId;
        p->dstInstanceId = kAddrA.instanceId;
        p->dstVtId = vtA_;
        p->seqNum = seq;
        p->ackNum = ack;
        p->windowSize = window;
        p->flowControl = true;
        return p;
    }
    std::unique_ptr<Ts2::PacketData> DataFromB(uint64_t seq, const std::string& bytes)
    {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.size() + 1]);
        memcpy(buf.get(), bytes.data(), bytes.size());
        return FromB(seq, 0, (uint32_t)kWindow, new Ts2::PacketData(std::move(buf), (uint32_t)bytes.size()));
    }

    // Opens A against the scripted peer, whose SYN_ACK carries seq 5000 and
    // the window given. Returns A's SYN.
    Seen OpenScripted(uint32_t window = (uint32_t)kWindow)
    {
        const size_t from = SeenSoFar().size();
        auto opened = Async([this] {
            std::string err;
            return a_->Open(err);
        });
        Seen syn = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_SYN; }, from);
        a_->ReceivePacket(FromB(kPeerIss, syn.seq + 1, window, new Ts2::PacketSynAck()));
        EXPECT_EQ(0, opened.get());
        return syn;
    }

    // The bytes A reads until it has n or an error ends the reading.
    std::string ReadAll(Vtunnel& t, size_t n, int* lastErr = nullptr)
    {
        AtWork busy;
        std::string out;
        std::vector<char> buf(70000);
        while (out.size() < n) {
            size_t len = std::min(buf.size(), n - out.size());
            std::string err;
            int rv = t.Read(buf.data(), len, err);
            if (rv != 0) {
                if (lastErr) {
                    *lastErr = rv;
                }
                break;
            }
            out.append(buf.data(), len);
        }
        return out;
    }

    // Every packet matching pred from index `from` on, once there are n.
    std::vector<Seen> WaitCount(std::function<bool(const Seen&)> pred, size_t n, size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(seenMutex_);
        std::vector<Seen> found;
        bool ok = seenChanged_.wait_for(lock, std::chrono::seconds(120), [&] {
            found.clear();
            for (size_t i = from; i < seen_.size(); i++) {
                if (pred(seen_[i])) {
                    found.push_back(seen_[i]);
                }
            }
            return found.size() >= n;
        });
        EXPECT_TRUE(ok) << "only " << found.size() << " of " << n << " packets seen";
        return found;
    }

    // The clock jumps to the next deadline once all is quiet: the pipe has
    // nothing left to do now and no thread of the tunnels is at work (one
    // the machine has not run yet included).
    void AutoAdvance()
    {
        clock_.AutoAdvance(kGrace, [this] { return !pipe_.Busy() && VPLThread_CountAtWork() == 0; });
    }

    static const uint64_t kPeerIss = 5000;
    uint32_t vtA_ = 9;
    uint32_t vtB_ = 20;

    zaz::faults::ManualClock clock_;
    Ts2::TestLocalInfo infoA_;
    Ts2::TestLocalInfo infoB_;
    LossyPipe pipe_;
    std::unique_ptr<Vtunnel> a_;
    std::mutex bMutex_;
    std::condition_variable bMade_;
    std::unique_ptr<Vtunnel> b_;
    std::mutex seenMutex_;
    std::condition_variable seenChanged_;
    std::vector<Seen> seen_;
    std::vector<VPLDetachableThreadHandle_t> threads_;
};

TEST_F(VtunnelTest, OpenAgainstPeerSynAcks)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, uint32_t>> synAcks; // ack offset from SYN seq + 1, srcVtId
        int expected;
    } cases[] = {
        {"ack off by one, then valid", {{1, vtB_}, {0, vtB_}}, 0},
        {"srcVtId 0", {{0, 0}}, CCD_ERROR_TS_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const size_t from = SeenSoFar().size();
        AutoAdvance();
        auto opened = Async([this] {
            std::string err;
            return a_->Open(err);
        });
        Seen syn = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_SYN; }, from);
        for (auto& sa : c.synAcks) {
            auto p = FromB(kPeerIss, syn.seq + 1 + sa.first, (uint32_t)kWindow, new Ts2::PacketSynAck());
            p->srcVtId = sa.second;
            a_->ReceivePacket(std::move(p));
        }
        EXPECT_EQ(c.expected, opened.get());
        clock_.AutoAdvance(VPLTIME_INVALID);
        if (c.expected == 0) {
            Seen ack = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_ACK; }, from);
            EXPECT_EQ(kPeerIss + 1, ack.ack);
            EXPECT_EQ(Ts2::Transport::VT_STATE_OPEN, a_->GetState());
            std::string err;
            EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, a_->Open(err));
        }
    }
}

// The SYN_ACK is taken on the thread that received it (the link's receive
// thread): the ACK has left and the tunnel is open when that thread is done
// with the packet, whenever the machine runs the opener it wakes.
TEST_F(VtunnelTest, TheSynAckIsAnsweredOnTheThreadThatReceivedIt)
{
    const size_t from = SeenSoFar().size();
    auto opened = Async([this] {
        std::string err;
        return a_->Open(err);
    });
    Seen syn = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_SYN; }, from);
    a_->ReceivePacket(FromB(kPeerIss, syn.seq + 1, (uint32_t)kWindow, new Ts2::PacketSynAck()));
    EXPECT_EQ(Ts2::Transport::VT_STATE_OPEN, a_->GetState());
    std::vector<Seen> acks;
    for (const Seen& s : SeenSoFar()) {
        if (s.type == Ts2::TS_PKT_ACK) {
            acks.push_back(s);
        }
    }
    ASSERT_EQ(1u, acks.size()) << "no ACK had left when the SYN_ACK was taken";
    EXPECT_EQ(std::this_thread::get_id(), acks[0].thread) << "the ACK waited for the opener";
    EXPECT_EQ(kPeerIss + 1, acks[0].ack);
    EXPECT_EQ(syn.seq + 1, acks[0].seq);
    EXPECT_EQ(0, opened.get());
}

// A front end whose waiter "reads the link": the test says what the read
// does (see the cases below); everything sent goes into the pipe.
class LinkReadingFront : public Ts2::Transport::FrontEndInterface {
public:
    enum Mode { kNone, kOwnAnswer, kAnswerWhileBusy, kAnswerElsewhere };
    LinkReadingFront(Ts2::Transport::FrontEndInterface& to, std::function<void()> answer)
        : to_(to), answer_(std::move(answer))
    {
    }
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override
    {
        return to_.Enqueue(packet, timeoutUs);
    }
    int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) override
    {
        return to_.CancelDataPackets(deviceId, instanceId, vtId);
    }
    int ReadWhileWaiting(uint64_t, uint32_t, bool (*met)(void*), void (*attach)(void*, void (*)(void*), void*),
                         void* context, VPLTime__t) override
    {
        const Mode mode = mode_.exchange(kNone);
        reads_++;
        if (mode == kNone) {
            return 0;
        }
        if (mode == kAnswerWhileBusy) {
            // Another link's thread hands the answer over while the tunnel
            // mutex is let go, and this link was being read: not read here.
            answer_();
            return 0;
        }
        attach(context, &LinkReadingFront::wake, this);
        if (mode == kOwnAnswer) {
            // The packet read here is handled on this thread, as the link
            // hands it over, with the tunnel mutex let go.
            readerThread_ = std::this_thread::get_id();
            answer_();
            metAfterAnswer_ = met(context);
        } else {
            // The answer comes on another thread: its handling ends this
            // read, or the read lasts until its time runs out.
            std::unique_lock<std::mutex> lock(mutex_);
            reading_ = true;
            changed_.notify_all();
            woken_ = changed_.wait_for(lock, std::chrono::seconds(20), [this] { return wakes_ > 0; });
        }
        attach(context, nullptr, nullptr);
        return 1;
    }
    void Expect(Mode mode)
    {
        mode_ = mode;
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = false;
        woken_ = false;
        wakes_ = 0;
    }
    bool WaitReading()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reading_; });
    }
    static void wake(void* self)
    {
        LinkReadingFront* front = static_cast<LinkReadingFront*>(self);
        std::lock_guard<std::mutex> lock(front->mutex_);
        front->wakes_++;
        front->changed_.notify_all();
    }

    std::atomic<int> reads_{0};
    std::thread::id readerThread_;
    bool metAfterAnswer_ = false;
    bool woken_ = false;
    int wakes_ = 0;

private:
    Ts2::Transport::FrontEndInterface& to_;
    std::function<void()> answer_;
    std::atomic<Mode> mode_{kNone};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = false;
};

// The opener waiting for its SYN_ACK and the closer waiting for its FIN_ACK
// read the tunnel's link themselves when the link lets them: the answer
// they read is handled on their thread (the tunnel mutex let go, and no
// wake-up of their own), one that comes on another link ends their read,
// and one handed over while the link was busy, with the mutex let go, is
// never missed by the wait that follows.
TEST_F(VtunnelTest, TheOpenerAndCloserReadTheLinkThemselves)
{
    struct Case {
        const char* name;
        LinkReadingFront::Mode mode;
        bool close; // the close's wait, else the open's
    } cases[] = {
        {"open: reads its own SYN_ACK", LinkReadingFront::kOwnAnswer, false},
        {"open: SYN_ACK while the link was busy", LinkReadingFront::kAnswerWhileBusy, false},
        {"open: SYN_ACK on another link", LinkReadingFront::kAnswerElsewhere, false},
        {"close: reads its own FIN_ACK", LinkReadingFront::kOwnAnswer, true},
        {"close: FIN_ACK while the link was busy", LinkReadingFront::kAnswerWhileBusy, true},
        {"close: FIN_ACK on another link", LinkReadingFront::kAnswerElsewhere, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer's answer to the last SYN or FIN that A sent.
        auto answer = [this] {
            std::vector<Seen> seen = SeenSoFar();
            for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
                if (it->side == 0 && it->type == Ts2::TS_PKT_SYN) {
                    a_->ReceivePacket(FromB(kPeerIss, it->seq + 1, (uint32_t)kWindow, new Ts2::PacketSynAck()));
                    return;
                }
                if (it->side == 0 && it->type == Ts2::TS_PKT_FIN) {
                    a_->ReceivePacket(FromB(kPeerIss + 1, it->seq + 1, (uint32_t)kWindow, new Ts2::PacketFinAck()));
                    return;
                }
            }
            ADD_FAILURE() << "nothing to answer";
        };
        LinkReadingFront front(pipe_.End(0), answer);
        Fresh(&front);
        AutoAdvance();
        if (c.close) {
            OpenScripted();
        }
        front.Expect(c.mode);
        const int readsBefore = front.reads_.load();
        auto waited = Async([this, &c] {
            std::string err;
            return c.close ? a_->Close(err, false) : a_->Open(err);
        });
        if (c.mode == LinkReadingFront::kAnswerElsewhere) {
            ASSERT_TRUE(front.WaitReading());
            answer();
        }
        EXPECT_EQ(0, waited.get());
        clock_.AutoAdvance(VPLTIME_INVALID);
        EXPECT_EQ(c.close ? Ts2::Transport::VT_STATE_CLOSED : Ts2::Transport::VT_STATE_OPEN, a_->GetState());
        EXPECT_EQ(readsBefore + 1, front.reads_.load()) << "one read of the link per wait";
        if (c.mode == LinkReadingFront::kOwnAnswer) {
            EXPECT_TRUE(front.metAfterAnswer_) << "the wait was not met by the answer read";
            EXPECT_EQ(0, front.wakes_) << "the reader was woken by its own answer";
            if (!c.close) {
                const Seen ack = WaitSeen([](const Seen& s) { return s.side == 0 && s.type == Ts2::TS_PKT_ACK; });
                EXPECT_EQ(front.readerThread_, ack.thread) << "the ACK left from another thread";
            }
        }
        if (c.mode == LinkReadingFront::kAnswerElsewhere) {
            EXPECT_TRUE(front.woken_) << "the answer on another link did not end the read";
            EXPECT_EQ(1, front.wakes_);
        }
        Drop();
    }
}

TEST_F(VtunnelTest, LostSynIsSentAgainAlike)
{
    pipe_.AddRule(0, {LossyPipe::DROP, Ts2::TS_PKT_SYN, 1.0, 0, 1});
    AutoAdvance();
    OpenBoth();
    std::vector<Seen> syns;
    for (const Seen& s : SeenSoFar()) {
        if (s.type == Ts2::TS_PKT_SYN) {
            syns.push_back(s);
        }
    }
    ASSERT_GE(syns.size(), 2u);
    for (const Seen& s : syns) {
        EXPECT_EQ(syns[0].seq, s.seq);
        EXPECT_EQ("svc-photos", s.svcName);
    }
}

TEST_F(VtunnelTest, ForceCloseDuringOpenAbortsIt)
{
    auto opened = Async([this] {
        std::string err;
        return a_->Open(err);
    });
    WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_SYN; });
    EXPECT_EQ(0, a_->ForceClose());
    EXPECT_EQ(CCD_ERROR_TS_ABORTED, opened.get());
}

// Both ways at once through loss, duplication, reordering and corruption:
// the bytes arrive whole and in order, and the tunnels close cleanly.
TEST_F(VtunnelTest, BulkBothWaysThroughALossyPipe)
{
    // Opened, and the first bytes carried, on a clean pipe.
    OpenBoth();
    Vtunnel* b = b_.get();
    const size_t total = 8u << 20;
    const size_t first = 1000;
    const std::string toB = Pattern(total, 1);
    const std::string toA = Pattern(total, 2);
    std::string err;
    ASSERT_EQ(0, a_->Write(toB.data(), first, err)) << err;
    ASSERT_EQ(0, b->Write(toA.data(), first, err)) << err;
    std::string atA = ReadAll(*a_, first);
    std::string atB = ReadAll(*b, first);
    auto writer = [](Vtunnel* t, const std::string* bytes) {
        // Sizes that take both the ring and the caller's buffer.
        const size_t sizes[] = {1000, 70000, 200000, 16384, 131072, 5};
        size_t done = first;
        for (int i = 0; done < bytes->size(); i++) {
            size_t n = std::min(sizes[i % 6], bytes->size() - done);
            std::string err;
            int rv = t->Write(bytes->data() + done, n, err);
            if (rv != 0) {
                return rv;
            }
            done += n;
        }
        return 0;
    };
    auto wA = Async([&] { return writer(a_.get(), &toB); });
    auto wB = Async([&] { return writer(b, &toA); });
    auto rB = Async([&] { return ReadAll(*b, total - first); });
    for (int side = 0; side < 2; side++) {
        pipe_.AddRule(side, {LossyPipe::DROP, 0, 0.05});
        pipe_.AddRule(side, {LossyPipe::DUPLICATE, 0, 0.02});
        pipe_.AddRule(side, {LossyPipe::REORDER, 0, 0.05});
        pipe_.AddRule(side, {LossyPipe::CORRUPT, 0, 0.01});
    }
    AutoAdvance();
    atA += ReadAll(*a_, total - first);
    EXPECT_EQ(0, wA.get());
    EXPECT_EQ(0, wB.get());
    atB += rB.get();
    EXPECT_TRUE(Sha256(toA) == Sha256(atA));
    EXPECT_TRUE(Sha256(toB) == Sha256(atB));
    auto closeB = Async([b] {
        std::string err;
        return b->Close(err, false);
    });
    {
        AtWork busy;
        EXPECT_EQ(0, a_->Close(err, false)) << err;
    }
    EXPECT_EQ(0, closeB.get());
    clock_.AutoAdvance(VPLTIME_INVALID);
}

// A reader that does not read: the window closes, the writer holds back and
// probes every 10 s, and the reader's window update lets it go on.
TEST_F(VtunnelTest, SlowReaderClosesTheWindow)
{
    AutoAdvance();
    OpenBoth();
    Vtunnel* b = b_.get();
    const std::string bytes = Pattern(1 << 20, 3);
    auto written = Async([&] {
        std::string err;
        return a_->Write(bytes.data(), bytes.size(), err);
    });
    auto isProbe = [](const Seen& s) { return s.side == 0 && s.type == Ts2::TS_PKT_DATA && s.size == 0; };
    std::vector<Seen> probes = WaitCount(isProbe, 3);
    ASSERT_GE(probes.size(), 3u);
    EXPECT_EQ(10 * kSec, probes[1].at - probes[0].at);
    EXPECT_EQ(10 * kSec, probes[2].at - probes[1].at);
    // Nothing beyond the window left A (retransmissions aside).
    uint64_t first = UINT64_MAX, end = 0;
    for (const Seen& s : SeenSoFar()) {
        if (s.side == 0 && s.type == Ts2::TS_PKT_DATA && s.size > 0) {
            first = std::min(first, s.seq);
            end = std::max(end, s.seq + s.size);
        }
    }
    EXPECT_EQ(kWindow, end - first);
    EXPECT_EQ(bytes, ReadAll(*b, bytes.size()));
    EXPECT_EQ(0, written.get());
    clock_.AutoAdvance(VPLTIME_INVALID);
}

// The peer's window is its word: 0 and 2^32-1 are both kept within one
// segment and our own window, so writes flow and the ring stays small (a
// write one byte larger than our window waits for its acknowledgement).
TEST_F(VtunnelTest, PeerWindowIsClamped)
{
    for (uint32_t window : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(window);
        Fresh();
        const size_t from = SeenSoFar().size();
        OpenScripted(window);
        const std::string bytes = Pattern(kWindow + 1, 4);
        auto written = Async([&] {
            std::string err;
            return a_->Write(bytes.data(), bytes.size(), err);
        });
        Seen data = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_DATA && s.size > 0; }, from);
        EXPECT_GT(data.size, 0u);
        EXPECT_EQ(0, a_->ForceClose());
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, written.get());
    }
}

// Acknowledgements that free too little of a full ring wake the waiting
// writer early; it must keep waiting rather than copy over bytes still
// queued for sending.
TEST_F(VtunnelTest, RingWriterWaitsForRealRoom)
{
    // The second segment is lost, so its bytes must stay in the ring for
    // the retransmission while acknowledgements of the others arrive.
    pipe_.AddRule(0, {LossyPipe::DROP, Ts2::TS_PKT_DATA, 1.0, 1, 1});
    AutoAdvance();
    OpenBoth();
    Vtunnel* b = b_.get();
    const std::string first = Pattern(kWindow, 5);
    const std::string second = Pattern(kWindow / 2, 6);
    std::string err;
    {
        AtWork busy;
        ASSERT_EQ(0, a_->Write(first.data(), first.size(), err));
    }
    auto written = Async([&] {
        std::string e;
        return a_->Write(second.data(), second.size(), e);
    });
    EXPECT_EQ(first + second, ReadAll(*b, first.size() + second.size()));
    EXPECT_EQ(0, written.get());
    clock_.AutoAdvance(VPLTIME_INVALID);
}

// A write that cannot finish ends the stream: it and every later write
// return -14612, and the peer learns of it instead of waiting for ever.
TEST_F(VtunnelTest, CutWriteEndsTheStream)
{
    for (bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "cut by a close" : "cut by its time-out");
        Fresh();
        AutoAdvance();
        OpenBoth();
        Vtunnel* b = b_.get();
        const std::string bytes = Pattern(1 << 20, 7);
        const size_t from = SeenSoFar().size();
        auto written = Async([&] {
            std::string err;
            return a_->Write(bytes.data(), bytes.size(), err);
        });
        if (byClose) {
            WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_DATA && s.size == 0; }, from);
            std::string err;
            a_->Close(err, true);
        }
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, written.get());
        std::string err;
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, a_->Write("x", 1, err));
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, a_->Write("y", 1, err));
        int readErr = 0;
        std::string got = ReadAll(*b, bytes.size(), &readErr);
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, readErr);
        EXPECT_EQ(bytes.substr(0, got.size()), got);
        clock_.AutoAdvance(VPLTIME_INVALID);
    }
}

// DATA still queued in the network layer points into the ring: destroying
// the tunnel takes it back first (AddressSanitizer sees any use after).
TEST_F(VtunnelTest, DestroyWithDataQueued)
{
    pipe_.AddRule(0, {LossyPipe::DELAY, Ts2::TS_PKT_DATA, 1.0, 0, -1, 1000 * kSec});
    OpenScripted();
    std::string err;
    ASSERT_EQ(0, a_->Write("queued bytes", 12, err));
    WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_DATA; });
    pipe_.SetReceiver(0, nullptr);
    a_.reset();
    // (The scripted peer's own packets may still be on their way.)
    EXPECT_EQ(0u, pipe_.InFlight(0, Ts2::TS_PKT_DATA));
    clock_.Advance(2000 * kSec);
}

// Counts the tunnel's requests to take its DATA back from the network layer.
class CancelCounter : public Ts2::Transport::FrontEndInterface {
public:
    explicit CancelCounter(Ts2::Transport::FrontEndInterface& to) : to_(to) {}
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override
    {
        return to_.Enqueue(packet, timeoutUs);
    }
    int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) override
    {
        cancels_++;
        return to_.CancelDataPackets(deviceId, instanceId, vtId);
    }
    int Cancels() const { return cancels_.load(); }

private:
    Ts2::Transport::FrontEndInterface& to_;
    std::atomic<int> cancels_{0};
};

// A tunnel that handed the network layer DATA takes it back before its
// buffers go, whichever way it ends; one that only opened and closed has
// nothing there, and its close and destruction ask the route for nothing
// (each request walks the route's queue and waits for its send in progress).
TEST_F(VtunnelTest, OnlyATunnelThatSentDataTakesItBack)
{
    struct Case {
        const char* name;
        bool write;
        bool close;
        bool cancelled;
    } cases[] = {
        {"opened and closed", false, true, false},
        {"opened and destroyed", false, false, false},
        {"wrote, then destroyed with its DATA queued", true, false, true},
        {"wrote, then force-closed and destroyed", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_.ClearRules();
        pipe_.AddRule(0, {LossyPipe::DELAY, Ts2::TS_PKT_DATA, 1.0, 0, -1, 1000 * kSec});
        CancelCounter counter(pipe_.End(0));
        Fresh(&counter);
        const size_t from = SeenSoFar().size();
        OpenScripted();
        std::string err;
        if (c.write) {
            ASSERT_EQ(0, a_->Write("queued bytes", 12, err)) << err;
            WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_DATA; }, from);
        }
        if (c.close && !c.write) {
            auto closed = Async([this] {
                std::string closeErr;
                return a_->Close(closeErr, false);
            });
            Seen fin = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_FIN; }, from);
            a_->ReceivePacket(FromB(kPeerIss + 1, fin.seq + 1, (uint32_t)kWindow, new Ts2::PacketFinAck()));
            EXPECT_EQ(0, closed.get());
        } else if (c.close) {
            EXPECT_EQ(0, a_->ForceClose());
        }
        pipe_.SetReceiver(0, nullptr);
        a_.reset();
        EXPECT_EQ(0u, pipe_.InFlight(0, Ts2::TS_PKT_DATA));
        if (c.cancelled) {
            EXPECT_LE(1, counter.Cancels());
        } else {
            EXPECT_EQ(0, counter.Cancels());
        }
    }
    pipe_.ClearRules();
    clock_.Advance(2000 * kSec);
}

// Holds the tunnel's first DATA packet with bytes inside its Enqueue, as a
// seal that takes long, until the test releases it; then reads the bytes it
// points at, as the seal does (AddressSanitizer sees a buffer let go
// meanwhile), and passes it on. It waits on the platform's condition, so the
// writer counts as waiting while it is held.
class SealHold : public Ts2::Transport::FrontEndInterface {
public:
    explicit SealHold(Ts2::Transport::FrontEndInterface& to) : to_(to)
    {
        VPLMutex_Init(&mutex_);
        VPLCond_Init(&changed_);
    }
    ~SealHold() override
    {
        VPLCond_Destroy(&changed_);
        VPLMutex_Destroy(&mutex_);
    }
    SealHold(const SealHold&) = delete;
    SealHold& operator=(const SealHold&) = delete;
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override
    {
        if (packet->GetPktType() == Ts2::TS_PKT_DATA) {
            const auto& data = static_cast<const Ts2::PacketData&>(*packet);
            MutexAutoLock lock(&mutex_);
            if (data.DataSize() > 0 && !held_) {
                held_ = true;
                VPLCond_Broadcast(&changed_);
                while (!released_) {
                    VPLCond_TimedWait(&changed_, &mutex_, VPLTIME_INVALID);
                }
                heldBytes_.assign((const char*)data.Data(), data.DataSize());
            }
        }
        return to_.Enqueue(packet, timeoutUs);
    }
    int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) override
    {
        return to_.CancelDataPackets(deviceId, instanceId, vtId);
    }
    void WaitHeld()
    {
        MutexAutoLock lock(&mutex_);
        while (!held_) {
            VPLCond_TimedWait(&changed_, &mutex_, VPLTIME_INVALID);
        }
    }
    void Release()
    {
        MutexAutoLock lock(&mutex_);
        released_ = true;
        VPLCond_Broadcast(&changed_);
    }
    // What the held packet carried once it went on.
    std::string HeldBytes()
    {
        MutexAutoLock lock(&mutex_);
        return heldBytes_;
    }

private:
    Ts2::Transport::FrontEndInterface& to_;
    VPLMutex__t mutex_;
    VPLCond__t changed_;
    bool held_ = false;
    bool released_ = false;
    std::string heldBytes_;
};

// Waits (a minute at most) until every thread the platform started is in a
// wait: whatever the test set going has run as far as it can.
bool AllThreadsWait()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (VPLThread_CountAtWork() != 0) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A writer's DATA is sealed with the send side's lock let go: an ACK is
// handled meanwhile, and whatever lets the written buffer go (a close, a
// force-close, the peer's FIN clearing the window) waits for the seal, so
// the packet never reads a buffer its writer got back.
TEST_F(VtunnelTest, WhatLetsAWritersBufferGoWaitsForItsSealInProgress)
{
    enum End { kForceClose, kPeersFin };
    struct Case {
        const char* name;
        End end;
    } cases[] = {
        {"force-close", kForceClose},
        {"the peer's FIN", kPeersFin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealHold hold(pipe_.End(0));
        Fresh(&hold);
        const Seen syn = OpenScripted();
        // Larger than the ring: the packets point into the writer's buffer.
        const std::string pattern = Pattern(3 * kWindow, 11);
        auto bytes = std::make_unique<std::string>(pattern);
        const char* at = bytes->data();
        auto written = Async([&bytes, at, this] {
            std::string err;
            const int rv = a_->Write(at, bytes->size(), err);
            bytes.reset(); // the caller's buffer goes as soon as Write returns
            return rv;
        });
        hold.WaitHeld();
        // The peer acknowledges the packet being sealed: handled at once,
        // not after the seal.
        auto acked = Async([&] {
            a_->ReceivePacket(FromB(kPeerIss + 1, syn.seq + 1 + 16384, (uint32_t)kWindow, new Ts2::PacketAck()));
            return 0;
        });
        EXPECT_EQ(std::future_status::ready, acked.wait_for(std::chrono::seconds(60)));
        std::future<int> ended;
        if (c.end == kForceClose) {
            ended = Async([this] { return a_->ForceClose(); });
        } else {
            ended = Async([&] {
                a_->ReceivePacket(FromB(kPeerIss + 1, syn.seq + 1, (uint32_t)kWindow, new Ts2::PacketFin()));
                return 0;
            });
        }
        ASSERT_TRUE(AllThreadsWait());
        hold.Release();
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, written.get());
        EXPECT_EQ(0, ended.get());
        EXPECT_EQ(pattern.substr(0, 16384), hold.HeldBytes());
        pipe_.SetReceiver(0, nullptr);
        a_.reset();
    }
    clock_.Advance(2000 * kSec);
}

// Two callers write to one tunnel at once: the one that finds room in the
// ring while the other sleeps for it must not make the acknowledgements
// that free the ring pass the sleeper by.
TEST_F(VtunnelTest, AWriterThatFindsRoomLeavesTheSleepingOneItsWakeUp)
{
    const Seen syn = OpenScripted();
    const size_t small = 1024;
    const std::string first = Pattern(kWindow - small, 21);
    std::string err;
    ASSERT_EQ(0, a_->Write(first.data(), first.size(), err));
    const std::string large = Pattern(kWindow / 2, 22);
    auto sleeper = Async([&] {
        std::string e;
        return a_->Write(large.data(), large.size(), e);
    });
    // The large write sleeps for room, the tunnel's writer for the window.
    ASSERT_TRUE(AllThreadsWait());
    const std::string last = Pattern(small, 23);
    ASSERT_EQ(0, a_->Write(last.data(), last.size(), err));
    // Everything sent so far acknowledged: the ring keeps only the small
    // write's bytes, and the large one fits.
    a_->ReceivePacket(FromB(kPeerIss + 1, syn.seq + 1 + first.size(), (uint32_t)kWindow, new Ts2::PacketAck()));
    const bool woken = sleeper.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(woken) << "the large write still sleeps";
    if (!woken) {
        a_->ForceClose();
    }
    EXPECT_EQ(woken ? 0 : CCD_ERROR_TS_ABORTED, sleeper.get());
}

// What two callers write at once through the ring arrives as whole
// writes, one after another, however the acknowledgements that free the
// ring wake them.
TEST_F(VtunnelTest, ConcurrentRingWritesArriveWhole)
{
    OpenBoth();
    Vtunnel* b = b_.get();
    const size_t kWrites = 40;
    // Each write fills most of the ring, so that each waits for the other's
    // bytes to be acknowledged; its bytes all carry its writer's mark.
    const std::string marks[2] = {std::string(kWindow - 3000, 'x'), std::string(kWindow / 2 + 777, 'y')};
    std::future<int> writers[2];
    for (int w = 0; w < 2; w++) {
        writers[w] = Async([&, w] {
            for (size_t i = 0; i < kWrites; i++) {
                std::string e;
                const int rv = a_->Write(marks[w].data(), marks[w].size(), e);
                if (rv != 0) {
                    return rv;
                }
            }
            return 0;
        });
    }
    AutoAdvance();
    const std::string got = ReadAll(*b, kWrites * (marks[0].size() + marks[1].size()));
    EXPECT_EQ(0, writers[0].get());
    EXPECT_EQ(0, writers[1].get());
    size_t runs[2] = {0, 0};
    for (size_t at = 0; at < got.size();) {
        const int w = got[at] == 'x' ? 0 : 1;
        ASSERT_EQ(0, got.compare(at, marks[w].size(), marks[w])) << "a write cut at byte " << at;
        at += marks[w].size();
        runs[w]++;
    }
    EXPECT_EQ(kWrites, runs[0]);
    EXPECT_EQ(kWrites, runs[1]);
    clock_.AutoAdvance(VPLTIME_INVALID);
}

// What A answers to DATA from the scripted peer: the ACK's number and what
// a reader then gets.
TEST_F(VtunnelTest, DataAdmission)
{
    const uint64_t s0 = kPeerIss + 1;
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::string>> data; // seq, bytes
        std::vector<uint64_t> acks;                         // ackNum of each answer
        std::string readable;
        std::vector<uint64_t> windows; // the window each answer offers, where a case says
    } cases[] = {
        {"far ahead of cur_ack", {{s0 + 10 * kWindow, "far"}, {s0, "near"}}, {s0, s0 + 4}, "near", {}},
        {"just past the window", {{s0 + kWindow - 2, "abc"}, {s0, "ok"}}, {s0, s0 + 2}, "ok", {}},
        {"below cur_ack", {{s0, "12345"}, {s0, "12345"}}, {s0 + 5, s0 + 5}, "12345", {}},
        {"duplicate ahead of a gap",
         {{s0 + 10, "klmno"}, {s0 + 10, "klmno"}, {s0, "abcdefghij"}},
         {s0, s0, s0 + 15},
         "abcdefghijklmno",
         {kWindow - 5, kWindow - 5, kWindow - 15}},
        // The copy neither replaces the segment held nor takes window twice.
        {"a held segment said again with other bytes",
         {{s0 + 10, "klmno"}, {s0 + 10, "KLMNO"}, {s0, "abcdefghij"}},
         {s0, s0, s0 + 15},
         "abcdefghijklmno",
         {kWindow - 5, kWindow - 5, kWindow - 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        OpenScripted();
        size_t from = SeenSoFar().size();
        for (size_t i = 0; i < c.data.size(); i++) {
            a_->ReceivePacket(DataFromB(c.data[i].first, c.data[i].second));
            Seen ack = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_ACK; }, from);
            EXPECT_EQ(c.acks[i], ack.ack) << "answer " << i;
            if (!c.windows.empty()) {
                EXPECT_EQ(c.windows[i], ack.window) << "answer " << i;
            }
            from = SeenSoFar().size();
        }
        std::vector<char> buf(100);
        size_t len = buf.size();
        std::string err;
        ASSERT_EQ(0, a_->Read(buf.data(), len, err)) << err;
        EXPECT_EQ(c.readable, std::string(buf.data(), len));
    }
}

// A packet with the tunnel's ids and the next sequence number, but from
// another device of the user, writes nothing into it.
TEST_F(VtunnelTest, DataFromAnotherDeviceWithTheTunnelsIdsIsNotRead)
{
    OpenScripted();
    auto forged = DataFromB(kPeerIss + 1, "forged");
    forged->srcDeviceId = 999;
    a_->ReceivePacket(std::move(forged));
    a_->ReceivePacket(DataFromB(kPeerIss + 1, "genuine"));
    std::vector<char> buf(100);
    size_t len = buf.size();
    std::string err;
    ASSERT_EQ(0, a_->Read(buf.data(), len, err)) << err;
    EXPECT_EQ("genuine", std::string(buf.data(), len));
}

// A read of no bytes returns at once, with none, and leaves what arrived.
TEST_F(VtunnelTest, AReadOfNoBytesReturnsNoneAndSucceeds)
{
    OpenScripted();
    a_->ReceivePacket(DataFromB(kPeerIss + 1, "bytes"));
    std::vector<char> buf(100);
    size_t len = 0;
    std::string err;
    ASSERT_EQ(0, a_->Read(buf.data(), len, err)) << err;
    EXPECT_EQ(0u, len);
    len = buf.size();
    ASSERT_EQ(0, a_->Read(buf.data(), len, err)) << err;
    EXPECT_EQ("bytes", std::string(buf.data(), len));
    // Nothing left to read: it does not wait for more either.
    len = 0;
    EXPECT_EQ(0, a_->Read(buf.data(), len, err)) << err;
    EXPECT_EQ(0u, len);
}

TEST_F(VtunnelTest, CloseMeetsThePeersFin)
{
    struct Case {
        const char* name;
        bool together;   // both sides close at once; else B after A's FIN
        bool lostFinAck; // B's FIN and its first FIN_ACK are lost: B closes first and answers A's FIN again
    } cases[] = {{"both close at once", true, false},
                 {"close after the peer's FIN", false, false},
                 {"both at once, B's FIN and FIN_ACK lost", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        pipe_.ClearRules();
        if (c.lostFinAck) {
            pipe_.AddRule(1, {LossyPipe::DROP, Ts2::TS_PKT_FIN, 1.0, 0, 1});
            pipe_.AddRule(1, {LossyPipe::DROP, Ts2::TS_PKT_FIN_ACK, 1.0, 0, 1});
        }
        AutoAdvance();
        OpenBoth();
        Vtunnel* b = b_.get();
        std::future<int> closeB;
        if (c.together) {
            closeB = Async([b] {
                std::string err;
                return b->Close(err, false);
            });
        }
        std::string err;
        {
            AtWork busy;
            EXPECT_EQ(0, a_->Close(err, false)) << err;
        }
        const size_t from = SeenSoFar().size();
        if (c.together) {
            EXPECT_EQ(0, closeB.get());
        } else {
            EXPECT_EQ(Ts2::Transport::VT_STATE_CLOSING, b->GetState());
            EXPECT_EQ(0, b->Close(err, false));
            auto after = SeenSoFar();
            for (size_t i = from; i < after.size(); i++) {
                EXPECT_FALSE(after[i].side == 1 && after[i].type == Ts2::TS_PKT_FIN);
            }
        }
        EXPECT_EQ(Ts2::Transport::VT_STATE_CLOSED, a_->GetState());
        EXPECT_EQ(Ts2::Transport::VT_STATE_CLOSED, b->GetState());
        clock_.AutoAdvance(VPLTIME_INVALID);
    }
}

TEST_F(VtunnelTest, ReadEndsAtClose)
{
    // A reader's wait shows on the clock only with a time-out.
    auto settings = infoA_.GetSettings();
    settings.tsReadTimeout = 30 * kSec;
    infoA_.SetSettings(settings);
    OpenScripted();
    // The peer's FIN behind five bytes: a waiting reader gets them, then
    // -14612.
    a_->ReceivePacket(DataFromB(kPeerIss + 1, "hello"));
    char buf[16];
    size_t len = 3;
    std::string err;
    ASSERT_EQ(0, a_->Read(buf, len, err));
    EXPECT_EQ("hel", std::string(buf, len));
    a_->ReceivePacket(FromB(kPeerIss + 6, 0, 0, new Ts2::PacketFin()));
    len = sizeof(buf);
    ASSERT_EQ(0, a_->Read(buf, len, err));
    EXPECT_EQ("lo", std::string(buf, len));
    len = sizeof(buf);
    EXPECT_EQ(CCD_ERROR_TS_ABORTED, a_->Read(buf, len, err));
    EXPECT_EQ("Tunnel is already closed", err);

    // A reader waiting when the FIN arrives, and one waiting at a local close.
    for (bool peerFin : {true, false}) {
        SCOPED_TRACE(peerFin ? "peer's FIN" : "local close");
        Fresh();
        OpenScripted();
        // The retry thread may still sleep until the answered SYN's retry
        // time: it wakes then, finds nothing due and lets go of the clock.
        // From there on the only wait on the clock is the reader's.
        clock_.Advance(3 * kSec);
        while (clock_.Waits() != 0) {
            std::this_thread::yield();
        }
        auto read = Async([this] {
            char b[8];
            size_t n = sizeof(b);
            std::string e;
            int rv = a_->Read(b, n, e);
            return std::make_pair(rv, e);
        });
        while (clock_.Waits() == 0) {
            std::this_thread::yield();
        }
        if (peerFin) {
            a_->ReceivePacket(FromB(kPeerIss + 1, 0, 0, new Ts2::PacketFin()));
        } else {
            a_->ForceClose();
        }
        auto got = read.get();
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, got.first);
        EXPECT_EQ("Read aborted by close", got.second);
    }
}

TEST_F(VtunnelTest, AcceptWaiterAfterThePeersFinStillSeesTheAccept)
{
    // The opener writes and closes before the accepting side's waiter runs:
    // the handshake, the bytes and the FIN have all reached B by then.
    AutoAdvance();
    AcceptOnB();
    std::string err;
    ASSERT_EQ(0, a_->Open(err)) << err;
    Vtunnel* b = nullptr;
    {
        std::unique_lock<std::mutex> lock(bMutex_);
        ASSERT_TRUE(bMade_.wait_for(lock, std::chrono::seconds(60), [this] { return b_ != nullptr; }));
        b = b_.get();
    }
    ASSERT_EQ(0, a_->Write("hello", 5, err)) << err;
    {
        AtWork busy;
        ASSERT_EQ(0, a_->Close(err, false)) << err;
    }
    ASSERT_EQ(Ts2::Transport::VT_STATE_CLOSING, b->GetState());
    EXPECT_EQ(0, b->WaitAccepted(err)) << err;
    int last = 0;
    EXPECT_EQ("hello", ReadAll(*b, 6, &last));
    EXPECT_EQ(CCD_ERROR_TS_ABORTED, last);
    EXPECT_EQ(0, b->Close(err, false)) << err;
    clock_.AutoAdvance(VPLTIME_INVALID);
}

TEST_F(VtunnelTest, FinAckFromAnotherTunnelIsDropped)
{
    OpenScripted();
    AutoAdvance();
    auto closed = Async([this] {
        std::string err;
        return a_->Close(err, false);
    });
    Seen fin = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_FIN; });
    auto finAck = FromB(kPeerIss + 1, fin.seq + 1, (uint32_t)kWindow, new Ts2::PacketFinAck());
    finAck->srcVtId = vtB_ + 1;
    a_->ReceivePacket(std::move(finAck));
    EXPECT_EQ(CCD_ERROR_TS_TIMEOUT, closed.get());
    clock_.AutoAdvance(VPLTIME_INVALID);
}

// A thread the machine does not run: a signal holds it in its handler until
// the test writes a byte to the pipe.
int g_hold[2] = {-1, -1};
// Raised once the handler has read its byte: the pipe is closed only then.
std::atomic<bool> g_heldLeft{false};

void HoldHere(int)
{
    const int saved = errno;
    char c;
    while (read(g_hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    g_heldLeft.store(true);
    errno = saved;
}

std::set<std::string> Tasks()
{
    std::vector<std::string> names = zaz::test::ListFolder("/proc/self/task");
    return std::set<std::string>(names.begin(), names.end());
}

// Notes the thread that hands each SYN to the network layer.
class SynSenders : public Ts2::Transport::FrontEndInterface {
public:
    explicit SynSenders(Ts2::Transport::FrontEndInterface& to) : to_(to) {}
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override
    {
        if (packet->GetPktType() == Ts2::TS_PKT_SYN) {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::to_string(syscall(SYS_gettid)));
        }
        return to_.Enqueue(packet, timeoutUs);
    }
    int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) override
    {
        return to_.CancelDataPackets(deviceId, instanceId, vtId);
    }
    std::vector<std::string> Tasks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_;
    }

private:
    Ts2::Transport::FrontEndInterface& to_;
    std::mutex mutex_;
    std::vector<std::string> tasks_;
};

// Retransmissions of every tunnel come from one thread that the first open
// of the process makes: a later open starts no thread, and its lost SYN goes
// again from that same thread. The FIN_ACK is taken on the link's packet
// thread, which every tunnel of the link waits on, and the close it ends
// returns then: neither waits for the retransmission thread to be run, and
// that thread, run only after the tunnel has gone, touches nothing of it.
TEST_F(VtunnelTest, CloseAndFinAckDoNotWaitForTheRetryThread)
{
    // Opens a new A whose first SYN is not answered: the task that sent it
    // again, and the tasks the open started besides the opener.
    auto openLosingTheFirstSyn = [this](SynSenders& senders, std::vector<std::string>& started) {
        Drop();
        vtA_ += 2;
        vtB_ += 2;
        a_ = std::make_unique<Vtunnel>(kAddrA, kAddrB, "svc-photos", &infoA_, 1);
        a_->SetLocalVtId(vtA_);
        a_->SetFrontEnd(&senders);
        pipe_.SetReceiver(0, [this](std::unique_ptr<Packet> p) { a_->ReceivePacket(std::move(p)); });
        const std::set<std::string> earlier = Tasks();
        const size_t from = SeenSoFar().size();
        int opened = -1;
        std::string openerTask;
        std::thread opener([this, &opened, &openerTask] {
            openerTask = std::to_string(syscall(SYS_gettid));
            std::string err;
            opened = a_->Open(err);
        });
        AutoAdvance();
        std::vector<Seen> syns = WaitCount([](const Seen& s) { return s.type == Ts2::TS_PKT_SYN; }, 2, from);
        clock_.AutoAdvance(VPLTIME_INVALID);
        if (!syns.empty()) {
            a_->ReceivePacket(FromB(kPeerIss, syns[0].seq + 1, (uint32_t)kWindow, new Ts2::PacketSynAck()));
        }
        opener.join();
        EXPECT_EQ(0, opened);
        started.clear();
        for (const std::string& task : Tasks()) {
            // A joined thread may stand in the list for a moment yet.
            if (earlier.count(task) == 0 && task != openerTask) {
                started.push_back(task);
            }
        }
        const std::vector<std::string> senderTasks = senders.Tasks();
        EXPECT_LE(2u, senderTasks.size());
        EXPECT_EQ(openerTask, senderTasks.empty() ? "" : senderTasks[0]) << "the opener sends the first SYN";
        return senderTasks.size() < 2 ? std::string() : senderTasks[1];
    };
    SynSenders first(pipe_.End(0));
    SynSenders second(pipe_.End(0));
    std::vector<std::string> started;
    const std::string retrier = openLosingTheFirstSyn(first, started);
    ASSERT_FALSE(retrier.empty());
    EXPECT_LE(started.size(), 1u) << "an open starts no thread but, once, the retransmission thread";
    const std::string again = openLosingTheFirstSyn(second, started);
    EXPECT_TRUE(started.empty()) << "a later open started a thread";
    ASSERT_EQ(retrier, again) << "one thread retransmits for every tunnel";

    ASSERT_EQ(0, pipe(g_hold));
    g_heldLeft.store(false);
    struct sigaction hold;
    memset(&hold, 0, sizeof(hold));
    hold.sa_handler = &HoldHere;
    sigemptyset(&hold.sa_mask);
    struct sigaction before;
    ASSERT_EQ(0, sigaction(SIGUSR2, &hold, &before));
    // The thread is held where it sleeps for the next retry, so that it
    // holds none of its locks in the handler: a condition's block (futex,
    // FUTEX_WAIT_BITSET_PRIVATE), not a lock it waits for with one of its
    // own held (a lock's wait is a plain FUTEX_WAIT_PRIVATE).
    const std::string syscallFile = "/proc/self/task/" + retrier + "/syscall";
    auto blockedOnItsCondition = [&syscallFile] {
        std::istringstream fields(zaz::test::ReadFile(syscallFile));
        std::string number, address, op;
        fields >> number >> address >> op;
        return number == "202" && op == "0x89";
    };
    while (!blockedOnItsCondition()) {
        std::this_thread::yield();
    }
    // Pending from here on, the signal is taken before the thread runs
    // anything else. The thread checker would take it only once the thread
    // has its clock's lock again, and the close would wait for that lock: the
    // thread then stays where it sleeps, unheld.
    if (!zaz::test::kThreadChecker) {
        ASSERT_EQ(0, syscall(SYS_tgkill, getpid(), atoi(retrier.c_str()), SIGUSR2));
    }

    auto closed = std::async(std::launch::async, [this] {
        std::string err;
        return a_->Close(err, false);
    });
    Seen fin = WaitSeen([](const Seen& s) { return s.type == Ts2::TS_PKT_FIN; });
    auto taken = std::async(std::launch::async, [this, &fin] {
        a_->ReceivePacket(FromB(kPeerIss + 1, fin.seq + 1, (uint32_t)kWindow, new Ts2::PacketFinAck()));
    });
    const bool tookIt = taken.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const bool closedIt = tookIt && closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(tookIt) << "the FIN_ACK waited for the retry thread";
    EXPECT_TRUE(closedIt) << "the close waited for the retry thread";
    if (closedIt) {
        EXPECT_EQ(Ts2::Transport::VT_STATE_CLOSED, a_->GetState());
        Drop();
    }
    ASSERT_EQ(1, write(g_hold[1], "x", 1));
    taken.wait();
    EXPECT_EQ(0, closed.get());
    // The senders go before the fixture's tunnel: it must not outlive them.
    Drop();
    while (!zaz::test::kThreadChecker && !g_heldLeft.load()) {
        std::this_thread::yield();
    }
    sigaction(SIGUSR2, &before, nullptr);
    close(g_hold[0]);
    close(g_hold[1]);
}

// The retransmission thread is made by the first open of the process: when
// the system refuses it, that open fails with an error and sends nothing,
// and the next open makes it, and its lost SYN goes again. The case runs in a process of its
// own, where no tunnel opened before.
using VtunnelDeathTest = VtunnelTest;
TEST_F(VtunnelDeathTest, AnOpenWhoseRetryThreadCannotBeMadeFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            int refused = 0;
            int calls = 0;
            {
                zaz::faults::Faults faults;
                faults.FailNth("pthread_create", 1, EAGAIN);
                std::string err;
                refused = a_->Open(err);
                calls = faults.Calls("pthread_create");
            }
            const size_t synsSent = SeenSoFar().size();
            fprintf(stderr, "refused %d, pthread_create calls %d, packets %zu\n", refused, calls, synsSent);
            // Its first SYN is lost: only a retransmission opens it.
            Fresh();
            pipe_.AddRule(0, {LossyPipe::DROP, Ts2::TS_PKT_SYN, 1.0, 0, 1});
            AutoAdvance();
            OpenBoth();
            clock_.AutoAdvance(VPLTIME_INVALID);
            const bool opened = a_->GetState() == Ts2::Transport::VT_STATE_OPEN;
            fprintf(stderr, "next open %s\n", opened ? "opened" : "failed");
            Drop();
            _exit(refused == CCD_ERROR_TS_INTERNAL && calls == 1 && synsSent == 0 && opened ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "refused -14619, pthread_create calls 1, packets 0");
}

// How often a thread of this process went to sleep (and was woken since).
long SleepsOf(const std::string& task)
{
    const std::string status = zaz::test::ReadFile("/proc/self/task/" + task + "/status");
    const std::string name = "voluntary_ctxt_switches:";
    const size_t at = status.find(name);
    return at == std::string::npos ? -1 : atol(status.c_str() + at + name.size());
}

// Handshakes and closes whose every SYN, SYN_ACK and FIN is answered long
// before its retry is due leave the retransmission thread asleep: it wakes
// for a retry earlier than the one it sleeps until, never for one that is
// answered. In a process of its own on the system clock, with retries due
// only minutes after each packet, so that none comes due while it runs; the
// retransmission thread is the one task the first open adds.
TEST(VtunnelRetryThreadDeathTest, AnsweredHandshakesLeaveTheRetryThreadAsleep)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Ts2::TestLocalInfo infoA(kAddrA.userId, kAddrA.deviceId, kAddrA.instanceId);
            Ts2::TestLocalInfo infoB(kAddrB.userId, kAddrB.deviceId, kAddrB.instanceId);
            for (Ts2::TestLocalInfo* info : {&infoA, &infoB}) {
                auto settings = info->GetSettings();
                settings.retransmitInterval = 300 * kSec;
                settings.minRetransmitInterval = 300 * kSec;
                info->SetSettings(settings);
            }
            LossyPipe pipe(7);
            std::mutex mutex;
            std::unique_ptr<Vtunnel> a;
            std::unique_ptr<Vtunnel> b;
            uint32_t vtId = 40;
            pipe.SetReceiver(0, [&](std::unique_ptr<Packet> p) {
                std::lock_guard<std::mutex> lock(mutex);
                if (a) {
                    a->ReceivePacket(std::move(p));
                }
            });
            pipe.SetReceiver(1, [&](std::unique_ptr<Packet> p) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!b && p->GetPktType() == Ts2::TS_PKT_SYN) {
                    b = std::make_unique<Vtunnel>(kAddrB, kAddrA, "svc-photos", &infoB, 1);
                    b->SetLocalVtId(vtId + 1);
                    b->SetFrontEnd(&pipe.End(1));
                    std::string err;
                    b->Accept(static_cast<const Ts2::PacketSyn&>(*p), err);
                } else if (b) {
                    b->ReceivePacket(std::move(p));
                }
            });
            // One open and close; 0 when every step went as it should.
            auto cycle = [&]() {
                Vtunnel* opener;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    vtId += 2;
                    a = std::make_unique<Vtunnel>(kAddrA, kAddrB, "svc-photos", &infoA, 1);
                    a->SetLocalVtId(vtId);
                    a->SetFrontEnd(&pipe.End(0));
                    opener = a.get();
                }
                std::string err;
                int failures = opener->Open(err) != 0;
                Vtunnel* accepter;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    accepter = b.get();
                }
                failures += accepter == nullptr || accepter->WaitAccepted(err) != 0;
                failures += opener->Close(err, false) != 0;
                failures += accepter == nullptr || accepter->Close(err, false) != 0;
                std::unique_ptr<Vtunnel> goneA;
                std::unique_ptr<Vtunnel> goneB;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    goneA = std::move(a);
                    goneB = std::move(b);
                }
                return failures;
            };
            const std::set<std::string> before = Tasks();
            int failures = cycle();
            std::vector<std::string> added;
            for (const std::string& task : Tasks()) {
                if (before.count(task) == 0) {
                    added.push_back(task);
                }
            }
            const std::string retrier = added.size() == 1 ? added[0] : "";
            const long sleepsBefore = SleepsOf(retrier);
            const int kCycles = 10;
            for (int i = 0; i < kCycles; i++) {
                failures += cycle();
            }
            const long sleeps = SleepsOf(retrier) - sleepsBefore;
            fprintf(stderr, "tasks added %zu, failures %d, retry thread woken %ld times in %d cycles\n", added.size(),
                    failures, sleeps, kCycles);
            pipe.SetReceiver(0, nullptr);
            pipe.SetReceiver(1, nullptr);
            // The first of them may find it asleep for no retry at all; then
            // it sleeps until that tunnel's SYN retry, minutes away.
            _exit(added.size() == 1 && sleepsBefore >= 0 && failures == 0 && sleeps <= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "tasks added 1, failures 0, retry thread woken [0-2] times in 10 cycles");
}

TEST(VtunnelRetransmission, TimeOutEstimate)
{
    struct Case {
        uint64_t rto, sample, expected;
    } cases[] = {{100000, 0, 100000}, {1000000, 5000000, 1000000}, {500000, 200000, 470000}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Ts2::Transport::Vtunnel_NextRto(c.rto, c.sample, 100000, 1000000)) << c.rto;
    }
}

// With RTO 1 s a DATA segment that is never acknowledged goes out again
// after 2, 4, 8, 16, 16 s (rounds doubling up to the configured maximum).
TEST_F(VtunnelTest, RetransmissionSchedule)
{
    struct Case {
        uint64_t maxRound;
        std::vector<VPLTime__t> gaps;
    } cases[] = {{8, {2, 4, 8, 16, 16}}, {6, {2, 4, 8, 12, 12}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxRound);
        auto settings = infoA_.GetSettings();
        settings.maxRetransmitRound = c.maxRound;
        infoA_.SetSettings(settings);
        Fresh();
        OpenScripted();
        const size_t from = SeenSoFar().size();
        AutoAdvance();
        std::string err;
        {
            AtWork busy;
            ASSERT_EQ(0, a_->Write("never acknowledged", 18, err));
        }
        std::vector<Seen> sent =
            WaitCount([](const Seen& s) { return s.type == Ts2::TS_PKT_DATA; }, c.gaps.size() + 1, from);
        clock_.AutoAdvance(VPLTIME_INVALID);
        ASSERT_GE(sent.size(), c.gaps.size() + 1);
        for (size_t i = 0; i < c.gaps.size(); i++) {
            EXPECT_EQ(c.gaps[i] * kSec, sent[i + 1].at - sent[i].at) << "retransmission " << i + 1;
        }
    }
}

} // namespace
