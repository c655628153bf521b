#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LanDeviceInfoCache.h"
#include "ccd_error.h"
#include "config.h"
#include "manual_clock.h"
#include "signed_in_user_fixture.h"
#include "vpl_mdns.h"
#include "vpl_mdns_fake.h"

namespace {

using engine_test::Announcement;
using engine_test::WaitUntil;
using vplmdns::FakeBackend;

const uint64_t kUser = 42;
const uint64_t kPeer = 0x1234;
const uint64_t kUnknownPeer = 0x5678;

// Counts the browses discovery starts (each start of discovery is one).
class CountingBackend : public FakeBackend {
public:
    int browse(std::unique_ptr<vplmdns::Request>* out, uint32_t interfaceIndex, const std::string& type,
               const std::string& domain, std::function<void(const vplmdns::BrowseResult&)> handler) override
    {
        browses++;
        return FakeBackend::browse(out, interfaceIndex, type, domain, std::move(handler));
    }
    std::atomic<int> browses{0};
};

std::string Name(uint64_t user, uint64_t device)
{
    return std::to_string(user) + "_" + std::to_string(device) + "_3";
}

class LanDiscoveryTest : public engine_test::SignedInUserTest {
protected:
    void SetUp() override
    {
        SignedInUserTest::SetUp();
        ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
        fake_ = std::make_shared<CountingBackend>();
        vplmdns::SetBackend(fake_);
        SignIn(kUser, {engine_test::Device(kPeer, "kitchen")});
    }
    void TearDown() override
    {
        StopRetryDiscoveryThread(cache());
        vplmdns::SetBackend(nullptr);
        SignedInUserTest::TearDown();
    }
    static LanDeviceInfoCache& cache() { return LanDeviceInfoCache::GetInstance(); }
    bool Discovered(uint64_t id, ccd::LanDeviceInfo* out = nullptr)
    {
        ccd::LanDeviceInfo info;
        bool found = cache().getDiscoveredLanDevice(id, info) == 0;
        if (out != nullptr) {
            *out = info;
        }
        return found;
    }
    // Waits until discovery has dealt with every announcement: only the
    // browse is left open.
    void Settle() { ASSERT_TRUE(fake_->waitForOpenRequests(1, 60000)); }
    std::vector<ccd::CcdiEvent> WaitEvents(size_t n)
    {
        std::vector<ccd::CcdiEvent> events;
        WaitUntil([&] {
            for (const auto& e : TakeEvents()) {
                events.push_back(e);
            }
            return events.size() >= n;
        });
        return events;
    }

    std::shared_ptr<CountingBackend> fake_;
};

TEST_F(LanDiscoveryTest, RecordsTheUsersOtherDevicesOnly)
{
    ASSERT_EQ(0, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    // Ignored: two and four parts, the local device, another user's device,
    // a device id that is not a number.
    const std::string ignored[] = {
        std::to_string(kUser) + "_" + std::to_string(kPeer),
        Name(kUser, kPeer) + "_9",
        Name(kUser, engine_test::LocalDeviceId()),
        Name(99, kPeer),
        std::to_string(kUser) + "_x1_3",
    };
    for (const std::string& name : ignored) {
        fake_->announce(Announcement(name, 17001));
    }
    // Announced after the ignored ones: once both are reported and every
    // resolve is closed, discovery has dealt with all of them.
    fake_->announce(Announcement(Name(kUser, kPeer), 17001));
    fake_->announce(Announcement(Name(kUser, kUnknownPeer), 17002));
    std::vector<ccd::CcdiEvent> events = WaitEvents(2);
    Settle();
    for (const auto& e : TakeEvents()) {
        events.push_back(e);
    }
    ASSERT_EQ(2u, events.size());
    for (const auto& e : events) {
        ASSERT_TRUE(e.has_device_connection_change());
        uint64_t id = e.device_connection_change().device_id();
        EXPECT_TRUE(id == kPeer || id == kUnknownPeer) << id;
        EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, e.device_connection_change().lan_status().state());
        EXPECT_TRUE(e.device_connection_change().lan_status().has_updating());
        EXPECT_FALSE(e.device_connection_change().lan_status().updating());
        // The device state cache does not know the peers: offline there.
        EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, e.device_connection_change().status().state());
    }
    EXPECT_FALSE(Discovered(engine_test::LocalDeviceId()));

    ccd::LanDeviceInfo info;
    ASSERT_TRUE(Discovered(kPeer, &info));
    EXPECT_EQ(ccd::LAN_DEVICE_TYPE_MDNS, info.type());
    EXPECT_EQ(std::to_string(kPeer), info.unique_id());
    EXPECT_EQ("kitchen", info.name());
    EXPECT_EQ(kPeer, info.device_id());
    EXPECT_EQ(kUser, info.user_id());
    EXPECT_EQ(ccd::LAN_INTERFACE_TYPE_2, info.route_info().interface_type());
    EXPECT_EQ("127.0.0.2", info.route_info().ipv4_address());
    EXPECT_EQ("0000:0000:0000:0000:0000:0000:0000:0000", info.route_info().ipv6_address());
    EXPECT_EQ(17001u, info.route_info().tunnel_port());
    EXPECT_FALSE(info.route_info().has_direct_port());
    // A device the user's cache does not list yet is still kept.
    ASSERT_TRUE(Discovered(kUnknownPeer, &info));
    EXPECT_EQ("Unknown", info.name());
}

TEST_F(LanDiscoveryTest, OnlyChangesPostEvents)
{
    ASSERT_EQ(0, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    fake_->announce(Announcement(Name(kUser, kPeer), 17001));
    ASSERT_EQ(1u, WaitEvents(1).size());
    Settle();

    // The same announcement again: nothing new. (The device announced after
    // it shows when discovery has dealt with both.)
    fake_->announce(Announcement(Name(kUser, kPeer), 17001));
    fake_->announce(Announcement(Name(kUser, kUnknownPeer), 17002));
    std::vector<ccd::CcdiEvent> again = WaitEvents(1);
    Settle();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(kUnknownPeer, again[0].device_connection_change().device_id());
    EXPECT_TRUE(TakeEvents().empty());

    // A new port replaces the record and is announced.
    fake_->announce(Announcement(Name(kUser, kPeer), 17005));
    ASSERT_EQ(1u, WaitEvents(1).size());
    ccd::LanDeviceInfo info;
    ASSERT_TRUE(Discovered(kPeer, &info));
    EXPECT_EQ(17005u, info.route_info().tunnel_port());

    // Removing a device never added changes nothing; removing the peer
    // posts it offline on the LAN.
    fake_->withdraw(Name(kUser, 0x9999), LAN_SERVICE_TYPE, 1);
    fake_->withdraw(Name(kUser, kPeer), LAN_SERVICE_TYPE, 1);
    std::vector<ccd::CcdiEvent> events = WaitEvents(1);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(kPeer, events[0].device_connection_change().device_id());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, events[0].device_connection_change().lan_status().state());
    EXPECT_FALSE(Discovered(kPeer));
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(LanDiscoveryTest, StopEmptiesTheTableAndASecondStartRestartsBrowsing)
{
    ASSERT_EQ(0, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    fake_->announce(Announcement(Name(kUser, kPeer), 17001));
    ASSERT_EQ(1u, WaitEvents(1).size());
    ASSERT_TRUE(WaitUntil([&] { return fake_->browses == 1; }));

    // Already running: browsing restarts with the new list.
    EXPECT_EQ(-1, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    EXPECT_TRUE(WaitUntil([&] { return fake_->browses == 2; }));

    // Stopped while the dispatcher waits without a time limit.
    StopRetryDiscoveryThread(cache());
    EXPECT_FALSE(Discovered(kPeer));
    EXPECT_EQ(0, fake_->openRequests());
}

TEST(LanDiscoveryNameTest, OnlyThreePartsWithTwoNumbers)
{
    struct Case {
        const char* name;
        bool ok;
        uint64_t user;
        uint64_t device;
    };
    const Case cases[] = {
        {"42_4660_3", true, 42, 4660},
        {"42_4660_anything", true, 42, 4660}, // the instance part is not read
        {"0_18446744073709551615_1", true, 0, UINT64_MAX},
        {"42_4660", false, 0, 0},
        {"42_4660_3_9", false, 0, 0},
        {"_4660_3", false, 0, 0},
        {"42__3", false, 0, 0},
        {"42_18446744073709551616_3", false, 0, 0}, // one above the largest id
        {"42_+4660_3", false, 0, 0},
        {"42_-1_3", false, 0, 0},
        {"42_0x10_3", false, 0, 0},
        {"42_46 60_3", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t user = 7;
        uint64_t device = 7;
        EXPECT_EQ(c.ok, LanDiscovery_ParseServiceName(c.name, user, device)) << c.name;
        EXPECT_EQ(c.ok ? c.user : 7, user) << c.name;
        EXPECT_EQ(c.ok ? c.device : 7, device) << c.name;
    }
}

TEST(LanDiscoveryPauseTest, PausesGrowAndEndAtTheLimit)
{
    struct Case {
        int base;
        int maxAttempts;
        std::vector<uint64_t> pauses; // one per failure in a row
        size_t stopsAt;               // index of the failure that ends the retries
    };
    const Case cases[] = {
        {300, 5, {0, 300, 600, 900, 1200, 1500}, 5},
        {10, 2, {0, 10, 20}, 2},
        {300, 0, {0}, 0},
    };
    for (const Case& c : cases) {
        int count = 0;
        for (size_t i = 0; i < c.pauses.size(); i++) {
            bool stop = false;
            EXPECT_EQ(c.pauses[i], LanDiscovery_PauseAfterFailure(count, c.base, c.maxAttempts, stop))
                << "base " << c.base << " failure " << i;
            EXPECT_EQ(i == c.stopsAt, stop) << "base " << c.base << " failure " << i;
        }
        EXPECT_EQ(0, count) << "the count starts again after the last attempt";
    }
}

TEST_F(LanDiscoveryTest, FailedStartsAreRetriedByTheClock)
{
    zaz::faults::ManualClock clock;
    // Out of the clock's waits before the clock goes, also when a check fails.
    struct StopFirst {
        ~StopFirst() { StopRetryDiscoveryThread(LanDeviceInfoCache::GetInstance()); }
    } stopFirst;
    const VPLTime__t second = 1000000;
    fake_->setRunning(false);
    ASSERT_EQ(0, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    // The first failure retries at once; then the dispatcher waits 300 s.
    ASSERT_TRUE(WaitUntil([&] { return fake_->browses == 2 && clock.Waits() == 1; }));

    struct Step {
        VPLTime__t advanceSec;
        int browses;
    };
    const Step steps[] = {{299, 2}, {1, 3}, {599, 3}, {1, 4}, {900, 5}, {1200, 6}};
    for (const Step& s : steps) {
        clock.Advance(s.advanceSec * second);
        ASSERT_TRUE(WaitUntil([&] { return fake_->browses == s.browses; })) << s.browses;
        if (s.browses < 6) {
            ASSERT_TRUE(WaitUntil([&] { return clock.Waits() == 1; }));
        }
    }
    // The sixth failure in a row ends the dispatcher: no wait, no retry.
    ASSERT_TRUE(WaitUntil([&] { return clock.Waits() == 0; }));
    clock.Advance(100000 * second);
    EXPECT_EQ(6, fake_->browses);
    // A new start is a fresh dispatcher (not the restart of a running one),
    // once the old one has given up: its sixth browse may still be returning.
    fake_->setRunning(true);
    EXPECT_TRUE(WaitUntil([&] { return mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}) == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return fake_->browses == 7; }));
}

TEST_F(LanDiscoveryTest, StopDuringARetryPause)
{
    zaz::faults::ManualClock clock;
    // Out of the clock's waits before the clock goes, also when a check fails.
    struct StopFirst {
        ~StopFirst() { StopRetryDiscoveryThread(LanDeviceInfoCache::GetInstance()); }
    } stopFirst;
    fake_->setRunning(false);
    ASSERT_EQ(0, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    ASSERT_TRUE(WaitUntil([&] { return fake_->browses == 2 && clock.Waits() == 1; }));
    StopRetryDiscoveryThread(cache());
    EXPECT_EQ(0u, clock.Waits());
    clock.Advance(100000ull * 1000000);
    EXPECT_EQ(2, fake_->browses);
    // A start after the stop counts its failures afresh: its first failure
    // retries at once again, as the first start's did.
    ASSERT_EQ(0, mDNSStartDiscovery(cache(), {LAN_SERVICE_TYPE}));
    EXPECT_TRUE(WaitUntil([&] { return fake_->browses == 4 && clock.Waits() == 1; }));
}

} // namespace
