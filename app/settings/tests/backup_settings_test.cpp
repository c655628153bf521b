/*
 * Opens the backup page by way of the Settings tab, works its switches as a user would, and
 * compares what the page shows with the stored preferences and with the calls recorded by vistrel_
 * and shell_. The switch tests put network, permission and preference state in place first, then
 * open the page, toggle, and call finish() before reading the outcome. Some answers arrive from
 * outside the test's own thread: the photo library replies on its own queue and the count
 * notification is posted from a second thread. The permission states are set through static
 * functions, so they outlive a single test object.
 */
#include <gtest/gtest.h>

#include "fw_assets.h"
#include "fw_notification.h"
#include "fw_user_defaults.h"
#include "settings_fixture.h"
#include "shell_functions.h"
#include "vql_setting_backup_view_controller.h"

namespace {

using fw::location::AuthorizationStatus;
using fw::location::LocationManager;
using fw::ui::IndexPath;

class BackupSettingsTest : public SettingsTest {
protected:
    void TearDown() override
    {
        // Done before the base teardown; a status left in place here would carry over into later
        // tests of the same process.
        fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(std::nullopt);
        SettingsTest::TearDown();
    }
    // The backup settings as a user reaches them: the Settings tab's backup
    // row.
    std::shared_ptr<VQLSettingBackupViewController> showBackup()
    {
        // The checks in here are EXPECT because ASSERT needs a function returning void. A failed
        // cast therefore comes back as null, and the caller has to stop on it before using the
        // page.
        auto settings = showSettings();
        EXPECT_TRUE(driver_.tapRow(settings->tableView(), IndexPath::forRow(0, 1)));
        finish();
        auto page = std::dynamic_pointer_cast<VQLSettingBackupViewController>(top());
        EXPECT_TRUE(page);
        return page;
    }
    // None means the key is absent, which the tests tell apart from a stored "0".
    static std::optional<std::string> stored(const char* key)
    {
        return fw::UserDefaults::standardUserDefaults()->stringForKey(key);
    }
    // An alert that exists but is not visible counts as none, so comparing with nullopt checks
    // that the user sees no alert.
    std::optional<std::string> alertTitle() const
    {
        auto alert = currentAlert();
        return alert && alert->isVisible() ? std::optional<std::string>(alert->title()) : std::nullopt;
    }
};

struct BackupOnCase {
    const char* name;
    int32_t network;
    fw::assets::AuthorizationStatus access;
    bool on;                               // the switch and KeyVistrel afterwards
    std::optional<std::string> preference; // KeyVistrel's stored text (none: absent)
    const char* alert;                     // the alert's title key, or none
    bool stamped;                          // a new backup start time, the tap's instant
};

class BackupOnTest : public BackupSettingsTest, public ::testing::WithParamInterface<BackupOnCase> {};

TEST_P(BackupOnTest, SwitchingBackupOnFollowsTheNetworkAndThePhotoAccess)
{
    const BackupOnCase& c = GetParam();
    shell_->networkStatus_ = c.network;
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(c.access);
    auto page = showBackup();
    ASSERT_TRUE(page);
    // Drops the calls made while the page was opening, so the counts below belong to the toggle.
    vistrel_->clear();
    // The two clock readings enclose the toggle alone, before any wait for the library. The start
    // time must therefore be stamped during the tap itself, not when the photo access is answered.
    const double tapped = fw::Date::now().timeIntervalSince1970();
    ASSERT_TRUE(driver_.toggle(page->autoBackupSwitch()));
    const double answered = fw::Date::now().timeIntervalSince1970();
    // Either outcome ends the wait: granted access reaches the backup manager, refused access
    // turns the switch back off. Waiting for just one of them would hang or time out in the other
    // case. Network 1 is turned down without asking the library, so there is nothing to wait for.
    if (c.network >= 2) {
        // The library answers on its own queue.
        ASSERT_TRUE(loop_.drainUntil([&] {
            return vistrel_->count("defaultVistrelManager") > 0 || !page->autoBackupSwitch()->isOn();
        }));
    }
    finish();
    EXPECT_EQ(page->autoBackupSwitch()->isOn(), c.on);
    EXPECT_EQ(VQLSettingViewController::getVistrelValue(), c.on);
    if (c.preference) {
        EXPECT_EQ(fw::Value(stored(KeyVistrel).value_or("")).boolValue(), c.preference == "1");
    } else {
        EXPECT_FALSE(stored(KeyVistrel));
    }
    EXPECT_EQ(alertTitle(), c.alert ? std::optional<std::string>(text(c.alert)) : std::nullopt);
    EXPECT_EQ(vistrel_->count("defaultVistrelManager") > 0, c.on);
    // The switch stamps the backup's start: only photos taken after it go
    // up, those of the library before it stay on the phone.
    const std::vector<app_testing::Call> stamps = vistrel_->calls("setVistrelInitialTime");
    // Has to be ASSERT: front() on an empty vector is undefined, so the test must stop here if an
    // expected stamp is absent.
    ASSERT_EQ(!stamps.empty(), c.stamped);
    if (c.stamped) {
        const double start = stamps.front().arguments[0].doubleValue();
        EXPECT_GE(start, tapped);
        EXPECT_LE(start, answered);
    }
}

// WiFiDenied shows the order of events: network 3 lets the tap through and the start is stamped,
// then the library refuses, so the switch goes off, "0" is stored and the alert appears.
// MobileNotAllowed ends earlier, with no stamp and no stored key. The lambda's result becomes part
// of the test's name, so each name must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupOnTest,
    ::testing::Values(
        BackupOnCase{"WiFiAuthorized", 3, fw::assets::AuthorizationStatus::authorized, true, "1", nullptr, true},
        BackupOnCase{"WiFiDenied", 3, fw::assets::AuthorizationStatus::denied, false, "0",
                     "STRING_NO_PERMISSION_TO_USE_PHOTO", true},
        BackupOnCase{"MobileNotAllowed", 1, fw::assets::AuthorizationStatus::authorized, false, std::nullopt,
                     "STRING_NETWROK_LOST_TITLE", false}),
    [](const ::testing::TestParamInfo<BackupOnCase>& info) { return std::string(info.param.name); });

TEST_F(BackupSettingsTest, SwitchingBackupOffClearsItsTimesAndBackgroundUploadingButLeavesThatSwitch)
{
    // All three values start out different from what is expected at the end; the refresh time of
    // 1234.5, for instance, makes the later 0 proof that it was cleared.
    VQLSettingViewController::setVistrelValue(true);
    VQLSettingViewController::setBackgroundUploadingValue(true);
    VQLSettingViewController::setVistrelRefreshTime(1234.5);
    fw::ui::Device::currentDevice().resetForTesting();
    vistrel_->clear();
    auto page = showBackup();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->autoBackupSwitch()->isOn());
    ASSERT_TRUE(page->backgroundUploadSwitch()->isOn());
    driver_.snapshotIfEnabled("backup_settings.png");

    ASSERT_TRUE(driver_.toggle(page->autoBackupSwitch()));
    finish();
    EXPECT_FALSE(VQLSettingViewController::getVistrelValue());
    ASSERT_FALSE(vistrel_->calls("setVistrelInitialTime").empty());
    // The last call is the one that counts: a null start time clears the stamp.
    EXPECT_TRUE(vistrel_->calls("setVistrelInitialTime").back().arguments[0].isNull());
    EXPECT_EQ(VQLSettingViewController::getVistrelRefreshTime(), 0);
    EXPECT_FALSE(VQLSettingViewController::getBackgroundUploadingValue());
    // An exact count over the whole test, as shell_ is not cleared here; opening the page must not
    // stop the monitoring by itself.
    EXPECT_EQ(shell_->count("stopMonitoringSignificantLocationChanges"), 1u);
    // Kept as the page has it: the background switch moves only when the
    // page is shown again.
    EXPECT_TRUE(page->backgroundUploadSwitch()->isOn());
}

TEST_F(BackupSettingsTest, BackgroundUploadingWithLocationDeniedIsSwitchedOffWithTheAlert)
{
    LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus::denied);
    auto page = showBackup();
    ASSERT_TRUE(driver_.toggle(page->backgroundUploadSwitch()));
    finish();
    EXPECT_FALSE(page->backgroundUploadSwitch()->isOn());
    EXPECT_FALSE(VQLSettingViewController::getBackgroundUploadingValue());
    EXPECT_EQ(alertTitle(), text("STRING_NO_PERMISSION_TO_ACCESS_LOCATIONS"));
    // A refusal already known needs no question, so the page creates no location manager. In the
    // undetermined case below it must hold one.
    EXPECT_FALSE(page->lcManager());
}

TEST_F(BackupSettingsTest, WhileUndeterminedTheAnswerAlwaysConfirmsASwitchThatIsOn)
{
    LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus::notDetermined);
    auto page = showBackup();
    ASSERT_TRUE(driver_.toggle(page->backgroundUploadSwitch()));
    // Checked before the status changes, because the page needs a live manager to receive the
    // answer.
    ASSERT_TRUE(page->lcManager());
    LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus::authorizedAlways);
    finish();
    EXPECT_TRUE(page->backgroundUploadSwitch()->isOn());
    EXPECT_TRUE(VQLSettingViewController::getBackgroundUploadingValue());
    EXPECT_GE(shell_->count("startMonitoringSignificantLocationChanges"), 1u);
}

// A report after the user switched background uploading off leaves it off.
TEST_F(BackupSettingsTest, TheAnswerAfterTheUserSwitchedBackgroundUploadingOffLeavesItOff)
{
    LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus::notDetermined);
    VQLSettingViewController::setBackgroundUploadingValue(true);
    auto page = showBackup();
    ASSERT_TRUE(page->backgroundUploadSwitch()->isOn());
    ASSERT_TRUE(driver_.toggle(page->backgroundUploadSwitch()));
    ASSERT_TRUE(page->lcManager());
    // Monitoring may already have started by now, so the late answer is judged by whether it adds
    // to this count, not by a count of zero.
    const size_t starts = shell_->count("startMonitoringSignificantLocationChanges");
    LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus::authorizedAlways);
    finish();
    EXPECT_FALSE(page->backgroundUploadSwitch()->isOn());
    EXPECT_FALSE(VQLSettingViewController::getBackgroundUploadingValue());
    EXPECT_EQ(shell_->count("startMonitoringSignificantLocationChanges"), starts);
}

TEST_F(BackupSettingsTest, TheStatusTextFollowsTheCountTheBackupAndItsLastDate)
{
    struct Case {
        int64_t left;
        bool backup;
        std::optional<fw::Date> last;
        std::string expected;
    };
    const fw::Date day = fw::Date::dateWithTimeIntervalSince1970(1700000000);
    // Built with the current locale at run time, so the expected text holds in whatever language
    // and time zone the test runs.
    const std::string dayText =
        fw::DateFormatter::withDateStyle(fw::DateStyle::kLong, fw::DateStyle::kNone, fw::Locale::current())
            .toString(day);
    ASSERT_FALSE(dayText.empty());
    const std::string backedUp = text("STRING_BACKED_UP_ON");
    // Keeps the text up to the placeholder and appends the day, so the expected status ends with
    // the date.
    const std::string withDay = backedUp.substr(0, backedUp.find("%Date%")) + dayText;
    const Case cases[] = {
        {0, true, std::nullopt, ""},
        {3, true, std::nullopt, fw::substitute(text("STRING_UPLOADING_N_PHOTOS_LEFT"), {fw::Value("3")})},
        {0, false, std::nullopt, text("STRING_NO_BACKED_UP_PHOTO")},
        {0, true, day, withDay},
    };
    auto page = showBackup();
    // The cases share one open page, so each also checks that the label replaces the previous
    // text. With nothing left to upload, the result depends on the backup switch and the last
    // date: on without a date gives an empty label, off gives the "no photo" text, on with a date
    // gives the day.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        vistrel_->uploadingCount_ = c.left;
        vistrel_->setLastBackupDate(c.last);
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(c.backup ? "1" : "0"), KeyVistrel);
        // The backup manager posts the change from its own queue.
        std::thread([] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationUpdateVistrelCount);
        }).join();
        // join() guarantees the notification is out, but this thread was blocked meanwhile; the
        // label is read after finish() has let pending work run.
        finish();
        EXPECT_EQ(page->statusLabel()->text(), c.expected);
    }
    EXPECT_NE(page->statusLabel()->text().find(dayText), std::string::npos);
    // The expected text came from the same substitution, so a translation that lost its
    // placeholder would still match in the loop. This checks that the number really appears.
    EXPECT_NE(fw::substitute(text("STRING_UPLOADING_N_PHOTOS_LEFT"), {fw::Value("3")}).find("3"), std::string::npos);

    // Gone from the screen, the page no longer follows the count.
    ASSERT_TRUE(driver_.tapBackButton(nav_));
    finish();
    // The backup is still on from the last case, so a page that kept listening would now show 7
    // photos left. The date on the label is 14 or 15 November 2023 depending on the time zone,
    // which has no 7 in it to confuse the search.
    vistrel_->uploadingCount_ = 7;
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationUpdateVistrelCount);
    finish();
    EXPECT_EQ(page->statusLabel()->text().find("7"), std::string::npos);
}

TEST_F(BackupSettingsTest, TheBackupTargetNamesTheUserAndThePC)
{
    auto server = std::make_shared<VQDevice>();
    server->setDeviceName("Den PC");
    // Set before the page opens, so the PC's name is available when the label is filled.
    facade_->setMediaServer(server);
    auto page = showBackup();
    EXPECT_EQ(page->autoBackupPCLabel()->text(), "alice's Den PC");
    EXPECT_FALSE(page->cellForRowAtIndexPath(*page->tableView(), IndexPath::forRow(3, 0)));
}

} // namespace
