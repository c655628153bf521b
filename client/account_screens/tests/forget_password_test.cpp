// The forgotten-password page as a user meets it: presented over a screen,
// its title in white or grey only, the tablet's back button, the busy
// overlay while the page loads, and a page that moves only within the
// family's own pages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account_fixture.h"
#include "fw_ui_application.h"
#include "yub_forget_password_view_controller.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;
using Route = YUBForgetPasswordViewController::Route;

// A text that does not parse marks the test as failed and gives a default URL, so the caller can
// go on without unwrapping an empty optional.
fw::URL url(const std::string& text)
{
    const auto u = fw::URL::fromString(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(fw::URL());
}

TEST(ForgetPasswordRouteTest, OnlyTheFamilysHttpsPagesLoad)
{
    const std::string pages = "pages.example.com";
    const std::optional<std::string> infra = "infra.example.net";
    struct Case {
        const char* url;
        // True for an address reached through a link, false for the page the screen was given. The
        // same foreign https address opens outside in the first case and is refused in the second.
        bool link;
        Route route;
    } cases[] = {
        {"https://pages.example.com/ops/forgotpassword", false, Route::load},
        {"https://PAGES.example.com/x", true, Route::load},
        {"https://infra.example.net/ops/forgotpassword", false, Route::load},
        {"https://reset.infra.example.net/resetPassword/welcome/", true, Route::load},
        {"https://evilinfra.example.net/", true, Route::openOutside},
        {"https://infra.example.net.evil.test/", true, Route::openOutside},
        {"https://help.other.test/faq", true, Route::openOutside},
        {"https://help.other.test/faq", false, Route::refuse},
        {"http://pages.example.com/ops/forgotpassword", false, Route::refuse},
        {"http://help.other.test/faq", true, Route::refuse},
        {"javascript:alert(1)", true, Route::refuse},
        {"file:///etc/passwd", true, Route::refuse},
    };
    for (const auto& c : cases) {
        // Hosts are compared without regard to case. A host below the infra domain counts as the
        // family's, so reset.infra.example.net loads, but the match must begin at a dot:
        // evilinfra.example.net only ends in the same letters and goes outside. Addresses that are
        // not https are refused, be it on a family host or from a link.
        EXPECT_EQ(YUBForgetPasswordViewController::routeFor(url(c.url), c.link, pages, infra), c.route) << c.url;
    }
    // An empty pages host and no infra domain must match no address, so even an https page is
    // refused.
    EXPECT_EQ(YUBForgetPasswordViewController::routeFor(url("https://pages.example.com/"), false, "", std::nullopt),
              Route::refuse)
        << "nothing configured, nothing trusted";
}

struct PageFixture : HostedFixture {
    PageFixture() : HostedFixture({"STRING_BACK", "STRING_FORGET_PASSWORD"})
    {
        ClientSettings::setForTesting("servicePagesHost", fw::Value(std::string("127.0.0.1")));
        manager->setInfraDomain("infra.example.net");
    }
    // The device model is shared by the whole process; a test that plays a tablet would otherwise
    // leave the next one on a tablet too.
    ~PageFixture() { fw::ui::Device::currentDevice().setModelForTesting(std::nullopt); }
    // Title, colour and address are all set before the screen is presented. The clock then runs
    // half a second for the animated presentation, so callers get a screen that is already up.
    std::shared_ptr<YUBForgetPasswordViewController> present(const std::string& page,
                                                            std::optional<fw::ui::Color> titleColor = std::nullopt)
    {
        auto screen = YUBForgetPasswordViewController::initWithNibName(std::nullopt);
        screen->setTitleText(T("STRING_FORGET_PASSWORD"));
        screen->setTitleColor(std::move(titleColor));
        screen->setOnlineURL(url(page));
        host->presentViewController(screen, true, nullptr);
        driver.advance(0.5);
        return screen;
    }
};

TEST(ForgetPasswordScreenTest, TitleIsWhiteOrGreyAndTheTabletsBackButtonHasText)
{
    // White is the only colour passed through: red and no colour at all both end in the same grey.
    // The model decides about the back button, which has a text and more width on the tablet and
    // neither on the phone.
    struct Case {
        const char* name;
        std::optional<fw::ui::Color> color;
        bool tablet;
        fw::ui::Color shown;
        std::optional<std::string> backTitle;
        // One number for three checks: the constant of the button's width, the constant of the
        // title's trailing edge and the width the button really has after layout, 44 on the phone
        // and 60 on the tablet.
        double constraints;
    } cases[] = {
        {"red on a phone", fw::ui::Color::redColor(), false, fw::ui::Color::colorWithRed(0.2227, 0.2227, 0.2227, 1),
         std::nullopt, 44},
        {"white on a tablet", fw::ui::Color::whiteColor(), true, fw::ui::Color::whiteColor(), T("STRING_BACK"), 60},
        {"none", std::nullopt, false, fw::ui::Color::colorWithRed(0.2227, 0.2227, 0.2227, 1), std::nullopt, 44},
    };
    for (const auto& c : cases) {
        PageFixture f;
        // The model must be set before the screen is made and presented, since the button's text
        // and width depend on it.
        fw::ui::Device::currentDevice().setModelForTesting(c.tablet ? "Pad" : "Phone");
        const auto screen = f.present("https://127.0.0.1:9/ops/forgotpassword", c.color);
        f.snapshot(std::string("forgot-password-") + (c.tablet ? "tablet" : "phone") + ".png");
        ASSERT_TRUE(screen->titleLabel()) << c.name;
        EXPECT_TRUE(f.driver.find(nullptr, {.text = T("STRING_FORGET_PASSWORD")})) << c.name << ": on screen";
        EXPECT_EQ(screen->titleLabel()->textColor(), c.shown) << c.name;
        EXPECT_EQ(screen->backButton()->titleForState(fw::ui::ControlState::normal), c.backTitle) << c.name;
        // A button keeps a title for each state, so the highlighted one is checked as well;
        // otherwise the text could change under the finger.
        EXPECT_EQ(screen->backButton()->titleForState(fw::ui::ControlState::highlighted), c.backTitle) << c.name;
        EXPECT_EQ(screen->backButtonWidth()->constant(), c.constraints) << c.name;
        EXPECT_EQ(screen->titleLabelTrailing()->constant(), c.constraints) << c.name;
        EXPECT_EQ(screen->backButton()->frame().size.width, c.constraints) << c.name;
    }
}

TEST(ForgetPasswordScreenTest, PagesOutsideTheFamilysAreRefusedAndTheOverlayGoes)
{
    // Each page breaks one rule only: the first has the family's host but plain http, the second
    // has https but a foreign host.
    for (const char* page : {"http://127.0.0.1:9/ops/forgotpassword", "https://help.other.test/ops/forgotpassword"}) {
        PageFixture f;
        const auto screen = f.present(page);
        // The overlay has to exist before it can be asked whether it is hidden.
        ASSERT_TRUE(screen->loadingView()) << page;
        EXPECT_TRUE(screen->loadingView()->isHidden()) << page << ": refused, the overlay hidden";
        EXPECT_EQ(screen->webView()->loadState(), fw::ui::WebView::LoadState::idle) << page;
        EXPECT_TRUE(f.screen.openedURLs().empty()) << page << ": a page the screen was given is not opened outside";
    }
}

TEST(ForgetPasswordScreenTest, AFamilyPageLoadsUnderTheOverlayAndLinksElsewhereOpenOutside)
{
    // A family page whose server takes the connection and never answers, so
    // the page is still loading however slowly the test runs.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    // The port stays zero, so the system picks a free one at bind and parallel runs do not
    // collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // The system completes connections to a listening socket by itself. No accept is needed for
    // the page to connect, and it then waits for an answer that never comes.
    ASSERT_EQ(0, listen(silent, 4));
    // Overwrites the address with the one really bound, which is how the chosen port becomes
    // known. It is in network byte order, so ntohs turns it round for the URL.
    ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string page = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ops/forgotpassword";

    PageFixture f;
    const auto screen = f.present(page);
    EXPECT_FALSE(screen->loadingView()->isHidden()) << "loading";
    EXPECT_EQ(screen->webView()->loadState(), fw::ui::WebView::LoadState::loading);
    // The load ends in a failure (stopped here), and the overlay goes.
    screen->webView()->stopLoading();
    // The end of the load may be reported later than the stop, so the main loop runs until the web
    // view is no longer loading, and only then is the overlay checked.
    ASSERT_TRUE(f.main.drainUntil([&] { return !screen->webView()->isLoading(); }));
    EXPECT_TRUE(screen->loadingView()->isHidden());
    // Closed only after the load has ended: closing it earlier could break the connection and end
    // the load on its own.
    close(silent);

    // A link to a foreign https page goes to the system's browser as the only URL opened, and the
    // web view must not start loading it as well.
    ASSERT_TRUE(f.driver.followLink(screen->webView(), "https://help.other.test/faq"));
    EXPECT_EQ(f.screen.openedURLs(), std::vector<std::string>{"https://help.other.test/faq"});
    EXPECT_FALSE(screen->webView()->isLoading()) << "not loaded here";
}

// A screen over a background picture, wanting the light status bar.
class LightScreen final : public fw::ui::ViewController {
public:
    int preferredStatusBarStyle() const override { return fw::ui::StatusBarStyleLightContent; }
};

TEST(ForgetPasswordScreenTest, TheStatusBarStyleIsRestoredWhenTheScreenGoes)
{
    PageFixture f;
    // Replaces the fixture's own host, so that present() puts the page over a screen that wants
    // the light style.
    f.host = std::make_shared<LightScreen>();
    f.window->setRootViewController(f.host);
    f.host->setNeedsStatusBarAppearanceUpdate();
    f.driver.settle();
    const auto application = fw::ui::Application::sharedApplication();
    // The light style must be in force first; without it the last check could pass although
    // nothing was restored.
    ASSERT_EQ(application->statusBarStyle(), fw::ui::StatusBarStyleLightContent);
    // This http page is refused, so no load is running while the status bar is examined.
    const auto screen = f.present("http://127.0.0.1:9/");
    EXPECT_EQ(application->statusBarStyle(), fw::ui::StatusBarStyleDefault) << "no background image";
    ASSERT_TRUE(f.driver.tap(screen->backButton()));
    // The style is read after the animated dismissal has had its half second, when the screen
    // below is in charge again.
    f.driver.advance(0.5);
    EXPECT_EQ(f.host->presentedViewController(), nullptr) << "back dismisses";
    EXPECT_EQ(application->statusBarStyle(), fw::ui::StatusBarStyleLightContent);
}

} // namespace
