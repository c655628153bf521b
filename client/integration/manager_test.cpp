// The engine manager over the real engine: start, stop and start again.
#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "event_loop_holder.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"
#include "yub_ops_commander.h"

namespace manager_engine_test {
namespace {

class ManagerEngineTest : public ManagerEngineFixture {
protected:
    // Waits (real time, for the loop's own thread) until no loop runs.
    static bool loopsEnd(const std::shared_ptr<VQCCDManager>& manager)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (manager->eventLoopsRunning() != 0) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    fw::testing::MainLoop mainLoop_;
};

TEST_F(ManagerEngineTest, StartStopStartPostsOncePerStartAndReadsTheNewPort)
{
    fw::testing::NotificationRecorder started({VQNotificationCCDStarted});
    const auto manager = VQCCDManager::sharedCCDManager();
    ASSERT_EQ(manager->startService(1, "0000000604000004", "orvo", "partner-password", false), 0);
    EXPECT_EQ(started.count(VQNotificationCCDStarted), 1u);
    EXPECT_EQ(manager->eventLoopsRunning(), 1u);
    const auto firstPort = manager->getLocalHostPort();
    ASSERT_TRUE(firstPort);
    const auto firstCredential = manager->getLocalHttpHeaders().at(kLocalCredentialHeader);

    manager->stopCCD();
    EXPECT_FALSE(manager->isCCDStarted());
    EXPECT_TRUE(loopsEnd(manager));
    EXPECT_EQ(manager->ccdiCommander()->eventQueueHandle(), 0u);

    ASSERT_EQ(manager->startCCD(), 0);
    EXPECT_EQ(started.count(VQNotificationCCDStarted), 2u);
    ASSERT_TRUE(manager->getLocalHostPort());
    // The restarted engine's own credential is read, not the first one.
    EXPECT_NE(manager->getLocalHttpHeaders().at(kLocalCredentialHeader), firstCredential);
    EXPECT_EQ(manager->getLocalHostUrl()->absoluteString(), "http://127.0.0.1:" + *manager->getLocalHostPort());

    manager->stopCCD();
    EXPECT_TRUE(loopsEnd(manager));
    // The partner password never reaches the log.
    EXPECT_EQ(client_log::textForTesting().find("partner-password"), std::string::npos);
}

TEST_F(ManagerEngineTest, SignInThroughTheLocalServiceThenSignOut)
{
    fw::testing::NotificationRecorder account({VQNotificationUserLogin, VQNotificationUserLogout});
    const auto manager = VQCCDManager::sharedCCDManager();
    ASSERT_EQ(manager->startService(1, "0000000604000004", "orvo", "partner-password", false), 0);
    std::optional<std::string> message;
    ASSERT_EQ(manager->signinWithName(std::string("alice"), std::string("alice-password"), true, &message), 0)
        << message.value_or("");
    EXPECT_EQ(account.count(VQNotificationUserLogin), 1u);
    // This device is linked to alice now.
    std::shared_ptr<const YUBCCDICommander::DeviceList> devices;
    ASSERT_EQ(manager->updateUserAccount(), 0);
    EXPECT_EQ(manager->userAccount()->userId(), kAliceUserId);
    ASSERT_EQ(manager->ccdiCommander()->getLinkedDevices(&devices, false), 0);
    EXPECT_FALSE(devices->empty());

    EXPECT_EQ(manager->signOut(), 0);
    EXPECT_EQ(account.count(VQNotificationUserLogout), 1u);
    manager->stopCCD();
    EXPECT_TRUE(loopsEnd(manager));
    // The engine's own login and logout events were swallowed.
    EXPECT_EQ(account.count(VQNotificationUserLogin), 1u);
    EXPECT_EQ(account.count(VQNotificationUserLogout), 1u);
    EXPECT_EQ(client_log::textForTesting().find("alice-password"), std::string::npos);
}

TEST_F(ManagerEngineTest, SetUpAfterSignInFillsTheModel)
{
    fw::testing::NotificationRecorder setup({VQNotificationCCDSetupComplete});
    const auto manager = VQCCDManager::sharedCCDManager();
    ASSERT_EQ(manager->startService(7, "0000000604000004", "orvo", "partner-password", false), 0);
    std::optional<std::string> message;
    ASSERT_EQ(manager->signinWithName(std::string("alice"), std::string("alice-password"), true, &message), 0)
        << message.value_or("");
    ASSERT_EQ(manager->updateUserAccount(), 0);

    EXPECT_EQ(manager->setupConfigWithCache(false), 0);
    const auto posted = setup.entries(VQNotificationCCDSetupComplete);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].notification.userInfo.at("ResultErrorCode").longLongValue(), 0);
    EXPECT_TRUE(manager->isCCDSetupComplete());
    EXPECT_NE(manager->localDevice()->deviceId(), 0u);
    EXPECT_TRUE(manager->opsCommander()->infraURL());
    EXPECT_TRUE(manager->opsCommander()->sessionHandle());
    EXPECT_NE(manager->findDeviceByDeviceId(manager->localDevice()->deviceId()), nullptr);

    manager->stopCCD();
    EXPECT_TRUE(loopsEnd(manager));
    EXPECT_EQ(client_log::textForTesting().find("alice-password"), std::string::npos);
}

// More events than the engine's ring holds while the manager's loop is
// held: the engine deletes the queue, the manager makes a new one by
// itself, and events after that reach the application.
TEST_F(ManagerEngineTest, TheManagerReplacesAQueueTheEngineDeleted)
{
    fw::testing::NotificationRecorder recorder(
        {VQNotificationEventQueueDestroyed, VQNotificationDatasetChange, VQNotificationLanDevicesChange});
    const auto manager = VQCCDManager::sharedCCDManager();
    ASSERT_EQ(manager->startService(1, "0000000604000004", "orvo", "partner-password", false), 0);
    const uint64_t first = manager->ccdiCommander()->eventQueueHandle();
    ASSERT_NE(first, 0u);

    engine_test::addEventsWhileLoopHeld(1100);
    ASSERT_TRUE(recorder.waitFor(VQNotificationEventQueueDestroyed, 1, 60000));

    // The manager's handler makes the new queue (the loop's own thread).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->ccdiCommander()->eventQueueHandle() == first ||
           manager->ccdiCommander()->eventQueueHandle() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine_test::addEngineEvent([](ccd::CcdiEvent& e) { e.mutable_dataset_change()->add_dataset_id(4242); });
    ASSERT_TRUE(recorder.waitFor(VQNotificationDatasetChange, 1, 60000));
    EXPECT_EQ(recorder.count(VQNotificationEventQueueDestroyed), 1u);
    EXPECT_EQ(recorder.count(VQNotificationLanDevicesChange), 0u); // lost with the deleted queue

    manager->stopCCD();
    EXPECT_TRUE(loopsEnd(manager));
    EXPECT_EQ(recorder.count(VQNotificationEventQueueDestroyed), 1u);
}

} // namespace
} // namespace manager_engine_test
