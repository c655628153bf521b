/*
 * Drives the public VPLmDNS functions against the scripted backend and checks what discovery
 * reports. Discovery's callbacks fill an Events object, and a test waits for a number of events
 * before its next step, because results arrive asynchronously. The fixture installs a new backend
 * for each of its tests and stops discovery before removing it. The count of open requests serves
 * throughout as the check that nothing leaks. The last test runs without the scripted backend.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vpl_error.h"
#include "vpl_mdns.h"
#include "vpl_mdns_fake.h"

using vplmdns::FakeBackend;

namespace {

// Collects what discovery reports, so tests can wait for it.
class Events {
public:
    void change(int kind, const VPLmDNS_ServiceInfo* info)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the info, so nothing depends on how long the caller's pointer stays valid.
        events_.push_back({kind, *info});
        cv_.notify_all();
    }
    void systemError()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++systemErrors_;
        cv_.notify_all();
    }
    // Waits until n events arrived; false after a generous bound.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts from the start of the test, not from the last call, and accepts more than n.
        // Tests that need an exact number check the size afterwards.
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; });
    }
    bool waitForSystemError()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return systemErrors_ > 0; });
    }
    // Returns a copy, so a test can inspect it while further events come in.
    std::vector<std::pair<int, VPLmDNS_ServiceInfo>> all()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, VPLmDNS_ServiceInfo>> events_;
    int systemErrors_ = 0;
};

FakeBackend::Service Device(const std::string& name, uint32_t ifIndex = 1, const char* ip = "127.0.0.2")
{
    FakeBackend::Service s;
    s.name = name;
    s.type = "_orvo._tcp";
    s.interfaceIndex = ifIndex;
    s.host = name + ".local.";
    s.port = 17001;
    // A TXT entry is a length byte followed by its text: 5, then the five characters of "ver=1", 6
    // bytes in all.
    s.txt = std::string("\x05ver=1", 6);
    s.ipv4 = ip;
    return s;
}

class MdnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_ = std::make_shared<FakeBackend>();
        vplmdns::SetBackend(fake_);
    }
    void TearDown() override
    {
        // Must come first: the callbacks point into this fixture, and discovery uses the backend
        // that is removed below.
        VPLmDNS_StopDiscovery(1);
        // Some tests shorten this timeout, and the setting would carry over into the next one.
        VPLmDNS_SetBonjourUpdateTimeout(5 * 1000 * 1000);
        vplmdns::SetBackend(nullptr);
    }
    int Start()
    {
        return VPLmDNS_InitDiscovery(
            {"_orvo._tcp"}, [this](int kind, const VPLmDNS_ServiceInfo* info) { events_.change(kind, info); },
            [this] { events_.systemError(); });
    }

    std::shared_ptr<FakeBackend> fake_;
    Events events_;
};

TEST_F(MdnsTest, EmptyTypeListStartsNothing)
{
    EXPECT_EQ(VPL_ERR_INVALID, VPLmDNS_InitDiscovery({}, nullptr, nullptr));
    EXPECT_EQ(0, fake_->openRequests());
}

TEST_F(MdnsTest, ServiceNotRunning)
{
    fake_->setRunning(false);
    // The failed start must leave no state behind, or the second start below would not succeed on
    // the same backend.
    EXPECT_EQ(VPL_ERR_MDNS_NOT_RUNNING, Start());
    EXPECT_EQ(0, fake_->openRequests());
    EXPECT_EQ(VPL_ERR_NOENT, VPLmDNS_RequestBonjourUpdate("anything")); // no browser left behind
    fake_->setRunning(true);
    EXPECT_EQ(0, Start());
}

TEST_F(MdnsTest, AnnouncedResolvedRemoved)
{
    ASSERT_EQ(0, Start());
    fake_->announce(Device("u1_d2"));
    ASSERT_TRUE(events_.waitFor(1));
    // Plain auto copies the element; a reference would dangle, since all() returns a temporary
    // vector.
    auto [kind, info] = events_.all()[0];
    EXPECT_EQ(VPLMDNS_SERVICE_CHANGED, kind);
    EXPECT_EQ("u1_d2", info.name);
    EXPECT_EQ("_orvo._tcp.", info.type);
    EXPECT_EQ("u1_d2.local.", info.host);
    // The fake delivers the port in network order, so this also checks the conversion.
    EXPECT_EQ(17001, info.port);
    EXPECT_EQ(1u, info.interfaceIndex);
    EXPECT_EQ(std::string("\x05ver=1", 6), info.txt);
    // inet_addr() yields network byte order, so the four bytes can be compared directly with the
    // reported address.
    uint32_t expected = inet_addr("127.0.0.2");
    EXPECT_EQ(0, std::memcmp(&expected, info.ipv4, 4));

    // Removals of an unknown name or another interface change nothing.
    fake_->withdraw("nobody", "_orvo._tcp", 1);
    fake_->withdraw("u1_d2", "_orvo._tcp", 9);
    // The three removals reach the browse in this order. If one of the first two were reported,
    // there would be more than two events or the second would not match.
    fake_->withdraw("u1_d2", "_orvo._tcp", 1);
    ASSERT_TRUE(events_.waitFor(2));
    auto all = events_.all();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(VPLMDNS_SERVICE_REMOVED, all[1].first);
    EXPECT_EQ("u1_d2", all[1].second.name);
    EXPECT_EQ(1u, all[1].second.interfaceIndex);
}

TEST_F(MdnsTest, SameInstanceOnTwoInterfaces)
{
    ASSERT_EQ(0, Start());
    fake_->announce(Device("dev", 1));
    // Waiting after each step fixes the order of the events, which the checks by index below rely
    // on.
    ASSERT_TRUE(events_.waitFor(1));
    fake_->announce(Device("dev", 2, "127.0.0.3"));
    ASSERT_TRUE(events_.waitFor(2));
    // Seen again on interface 1 with a new address: reported as changed.
    fake_->announce(Device("dev", 1, "127.0.0.4"));
    ASSERT_TRUE(events_.waitFor(3));
    fake_->withdraw("dev", "_orvo._tcp", 1);
    ASSERT_TRUE(events_.waitFor(4));
    auto all = events_.all();
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(2u, all[1].second.interfaceIndex);
    EXPECT_EQ(VPLMDNS_SERVICE_CHANGED, all[2].first);
    EXPECT_EQ(1u, all[2].second.interfaceIndex);
    uint32_t fresh = inet_addr("127.0.0.4");
    EXPECT_EQ(0, std::memcmp(&fresh, all[2].second.ipv4, 4));
    // The removal hands over the replaced record, not the first one.
    EXPECT_EQ(VPLMDNS_SERVICE_REMOVED, all[3].first);
    EXPECT_EQ(1u, all[3].second.interfaceIndex);
    EXPECT_EQ(0, std::memcmp(&fresh, all[3].second.ipv4, 4));
    // The instance on interface 2 is still known.
    EXPECT_EQ(0, VPLmDNS_RequestBonjourUpdate("dev"));
}

TEST_F(MdnsTest, StopWhileResolveBlocks)
{
    fake_->holdResolves(true);
    ASSERT_EQ(0, Start());
    fake_->announce(Device("slow"));
    // Makes sure a resolve is really in progress before stopping; otherwise the test could pass
    // without one.
    ASSERT_TRUE(fake_->waitForOpenResolves(1, 60000));
    VPLmDNS_StopDiscovery(0); // joins even without the flag
    EXPECT_EQ(0, fake_->openRequests());
    // An answer would be posted now if a resolve had survived the stop, but none is open, so no
    // event may appear.
    fake_->holdResolves(false);
    EXPECT_TRUE(events_.all().empty());
    VPLmDNS_StopDiscovery(1); // a second stop does nothing
}

TEST_F(MdnsTest, ResolveThreadsAreCapped)
{
    // Held resolves stay open, so they pile up to the limit instead of finishing one by one.
    fake_->holdResolves(true);
    ASSERT_EQ(0, Start());
    constexpr int kDevices = 30;
    for (int i = 0; i < kDevices; ++i)
        fake_->announce(Device("dev" + std::to_string(i)));
    // Shows only that eight run at once. The upper limit is checked at the end through the highest
    // count, when all 30 devices have been through.
    ASSERT_TRUE(fake_->waitForOpenResolves(8, 60000));
    fake_->holdResolves(false);
    ASSERT_TRUE(events_.waitFor(kDevices));
    EXPECT_LE(fake_->maxOpenResolves(), 8);
    EXPECT_EQ(kDevices, static_cast<int>(events_.all().size()));
}

TEST_F(MdnsTest, UpdateRequestReportsVanishedInstance)
{
    EXPECT_EQ(VPL_ERR_INVALID, VPLmDNS_RequestBonjourUpdate(nullptr));
    EXPECT_EQ(VPL_ERR_NOENT, VPLmDNS_RequestBonjourUpdate("dev")); // no discovery
    ASSERT_EQ(0, Start());
    EXPECT_EQ(VPL_ERR_NOENT, VPLmDNS_RequestBonjourUpdate("dev")); // never seen
    fake_->announce(Device("dev"));
    ASSERT_TRUE(events_.waitFor(1));

    fake_->vanish("dev", "_orvo._tcp", 1);
    // The fake still answers the record query for a vanished instance, and the reconfirmation then
    // makes it post the removal to the browse.
    EXPECT_EQ(0, VPLmDNS_RequestBonjourUpdate("dev"));
    ASSERT_TRUE(events_.waitFor(2));
    EXPECT_EQ(VPLMDNS_SERVICE_REMOVED, events_.all()[1].first);
    // One request leads to exactly one reconfirmation, under the full name built from instance,
    // type and domain.
    ASSERT_EQ(1u, fake_->reconfirmed().size());
    EXPECT_EQ("dev._orvo._tcp.local.", fake_->reconfirmed()[0]);
}

TEST_F(MdnsTest, UpdateRequestWithoutReconfirmationResolvesAgain)
{
    // A service that cannot verify records (Avahi): the instance is resolved
    // again; failing or unanswered, it is reported removed.
    struct Case {
        const char* what;
        bool vanish;
        bool holdResolves;
        bool removed;
    } cases[] = {
        {"vanished", true, false, true},
        {"still there", false, false, false},
        {"no answer in time", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own backend and events, so the counts start from zero; the fixture's
        // own are not used.
        auto fake = std::make_shared<FakeBackend>();
        vplmdns::SetBackend(fake);
        Events events;
        ASSERT_EQ(0, VPLmDNS_InitDiscovery(
                         {"_orvo._tcp"}, [&](int kind, const VPLmDNS_ServiceInfo* info) { events.change(kind, info); },
                         nullptr));
        fake->announce(Device("dev"));
        ASSERT_TRUE(events.waitFor(1));
        // The device is reported before discovery closes its resolve: only
        // the browse is left open once it has.
        ASSERT_TRUE(fake->waitForOpenRequests(1, 60000));
        fake->setReconfirms(false);
        if (c.vanish)
            fake->vanish("dev", "_orvo._tcp", 1);
        // Set only after the first report, which needs an answered resolve.
        fake->holdResolves(c.holdResolves);
        // In the held case nothing answers, so this timeout is what ends the wait and leads to the
        // removal.
        VPLmDNS_SetBonjourUpdateTimeout(20 * 1000);
        EXPECT_EQ(0, VPLmDNS_RequestBonjourUpdate("dev"));
        // Read without waiting: the removal has to be reported before the update call returns.
        auto all = events.all();
        if (c.removed) {
            ASSERT_EQ(2u, all.size());
            EXPECT_EQ(VPLMDNS_SERVICE_REMOVED, all[1].first);
            EXPECT_EQ("dev", all[1].second.name);
            EXPECT_EQ(VPL_ERR_NOENT, VPLmDNS_RequestBonjourUpdate("dev")); // no longer listed
        } else {
            EXPECT_EQ(1u, all.size());
        }
        EXPECT_TRUE(fake->reconfirmed().empty());
        EXPECT_EQ(1, fake->openRequests()); // only the browse stays open
        fake->holdResolves(false);
        // Discovery must end inside the loop, because its callback refers to the local events.
        VPLmDNS_StopDiscovery(1);
    }
}

TEST_F(MdnsTest, UpdateRequestWaitIsBounded)
{
    ASSERT_EQ(0, Start());
    fake_->announce(Device("dev"));
    ASSERT_TRUE(events_.waitFor(1));
    ASSERT_TRUE(fake_->waitForOpenRequests(1, 60000)); // discovery at rest
    // The query opens but stays silent, so only the timeout can end the call.
    fake_->answerRecordQueries(false);
    VPLmDNS_SetBonjourUpdateTimeout(20 * 1000);
    EXPECT_EQ(VPL_ERR_TIMEOUT, VPLmDNS_RequestBonjourUpdate("dev"));
    EXPECT_EQ(0, fake_->openRequests() - 1); // only the browse stays open
}

TEST_F(MdnsTest, BrokenConnectionCallsSystemError)
{
    ASSERT_EQ(0, Start());
    // The open browse gets the error as its next result, which discovery has to pass on as a
    // system error.
    fake_->breakConnection();
    ASSERT_TRUE(events_.waitForSystemError());
    // Discovery has ended; a new device is no longer reported, and stop frees it.
    VPLmDNS_StopDiscovery(1);
    EXPECT_EQ(0, fake_->openRequests());
    // The fake still counts as running, so a new start works once the broken discovery is cleaned
    // up.
    EXPECT_EQ(0, Start());
}

TEST_F(MdnsTest, StopWithoutStartAndStopService)
{
    // None of these has anything to stop; they must simply return.
    VPLmDNS_StopService();
    VPLmDNS_StopDiscovery(1);
    VPLmDNS_StopDiscovery(0);
    EXPECT_EQ(0, fake_->openRequests());
}

} // namespace

namespace {

// Without an mDNS daemon on the machine the real backend reports it as not
// running and leaves nothing behind.
TEST(MdnsAvahiTest, DaemonAbsentIsNotRunning)
{
    // The socket file stands for a running daemon; with one present the start could succeed, so
    // the test is skipped.
    if (::access("/run/avahi-daemon/socket", F_OK) == 0)
        GTEST_SKIP() << "an mDNS daemon runs here";
    vplmdns::SetBackend(nullptr);
    // No callbacks are needed, as discovery is expected to fail before it has anything to report.
    EXPECT_EQ(VPL_ERR_MDNS_NOT_RUNNING, VPLmDNS_InitDiscovery({"_orvo._tcp"}, nullptr, nullptr));
    EXPECT_EQ(VPL_ERR_NOENT, VPLmDNS_RequestBonjourUpdate("dev"));
    VPLmDNS_StopDiscovery(1);
}

} // namespace
