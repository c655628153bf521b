// The instance, its creation from the stored account, the engine's start
// and stop, the local service's address and the certificate alert.
#include <atomic>
#include <filesystem>
#include <thread>

#include "client_views.h"
#include "fw_notification.h"
#include "fw_ui_alert.h"
#include "manager_test_support.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"
#include "yub_ops_commander.h"
#include "yub_utility.h"
#include "yub_vql_commander.h"

namespace manager_core_test {
namespace {

using manager_test::loggedLines;
using manager_test::ManagerFixture;

class ManagerCoreTest : public ManagerFixture {
protected:
    // The user id the command layer sends for its account.
    uint64_t commandLayerUserId()
    {
        std::shared_ptr<const YUBCCDICommander::DeviceList> devices;
        manager()->ccdiCommander()->getLinkedDevices(&devices, true);
        const auto inputs = ccdi_->inputs<ccd::ListLinkedDevicesInput>("CCDIListLinkedDevices");
        return inputs.empty() ? 0 : inputs.back().user_id();
    }
    void writePort(const std::string& port, const std::string& credential = "cred-1")
    {
        const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", port));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", credential));
    }
};

TEST_F(ManagerCoreTest, WebServiceMembersLeftEmptyAreTheRealClients)
{
    VQCCDManager::resetForTesting({ccdi_, nullptr, docs_, nullptr});
    const auto ops = manager()->opsCommander();
    const auto vql = manager()->vqlCommander();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(vql, nullptr);
    const YUBOPSCommander& opsObject = *ops;
    const YUBVQLCommander& vqlObject = *vql;
    EXPECT_EQ(typeid(opsObject), typeid(YUBOPSCommander));
    EXPECT_EQ(typeid(vqlObject), typeid(YUBVQLCommander));
    // Unconfigured, both refuse without sending, and neither is a stand-in.
    EXPECT_EQ(ops->request("/ops/json/readdirectory", "GET", {}),
              "Error:" + YUBOPSCommander::httpErrorParser(0));
    const fw::ErrorPtr outcome = vql->sendEventReportWithParameters("{}");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->code(), 0);
}

TEST_F(ManagerCoreTest, EightThreadsGetOneInstanceAndOneHandlerCallPerPost)
{
    std::vector<std::shared_ptr<VQCCDManager>> seen(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = VQCCDManager::sharedCCDManager();
        });
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& one : seen) {
        EXPECT_EQ(one, seen[0]);
    }
    // Observers were registered once.
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationStorageNodeChange);
    EXPECT_EQ(loggedLines("handleStorageNodeChange"), 1u);
    // The instance is the process-wide view of the engine manager.
    EXPECT_EQ(ClientViews::engineManager().get(), seen[0].get());
}

TEST_F(ManagerCoreTest, StoredAccountIsRestoredOnlyWithAnExactUnsignedId)
{
    const uint64_t big = (uint64_t(1) << 63) + 5;
    struct Case {
        const char* name;
        std::optional<fw::Dictionary> stored;
        uint64_t userId;
        std::optional<std::string> userName;
        uint64_t commandLayerId;
    };
    const Case cases[] = {
        {"above 2^63", fw::Dictionary{{"userId", fw::Value(big)}, {"userName", fw::Value("alice")}}, big, "alice",
         big},
        {"text id", fw::Dictionary{{"userId", fw::Value("12")}, {"userName", fw::Value("bob")}}, 0, std::nullopt, 0},
        {"negative id", fw::Dictionary{{"userId", fw::Value(-3)}}, 0, std::nullopt, 0},
        {"none", std::nullopt, 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto defaults = fw::UserDefaults::standardUserDefaults();
        defaults->removeObjectForKey("VQUserDefaultKeyAccountInfo");
        if (c.stored) {
            defaults->setObject(fw::Value(*c.stored), "VQUserDefaultKeyAccountInfo");
        }
        rewire();
        EXPECT_EQ(manager()->userAccount()->userId(), c.userId);
        EXPECT_EQ(manager()->userAccount()->userName(), c.userName);
        EXPECT_EQ(commandLayerUserId(), c.commandLayerId);
    }
}

TEST_F(ManagerCoreTest, StartSetsTheSupportFlagsOfTheServiceType)
{
    struct Case {
        int32_t type;
        bool clipboard;
        bool sourceDevice;
    };
    const Case cases[] = {{0, false, false}, {1, false, false}, {2, false, false}, {3, false, false},
                          {4, false, true},  {5, false, true},  {6, true, false},  {7, false, true},
                          {99, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        manager()->setServiceType(c.type);
        ASSERT_EQ(manager()->startCCD(), 0);
        EXPECT_EQ(manager()->isSupportInternetClipboard(), c.clipboard);
        EXPECT_EQ(manager()->isSupportSourceDevice(), c.sourceDevice);
        EXPECT_TRUE(manager()->isSupportQuillet());
    }
    // Only the first start reached the engine.
    EXPECT_EQ(ccdi_->count("ccdStartOrStop"), 1u);
}

TEST_F(ManagerCoreTest, StartFailsThenSucceedsThenIsANoOp)
{
    fw::testing::NotificationRecorder started({VQNotificationCCDStarted});
    std::vector<bool> flagSeen;
    const auto token = fw::NotificationCenter::defaultCenter()->addObserverForName(
        VQNotificationCCDStarted, nullptr,
        [&](const fw::Notification&) { flagSeen.push_back(VQCCDManager::sharedCCDManager()->isCCDStarted()); });

    ccdi_->script("ccdStartOrStop", -14001);
    EXPECT_EQ(manager()->startService(1, "title", "partner", "partner-password", true), -14001);
    EXPECT_FALSE(manager()->isCCDStarted());
    EXPECT_EQ(ccdi_->count("CCDIEventsCreateQueue"), 0u);
    EXPECT_EQ(started.count(VQNotificationCCDStarted), 0u);
    // The launch identity stays.
    EXPECT_EQ(manager()->titleId(), "title");
    EXPECT_TRUE(manager()->singleSignOn());

    EXPECT_EQ(manager()->startCCD(), 0);
    EXPECT_TRUE(manager()->isCCDStarted());
    EXPECT_EQ(ccdi_->count("CCDIEventsCreateQueue"), 1u);
    EXPECT_EQ(flagSeen, std::vector<bool>{false});
    const auto input = ccdi_->inputs<EngineStartInput>("ccdStartOrStop").back();
    EXPECT_EQ(input.titleId, "title");
    EXPECT_EQ(input.partnerId, "partner");

    // A second start asks the engine nothing (the event loop started above
    // keeps dequeuing on its own thread, so only the start's calls count).
    const size_t starts = ccdi_->count("ccdStartOrStop");
    EXPECT_EQ(manager()->startCCD(), 0);
    EXPECT_EQ(ccdi_->count("ccdStartOrStop"), starts);
    EXPECT_EQ(ccdi_->count("CCDIEventsCreateQueue"), 1u);
    EXPECT_EQ(started.count(VQNotificationCCDStarted), 1u);
    fw::NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(ManagerCoreTest, StopForgetsThePortAndAFailedModuleStopKeepsTheEngineStarted)
{
    ASSERT_EQ(manager()->startCCD(), 0);
    writePort("4711");
    ASSERT_EQ(manager()->getLocalHostUrl()->absoluteString(), "http://127.0.0.1:4711");
    EXPECT_EQ(manager()->getLocalHttpHeaders().at("X-zaz-local"), "cred-1");

    ccdi_->script("CCDIUpdateSystemState", -14163);
    EXPECT_EQ(manager()->stopModule(), -14163);
    EXPECT_TRUE(manager()->isCCDStarted());

    // A restarted engine writes a new port: the stop makes it read again.
    manager()->stopCCD();
    EXPECT_FALSE(manager()->isCCDStarted());
    EXPECT_EQ(ccdi_->count("CCDShutdown"), 1u);
    writePort("4712", "cred-2");
    EXPECT_EQ(manager()->getLocalHostPort(), "4712");
    EXPECT_EQ(manager()->getLocalHttpHeaders().at("X-zaz-local"), "cred-2");

    // No port file: no address at all, and no header built on it.
    manager()->stopCCD();
    std::filesystem::remove(VQFilePathManager::getDocumentDirectory() + "/cc/iotp");
    EXPECT_FALSE(manager()->getLocalHostPort());
    EXPECT_FALSE(manager()->getLocalHostUrl());
    EXPECT_EQ(manager()->getLocalHttpHeaders().count("X-zaz-local"), 0u);

    ASSERT_EQ(manager()->startCCD(), 0);
    EXPECT_EQ(manager()->stopModule(), 0);
    EXPECT_FALSE(manager()->isCCDStarted());
}

TEST_F(ManagerCoreTest, CertificateAlertEndsTheProgramAfterTheEngineStopsAndTheDefaultsAreWritten)
{
    ASSERT_EQ(manager()->startCCD(), 0);
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value("kept"), "unwritten");

    // Another alert of the manager's changes nothing.
    const auto other = std::make_shared<fw::ui::AlertView>("t", "m", manager(), "OK", std::vector<std::string>{});
    other->setTag(1);
    other->show();
    mainLoop_.drain();
    ASSERT_TRUE(screen_.tapAlertButton("OK"));
    mainLoop_.drain();
    EXPECT_TRUE(screen_.terminations().empty());
    EXPECT_EQ(ccdi_->count("CCDShutdown"), 0u);

    manager()->sslError();
    mainLoop_.drain();
    const auto visible = screen_.visibleAlerts();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0]->tag(), 9610);
    EXPECT_EQ(visible[0]->title(), "STRING_CORRECT_YOUR_TIME");
    ASSERT_TRUE(screen_.tapAlertButton("STRING_OK"));
    mainLoop_.drain();
    EXPECT_EQ(screen_.terminations(), std::vector<int>{1});
    EXPECT_EQ(ccdi_->count("CCDShutdown"), 1u);
    EXPECT_FALSE(manager()->isCCDStarted());
    // The hooks flushed the defaults.
    fw::UserDefaults::resetForTesting(fw::UserDefaults::standardUserDefaults()->path());
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->stringForKey("unwritten"), "kept");
}

TEST_F(ManagerCoreTest, BrandIdReachesTheBrandReplacement)
{
    manager()->setBrandId("Zeta");
    EXPECT_NE(YUBUtility::setBrandIdInsteadOfOrvoID("Orvo ID").find("Zeta"), std::string::npos);
}

} // namespace
} // namespace manager_core_test
