#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LossyPipe.h"

namespace {

using Ts2::LossyPipe;
using Ts2::Packet;
using Ts2::PacketData;

struct Arrived {
    uint64_t seq;
    std::string bytes;
};

// What reaches side 1, in order.
class Arrivals {
public:
    explicit Arrivals(LossyPipe& pipe) : pipe_(pipe)
    {
        pipe_.SetReceiver(1, [this](std::unique_ptr<Packet> p) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string bytes;
            if (p->GetPktType() == Ts2::TS_PKT_DATA) {
                const PacketData& d = static_cast<const PacketData&>(*p);
                bytes.assign((const char*)d.Data(), d.DataSize());
            }
            got_.push_back(Arrived{p->seqNum, bytes});
            changed_.notify_all();
        });
    }
    ~Arrivals() { pipe_.SetReceiver(1, nullptr); }

    // Every arrival once one with seq has come (a minute at most).
    std::vector<Arrived> Until(uint64_t seq)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const Arrived& a : got_) {
                if (a.seq == seq) {
                    return true;
                }
            }
            return false;
        });
        return got_;
    }

private:
    LossyPipe& pipe_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Arrived> got_;
};

// A DATA packet that points into the sender's bytes, as a tunnel's does.
int Send(LossyPipe& pipe, uint64_t seq, const std::string& bytes)
{
    std::unique_ptr<Packet> p(new PacketData((const uint8_t*)bytes.data(), (uint32_t)bytes.size()));
    p->srcDeviceId = 1;
    p->dstDeviceId = 2;
    p->srcVtId = 3;
    p->dstVtId = 4;
    p->seqNum = seq;
    return pipe.End(0).Enqueue(p, 0);
}

// Sealed or plain, a packet whose bytes a rule flipped never reaches the
// receiver: the sealed pipe's check refuses it, the plain one drops it
// (nothing else would tell), and the next one arrives whole.
TEST(LossyPipe, ACorruptedPacketNeverArrivesSealedOrPlain)
{
    for (bool sealed : {true, false}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        LossyPipe pipe(3, sealed);
        Arrivals arrivals(pipe);
        // A body long enough that a flipped byte lands in it mostly.
        const std::string first(4000, 'a');
        const std::string second(4000, 'b');
        pipe.AddRule(0, {LossyPipe::CORRUPT, Ts2::TS_PKT_DATA, 1.0, 0, 1});
        ASSERT_EQ(0, Send(pipe, 100, first));
        ASSERT_EQ(0, Send(pipe, 200, second));
        const std::vector<Arrived> got = arrivals.Until(200);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(200u, got[0].seq);
        EXPECT_TRUE(got[0].bytes == second);
    }
}

} // namespace
