// A client front end and a listening front end in one process, each with
// its own local information, over loopback: packets, incoming links,
// statistics, and stopping under load.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ccd_error.h"
#include "network_test_util.h"

namespace front_end_test {
namespace {

using namespace network_test;
using Ts2::Network::FrontEnd;

struct TwoDevices {
    explicit TwoDevices(Ts2::TestLocalInfo::Settings settings = {})
    {
        ResetSinks();
        a.SetSettings(settings);
        b.SetSettings(settings);
        a.AddDevice(kDeviceB, 5);
        b.AddDevice(kDeviceA, 5);
        b.SetCcdServerKey(kServerKeyB);
        a.SetCcdToCcdCredential(kSessionKey, CcdBlob());
        // No rendezvous service here: relayed attempts and the relayed
        // listener end early.
        a.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
        b.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
        client = std::make_unique<FrontEnd>(&Received::Handler, &atA, &a);
        server = std::make_unique<FrontEnd>(&Received::Handler, &atB, htonl(INADDR_LOOPBACK), 0, &b);
        EXPECT_EQ(0, server->Start());
        EXPECT_EQ(0, client->Start());
        port = server->GetTcpDinListenerPort();
        EXPECT_NE(0, port);
        a.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), port, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
        client->SetAnalysisDataSink(&RecordingSink<0>);
        server->SetAnalysisDataSink(&RecordingSink<1>);
    }
    ~TwoDevices()
    {
        client->Stop();
        server->Stop();
        EXPECT_EQ(0, client->WaitStopped());
        EXPECT_EQ(0, server->WaitStopped());
    }
    RecordingLocalInfo a{kUser, kDeviceA, kInstanceA};
    Ts2::TestLocalInfo b{kUser, kDeviceB, kInstanceB};
    Received atA;
    Received atB;
    std::unique_ptr<FrontEnd> client;
    std::unique_ptr<FrontEnd> server;
    uint16_t port = 0;
};

Ts2::TestLocalInfo::Settings OneSecondStatistics()
{
    Ts2::TestLocalInfo::Settings settings;
    settings.tsAnalysisDbCacheInterval = 1;
    return settings;
}

TEST(FrontEnds, PacketsBothWaysOverADirectLinkAndTheirStatistics)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    TwoDevices d(OneSecondStatistics());
    std::unique_ptr<Ts2::Packet> first(MakePacket(1, 1));
    std::unique_ptr<Ts2::Packet> second(MakePacket<TrackedData>(1, 2));
    const uint64_t bytes = first->GetMaxSerializedSize() + second->GetMaxSerializedSize();
    ASSERT_EQ(0, d.client->Enqueue(first, 600 * kSecond));
    ASSERT_EQ(0, d.client->Enqueue(second, 600 * kSecond));
    EXPECT_EQ(nullptr, first.get());
    ASSERT_TRUE(WaitFor([&] { return d.atB.Count() == 2; }));
    EXPECT_EQ(1u, d.atB.Packets()[0].second);
    EXPECT_EQ(2u, d.atB.Packets()[1].second);
    // The listening side answers over the link it accepted.
    ASSERT_EQ(0, d.server->Enqueue(MakePacket(5, 3, kDeviceA, kInstanceA), 600 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return d.atA.Count() == 1; }));
    EXPECT_EQ(1u, d.a.Din().size());

    // One statistics interval: the client's sums per route type, the
    // listening side's accept-only managers all zero.
    ASSERT_TRUE(StepUntil(
        clock, [] { return SinkCalls(0) >= 1 && SinkCalls(1) >= 1; }, 3));
    const TSAnalysisRecord r = SinkCall(0, 0);
    EXPECT_EQ(bytes, r.bytes[0]);
    EXPECT_EQ(1u, r.attempts[0]);
    EXPECT_EQ(1u, r.connections[0]);
    EXPECT_EQ(0u, r.bytes[1] + r.bytes[2] + r.attempts[1] + r.attempts[2] + r.connections[1] + r.connections[2]);
    EXPECT_EQ(0u, r.startClock + r.userId + r.deviceId + r.instanceNum + r.applicationId);
    EXPECT_TRUE(AllZero(SinkCall(1, 0)));

    // Committed: the next sample holds only what came since.
    ASSERT_TRUE(StepUntil(
        clock, [] { return SinkCalls(0) >= 2; }, 3));
    EXPECT_TRUE(AllZero(SinkCall(0, 1)));

    d.client->Stop();
    d.server->Stop();
    EXPECT_EQ(0, d.server->GetTcpDinListenerPort());
    std::unique_ptr<Ts2::Packet> late(MakePacket(1, 9));
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, d.client->Enqueue(late, kSecond));
    EXPECT_NE(nullptr, late.get());
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, d.client->CancelDataPackets(kDeviceB, kInstanceB, 1));
}

TEST(FrontEnds, ASenderIsNotHeldUpByAnotherSendersSeal)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    TwoDevices d;
    ASSERT_EQ(0, d.client->Enqueue(MakePacket(1, 1), 600 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return d.atB.Count() == 1; }));
    GatedData::Reset();
    std::thread gated([&] { EXPECT_EQ(0, d.client->Enqueue(MakePacket<GatedData>(2, 2), 600 * kSecond)); });
    ASSERT_TRUE(GatedData::WaitEntered());
    // Another tunnel's packet to the same peer is taken while the first is
    // still being sealed, and follows it on the link.
    std::atomic<bool> returned{false};
    std::thread other([&] {
        EXPECT_EQ(0, d.client->Enqueue(MakePacket(3, 3), 600 * kSecond));
        returned = true;
    });
    const bool taken = WaitFor([&] { return returned.load(); }, 30);
    GatedData::Open();
    gated.join();
    other.join();
    EXPECT_TRUE(taken);
    ASSERT_TRUE(WaitFor([&] { return d.atB.Count() == 3; }));
    EXPECT_EQ(2u, d.atB.Packets()[1].second);
    EXPECT_EQ(3u, d.atB.Packets()[2].second);
}

TEST(FrontEnds, FailedWriteIsReportedAgain)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    TwoDevices d(OneSecondStatistics());
    ASSERT_EQ(0, d.client->Enqueue(MakePacket(1, 1), 600 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return d.atB.Count() == 1; }));
    Sink(0).result = -16905;
    ASSERT_TRUE(StepUntil(
        clock, [] { return SinkCalls(0) >= 1; }, 3));
    Sink(0).result = 0;
    ASSERT_TRUE(StepUntil(
        clock, [] { return SinkCalls(0) >= 2; }, 3));
    const TSAnalysisRecord failed = SinkCall(0, 0);
    const TSAnalysisRecord again = SinkCall(0, 1);
    EXPECT_EQ(1u, failed.attempts[0]);
    EXPECT_EQ(failed.attempts[0], again.attempts[0]);
    EXPECT_EQ(failed.bytes[0], again.bytes[0]);
    EXPECT_EQ(failed.connections[0], again.connections[0]);
}

TEST(FrontEnds, StatisticsWriterSwitches)
{
    struct Case {
        const char* name;
        int enabled;
        bool sinkSetLate; // the sink set only after two intervals
    } cases[] = {
        {"writer off", 0, false},
        {"sink unset for a while", 1, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock clock;
        StrayWaitsEnd strays(clock);
        ResetSinks();
        Ts2::TestLocalInfo a(kUser, kDeviceA, kInstanceA);
        Ts2::TestLocalInfo::Settings settings = OneSecondStatistics();
        settings.tsAnalysisEnabled = t.enabled;
        settings.pelnaMode = 1;
        a.SetSettings(settings);
        a.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
        Received r;
        FrontEnd fe(&Received::Handler, &r, &a);
        ASSERT_EQ(0, fe.Start());
        if (!t.sinkSetLate) {
            fe.SetAnalysisDataSink(&RecordingSink<0>);
        }
        ASSERT_EQ(0, fe.Enqueue(MakePacket(1, 1), 600 * kSecond)); // one relayed attempt
        StepUntil(
            clock, [] { return false; }, 2);
        if (t.sinkSetLate) {
            EXPECT_EQ(0u, SinkCalls(0));
            fe.SetAnalysisDataSink(&RecordingSink<0>);
            ASSERT_TRUE(StepUntil(
                clock, [] { return SinkCalls(0) >= 1; }, 3));
            // Nothing was taken off while no sink was set.
            EXPECT_GE(SinkCall(0, 0).attempts[2], 1u);
        } else {
            EXPECT_EQ(0u, SinkCalls(0));
        }
        fe.Stop();
        EXPECT_EQ(0, fe.WaitStopped());
        EXPECT_EQ(0, fe.WaitStopped()); // nothing left the second time
    }
}

TEST(FrontEnds, UnauthorisedDeviceIsRefused)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    TwoDevices d(OneSecondStatistics());
    d.b.RemoveDevice(kDeviceA);
    ASSERT_EQ(0, d.client->Enqueue(MakePacket(1, 1), 600 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return !d.a.Din().empty(); }));
    Quiet();
    // No link reached the listening side: it has no route manager, so it
    // writes no statistics at all.
    StepUntil(
        clock, [] { return false; }, 2);
    EXPECT_EQ(0u, d.atB.Count());
    EXPECT_EQ(0u, SinkCalls(1));
    EXPECT_GE(SinkCalls(0), 1u);
}

// Packets enqueued while the front end stops, with the sink blocked in a
// write: senders are never held up by it, every caller leaves, nothing leaks.
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
bool g_gateOpen = false;
bool g_sinkEntered = false;

int BlockingSink(const TSAnalysisRecord&, uint64_t)
{
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_sinkEntered = true;
    g_gateChanged.notify_all();
    g_gateChanged.wait(lock, [] { return g_gateOpen; });
    return 0;
}

TEST(FrontEnds, StopUnderLoadWithTheSinkBlocked)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    Ts2::TestLocalInfo a(kUser, kDeviceA, kInstanceA);
    Ts2::TestLocalInfo::Settings settings = OneSecondStatistics();
    settings.pelnaMode = 13; // no attempt: the packets stay queued
    a.SetSettings(settings);
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        {
            std::lock_guard<std::mutex> lock(g_gateMutex);
            g_gateOpen = false;
            g_sinkEntered = false;
        }
        DestroyedCount() = 0;
        Received r;
        auto fe = std::make_unique<FrontEnd>(&Received::Handler, &r, &a);
        ASSERT_EQ(0, fe->Start());
        fe->SetAnalysisDataSink(&BlockingSink);
        // The writer waits for its interval (the only timed wait so far).
        ASSERT_TRUE(WaitFor([&] { return clock.Waits() >= 1; }));
        ASSERT_EQ(0, fe->Enqueue(MakePacket<TrackedAck>(1, 0), 600 * kSecond));
        clock.Advance(kSecond);
        {
            std::unique_lock<std::mutex> lock(g_gateMutex);
            ASSERT_TRUE(g_gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_sinkEntered; }));
        }
        std::atomic<int> accepted{1};
        std::atomic<int> busy{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < 8; i++) {
            senders.emplace_back([&, i] {
                bool counted = false;
                for (uint64_t seq = 1;; seq++) {
                    auto* p = MakePacket<TrackedAck>((uint32_t)i, seq, kDeviceB, kInstanceB + (uint32_t)(seq % 3));
                    if (fe->Enqueue(p, 600 * kSecond) != 0) {
                        delete p;
                        break;
                    }
                    accepted++;
                    if (seq == 10 && !counted) {
                        counted = true;
                        busy++;
                    }
                }
            });
        }
        // Every sender gets on while the sink is blocked.
        ASSERT_TRUE(WaitFor([&] { return busy.load() == 8; }));
        std::thread stopper([&] {
            fe->Stop();
            EXPECT_EQ(0, fe->WaitStopped());
        });
        {
            std::lock_guard<std::mutex> lock(g_gateMutex);
            g_gateOpen = true;
            g_gateChanged.notify_all();
        }
        stopper.join();
        for (std::thread& t : senders) {
            t.join();
        }
        fe.reset();
        EXPECT_EQ(accepted.load() + 8, DestroyedCount().load());
    }
}

} // namespace
} // namespace front_end_test
