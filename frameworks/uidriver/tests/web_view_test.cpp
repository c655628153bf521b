#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_screen.h"
#include "family_services.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "test_support.h"

namespace web_view_test {
namespace {

using familysvc::FamilyServices;
using familysvc::Reply;
using fw::ui::WebView;
using fw::ui::WebViewNavigationType;

FamilyServices::Options plainHttp()
{
    FamilyServices::Options options;
    options.tls = false;
    return options;
}

Reply page(int status, std::string text)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(text);
    reply.contentType = "text/html";
    return reply;
}

fw::URL url(const std::string& text)
{
    std::optional<fw::URL> u = fw::URL::fromString(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(fw::URL());
}

// Every delegate call in order; refuses the URLs it is told to.
class Recorder : public fw::ui::WebViewDelegate {
public:
    std::vector<std::string> refused;
    std::vector<std::string> calls;

    bool shouldStartLoadWithRequest(WebView&, const fw::URLRequest& request, WebViewNavigationType type) override
    {
        const std::string u = request.url.absoluteString();
        calls.push_back("should " + u + " " + std::to_string(static_cast<int>(type)));
        return std::find(refused.begin(), refused.end(), u) == refused.end();
    }
    void webViewDidStartLoad(WebView&) override { calls.push_back("start"); }
    void webViewDidFinishLoad(WebView&) override { calls.push_back("finish"); }
    void didFailLoadWithError(WebView&, const fw::ErrorPtr& error) override
    {
        calls.push_back("fail " + std::to_string(error->code()));
    }
    bool ended() const { return !calls.empty() && (calls.back() == "finish" || calls.back().rfind("fail", 0) == 0); }
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.window->setRootViewController(std::make_shared<fw::ui::ViewController>());
        s.window->makeKeyAndVisible();
        const fw::ui::Rect b = s.window->bounds();
        web->setFrame(fw::ui::Rect::make(0, 20, b.width(), b.height() - 20));
        s.window->rootViewController()->view()->addSubview(web);
        web->setDelegate(recorder);
    }
    void TearDown() override { WebView::setRequestDecorator(nullptr); }

    // Loads and runs the main run loop until the delegate heard the end.
    void loadAndWait(const std::string& text)
    {
        recorder->calls.clear();
        web->loadRequest(fw::URLRequest(url(text), 10));
        s.main.drainUntil([&] { return recorder->ended(); });
    }

    driver_testing::DriverScreen s;
    std::shared_ptr<WebView> web = fw::ui::create<WebView>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(WebViewTest, EveryLoadAsksTheDelegateAndEndsOnceAsTheAnswerOrTheTransportSays)
{
    FamilyServices server(plainHttp());
    server.Handle("GET", "/ok", [](const familysvc::Request&) { return page(200, "<p>help</p>"); });
    server.Handle("GET", "/missing", [](const familysvc::Request&) { return page(404, "gone"); });
    familysvc::Gate gate;
    server.Handle("GET", "/held", [gate](const familysvc::Request&) {
        Reply reply = page(200, "late");
        reply.beforePiece = [gate](size_t) { gate.wait(); };
        return reply;
    });
    ASSERT_TRUE(server.Start());
    int refusedPort = 0;
    {
        FamilyServices gone(plainHttp());
        ASSERT_TRUE(gone.Start());
        refusedPort = gone.port();
    }
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusedPort) + "/x";
    recorder->refused = {server.baseUrl() + "/refused", "bridge://call"};

    struct Case {
        std::string url;
        std::vector<std::string> tail; // after the delegate was asked
        int status;                    // of the kept answer; 0 none
        std::string body;
    } cases[] = {
        {server.baseUrl() + "/ok", {"start", "finish"}, 200, "<p>help</p>"},
        {server.baseUrl() + "/missing", {"start", "finish"}, 404, "gone"},
        {refusedUrl, {"start", "fail -1004"}, 0, ""},
        {"myapp://x", {"fail -1002"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        loadAndWait(c.url);
        std::vector<std::string> expected{"should " + c.url + " 5"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(recorder->calls, expected);
        EXPECT_FALSE(web->isLoading());
        EXPECT_EQ(web->response() ? web->response()->statusCode() : 0, c.status);
        EXPECT_EQ(web->body(), c.body);
        ASSERT_TRUE(web->request());
        EXPECT_EQ(web->request()->url.absoluteString(), c.url);
    }

    // Refused: nothing is sent, nothing starts, the page stays.
    const size_t sent = server.requests().size();
    for (const std::string& refused : recorder->refused) {
        recorder->calls.clear();
        web->loadRequest(fw::URLRequest(url(refused)));
        s.main.drain();
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should " + refused + " 5"}));
    }
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(web->request()->url.absoluteString(), "myapp://x");

    // Stopped while the answer is held.
    recorder->calls.clear();
    web->loadRequest(fw::URLRequest(url(server.baseUrl() + "/held"), 10));
    EXPECT_TRUE(web->isLoading());
    web->stopLoading();
    gate.open();
    s.main.drain();
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"should " + server.baseUrl() + "/held 5", "start", "fail -999"}));
    EXPECT_FALSE(web->isLoading());
}

TEST_F(WebViewTest, LinksBackAndReloadNameTheirNavigationAndHistoryFollowsOnlyWhatWasAllowed)
{
    FamilyServices server(plainHttp());
    server.HandlePrefix("GET", "/", [](const familysvc::Request& r) { return page(200, "page " + r.path); });
    ASSERT_TRUE(server.Start());
    const std::string a = server.baseUrl() + "/a", b = server.baseUrl() + "/b", c = server.baseUrl() + "/c";

    loadAndWait(a);
    EXPECT_FALSE(web->canGoBack());
    recorder->calls.clear();
    ASSERT_TRUE(s.driver.followLink(web, b));
    s.main.drainUntil([&] { return recorder->ended(); });
    EXPECT_EQ(recorder->calls.front(), "should " + b + " 0");
    EXPECT_EQ(web->body(), "page /b");

    // A refused link leaves page and history as they were.
    recorder->refused = {c};
    web->followLink(url(c));
    s.main.drain();
    EXPECT_EQ(web->request()->url.absoluteString(), b);

    recorder->calls.clear();
    web->reload();
    s.main.drainUntil([&] { return recorder->ended(); });
    EXPECT_EQ(recorder->calls.front(), "should " + b + " 3");

    ASSERT_TRUE(web->canGoBack());
    recorder->calls.clear();
    web->goBack();
    s.main.drainUntil([&] { return recorder->ended(); });
    EXPECT_EQ(recorder->calls.front(), "should " + a + " 2");
    EXPECT_EQ(web->body(), "page /a");
    EXPECT_FALSE(web->canGoBack());
    EXPECT_EQ(web->historyURLs(), (std::vector<fw::URL>{url(a)}));

    s.driver.settle();
    s.driver.snapshotIfEnabled("web-view.png");
}

TEST_F(WebViewTest, TheDecoratorsHeaderGoesToTheLocalServiceOnlyAndNotAcrossARedirect)
{
    FamilyServices other(plainHttp());
    other.Handle("GET", "/landing", [](const familysvc::Request&) { return page(200, "elsewhere"); });
    ASSERT_TRUE(other.Start());
    FamilyServices local(plainHttp());
    local.Handle("GET", "/page", [](const familysvc::Request&) { return page(200, "local"); });
    local.Handle("GET", "/away",
                 [&](const familysvc::Request&) { return familysvc::Redirect(302, other.baseUrl() + "/landing"); });
    ASSERT_TRUE(local.Start());
    // As the application's helper does: the credential for the service's
    // own origin only.
    const fw::URL service = url(local.baseUrl());
    WebView::setRequestDecorator([service](const fw::URLRequest& request) {
        fw::URLRequest decorated = request;
        if (request.url.scheme() == service.scheme() && request.url.host() == service.host() &&
            request.url.port() == service.port()) {
            decorated.setValueForHTTPHeaderField("per-launch-secret", "X-zaz-local");
        }
        return decorated;
    });

    loadAndWait(local.baseUrl() + "/page");
    ASSERT_EQ(local.requests().size(), 1u);
    EXPECT_EQ(local.requests().back().header("x-zaz-local"), "per-launch-secret");
    // The page keeps the request as asked for.
    EXPECT_FALSE(web->request()->valueForHTTPHeaderField("X-zaz-local"));

    loadAndWait(local.baseUrl() + "/away");
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should " + local.baseUrl() + "/away 5", "start",
                                                         "should " + other.baseUrl() + "/landing 5", "finish"}));
    EXPECT_EQ(local.requests().back().header("x-zaz-local"), "per-launch-secret");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests().back().path, "/landing");
    EXPECT_EQ(other.requests().back().header("x-zaz-local"), "");
    EXPECT_EQ(web->body(), "elsewhere");

    // Without a decorator the web view sends nothing of its own.
    WebView::setRequestDecorator(nullptr);
    loadAndWait(local.baseUrl() + "/page");
    EXPECT_EQ(local.requests().back().header("x-zaz-local"), "");
}

TEST_F(WebViewTest, FileURLsLoadRegularFilesOnlyAndHtmlStringsAreRecorded)
{
    zaz::test::TempDir dir;
    const std::string file = dir.path() + "/help.html";
    ASSERT_TRUE(fw::writeFileAtomically(file, fw::Data(std::string("<h1>offline</h1>"))));
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(dir.path() + "/pages", false));

    struct Case {
        std::string path;
        std::string last;
        std::string body;
    } cases[] = {
        {file, "finish", "<h1>offline</h1>"},
        {dir.path() + "/pages", "fail -1101", ""},
        {dir.path() + "/none.html", "fail -1100", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        loadAndWait(fw::URL::fileURL(c.path).absoluteString());
        EXPECT_EQ(recorder->calls.back(), c.last);
        EXPECT_EQ(web->body(), c.body);
    }

    recorder->calls.clear();
    web->loadHTMLString("<b>hi</b>", url("http://127.0.0.1:1/base/"));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should http://127.0.0.1:1/base/ 5", "start"}));
    s.main.drain();
    EXPECT_EQ(recorder->calls.back(), "finish");
    EXPECT_EQ(web->body(), "<b>hi</b>");

    // What the page shows of its address keeps no credential.
    web->loadHTMLString("<b>hi</b>", url("http://name:pw-s3cret@127.0.0.1:1/base/?ticket=t-s3cret#f"));
    s.main.drain();
    const std::string tree = s.driver.windowTree();
    EXPECT_NE(tree.find("web \"http://127.0.0.1:1/base/\""), std::string::npos) << tree;
    EXPECT_EQ(tree.find("s3cret"), std::string::npos) << tree;

    EXPECT_EQ(web->stringByEvaluatingJavaScript("document.title"), "");
    web->setScriptResponder([](WebView&, const std::string& script) { return "answer to " + script; });
    EXPECT_EQ(web->stringByEvaluatingJavaScript("x()"), "answer to x()");
    EXPECT_EQ(web->evaluatedScripts(), (std::vector<std::string>{"document.title", "x()"}));
}

} // namespace
} // namespace web_view_test
