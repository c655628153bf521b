// The social sharing sheet as a user in its region meets it: the kit's
// sheet on a phone through the driver, each network's scripted answer shown
// as an alert and handed to the caller, the More entry's system sheet, and
// the registration from settings that never reach a log.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "client_settings.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_log.h"
#include "fw_social.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "recording_app_shell_view.h"
#include "share_folder.h"
#include "vq_alert_view.h"
#include "vq_share_manager.h"
#include "vql_china_share_manager.h"
#include "vql_photo.h"

namespace china_share_manager_test {
namespace {

using fw::social::ShareKit;
using fw::social::ShareOutcome;

// Drives the social sharing sheet on a simulated screen, with a share kit that answers from a
// script, and checks what reaches the caller, the alerts and the logs. Kit, managers, alert queue
// and settings are process-wide, so the fixture resets them around each test. A test puts files
// into the share folder, opens the sheet, picks an entry or cancels through the driver, and then
// advances the time so that pending work runs before it looks at the collected answers. Alerts
// stay up until the test taps them away.
struct Answer {
    std::optional<std::string> type;
    bool completed = false;
    // Lets a test compare whole lists of answers, so the number and order of completions are
    // checked together with their values.
    bool operator==(const Answer&) const = default;
};

// The answers expected in this suite carry no activity type, not even after a detour through the
// system sheet.
const Answer kYes{std::nullopt, true};
const Answer kNo{std::nullopt, false};

class ChinaShareManagerTest : public ::testing::Test {
protected:
    fw::testing::TempAppRoot root;
    zaz::faults::ManualClock clock;
    // Takes the address of the clock, so the clock has to be declared before it and is destroyed
    // after it.
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::ui::ViewController> home = std::make_shared<fw::ui::ViewController>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell = std::make_shared<app_testing::RecordingAppShellView>();
    // One entry per completion call, in order of arrival; tests that loop over cases clear it at
    // the start of each round.
    std::vector<Answer> answers;

    void SetUp() override
    {
        app_log::resetForTesting();
        ClientSettings::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        AppViews::installAppShell(shell);
        ShareKit::shared().resetForTesting();
        // Registration with the kit happens once per manager lifetime, so without this reset a
        // test would run on the registration of an earlier one.
        VQLChinaShareManager::resetForTesting();
        VQAlertView::resetForTesting();
        // Follows the settings reset above, which would otherwise discard it. The first test
        // expects this link as the url of a post.
        ClientSettings::setForTesting(kSocialProductPageLink.key, fw::Value("https://example.invalid/product"));
        window->setRootViewController(home);
        home->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        window->makeKeyAndVisible();
        driver.settle();
    }
    void TearDown() override
    {
        ShareKit::shared().resetForTesting();
        VQLChinaShareManager::resetForTesting();
        VQShareManager::resetForTesting();
        VQAlertView::resetForTesting();
        AppViews::resetForTesting();
        ClientSettings::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
    }

    // A file the coordinator would have exported, in the share folder.
    fw::Value exported(const std::string& name)
    {
        // Source and shared copy get different names: for "a.jpg" the source is "source-a.jpg",
        // and the copy is requested as "a.jpg".
        const std::string path = root.file("source-" + name);
        // The content is JPEG whatever the name says, so for "clip.mp4" only the name can mark the
        // file as a video.
        EXPECT_TRUE(fw::writeFileAtomically(path, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({}))));
        std::optional<fw::URL> copy = vq_share::createFileForSharing(name, fw::URL::fileURL(path));
        EXPECT_TRUE(copy);
        // A function that returns a value cannot use the ASSERT macros, so a failed copy is
        // recorded above and yields a null value here.
        return copy ? fw::Value(*copy) : fw::Value();
    }

    // Opens the sheet as on a phone, without a bar button, and passes a single photo however many
    // items there are. The completion writes into the fixture, so a test should close its sheet
    // before it ends.
    void share(const std::vector<fw::Value>& items, bool deleteFile = true)
    {
        VQLChinaShareManager::sharedManager()->presentActivityViewControllerWithItems(
            items, {std::make_shared<VQLPhoto>()}, home, nullptr, 0, deleteFile,
            [this](std::optional<std::string> type, bool completed) {
                answers.push_back({type, completed});
            });
        // Gives the sheet time to appear; the tests look for it right after this call.
        driver.advance(1);
    }

    // The messages of the alerts shown and waiting, oldest first; then the
    // user taps OK until none is left.
    std::vector<std::string> dismissAlerts()
    {
        // The messages are collected before the first tap, because the taps take the alerts off
        // the queue.
        std::vector<std::string> messages;
        for (const std::shared_ptr<VQAlertView>& alert : VQAlertView::sharedQueue()) {
            messages.push_back(alert->message().value_or(""));
        }
        const std::string ok = fw::Bundle::mainBundle()->localizedString("STRING_OK", "SignIn");
        // The limit keeps an alert that will not close from hanging the test: three alerts need
        // three taps, and after ten the check below fails and prints the window tree.
        for (int tap = 0; tap < 10 && !driver.visibleAlertWindows().empty(); ++tap) {
            EXPECT_TRUE(driver.tap(driver.find(driver.visibleAlertWindows().back(), {.text = ok})));
            driver.advance(1);
        }
        EXPECT_TRUE(driver.visibleAlertWindows().empty()) << driver.windowTree();
        return messages;
    }

    std::string more() { return fw::Bundle::mainBundle()->localizedString("STRING_MORE"); }
};

// One file can go to any network in the list, and its post is followed from the kit's record to
// the answer and the alert. Several files leave only two entries, so that case checks the list and
// cancels.
TEST_F(ChinaShareManagerTest, OneFileIsOfferedToEveryNetworkAndSeveralOnlyToNetworkOneAndMore)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> entries;
        int mediaType; // of a post to network 22, for one file
    };
    const std::vector<Case> cases = {
        {"one photo",
         {"a.jpg"},
         {"Network 22", "Network 23", "Network 24", "Network 6", "Network 1", "More"},
         fw::social::kMediaTypeImage},
        {"one video",
         {"clip.mp4"},
         {"Network 22", "Network 23", "Network 24", "Network 6", "Network 1", "More"},
         fw::social::kMediaTypeVideo},
        {"two photos", {"a.jpg", "b.jpg"}, {"Network 1", "More"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers of the previous case would otherwise count against the comparison with a single
        // yes below.
        answers.clear();
        std::vector<fw::Value> items;
        for (const std::string& file : c.files) {
            items.push_back(exported(file));
        }
        share(items);
        std::vector<std::string> entries = c.entries;
        // "More" in the table only marks the position; the real title is localized and is put in
        // here.
        entries.back() = more();
        ASSERT_EQ(ShareKit::shared().visibleEntryTitles(), entries);
        // Network 22 is not offered for several files, so there is no post to check; cancelling
        // closes the sheet before the next round.
        if (c.files.size() > 1) {
            ASSERT_TRUE(driver.cancelShareSheet());
            driver.advance(1);
            continue;
        }
        if (c.mediaType == fw::social::kMediaTypeImage) {
            driver.snapshotIfEnabled("social-share-sheet.png");
        }
        // The kit keeps its records from case to case, so the test compares growth and not a
        // total: the photo case goes from 0 to 1, the video case from 1 to 2.
        const size_t records = ShareKit::shared().records().size();
        ASSERT_TRUE(driver.chooseShareEntry("Network 22"));
        driver.advance(1);
        ASSERT_EQ(ShareKit::shared().records().size(), records + 1);
        const fw::social::ShareRecord record = ShareKit::shared().records().back();
        EXPECT_EQ(record.content, VQLChinaShareManager::kShareText);
        EXPECT_EQ(record.title, VQLChinaShareManager::kShareText);
        EXPECT_EQ(record.url, "https://example.invalid/product");
        std::optional<fw::Data> json = fw::readFile(record.recordPath, 1 << 20);
        // Stops the test here, as the next line dereferences the result.
        ASSERT_TRUE(json);
        std::optional<fw::Value> parsed = fw::JSON::parse(*json);
        ASSERT_TRUE(parsed && parsed->asDictionary());
        // The media type is read from the JSON file the record points to, which shows whether the
        // file was posted as an image or as a video.
        EXPECT_EQ(parsed->asDictionary()->at("mediaType").intValue(), c.mediaType);
        EXPECT_EQ(answers, std::vector<Answer>{kYes});
        // Besides checking the text, this clears the alert away so that the next case starts on a
        // free screen.
        EXPECT_EQ(dismissAlerts(), std::vector<std::string>{"分享成功"});
    }
}

// A single choice of the entry with three files makes three posts, and the completion runs once
// per post. Callers must therefore expect more than one answer to one share.
TEST_F(ChinaShareManagerTest, NetworkOnePostsEachFileAndEveryPostIsShownAndAnswered)
{
    const std::vector<fw::Value> items = {exported("a.jpg"), exported("b.jpg"), exported("c.jpg")};
    share(items);
    ASSERT_TRUE(driver.chooseShareEntry("Network 1"));
    driver.advance(1);

    const std::vector<fw::social::ShareRecord> records = ShareKit::shared().records();
    ASSERT_EQ(records.size(), 3u);
    for (const fw::social::ShareRecord& record : records) {
        EXPECT_EQ(record.network, fw::social::kNetworkSinaWeibo);
        EXPECT_EQ(record.content, VQLChinaShareManager::kShareText);
        // Posts to this network carry the text alone, while a post to network 22 also has a title
        // and the product link.
        EXPECT_EQ(record.title, std::nullopt);
        EXPECT_EQ(record.url, std::nullopt);
        // One image per record shows that the files were split over the posts and not sent
        // together.
        EXPECT_EQ(record.imagePaths.size(), 1u);
    }
    EXPECT_EQ(answers, (std::vector<Answer>{kYes, kYes, kYes}));
    EXPECT_EQ(dismissAlerts(), (std::vector<std::string>{"分享成功", "分享成功", "分享成功"}));
}

// Cancelling is an answer but not an error: the caller hears no, and no alert comes up.
TEST_F(ChinaShareManagerTest, ACancelledSheetAnswersNoAndShowsNothing)
{
    share({exported("a.jpg")});
    ASSERT_TRUE(driver.cancelShareSheet());
    driver.advance(1);

    EXPECT_EQ(answers, std::vector<Answer>{kNo});
    EXPECT_TRUE(driver.visibleAlertWindows().empty());
}

// The sheet serves one request at a time. The later caller is refused at once, and the earlier
// request stays open and unanswered.
TEST_F(ChinaShareManagerTest, ASecondRequestWhileTheSheetIsShownAnswersNoAtOnce)
{
    share({exported("a.jpg")});
    const std::shared_ptr<fw::ui::ActionSheet> shown = ShareKit::shared().visibleSheet();
    ASSERT_TRUE(shown);
    share({exported("b.jpg")});

    // The single no belongs to the second request; an answer to the first would make two entries.
    EXPECT_EQ(answers, std::vector<Answer>{kNo});
    // Compares identity, so a new sheet with the same entries would fail.
    EXPECT_EQ(ShareKit::shared().visibleSheet(), shown);
    ASSERT_TRUE(driver.cancelShareSheet());
}

// Choosing More passes the request on to the system sheet, and the deleteFile flag goes along: the
// files are removed when that sheet ends, even by a cancel, or kept if the flag is false.
TEST_F(ChinaShareManagerTest, MoreOpensTheSystemSheetWithTheSameFilesWhichTakesThemWithIt)
{
    for (bool deleteFile : {true, false}) {
        SCOPED_TRACE(deleteFile);
        answers.clear();
        const std::vector<fw::Value> items = {exported("a.jpg"), exported("b.jpg")};
        share(items, deleteFile);
        ASSERT_TRUE(driver.chooseShareEntry(more()));
        driver.advance(1);
        auto sheet = driver.visibleActivitySheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->activityItems(), items);
        ASSERT_TRUE(driver.cancelActivitySheet());
        driver.advance(1);

        // One answer covers the whole path, so choosing More must not answer on its own in
        // addition to the system sheet.
        EXPECT_EQ(answers, std::vector<Answer>{kNo});
        for (const fw::Value& item : items) {
            EXPECT_EQ(fw::FileManager::defaultManager()->fileExists(item.asURL()->path()), !deleteFile);
            // The round with deleteFile false leaves its files behind, so the test removes them
            // itself.
            ShareFolder::remove(item.asURL()->path());
        }
    }
}

TEST_F(ChinaShareManagerTest, OnATabletTheSheetIsAPopoverAtTheShareButtonOrCentred)
{
    fw::ui::Device::currentDevice().setModelForTesting("TestPad");
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{768, 1024});
    // The fixture's window was created before the model and bounds changed, so a new one is made
    // under the tablet's settings.
    window = fw::ui::create<fw::ui::Window>();
    auto nav = fw::ui::NavigationController::initWithRootViewController(home);
    auto button = fw::ui::BarButtonItem::withSystemItem(fw::ui::BarButtonSystemItem::action);
    // The button sits in the navigation bar of a visible controller, which gives the popover a
    // place to point at.
    home->navigationItem()->setRightBarButtonItem(button);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
    for (const std::shared_ptr<fw::ui::BarButtonItem>& item : {button, std::shared_ptr<fw::ui::BarButtonItem>()}) {
        SCOPED_TRACE(item ? "at the share button" : "no button");
        answers.clear();
        // Calls the manager directly because the fixture's helper passes neither a button nor
        // arrow directions.
        VQLChinaShareManager::sharedManager()->presentActivityViewControllerWithItems(
            {exported("a.jpg")}, {std::make_shared<VQLPhoto>()}, home, item, 15, false,
            [this](std::optional<std::string> type, bool completed) {
                answers.push_back({type, completed});
            });
        driver.advance(1);
        std::shared_ptr<fw::ui::ActionSheet> sheet = ShareKit::shared().visibleSheet();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isInPopover());
        if (item) {
            driver.snapshotIfEnabled("social-share-sheet-tablet.png");
        }
        // A popover has no Cancel button: a tap beside it cancels.
        ASSERT_TRUE(driver.tapOutside());
        driver.advance(1);
        EXPECT_EQ(answers, std::vector<Answer>{kNo});
    }
    // TearDown does not touch the device model or the screen bounds, so they are put back here for
    // the tests that follow.
    fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
    fw::ui::Screen::main().setBoundsForTesting(std::nullopt);
}

// Checks two things: which setting ends up in which field of each network's registration, and that
// the values stay out of the app log, the console and a setting's description.
TEST_F(ChinaShareManagerTest, RegistrationTakesEveryValueFromSettingsAndLogsNone)
{
    // Capturing starts before the first registration, so output written during it is searched too.
    fw::testing::ConsoleCapture console;
    // The keys and secrets share one marker, so a single search for it covers them all, and their
    // different endings show which one landed where.
    const std::vector<std::pair<const char*, std::string>> values = {
        {kSocialKitAppKey.key, "SECRET-kit"},
        {kSocialNetwork22AppId.key, "SECRET-22"},
        {kSocialNetwork24AppId.key, "SECRET-24"},
        {kSocialNetwork6AppSecret.key, "SECRET-6"},
        {kSocialNetwork1AppKey.key, "SECRET-1a"},
        {kSocialNetwork1AppSecret.key, "SECRET-1as"},
        {kSocialNetwork1RedirectUri.key, "https://example.invalid/first"},
        {kSocialNetwork1SecondAppKey.key, "SECRET-1b"},
        {kSocialNetwork1SecondAppSecret.key, "SECRET-1bs"},
        {kSocialNetwork1SecondRedirectUri.key, "https://example.invalid/second"},
    };
    for (const auto& [key, value] : values) {
        ClientSettings::setForTesting(key, fw::Value(value));
    }
    // The settings have to be in place by now, since this first use reads them for the
    // registration.
    VQLChinaShareManager::sharedManager();
    // Once per process: a second call registers nothing again.
    ShareKit::shared().registerApp("other");
    VQLChinaShareManager::sharedManager();

    ShareKit& kit = ShareKit::shared();
    // "other" has survived the second call; a repeated registration would have put "SECRET-kit"
    // back.
    EXPECT_EQ(kit.appKeyForTesting(), "other");
    using Config = fw::social::NetworkConfig;
    // A network that was never registered gives an empty optional and compares as different.
    auto same = [](const std::optional<Config>& a, const Config& b) {
        return a && a->appId == b.appId && a->appKey == b.appKey && a->appSecret == b.appSecret &&
               a->redirectUri == b.redirectUri;
    };
    EXPECT_TRUE(same(kit.networkConfigForTesting(22), {"SECRET-22", "", "", ""}));
    // Network 23 has no setting of its own in the list above and is registered with the id of
    // network 22.
    EXPECT_TRUE(same(kit.networkConfigForTesting(23), {"SECRET-22", "", "", ""}));
    EXPECT_TRUE(same(kit.networkConfigForTesting(24), {"SECRET-24", "", "", ""}));
    // Network 6 pairs its own secret with the id of network 24, which goes into the key field and
    // not the id field.
    EXPECT_TRUE(same(kit.networkConfigForTesting(6), {"", "SECRET-24", "SECRET-6", ""}));
    // The second registration of network 1 is the one in force.
    EXPECT_TRUE(
        same(kit.networkConfigForTesting(1), {"", "SECRET-1b", "SECRET-1bs", "https://example.invalid/second"}));
    // With the manager reset, the next use registers again and the key from the settings returns,
    // so the once-only rule lasts as long as the manager's state.
    VQLChinaShareManager::resetForTesting();
    ShareKit::shared().resetForTesting();
    VQLChinaShareManager::sharedManager();
    EXPECT_EQ(kit.appKeyForTesting(), "SECRET-kit");

    // A share with a failure and a cancel writes its log lines: none holds a
    // value.
    ShareKit::shared().setScript(fw::social::kNetworkQZone, {{ShareOutcome::failure(3, "refused")}});
    share({exported("a.jpg")});
    ASSERT_TRUE(driver.chooseShareEntry("Network 6"));
    driver.advance(1);
    EXPECT_EQ(dismissAlerts(), std::vector<std::string>{"分享失败,错误码:3,错误描述:refused"});
    // Proves that the failure was logged at all; without it, the search for the marker further
    // down would also pass on an empty log.
    EXPECT_NE(app_log::textForTesting().find("Share result: 2, error code: 3, description: refused"),
              std::string::npos);
    share({exported("b.jpg")});
    ASSERT_TRUE(driver.cancelShareSheet());
    driver.advance(1);
    // A failed post and a cancelled sheet look the same to the caller; only the alert tells the
    // user about the failure.
    EXPECT_EQ(answers, (std::vector<Answer>{kNo, kNo}));
    EXPECT_EQ(app_log::textForTesting().find("SECRET"), std::string::npos) << app_log::textForTesting();
    for (const std::string& line : console.lines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
    // The description of a setting is text that may end up in a log, so it must not contain the
    // value either.
    EXPECT_EQ(ClientSettings::describe(kSocialNetwork1SecondAppSecret).find("SECRET"), std::string::npos);
}

} // namespace
} // namespace china_share_manager_test
