// The get-started screen as a user drives it: opened by the mediator with a
// kit's token, the country confirmed or picked, Continue tapped and its
// alerts answered, against the engine manager's and the social sign-in
// manager's stand-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "account_country_state.h"
#include "account_fixture.h"
#include "fw_date.h"
#include "fw_thread.h"
#include "yub_get_started_view_controller.h"
#include "yub_mediator.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

// The tests look texts up by these same spellings, STRING_NETWROK_LOST_TITLE included, so a key
// changed here must change in its T() calls as well.
const std::vector<std::string> kGetStartedKeys = {
    "STRING_GET_STARTED", "STRING_PLEASE_CONFIRM_YOUR_COUNTRY_TO_HELP_US_SERVE_YOU_BETTER", "STRING_BACK",
    "STRING_CONTINUE", "STRING_RECEIVE_INFORMATION_ON_PRODUCT_NEWS", "STRING_SIGNING", "STRING_OK", "STRING_CANCEL",
    "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF", "STRING_EMAIL_IN_USE",
    "STRING_EMAIL_ALREADY_IN_USE_SOCIAL_SIGN_IN", "STRING_REPORT_ISSUE_TITLE", "STRING_REPORT_ISSUE", "STRING_REPORT",
    "STRING_CLOSE", "STRING_INVALID_MSG", "STRING_INCORRECT_MSG"};

// Opens the screen the way the application does, through the mediator, so each test starts with
// the screen already presented on the host. The country state and the locale outlive a test, so
// they are set on the way in and put back on the way out.
struct GetStartedFixture : HostedFixture {
    std::shared_ptr<YUBMediator> mediator;
    std::shared_ptr<YUBGetStartedViewController> screen;

    // The locale and the cleared country state come before the navigation request, because the
    // screen shows a country as soon as it is up: with de_DE it opens on "Deutschland".
    explicit GetStartedFixture(const std::string& locale, const std::string& provider = "facebook")
        : HostedFixture(kGetStartedKeys)
    {
        // The display name is what the report alert puts in its title, hence
        // "[STRING_REPORT_ISSUE_TITLE Photos]" further down.
        fw::writeFileAtomically(root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
        fw::Locale::setCurrentForTesting(locale);
        AccountCountryState::shared().resetForTesting();
        mediator = YUBMediator::initWithRootViewController(host);
        // The provider and the token travel in the navigation dictionary. The first test finds
        // both again, unchanged, in the recorded external login.
        mediator->requestNavigationWithTag(
            YUBMediator::kTagGetStarted, true,
            {{"provider", fw::Value(provider)}, {"accessToken", fw::Value(std::string("kit-token"))}}, nullptr);
        driver.advance(0.5);
        screen = std::dynamic_pointer_cast<YUBGetStartedViewController>(host->presentedViewController());
        // A fatal assertion cannot be used in a constructor, so a missing screen is reported here
        // and the test body still runs, with a null pointer.
        EXPECT_TRUE(screen);
    }
    // Without this a country picked in one test, or its locale, would decide what the next test's
    // screen shows.
    ~GetStartedFixture()
    {
        AccountCountryState::shared().resetForTesting();
        fw::Locale::setCurrentForTesting("");
    }
    std::string countryTitle() const
    {
        // A button without a title reads as an empty string, so a test that just wants some name
        // to be shown can check for not empty.
        return screen->btnSelectCountry()->titleForState(fw::ui::ControlState::normal).value_or("");
    }
    // Continue tapped; back once the screen has taken the answer (an alert,
    // or the profile's fetch).
    void proceed()
    {
        ASSERT_TRUE(driver.tap(screen->btnContinue()));
        // Two ends are possible. A failure takes the screen out of busy, while a success leaves it
        // busy and shows up as a call to the social manager, so waiting for the state alone would
        // not end on success. The recorded calls add up over the test, so after an earlier success
        // this condition holds at once.
        ASSERT_TRUE(main.drainUntil([&] {
            return screen->state() != YUBGetStartedViewController::kStateBusy || !social->calls().empty();
        }));
        driver.settle();
    }
};

TEST(GetStartedScreenTest, TheDevicesRegionIsShownAndSentAndTheProductNewsBoxNeverIs)
{
    GetStartedFixture f("de_DE");
    f.snapshot("get-started.png");
    EXPECT_EQ(f.countryTitle(), "Deutschland");
    EXPECT_EQ(f.screen->getStartedLabel()->text(), T("STRING_GET_STARTED"));
    const auto box = f.screen->btnContactAgreement();
    // Taken before the tap, because the box's state is judged by its image changing and not by a
    // known picture.
    const auto unchecked = box->imageForState(fw::ui::ControlState::normal);
    ASSERT_TRUE(f.driver.tap(box));
    EXPECT_NE(box->imageForState(fw::ui::ControlState::normal), unchecked) << "checked";
    EXPECT_TRUE(AccountCountryState::shared().productNews());
    // Code 0 with a name and a pairing token starts a second step: the device sign-in below must
    // carry exactly "ann" and "pt" from this answer.
    f.manager->setExternalLoginResults({{0, {{"username", fw::Value("ann")}, {"pairingtoken", fw::Value("pt")}}}});
    f.proceed();
    const auto logins = f.manager->externalLogins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].country, "DE");
    EXPECT_EQ(logins[0].accessToken, "kit-token");
    EXPECT_EQ(logins[0].provider, "facebook");
    EXPECT_FALSE(logins[0].onMainThread);
    const auto pairing = f.manager->pairingSignins();
    ASSERT_EQ(pairing.size(), 1u);
    EXPECT_EQ(pairing[0].name, "ann");
    EXPECT_EQ(pairing[0].pairingToken, "pt");
    EXPECT_FALSE(pairing[0].onMainThread);
    // The provider decides the profile call. "facebook" gives this single request, while "google"
    // in the next test gives two others.
    EXPECT_EQ(f.social->calls(), std::vector<std::string>{"sendKitOneProfileRequest"});
    EXPECT_EQ(f.screen->state(), YUBGetStartedViewController::kStateBusy) << "stays busy until the facade unwinds";
    // Neither token may reach the log. The closing quote belongs to the search, since a bare "pt"
    // would also match inside ordinary words such as "accept".
    EXPECT_EQ(f.logged("kit-token") + f.logged("pt\""), 0u);
}

// The region SS has a name to show but no entry to send, so the first login carries "EN". Picking
// the last row then replaces it with "ZW".
TEST(GetStartedScreenTest, ARegionOutsideTheListSendsENUntilAPickedCountry)
{
    GetStartedFixture f("en_SS", "google");
    EXPECT_FALSE(f.countryTitle().empty()) << "the region's own name";
    // The answers are used in order: the first Continue fails and raises an alert with OK, the
    // second succeeds.
    f.manager->setExternalLoginResults({{-30998, {}}, {0, {{"username", fw::Value("ann")}}}});
    f.proceed();
    ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
    f.driver.settle();
    ASSERT_TRUE(f.driver.tap(f.screen->btnSelectCountry()));
    f.driver.advance(0.3);
    const auto picker = AccountCountryState::shared().picker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(f.driver.pickRow(picker->countryPickerView(), 0, AccountCountryState::kCountryCount - 1));
    // The picker's OK is a button inside the screen's own view, so it is found by its text there.
    // The alert's OK was answered earlier through the alert call.
    ASSERT_TRUE(f.driver.tap(f.driver.find(f.screen->view(), {.text = T("STRING_OK")})));
    f.driver.advance(0.5);
    EXPECT_EQ(f.countryTitle(), "Zimbabwe");
    ASSERT_TRUE(f.driver.tap(f.screen->btnContinue()));
    // This provider makes two social calls. The fixture's proceed() returns at the first one, so
    // the test waits for both itself.
    ASSERT_TRUE(f.main.drainUntil([&] { return f.social->calls().size() == 2; }));
    const auto logins = f.manager->externalLogins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].country, "EN");
    EXPECT_EQ(logins[1].country, "ZW");
    EXPECT_EQ(f.social->calls(), (std::vector<std::string>{"getKitTwoProfileUrl", "setKitTwoAccountType"}));
}

TEST(GetStartedScreenTest, TheExternalSignInRunsOffTheMainThreadBehindTheOverlay)
{
    GetStartedFixture f("en_US");
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // Written by the thread that runs the sign-in and read by the main loop's condition, hence
    // atomic.
    std::atomic<bool> held{false};
    f.manager->setAccountHook([&](const std::string&) {
        if (fw::isMainThread()) {
            return; // held there, the main loop would stop: the test fails below instead
        }
        held = true;
        gate.wait();
    });
    // This code ends in the "email in use" alert, which shows that the held answer was really
    // delivered once the gate opened.
    f.manager->setExternalLoginResults({{-30914, {}}});
    ASSERT_TRUE(f.driver.tap(f.screen->btnContinue()));
    ASSERT_TRUE(f.main.drainUntil([&] { return held.load(); }));
    EXPECT_TRUE(f.driver.advance(1.0)) << "the main loop runs while the service answers";
    EXPECT_FALSE(f.screen->loadingView()->isHidden());
    f.snapshot("get-started-busy.png");
    open.set_value();
    ASSERT_TRUE(f.main.drainUntil([&] { return !f.alertTitles().empty(); }));
    f.driver.settle();
    EXPECT_EQ(f.alertTitles(), std::vector<std::string>{T("STRING_EMAIL_IN_USE")});
    EXPECT_TRUE(f.screen->loadingView()->isHidden());
    EXPECT_EQ(f.screen->state(), YUBGetStartedViewController::kStateIdle);
    // The hook refers to the gate and the flag above, which are destroyed before the fixture, so
    // it is taken off while they still exist.
    f.manager->setAccountHook(nullptr);
}

TEST(GetStartedScreenTest, ANoNetworkSendsNothingAndReportUploadsTheLogs)
{
    GetStartedFixture f("en_US");
    f.networkOff();
    ASSERT_TRUE(f.driver.tap(f.screen->btnContinue()));
    f.driver.settle();
    EXPECT_EQ(f.alertTitles(), std::vector<std::string>{T("STRING_NETWROK_LOST_TITLE")});
    ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
    f.driver.settle();
    // Work still queued gets its turn before the check, so a login sent late would be seen.
    f.main.drain();
    EXPECT_TRUE(f.manager->externalLogins().empty());
    f.network.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
    // The device sign-in fails with a code that only this screen's last row names.
    f.manager->setExternalLoginResults({{0, {{"username", fw::Value("ann")}, {"pairingtoken", fw::Value("pt")}}}});
    // The external login succeeds and the device sign-in after it fails, so the report carries
    // this second code, "<-30421>", together with the name from the first answer.
    f.manager->setPairingSigninCodes({-30421});
    f.proceed();
    EXPECT_EQ(f.alertTitles(), std::vector<std::string>{"[STRING_REPORT_ISSUE_TITLE Photos]"});
    ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_REPORT")));
    ASSERT_TRUE(f.main.drainUntil([&] { return !f.manager->logUploads().empty(); }));
    account_testing::expectReportUpload(f.manager->logUploads()[0], "<-30421>", "ann");
}

} // namespace
