/*
 * Tests the connect-devices page in its two uses: pushed from the settings table, and made by the
 * installed factory and presented over a root with a recording delegate. The driver taps, rotates
 * and moves the clock, and the tests then read the page's labels and constants, the navigation
 * stack or the delegate's log. A tap only starts a transition, so finish() has to run before a
 * check that depends on the page having come or gone.
 */
#include <gtest/gtest.h>

#include "fw_notification.h"
#include "fw_ui_drawing.h"
#include "settings_fixture.h"
#include "vq_connect_devices_view_controller.h"
#include "vql_onboarding_pages.h"
#include "vql_shell_screens.h"

namespace {

using fw::ui::IndexPath;

class ConnectDevicesTest : public SettingsTest {
protected:
    // The page as the first run shows it: presented over the window's root
    // with the delegate, made by the installed factory.
    std::shared_ptr<VQConnectDevicesViewController> presentPage()
    {
        root_ = std::make_shared<fw::ui::ViewController>();
        window_->setRootViewController(root_);
        // The root is in the window and settled first, so the presentation below starts from a
        // controller that is already shown.
        driver_.settle();
        VQLShellOnboardingPages::install();
        auto page = std::dynamic_pointer_cast<VQConnectDevicesViewController>(AppViews::onboardingPages()->makeConnectDevicesPage(
            text("STRING_SETUP_UP_YOUR_WINDOWS_PC_AS_YOUR_PERSONAL_STORAGE"), text("STRING_ZOLIA"),
            "On your PC, please go to www.x.example/setup", "qrcode-apple-photo.png", delegate_));
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and can't be used
        // in a function that returns a pointer.
        EXPECT_TRUE(page);
        root_->presentViewController(page, true, nullptr);
        finish();
        return page;
    }
    // Kept so that a test can still ask what is presented after the page itself has gone.
    std::shared_ptr<fw::ui::ViewController> root_;
    std::shared_ptr<RecordingPageDelegate> delegate_ = std::make_shared<RecordingPageDelegate>();
};

TEST_F(ConnectDevicesTest, TheAddressOfTheURLTextGetsALineBreakBeforeItAndIsShownInBlue)
{
    struct Case {
        std::string text;
        // Empty when the text holds no address; shown then equals text, with no break added.
        std::optional<std::string> url;
        std::string shown;
    };
    const Case cases[] = {
        {"Visit www.x.example/setup now", "www.x.example/setup", "Visit \nwww.x.example/setup now"},
        {"Go to http://pc.example/a.", "pc.example/a", "Go to http://\npc.example/a."},
        {"Open the application on your PC", std::nullopt, "Open the application on your PC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto page = std::make_shared<VQConnectDevicesViewController>("set up", "Zolia", c.text, "qrcode-apple-photo.png");
        EXPECT_EQ(page->url(), c.url);
        EXPECT_EQ(page->downloadUrlString(), c.shown);
        page->view(); // loaded as a screen loads it
        auto label = page->pleaseDownloadLabel();
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), c.shown);
        // A text without an address gets no attributed text at all, and the checks further down
        // would read an empty optional.
        if (!c.url) {
            EXPECT_FALSE(label->attributedText());
            continue;
        }
        ASSERT_TRUE(label->attributedText());
        // Index where the blue has to begin. For "Visit \nwww.x.example/setup now" it is 7: six
        // characters, then the line break. Index 0 lies before the address in both rows that have
        // one.
        const size_t at = c.shown.find(*c.url);
        const fw::ui::TextAttributes before = label->attributedText()->attributesAtIndex(0);
        const fw::ui::TextAttributes inside = label->attributedText()->attributesAtIndex(at);
        // Compared as optionals, so a run without any colour also counts as not blue.
        EXPECT_NE(before.color, std::optional<fw::ui::Color>(fw::ui::Color::blueColor()));
        EXPECT_EQ(inside.color, std::optional<fw::ui::Color>(fw::ui::Color::blueColor()));
    }
}

// Takes the page through both segments and back, then leaves it. On a navigation stack the
// set-up-later label pops the page, where the presented page is dismissed instead.
TEST_F(ConnectDevicesTest, PushedFromSettingsTheSegmentsSwitchTheContentAndSetUpLaterPops)
{
    auto settings = showSettings();
    ASSERT_TRUE(driver_.tapRow(settings->tableView(), IndexPath::forRow(1, 0)));
    finish();
    auto page = std::dynamic_pointer_cast<VQConnectDevicesViewController>(top());
    // The cast also proves the push: had the row done nothing, top() would still be the settings
    // screen and the result null.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigationItem()->title(), fw::Bundle::mainBundle()->localizedString("STRING_CONNECT_DEVICES", "SignIn"));
    EXPECT_FALSE(page->setUpPersonalLabel()->isHidden());
    EXPECT_TRUE(page->qrCodeImageView()->isHidden());
    EXPECT_EQ(page->setUpPersonalLabel()->text(), text("STRING_SETUP_UP_YOUR_WINDOWS_PC_AS_YOUR_PERSONAL_STORAGE"));
    // The scan text names the application through its placeholder.
    const std::string scan = page->scanThisORLabel()->text();
    EXPECT_NE(scan.find(text("STRING_ZOLIA")), std::string::npos);
    EXPECT_EQ(scan.find("%@"), std::string::npos);
    EXPECT_EQ(page->qrCodeImageView()->image(), fw::ui::imageNamed("qrcode-apple-photo.png"));

    // Segment 1 shows the code and the scan text, segment 0 the set-up and download labels. Both
    // sides are checked, so a switch that shows one group without hiding the other fails.
    ASSERT_TRUE(driver_.selectSegment(page->segmentedControl(), 1));
    EXPECT_FALSE(page->qrCodeImageView()->isHidden());
    EXPECT_FALSE(page->scanThisORLabel()->isHidden());
    EXPECT_TRUE(page->setUpPersonalLabel()->isHidden());
    EXPECT_TRUE(page->pleaseDownloadLabel()->isHidden());
    driver_.snapshotIfEnabled("connect_devices_qr.png");
    ASSERT_TRUE(driver_.selectSegment(page->segmentedControl(), 0));
    EXPECT_TRUE(page->qrCodeImageView()->isHidden());
    EXPECT_FALSE(page->pleaseDownloadLabel()->isHidden());

    ASSERT_TRUE(driver_.tap(page->setUpLaterLabel()));
    finish();
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
}

// The delegate may only hear of the tap when the page is gone, hence the count of 0 right after
// the tap and of 1 after finish().
TEST_F(ConnectDevicesTest, SetUpLaterOnThePresentedPageTellsTheDelegateOnceTheDismissalIsOver)
{
    auto page = presentPage();
    // Without this check the later test for no presented controller would also pass if the page
    // had never come up.
    ASSERT_EQ(root_->presentedViewController(), page);
    driver_.snapshotIfEnabled("connect_devices.png");
    ASSERT_TRUE(driver_.tap(page->setUpLaterLabel()));
    EXPECT_EQ(delegate_->count("setupLaterButtonClick"), 0u) << "told before the dismissal finished";
    finish();
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(delegate_->count("setupLaterButtonClick"), 1u);
}

TEST_F(ConnectDevicesTest, ClosingThePresentedPageDismissesItWithoutTellingTheDelegate)
{
    auto page = presentPage();
    // Signing out closes the page that is on screen.
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQConnectDevicesViewController::kUserLogoutNotification);
    finish();
    EXPECT_FALSE(root_->presentedViewController());
    // Separates this path from the set-up-later tap, which leaves the same empty screen but a
    // count of 1.
    EXPECT_EQ(delegate_->count("setupLaterButtonClick"), 0u);
}

TEST_F(ConnectDevicesTest, SystemSevenPhoneConstantsFollowTheOrientation)
{
    // Set before the row is tapped, so the page is created with version 7 already in place.
    shell_->osVersion_ = 7.0f;
    auto settings = showSettings();
    ASSERT_TRUE(driver_.tapRow(settings->tableView(), IndexPath::forRow(1, 0)));
    finish();
    auto page = std::dynamic_pointer_cast<VQConnectDevicesViewController>(top());
    ASSERT_TRUE(page);
    using C = VQConnectDevicesViewController;
    EXPECT_EQ(page->constant(C::kSetUpPersonalLabelTop), 94);
    EXPECT_EQ(page->constant(C::kSetUpPersonalWithDownloadInterval), 35);
    EXPECT_EQ(page->constant(C::kScanWithQrInterval), 27);
    EXPECT_EQ(page->constant(C::kQrWidth), 200);
    // The same page object is asked again after the turn, so the constants have to change on a
    // live page: the label's top goes from 94 to 40, for example.
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeRight));
    finish();
    EXPECT_EQ(page->constant(C::kSetUpPersonalLabelTop), 40);
    EXPECT_EQ(page->constant(C::kSetUpPersonalWithDownloadInterval), 25);
    EXPECT_EQ(page->constant(C::kScanWithQrInterval), 22);
    EXPECT_EQ(page->constant(C::kQrHeight), 100);
}

} // namespace
