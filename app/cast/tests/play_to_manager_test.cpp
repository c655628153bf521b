// The play-to manager against two loopback receivers and a scripted PC: the
// device list, a cast session's start and end, loads and commands on a
// receiver, and the PC's command lines, answers and position poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_views.h"
#include "cast_receiver.h"
#include "client_settings.h"
#include "fake_app_engine_manager.h"
#include "fake_app_facade.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_timer.h"
#include "fw_ui_application.h"
#include "manual_clock.h"
#include "vq_play_to_manager.h"

namespace play_to_test {
namespace {

using fw::cast::Device;
using zaz::test::CastReceiver;
using Answer = app_testing::FakeAppEngineManager::RemoteAnswer;

// Runs the shared manager against two receivers on loopback addresses and a PC played by a fake
// engine, with time moved by hand. The fixture records each notification whose name starts with
// "VQNotification", and the tests compare those records with what the receivers or the engine were
// sent. Work on other threads has to be waited for, and then the main loop drained, before a
// result is checked. The helpers connect to a receiver, select the PC or start play on it, so that
// a test begins from a known state.
struct Notice {
    std::string name;
    fw::Dictionary userInfo;
};

// The two receivers need different hosts, because connectTo() picks its device by comparing
// addresses. The name also gives the device id, so "Kitchen" becomes "Kitchen-id".
CastReceiver::Options receiverOptions(const std::string& host, const std::string& name)
{
    CastReceiver::Options o;
    o.host = host;
    o.friendlyName = name;
    o.deviceId = name + "-id";
    // "live" content has no duration.
    o.durationForContent = [](const std::string& id) { return id.find("live") != std::string::npos ? 0.0 : 60.0; };
    return o;
}

// The id is the largest unsigned 64-bit number, so a detour through a signed or floating type
// would change its digits; the list test expects the same 20 digits back. In that test's table,
// state 2 is online, 1 offline and 3 standby.
std::shared_ptr<const VQDevice> mediaServer(int32_t state)
{
    auto pc = std::make_shared<VQDevice>();
    pc->setConnectionState(state);
    pc->setDeviceId(18446744073709551615ull);
    pc->setDeviceName("Study PC");
    return pc;
}

class PlayToManagerTest : public ::testing::Test {
protected:
    // Shared state is reset and the fakes are installed before sharedManager() is first called, so
    // the manager starts with nothing from an earlier test. The observer is in place before that
    // too, so no notice of the manager's is missed.
    void SetUp() override
    {
        AppViews::resetForTesting();
        AppViews::installFacade(facade);
        AppViews::installEngineManager(engine);
        fw::NotificationCenter::resetForTesting();
        ClientSettings::resetForTesting();
        VQPlayToManager::resetForTesting();
        // The empty name with no object observes every notification. The rfind test at position 0
        // is a prefix check, which keeps out the notifications of the framework itself.
        fw::NotificationCenter::defaultCenter()->addObserverForName("", nullptr, [this](const fw::Notification& n) {
            if (n.name.rfind("VQNotification", 0) != 0) {
                return;
            }
            // The lock keeps the list whole whichever thread a notification is posted on, while a
            // test reads it on its own.
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back({n.name, n.userInfo});
        });
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(second.start());
        manager = VQPlayToManager::sharedManager();
        // The order given here is the order that the scan test expects in the list: "Living room",
        // then "Kitchen".
        manager->deviceScanner()->setReceiversForTesting(
            {{first.host(), uint16_t(first.port())}, {second.host(), uint16_t(second.port())}});
    }
    void TearDown() override
    {
        // Resetting the manager comes first because it ends the sessions, and ending them creates
        // the last requests that the wait below is for.
        VQPlayToManager::resetForTesting();
        // The sessions' last requests reach the receivers before they and
        // the clock go.
        EXPECT_TRUE(fw::cast::DeviceManager::waitForWorkForTesting(std::chrono::seconds(30)));
        // Runs what the finished workers left on the main loop while the facade and the settings
        // are still in place.
        loop.drain();
        AppViews::resetForTesting();
        ClientSettings::resetForTesting();
    }

    // Returns a copy made under the lock, so a caller can go through it while new notices arrive.
    std::vector<Notice> noticesNamed(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Notice> out;
        std::copy_if(notices.begin(), notices.end(), std::back_inserter(out),
                     [&](const Notice& n) { return n.name == name; });
        return out;
    }
    void clearNotices()
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.clear();
    }
    // Counts what has been recorded since the last clearNotices(), not since this call. With two
    // notices already there, waiting for 3 needs one more, and waiting for 2 returns at once.
    bool waitForNotices(const std::string& name, size_t count)
    {
        return loop.drainUntil([&] { return noticesNamed(name).size() >= count; });
    }

    // Scans and connects to `receiver` until its receiver application runs.
    void connectTo(const CastReceiver& receiver)
    {
        manager->performScan(true);
        // Waits for exactly two entries, so this helper needs a list without the PC, which would
        // make it three.
        ASSERT_TRUE(loop.drainUntil([&] { return manager->arrayOfPlayToDevices().size() == 2; }));
        for (const auto& device : manager->arrayOfPlayToDevices()) {
            if (device->ipAddress == receiver.host()) {
                manager->connectToDevice(device);
            }
        }
        // A start notice from an earlier session would satisfy this wait, so clear the notices
        // before connecting a second time in one test.
        ASSERT_TRUE(waitForNotices(VQNotificationPlayToManagerSessionDidStart, 1));
        // The session start alone is not enough: commands such as play are decided on the media
        // status, so the tests wait until the receiver has reported one.
        ASSERT_TRUE(loop.drainUntil([&] { return manager->mediaControlChannel()->mediaStatus().has_value(); }));
    }

    // Loads `url` on the connected receiver and waits for its status.
    void loadOnReceiver(const std::string& url, bool autoplay, int state)
    {
        // The start position of -1.0 means that none is sent. The state to wait for must fit
        // autoplay: playing for true, paused for false.
        ASSERT_TRUE(manager->castMediaURL(fw::URL::fromString(url), "video/mp4", 0, autoplay, -1.0));
        ASSERT_TRUE(loop.drainUntil([&] { return manager->playToManagerStatus() == state; })) << url;
    }

    // Selects the PC (online) and waits for its session to start.
    void selectPC()
    {
        facade->setMediaServer(mediaServer(2));
        VQPlayToManager::DevicePtr pc = manager->getMediaServer();
        ASSERT_TRUE(pc);
        manager->connectToDevice(pc);
        loop.advance(1.0);
        // Expects exactly one start since the last clear, so a test calls this once.
        ASSERT_EQ(noticesNamed(VQNotificationPlayToManagerSessionDidStart).size(), 1u);
    }

    // The PC's lines from the n-th on.
    std::vector<std::string> linesFrom(size_t n)
    {
        std::vector<std::string> lines = engine->remoteCommandLines();
        // The clamp keeps the iterator in range: with 3 lines and n = 5 it starts at the end and
        // gives an empty list. A following at(0) then throws and fails the test instead of reading
        // past the end.
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(n, lines.size())),
                                        lines.end());
    }
    // Plays on the PC until the state is 2 and the poll runs.
    void playOnPC()
    {
        // Counting from the present number lets a test call this repeatedly without clearing its
        // notices.
        const size_t before = noticesNamed(VQNotificationCastMediaControlChannelStatusUpdate).size();
        ASSERT_TRUE(manager->playMedia());
        // First the worker gets its answer, then the loop runs what it handed back. In the other
        // order the state could still be the old one at the checks below.
        manager->waitForBackgroundWork();
        loop.drain();
        ASSERT_EQ(noticesNamed(VQNotificationCastMediaControlChannelStatusUpdate).size(), before + 1);
        ASSERT_EQ(manager->playToManagerStatus(), 2);
        ASSERT_TRUE(manager->hasPlayToCloudPCTimer());
    }

    fw::testing::TempAppRoot appRoot;
    // The loop holds the clock's address, so the clock is declared first and destroyed after it.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop{&clock};
    std::shared_ptr<app_testing::FakeAppFacade> facade = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::FakeAppEngineManager> engine = std::make_shared<app_testing::FakeAppEngineManager>();
    CastReceiver first{receiverOptions("127.0.0.1", "Living room")};
    CastReceiver second{receiverOptions("127.0.0.2", "Kitchen")};
    std::shared_ptr<VQPlayToManager> manager;
    std::mutex mutex;
    std::vector<Notice> notices;
};

TEST_F(PlayToManagerTest, ScanListsReceiversInOrderAndFollowsOneGoingOffline)
{
    manager->performScan(true);
    // One notice for each receiver found. The receiver that goes offline below brings the count to
    // 3.
    ASSERT_TRUE(waitForNotices(VQNotificationCastDeviceChange, 2));
    auto list = manager->arrayOfPlayToDevices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->friendlyName, "Living room");
    EXPECT_EQ(list[1]->friendlyName, "Kitchen");
    EXPECT_FALSE(VQPlayToManager::isCloudPC(list[0]));
    // Off the main thread the list is the one the last report left.
    size_t offMain = 0;
    std::thread reader([&] { offMain = manager->arrayOfPlayToDevices().size(); });
    // The join comes before offMain is read, so the plain variable needs no lock.
    reader.join();
    EXPECT_EQ(offMain, 2u);

    second.stop();
    // Moves the manual clock by one probe interval, so that the manager's scanner looks again and
    // finds the stopped receiver gone.
    loop.advance(fw::cast::kProbeInterval);
    ASSERT_TRUE(waitForNotices(VQNotificationCastDeviceChange, 3));
    auto offline = noticesNamed(VQNotificationCastDeviceChange).back();
    EXPECT_EQ(offline.userInfo.at("changedDevice").asObject<Device>()->friendlyName, "Kitchen");
    list = manager->arrayOfPlayToDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->friendlyName, "Living room");
}

// Being listed takes both state 2 and an acceptable answer. Offline and standby get a good answer
// here, so only their state keeps them out. A 404 or 500 keeps an online PC out, but a request
// that got no answer at all does not.
TEST_F(PlayToManagerTest, PcIsListedLastOnlyWhenOnlineAndItsProgramAnswers)
{
    struct Case {
        const char* name;
        int32_t state;
        Answer support;
        bool listed;
    };
    Answer notFound{.status = 404, .body = "not found"};
    Answer failing{.status = 500, .body = "error"};
    Answer timedOut{.transportFailed = true};
    const Case cases[] = {
        {"online", 2, Answer{}, true},          {"offline", 1, Answer{}, false},
        {"standby", 3, Answer{}, false},        {"program missing", 2, notFound, false},
        {"program failing", 2, failing, false}, {"time-out", 2, timedOut, true},
    };
    // Both receivers are listed before the PC comes in, since otherwise finding it at the back
    // would not prove that it is sorted last.
    manager->performScan(true, 1);
    ASSERT_TRUE(loop.drainUntil([&] { return manager->arrayOfPlayToDevices().size() == 2; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notices and engine calls start from zero in each case, so the two notices and the call
        // at index 0 belong to this case.
        clearNotices();
        engine->clear();
        facade->setMediaServer(mediaServer(c.state));
        engine->setRemoteProcessAnswerer([&](const std::string&) { return c.support; });
        manager->cloudPCDeviceChange();
        // The notice of the moment, then the one after the support test.
        ASSERT_TRUE(waitForNotices(VQNotificationCastDeviceChange, 2));
        // The support test is sent once in every case, even for a PC that is offline or in
        // standby.
        ASSERT_EQ(engine->remoteCommandLines(), std::vector<std::string>{"--command"});
        const auto call = engine->calls("executeRemoteProcessInDevice").at(0);
        EXPECT_EQ(call.arguments[1].stringValue(), "Castrelo.exe");
        EXPECT_EQ(call.arguments[2].stringValue(), "Castrelo");
        EXPECT_EQ(call.arguments[3].stringValue(), "0");

        auto list = manager->arrayOfPlayToDevices();
        ASSERT_EQ(list.size(), c.listed ? 3u : 2u);
        if (c.listed) {
            const auto& pc = list.back();
            EXPECT_TRUE(VQPlayToManager::isCloudPC(pc));
            EXPECT_EQ(pc->friendlyName, "Study PC");
            EXPECT_EQ(pc->deviceID, "18446744073709551615");
            EXPECT_EQ(pc->servicePort, 123);
        }
    }
}

// Shows that a device is not taken for the PC by its address or port. Connecting to it creates a
// device manager, which belongs to the receiver route, and leaves the PC link off.
TEST_F(PlayToManagerTest, ReceiverAtThePlaceholderAddressIsACastDevice)
{
    auto tv = std::make_shared<const Device>("tv", "Television", "10.10.10.10", uint16_t(8009), "model");
    EXPECT_FALSE(VQPlayToManager::isCloudPC(tv));
    manager->connectToDevice(tv);
    EXPECT_FALSE(manager->isNowLinkCloudPC());
    EXPECT_FALSE(manager->isConnected());
    EXPECT_TRUE(manager->deviceManager());
}

TEST_F(PlayToManagerTest, ConnectLaunchesTheReceiverApplicationAndStartsTheSession)
{
    // Set before connecting, because the launch request carries the application id that is in the
    // settings at that time.
    ClientSettings::setForTesting(kCastReceiverAppId.key, fw::Value("ZAZAPP01"));
    connectTo(first);
    const auto launches = first.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].appId, "ZAZAPP01");
    EXPECT_TRUE(launches[0].relaunch);
    EXPECT_TRUE(manager->isConnected());
    EXPECT_TRUE(manager->mediaControlChannel());
    const auto started = noticesNamed(VQNotificationPlayToManagerSessionDidStart);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].userInfo.empty());
}

// Covers the gap between the connection to the device and the start of its application. The gate
// holds the receiver's answer, so the manager is connected but has no media channel yet when the
// disconnect comes.
TEST_F(PlayToManagerTest, DisconnectBeforeTheReceiverApplicationRunsEndsTheConnection)
{
    manager->performScan(true);
    ASSERT_TRUE(loop.drainUntil([&] { return manager->arrayOfPlayToDevices().size() == 2; }));
    zaz::test::CastGate gate;
    first.holdNext(gate);
    const auto device = manager->arrayOfPlayToDevices()[0];
    manager->connectToDevice(device);
    ASSERT_TRUE(loop.drainUntil([&] { return gate.holding(); }));
    ASSERT_TRUE(manager->deviceManager()->isConnected());
    ASSERT_FALSE(manager->mediaControlChannel());

    manager->disconnectFromDevice();
    // Checked without draining the loop: the selection, the device manager and the end notice must
    // all be settled when disconnectFromDevice() returns.
    EXPECT_FALSE(manager->selectedDevice());
    EXPECT_FALSE(manager->deviceManager());
    const auto ended = noticesNamed(VQNotificationPlayToManagerSessionDidEnd);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].userInfo.at("changedDevice").asObject<Device>()->friendlyName, "Living room");
    gate.open();
    // The receiver is told the session is over.
    ASSERT_TRUE(loop.drainUntil([&] { return first.session().empty(); }));
    loop.drain();
    // The held answer has arrived by now. It must neither start the session after all nor report
    // its end a second time.
    EXPECT_EQ(noticesNamed(VQNotificationPlayToManagerSessionDidEnd).size(), 1u);
    EXPECT_TRUE(noticesNamed(VQNotificationPlayToManagerSessionDidStart).empty());
}

// The delegate calls name the device manager they come from, and the manager acts only on those of
// its current one. Without that check, a late error from "Living room" would end the new
// connection to "Kitchen".
TEST_F(PlayToManagerTest, FailureOfAnEarlierConnectionLeavesTheNewSelectionAlone)
{
    connectTo(first);
    // This pointer keeps the earlier device manager alive after the switch, so that it can still
    // be passed to the delegate calls.
    std::shared_ptr<fw::cast::DeviceManager> earlier = manager->deviceManager();
    manager->connectToDevice(manager->arrayOfPlayToDevices()[1]);
    auto now = manager->deviceManager();
    // Drops the notices of the switch itself, so that an end notice found below can only come from
    // the calls under test.
    clearNotices();

    manager->deviceManagerDidFailToConnect(*earlier, fw::cast::makeError(fw::cast::kErrorNetwork, "lost"));
    manager->deviceManagerDidDisconnect(*earlier, nullptr);
    EXPECT_TRUE(noticesNamed(VQNotificationPlayToManagerSessionDidEnd).empty());
    ASSERT_TRUE(manager->selectedDevice());
    EXPECT_EQ(manager->selectedDevice()->friendlyName, "Kitchen");
    EXPECT_EQ(manager->deviceManager(), now);

    // The current connection's failure ends it.
    manager->deviceManagerDidFailToConnect(*now, fw::cast::makeError(fw::cast::kErrorNetwork, "lost"));
    EXPECT_FALSE(manager->selectedDevice());
    const auto ended = noticesNamed(VQNotificationPlayToManagerSessionDidEnd);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].userInfo.count("error"));
}

TEST_F(PlayToManagerTest, LoadCarriesTheStartPositionOnlyWhenGivenAndTheCustomData)
{
    connectTo(first);
    const std::string vendor = fw::ui::Device::currentDevice().identifierForVendor().value_or("");
    // An empty identifier would let the device_uuid comparison below pass without showing
    // anything.
    ASSERT_FALSE(vendor.empty());
    struct Case {
        double from;
        int32_t orientation;
        std::optional<double> start;
        int64_t exif;
    };
    // A start of -1.0 leaves the field out, while 0.0 is a real position and is sent. Orientations
    // go out as EXIF numbers: 2 becomes 6, 3 becomes 8, and 9, which is out of range, becomes 1.
    const Case cases[] = {{-1.0, 9, std::nullopt, 1}, {0.0, 2, 0.0, 6}, {12.5, 3, 12.5, 8}};
    size_t n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(manager->castMediaURL(fw::URL::fromString("http://127.0.0.1:1/v" + std::to_string(n) + ".mp4"),
                                          "video/mp4", c.orientation, fw::URL::fromString("http://127.0.0.1:1/c.jpg"),
                                          std::optional<std::string>("Beach"), true, c.from));
        ++n;
        ASSERT_TRUE(loop.drainUntil([&] { return first.loads().size() == n; }));
        const auto load = first.loads().back();
        EXPECT_EQ(load.startTime, c.start) << c.from;
        EXPECT_EQ(load.customData.find("device_uuid")->stringValue(), vendor);
        EXPECT_EQ(load.customData.find("orientation")->intValue(), c.exif) << c.orientation;
        EXPECT_EQ(load.metadata.find("title")->stringValue(), "Beach");
        const fw::Value* images = load.metadata.find("images");
        ASSERT_TRUE(images && images->asArray() && images->asArray()->size() == 1);
        EXPECT_EQ(images->asArray()->at(0).find("width")->intValue(), 200);
        EXPECT_EQ(images->asArray()->at(0).find("height")->intValue(), 100);
    }
}

// A false result has to mean that nothing was sent, so the receiver's command count is compared as
// well. Play is refused while playing and when idle, and goes out only from the pause.
TEST_F(PlayToManagerTest, PlayOnlyResumesAPauseAndSeekNeedsADuration)
{
    connectTo(first);
    loadOnReceiver("http://127.0.0.1:1/v.mp4", true, fw::cast::kPlayerStatePlaying);
    size_t sent = first.commands().size();
    EXPECT_FALSE(manager->playMedia());
    first.finishPlayback(fw::cast::kIdleReasonFinished);
    ASSERT_TRUE(loop.drainUntil([&] { return manager->playToManagerStatus() == fw::cast::kPlayerStateIdle; }));
    EXPECT_FALSE(manager->playMedia());
    EXPECT_EQ(first.commands().size(), sent);

    loadOnReceiver("http://127.0.0.1:1/live.mp4", false, fw::cast::kPlayerStatePaused);
    sent = first.commands().size();
    // The "live" address gives a duration of 0, so a seek to 5 has no range to fall in and is
    // refused.
    EXPECT_FALSE(manager->playStreamFrom(5));
    EXPECT_EQ(first.commands().size(), sent);
    EXPECT_TRUE(manager->playMedia());
    ASSERT_TRUE(loop.drainUntil([&] { return first.playerState() == fw::cast::kPlayerStatePlaying; }));
}

// The id and the type become part of a command line. An id that starts with a dash or holds a
// space, or a type with an option added, could be read as further options, so these give an error
// notice and no line. The type "Video" goes out as "Photo".
TEST_F(PlayToManagerTest, PcLoadSendsOnlyTheAllowedTypeAndAPlainObjectId)
{
    selectPC();
    struct Case {
        const char* id;
        const char* type;
        const char* line; // none: not sent
    };
    const Case cases[] = {
        {"123", "Video", "--command load --type Photo --objectId 123"},
        {"123", "Music", "--command load --type Music --objectId 123"},
        {"abc_9.x", "Photo", "--command load --type Photo --objectId abc_9.x"},
        {"-x", "Photo", nullptr},
        {"1 2", "Photo", nullptr},
        {"--delete", "Photo", nullptr},
        {"123", "Photo --all", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.type);
        const size_t before = engine->remoteCommandLines().size();
        clearNotices();
        // The result is false even when the load is sent, so the test judges by the recorded lines
        // and the error notices.
        EXPECT_FALSE(manager->castMediaWithObjectID(c.id, c.type, false, 0));
        manager->waitForBackgroundWork();
        loop.drain();
        if (c.line) {
            EXPECT_EQ(linesFrom(before).at(0), c.line);
            EXPECT_TRUE(noticesNamed(VQNotificationPlayToManagerError).empty());
        } else {
            EXPECT_EQ(noticesNamed(VQNotificationPlayToManagerError).size(), 1u);
            EXPECT_EQ(engine->remoteCommandLines().size(), before);
        }
    }
}

// Each failing row breaks one condition: no ErrorCode, no JSON, status 201, and a code that is the
// string "0" rather than a number. In the last row the body reports 0 but resultData reports 3,
// and resultData decides.
TEST_F(PlayToManagerTest, OnlyAJsonObjectWithErrorCodeZeroAndStatus200IsASuccess)
{
    struct Case {
        Answer answer;
        bool success;
    };
    const Case cases[] = {
        {{.status = 200, .body = R"({"ErrorCode":0})"}, true},
        {{.status = 200, .body = "{}"}, false},
        {{.status = 200, .body = "<html>"}, false},
        {{.status = 201, .body = R"({"ErrorCode":0})"}, false},
        {{.status = 200, .body = R"({"ErrorCode":"0"})"}, false},
        {{.status = 200, .body = R"({"ErrorCode":0})", .resultData = R"({"ErrorCode":3})"}, false},
    };
    selectPC();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.body + " " + std::to_string(c.answer.status));
        // Good answers come back before playOnPC(), because the previous case may have left a
        // failing seek answer and a stopped poll.
        engine->setRemoteProcessAnswerer([](const std::string&) { return Answer{}; });
        playOnPC();
        clearNotices();
        engine->setRemoteProcessAnswerer(
            [&](const std::string& line) { return line.rfind("--command seek", 0) == 0 ? c.answer : Answer{}; });
        const size_t before = engine->remoteCommandLines().size();
        // True means only that the command was accepted for sending. Its failure shows later, as
        // an error notice and a stopped poll.
        EXPECT_TRUE(manager->playStreamFrom(5));
        manager->waitForBackgroundWork();
        loop.drain();
        EXPECT_EQ(linesFrom(before).at(0), "--command seek --position 5.000000");
        EXPECT_EQ(noticesNamed(VQNotificationPlayToManagerError).size(), c.success ? 0u : 1u);
        EXPECT_EQ(manager->hasPlayToCloudPCTimer(), c.success);
    }
}

// No scan is run, so the PC is the only entry: the list has one device before the failure and none
// after it. Each round brings the PC back with good answers before it fails again.
TEST_F(PlayToManagerTest, AMissingOrFailingProgramTakesTheSelectedPcOutOfTheList)
{
    for (int64_t status : {404, 500}) {
        SCOPED_TRACE(status);
        engine->setRemoteProcessAnswerer([](const std::string&) { return Answer{}; });
        facade->setMediaServer(mediaServer(2));
        manager->cloudPCDeviceChange();
        manager->waitForBackgroundWork();
        loop.drain();
        ASSERT_EQ(manager->arrayOfPlayToDevices().size(), 1u);
        manager->connectToDevice(manager->arrayOfPlayToDevices()[0]);
        engine->setRemoteProcessAnswerer([status](const std::string&) { return Answer{.status = status}; });
        EXPECT_TRUE(manager->playMedia());
        manager->waitForBackgroundWork();
        loop.drain();
        // The HTTP status itself is the code of the reported error, 404 or 500.
        EXPECT_EQ(
            noticesNamed(VQNotificationPlayToManagerError).back().userInfo.at("error").asObject<fw::Error>()->code(),
            status);
        EXPECT_TRUE(manager->arrayOfPlayToDevices().empty());
        // Ends the PC session, so that the next status starts with nothing selected.
        manager->disconnectFromDevice();
        manager->waitForBackgroundWork();
        loop.drain();
    }
}

// A seek follows only a start above 0, so 0 and -1 send the same lines. Play is sent only if the
// PC was not playing. With a start of 30, a stopped PC gets load, play and seek, and a playing one
// gets load and seek.
TEST_F(PlayToManagerTest, PcCastLoadsThenPlaysAndSeeksAsTheStartAsks)
{
    struct Case {
        double from;
        bool playingBefore;
        std::vector<std::string> lines;
    };
    const std::string load = "--command load --type Photo --objectId 7";
    const Case cases[] = {
        {0.0, false, {load, "--command play"}},
        {-1.0, false, {load, "--command play"}},
        {30.0, false, {load, "--command play", "--command seek --position 30.000000"}},
        {30.0, true, {load, "--command seek --position 30.000000"}},
    };
    selectPC();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.playingBefore ? " playing" : ""));
        if (c.playingBefore) {
            playOnPC();
        } else {
            manager->stopMedia();
            manager->waitForBackgroundWork();
            loop.drain();
            // State 1 is the stopped state, and the first three cases depend on it for their play
            // command.
            ASSERT_EQ(manager->playToManagerStatus(), 1);
        }
        const size_t before = engine->remoteCommandLines().size();
        EXPECT_FALSE(manager->castMediaWithObjectID("7", "Photo", true, c.from));
        manager->waitForBackgroundWork();
        loop.drain();
        // Compares the whole list, so an extra command or a changed order fails as well.
        EXPECT_EQ(linesFrom(before), c.lines);
        // Playing already: the poll stopped at the load stays stopped.
        EXPECT_EQ(manager->hasPlayToCloudPCTimer(), !c.playingBefore);
    }
}

TEST_F(PlayToManagerTest, PcMuteSendsItsFlag)
{
    selectPC();
    playOnPC();
    const size_t before = engine->remoteCommandLines().size();
    EXPECT_TRUE(manager->setMuted(true));
    EXPECT_TRUE(manager->setMuted(false));
    // Read without waiting for background work, so both lines must already be recorded, in order,
    // when setMuted() returns.
    EXPECT_EQ(linesFrom(before),
              (std::vector<std::string>{"--command setStreamMute --mute 1", "--command setStreamMute --mute 0"}));
}

// The duration is 20 and the position reads are 10, then 20. The first tick stores 10 and the
// second 20, both without a status notice. The third finds the end reached, stops the timer, sets
// the position back to 0 and reports state 1.
TEST_F(PlayToManagerTest, PollEndsPlayOnceThePositionReachesTheDuration)
{
    // Atomic because the answerer may be called from a worker thread.
    std::atomic<int> positionReads{0};
    engine->setRemoteProcessAnswerer([&](const std::string& line) {
        if (line == "--command getStreamDuration") {
            return Answer{.body = R"({"ErrorCode":0,"Duration":20})"};
        }
        if (line == "--command getStreamPosition") {
            return Answer{.body = ++positionReads == 1 ? R"({"ErrorCode":0,"Position":10})"
                                                       : R"({"ErrorCode":0,"Position":20})"};
        }
        return Answer{};
    });
    selectPC();
    EXPECT_FALSE(manager->castMediaWithObjectID("42", "Music", true, 0));
    ASSERT_TRUE(loop.drainUntil([&] {
        return manager->duration() == 20 && manager->hasPlayToCloudPCTimer() && manager->playToManagerStatus() == 2;
    }));
    loop.drain();
    // The start of play posts status updates too. Clearing them leaves the one from the end of
    // play as the only one counted.
    clearNotices();

    loop.advance(1.0);
    ASSERT_TRUE(loop.drainUntil([&] { return manager->playToManagerPosition() == 10; }));
    loop.advance(1.0);
    ASSERT_TRUE(loop.drainUntil([&] { return manager->playToManagerPosition() == 20; }));
    EXPECT_TRUE(noticesNamed(VQNotificationCastMediaControlChannelStatusUpdate).empty());
    loop.advance(1.0);
    EXPECT_EQ(manager->playToManagerStatus(), 1);
    EXPECT_EQ(manager->playToManagerPosition(), 0);
    EXPECT_FALSE(manager->hasPlayToCloudPCTimer());
    const auto status = noticesNamed(VQNotificationCastMediaControlChannelStatusUpdate);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].userInfo.at("state").intValue(), 1);
}

TEST_F(PlayToManagerTest, StartingThePollTwiceLeavesOneTimer)
{
    // Other timers may already be running, so the check is for one more than before, not for a
    // total of one.
    const size_t before = fw::Timer::validTimersForTesting().size();
    manager->startPlayToCloudPCTimer();
    manager->startPlayToCloudPCTimer();
    loop.drain();
    EXPECT_TRUE(manager->hasPlayToCloudPCTimer());
    EXPECT_EQ(fw::Timer::validTimersForTesting().size(), before + 1);
}

TEST_F(PlayToManagerTest, ConversionsOfTypesAndOrientations)
{
    // The index is the image orientation and the entry its EXIF number, so index 2 gives 6. Values
    // outside 0 to 7 fall back to 1, as -1 does below.
    const int32_t exif[] = {1, 3, 6, 8, 2, 4, 5, 7};
    for (int32_t o = 0; o < 8; ++o) {
        EXPECT_EQ(VQPlayToManager::mapUIImageOrientationToEXIFOrientation(o), exif[o]) << o;
    }
    EXPECT_EQ(VQPlayToManager::mapUIImageOrientationToEXIFOrientation(-1), 1);
    EXPECT_EQ(VQPlayToManager::getPlayToCloudPCMediaType("image/jpeg"), "Photo");
    EXPECT_EQ(VQPlayToManager::getPlayToCloudPCMediaType("audio/mpeg"), "Music");
    EXPECT_EQ(VQPlayToManager::getPlayToCloudPCMediaType("video/mp4"), "Video");
    // The upper-case extension shows that the lookup ignores case. An unknown or absent extension
    // gives no type rather than a default one.
    EXPECT_EQ(VQPlayToManager::checkMimeTypeFromFilenameExtension(std::string("JPG")), "image/jpeg");
    EXPECT_FALSE(VQPlayToManager::checkMimeTypeFromFilenameExtension(std::string("nosuchext")));
    EXPECT_FALSE(VQPlayToManager::checkMimeTypeFromFilenameExtension(std::nullopt));
}

// The change is reported through AppViews and then seen in the fixture's manager, which shows that
// both are the same object. Without a scan the PC is the only device listed.
TEST_F(PlayToManagerTest, TheApplicationsPlayToViewIsTheManager)
{
    VQPlayToManager::installAppView();
    facade->setMediaServer(mediaServer(2));
    AppViews::playToManager()->cloudPCDeviceChange();
    ASSERT_TRUE(waitForNotices(VQNotificationCastDeviceChange, 2));
    const auto list = manager->arrayOfPlayToDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(VQPlayToManager::isCloudPC(list[0]));
}

} // namespace
} // namespace play_to_test
