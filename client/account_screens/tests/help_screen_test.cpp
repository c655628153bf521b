// The help screens as a user meets them: the list pushed on a navigation
// controller, fetched anew on every appearance or the offline list without
// a usable network, the report alert for a busy help service, and answer
// pages that load only from the layer's bundle or the trusted https hosts.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "account_network.h"
#include "family_services.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "recording_event_report.h"
#include "resolver_guard.h"
#include "vq_file_path_manager.h"
#include "yub_account_screens.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;
using HelpRecords = EngineManagerView::HelpRecords;
using HelpRoute = YUBHelpWebViewController::Route;

const std::vector<std::string> kHelpKeys = {"STRING_HELP", "STRING_REPORT_ISSUE_TITLE", "STRING_REPORT_ISSUE",
                                            "STRING_REPORT", "STRING_CLOSE"};

// Without an id the key is left out, not set to an empty text, which is the case the list has to
// cope with when it reports the opened row.
fw::Dictionary item(const std::string& title, const std::string& link, std::optional<std::string> faqId)
{
    fw::Dictionary d{{"Title", fw::Value(title)}, {"LinkURL", fw::Value(link)}};
    if (faqId) {
        d["faqID"] = fw::Value(*faqId);
    }
    return d;
}

// Each test gets a navigation controller, an event recorder and hosts that do not resolve, so that
// no help page depends on the machine's real network.
struct HelpFixture : HostedFixture {
    // A plain controller sits at the bottom of the stack, so the list can be popped and there is
    // something to go back to.
    std::shared_ptr<fw::ui::NavigationController> navigation =
        fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
    std::shared_ptr<RecordingEventReportManager> events = std::make_shared<RecordingEventReportManager>();
    std::shared_ptr<YUBHelpViewController> list;
    // The help pages' hosts have no address here: a page's reachability
    // check finds them out of reach without asking the machine's resolver.
    zaz::test::UnknownHosts offline{{"faq.example.com", "pages.example.com"}};

    // The recorder and the settings are in place before a list is pushed, because the list reports
    // its event and starts its fetch when it appears. Both settings name hosts that are declared
    // unknown above.
    HelpFixture() : HostedFixture(kHelpKeys)
    {
        YUBEventReportManager::install(events);
        ClientSettings::setForTesting("helpFaqBaseUrl", fw::Value(std::string("https://faq.example.com/api")));
        ClientSettings::setForTesting("servicePagesHost", fw::Value(std::string("pages.example.com")));
        window->setRootViewController(navigation);
        driver.settle();
    }
    ~HelpFixture()
    {
        // The hold is lifted first, so a fetch still waiting in the hook can end before the
        // recorder it may report to is taken away.
        manager->setHelpHold(nullptr);
        driver.settle();
        YUBEventReportManager::install(nullptr);
        // The user defaults outlive the fixture, so a mobile-network choice left here would change
        // which list the next test gets.
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey(AccountNetwork::kUseMobileNetworkKey);
    }
    // Pushes the list as the facade does and waits for its answer when one
    // is asked for.
    void push(size_t requests)
    {
        list = std::make_shared<YUBHelpViewController>();
        navigation->pushViewController(list, false);
        driver.settle();
        // The number is the total since the fixture began, not the requests of this push. With 0
        // there is no wait for a fetch, as suits the offline list or a fetch that is held back.
        awaitAnswer(requests);
    }
    void awaitAnswer(size_t requests)
    {
        if (requests > 0) {
            // Both halves are needed. The request is counted while its answer may still be on the
            // way, and the loading view may be hidden before a fetch has begun.
            ASSERT_TRUE(main.drainUntil([&] {
                return manager->helpDepartments().size() >= requests && list->loadingView()->isHidden();
            }));
        }
        driver.advance(0.5);
    }
    std::shared_ptr<YUBHelpWebViewController> page() const
    {
        // Null when the top controller is not a help page, so callers can tell whether a row
        // really opened one.
        return std::dynamic_pointer_cast<YUBHelpWebViewController>(navigation->topViewController());
    }
};

TEST(HelpScreenTest, TheListComesFromTheServiceOrOfflineAsTheNetworkAllows)
{
    const HelpRecords offline = {item("Offline question", "/nowhere/page.html", std::nullopt)};
    const HelpRecords online = {item("Online question", "https://faq.example.com/a/1", std::string("7"))};
    // The departments are the exact requests expected, so an empty list says the service was not
    // asked at all. The rows fix the choice by service type: 1 asks for 20, 5 for 60, 0 for 40,
    // and the unknown type 9 falls to 10.
    struct Case {
        const char* name;
        int network; // 0 none, 1 Wi-Fi, 2 mobile
        bool allowMobile;
        int32_t serviceType;
        std::optional<int64_t> status; // none: no service answered
        std::vector<int64_t> departments;
        std::string first;
        bool alert;
    } cases[] = {
        {"mobile-not-allowed", 2, false, 1, 0, {}, "Offline question", false},
        {"no-network", 0, true, 1, 0, {}, "Offline question", false},
        {"mobile-allowed", 2, true, 1, 0, {20}, "Online question", false},
        {"wifi-unknown-type", 1, false, 9, 0, {10}, "Online question", false},
        {"busy", 1, false, 5, 5, {60}, "", true},
        {"no-answer", 1, false, 0, std::nullopt, {40}, "", false},
    };
    // A fresh fixture for each case, since the recorded requests, alerts and events would
    // otherwise add up from row to row.
    for (const auto& c : cases) {
        HelpFixture f;
        // Value 1 needs no step: the fixture's starting network serves as the Wi-Fi.
        if (c.network == 0) {
            f.networkOff();
        } else if (c.network == 2) {
            f.mobileOnly();
        }
        // Set before the push, because the list decides between service and offline list when it
        // appears.
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(c.allowMobile),
                                                           AccountNetwork::kUseMobileNetworkKey);
        f.manager->setServiceType(c.serviceType);
        f.manager->setOfflineHelp(offline);
        // In the busy case records are scripted too, yet no row is expected: a status of 5 raises
        // the alert and the records that came with it are not shown. Without a status there are no
        // records either, and the screen stays empty with no alert.
        f.manager->scriptHelp(c.status ? std::optional<HelpRecords>(online) : std::nullopt, c.status);
        f.push(c.departments.size());
        EXPECT_EQ(f.manager->helpDepartments(), c.departments) << c.name;
        const auto rows = f.driver.visibleRowTexts(f.list->tableView());
        EXPECT_EQ(rows.empty() ? "" : rows.front(), c.first) << c.name;
        EXPECT_EQ(f.driver.visibleAlerts().size(), c.alert ? 1u : 0u) << c.name;
        // The event comes first in every row of the table, so it is sent for the offline list as
        // well as for the fetched one.
        EXPECT_EQ(f.events->events().front(), "appEventTracking faq_main") << c.name;
        if (c.alert) {
            f.snapshot("help-report-alert.png");
        }
    }
}

TEST(HelpScreenTest, ReportUploadsTheLogsOffTheMainThread)
{
    HelpFixture f;
    // A status other than 0 with no records is enough for the report alert, whose first button is
    // Report.
    f.manager->scriptHelp(std::nullopt, 3);
    f.push(1);
    ASSERT_EQ(f.driver.visibleAlerts().size(), 1u);
    ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(0));
    ASSERT_TRUE(f.main.drainUntil([&] { return !f.manager->logUploads().empty(); }));
    const auto upload = f.manager->logUploads().front();
    account_testing::expectReportUpload(upload, "The help system is busy now", upload.email);
}

TEST(HelpScreenTest, ARowOpensItsPageAndComingBackFetchesAgain)
{
    HelpFixture f;
    // The first link holds a space and its item has no id, the second is plain and has one, so one
    // pass covers both the escaping and the event's remark.
    f.manager->scriptHelp(HelpRecords{item("Without id", "https://faq.example.com/a b", std::nullopt),
                                      item("With id", "https://faq.example.com/a/2", std::string("42"))},
                          0);
    f.push(1);
    f.snapshot("help-list.png");
    // The remark is the opened row's faqID, and an item without one is reported with an empty
    // text.
    for (const auto& [row, remark] : {std::pair<size_t, const char*>{0, ""}, {1, "42"}}) {
        ASSERT_TRUE(f.driver.tapRow(f.list->tableView(), {0, row}));
        f.driver.advance(0.5);
        const auto page = f.page();
        ASSERT_TRUE(page) << f.driver.windowTree();
        EXPECT_EQ(page->navigationItem()->title(), row == 0 ? "Without id" : "With id");
        ASSERT_TRUE(page->onlineURL());
        if (row == 0) {
            EXPECT_EQ(page->onlineURL()->absoluteString(), "https://faq.example.com/a%20b");
        }
        EXPECT_FALSE(f.list->tableView()->indexPathForSelectedRow()) << "deselected";
        EXPECT_EQ(f.events->parameters().back(), (fw::Dictionary{{"remark", fw::Value(std::string(remark))}}));
        familysvc::Gate answer;
        // The hold is set before going back, because the new fetch starts with the list's
        // appearance and might otherwise be answered before the loading view is checked.
        f.manager->setHelpHold([answer] { answer.wait(); });
        ASSERT_TRUE(f.driver.tapBackButton(f.navigation));
        f.driver.settle();
        EXPECT_FALSE(f.list->loadingView()->isHidden()) << "fetched again, the loading view shown";
        answer.open();
        f.manager->setHelpHold(nullptr);
        // The count runs on over the test: 1 for the push, 2 after coming back from row 0, 3 after
        // coming back from row 1.
        f.awaitAnswer(2 + row);
    }
}

TEST(HelpScreenTest, PagesLoadOnlyFromTheBundleOrTheTrustedHosts)
{
    const std::string bundle = "/app/YubSdk.bundle";
    const std::vector<std::string> hosts = {"faq.example.com", "pages.example.com"};
    // Several rows sit right at a border. The "../secret.html" path begins with the bundle's path
    // but leads out of it, "YubSdk.bundleX" merely shares its first letters, and the host in
    // capitals must still match. A trusted host over http is refused, as the scheme counts too.
    struct Case {
        const char* url;
        // The flag decides between two outcomes for a foreign https address: followed as a link it
        // opens outside the page, otherwise it is refused. It does not help a file outside the
        // bundle.
        bool link;
        HelpRoute route;
    } cases[] = {
        {"file:///app/YubSdk.bundle/help/page1.html", false, HelpRoute::load},
        {"file:///app/YubSdk.bundle/../secret.html", false, HelpRoute::refuse},
        {"file:///app/YubSdk.bundleX/page.html", false, HelpRoute::refuse},
        {"file:///etc/passwd", true, HelpRoute::refuse},
        {"https://faq.example.com/answer/1", true, HelpRoute::load},
        {"https://PAGES.example.com/x", false, HelpRoute::load},
        {"https://elsewhere.test/x", true, HelpRoute::openOutside},
        {"https://elsewhere.test/x", false, HelpRoute::refuse},
        {"http://faq.example.com/answer/1", true, HelpRoute::refuse},
        {"javascript:alert(1)", true, HelpRoute::refuse},
    };
    for (const auto& c : cases) {
        const auto url = fw::URL::fromString(c.url);
        ASSERT_TRUE(url) << c.url;
        // The route depends on nothing but these four arguments, so the table runs without a
        // screen or a fixture.
        EXPECT_EQ(YUBHelpWebViewController::routeFor(*url, c.link, bundle, hosts), c.route) << c.url;
    }
}

TEST(HelpScreenTest, AnOfflinePageLoadsFromTheBundleAndLinksAreRouted)
{
    HelpFixture f;
    f.networkOff();
    // The page is put under the bundle's real path, since a file elsewhere would be refused by the
    // routing. The item's link is this bare path, and the screen turns it into the file URL
    // checked below.
    const std::string pagePath = YUBBundle::bundle()->bundlePath() + "/help/page1.html";
    fw::FileManager::defaultManager()->createDirectory(YUBBundle::bundle()->bundlePath() + "/help", true);
    fw::writeFileAtomically(pagePath, fw::Data(std::string("<html><a href='x'>x</a></html>")));
    f.manager->setOfflineHelp({item("Offline question", pagePath, std::nullopt)});
    f.push(0);
    ASSERT_TRUE(f.driver.tapRow(f.list->tableView(), {0, 0}));
    f.driver.advance(0.5);
    const auto page = f.page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->webView()->request());
    EXPECT_TRUE(page->webView()->request()->url.isFileURL()) << "the bundle's file, loaded offline";
    EXPECT_TRUE(page->loadingView()->isHidden());
    EXPECT_TRUE(f.driver.followLink(page->webView(), "https://elsewhere.test/offer"));
    f.driver.settle();
    EXPECT_EQ(f.driver.openedURLs(), std::vector<std::string>{"https://elsewhere.test/offer"});
    // The return value is not looked at. What counts is that the list of opened addresses stays at
    // one and the page's request is still the bundle's file.
    f.driver.followLink(page->webView(), "javascript:alert(1)");
    f.driver.settle();
    EXPECT_EQ(f.driver.openedURLs().size(), 1u) << "refused, not opened";
    EXPECT_TRUE(page->webView()->request()->url.isFileURL()) << "still the bundle's page";
}

// The list leaves while its fetch is held; the late answer touches nothing.
TEST(HelpScreenTest, AFetchOutlivingTheListTouchesNothing)
{
    HelpFixture f;
    familysvc::Gate answer;
    // This status would raise the report alert on a list that is still there, so an alert at the
    // end would show that the late answer reached a screen.
    f.manager->scriptHelp(std::nullopt, 5);
    f.manager->setHelpHold([answer] { answer.wait(); });
    // Waiting for the answer here would not end, as it is held. The next line waits just until the
    // request has been made, so the list leaves with its fetch under way.
    f.push(0);
    ASSERT_TRUE(f.main.drainUntil([&] { return f.manager->helpDepartments().size() == 1; }));
    // The stack and the fixture both own the list, so both let go below. If the pending fetch
    // owned it too, the weak pointer would not expire.
    std::weak_ptr<YUBHelpViewController> gone = f.list;
    f.navigation->popViewController(false);
    f.list.reset();
    f.driver.settle();
    EXPECT_TRUE(gone.expired());
    answer.open();
    f.manager->setHelpHold(nullptr);
    // A second list's answer comes after the first's, on the same queue.
    f.manager->scriptHelp(HelpRecords{}, 0);
    // Two requests in total, the gone list's and this one's.
    f.push(2);
    EXPECT_TRUE(f.driver.visibleAlerts().empty()) << "the gone list's busy answer shows nothing";
}

} // namespace
