// The transport pool: id assignment, references and removal, owner aborts,
// device removal and stop, with tunnels that never leave this process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Pool.h"
#include "TestLocalInfo.h"
#include "ccd_error.h"
#include "faults.h"
#include "test_support.h"

namespace pool_test {
namespace {

using Ts2::Transport::Pool;
using Ts2::Transport::VtAddress;
using Ts2::Transport::Vtunnel;

const uint64_t kUser = 77;
const uint64_t kLocalDevice = 100;
const uint64_t kPeerA = 201;
const uint64_t kPeerB = 202;

class PoolTest : public ::testing::Test {
protected:
    PoolTest() : info_(kUser, kLocalDevice, 1)
    {
        info_.AddDevice(kPeerA, 5);
        info_.AddDevice(kPeerB, 5);
    }
    ~PoolTest() override
    {
        if (pool_) {
            pool_->Stop();
        }
    }
    void StartPool()
    {
        pool_ = std::make_unique<Pool>(false, &info_);
        ASSERT_EQ(0, pool_->Start());
    }
    Vtunnel* NewTunnel(uint64_t peer, uint64_t owner)
    {
        VtAddress local{kUser, kLocalDevice, 1};
        VtAddress remote{kUser, peer, 0};
        return new Vtunnel(local, remote, "echo", &info_, owner);
    }
    // Registers a tunnel and gives the pool's reference back: the id.
    uint32_t Add(uint64_t peer, uint64_t owner = 1)
    {
        Vtunnel* vt = NewTunnel(peer, owner);
        uint32_t id = 0;
        EXPECT_EQ(0, pool_->VtunnelAdd(vt, id));
        pool_->VtunnelRelease(vt);
        return id;
    }
    bool Registered(uint32_t id)
    {
        Vtunnel* vt = nullptr;
        if (pool_->VtunnelFind(id, vt) != 0) {
            return false;
        }
        pool_->VtunnelRelease(vt);
        return true;
    }
    int StateOf(uint32_t id)
    {
        Vtunnel* vt = nullptr;
        if (pool_->VtunnelFind(id, vt) != 0) {
            return -1;
        }
        int state = vt->GetState();
        pool_->VtunnelRelease(vt);
        return state;
    }

    Ts2::TestLocalInfo info_;
    std::unique_ptr<Pool> pool_;
};

TEST_F(PoolTest, IdsSkipZeroOnWrapAndGiveUpAfterTenInUse)
{
    StartPool();
    pool_->SetNextVtIdForTest(0xFFFFFFFEu);
    EXPECT_EQ(0xFFFFFFFFu, Add(kPeerA));
    EXPECT_EQ(1u, Add(kPeerA)); // 0 is never a handle

    // Ten consecutive ids in use: the eleventh tunnel gets none.
    pool_->SetNextVtIdForTest(1000);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(1001u + i, Add(kPeerA));
    }
    pool_->SetNextVtIdForTest(1000);
    std::unique_ptr<Vtunnel> extra(NewTunnel(kPeerA, 1));
    uint32_t id = 0;
    EXPECT_EQ(CCD_ERROR_TS_UNAVAILABLE, pool_->VtunnelAdd(extra.get(), id));
    EXPECT_EQ(0, extra->GetRefCount());
}

TEST_F(PoolTest, RefusesWhatItMust)
{
    Pool idle(false, &info_);
    std::unique_ptr<Vtunnel> vt(NewTunnel(kPeerA, 1));
    uint32_t id = 0;
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, idle.VtunnelAdd(vt.get(), id)); // not started
    EXPECT_EQ(0, idle.Stop());                                          // never started: nothing to do

    StartPool();
    std::unique_ptr<Vtunnel> stranger(NewTunnel(999, 1));
    EXPECT_EQ(CCD_ERROR_TS_NOT_AUTHORIZED, pool_->VtunnelAdd(stranger.get(), id));
    EXPECT_EQ(CCD_ERROR_TS_NO_HANDLE, pool_->VtunnelRemove(12345));
    Vtunnel* none = vt.get();
    EXPECT_EQ(CCD_ERROR_TS_NO_HANDLE, pool_->VtunnelFind(12345, none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0, pool_->GetListenPort()); // client mode never listens
}

TEST_F(PoolTest, RemoveWhileAReaderHoldsItDestroysItWithTheLastReference)
{
    StartPool();
    const uint32_t id = Add(kPeerA);
    Vtunnel* held = nullptr;
    ASSERT_EQ(0, pool_->VtunnelFind(id, held));

    // The reader holds on past every wait: the id goes, the tunnel stays.
    EXPECT_EQ(0, pool_->VtunnelRemove(id));
    EXPECT_FALSE(Registered(id));
    EXPECT_EQ(1u, pool_->DetachedCount());
    EXPECT_EQ(kPeerA, held->GetRemoteDeviceId()); // still alive for its user

    EXPECT_EQ(0, pool_->VtunnelRelease(held));
    EXPECT_EQ(0u, pool_->DetachedCount()); // destroyed (ASan checks nothing touches it)
}

TEST_F(PoolTest, RemoveWaitsForAReaderThatLetsGo)
{
    StartPool();
    const uint32_t id = Add(kPeerA);
    Vtunnel* held = nullptr;
    ASSERT_EQ(0, pool_->VtunnelFind(id, held));
    std::thread reader([&] { pool_->VtunnelRelease(held); });
    EXPECT_EQ(0, pool_->VtunnelRemove(id));
    reader.join();
    EXPECT_FALSE(Registered(id));
    EXPECT_EQ(0u, pool_->DetachedCount());
}

TEST_F(PoolTest, OwnerAbortTakesEveryMatchingTunnelAndLeavesTheOthers)
{
    StartPool();
    // Matching tunnels side by side in id order, and others between them.
    const uint32_t a = Add(kPeerA, 1);
    const uint32_t b = Add(kPeerA, 1);
    const uint32_t c = Add(kPeerB, 2);
    const uint32_t d = Add(kPeerB, 3);
    const uint32_t e = Add(kPeerA, 1);

    pool_->VtunnelAbortbySpecifyOwner(1); // the last close's result (these never opened)
    EXPECT_FALSE(Registered(a));
    EXPECT_FALSE(Registered(b));
    EXPECT_FALSE(Registered(d)); // mask 3 shares bit 1
    EXPECT_FALSE(Registered(e));
    EXPECT_EQ(Ts2::Transport::VT_STATE_INIT, StateOf(c)); // mask 2: untouched
}

TEST_F(PoolTest, OwnerAbortLeavesATunnelInUseToItsUser)
{
    StartPool();
    const uint32_t id = Add(kPeerA, 1);
    Vtunnel* held = nullptr;
    ASSERT_EQ(0, pool_->VtunnelFind(id, held));
    pool_->VtunnelAbortbySpecifyOwner(1);
    EXPECT_FALSE(Registered(id));
    EXPECT_EQ(1u, pool_->DetachedCount());
    EXPECT_EQ(0, pool_->VtunnelRelease(held));
    EXPECT_EQ(0u, pool_->DetachedCount());
}

TEST_F(PoolTest, RemovedDeviceLosesItsTunnels)
{
    StartPool();
    const uint32_t toA = Add(kPeerA);
    const uint32_t toB = Add(kPeerB);

    ccd::CcdiEvent event;
    event.mutable_device_info_change()->set_device_id(kPeerA);
    event.mutable_device_info_change()->set_change_type(ccd::DEVICE_INFO_CHANGE_TYPE_REMOVED);
    info_.PostEvent(event);

    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StateOf(toA) != Ts2::Transport::VT_STATE_CLOSED && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Ts2::Transport::VT_STATE_CLOSED, StateOf(toA)); // closed, still registered for its user
    EXPECT_EQ(Ts2::Transport::VT_STATE_INIT, StateOf(toB));
}

TEST_F(PoolTest, StopClosesEverythingAndAHeldTunnelOutlivesItSafely)
{
    StartPool();
    Add(kPeerA);
    Add(kPeerB);
    const uint32_t id = Add(kPeerA);
    Vtunnel* held = nullptr;
    ASSERT_EQ(0, pool_->VtunnelFind(id, held));

    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, pool_->Stop()); // one tunnel could not go
    EXPECT_EQ(Ts2::Transport::POOL_STATE_STOPPED, pool_->GetState());
    EXPECT_EQ(Ts2::Transport::VT_STATE_CLOSED, held->GetState());
    std::string text;
    char byte = 0;
    size_t length = 1;
    EXPECT_NE(0, held->Read(&byte, length, text));
    EXPECT_EQ(0, pool_->VtunnelRelease(held));
    EXPECT_EQ(0u, pool_->DetachedCount());
    EXPECT_EQ(0, pool_->Stop()); // a second stop does nothing
}

// A start that fails part-way undoes what it started: its owner frees the
// pool at once, so a thread left running would use freed memory (seen under
// the sanitizers when a later device removal wakes it).
TEST_F(PoolTest, AFailedStartLeavesNoThreadBehind)
{
    struct Row {
        const char* what;
        bool serverMode;
        const char* call;
        int nth;
    };
    const Row rows[] = {
        {"the event thread cannot be made", false, "pthread_create", 1},
        {"the front end's statistics writer cannot be made", false, "pthread_create", 2},
        {"the direct-link listener has no socket", true, "socket", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t threads = zaz::test::ThreadCount();
        {
            zaz::faults::Faults faults;
            faults.FailNth(row.call, row.nth, EAGAIN);
            auto pool = std::make_unique<Pool>(row.serverMode, &info_);
            EXPECT_NE(0, pool->Start());
            // At most as many as before, once the threads the refused start
            // joined (or an earlier case did) are out of the kernel's list:
            // one left running never goes.
            EXPECT_TRUE(zaz::test::ThreadCountFallsTo(threads)) << zaz::test::ThreadCount() << " threads";
        }
        ccd::CcdiEvent event;
        event.mutable_device_info_change()->set_device_id(kPeerA);
        event.mutable_device_info_change()->set_change_type(ccd::DEVICE_INFO_CHANGE_TYPE_REMOVED);
        info_.PostEvent(event);
        EXPECT_TRUE(zaz::test::ThreadCountFallsTo(threads)) << zaz::test::ThreadCount() << " threads";
    }
    // The same local information still serves a pool that starts.
    StartPool();
    EXPECT_NE(0u, Add(kPeerA));
}

} // namespace
} // namespace pool_test
