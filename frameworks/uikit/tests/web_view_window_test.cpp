/*
 * Checks the functions that native code hangs on a web page's window and that the page then calls
 * by name. They are set before the page is loaded, and the test pumps the main loop until loading
 * ends before it calls them. What each function heard is gathered in one list, so the final check
 * covers the text, the order and which version ran.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_ui_web_view.h"
#include "fw_uikit_testing.h"

namespace web_view_window_test {
namespace {

using namespace fw::ui;

TEST(WebViewWindowTest, APageCallsItsWindowFunctionsUntilTheyAreReplacedOrRemoved)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    std::shared_ptr<WebView> web = create<WebView>();
    // Calling a name that nothing is set for reports false.
    EXPECT_FALSE(web->callWindowFunctionForTesting("alert", "none yet"));

    std::vector<std::string> heard;
    web->setWindowFunction("alert", [&heard](const std::string& text) { heard.push_back("first " + text); });
    // A function that replaces itself while it runs.
    web->setWindowFunction("once", [&heard, &web](const std::string& text) {
        heard.push_back("once " + text);
        // Comes last in the body, so the function touches none of its captures after taking itself
        // off.
        web->setWindowFunction("once", nullptr);
    });
    web->loadHTMLString("<p>page</p>", std::nullopt);
    main.drainUntil([&web] { return !web->isLoading(); });

    // The apostrophe and the U+2028 line separator can end a script string early if passed
    // unescaped, so they must arrive unchanged.
    EXPECT_TRUE(web->callWindowFunctionForTesting("alert", "it's \xE2\x80\xA8 here"));
    EXPECT_TRUE(web->callWindowFunctionForTesting("once", "1"));
    EXPECT_FALSE(web->callWindowFunctionForTesting("once", "2"));
    web->setWindowFunction("alert", [&heard](const std::string& text) { heard.push_back("second " + text); });
    EXPECT_TRUE(web->callWindowFunctionForTesting("alert", "b"));
    EXPECT_FALSE(web->callWindowFunctionForTesting("Alert", "c")) << "names are exact";
    EXPECT_EQ(heard, (std::vector<std::string>{"first it's \xE2\x80\xA8 here", "once 1", "second b"}));
}

} // namespace
} // namespace web_view_window_test
