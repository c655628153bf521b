#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "faults.h"
#include "fw_user_defaults.h"
#include "recording_app_shell_view.h"
#include "shell_fixture.h"
#include "test_support.h"
#include "vql_setting_view_controller.h"

namespace {

using Settings = VQLSettingViewController;

struct Flag {
    const char* key;
    std::function<bool()> get;
    std::function<void(bool)> set;
    bool fresh;       // what a fresh installation reads
    bool keptBySignOut;
};

std::vector<Flag> flags()
{
    return {
        {keyUseMobileNetwork, Settings::getUseMobileNetworkValue, Settings::setMobileNetworkDownloadingValue, false,
         false},
        {KeyVistrel, Settings::getVistrelValue, Settings::setVistrelValue, false, false},
        {KeyBackgroundUploading, Settings::getBackgroundUploadingValue, Settings::setBackgroundUploadingValue, false,
         false},
        {AccessPhotoPermission, Settings::getAccessPhotoPermissionValue, Settings::setAccessPhotoPermissionValue,
         false, false},
        {keyHideOnlineContent, Settings::getHideOnlineContentValue, Settings::setHideOnlineContentValue, false,
         false},
        {keyShowCameraHint, Settings::getShowHintValue, Settings::setShowHintValue, true, false},
        {keyVistrelShowCameraHint, Settings::getVistrelShowHintValue, Settings::setVistrelShowHintValue, true, false},
        {AccessAssetsOnce, Settings::getAccessAssetsOnce, Settings::setAccessAssetsOnceValue, false, false},
        {ShowMPOIndicatorOnceMAV, Settings::getShowMPOIndicatorMAV, Settings::setShowMPOIndicatorMAV, true, true},
        {ShowMPOIndicatorOnceFF, Settings::getShowMPOIndicatorFF, Settings::setShowMPOIndicatorFF, true, true},
        {isShowSWMUserGuild, Settings::getHasShowedSWMUserGuideValue, Settings::setHasShowedSWMUserGuideValue, false,
         false},
    };
}

// Every flag the other way round from a fresh installation, the refresh time
// and the version set.
void setEverything()
{
    for (const Flag& flag : flags()) {
        flag.set(!flag.fresh);
    }
    Settings::setVistrelRefreshTime(12.5);
    Settings::setAppVersionValue("2.1.0");
}

// Reads the store again from its file, as the next launch does.
void reloadFromDisk()
{
    fw::UserDefaults::resetForTesting(fw::UserDefaults::standardUserDefaults()->path());
}

class PreferenceKeysTest : public ShellTest {};

TEST_F(PreferenceKeysTest, AFreshInstallationReadsTheDefaults)
{
    for (const Flag& flag : flags()) {
        EXPECT_EQ(flag.get(), flag.fresh) << flag.key;
    }
    EXPECT_EQ(Settings::getVistrelRefreshTime(), 0.0);
    EXPECT_EQ(Settings::getAppVersion(), std::nullopt);
}

TEST_F(PreferenceKeysTest, EverySetterIsOnDiskWhenItReturns)
{
    setEverything();
    reloadFromDisk();
    for (const Flag& flag : flags()) {
        EXPECT_EQ(flag.get(), !flag.fresh) << flag.key;
    }
    EXPECT_EQ(Settings::getVistrelRefreshTime(), 12.5);
    EXPECT_EQ(Settings::getAppVersion(), "2.1.0");
    // The lines of the keys that log, with the value given or read.
    const std::string log = app_log::textForTesting();
    EXPECT_NE(log.find("-[VQLSettingViewController setMobileNetworkDownloadingValue] [Line "), std::string::npos);
    EXPECT_NE(log.find("-[VQLSettingViewController getShowHintValue] [Line "), std::string::npos);
    EXPECT_NE(log.find("]:value=0\n"), std::string::npos);
    EXPECT_NE(log.find("-[VQLSettingViewController getVistrelRefreshTime] [Line "), std::string::npos);
    EXPECT_NE(log.find("]:value=12.500000\n"), std::string::npos);
}

TEST_F(PreferenceKeysTest, AValueTheClientLayerWroteReadsUnchanged)
{
    struct Case {
        fw::Value stored;
        bool useMobile;
        bool vistrel;
    };
    const Case cases[] = {
        {fw::Value(true), true, true},
        {fw::Value(false), false, false},
        {fw::Value(int64_t(1)), true, true},
        {fw::Value("YES"), true, true},
        {fw::Value("0"), false, false},
    };
    auto defaults = fw::UserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        defaults->setObject(c.stored, keyUseMobileNetwork);
        defaults->setObject(c.stored, KeyVistrel);
        EXPECT_EQ(Settings::getUseMobileNetworkValue(), c.useMobile) << fw::describe(c.stored);
        EXPECT_EQ(Settings::getVistrelValue(), c.vistrel) << fw::describe(c.stored);
    }
}

TEST_F(PreferenceKeysTest, SignOutResetKeepsOnlyTheViewerHintsAndTheVersion)
{
    setEverything();
    Settings::removeUserDefault();
    reloadFromDisk(); // the removals are on disk, not only in memory
    for (const Flag& flag : flags()) {
        EXPECT_EQ(flag.get(), flag.keptBySignOut ? !flag.fresh : flag.fresh) << flag.key;
    }
    EXPECT_EQ(Settings::getVistrelRefreshTime(), 0.0);
    EXPECT_EQ(Settings::getAppVersion(), "2.1.0");
}

TEST_F(PreferenceKeysTest, ACrashDuringTheSignOutResetLeavesTheOldOrTheNewPreferences)
{
    setEverything();
    const std::string file = fw::UserDefaults::standardUserDefaults()->path();
    const std::string before = zaz::test::ReadFile(file);
    const int points = zaz::faults::CountPoints([] { Settings::removeUserDefault(); });
    ASSERT_GT(points, 0);

    // What a reader may find: everything set; the mobile network already NO;
    // the reset done.
    auto state = [] {
        std::string s;
        for (const Flag& flag : flags()) {
            s += flag.get() ? '1' : '0';
        }
        return s + "/" + std::to_string(Settings::getVistrelRefreshTime()) + "/" +
               Settings::getAppVersion().value_or("none");
    };
    std::vector<std::string> allowed;
    reloadFromDisk();
    allowed.push_back(state()); // after the reset
    zaz::test::WriteFile(file, before);
    reloadFromDisk();
    allowed.push_back(state()); // before it
    Settings::setMobileNetworkDownloadingValue(false);
    allowed.push_back(state()); // after its first flush

    for (const auto& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        zaz::test::WriteFile(file, before);
        reloadFromDisk();
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            Settings::removeUserDefault();
        });
        EXPECT_EQ(status, zaz::faults::kCrashStatus);
        reloadFromDisk();
        const std::string found = state();
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), found), allowed.end()) << found;
    }
}

TEST_F(PreferenceKeysTest, SwitchingTheBackupStampsTheStartInstantFirst)
{
    ::setenv("TZ", "CST-8", 1); // eight hours east of Greenwich
    ::tzset();
    const double now = fw::Date::now().timeIntervalSince1970();
    for (bool on : {true, false}) {
        vistrel_->clear();
        bool storedWhenStamped = !on;
        vistrel_->onSetVistrelInitialTime = [&] { storedWhenStamped = Settings::getVistrelValue(); };
        Settings::setVistrelValue(on);
        ASSERT_EQ(vistrel_->calls("setVistrelInitialTime").size(), 1u) << on;
        // The instant itself, not shifted by the zone's offset.
        EXPECT_EQ(vistrel_->calls()[0].arguments[0], fw::Value(now)) << on;
        EXPECT_EQ(storedWhenStamped, !on) << "the flag was stored before the stamp";
        EXPECT_EQ(Settings::getVistrelValue(), on);
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST_F(PreferenceKeysTest, BackgroundUploadingOffWithoutMonitoringOnlyStoresAndAsksToStop)
{
    auto shell = std::make_shared<app_testing::RecordingAppShellView>();
    AppViews::installAppShell(shell);
    Settings::setBackgroundUploadingValue(true);
    Settings::handleBackgroundUploadingValueChange(false);
    EXPECT_FALSE(Settings::getBackgroundUploadingValue());
    reloadFromDisk();
    EXPECT_FALSE(Settings::getBackgroundUploadingValue());
    ASSERT_EQ(shell->calls().size(), 1u);
    EXPECT_EQ(shell->calls()[0].name, "stopMonitoringSignificantLocationChanges");

    Settings::handleBackgroundUploadingValueChange(true);
    EXPECT_EQ(shell->count("startMonitoringSignificantLocationChanges"), 1u);
}

} // namespace
