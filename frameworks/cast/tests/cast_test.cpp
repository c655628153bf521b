// The cast kit against two loopback receivers: discovery only where it is
// told, a session with its application, media and text channels, the
// reports all on the main thread once the test drains, and the wire's caps.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cast_receiver.h"
#include "fw_cast.h"
#include "fw_dispatch_testing.h"
#include "fw_json.h"
#include "fw_testing.h"
#include "fw_thread.h"
#include "manual_clock.h"

namespace cast_test {
namespace {

using fw::cast::Device;
using fw::cast::DeviceManager;
using fw::cast::DeviceScanner;
using fw::cast::MediaControlChannel;
using fw::cast::MediaInformation;
using fw::cast::MediaMetadata;
using fw::cast::ResumeState;
using fw::cast::StreamType;
using zaz::test::CastReceiver;

// Drives the cast kit against real HTTP receivers on loopback addresses while a manual clock and a
// test main loop decide when timers fire and reports run. Delegates and listeners write each
// report as a line into a Recorder, and the tests wait for a line with drainUntil, then compare
// lines or ask the receiver what it took. The fixture starts two receivers, and its connect helper
// brings up a manager, an application and a media channel. TearDown ends the session and waits for
// the workers before the clock and loop go. The wire caps are tested without a receiver.
constexpr const char* kApp = "ZAZAPP01";

// Every report as a line, with whether it came on the main thread.
struct Recorder {
    std::vector<std::string> lines;
    bool allOnMain = true;
    void add(std::string line)
    {
        // Once false it stays false, so a single check at the end of a test covers every report
        // before it.
        allOnMain = allOnMain && fw::isMainThread();
        lines.push_back(std::move(line));
    }
    // Matches a whole line: "volume 0.3" is not found in "volume 0.3 muted".
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // rfind with position 0 matches only at the start of a line, so counting "connected" leaves
    // out "disconnected none".
    size_t count(const std::string& prefix) const
    {
        return size_t(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// Gives domain and number, such as "com.zaz.cast:4", so a test compares both at once; a null error
// reads "none".
std::string code(const fw::ErrorPtr& e)
{
    return e ? e->domain() + ":" + std::to_string(e->code()) : "none";
}

// Holds a plain pointer to the Recorder, which must outlive it. The scanner keeps only a weak
// reference, so the test has to hold the listener for as long as it wants reports.
struct ScanListener : fw::cast::DeviceScannerListener {
    Recorder* r;
    explicit ScanListener(Recorder* rec) : r(rec) {}
    void deviceDidComeOnline(const Device& d) override { r->add("online " + d.friendlyName); }
    void deviceDidGoOffline(const Device& d) override { r->add("offline " + d.friendlyName); }
};

// Puts the outcome into the line itself: a fresh launch reads "app ZAZAPP01 session launched", and
// a failure carries the error's domain and code.
struct ManagerDelegate : fw::cast::DeviceManagerDelegate {
    Recorder* r;
    explicit ManagerDelegate(Recorder* rec) : r(rec) {}
    void deviceManagerDidConnect(DeviceManager&) override { r->add("connected"); }
    void deviceManagerDidFailToConnect(DeviceManager&, const fw::ErrorPtr& e) override
    {
        r->add("failed to connect " + code(e));
    }
    void deviceManagerDidDisconnect(DeviceManager&, const fw::ErrorPtr& e) override
    {
        r->add("disconnected " + code(e));
    }
    void deviceManagerDidConnectToApplication(DeviceManager&, const fw::cast::ApplicationMetadata& m,
                                              const std::string& session, bool launched) override
    {
        r->add("app " + m.applicationID + (session.empty() ? " no session" : " session") +
               (launched ? " launched" : ""));
    }
    void deviceManagerDidFailToConnectToApplication(DeviceManager&, const fw::ErrorPtr& e) override
    {
        r->add("app failed " + code(e));
    }
    void deviceManagerDidFailToStopApplication(DeviceManager&, const fw::ErrorPtr& e) override
    {
        r->add("stop failed " + code(e));
    }
    void deviceManagerVolumeDidChange(DeviceManager&, float level, bool muted) override
    {
        char text[64];
        // One decimal hides the float rounding: 0.3f widened to double is slightly over 0.3 but
        // prints as "0.3".
        std::snprintf(text, sizeof text, "volume %.1f%s", double(level), muted ? " muted" : "");
        r->add(text);
    }
};

// A status line is the player state followed by the idle reason, so "status 2 0" is playing and
// "status 1 1" is idle because playback finished.
struct MediaDelegate : fw::cast::MediaControlChannelDelegate {
    Recorder* r;
    explicit MediaDelegate(Recorder* rec) : r(rec) {}
    void mediaControlChannelDidCompleteLoad(MediaControlChannel&, int64_t) override { r->add("load completed"); }
    void mediaControlChannelDidFailToLoad(MediaControlChannel&, const fw::ErrorPtr& e) override
    {
        r->add("load failed " + code(e));
    }
    void mediaControlChannelDidUpdateStatus(MediaControlChannel& c) override
    {
        // Reads the status back from the channel, which works because the channel stores it before
        // it calls the delegate.
        r->add("status " + std::to_string(c.mediaStatus()->playerState) + " " +
               std::to_string(c.mediaStatus()->idleReason));
    }
    void mediaControlChannelRequestDidFail(MediaControlChannel&, int64_t id, const fw::ErrorPtr& e) override
    {
        r->add("request failed " + std::to_string(id) + " " + code(e));
    }
};

// Records what arrives and sends nothing back. The namespace is not part of the line, so channels
// that share a Recorder are told apart by their text alone.
struct EchoChannel : fw::cast::TextMessageChannel {
    Recorder* r;
    EchoChannel(const std::string& ns, Recorder* rec) : TextMessageChannel(ns), r(rec) {}
    void didReceiveTextMessage(const std::string& text) override { r->add("text " + text); }
};

// Any content is reported as 120 seconds long, the same duration that media() puts in its
// requests.
CastReceiver::Options options(const std::string& host, const std::string& name)
{
    CastReceiver::Options o;
    o.host = host;
    o.friendlyName = name;
    o.deviceId = name + "-id";
    o.durationForContent = [](const std::string&) { return 120.0; };
    return o;
}

// Nothing fetches these addresses unless a receiver is started with fetchMedia, so most tests can
// name content that does not exist.
MediaInformation media(const std::string& contentId, fw::Value customData = {})
{
    MediaMetadata m;
    m.setString(MediaMetadata::kTitle, "Beach");
    m.addImage({"http://127.0.0.1:1/thumb.jpg", 320, 240});
    return MediaInformation(contentId, StreamType::buffered, "image/jpeg", m, 120, std::move(customData));
}

// The loop is built on the clock, and members are destroyed in reverse order, so the clock goes
// after everything that may still read it. The two receivers differ in host, which lets a test
// stop one and watch the other.
class CastTest : public ::testing::Test {
protected:
    CastTest() : loop(&clock), first(options("127.0.0.1", "First")), second(options("127.0.0.2", "Second")) {}

    void SetUp() override
    {
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(second.start());
    }
    void TearDown() override
    {
        // The sessions end and the receivers go first, so every connect,
        // long poll, request and probe on a worker ends before the clock it
        // waits on and the main loop it reports to go with the fixture.
        if (manager) {
            manager->disconnect();
        }
        first.stop();
        second.stop();
        // Nothing moves the manual clock here, so the limit does not run out on a slow machine;
        // the wait ends when the last worker does.
        EXPECT_TRUE(DeviceManager::waitForWorkForTesting(std::chrono::seconds(60)));
        // Runs the reports the workers queued on their way out, while the delegates and the
        // Recorder still exist.
        loop.drain();
    }

    // Builds the record by hand from host and port, so a manager can connect without a scan. Its
    // name and id are not those the receiver gives for itself.
    Device deviceOf(const CastReceiver& r)
    {
        return Device(r.host() + "-id", "receiver", r.host(), uint16_t(r.port()), "model");
    }

    // A manager connected to `r` with its application launched and a media
    // channel added.
    void connect(CastReceiver& r)
    {
        manager = DeviceManager::create(deviceOf(r), "com.zaz.photos");
        manager->setDelegate(managerDelegate);
        manager->connect();
        // A test that connects a second time clears rec.lines first, or the earlier "connected"
        // would satisfy this wait at once.
        ASSERT_TRUE(loop.drainUntil([&] { return rec.has("connected"); }));
        manager->launchApplication(kApp, true);
        // The prefix also matches "app failed", so a refused launch ends the wait too and shows in
        // the lines.
        ASSERT_TRUE(loop.drainUntil([&] { return rec.count("app ") > 0; }));
        channel = std::make_shared<MediaControlChannel>();
        channel->setDelegate(mediaDelegate);
        manager->addChannel(channel);
    }

    // Returns at once when the line is already there. To wait for a second report with the same
    // text, clear the lines or wait on a count.
    void drainUntilLine(const std::string& line)
    {
        ASSERT_TRUE(loop.drainUntil([&] { return rec.has(line); })) << line;
    }

    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop;
    CastReceiver first;
    CastReceiver second;
    Recorder rec;
    // Both delegates take the address of rec, so they are declared after it and destroyed before
    // it.
    std::shared_ptr<ManagerDelegate> managerDelegate = std::make_shared<ManagerDelegate>(&rec);
    std::shared_ptr<MediaDelegate> mediaDelegate = std::make_shared<MediaDelegate>(&rec);
    std::shared_ptr<DeviceManager> manager;
    std::shared_ptr<MediaControlChannel> channel;
};

// Two of the four entries are loopback host:port pairs. They are reported in list order, and the
// other two show up only in the log.
TEST_F(CastTest, ScannerReportsLoopbackReceiversAndRefusesOthers)
{
    fw::testing::ConsoleCapture console;
    fw::testing::ScopedEnv setting(fw::cast::kReceiversSetting,
                                   first.address() + ",192.168.1.5:8009, " + second.address() + ",localhost:80");
    auto scanner = DeviceScanner::create();
    auto listener = std::make_shared<ScanListener>(&rec);
    scanner->addListener(listener);
    scanner->startScan();
    // The list is read inside startScan itself, so the refusals are logged before the loop has run
    // anything.
    EXPECT_TRUE(console.contains("192.168.1.5:8009"));
    EXPECT_TRUE(console.contains("localhost:80"));
    ASSERT_TRUE(loop.drainUntil([&] { return rec.lines.size() == 2; }));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"online First", "online Second"}));
    ASSERT_EQ(scanner->devices().size(), 2u);
    EXPECT_EQ(scanner->devices()[1].ipAddress, "127.0.0.2");
    EXPECT_EQ(scanner->devices()[1].kind, Device::Kind::castReceiver);

    second.stop();
    // One interval fires the repeating timer. The stopped receiver no longer answers, and its slot
    // changes from online to offline.
    loop.advance(fw::cast::kProbeInterval);
    ASSERT_TRUE(loop.drainUntil([&] { return rec.lines.size() == 3; }));
    EXPECT_EQ(rec.lines.back(), "offline Second");
    EXPECT_EQ(scanner->devices().size(), 1u);
    // A later probe of a receiver already online reports nothing again.
    loop.advance(fw::cast::kProbeInterval);
    loop.advance(fw::cast::kProbeInterval);
    // Still three lines: First answered again without a second "online", and Second stayed silent
    // without a second "offline".
    EXPECT_EQ(rec.lines.size(), 3u);
    EXPECT_TRUE(rec.allOnMain);
    scanner->stopScan();
}

TEST_F(CastTest, ReceiverListKeepsOnlyLoopbackEntries)
{
    struct Case {
        const char* setting;
        std::vector<std::string> kept;
    };
    // The fourth list fails entry by entry: first octet 0, not dotted IPv4, no port, port 0, port
    // over 65535, and first octet 128. The last list has a valid host, but the text after the
    // colon is not a number of at most five digits.
    const Case cases[] = {
        {"127.0.0.1:8009", {"127.0.0.1:8009"}},
        {"127.1.2.3:1,10.0.0.1:2", {"127.1.2.3:1"}},
        {"192.168.1.5:8009", {}},
        {"0.0.0.0:80,[::1]:80,127.0.0.1,127.0.0.1:0,127.0.0.1:70000,128.0.0.1:1", {}},
        {"127.0.0.1:9;cat /etc/passwd", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> kept;
        for (const auto& r : fw::cast::parseReceiverList(c.setting)) {
            kept.push_back(r.host + ":" + std::to_string(r.port));
        }
        EXPECT_EQ(kept, c.kept) << c.setting;
    }
}

// Both records carry the same address and port, so only the kind can make the difference.
TEST_F(CastTest, CloudPCIsTheKindNeverTheAddress)
{
    const Device pc = Device::cloudPC("pc", "My PC", "127.0.0.1", uint16_t(first.port()), "PC");
    const Device receiver("r", "Receiver", "127.0.0.1", uint16_t(first.port()), "model");
    EXPECT_TRUE(pc.isCloudPC());
    EXPECT_FALSE(receiver.isCloudPC());
    // A manager never takes a PC record for a receiver, even at its address.
    auto m = DeviceManager::create(pc, "com.zaz.photos");
    m->setDelegate(managerDelegate);
    m->connect();
    drainUntilLine("failed to connect com.zaz.cast:4");
    // No command and no session at the receiver: the manager refused the record before it sent
    // anything that would leave a trace there.
    EXPECT_TRUE(first.commands().empty());
    EXPECT_TRUE(first.session().empty());
}

// The failed launch comes after a good one on the same connection, so code 3 speaks of the
// application and not of a lost session.
TEST_F(CastTest, LaunchKnownAndUnknownApplications)
{
    connect(first);
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"connected", "app ZAZAPP01 session launched"}));
    manager->launchApplication("UNKNOWN1", false);
    drainUntilLine("app failed com.zaz.cast:3");
    EXPECT_TRUE(rec.allOnMain);
}

// Sends two loads and compares them as the receiver took them, one with a start time and custom
// data and one without.
TEST_F(CastTest, LoadCarriesStartTimeAndCustomDataOnlyWhenGiven)
{
    connect(first);
    const fw::Value custom(fw::Dictionary{{"device_uuid", fw::Value("d-1")}, {"orientation", fw::Value(6)}});
    EXPECT_GE(channel->loadMedia(media("http://127.0.0.1:1/a.jpg", custom), true, 12.5), 1);
    // Waiting here puts the first load's status on record before the second load is sent, so the
    // count of two below cannot be met early.
    drainUntilLine("status 2 0");
    EXPECT_GE(channel->loadMedia(media("http://127.0.0.1:1/b.jpg"), false), 1);
    ASSERT_TRUE(loop.drainUntil([&] { return rec.count("status ") == 2; }));

    const auto loads = first.loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].contentId, "http://127.0.0.1:1/a.jpg");
    EXPECT_EQ(loads[0].contentType, "image/jpeg");
    ASSERT_TRUE(loads[0].startTime.has_value());
    EXPECT_DOUBLE_EQ(*loads[0].startTime, 12.5);
    EXPECT_EQ(loads[0].customData, custom);
    EXPECT_TRUE(loads[0].autoplay);
    EXPECT_EQ(loads[0].metadata.find("title")->stringValue(), "Beach");
    // The key is missing from the second body, not sent as 0, because the overload without a start
    // time passes nullopt.
    EXPECT_FALSE(loads[1].startTime.has_value());
    EXPECT_FALSE(loads[1].autoplay);
    EXPECT_EQ(rec.lines.back(), "status 3 0");
    // This duration comes back in the receiver's status event and is not the value kept from the
    // request.
    EXPECT_DOUBLE_EQ(channel->mediaStatus()->mediaInformation->streamDuration, 120);
}

// Under the manual clock the sum is exact: 12.5 at the status plus 3 seconds played is 15.5. After
// the pause another 3 seconds add nothing.
TEST_F(CastTest, ApproximatePositionMovesOnlyWhilePlaying)
{
    connect(first);
    channel->loadMedia(media("http://127.0.0.1:1/v.mp4"), true, 12.5);
    drainUntilLine("status 2 0");
    EXPECT_TRUE(rec.has("load completed"));
    loop.advance(3);
    EXPECT_DOUBLE_EQ(channel->approximateStreamPosition(), 15.5);

    // Pushes the position the estimate had reached, so a wrong advance while paused would show as
    // 18.5.
    first.pushStatus(fw::cast::kPlayerStatePaused, 15.5);
    drainUntilLine("status 3 0");
    loop.advance(3);
    EXPECT_DOUBLE_EQ(channel->approximateStreamPosition(), 15.5);
}

// Tells two endings apart: a finished item is a status with an idle reason, while a load that
// fails is a report of its own with an error code.
TEST_F(CastTest, FinishedPlaybackAndFailedLoadAreReported)
{
    connect(first);
    channel->loadMedia(media("http://127.0.0.1:1/v.mp4"), true);
    drainUntilLine("status 2 0");
    first.finishPlayback(fw::cast::kIdleReasonFinished);
    drainUntilLine("status 1 1");
    EXPECT_EQ(channel->mediaStatus()->playerState, fw::cast::kPlayerStateIdle);
    EXPECT_EQ(channel->mediaStatus()->idleReason, fw::cast::kIdleReasonFinished);

    first.failNextLoad(100);
    channel->loadMedia(media("http://127.0.0.1:1/w.mp4"), true);
    drainUntilLine("load failed com.zaz.cast:4");
}

// Starts paused, so the change to "status 2 0" can only come from the seek with ResumeState::play.
TEST_F(CastTest, SeekVolumeAndMuteMoveTheReceiver)
{
    connect(first);
    channel->loadMedia(media("http://127.0.0.1:1/v.mp4"), false);
    drainUntilLine("status 3 0");
    channel->seekToTimeInterval(40, ResumeState::play);
    drainUntilLine("status 2 0");
    EXPECT_DOUBLE_EQ(first.position(), 40);
    EXPECT_EQ(first.playerState(), fw::cast::kPlayerStatePlaying);
    // Exactly 40 although the state is playing, because the clock has not moved since the status
    // arrived.
    EXPECT_DOUBLE_EQ(channel->approximateStreamPosition(), 40);

    EXPECT_GE(manager->setVolume(0.3f), 1);
    drainUntilLine("volume 0.3");
    EXPECT_GE(manager->setMuted(true), 1);
    drainUntilLine("volume 0.3 muted");
    // Needs a tolerance, since the level travelled as a float and 0.3f is not the double 0.3.
    EXPECT_NEAR(first.volume(), 0.3, 1e-6);
    EXPECT_TRUE(first.muted());
}

// Covers two cases: a channel that belongs to no manager, and a channel whose manager has not
// connected. Both answer at the call, without the loop being drained.
TEST_F(CastTest, RequestsWithoutAConnectionAnswerMinusOne)
{
    auto m = DeviceManager::create(deviceOf(first), "com.zaz.photos");
    auto c = std::make_shared<MediaControlChannel>();
    EXPECT_EQ(c->play(), -1);
    m->addChannel(c);
    EXPECT_EQ(m->setVolume(0.5f), -1);
    EXPECT_EQ(m->setMuted(true), -1);
    EXPECT_EQ(c->loadMedia(media("x"), true), -1);
    EXPECT_FALSE(m->isConnected());
}

TEST_F(CastTest, DroppedConnectionAndDisconnect)
{
    connect(first);
    // The long poll must be waiting at the receiver before the connections are dropped, so that
    // the drop meets an open request.
    ASSERT_TRUE(loop.drainUntil([&] { return first.waitingPolls() == 1; }));
    first.dropConnections();
    drainUntilLine("disconnected com.zaz.cast:1");
    EXPECT_FALSE(manager->isConnected());

    // Without this the lines of the first session would satisfy the waits inside connect and add
    // to the count of "disconnected" below.
    rec.lines.clear();
    connect(first);
    ASSERT_TRUE(loop.drainUntil([&] { return first.waitingPolls() == 1; }));
    // The two calls follow each other with no drain between. The receiver's command list then
    // shows that the stop still went out, and before the disconnect.
    manager->stopApplication();
    manager->disconnect();
    // A disconnect that was asked for carries no error, unlike the dropped connection above, which
    // reports code 1.
    drainUntilLine("disconnected none");
    EXPECT_EQ(rec.count("disconnected"), 1u);
    const auto commands = first.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "/apps/stop");
    EXPECT_EQ(commands.back(), "/disconnect");
    // The long poll ended with the session.
    ASSERT_TRUE(loop.drainUntil([&] { return first.waitingPolls() == 0; }));
    EXPECT_TRUE(first.session().empty());
}

// The wait for the kit's workers is timed on the test's clock: a request
// the receiver holds (a machine too slow to answer within the limit's span
// of real time) counts as running until it ends, and the limit passes only
// as the clock does.
TEST_F(CastTest, WaitingForTheWorkersIsTimedOnTheTestsClock)
{
    // The two rounds end the wait in different ways. With the clock still, the wait succeeds once
    // the held request is let go; with the clock moving, it gives up while the request is still
    // held.
    for (const bool clockMoves : {false, true}) {
        SCOPED_TRACE(clockMoves ? "the clock passes the limit" : "the clock stands still");
        rec.lines.clear();
        connect(first);
        ASSERT_TRUE(loop.drainUntil([&] { return first.waitingPolls() == 1; }));
        zaz::test::CastGate gate;
        first.holdNext(gate);
        ASSERT_GE(channel->play(), 1);
        // Once the receiver answers the held request it takes the disconnect
        // queued behind it and ends the long poll: then no work is left.
        manager->disconnect();
        ASSERT_TRUE(loop.drainUntil([&] { return gate.holding(); }));
        // Read before the thread starts, so a wait that begins at once is still seen as an
        // increase.
        const size_t waitsBefore = clock.Waits();
        // Three values: -1 while the waiter is still inside the call, 0 when it gave up, 1 when
        // all work had ended.
        std::atomic<int> ended{-1};
        std::thread waiter([&] { ended = DeviceManager::waitForWorkForTesting(std::chrono::milliseconds(1)) ? 1 : 0; });
        // Until the waiter waits on the clock, or has given up.
        EXPECT_TRUE(loop.drainUntil([&] { return ended.load() >= 0 || clock.Waits() > waitsBefore; }));
        if (clockMoves) {
            EXPECT_TRUE(loop.drainUntil([&] {
                clock.Advance(1000);
                return ended.load() >= 0;
            }));
            // Shows that the limit ended the wait, as the held request was still running at that
            // moment.
            EXPECT_TRUE(gate.holding());
        }
        // Has to come before the join: with the clock still, the waiter returns only after the
        // held request ends, and joining first would never finish.
        gate.open();
        waiter.join();
        EXPECT_EQ(ended.load(), clockMoves ? 0 : 1);
        // After the round that gave up, work may still be ending. It is waited for here so that
        // the next round starts with none.
        EXPECT_TRUE(DeviceManager::waitForWorkForTesting(std::chrono::seconds(60)));
        EXPECT_EQ(first.waitingPolls(), 0);
        loop.drain();
    }
}

// Holds a request back until its session has been replaced, then checks that it is refused,
// changes nothing and is reported under its own id.
TEST_F(CastTest, StaleSessionIsRefusedAndReported)
{
    connect(first);
    const std::string earlier = first.session();
    // The request waits at the receiver while another sender connects, so
    // it arrives with a session that is no longer the receiver's.
    zaz::test::CastGate gate;
    first.holdNext(gate);
    const int64_t id = channel->play();
    ASSERT_GE(id, 1);
    auto other = DeviceManager::create(deviceOf(first), "com.zaz.other");
    other->connect();
    // Waits for a session that is both new and not empty, so a moment without any session between
    // the two senders does not pass for the second sender's.
    ASSERT_TRUE(
        loop.drainUntil([&] { return gate.holding() && first.session() != earlier && !first.session().empty(); }));
    gate.open();
    drainUntilLine("request failed " + std::to_string(id) + " com.zaz.cast:4");
    // The player state is still 0, so the late play had no effect on the receiver.
    EXPECT_EQ(first.playerState(), 0);
    // The earlier sender's long poll is refused too: it is disconnected.
    drainUntilLine("disconnected com.zaz.cast:1");

    // Goes around the kit with a plain HTTP client to see the receiver's own answer to the earlier
    // session, status 409.
    httplib::Client raw(first.host(), first.port());
    auto answer = raw.Post("/media/play?session=" + earlier, "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 409);
    other->disconnect();
    loop.drain();
}

TEST_F(CastTest, TextMessagesBothWays)
{
    connect(first);
    auto text = std::make_shared<EchoChannel>("urn:x-cast:com.zaz.echo", &rec);
    auto otherNamespace = std::make_shared<EchoChannel>("urn:x-cast:com.zaz.other", &rec);
    manager->addChannel(text);
    manager->addChannel(otherNamespace);
    EXPECT_TRUE(text->sendTextMessage("hello receiver"));
    ASSERT_TRUE(loop.drainUntil([&] { return !first.messages().empty(); }));
    EXPECT_EQ(first.messages()[0].protocolNamespace, "urn:x-cast:com.zaz.echo");
    EXPECT_EQ(first.messages()[0].text, "hello receiver");

    first.sendText("urn:x-cast:com.zaz.echo", "hello sender");
    drainUntilLine("text hello sender");
    // Both channels write to the same Recorder, so a count of one shows that the channel of the
    // other namespace did not get the message as well.
    EXPECT_EQ(rec.count("text "), 1u);
    EXPECT_TRUE(rec.allOnMain);

    // A namespace that would change the route is never sent.
    auto bad = std::make_shared<EchoChannel>("../apps/stop", &rec);
    // The manager is connected and the channel is added, so the refusal comes from the namespace
    // and not from a missing session.
    manager->addChannel(bad);
    EXPECT_FALSE(bad->sendTextMessage("x"));
}

// A long-poll answer that repeats an event already delivered (a receiver
// that lost count) delivers only what is new.
TEST_F(CastTest, AnEventDeliveredOnceIsNeverDeliveredAgain)
{
    connect(first);
    auto text = std::make_shared<EchoChannel>("urn:x-cast:com.zaz.echo", &rec);
    manager->addChannel(text);
    first.sendText("urn:x-cast:com.zaz.echo", "one");
    drainUntilLine("text one");
    first.repeatDeliveredEventNext();
    first.sendText("urn:x-cast:com.zaz.echo", "two");
    drainUntilLine("text two");
    // A third message gives a repeated "one" or "two" time to arrive; counting straight after
    // "two" could miss a late repeat.
    first.sendText("urn:x-cast:com.zaz.echo", "three");
    drainUntilLine("text three");
    EXPECT_EQ(rec.count("text one"), 1u);
    EXPECT_EQ(rec.count("text two"), 1u);
}

// Events of a session that has ended never reach the delegate, even those
// already waiting for the main queue when it ended: neither after the
// disconnect nor once the next session is up.
TEST_F(CastTest, EventsOfAnEndedSessionAreNeverDelivered)
{
    connect(first);
    auto text = std::make_shared<EchoChannel>("urn:x-cast:com.zaz.echo", &rec);
    manager->addChannel(text);
    first.sendText("urn:x-cast:com.zaz.echo", "late");
    // The long poll asks again only after it has queued what it got.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Sleeps and does not drain: the event has to stay in the main queue until disconnect is
    // called, which is the case under test.
    while (first.lastPollAfter() != first.lastEventSeq() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(first.lastPollAfter(), first.lastEventSeq()) << "the long poll never took the event";
    manager->disconnect();
    // Reconnects before the queue has run, so the event of the ended session is still waiting when
    // the new one begins.
    manager->connect();
    ASSERT_TRUE(loop.drainUntil([&] { return rec.count("connected") == 2; })) << "the second session came up";
    drainUntilLine("disconnected none");
    // Empties the queue before the count, so an absent line means that the event was dropped and
    // not merely delayed.
    loop.drain();
    EXPECT_EQ(rec.count("text late"), 0u);
}

TEST_F(CastTest, ReportsWaitForTheMainQueue)
{
    connect(first);
    rec.lines.clear();
    channel->loadMedia(media("http://127.0.0.1:1/v.mp4"), true);
    manager->setVolume(0.5f);
    auto text = std::make_shared<EchoChannel>("urn:x-cast:com.zaz.echo", &rec);
    manager->addChannel(text);
    first.sendText("urn:x-cast:com.zaz.echo", "hi");
    // The receiver has taken both requests and queued its events; until the
    // test drains the main queue, no report has run on any thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Only yields, since draining here would run the very reports that must not have run yet.
    while (first.commands().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(first.commands().size(), 3u); // launch, load, volume
    EXPECT_TRUE(rec.lines.empty());
    // The three reports come from different channels and no order between them is promised, so the
    // wait asks for all of them together.
    ASSERT_TRUE(loop.drainUntil([&] { return rec.has("volume 0.5") && rec.has("status 2 0") && rec.has("text hi"); }));
    EXPECT_TRUE(rec.has("load completed"));
    EXPECT_TRUE(rec.allOnMain);
}

TEST_F(CastTest, FetchedLoadThatFailsIsALoadFailure)
{
    httplib::Server content;
    content.Get("/missing.jpg", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Followed, this redirect would load: the target answers.
    content.Get("/moved.jpg", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok.jpg"); });
    content.Get("/ok.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "image/jpeg"); });
    // One request per connection, so no idle keep-alive connection holds a server thread when the
    // server is stopped and joined.
    content.set_keep_alive_max_count(1);
    // Bound before the serving thread starts, so the port is known here and the base address can
    // be built from it.
    const int contentPort = content.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { content.listen_after_bind(); });
    // A stop reaches only a server already listening: one stopped before its
    // thread got there would listen for ever and hold the join.
    while (!content.is_running()) {
        std::this_thread::yield();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(contentPort);

    CastReceiver::Options o = options("127.0.0.3", "Fetching");
    // Makes this receiver fetch the content itself, which turns the content server's 404 and
    // redirect into load failures.
    o.fetchMedia = true;
    CastReceiver fetching(o);
    ASSERT_TRUE(fetching.start());
    connect(fetching);

    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/missing.jpg", "load failed com.zaz.cast:4"},
        {"/moved.jpg", "load failed com.zaz.cast:4"}, // no redirect is followed
        {"/ok.jpg", "load completed"},
    };
    for (const Case& c : cases) {
        // The first two cases expect the same line, so the one left by the first would satisfy the
        // second without this.
        rec.lines.clear();
        channel->loadMedia(media(base + c.path), true);
        drainUntilLine(c.expected);
    }
    content.stop();
    serving.join();
}

TEST_F(CastTest, ScannerFollowsNoRedirect)
{
    // A receiver that sends the probe elsewhere; followed, the probe would
    // find a receiver at the other address.
    httplib::Server redirecting;
    redirecting.Get("/info", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://" + second.address() + "/info");
    });
    redirecting.set_keep_alive_max_count(1);
    const int port = redirecting.bind_to_any_port("127.0.0.4");
    std::thread serving([&] { redirecting.listen_after_bind(); });
    while (!redirecting.is_running()) {
        std::this_thread::yield();
    }
    auto scanner = DeviceScanner::create();
    auto listener = std::make_shared<ScanListener>(&rec);
    scanner->addListener(listener);
    // The redirecting address comes first. Answers of one batch are handled in list order, so by
    // the time "online First" is recorded the redirecting one has already been dealt with.
    scanner->setReceiversForTesting({{"127.0.0.4", uint16_t(port)}, {first.host(), uint16_t(first.port())}});
    scanner->startScan();
    ASSERT_TRUE(loop.drainUntil([&] { return !rec.lines.empty(); }));
    // "online Second" would appear here if the redirect had been followed, because it leads to the
    // second receiver's description.
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"online First"}));
    EXPECT_EQ(scanner->devices().size(), 1u);
    scanner->stopScan();
    redirecting.stop();
    serving.join();
}

// Each case names a piece of the log line it expects. The capture is shared by all of them, so
// those pieces must differ from case to case.
TEST(CastWire, BodiesOverTheCapsAreRefusedWithALogLine)
{
    fw::testing::ConsoleCapture console;
    struct Case {
        std::string body;
        bool parsed;
        size_t events;
        const char* log;
    };
    // 33 levels, one more than the cap allows.
    const std::string deep = std::string(33, '[') + std::string(33, ']');
    // One bracket around 31 gives 32 levels, which still parses. The single entry of the outer
    // list is itself a list and not an event, so it is skipped and no events are left.
    const std::string atLimit = "[" + std::string(31, '[') + std::string(31, ']') + "]";
    // The text alone fills the cap, and the two brackets and two quotes take the body four bytes
    // over it.
    const std::string huge = "[\"" + std::string(fw::cast::wire::kMaxBodyBytes, 'a') + "\"]";
    const Case cases[] = {
        {deep, false, 0, "nested deeper"},
        {atLimit, true, 0, "without a sequence"},
        {huge, false, 0, "bytes is refused"},
        {R"([{"seq":1,"type":"teleport"},{"seq":2,"type":"volume","level":0.3}])", true, 1, "unknown type"},
        {R"({"seq":1,"type":"status"})", false, 0, "not a list"},
        {"[{\"seq\":1,", false, 0, "not JSON"},
    };
    for (const Case& c : cases) {
        const auto parsed = fw::cast::wire::parseEvents(c.body);
        EXPECT_EQ(parsed.has_value(), c.parsed) << c.log;
        if (parsed) {
            // In the case with "teleport" the unknown entry is skipped and the volume event after
            // it is kept, which gives one event.
            EXPECT_EQ(parsed->events.size(), c.events) << c.log;
        }
        EXPECT_TRUE(console.contains(c.log)) << c.log;
    }
}

// Run by the demo-receiver test with the program's address in the setting.
TEST(DemoReceiver, ListedByTheScanner)
{
    // Skipped unless the variable is set, so an ordinary run does not need the demo program.
    if (std::getenv("ZAZ_CAST_EXPECT_DEMO") == nullptr) {
        GTEST_SKIP() << "run with a demo receiver in " << fw::cast::kReceiversSetting;
    }
    // Runs outside the fixture, so it brings its own clock and loop; the clock is declared first
    // because the loop uses it until it is destroyed.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    Recorder rec;
    auto scanner = DeviceScanner::create();
    auto listener = std::make_shared<ScanListener>(&rec);
    scanner->addListener(listener);
    scanner->startScan();
    // The first probe goes out within startScan, so the clock need not be moved for the receiver
    // to be found.
    ASSERT_TRUE(loop.drainUntil([&] { return !rec.lines.empty(); }));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"online Demo receiver"}));
    ASSERT_EQ(scanner->devices().size(), 1u);
    EXPECT_EQ(scanner->devices()[0].kind, Device::Kind::castReceiver);
    scanner->stopScan();
}

} // namespace
} // namespace cast_test
