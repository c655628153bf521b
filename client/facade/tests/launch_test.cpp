#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade_fixture.h"
#include "fw_operation.h"
#include "recording_social_sign_in.h"

namespace launch_test {
namespace {

using facade_test::RecordingDelegate;
using LaunchTest = facade_test::FacadeTest;

TEST(ServiceTypeTest, ChosenFromPartnerAndTitle)
{
    const struct {
        const char* partner;
        const char* title;
        int32_t type;
    } cases[] = {
        {"orvo", "6254532821138854", 1}, {"orvo", "0000000604000003", 2}, {"orvo", "0000000604000004", 0},
        {"orvo", "0000000604000007", 6}, {"orvo", "0000000604000002", 7}, {"Orvo", "6254532821138854", 7},
        {"other", "0000000604000004", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBClientManager::getServiceTypeWithPartnerId(c.partner, c.title), c.type)
            << c.partner << " " << c.title;
    }
}

TEST(ActivationReasonTest, ServiceUnreachableOnlyWhenErrStrNamesIt)
{
    const struct {
        std::optional<std::string> description;
        int32_t reason;
    } cases[] = {
        {R"({"errStr": "failed: -9601"})", 8},
        {R"({"errStr": "failed: -9602"})", 9},
        {R"({"errCode": -9601})", 9},
        {"-9601 but not JSON", 9},
        {R"(["-9601"])", 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBClientManager::activationFailureReason(fw::Error::make("x", 1, c.description)), c.reason)
            << c.description.value_or("");
    }
    EXPECT_EQ(YUBClientManager::activationFailureReason(nullptr), 9);
}

TEST_F(LaunchTest, MissingArgumentsAreRefusedAndNothingIsQueued)
{
    const struct {
        std::optional<std::string> title;
        std::optional<std::string> partner;
        bool withDelegate;
    } cases[] = {
        {std::nullopt, "orvo", true},
        {"6254532821138854", std::nullopt, true},
        {"6254532821138854", "orvo", false},
    };
    for (const auto& c : cases) {
        fw::ErrorPtr error;
        EXPECT_FALSE(launch(c.title, c.partner, c.withDelegate ? delegate_ : nullptr, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -50009);
    }
    EXPECT_EQ(executor_->pending(), 0u);
    EXPECT_FALSE(facade()->isLaunching());
    // A missing GUID and password are accepted.
    fw::ErrorPtr error;
    EXPECT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    EXPECT_FALSE(error);
    executor_->runAll();
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(LaunchTest, SecondLaunchWhileQueuedOrStartedIsRefused)
{
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    EXPECT_TRUE(facade()->isLaunching());
    EXPECT_FALSE(launch("6254532821138854", "orvo", delegate_, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50004);
    EXPECT_EQ(executor_->pending(), 1u);

    executor_->runAll();
    EXPECT_TRUE(facade()->isStarted());
    EXPECT_FALSE(facade()->isLaunching());
    EXPECT_EQ(ccdi_->count("ccdStartOrStop"), 1u);
    error = nullptr;
    EXPECT_FALSE(launch("6254532821138854", "orvo", delegate_, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50004);
    EXPECT_EQ(executor_->pending(), 0u);
}

TEST_F(LaunchTest, LaunchWithNobodySignedInStartsWithoutSetup)
{
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    executor_->runAll();
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"launch nil"});
    EXPECT_EQ(posted(), std::vector<std::string>{"nil"});
    EXPECT_TRUE(facade()->isStarted());
    EXPECT_TRUE(facade()->hasActivated());
    EXPECT_EQ(facade()->serviceType(), 1);
    EXPECT_NE(client_log::textForTesting().find("It's NO_SYNC mode now. Skip checking for YubSdk updates."),
              std::string::npos);

    // A stop clears the flag; a new launch runs the whole sequence again.
    facade()->stopYubClient();
    EXPECT_FALSE(facade()->isStarted());
    EXPECT_FALSE(VQCCDManager::sharedCCDManager()->isCCDStarted());
    const size_t starts = ccdi_->count("ccdStartOrStop");
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    executor_->runAll();
    EXPECT_EQ(ccdi_->count("ccdStartOrStop"), starts + 1);
    EXPECT_TRUE(VQCCDManager::sharedCCDManager()->isCCDStarted());
    EXPECT_TRUE(facade()->isStarted());
}

// Nothing of a launch runs after a stop returned (the process may be ending
// then): a stop waits for the launch under way, and a launch still queued at
// a stop is dropped.
TEST_F(LaunchTest, AStopWaitsForTheLaunchUnderWayAndDropsOneStillQueued)
{
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    facade()->stopYubClient();
    executor_->runAll();
    EXPECT_EQ(ccdi_->count("ccdStartOrStop"), 0u);
    EXPECT_FALSE(facade()->isLaunching());
    EXPECT_FALSE(facade()->isStarted());
    EXPECT_TRUE(delegate_->events().empty());

    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    std::promise<void> stopReturned;
    std::future<void> stopped = stopReturned.get_future();
    std::thread stopper;
    ccdi_->during("ccdStartOrStop", [&] {
        stopper = std::thread([&] {
            facade()->stopYubClient();
            stopReturned.set_value();
        });
        // Given the time to return, a stop that did not wait would have.
        EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    });
    executor_->runAll();
    stopper.join();
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"launch nil"});
    EXPECT_FALSE(facade()->isStarted());
    EXPECT_FALSE(VQCCDManager::sharedCCDManager()->isCCDStarted());
}

TEST_F(LaunchTest, SignedInLaunchReportsTheSetupResultAndIsStarted)
{
    ccd::GetSystemStateOutput state;
    state.mutable_players()->add_player()->set_user_id(42);
    for (int i = 0; i < 4; ++i) {
        ccdi_->script("CCDIGetSystemState", 0, state);
    }
    ccdi_->script("CCDIListLinkedDevices", -14120);
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    executor_->runAll();
    EXPECT_EQ(facade()->getUserId(), 42u);
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"launch -14120"});
    EXPECT_TRUE(facade()->isStarted());
}

TEST_F(LaunchTest, EngineStartFailureIsReportedAndLeavesTheFacadeStopped)
{
    ccdi_->script("ccdStartOrStop", -14187);
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    executor_->runAll();
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"launch -14187"});
    EXPECT_EQ(posted(), std::vector<std::string>{"error"});
    EXPECT_FALSE(facade()->isStarted());
    EXPECT_FALSE(facade()->isLaunching());
}

TEST_F(LaunchTest, TestTitleIsRefusedOnlyOnTheProductionDomain)
{
    ClientSettings::setForTesting(kProductionServiceDomain.key, fw::Value("Prod.Example.com"));
    scriptInfraDomain("https://prod.example.com/");
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("000000060400000C", "orvo", delegate_, &error));
    executor_->runAll();
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"launch -50001"});
    EXPECT_FALSE(facade()->isStarted());
    EXPECT_FALSE(VQCCDManager::sharedCCDManager()->isCCDStarted());

    scriptInfraDomain("https://test.example.com/");
    ASSERT_TRUE(launch("000000060400000C", "orvo", delegate_, &error));
    executor_->runAll();
    EXPECT_EQ(delegate_->events().back(), "launch nil");
    EXPECT_TRUE(facade()->isStarted());
}

TEST_F(LaunchTest, FailedActivationIsPublishedAfterTheLaunchResult)
{
    std::filesystem::remove(VQFilePathManager::getDocumentDirectory() + "/cc/iotp");
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
    executor_->runAll();
    const auto events = delegate_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "launch nil");
    EXPECT_EQ(events[1].substr(0, 10), "session 2/");
    EXPECT_FALSE(facade()->hasActivated());
}

TEST_F(LaunchTest, FacadeIsTheProcessViewWithItsServices)
{
    const auto created = facade();
    const auto view = ClientViews::facade();
    ASSERT_TRUE(view);
    EXPECT_EQ(view.get(), created.get());
    EXPECT_TRUE(facade()->getCloudFileAccess());
    EXPECT_EQ(view->getFileShare(), facade()->getFileShare());
    EXPECT_TRUE(facade()->getHttpService());
    EXPECT_TRUE(facade()->getDataAccessService() && facade()->getMessagingApi() && facade()->getRemoteControl() &&
                facade()->getJavaScriptBridge());
    EXPECT_EQ(view->getDataAccessService(), facade()->getDataAccessService());
    // The real services: before the launch they refuse with the layer's
    // not-started error and reach no engine.
    fw::ErrorPtr refused;
    EXPECT_FALSE(facade()->getDataAccessService()->getStoreContentsWithStoreId("s", &refused));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), -50003);
    const fw::ErrorPtr notSent = facade()->getMessagingApi()->sendUniDirMessageToDeviceId(2, fw::Data(std::string("x")));
    ASSERT_TRUE(notSent);
    EXPECT_EQ(notSent->code(), -50003);
    EXPECT_EQ(facade()->nextAppUpdateRequestId(), 131073);
}

// A download that runs until it is cancelled, counting the ones running.
class CancelledOnlyOperation final : public fw::Operation {
public:
    CancelledOnlyOperation(std::atomic<int>& started, std::atomic<int>& running) : started_(started), running_(running)
    {
    }
    void main() override
    {
        started_.fetch_add(1);
        running_.fetch_add(1);
        while (!isCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        running_.fetch_sub(1);
    }

private:
    std::atomic<int>& started_;
    std::atomic<int>& running_;
};

// The update downloads' queue runs five at a time, and a reset cancels the
// waiting ones and waits for the running ones to end.
TEST_F(LaunchTest, UpdateDownloadsRunFiveAtATimeAndTheResetEndsThem)
{
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::vector<std::shared_ptr<CancelledOnlyOperation>> downloads;
    for (int i = 0; i < 6; ++i) {
        downloads.push_back(std::make_shared<CancelledOnlyOperation>(started, running));
        ASSERT_TRUE(facade()->asyncAppUpdateQueue().addOperation(downloads.back()));
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (started.load() < 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(downloads[5]->isExecuting());

    executor_.reset(); // the facade queue runs by itself again
    YUBClientManager::resetForTesting();
    EXPECT_EQ(started.load(), 5);
    EXPECT_EQ(running.load(), 0);
    for (const auto& download : downloads) {
        EXPECT_TRUE(download->isCancelled());
    }
}

TEST(UrlHandlerTest, BothKitsAreOfferedTheUrlAndEitherMayHandleIt)
{
    const struct {
        bool kitOne;
        bool kitTwo;
        bool handled;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    const auto url = *fw::URL::fromString("app://sign-in?code=1");
    for (const auto& c : cases) {
        auto social = std::make_shared<RecordingSocialSignInManager>();
        social->kitOneHandles = c.kitOne;
        social->kitTwoHandles = c.kitTwo;
        YUBSocialSignInManager::install(social);
        EXPECT_EQ(YUBClientManager::sharedInstance()->handleURL(nullptr, url, "source", fw::Value()), c.handled);
        EXPECT_EQ(social->calls(), (std::vector<std::string>{"handleKitOneURL app://sign-in?code=1",
                                                             "handleKitTwoURL app://sign-in?code=1"}));
    }
    YUBSocialSignInManager::install(nullptr);
    YUBClientManager::resetForTesting();
}

} // namespace
} // namespace launch_test
