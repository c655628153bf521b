// The manager's answers to engine events: which refresh reaches the engine,
// which notifications follow and in what order, and the event queue's
// recovery after the engine dropped it.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fw_date.h"
#include "fw_sysconfig_testing.h"
#include "manager_test_support.h"
#include "manual_clock.h"
#include "yub_ccdi_notifications.h"

namespace event_handlers_test {
namespace {

using fw::testing::NotificationRecorder;

constexpr const char* kLinked = "CCDIListLinkedDevices";
constexpr const char* kOwned = "CCDIListOwnedDatasets";
constexpr VPLTime__t kSecond = 1000000;

const std::vector<std::string> kManagerPosts = {
    VQNotificationAllDeviceStatusChange, VQNotificationDeviceStatusChange,   VQNotificationAllDeviceChange,
    VQNotificationDeviceChange,          VQNotificationPelnaRefreshComplete, VQNotificationPelnaRefreshStart,
    VQNotificationEndpointMessageReceived, VQNotificationDocsRefresh,
};

std::vector<std::string> names(const NotificationRecorder& recorder)
{
    std::vector<std::string> found;
    for (const auto& entry : recorder.entries()) {
        found.push_back(entry.notification.name);
    }
    return found;
}

void post(const char* name, const fw::Dictionary& info = {})
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info);
}

// The user info the event loop fills for a connection change.
fw::Dictionary connection(uint64_t deviceId, int64_t state)
{
    return {{"deviceId", fw::Value(static_cast<unsigned long long>(deviceId))},
            {"state", fw::Value(static_cast<long long>(state))},
            {"standbySince", fw::Value(0ull)},
            {"updating", fw::Value(0ll)}};
}

uint64_t deviceIdOf(const fw::Value& device)
{
    const auto record = device.asObject<VQDevice>();
    return record ? record->deviceId() : 0;
}

class EventHandlersTest : public manager_test::ManagerFixture {
protected:
    std::shared_ptr<VQCCDManager> started(int32_t serviceType, bool setupComplete = true)
    {
        manager()->setServiceType(serviceType);
        EXPECT_EQ(manager()->startCCD(), 0);
        signIn(42);
        manager()->setIsCCDSetupComplete(setupComplete);
        return manager();
    }
    // The engine lists devices 31 and 32 at the next device refresh.
    void scriptLinked()
    {
        ccd::ListLinkedDevicesOutput linked;
        for (const uint64_t id : {31u, 32u}) {
            auto* info = linked.add_linked_devices();
            info->set_device_id(id);
            info->set_device_name("PC");
        }
        ccdi_->script(kLinked, 0, linked);
    }
    std::vector<bool> linkedCacheFlags() const
    {
        std::vector<bool> flags;
        for (const auto& input : ccdi_->inputs<ccd::ListLinkedDevicesInput>(kLinked)) {
            flags.push_back(input.only_use_cache());
        }
        return flags;
    }
    std::vector<bool> ownedCacheFlags() const
    {
        std::vector<bool> flags;
        for (const auto& input : ccdi_->inputs<ccd::ListOwnedDatasetsInput>(kOwned)) {
            flags.push_back(input.only_use_cache());
        }
        return flags;
    }

    fw::testing::FakeNetworkSource network_;
};

TEST_F(EventHandlersTest, DeviceEventsBeforeSetUpRefreshAndPostNothing)
{
    started(1, false);
    NotificationRecorder recorder(kManagerPosts);
    const size_t linkedBefore = ccdi_->count(kLinked);
    const size_t notSetUpBefore = manager_test::loggedLines("CCD is not setup complete. Not to update.");
    post(VQNotificationStorageNodeChange, {{"deviceId", fw::Value(31ull)}, {"changeType", fw::Value(1ll)}});
    post(VQNotificationDeviceConnectionChange, connection(31, 2));
    post(VQNotificationNotUsedDeviceConnectionChange, connection(31, 2));
    post(VQNotificationDeviceInfoChange, {{"deviceId", fw::Value(31ull)}});
    post(VQNotificationNotUsedDeviceInfoChange, {{"deviceId", fw::Value(31ull)}});
    post(VQNotificationDatasetChange, {{"userId", fw::Value(42ull)}});
    post(VQNotificationPowerModeChange, {{"powerMode", fw::Value(3ll)}});
    EXPECT_EQ(ccdi_->count(kLinked), linkedBefore);
    EXPECT_EQ(ccdi_->count(kOwned), 0u);
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_EQ(manager_test::loggedLines("CCD is not setup complete. Not to update.") - notSetUpBefore, 7u);

    // An endpoint message does not wait for the set-up.
    post(VQNotificationEndpointMessage, {{"data", fw::Value("hello")}});
    ASSERT_EQ(recorder.count(VQNotificationEndpointMessageReceived), 1u);
    EXPECT_EQ(recorder.entries().at(0).notification.userInfo.at("data").stringValue(), "hello");
}

TEST_F(EventHandlersTest, StorageNodeChangeRefreshesByServiceTypeThenPostsBothStatuses)
{
    struct Case {
        int32_t serviceType;
        std::vector<bool> owned; // the dataset listings' cache flags
    };
    for (const Case& c : {Case{1, {}}, Case{4, {false}}}) {
        SCOPED_TRACE(c.serviceType);
        rewire();
        started(c.serviceType);
        const size_t ownedBefore = ccdi_->count(kOwned);
        const size_t linkedBefore = ccdi_->count(kLinked);
        NotificationRecorder recorder(kManagerPosts);
        const fw::Dictionary info{{"deviceId", fw::Value(31ull)}, {"changeType", fw::Value(1ll)}};
        post(VQNotificationStorageNodeChange, info);
        const auto owned = ownedCacheFlags();
        EXPECT_EQ(std::vector<bool>(owned.begin() + static_cast<long>(ownedBefore), owned.end()), c.owned);
        const auto linked = linkedCacheFlags();
        EXPECT_EQ(std::vector<bool>(linked.begin() + static_cast<long>(linkedBefore), linked.end()),
                  std::vector<bool>{true});
        EXPECT_EQ(names(recorder), (std::vector<std::string>{VQNotificationAllDeviceStatusChange,
                                                             VQNotificationDeviceStatusChange}));
        for (const auto& entry : recorder.entries()) {
            EXPECT_EQ(entry.notification.userInfo, info);
        }
    }
}

TEST_F(EventHandlersTest, ConnectionChangePostsTheRefreshedRecordAndTheQuilletPlaceholder)
{
    const auto m = started(1);
    m->setQuilletServer(manager_test::device(32, "Quillet"));
    struct Case {
        const char* event;
        uint64_t deviceId;
        std::vector<std::string> posts;
        std::vector<uint64_t> devices; // "device" of each post; 0: absent
    };
    const uint64_t placeholder = m->createFakeVQDeviceForQuillet()->deviceId();
    const Case cases[] = {
        {VQNotificationDeviceConnectionChange, 32,
         {VQNotificationAllDeviceChange, VQNotificationDeviceChange, VQNotificationDeviceChange},
         {32, 32, placeholder}},
        {VQNotificationDeviceConnectionChange, 77, {VQNotificationAllDeviceChange, VQNotificationDeviceChange}, {0, 0}},
        {VQNotificationNotUsedDeviceConnectionChange, 32, {VQNotificationAllDeviceChange}, {32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.deviceId));
        scriptLinked();
        NotificationRecorder recorder(kManagerPosts);
        post(c.event, connection(c.deviceId, 3));
        EXPECT_EQ(names(recorder), c.posts);
        std::vector<uint64_t> devices;
        for (const auto& entry : recorder.entries()) {
            const auto& info = entry.notification.userInfo;
            EXPECT_EQ(info.at("deviceId").unsignedLongLongValue(), c.deviceId);
            EXPECT_EQ(info.at("state").intValue(), 3);
            devices.push_back(info.count("device") ? deviceIdOf(info.at("device")) : 0);
        }
        EXPECT_EQ(devices, c.devices);
    }
}

TEST_F(EventHandlersTest, AnyConnectionEventMakesTheSameNetworkAnswerProbedAgain)
{
    const auto m = started(1);
    for (const char* event : {VQNotificationDeviceConnectionChange, VQNotificationNotUsedDeviceConnectionChange}) {
        SCOPED_TRACE(event);
        m->isCloudPcInTheSameDomain(); // probed: no cloud PC answers here
        m->setIsCloudPcInTheSameDomain(true);
        ASSERT_TRUE(m->isCloudPcInTheSameDomain()); // the stored answer
        scriptLinked();
        post(event, connection(5, 1));
        EXPECT_FALSE(m->isCloudPcInTheSameDomain());
    }
}

TEST_F(EventHandlersTest, DatasetChangeRefreshesDevicesOnlyWhenTheQuilletStateChanged)
{
    const auto m = started(1);
    const auto quillet = [](bool withStorage) {
        auto detail = manager_test::datasetDetail(50, "Quillet", 19);
        if (withStorage) {
            detail.add_archivestoragedeviceid(31);
        }
        return detail;
    };
    scriptDatasets({quillet(false)});
    m->updateDatasetsWithCache(true);
    struct Step {
        const char* name;
        bool withStorage;
        size_t deviceRefreshes;
        int64_t changeType; // 0: nothing posted
    };
    const Step steps[] = {{"unchanged", false, 0, 0}, {"storage added", true, 1, 3}, {"storage removed", false, 1, 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        scriptDatasets({quillet(step.withStorage)});
        const size_t ownedBefore = ccdi_->count(kOwned);
        const size_t linkedBefore = ccdi_->count(kLinked);
        NotificationRecorder recorder(kManagerPosts);
        post(VQNotificationDatasetChange, {{"userId", fw::Value(42ull)}});
        EXPECT_EQ(ownedCacheFlags().back(), true);
        EXPECT_EQ(ccdi_->count(kOwned) - ownedBefore, 1u);
        EXPECT_EQ(ccdi_->count(kLinked) - linkedBefore, step.deviceRefreshes);
        if (step.changeType == 0) {
            EXPECT_TRUE(recorder.entries().empty());
            continue;
        }
        EXPECT_EQ(names(recorder), (std::vector<std::string>{VQNotificationAllDeviceStatusChange,
                                                             VQNotificationDeviceStatusChange}));
        const fw::Dictionary expected{{"changeType", fw::Value(step.changeType)}, {"deviceId", fw::Value(50ull)}};
        for (const auto& entry : recorder.entries()) {
            EXPECT_EQ(entry.notification.userInfo, expected);
        }
    }
}

TEST_F(EventHandlersTest, OnlineEventOfTheWaitedDeviceEndsItsWakeUp)
{
    zaz::faults::ManualClock clock;
    const auto m = started(1);
    const size_t idle = clock.Waits();
    const auto standby = manager_test::device(5, "pc", 3);
    std::atomic<int> result{-1};
    std::thread waker([&] { result.store(m->remoteWakeUpCloudPC(*standby) ? 1 : 0); });
    // Polls with a generous real-time limit (the machine may be slow).
    const auto eventually = [](const std::function<bool()>& pred) {
        for (int i = 0; i < 60000 && !pred(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    };
    // Whatever happens, the waker ends (60 s pass) before the test returns.
    const auto finish = [&] {
        clock.Advance(61 * kSecond);
        waker.join();
    };
    // The wake-up registers its waiter before its request goes out, and
    // then waits: any other thread's wait on the clock (a pool worker
    // going idle) proves nothing about it.
    if (!eventually([&] { return ccdi_->count("CCDIRemoteWakeup") == 1 && clock.Waits() > idle; })) {
        finish();
        FAIL() << "the wake-up never waited";
    }

    // Standby of that device and online of another leave it waiting.
    post(VQNotificationDeviceConnectionChange, connection(5, 3));
    post(VQNotificationNotUsedDeviceConnectionChange, connection(6, 2));
    clock.Advance(59 * kSecond);
    EXPECT_EQ(result.load(), -1);

    post(VQNotificationDeviceConnectionChange, connection(5, 2));
    EXPECT_TRUE(eventually([&] { return result.load() != -1; }));
    finish();
    EXPECT_EQ(result.load(), 1);
}

TEST_F(EventHandlersTest, SyncFeatureStatusBecomesRefreshStartOrComplete)
{
    struct Case {
        int32_t serviceType;
        int64_t feature;
        int64_t status;
        const char* posted; // none: nothing
        bool refreshTime;
    };
    const Case cases[] = {
        {1, 1, 1, VQNotificationPelnaRefreshComplete, true},
        {1, 3, 1, nullptr, false},
        {1, 40, 2, VQNotificationPelnaRefreshStart, false},
        {1, 60, 3, VQNotificationPelnaRefreshComplete, false},
        {2, 7, 1, VQNotificationPelnaRefreshComplete, true},
        {2, 1, 1, nullptr, false},
        {3, 6, 2, VQNotificationPelnaRefreshStart, false},
        {4, 1, 1, nullptr, false},
        {0, 1, 1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.serviceType) + "/" + std::to_string(c.feature) + "/" + std::to_string(c.status));
        manager()->setServiceType(c.serviceType);
        NotificationRecorder recorder(kManagerPosts);
        const fw::Dictionary info{{"deviceId", fw::Value(31ull)},       {"syncFeature", fw::Value(c.feature)},
                                  {"VQFieldFeatureSyncStatus", fw::Value(c.status)}, {"VQFieldError", fw::Value(0ll)},
                                  {"pendinf_files", fw::Value(5ll)},    {"failed_files", fw::Value(2ll)}};
        const double before = fw::Date::now().timeIntervalSince1970();
        post(VQNotificationSyncFeatureStatusChange, info);
        const double after = fw::Date::now().timeIntervalSince1970();
        if (!c.posted) {
            EXPECT_TRUE(recorder.entries().empty());
            continue;
        }
        ASSERT_EQ(names(recorder), std::vector<std::string>{c.posted});
        fw::Dictionary received = recorder.entries().at(0).notification.userInfo;
        ASSERT_EQ(received.count("RefreshTime"), c.refreshTime ? 1u : 0u);
        if (c.refreshTime) {
            // Whole seconds and their fraction, not rounded to a coarse float.
            const double time = received.at("RefreshTime").doubleValue();
            EXPECT_GE(time, before);
            EXPECT_LE(time, after);
            received.erase("RefreshTime");
        }
        EXPECT_EQ(received, info);
    }
}

TEST_F(EventHandlersTest, DocumentsContentChangeRefreshesOnlyWhenAutoSyncIsPossible)
{
    started(4);
    network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
    struct Case {
        int64_t datasetType;
        int powerMode;
        size_t refreshes;
        size_t stateReads;
    };
    for (const Case& c : {Case{1, 3, 1, 1}, Case{1, 1, 0, 1}, Case{0, 3, 0, 0}, Case{2, 3, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.datasetType) + "/" + std::to_string(c.powerMode));
        ccd::GetSystemStateOutput state;
        state.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(c.powerMode));
        ccdi_->script("CCDIGetSystemState", 0, state);
        const size_t readsBefore = ccdi_->count("CCDIGetSystemState");
        NotificationRecorder recorder({VQNotificationDocsRefresh});
        post(VQNotificationDatasetContentChange,
             {{"datasetId", fw::Value(9ull)}, {"datasetType", fw::Value(c.datasetType)}});
        EXPECT_EQ(recorder.count(VQNotificationDocsRefresh), c.refreshes);
        EXPECT_EQ(ccdi_->count("CCDIGetSystemState") - readsBefore, c.stateReads);
    }
}

TEST_F(EventHandlersTest, PowerModeChangeInstallsANewLocalDeviceRecord)
{
    const auto m = started(1);
    const auto before = m->localDevice();
    const int32_t oldMode = before->powerMode();
    post(VQNotificationPowerModeChange, {});
    EXPECT_EQ(m->localDevice(), before);
    EXPECT_EQ(manager_test::loggedLines("Error. Event power mode change should contains new value of powerMode."), 1u);

    post(VQNotificationPowerModeChange, {{"powerMode", fw::Value(3ll)}});
    const auto after = m->localDevice();
    EXPECT_NE(after, before); // a reader holding the old record keeps it unchanged
    EXPECT_EQ(after->powerMode(), 3);
    EXPECT_EQ(before->powerMode(), oldMode);
    EXPECT_EQ(after->deviceId(), before->deviceId());
}

TEST_F(EventHandlersTest, LostEventQueueIsRestartedAndTheModelCatchesUpOnce)
{
    const auto m = started(1);
    const uint64_t first = m->ccdiCommander()->eventQueueHandle();
    ASSERT_NE(first, 0u);
    const size_t linkedBefore = ccdi_->count(kLinked);
    const size_t ownedBefore = ccdi_->count(kOwned);
    NotificationRecorder recorder({VQNotificationEventQueueDestroyed, VQNotificationPelnaRefreshComplete});

    ccdi_->dropQueue(first);
    // The manager observed the loss before the recorder (registration
    // order): the restart and the catch-up have run when this returns.
    ASSERT_TRUE(recorder.waitFor(VQNotificationEventQueueDestroyed, 1));
    const uint64_t second = m->ccdiCommander()->eventQueueHandle();
    ASSERT_NE(second, first);
    ASSERT_NE(second, 0u);

    // A later event reaches its handler through the new loop.
    ccd::CcdiEvent event;
    event.mutable_sync_feature_status_change()->set_feature(static_cast<ccd::SyncFeature_t>(1));
    event.mutable_sync_feature_status_change()->mutable_status()->set_status(
        static_cast<ccd::FeatureSyncStateType_t>(1));
    ccdi_->pushEvents(second, {event});
    ASSERT_TRUE(recorder.waitFor(VQNotificationPelnaRefreshComplete, 1));

    // The catch-up refresh ran once, from the cache.
    const auto linked = linkedCacheFlags();
    const auto owned = ownedCacheFlags();
    EXPECT_EQ(std::vector<bool>(linked.begin() + static_cast<long>(linkedBefore), linked.end()),
              std::vector<bool>{true});
    EXPECT_EQ(std::vector<bool>(owned.begin() + static_cast<long>(ownedBefore), owned.end()), std::vector<bool>{true});
    EXPECT_EQ(recorder.count(VQNotificationEventQueueDestroyed), 1u);
    EXPECT_EQ(ccdi_->liveQueues(), std::vector<uint64_t>{second});
}

} // namespace
} // namespace event_handlers_test
