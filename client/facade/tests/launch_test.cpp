#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_log.h"
#include "client_settings.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"
#include "local_service_fake.h"
#include "recording_ccdi.h"
#include "recording_social_sign_in.h"
#include "recording_web_services.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_client_manager.h"

namespace launch_test {
namespace {

// Keeps what the facade tells its delegate.
class RecordingDelegate final : public YUBClientDelegate {
public:
    void didFinishLaunchingWithError(YUBClientManager&, const fw::ErrorPtr& error) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back(error ? "launch " + std::to_string(error->code()) : "launch nil");
    }
    void didChangeUserSession(YUBClientManager&, const std::shared_ptr<YUBUserSession>& session) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back("session " + std::to_string(session->status()) + "/" + std::to_string(session->reason()));
    }
    void didFindSdkUpdate(YUBClientManager&, int32_t result) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back("sdk " + std::to_string(result));
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The facade over the real engine manager, which talks to the recording
// engine port and the local-service stand-in; the facade's queue runs only
// when the test says so.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json",
                                         R"({"CFBundleShortVersionString": "3.10.1"})"));
        VQFilePathManager::resetForTesting();
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        VQCCDManager::resetForTesting({ccdi_, std::make_shared<RecordingOPSCommander>(),
                                       std::make_shared<RecordingDocsCommander>(),
                                       std::make_shared<RecordingVQLCommander>()});
        const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", std::to_string(service_.port())));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", service_.credential()));
        fw::NotificationCenter::defaultCenter()->addObserverForName(
            YUBDidFinishLaunchingWithError, nullptr, [this](const fw::Notification& note) {
                std::lock_guard lock(postedLock_);
                posted_.push_back(note.userInfo.count(YUBErrorKey) != 0 ? "error" : "nil");
            });
    }
    void TearDown() override
    {
        executor_.reset();
        YUBClientManager::resetForTesting();
        VQCCDManager::resetForTesting();
        ClientSettings::resetForTesting();
        VQFilePathManager::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        client_log::resetForTesting();
    }

    std::shared_ptr<YUBClientManager> facade() { return YUBClientManager::sharedInstance(); }
    bool launch(const std::optional<std::string>& title, const std::optional<std::string>& partner,
                std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error)
    {
        return facade()->launchYubClientWithTitleId(title, partner, std::nullopt, std::nullopt, delegate, error);
    }
    std::vector<std::string> posted()
    {
        std::lock_guard lock(postedLock_);
        return posted_;
    }
    void scriptInfraDomain(const std::string& url)
    {
        ccd::GetInfraHttpInfoOutput output;
        output.set_url_prefix(url);
        output.set_service_ticket("t");
        output.set_session_handle("h");
        ccdi_->script("CCDIGetInfraHttpInfo", 0, output);
    }

    fw::testing::Screen screen_;
    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop mainLoop_;
    localsvc::LocalServiceFake service_;
    std::shared_ptr<RecordingCcdi> ccdi_ = std::make_shared<RecordingCcdi>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::optional<fw::testing::SerialExecutor> executor_{std::in_place,
                                                         std::vector<std::string>{YUBClientManager::kQueueLabel}};
    std::mutex postedLock_;
    std::vector<std::string> posted_;
};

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
    EXPECT_EQ(facade()->nextAppUpdateRequestId(), 131073);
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
