// The welcome screen as a user meets it: its slides turning by themselves
// on the platform clock, swiped, tapped and held; its buttons for a new
// and for a returning user, turned and on a tablet; its terms line's links;
// against the social sign-in manager's and the event reports' stand-ins.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "account_keychain.h"
#include "client_settings.h"
#include "fw_date.h"
#include "fw_ui_application.h"
#include "recording_event_report.h"
#include "yub_banner_item.h"
#include "yub_mediator.h"
#include "yub_sign_in_view_controller.h"
#include "yub_welcome_view_controller.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

// Runs the welcome screen on a clock the test moves by hand, so slide turns, holds and animations
// fall at exact moments. The fixture prepares strings, partner and event recorder, but leaves
// opening the screen to the test, because stored account, device model and language have to be in
// place first. After that the tests rotate, tap or advance the clock and read the slide shown, the
// layout constants, the opened links and the recorded calls. Several of those settings are shared
// by the whole process and are put back when the fixture goes.
const std::vector<std::string> kWelcomeKeys = {
    "STRING_WELCOME_BACK_USERNAME", "STRING_OR_SIGN_IN_AS_ANOTHER_USER", "STRING_CREATE_AN_ORVO_ID",
    "STRING_OR_SIGN_IN_WITH", "STRING_SIGN_IN_WITH", "STRING_TERMS_OF_SERVICE", "STRING_PRIVACY_POLICY",
    "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF", "STRING_OK", "STRING_KIT_ONE_NAME", "STRING_KIT_TWO_NAME",
    "STRING_ORVO_ID"};

// Titles and texts are numbered from 0, like the pages. A count of 0 gives an empty list, which
// the screen treats differently from having no list at all.
fw::Value bannerItems(size_t count)
{
    fw::Array items;
    for (size_t i = 0; i < count; ++i) {
        auto item = std::make_shared<YUBBannerItem>();
        item->setItemType(YUBBannerItem::kTypeText);
        item->setTitle("Title " + std::to_string(i));
        item->setContentDescription("Text " + std::to_string(i));
        items.push_back(fw::Value::object(item));
    }
    return fw::Value(std::move(items));
}

// The partner decides whether the screen has a terms line: the default "orvo" gets one, another
// partner does not. The recorder is created with the fixture and installed in the constructor,
// before a screen exists that could report to it.
struct WelcomeFixture : HostedFixture {
    std::shared_ptr<RecordingEventReportManager> events = std::make_shared<RecordingEventReportManager>();
    std::shared_ptr<YUBMediator> mediator;
    std::shared_ptr<YUBWelcomeViewController> welcome;

    explicit WelcomeFixture(const std::string& partner = "orvo") : HostedFixture(kWelcomeKeys)
    {
        // The terms line's text shows its three values apart.
        writeStrings(kWelcomeKeys,
                     {{"STRING_BY_USING_APPNAME_YOU_AGREE_TO_ORVO_TERMS_OF_SERVICE_AND_PRIVACY_POLICY",
                       "Using %@ you agree to the %@ and the %@."}});
        // The name filled into the first place of the terms text, "Using Photos you agree to...".
        fw::writeFileAtomically(root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleName": "Photos"})"));
        // The links are built on this host, so the expected addresses do not depend on a real
        // configuration.
        ClientSettings::setForTesting("servicePagesHost", fw::Value(std::string("pages.example.test")));
        manager->setPartnerId(partner);
        YUBEventReportManager::install(events);
    }
    ~WelcomeFixture()
    {
        // The installed event manager, the device model and the preferred languages outlive a
        // fixture. Left as they are, a tablet or a language set by one test would change the
        // layout or the links in the next.
        YUBEventReportManager::install(nullptr);
        fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
        fw::Locale::setPreferredLanguagesForTesting({});
    }
    // Kept out of the constructor so that a test can write the keychain or choose a model before
    // the screen is built. The ASSERT ends this method, not the calling test.
    void open(const fw::Dictionary& data)
    {
        mediator = YUBMediator::initWithRootViewController(host);
        mediator->requestNavigationWithTag(YUBMediator::kTagWelcome, false, data, nullptr);
        driver.settle();
        welcome = std::dynamic_pointer_cast<YUBWelcomeViewController>(host->presentedViewController());
        ASSERT_TRUE(welcome);
    }
    // The page number of the slide shown.
    int64_t shown() const
    {
        // The page controller's first view controller is the slide on display. Without one, or
        // with one of another type, the answer is -1, which cannot be mistaken for page 0.
        const auto pages = welcome->pageController()->viewControllers();
        const auto slide =
            pages.empty() ? nullptr : std::dynamic_pointer_cast<YUBWelcomeSlideViewController>(pages[0]);
        return slide ? slide->pageNumber() : -1;
    }
    // The visible sign-in buttons, by the width the layout gives them.
    std::vector<std::string> buttons() const
    {
        std::vector<std::string> out;
        // The order is fixed by this list, not by the places on screen, so the expected lists read
        // kit one, kit two, family. A hidden button is one the layout has squeezed to width 0. The
        // pairs deduce a const char* for each name, which gives them one common type despite names
        // of different lengths.
        for (const auto& [name, button] : {std::pair{"kit one", welcome->kitOneLoginButton()},
                                           std::pair{"kit two", welcome->kitTwoLoginButton()},
                                           std::pair{"family", welcome->signInBtn()}}) {
            if (button->frame().width() > 0) {
                out.push_back(name);
            }
        }
        return out;
    }
};

TEST(WelcomeLoopTest, FourPagesTurnEveryFourSecondsAndWrapBothWays)
{
    WelcomeFixture f;
    f.open({{"bannerItemArray", bannerItems(4)}});
    f.snapshot("welcome.png");
    ASSERT_EQ(f.welcome->slidePages().size(), 4u);
    EXPECT_FALSE(f.welcome->pageControl()->isHidden());
    EXPECT_EQ(f.welcome->pageControl()->numberOfPages(), 4);
    std::vector<int64_t> pages;
    for (int i = 0; i < 4; ++i) {
        f.driver.advance(YUBWelcomeViewController::kAutoLoopSeconds);
        f.driver.advance(0.3); // the turn's animation
        pages.push_back(f.shown());
        EXPECT_EQ(f.welcome->pageControl()->currentPage(), f.shown());
        f.driver.advance(-0.3 + 0.0); // keep the 4 s rhythm measured from the turn's end
    }
    // The opening page 0 is not in the list, as the first entry is taken after the first turn; the
    // last 0 is the wrap from page 3.
    EXPECT_EQ(pages, (std::vector<int64_t>{1, 2, 3, 0}));
    ASSERT_TRUE(f.driver.swipeToPage(f.welcome->pageController(), -1));
    f.driver.settle();
    EXPECT_EQ(f.shown(), 3) << "back from page 0";
    EXPECT_EQ(f.welcome->pageControl()->currentPage(), 3);
}

TEST(WelcomeLoopTest, ATapRestartsTheWaitAndALongPressHoldsTheLoop)
{
    WelcomeFixture f;
    f.open({{"bannerItemArray", bannerItems(3)}});
    f.driver.advance(3.0);
    ASSERT_TRUE(f.driver.tap(f.welcome->slideView()));
    // Without the restart the turn would have come 4 s after opening, within this stretch. That
    // page 0 is still there at 6 s shows that the tap began a new wait at 3 s.
    f.driver.advance(3.0);
    EXPECT_EQ(f.shown(), 0) << "6 s after opening, 3 s after the tap";
    // Brings the time since the tap to 4.3 s: the 4 s wait and 0.3 s for the turn's animation.
    f.driver.advance(1.3);
    EXPECT_EQ(f.shown(), 1) << "4 s after the tap";
    // Ten seconds cover two full waits, so a loop that kept running would have moved on. After the
    // release a whole new wait is due, hence 4.3 s until page 2.
    ASSERT_TRUE(f.driver.longPress(f.welcome->slideView(), 10.0));
    EXPECT_EQ(f.shown(), 1) << "no turn while held";
    f.driver.advance(4.3);
    EXPECT_EQ(f.shown(), 2) << "the loop resumes once released";
}

// The two fields are checked apart because one does not follow from the other: a single page hides
// the page control, while an empty list with 0 pages leaves it showing.
struct PageCountCase {
    const char* name;
    std::optional<size_t> items; // none: no list at all
    size_t pages;
    bool pageControlHidden;
};

class WelcomePageCountTest : public ::testing::TestWithParam<PageCountCase> {};

TEST_P(WelcomePageCountTest, FewerThanTwoPagesNeitherTurnNorListen)
{
    const auto& c = GetParam();
    WelcomeFixture f;
    fw::Dictionary data;
    // Without a count the key is left out altogether, which is not the same as handing over an
    // empty list.
    if (c.items) {
        data["bannerItemArray"] = bannerItems(*c.items);
    }
    f.open(data);
    EXPECT_EQ(f.welcome->slidePages().size(), c.pages) << c.name;
    EXPECT_EQ(f.welcome->pageControl()->isHidden(), c.pageControlHidden) << c.name;
    EXPECT_EQ(f.welcome->pageControl()->numberOfPages(), static_cast<int64_t>(c.pages)) << c.name;
    // With nothing to turn to, there must be no tap or long press to listen for, no timer to fire
    // and no data source, since the data source is what makes a page controller answer swipes.
    EXPECT_TRUE(f.welcome->slideView()->gestureRecognizers().empty()) << c.name;
    EXPECT_FALSE(f.welcome->hasAutoLoopTimer()) << c.name;
    EXPECT_FALSE(f.welcome->pageController()->dataSource()) << c.name << ": no swipe";
}

// A missing list still yields one page, whereas an empty list yields none.
INSTANTIATE_TEST_SUITE_P(Counts, WelcomePageCountTest,
                         ::testing::Values(PageCountCase{"one-item", 1, 1, true},
                                           PageCountCase{"no-list", std::nullopt, 1, true},
                                           PageCountCase{"empty-list", 0, 0, false}),
                         account_testing::caseName);

TEST(WelcomeLoopTest, AScreenDestroyedWithItsWaitPendingIsNeverCalled)
{
    WelcomeFixture f;
    // Two items are the fewest that start the loop, and the test needs a pending timer.
    f.open({{"bannerItemArray", bannerItems(2)}});
    ASSERT_TRUE(f.welcome->hasAutoLoopTimer());
    std::weak_ptr<YUBWelcomeViewController> weak = f.welcome;
    f.mediator->requestNavigationWithTag(YUBMediator::kTagDismiss, false, {}, nullptr);
    f.driver.settle();
    EXPECT_FALSE(f.welcome->hasAutoLoopTimer()) << "stopped on disappearing";
    // The fixture's own references have to go before the weak one is checked; otherwise they, and
    // not the timer, would keep the screen alive.
    f.welcome.reset();
    f.mediator.reset();
    f.driver.settle();
    EXPECT_TRUE(weak.expired()) << "the timer does not keep the screen";
    f.driver.advance(10.0); // nothing fires into it (ASan watches)
}

TEST(WelcomeAccountTest, AReturningUserSeesOnlyTheirButtonUntilSigningInAsAnotherUser)
{
    WelcomeFixture f;
    // The account is written before opening, since the screen picks its returning-user layout from
    // what it finds stored. Type "2" brings up the kit two button alone.
    AccountKeychain::write(AccountKeychain::kAccountType, "2");
    AccountKeychain::write(AccountKeychain::kAccountFullName, "Ann Lee");
    AccountKeychain::write(AccountKeychain::kAccountEmail, "ann@example.com");
    f.open({{"bannerItemArray", bannerItems(2)}});
    f.snapshot("welcome-back.png");
    EXPECT_EQ(f.buttons(), std::vector<std::string>{"kit two"});
    EXPECT_EQ(f.welcome->constant("loginButtonViewWidth"), 128);
    EXPECT_EQ(f.welcome->welcomeBackLabel()->text(), "[STRING_WELCOME_BACK_USERNAME Ann Lee]");
    EXPECT_EQ(f.welcome->welcomeBackLabel()->alpha(), 1);
    EXPECT_FALSE(f.welcome->linkLabel()) << "no terms line";
    // The row for one button is 128 wide upright and 113 on its side. Turning back before the next
    // tap makes the 320 below the upright width for three buttons.
    ASSERT_TRUE(f.driver.rotate(fw::ui::InterfaceOrientationLandscapeLeft));
    f.driver.advance(0.5);
    EXPECT_EQ(f.welcome->constant("loginButtonViewWidth"), 113) << "landscape";
    ASSERT_TRUE(f.driver.rotate(fw::ui::InterfaceOrientationPortrait));
    f.driver.advance(0.5);
    ASSERT_TRUE(f.driver.tap(f.welcome->signInWithAnotherUserBtn()));
    f.driver.settle();
    f.snapshot("welcome-new-user.png");
    EXPECT_EQ(f.buttons(), (std::vector<std::string>{"kit one", "kit two", "family"}));
    EXPECT_EQ(f.welcome->constant("loginButtonViewWidth"), 320);
    EXPECT_TRUE(f.welcome->linkLabel()) << "the terms line is back";
    // Choosing another user does more than change the layout: it clears the stored account, and a
    // cleared entry reads as an empty string. The next opening would therefore greet a new user.
    for (const char* item :
         {AccountKeychain::kAccountType, AccountKeychain::kAccountFullName, AccountKeychain::kAccountEmail}) {
        EXPECT_EQ(AccountKeychain::read(item), "") << item;
    }
}

// The row's width depends on device, orientation and kind of user, its height on the device alone
// in these cases: 65 on a phone, 100 on a tablet.
struct LayoutCase {
    const char* name;
    std::string model;
    int orientation;
    bool returning;
    double rowWidth;
    double buttonSize;
};

class WelcomeLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WelcomeLayoutTest, TheRowTakesTheConstantsOfTheDeviceAndOrientation)
{
    const auto& c = GetParam();
    WelcomeFixture f;
    // The model is replaced before the screen opens, so its first layout already uses that
    // device's constants.
    fw::ui::Device::currentDevice().setModelForTesting(c.model);
    if (c.returning) {
        // The full name by itself is enough for the returning user's narrow row; no account type
        // is stored here.
        AccountKeychain::write(AccountKeychain::kAccountFullName, "Ann Lee");
    }
    f.open({});
    ASSERT_TRUE(f.driver.rotate(c.orientation));
    f.driver.advance(0.5);
    f.snapshot(std::string("welcome-") + c.name + ".png");
    EXPECT_EQ(f.welcome->constant("loginButtonViewWidth"), c.rowWidth) << c.name;
    EXPECT_EQ(f.welcome->constant("loginButtonViewHeight"), c.buttonSize) << c.name;
}

// The phone's upright widths are covered by the returning-user test, so the phone cases here are
// on their side: 275 for a new user against 320 upright. The tablet has one orientation for each
// kind of user.
INSTANTIATE_TEST_SUITE_P(
    Devices, WelcomeLayoutTest,
    ::testing::Values(LayoutCase{"phone-landscape-new", "Phone", fw::ui::InterfaceOrientationLandscapeRight, false, 275, 65},
                      LayoutCase{"phone-landscape-returning", "Phone", fw::ui::InterfaceOrientationLandscapeLeft, true, 113, 65},
                      LayoutCase{"tablet-new", "Pad", fw::ui::InterfaceOrientationPortrait, false, 420, 100},
                      LayoutCase{"tablet-returning", "Pad", fw::ui::InterfaceOrientationLandscapeLeft, true, 172, 100}),
    account_testing::caseName);

struct TermsCase {
    const char* name;
    std::string language;
    std::string query;
};

class WelcomeTermsTest : public ::testing::TestWithParam<TermsCase> {};

TEST_P(WelcomeTermsTest, TheLinksOpenTheServicePagesInTheUsersLanguage)
{
    const auto& c = GetParam();
    WelcomeFixture f;
    // Chosen before opening and left in force for the taps, so both the text and the links are
    // made under the same language.
    fw::Locale::setPreferredLanguagesForTesting({c.language});
    f.open({});
    const auto label = f.welcome->linkLabel();
    ASSERT_TRUE(label) << f.driver.windowTree();
    // The two link titles are inserted as looked up, without being formatted, so their own %@
    // remains in the text.
    EXPECT_EQ(label->text(), "Using Photos you agree to the [STRING_TERMS_OF_SERVICE %@] and the "
                             "[STRING_PRIVACY_POLICY %@].");
    ASSERT_TRUE(f.driver.tapLink(label, YUBWelcomeViewController::kTermsAction));
    ASSERT_TRUE(f.driver.tapLink(label, YUBWelcomeViewController::kPrivacyAction));
    // Addresses are listed in the order of the taps, terms before privacy, and both carry the same
    // query.
    EXPECT_EQ(f.screen.openedURLs(),
              (std::vector<std::string>{"https://pages.example.test/ops/showEula?" + c.query,
                                        "https://pages.example.test/ops/showPrivacy?" + c.query}))
        << c.name;
}

// The query uses the service's own codes and not the language tag: zh-Hant-TW is split into
// country TW and language zh, pt-BR becomes bp without a country, and is, having no entry, falls
// back to en.
INSTANTIATE_TEST_SUITE_P(Languages, WelcomeTermsTest,
                         ::testing::Values(TermsCase{"traditional-chinese", "zh-Hant-TW", "userCountry=TW&userLanguage=zh"},
                                           TermsCase{"brazilian", "pt-BR", "userLanguage=bp"},
                                           TermsCase{"not-in-the-table", "is", "userLanguage=en"}),
                         account_testing::caseName);

TEST(WelcomeButtonsTest, APartnersScreenHasNoTermsLineAndItsOwnSignInImage)
{
    WelcomeFixture f("partner");
    const auto image = fw::ui::Image::withPath("sign-in.png");
    f.open({{"loginButtonImage", fw::Value::object(std::make_shared<fw::ui::Image>(image))}});
    EXPECT_FALSE(f.welcome->linkLabel());
    // One image is handed over, and it has to serve all three states, or the button would lose its
    // picture when pressed or disabled.
    for (const auto state :
         {fw::ui::ControlState::normal, fw::ui::ControlState::highlighted, fw::ui::ControlState::disabled}) {
        EXPECT_TRUE(f.welcome->signInBtn()->backgroundImageForState(state)) << static_cast<int>(state);
    }
}

TEST(WelcomeButtonsTest, EachButtonOpensItsWayInAndReportsItsEventNetworkOrNot)
{
    WelcomeFixture f;
    f.open({{"clientID", fw::Value("kit-two-client")}});
    f.networkOff();
    ASSERT_TRUE(f.driver.tap(f.welcome->kitOneLoginButton()));
    f.driver.settle();
    ASSERT_EQ(f.driver.visibleAlerts().size(), 1u);
    EXPECT_EQ(f.driver.visibleAlerts()[0]->title(), T("STRING_NETWROK_LOST_TITLE"));
    EXPECT_TRUE(f.social->calls().empty()) << "nothing started";
    ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
    f.driver.settle();
    // An interface is put back so that the next taps pass the network check that stopped the first
    // one.
    f.network.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
    ASSERT_TRUE(f.driver.tap(f.welcome->kitTwoLoginButton()));
    // The list begins with kit two's calls, which confirms again that the tap made without a
    // network left nothing behind.
    EXPECT_EQ(f.social->calls(), (std::vector<std::string>{"setDataDictionary", "initKitTwo"}));
    EXPECT_EQ(f.social->dataDictionary().at("clientID").asString(), "kit-two-client");
    ASSERT_TRUE(f.driver.tap(f.welcome->signInBtn()));
    f.driver.advance(0.5); // the sign-in screen slides in
    EXPECT_TRUE(std::dynamic_pointer_cast<YUBSignInViewController>(f.welcome->presentedViewController()))
        << "the sign-in screen on the welcome screen";
    // Three taps, three events, in the order of the taps. The first belongs to the tap that ended
    // in the network alert, so the report must not wait for the network check to pass.
    EXPECT_EQ(f.events->events(), (std::vector<std::string>{"appEventTracking log in_facebook",
                                                            "appEventTracking log in_google",
                                                            "appEventTracking log in_Orvo ID"}));
}

} // namespace
