#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "facade_fixture.h"
#include "fw_user_defaults.h"
#include "recording_event_report.h"
#include "yub_event_report_manager.h"

namespace update_check_test {
namespace {

// "title|message|button,button|tag"
std::string describe(const fw::ui::AlertView& alert)
{
    std::string buttons;
    for (int64_t i = 0; i < alert.numberOfButtons(); ++i) {
        buttons += (i != 0 ? "," : "") + alert.buttonTitleAtIndex(i).value_or("");
    }
    return alert.title() + "|" + alert.message() + "|" + buttons + "|" + std::to_string(alert.tag());
}

// Waits for `pred` without running the main queue.
bool waitOffMain(const std::function<bool()>& pred)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds a check thread until the test opens it; owned by the thread's body.
struct Gate {
    std::mutex lock;
    std::condition_variable signal;
    bool open = false;
    bool done = false;
};

class UpdateCheckTest : public facade_test::FacadeTest {
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        YUBEventReportManager::install(events_);
        fw::NotificationCenter::defaultCenter()->addObserverForName(
            YUBDidFindSdkUpdate, nullptr, [this](const fw::Notification& note) {
                std::lock_guard lock(postedLock_);
                const auto info = note.userInfo.find(YUBUpdateInfoKey);
                posted_.push_back("sdk " + (info != note.userInfo.end() ? std::to_string(info->second.intValue()) : "-"));
            });
    }
    void TearDown() override
    {
        FacadeTest::TearDown();
        YUBEventReportManager::install(nullptr);
    }

    void scriptCheck(int32_t code, uint64_t mask = 0, const std::string& latest = "9.0")
    {
        ccd::SWUpdateCheckOutput output;
        output.set_update_mask(mask);
        output.set_latest_app_version(latest);
        ccdi_->script("CCDISWUpdateCheck", code, output);
    }
    void useWifi()
    {
        network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
    }
    // A launch without network: started, no check made.
    void start()
    {
        fw::ErrorPtr error;
        ASSERT_TRUE(facade()->launchYubClientWithTitleId("6254532821138854", "orvo", std::string("app-guid"),
                                                         std::string("app-secret"), delegate_, &error));
        executor_->runAll();
        ASSERT_TRUE(facade()->isStarted());
    }
    std::vector<std::string> visible()
    {
        mainLoop_.drain();
        std::vector<std::string> shown;
        for (const auto& alert : screen_.visibleAlerts()) {
            shown.push_back(describe(*alert));
        }
        return shown;
    }
    void dismissAll()
    {
        for (const auto& alert : screen_.visibleAlerts()) {
            alert->dismissWithClickedButtonIndex(-1, false);
        }
        mainLoop_.drain();
    }
    bool visibleWithTitle(const std::string& title)
    {
        const auto alerts = screen_.visibleAlerts();
        return std::any_of(alerts.begin(), alerts.end(), [&](const auto& alert) { return alert->title() == title; });
    }

    std::shared_ptr<RecordingEventReportManager> events_ = std::make_shared<RecordingEventReportManager>();
};

TEST_F(UpdateCheckTest, CheckResultFollowsTheEngineCodeAndMask)
{
    start();
    const struct {
        int32_t code;
        uint64_t mask;
        int32_t result;
    } cases[] = {
        {-31399, 0, 3}, {-30013, 0, 3}, {-14325, 0, 3}, {-9096, 0, 0},
        {-9032, 0, 0},  {-14120, 2, 0}, {0, 2, 2},      {0, 1, 1},    {0, 0, 0},
    };
    for (const auto& c : cases) {
        scriptCheck(c.code, c.mask);
        fw::ErrorPtr error;
        EXPECT_EQ(facade()->checkAppUpdateInfoWithCache(true, &error), c.result) << c.code;
        EXPECT_EQ(error ? error->code() : 0, c.code);
        // The latest version is kept only from an answer.
        EXPECT_EQ(facade()->appLatestVersion(),
                  c.code == 0 && c.mask != 0 ? std::optional<std::string>("9.0") : std::nullopt)
            << c.code;
    }
    const auto app = ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck").back();
    EXPECT_EQ(app.app_guid(), "app-guid");
    EXPECT_EQ(app.app_version(), "3.10.1");
    EXPECT_FALSE(app.update_cache());
    EXPECT_EQ(app.partner_password(), "app-secret");
    EXPECT_EQ(app.sdk_version(), "3.10.1.2000");

    // The layer asks under its own identity, the password from the settings.
    ClientSettings::setForTesting(kLayerUpdatePartnerPassword.key, fw::Value("configuredsecret"));
    scriptCheck(0, 8);
    EXPECT_EQ(facade()->checkSdkUpdateInfoWithError(nullptr), 2);
    const auto layer = ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck").back();
    EXPECT_EQ(layer.app_guid(), "7c41e0a9-5d26-4f70-b9e2-3a58c17d6e04");
    EXPECT_EQ(layer.app_version(), "3.10.1.2000");
    EXPECT_EQ(layer.partner_id(), "orvo");
    EXPECT_EQ(layer.partner_password(), "configuredsecret");
    EXPECT_FALSE(layer.update_cache());
    EXPECT_EQ(client_log::textForTesting().find("configuredsecret"), std::string::npos);
}

TEST_F(UpdateCheckTest, UpdateAlertFollowsTheOutcomeAndTheTag)
{
    const struct {
        int64_t errorCode;
        int32_t info;
        int64_t tag;
        std::vector<std::string> alerts;
    } cases[] = {
        {-14325, 3, 11, {"Error|The id is invalid.|STRING_EXIT|11"}},
        {-9032, 0, 11, {"|STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK|STRING_OK|0"}},
        {-9032, 0, 12, {}},
        {-14325, 3, 12, {}},
        {0, 3, 12, {"Error|The id is invalid.|STRING_EXIT|12"}},
        {0, 2, 12, {"STRING_NEW_UPDATES_FOUND|STRING_CRITICAL_UPDATE_MSG|STRING_EXIT,STRING_INSTALL|12"}},
        {0, 1, 11, {"STRING_NEW_UPDATES_FOUND|STRING_OPTIONAL_UPDATE_MSG|STRING_SKIP,STRING_INSTALL|11"}},
        {0, 0, 11, {"|STRING_NO_UPDATES_MSG|STRING_OK|11"}},
        {0, 0, 12, {}},
    };
    for (const auto& c : cases) {
        const auto error = c.errorCode != 0 ? YUBErrorManager::errorWithErrorCode(c.errorCode) : nullptr;
        facade()->showAlertViewForUpdateByError(error, c.info, c.tag);
        EXPECT_EQ(visible(), c.alerts) << c.errorCode << " " << c.info << " " << c.tag;
        dismissAll();
    }

    // From another thread the alert comes from the main queue.
    std::thread([facade = facade()] { facade->showAlertViewForUpdateByError(nullptr, 2, 12); }).join();
    EXPECT_EQ(visible().size(), 1u);
    // A second update alert takes the first one's place.
    facade()->showAlertViewForUpdateByError(nullptr, 0, 11);
    EXPECT_EQ(visible(), std::vector<std::string>{"|STRING_NO_UPDATES_MSG|STRING_OK|11"});
}

TEST_F(UpdateCheckTest, SkippedVersionIsQuietOnlyForTheAutomaticChecks)
{
    facade()->setAppLatestVersion(std::string("9.0"));
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value("9.0"), YUBClientManager::kSkippedVersionKey);
    facade()->showAlertViewForUpdateByError(nullptr, 1, 12);
    EXPECT_TRUE(visible().empty());
    facade()->showAlertViewForUpdateByError(nullptr, 1, 11);
    EXPECT_EQ(visible().size(), 1u);
    dismissAll();
    facade()->setAppLatestVersion(std::string("9.1"));
    facade()->showAlertViewForUpdateByError(nullptr, 1, 12);
    EXPECT_EQ(visible().size(), 1u);
}

TEST_F(UpdateCheckTest, SkipAsksWhetherToRemindAndOnlyYesStoresTheVersion)
{
    const struct {
        int64_t tag;
        const char* answer;
        std::optional<std::string> stored;
    } cases[] = {
        {12, "STRING_YES", "9.0"},
        {12, "STRING_NO", std::nullopt},
        {11, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        fw::UserDefaults::resetForTesting();
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey(YUBClientManager::kSkippedVersionKey);
        fw::UserDefaults::standardUserDefaults()->synchronize();
        const size_t reports = events_->events().size();
        facade()->setAppLatestVersion(std::string("9.0"));
        facade()->showAlertViewForUpdateByError(nullptr, 1, c.tag);
        mainLoop_.drain();
        ASSERT_TRUE(screen_.tapAlertButton("STRING_SKIP"));
        const auto shown = visible();
        EXPECT_EQ(events_->events().size(), reports + 1);
        EXPECT_EQ(events_->events().back(), "appEventTracking log in_skip");
        if (c.answer == nullptr) {
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_EQ(shown, std::vector<std::string>{"STRING_DONT_REMIND_ME||STRING_NO,STRING_YES|13"});
            ASSERT_TRUE(screen_.tapAlertButton(c.answer));
            mainLoop_.drain();
        }
        // Read back from the file: a stored answer was flushed.
        fw::UserDefaults::resetForTesting();
        EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->stringForKey(YUBClientManager::kSkippedVersionKey),
                  c.stored)
            << c.tag << " " << (c.answer ? c.answer : "");
        dismissAll();
    }
}

TEST_F(UpdateCheckTest, UserCheckNeedsAStartedFacadeAndRunsOneThreadAtATime)
{
    EXPECT_EQ(facade()->checkAppUpdate()->code(), -50003);
    EXPECT_TRUE(visible().empty());
    EXPECT_EQ(ccdi_->count("CCDISWUpdateCheck"), 0u);

    start();
    auto gate = std::make_shared<Gate>();
    ASSERT_TRUE(facade()->startUpdateThreadIfIdle(
        [gate] {
            std::unique_lock lock(gate->lock);
            gate->signal.wait(lock, [&] { return gate->open; });
            gate->done = true;
        },
        0.5));
    EXPECT_FALSE(facade()->checkAppUpdate());
    EXPECT_TRUE(visible().empty());
    EXPECT_EQ(ccdi_->count("CCDISWUpdateCheck"), 0u);
    {
        std::lock_guard lock(gate->lock);
        gate->open = true;
    }
    gate->signal.notify_all();

    // Once the running thread ended, the user's check starts: "checking",
    // then its result.
    scriptCheck(0, 0);
    ASSERT_TRUE(mainLoop_.drainUntil([&] {
        if (ccdi_->count("CCDISWUpdateCheck") == 0) {
            EXPECT_FALSE(facade()->checkAppUpdate());
        }
        const auto alerts = screen_.visibleAlerts();
        return alerts.size() == 1 && alerts.front()->message() == "STRING_NO_UPDATES_MSG";
    }));
    EXPECT_EQ(ccdi_->count("CCDISWUpdateCheck"), 1u);
    EXPECT_TRUE(ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck").back().update_cache());
    EXPECT_FALSE(facade()->progressView());
    EXPECT_TRUE(facade()->isStarted());
}

TEST_F(UpdateCheckTest, CriticalUpdateFromTheUserCheckStopsAndExitEndsAfterTheHooks)
{
    start();
    auto hookSaw = std::make_shared<std::vector<size_t>>();
    fw::ui::Application::sharedApplication()->addShutdownHook(
        "test", [hookSaw, this] { hookSaw->push_back(screen_.terminations().size()); });
    scriptCheck(0, 2);
    EXPECT_FALSE(facade()->checkAppUpdate());
    ASSERT_TRUE(mainLoop_.drainUntil(
        [&] { return visibleWithTitle("STRING_NEW_UPDATES_FOUND") && !facade()->isStarted(); }));
    EXPECT_FALSE(VQCCDManager::sharedCCDManager()->isCCDStarted());
    EXPECT_NE(client_log::textForTesting().find("Found App critical update."), std::string::npos);
    EXPECT_EQ(facade()->checkAppUpdate()->code(), -50003);

    ASSERT_TRUE(screen_.tapAlertButton("STRING_EXIT"));
    mainLoop_.drain();
    EXPECT_EQ(*hookSaw, std::vector<size_t>{0});
    EXPECT_EQ(screen_.terminations(), std::vector<int>{0});
}

// Only a failed automatic check makes the next network change check again;
// the user's own check leaves that state alone, whatever its outcome.
TEST_F(UpdateCheckTest, AFailedUserCheckLeavesTheAutomaticChecksAlone)
{
    start();
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        facade()->setHasChecked(checked);
        scriptCheck(-9032);
        facade()->checkAppUpdates();
        EXPECT_EQ(facade()->hasChecked(), checked);
        EXPECT_TRUE(facade()->isStarted());
    }
    // A failed re-check clears it.
    useWifi();
    facade()->setHasChecked(false);
    scriptCheck(-9032);
    scriptCheck(0, 0);
    facade()->checkAppAndSdkUpdatesThenUpdateUserAccount();
    EXPECT_FALSE(facade()->hasChecked());
}

TEST_F(UpdateCheckTest, LaunchCheckEndsTheLaunchOnAFatalAnswer)
{
    useWifi();
    const struct {
        int32_t layerCode;
        uint64_t layerMask;
        std::string launch;
        size_t checks;
    } cases[] = {
        {0, 8, "launch -50002", 1},
        {-14325, 0, "launch -50001", 1},
        {-9032, 0, "launch nil", 2},
    };
    for (const auto& c : cases) {
        const size_t before = ccdi_->count("CCDISWUpdateCheck");
        scriptCheck(c.layerCode, c.layerMask);
        if (c.checks == 2) {
            scriptCheck(0, 0);
        }
        fw::ErrorPtr error;
        ASSERT_TRUE(launch("6254532821138854", "orvo", delegate_, &error));
        executor_->runAll();
        EXPECT_EQ(delegate_->events().back(), c.launch);
        EXPECT_EQ(ccdi_->count("CCDISWUpdateCheck") - before, c.checks) << c.launch;
        EXPECT_EQ(facade()->isStarted(), c.launch == "launch nil");
        facade()->stopYubClient();
    }
}

TEST_F(UpdateCheckTest, RecheckOutcomes)
{
    start();
    useWifi();

    // The layer's id is unknown: reported, stopped, no activation.
    facade()->setHasActivated(false);
    scriptCheck(-14325);
    facade()->checkAppAndSdkUpdatesThenUpdateUserAccount();
    EXPECT_EQ(delegate_->events().back(), "sdk 3");
    {
        std::lock_guard lock(postedLock_);
        EXPECT_EQ(posted_.back(), "sdk 3");
    }
    EXPECT_FALSE(facade()->isStarted());
    EXPECT_FALSE(facade()->hasActivated());
    EXPECT_TRUE(facade()->hasChecked());
}

TEST_F(UpdateCheckTest, RecheckActivatesAndRefreshesTheAccount)
{
    // Without the local service's port activation fails, at launch and in
    // the re-check (checked already: straight to activation).
    const std::string port = VQFilePathManager::getDocumentDirectory() + "/cc/iotp";
    std::filesystem::rename(port, port + ".aside");
    start();
    ASSERT_EQ(delegate_->events().size(), 2u);
    facade()->setHasChecked(true);
    facade()->checkAppAndSdkUpdatesThenUpdateUserAccount();
    ASSERT_EQ(delegate_->events().size(), 3u);
    EXPECT_EQ(delegate_->events().back().substr(0, 10), "session 2/");
    EXPECT_FALSE(facade()->hasActivated());
    EXPECT_EQ(ccdi_->count("CCDISWUpdateCheck"), 0u);

    // Activated, with an account: the local device, then the identities.
    std::filesystem::rename(port + ".aside", port);
    ccd::GetSystemStateOutput state;
    state.mutable_players()->add_player()->set_user_id(42);
    for (int i = 0; i < 16; ++i) {
        ccdi_->script("CCDIGetSystemState", 0, state);
    }
    const size_t mark = ccdi_->calls().size();
    facade()->checkAppAndSdkUpdatesThenUpdateUserAccount();
    EXPECT_TRUE(facade()->hasActivated());
    const auto calls = ccdi_->calls();
    const auto since = std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end());
    const auto syncState = std::find(since.begin(), since.end(), "CCDIGetSyncState");
    ASSERT_NE(syncState, since.end());
    EXPECT_NE(std::find(syncState, since.end(), "CCDIGetLocalHttpInfo"), since.end());

    // Activated already: nothing more is asked.
    const size_t after = ccdi_->calls().size();
    facade()->checkAppAndSdkUpdatesThenUpdateUserAccount();
    EXPECT_EQ(ccdi_->calls().size(), after);
}

TEST_F(UpdateCheckTest, ErrorAlertsAndTheReportButton)
{
    const struct {
        int64_t code;
        const char* alert;
    } cases[] = {
        {-9601, "STRING_INCORRECT|STRING_ERROR_UNREACHABLE|STRING_OK|0"},
        {-9096, "STRING_INCORRECT|STRING_ERROR_UNREACHABLE|STRING_OK|0"},
        {-9032, "|STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK|STRING_OK|0"},
        {42, "STRING_REPORT_ISSUE_TITLE|STRING_REPORT_ISSUE|STRING_REPORT,STRING_CLOSE|42"},
    };
    for (const auto& c : cases) {
        facade()->showErrorByErrorCode(c.code);
        EXPECT_EQ(visible(), std::vector<std::string>{c.alert}) << c.code;
        dismissAll();
    }

    VQCCDManager::sharedCCDManager()->userAccount()->setUserName(std::string("ann@example.com"));
    facade()->showErrorByErrorCode(42);
    mainLoop_.drain();
    ASSERT_TRUE(screen_.tapAlertButton("STRING_REPORT"));
    mainLoop_.drain();
    // The upload runs off the main queue: it happens without draining it.
    ASSERT_TRUE(waitOffMain([&] { return ops_->log.count("logUpload") == 1; }));
    const auto upload = ops_->log.calls().back().arguments;
    ASSERT_EQ(upload.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(upload.begin() + 1, upload.end()),
              (std::vector<std::string>{"ann@example.com", "<42>", "1", "1", "1"}));
}

} // namespace
} // namespace update_check_test
