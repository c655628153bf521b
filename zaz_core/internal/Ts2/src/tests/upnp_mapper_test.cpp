// Port forwarding of a server side against a loopback gateway: what the
// gateway's table holds after each command, the queue's merging, a refused
// mapping reported to the server side, and a network without a gateway.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Pool.h"
#include "TSUPnPIGD.h"
#include "TestLocalInfo.h"
#include "ts_server_side.h"
#include "upnp_test_gateway.h"

namespace upnp_mapper_test {
namespace {

using zaz::test::UpnpPortMapping;
using zaz::test::UpnpTestGateway;

constexpr char kDescription[] = "zaz tunnel server";

// Waits for a state of another thread, with a limit generous for a loaded
// machine.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 3000; i++) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool HasMapping(const UpnpTestGateway& gw, const std::string& port, const std::string& description)
{
    for (const UpnpPortMapping& m : gw.mappings()) {
        if (m.externalPort == port && m.protocol == "TCP" && m.description == description) {
            return true;
        }
    }
    return false;
}

class UpnpMapperTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gw_.running()); }
    void TearDown() override
    {
        TSS_ClearServerRecord();
        mapper_.stopWorkerThread();
    }

    UpnpTestGateway gw_;
    zaz::test::UpnpDiscoveryRedirect redirect_{gw_.descriptionUrl()};
    Ts2::TSUPnPIGD mapper_{kDescription};
};

TEST_F(UpnpMapperTest, ProxiedRouteMapsTheListenPortOfTheServerSide)
{
    Ts2::TestLocalInfo info(0xabc, 100, 1);
    Ts2::Transport::Pool pool(true, &info);
    ASSERT_EQ(0, pool.Start());
    const int port = pool.GetListenPort();
    ASSERT_GT(port, 0);
    TSS_FillServerRecord(Ts2::Transport::VtAddress{0xabc, 100, 1}, &info, &pool, &mapper_);

    TSS_InsertUPnPConfigCMD();
    EXPECT_TRUE(Eventually([&] { return HasMapping(gw_, std::to_string(port), kDescription); }));
    EXPECT_TRUE(Eventually([&] { return mapper_.lastPort() == (uint64_t)port; }));
    EXPECT_EQ("TCP", mapper_.lastProtocol());

    // Said again, the mapping is found and not added twice. The stop lets
    // an action the worker has begun run to its end.
    const int listed = gw_.calls("GetGenericPortMappingEntry");
    TSS_InsertUPnPConfigCMD();
    EXPECT_TRUE(Eventually([&] { return gw_.calls("GetGenericPortMappingEntry") > listed; }));
    TSS_ClearServerRecord();
    mapper_.stopWorkerThread();
    EXPECT_EQ(1, gw_.calls("AddPortMapping"));
    pool.Stop();
}

TEST_F(UpnpMapperTest, WithoutARunningServerSideNothingHappens)
{
    TSS_FillServerRecord(Ts2::Transport::VtAddress{0xabc, 100, 1}, nullptr, nullptr, &mapper_);
    TSS_ClearServerRecord();
    TSS_InsertUPnPConfigCMD();
    mapper_.stopWorkerThread();
    EXPECT_EQ(0u, mapper_.pendingActions());
    EXPECT_FALSE(mapper_.workerEnded()) << "a worker ran";
    EXPECT_EQ(0, gw_.calls("GetGenericPortMappingEntry"));
    EXPECT_TRUE(gw_.mappings().empty());
}

TEST_F(UpnpMapperTest, CommandsQueuedBeforeTheWorkerWakesMergeByName)
{
    mapper_.insertCommand("QUERYADD", "TCP", 40001);
    mapper_.insertCommand("QUERYADD", "tcp", 40002);
    ASSERT_EQ(1, mapper_.startWorkerThread());
    ASSERT_TRUE(Eventually([&] { return HasMapping(gw_, "40002", kDescription); }));
    ASSERT_TRUE(Eventually([&] { return mapper_.pendingActions() == 0; }));
    mapper_.stopWorkerThread();
    EXPECT_EQ(1, gw_.calls("AddPortMapping"));
    EXPECT_FALSE(HasMapping(gw_, "40001", kDescription));
}

TEST_F(UpnpMapperTest, DeleteRemovesOnlyThisDevicesMapping)
{
    mapper_.insertCommand("QUERYADD", "TCP", 40003);
    ASSERT_EQ(1, mapper_.startWorkerThread());
    ASSERT_TRUE(Eventually([&] { return HasMapping(gw_, "40003", kDescription); }));
    mapper_.insertCommand("DELETE", "TCP", 40003);
    EXPECT_TRUE(Eventually([&] { return !HasMapping(gw_, "40003", kDescription); }));
}

struct Conflict {
    std::atomic<int> event{0};
    std::atomic<int> calls{0};
};

void OnConflict(int event, void* context)
{
    auto* c = static_cast<Conflict*>(context);
    c->event = event;
    c->calls++;
}

TEST_F(UpnpMapperTest, InitialMappingRefusedOrTakenIsReportedAsConflict)
{
    struct Case {
        const char* name;
        bool refuseAdds;
        bool portTaken;
    };
    const Case cases[] = {
        {"gateway refuses new mappings", true, false},
        {"port mapped to another holder", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpnpTestGateway gw;
        ASSERT_TRUE(gw.running());
        redirect_.setDescriptionUrl(gw.descriptionUrl());
        if (c.refuseAdds) {
            gw.setAddFault(718);
        }
        if (c.portTaken) {
            UpnpPortMapping other;
            other.externalPort = other.internalPort = "40004";
            other.protocol = "TCP";
            other.internalClient = "127.0.0.9";
            other.description = "someone else";
            gw.addMapping(other);
        }
        Conflict conflict;
        Ts2::TSUPnPIGD mapper(kDescription);
        mapper.setConflictCallback(&OnConflict, &conflict);
        mapper.insertCommand("INITADD", "TCP", 40004);
        ASSERT_EQ(1, mapper.startWorkerThread());
        EXPECT_TRUE(Eventually([&] { return conflict.calls.load() == 1; }));
        mapper.stopWorkerThread();
        EXPECT_EQ(Ts2::TSUPnPIGD::kEventPortConflict, conflict.event.load());
        EXPECT_EQ(0u, mapper.lastPort());
        EXPECT_FALSE(HasMapping(gw, "40004", kDescription));
    }
}

TEST_F(UpnpMapperTest, NoGatewayEndsTheWorkerForGood)
{
    redirect_.setDescriptionUrl("");
    mapper_.insertCommand("QUERYADD", "TCP", 40005);
    ASSERT_EQ(1, mapper_.startWorkerThread());
    ASSERT_TRUE(Eventually([&] { return mapper_.workerEnded(); }));
    EXPECT_EQ(0u, mapper_.pendingActions()) << "the action taken before discovery is lost";

    // A gateway appearing later changes nothing: the worker never returns.
    redirect_.setDescriptionUrl(gw_.descriptionUrl());
    mapper_.insertCommand("QUERYADD", "TCP", 40006);
    EXPECT_EQ(1, mapper_.startWorkerThread());
    mapper_.stopWorkerThread();
    EXPECT_EQ(1u, mapper_.pendingActions());
    EXPECT_EQ(0, gw_.calls("AddPortMapping"));
}

} // namespace
} // namespace upnp_mapper_test
