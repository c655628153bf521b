// Engine notifications reaching the application: public notifications and
// optional delegate calls, the sign-in's account summary and the session it
// publishes, the sign-out's clean-up, and the update thread the foreground
// and the network start.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_events_fixture.h"
#include "fw_security.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_user_defaults.h"
#include "vq_reachability.h"
#include "yub_account_screens.h"
#include "yub_ccdi_notifications.h"
#include "yub_keychain.h"
#include "yub_mediator.h"

namespace engine_events_test {
namespace {

// "name {key=value, ...}" of a public notification, numbers and texts only.
std::string summary(const fw::Notification& note)
{
    std::string text = note.name + " {";
    bool first = true;
    for (const auto& [key, value] : note.userInfo) {
        text += (first ? "" : ", ") + key + "=" + value.stringValue();
        first = false;
    }
    return text + "}";
}

const std::vector<std::string> kPublicNames = {
    YUBDidChangeDeviceConnectionState, YUBDidChangeDriveConnectionState, YUBDidChangeDeviceStatus,
    YUBDidChangeDriveStatus,           YUBDidChangeSyncStatus,           YUBDidChangeDatesetContent,
    YUBDidChangeCloudFilesContent,     YUBDidReceiveEndpointMessage,
};

std::vector<std::string> publicPosts(const fw::testing::NotificationRecorder& recorder)
{
    std::vector<std::string> posts;
    for (const auto& entry : recorder.entries()) {
        posts.push_back(summary(entry.notification));
    }
    return posts;
}

std::shared_ptr<VQDevice> deviceRecord(uint64_t id, int32_t state)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(id);
    device->setConnectionState(state);
    return device;
}

using EngineEvents = EngineEventsTest;

TEST_F(EngineEvents, BeforeTheEngineRunsOnlyTheLogLineIsWritten)
{
    // The launch passes its checks (observers registered) but the engine
    // does not start.
    ccdi_->script("ccdStartOrStop", -14187);
    const auto delegate = std::make_shared<ForwardingDelegate>(kAllOptionalMethods);
    fw::ErrorPtr error;
    ASSERT_TRUE(launch(kTitleType1, "orvo", delegate, &error));
    executor_->runAll();
    ASSERT_FALSE(VQCCDManager::sharedCCDManager()->isCCDStarted());
    fw::testing::NotificationRecorder recorder(
        {YUBDidChangeUserSession, YUBDidChangeDeviceConnectionState, YUBDidChangeDriveConnectionState,
         YUBDidChangeDeviceStatus, YUBDidChangeDriveStatus, YUBDidChangeSyncStatus, YUBDidChangeDatesetContent,
         YUBDidChangeCloudFilesContent, YUBDidReceiveEndpointMessage, VQNotificationShowFirstRunPage});
    const char* engine[] = {VQNotificationUserLogin,           VQNotificationUserLogout,
                            VQNotificationAllDeviceChange,     VQNotificationDeviceChange,
                            VQNotificationAllDeviceStatusChange, VQNotificationDeviceStatusChange,
                            VQNotificationSyncFeatureStatusChange, VQNotificationDatasetContentChange,
                            VQNotificationCloudFilesContentChange, VQNotificationEndpointMessageReceived};
    const auto before = client_log::textForTesting();
    for (const char* name : engine) {
        post(name, {{"userId", fw::Value(7)}, {"syncFeature", fw::Value(1)}, {"data", fw::Value("hi")}});
    }
    mainLoop_.drain();
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_TRUE(delegate->calls().empty());
    // The facade's own lines (the engine manager logs the same text for its
    // own handlers).
    std::istringstream logged(client_log::textForTesting().substr(before.size()));
    size_t lines = 0;
    for (std::string line; std::getline(logged, line);) {
        lines += line.find("YUBClientManager") != std::string::npos &&
                 line.find("CCD is not setup complete. Not to update.") != std::string::npos;
    }
    EXPECT_EQ(lines, std::size(engine));
    EXPECT_EQ(ccdi_->count("CCDIGetSystemState"), 0u);
}

TEST_F(EngineEvents, EachEngineEventBecomesItsPublicNotificationAndTheDelegatesOptionalCall)
{
    struct Case {
        const char* engine;
        fw::Dictionary info;
        std::string posted;
        std::string called; // empty: no delegate call
    };
    const Case cases[] = {
        {VQNotificationAllDeviceChange,
         {{"deviceId", fw::Value(5)}, {"device", fw::Value::object(deviceRecord(18446744073709551615ull, 3))}},
         "YUBDidChangeDeviceConnectionState {YUBDeviceConnectionState=3, YUBDeviceId=18446744073709551615}",
         "device connection 3 18446744073709551615"},
        {VQNotificationDeviceChange, {{"device", fw::Value::object(deviceRecord(9, 2))}},
         "YUBDidChangeDriveConnectionState {YUBDeviceConnectionState=2, YUBDeviceId=9}", "drive connection 2 9"},
        // No record: state 0, device id 0.
        {VQNotificationAllDeviceChange, {{"deviceId", fw::Value(5)}, {"state", fw::Value(2)}},
         "YUBDidChangeDeviceConnectionState {YUBDeviceConnectionState=0, YUBDeviceId=0}", "device connection 0 0"},
        {VQNotificationAllDeviceStatusChange, {{"deviceId", fw::Value(11u)}, {"changeType", fw::Value(2)}},
         "YUBDidChangeDeviceStatus {YUBDeviceId=11, YUBDeviceStatuChangeType=2}", "device status 11 2"},
        {VQNotificationDeviceStatusChange, {{"deviceId", fw::Value(12u)}},
         "YUBDidChangeDriveStatus {YUBDeviceId=12, YUBDeviceStatuChangeType=0}", "drive status 12 0"},
        {VQNotificationSyncFeatureStatusChange, {{"syncFeature", fw::Value(40)}, {"VQFieldFeatureSyncStatus", fw::Value(1)}},
         "YUBDidChangeSyncStatus {YUBSyncFeature=40, YUBSyncStatus=1}", "sync 1 40"},
        {VQNotificationDatasetContentChange, {{"datasetId", fw::Value(9223372036854775809ull)}, {"datasetType", fw::Value(3)}},
         "YUBDidChangeDatesetContent {YUBDatasetId=9223372036854775809}", "dataset 9223372036854775809"},
        {VQNotificationCloudFilesContentChange, {{"datasetId", fw::Value(77u)}},
         "YUBDidChangeCloudFilesContent {YUBDatasetId=77}", "cloud files 77"},
        {VQNotificationEndpointMessageReceived, {{"data", fw::Value("{\"wake\":1}")}},
         "YUBDidReceiveEndpointMessage {YUBMessage={\"wake\":1}}", "message {\"wake\":1}"},
        // No "data" text: logged, not forwarded.
        {VQNotificationEndpointMessageReceived, {{"data", fw::Value(5)}}, "", ""},
    };
    // A delegate with every optional method, then one with none: the public
    // notifications are posted for both.
    for (const uint32_t methods : {kAllOptionalMethods, 0u}) {
        SCOPED_TRACE(methods);
        const auto delegate = std::make_shared<ForwardingDelegate>(methods);
        start(delegate);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.posted);
            fw::testing::NotificationRecorder recorder(kPublicNames);
            delegate->clear();
            post(c.engine, c.info);
            // Posted and called on the posting thread, before the post returns.
            EXPECT_EQ(publicPosts(recorder), c.posted.empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{c.posted});
            const bool expectCall = methods != 0 && !c.called.empty();
            EXPECT_EQ(delegate->calls(), expectCall ? std::vector<std::string>{c.called} : std::vector<std::string>{});
        }
        facade()->stopYubClient();
    }
}

TEST_F(EngineEvents, SyncStatusReachesTheDelegateOnlyForTheServiceTypesFeatures)
{
    const struct {
        const char* title;
        bool called;
    } cases[] = {{kTitleType2, false}, {kTitleType1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto delegate = std::make_shared<ForwardingDelegate>(kAllOptionalMethods);
        start(delegate, c.title);
        fw::testing::NotificationRecorder recorder({YUBDidChangeSyncStatus});
        post(VQNotificationSyncFeatureStatusChange,
             {{"syncFeature", fw::Value(40)}, {"VQFieldFeatureSyncStatus", fw::Value(2)}});
        EXPECT_EQ(recorder.count(YUBDidChangeSyncStatus), 1u);
        EXPECT_EQ(delegate->calls(), c.called ? std::vector<std::string>{"sync 2 40"} : std::vector<std::string>{});
        facade()->stopYubClient();
    }
}

// A mediator that keeps the completions it is given, for the test to run.
class HoldingMediator final : public YUBMediator {
public:
    void requestNavigationWithTag(int64_t tag, bool animated, const fw::Dictionary&,
                                  std::function<void()> completion) override
    {
        std::lock_guard lock(mutex);
        requests.push_back(std::to_string(tag) + (animated ? " animated" : ""));
        if (completion) {
            completions.push_back(std::move(completion));
        }
    }
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::function<void()>> completions;
};

class SignInOutTest : public EngineEventsTest {
protected:
    static std::string group() { return fw::security::Keychain_GetConfig().bundleSeedId + ".sharePreference"; }
    static std::optional<std::string> stored(const char* identifier)
    {
        fw::security::Query query;
        query.accessGroup = group();
        query.generic = identifier;
        fw::security::GenericPassword item;
        if (fw::security::Keychain_CopyMatching(query, &item) != fw::security::errSecSuccess) {
            return std::nullopt;
        }
        return item.account;
    }
    static std::string profileImage() { return VQFilePathManager::getYubDirectory() + "/profileImage.jpg"; }
    void scriptProfile(const std::string& body)
    {
        ccd::InfraHttpRequestOutput output;
        output.set_response_code(200);
        output.set_response_data(body);
        ccdi_->script("CCDIInfraHttpRequest", 0, output);
    }

    static void signIn(uint64_t userId) { post(VQNotificationUserLogin, {{"userId", fw::Value(userId)}}); }
    static void signOut(uint64_t userId)
    {
        post(VQNotificationUserLogout, {{"userId", fw::Value(userId)}, {"reason", fw::Value(2)}});
    }
    // "user status/reason" of each session notice, in order.
    static std::vector<std::string> sessions(const fw::testing::NotificationRecorder& recorder)
    {
        std::vector<std::string> found;
        for (const auto& entry : recorder.entries(YUBDidChangeUserSession)) {
            const auto key = entry.notification.userInfo.find(YUBUserSessionKey);
            const auto session =
                key == entry.notification.userInfo.end() ? nullptr : key->second.asObject<YUBUserSession>();
            found.push_back(session ? "session " + std::to_string(session->userId()) + " " +
                                          std::to_string(session->status()) + "/" + std::to_string(session->reason())
                                    : "no session");
        }
        return found;
    }

    static constexpr const char* kAccountItems[] = {"userAccountFullName", "userAccountEmail", "userAccountCountry",
                                                    "userProfileUrl"};
};

// Holds the thread that reaches it until the test opens it.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void waitUntilReached()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reached_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

TEST_F(SignInOutTest, SignInWhileTheAccountScreensShowPublishesAfterThePopToTheirRoot)
{
    auto mediator = std::make_shared<HoldingMediator>();
    YUBMediator::installMaker([mediator](const std::shared_ptr<fw::ui::ViewController>&) { return mediator; });
    const auto delegate = std::make_shared<ForwardingDelegate>(0);
    start(delegate);
    ASSERT_FALSE(facade()->presentLoginViewControllerOnViewController(std::make_shared<fw::ui::ViewController>(),
                                                                      false));
    ASSERT_EQ(facade()->mediator(), mediator);
    mediator->requests.clear();

    // The engine signs user 42 in.
    scriptAccount(42);
    scriptProfile(R"({"firstName": "Ann", "lastName": "Lee", "countryCode": "TW"})");
    fw::testing::NotificationRecorder recorder({VQNotificationShowFirstRunPage, YUBDidChangeUserSession});
    post(VQNotificationUserLogin, {{"userId", fw::Value(42u)}});

    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->dictionaryForKey("VQUserDefaultKeyAccountInfo"),
              (fw::Dictionary{{"userId", fw::Value(42u)}, {"userName", fw::Value("ann@example.com")}}));
    EXPECT_EQ(recorder.count(VQNotificationShowFirstRunPage), 1u);
    // A missing e-mail becomes the account's user name.
    EXPECT_EQ(stored("userAccountFullName"), "Ann Lee");
    EXPECT_EQ(stored("userAccountEmail"), "ann@example.com");
    EXPECT_EQ(stored("userAccountCountry"), "TW");
    EXPECT_EQ(recorder.count(YUBDidChangeUserSession), 0u);

    // First pass: the screens are asked back to their root, nothing published.
    mainLoop_.drain();
    EXPECT_EQ(mediator->requests, std::vector<std::string>{"3"});
    ASSERT_EQ(mediator->completions.size(), 1u);
    EXPECT_EQ(recorder.count(YUBDidChangeUserSession), 0u);
    // The screens are back: the session goes out on the next pass.
    mediator->completions.front()();
    EXPECT_EQ(recorder.count(YUBDidChangeUserSession), 0u);
    mainLoop_.drain();
    EXPECT_EQ(recorder.count(YUBDidChangeUserSession), 1u);
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{"session 42 0/0"});
    EXPECT_FALSE(facade()->mediator());
    YUBMediator::installMaker(nullptr);
}

TEST_F(SignInOutTest, SignInWithoutAccountOrProfile)
{
    const auto delegate = std::make_shared<ForwardingDelegate>(0);
    start(delegate);
    fw::testing::NotificationRecorder recorder({VQNotificationShowFirstRunPage});
    // No account after the refresh: only the session (no screens: one
    // block queues the other).
    post(VQNotificationUserLogin, {{"userId", fw::Value(42u)}});
    mainLoop_.drain();
    EXPECT_EQ(recorder.count(VQNotificationShowFirstRunPage), 0u);
    EXPECT_FALSE(fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyAccountInfo"));
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{"session 42 0/0"});

    // An account whose profile cannot be read: the keychain keeps its items.
    YUBKeychainItemWrapper("userAccountFullName", group()).setObject(fw::Value("Old Name"), kSecAttrAccount);
    ccd::GetSystemStateOutput state;
    state.mutable_players()->add_player()->set_user_id(43);
    for (int i = 0; i < 32; ++i) {
        ccdi_->script("CCDIGetSystemState", 0, state);
    }
    ccdi_->script("CCDIInfraHttpRequest", -14120);
    post(VQNotificationUserLogin, {{"userId", fw::Value(43u)}});
    mainLoop_.drain();
    EXPECT_EQ(recorder.count(VQNotificationShowFirstRunPage), 1u);
    EXPECT_EQ(stored("userAccountFullName"), "Old Name");
    EXPECT_EQ(delegate->calls().back(), "session 43 0/0");
}

// A sign-in stores the account and publishes its session after its set-up
// and profile fetch; a sign-out or a newer sign-in that came first makes it
// stale.
enum class Step {
    signIn42,            // the engine signs user 42 in on this thread
    signIn42HeldInFetch, // ... on its event thread, which stays in the profile fetch
    signIn42HeldInSetUp, // ... which stays in its account refresh
    release,             // the held call answers; the event thread ends
    signIn43,
    signOut42,
    drain,         // the main queue runs
    screensAtRoot, // the account screens are back at their root
};

struct SessionOrder {
    const char* name;
    bool screensShow;
    std::vector<Step> steps;
    std::vector<std::string> published;
    // First-run notices posted.
    size_t firstRunPages;
    // The account info in the user defaults and the profile in the keychain
    // are there at the end.
    bool accountStored;
    // How often the account screens were asked back to their root.
    size_t rootRequests = 0;
};

void PrintTo(const SessionOrder& c, std::ostream* os)
{
    *os << c.name;
}

class SessionOrderTest : public SignInOutTest, public ::testing::WithParamInterface<SessionOrder> {};

TEST_P(SessionOrderTest, AStaleSignInStoresAndPublishesNothing)
{
    const SessionOrder& c = GetParam();
    auto mediator = std::make_shared<HoldingMediator>();
    YUBMediator::installMaker([mediator](const std::shared_ptr<fw::ui::ViewController>&) { return mediator; });
    const auto delegate = std::make_shared<ForwardingDelegate>(0);
    start(delegate);
    if (c.screensShow) {
        ASSERT_FALSE(
            facade()->presentLoginViewControllerOnViewController(std::make_shared<fw::ui::ViewController>(), false));
        ASSERT_EQ(facade()->mediator(), mediator);
        mediator->requests.clear();
    }
    scriptAccount(42);
    // One answer for each sign-in's fetch.
    for (int i = 0; i < 2; ++i) {
        scriptProfile(R"({"firstName": "Ann", "lastName": "Lee", "countryCode": "TW"})");
    }
    Gate gate;
    std::thread events;
    const auto holdSignIn = [&](const char* call) {
        ccdi_->during(call, [&gate] { gate.pass(); });
        events = std::thread([] { signIn(42); });
        gate.waitUntilReached();
    };
    fw::testing::NotificationRecorder recorder({YUBDidChangeUserSession, VQNotificationShowFirstRunPage});
    for (const Step step : c.steps) {
        switch (step) {
        case Step::signIn42:
            signIn(42);
            break;
        case Step::signIn42HeldInFetch:
            holdSignIn("CCDIInfraHttpRequest");
            break;
        case Step::signIn42HeldInSetUp:
            holdSignIn("CCDIGetSystemState");
            break;
        case Step::release:
            gate.open();
            events.join();
            break;
        case Step::signIn43:
            signIn(43);
            break;
        case Step::signOut42:
            signOut(42);
            break;
        case Step::drain:
            mainLoop_.drain();
            break;
        case Step::screensAtRoot: {
            std::vector<std::function<void()>> completions;
            {
                std::lock_guard lock(mediator->mutex);
                completions.swap(mediator->completions);
            }
            for (const auto& completion : completions) {
                completion();
            }
            break;
        }
        }
    }
    EXPECT_EQ(delegate->calls(), c.published);
    EXPECT_EQ(sessions(recorder), c.published);
    EXPECT_EQ(mediator->requests.size(), c.rootRequests);
    EXPECT_EQ(recorder.count(VQNotificationShowFirstRunPage), c.firstRunPages);
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyAccountInfo").has_value(),
              c.accountStored);
    for (const char* identifier : {"userAccountFullName", "userAccountEmail", "userAccountCountry"}) {
        EXPECT_EQ(stored(identifier).has_value(), c.accountStored) << identifier;
    }
    YUBMediator::installMaker(nullptr);
}

using enum Step;
INSTANTIATE_TEST_SUITE_P(
    SignInOut, SessionOrderTest,
    ::testing::Values(
        // The order the application sees when nothing overlaps stays as it was.
        SessionOrder{"SignedOutAfterTheSessionWentOut",
                     false,
                     {signIn42, drain, signOut42, drain},
                     {"session 42 0/0", "session 42 1/2"},
                     1,
                     false},
        // The first-run notice went before the sign-out began; the profile
        // that comes after it is not stored.
        SessionOrder{"SignedOutDuringTheProfileFetch",
                     false,
                     {signIn42HeldInFetch, signOut42, release, drain},
                     {"session 42 1/2"},
                     1,
                     false},
        SessionOrder{"SignedInAgainDuringTheProfileFetch",
                     false,
                     {signIn42HeldInFetch, signIn43, release, drain},
                     {"session 43 0/0"},
                     2,
                     true},
        // Nothing of the sign-in the sign-out ended is stored or announced.
        SessionOrder{"SignedOutDuringTheSetUp",
                     false,
                     {signIn42HeldInSetUp, signOut42, release, drain},
                     {"session 42 1/2"},
                     0,
                     false},
        SessionOrder{"SignedInAgainDuringTheSetUp",
                     false,
                     {signIn42HeldInSetUp, signIn43, release, drain},
                     {"session 43 0/0"},
                     1,
                     true},
        SessionOrder{
            "SignedOutBeforeTheMainQueueRan", false, {signIn42, signOut42, drain}, {"session 42 1/2"}, 1, false},
        SessionOrder{
            "SignedInAgainBeforeTheMainQueueRan", false, {signIn42, signIn43, drain}, {"session 43 0/0"}, 2, true},
        // A stale sign-in leaves the account screens as they are.
        SessionOrder{"SignedOutBeforeTheAccountScreensWereAskedBack",
                     true,
                     {signIn42, signOut42, drain},
                     {"session 42 1/2"},
                     1,
                     false,
                     0},
        SessionOrder{"SignedOutWhileTheAccountScreensGoBackToTheirRoot",
                     true,
                     {signIn42, drain, signOut42, screensAtRoot, drain},
                     {"session 42 1/2"},
                     1,
                     false,
                     1}),
    [](const ::testing::TestParamInfo<SessionOrder>& info) { return std::string(info.param.name); });

TEST_F(SignInOutTest, SignOutClearsTheAccountAndRefreshesItOnlyForReasonSix)
{
    startPushService();
    const struct {
        int32_t reason;
        bool refreshes;
    } cases[] = {{6, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto delegate = std::make_shared<ForwardingDelegate>(0);
        start(delegate, kTitleType1, 42);
        const auto navigation =
            fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        ASSERT_FALSE(facade()->pushAccountViewControllerOnNavigationController(navigation, false));
        mainLoop_.drain();
        ASSERT_EQ(navigation->viewControllers().size(), 2u);
        for (const char* identifier : kAccountItems) {
            YUBKeychainItemWrapper(identifier, group()).setObject(fw::Value(std::string("Ann ") + identifier),
                                                                  kSecAttrAccount);
        }
        ASSERT_TRUE(zaz::test::WriteFile(profileImage(), "jpeg"));
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(fw::Dictionary{{"userId", fw::Value(42u)}}),
                                                            "VQUserDefaultKeyAccountInfo");
        facade()->setPushRegistrationId(std::string("reg-7"));
        facade()->setPushRegistrationAppName(std::string("Photos"));
        scriptInfraDomains(1);
        const size_t pushCalls = push_.calls().size();
        const size_t stateQueries = ccdi_->count("CCDIGetSystemState");

        post(VQNotificationUserLogout, {{"userId", fw::Value(42u)}, {"reason", fw::Value(c.reason)}});

        EXPECT_FALSE(fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyAccountInfo"));
        const auto calls = push_.calls();
        ASSERT_EQ(calls.size(), pushCalls + 1);
        EXPECT_EQ(calls.back().method, "DELETE");
        EXPECT_EQ(calls.back().path, "/notifications/v1/registrations/reg-7");
        EXPECT_EQ(calls.back().appName, "Photos");
        EXPECT_FALSE(facade()->pushRegistrationId());
        EXPECT_EQ(facade()->pushRegistrationAppName(), "Photos");
        EXPECT_EQ(social_->calls(), (std::vector<std::string>{"signOutKitOne", "signOutKitTwo"}));
        for (const char* identifier : kAccountItems) {
            EXPECT_FALSE(stored(identifier)) << identifier;
        }
        EXPECT_FALSE(std::filesystem::exists(profileImage()));
        EXPECT_EQ(ccdi_->count("CCDIGetSystemState") > stateQueries, c.refreshes);
        EXPECT_TRUE(delegate->calls().empty());

        mainLoop_.drain();
        EXPECT_EQ(delegate->calls(), std::vector<std::string>{"session 42 1/" + std::to_string(c.reason)});
        EXPECT_FALSE(facade()->accountVC());
        EXPECT_EQ(navigation->viewControllers().size(), 1u);
        facade()->stopYubClient();
        social_ = std::make_shared<RecordingSocialSignInManager>();
    }
}

TEST_F(SignInOutTest, FacadeLogoutRemovesTheTracesOnceThroughTheEnginesNotification)
{
    const auto delegate = std::make_shared<ForwardingDelegate>(0);
    start(delegate, kTitleType1, 42);
    ASSERT_FALSE(facade()->logout());
    EXPECT_EQ(social_->calls(), (std::vector<std::string>{"signOutKitOne", "signOutKitTwo"}));
    mainLoop_.drain();
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{"session 42 1/2"});
}

TEST_F(EngineEvents, ForegroundAndNetworkStartAtMostOneUpdateThread)
{
    const auto delegate = std::make_shared<ForwardingDelegate>(0);
    start(delegate);
    network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
    // Each re-check activates the application once.
    const auto activations = [this] { return localRequests("/self/v1/activate"); };
    const size_t before = activations();
    HeldThread running;
    ASSERT_TRUE(running.start(*facade()));
    facade()->setHasChecked(true);
    post(fw::ui::ApplicationWillEnterForegroundNotification);
    post(fw::ui::ApplicationWillEnterForegroundNotification);
    EXPECT_FALSE(facade()->hasChecked());
    EXPECT_FALSE(facade()->hasActivated());
    running.release();
    // No re-check was started behind the running thread.
    EXPECT_EQ(activations(), before);

    // A network change in the background starts nothing: the slot stays free.
    const auto reach = VQCCDManager::sharedCCDManager()->internetReach();
    ASSERT_TRUE(reach);
    fw::ui::Application::sharedApplication()->setApplicationStateForTesting(fw::ui::ApplicationState::background);
    fw::NotificationCenter::defaultCenter()->postNotificationName(kVQNetworkReachabilityChangedNotification, reach);
    HeldThread probe;
    EXPECT_TRUE(probe.start(*facade()));
    probe.release();
    EXPECT_EQ(activations(), before);
    // In the foreground it starts the re-check, which activates.
    fw::ui::Application::sharedApplication()->setApplicationStateForTesting(fw::ui::ApplicationState::active);
    fw::NotificationCenter::defaultCenter()->postNotificationName(kVQNetworkReachabilityChangedNotification, reach);
    ASSERT_TRUE(mainLoop_.drainUntil([&] { return activations() == before + 1; }));
}

TEST_F(EngineEvents, BackgroundTurnsTheForegroundModeOffOnTheFacadeQueue)
{
    const auto delegate = std::make_shared<ForwardingDelegate>(0);
    start(delegate);
    const size_t modes = ccdi_->count("CCDIUpdateAppState");
    post(fw::ui::ApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(ccdi_->count("CCDIUpdateAppState"), modes);
    executor_->runAll();
    EXPECT_EQ(ccdi_->count("CCDIUpdateAppState"), modes + 1);
}

TEST_F(EngineEvents, ObserversAreRegisteredOncePerProcess)
{
    const auto delegate = std::make_shared<ForwardingDelegate>(kAllOptionalMethods);
    start(delegate);
    // A second launch after a stop registers nothing again.
    facade()->stopYubClient();
    fw::ErrorPtr error;
    ASSERT_TRUE(launch(kTitleType1, "orvo", delegate, &error));
    executor_->runAll();
    mainLoop_.drain();
    fw::testing::NotificationRecorder recorder({YUBDidChangeCloudFilesContent});
    post(VQNotificationCloudFilesContentChange, {{"datasetId", fw::Value(3u)}});
    EXPECT_EQ(recorder.count(YUBDidChangeCloudFilesContent), 1u);
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{"cloud files 3"});
}

} // namespace
} // namespace engine_events_test
