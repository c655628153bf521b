#include <gtest/gtest.h>

#include "client_log.h"
#include "client_settings.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_dispatch_testing.h"
#include "fw_ui_alert.h"
#include "fw_uikit_testing.h"
#include "fw_url.h"
#include "manual_clock.h"
#include "yub_device_notifications.h"
#include "yub_javascript_bridge.h"

namespace javascript_bridge_test {
namespace {

constexpr uint64_t kDevice = 2;

std::string bridgeURL(const std::string& call)
{
    // Encoded twice: the web view's decoding and the bridge's own.
    const fw::CharacterSet plain("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return "IOSBRIDGE://" + fw::percentEncode(fw::percentEncode(call, plain), plain);
}

class JavaScriptBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        ClientSettings::setForTesting("deviceBridgeOrigins", fw::Value(fw::Array{fw::Value("https://device.test")}));
        facade_->setStarted(false);
        ClientViews::installForTesting(view_, facade_);
        ASSERT_FALSE(bridge_->setWebView(web_, kDevice));
        ASSERT_FALSE(bridge_->setWebView(web_, kDevice)) << "a second attachment";
    }
    void TearDown() override
    {
        ClientViews::installForTesting(nullptr, nullptr);
        ClientSettings::resetForTesting();
    }
    // Loads a page of `origin`, then has it ask for `url`; whether the web
    // view would load it.
    bool ask(const std::string& origin, const std::string& url)
    {
        web_->loadHTMLString("<p>device</p>", fw::URL::fromString(origin + "/page.html"));
        main_.drainUntil([this] { return !web_->isLoading(); });
        const bool load = bridge_->shouldStartLoadWithRequest(*web_, fw::URLRequest(*fw::URL::fromString(url)),
                                                              fw::ui::WebViewNavigationType::other);
        main_.drain();
        return load;
    }
    std::vector<std::string> scripts() const { return web_->evaluatedScripts(); }

    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop main_{&clock_};
    fw::testing::Screen screen_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<fw::ui::WebView> web_ = fw::ui::create<fw::ui::WebView>();
    std::shared_ptr<YUBJavaScriptBridge> bridge_ =
        std::make_shared<YUBJavaScriptBridge>(std::make_shared<YUBRemoteControl>());
};

TEST_F(JavaScriptBridgeTest, OnlyAnAllowedOriginReachesTheBridgeAndAnswersAreEscaped)
{
    const std::string start = R"({"functionname":"startUartRxSession","callback":"cb","args":"{\"message\":\"x\"}"})";
    EXPECT_FALSE(ask("https://device.test", bridgeURL(start)));
    ASSERT_EQ(scripts().size(), 1u);
    // The description's apostrophe reaches the page's argument intact.
    EXPECT_EQ(scripts()[0].substr(0, 4), "cb('");
    EXPECT_NE(scripts()[0].find(R"(\"requestId\": -1)"), std::string::npos) << scripts()[0];
    EXPECT_NE(scripts()[0].find(R"(YUB client hasn\'t started.)"), std::string::npos) << scripts()[0];

    EXPECT_FALSE(ask("https://other.test", bridgeURL(start))) << "dropped, not loaded";
    EXPECT_FALSE(ask("http://device.test", bridgeURL(start)));
    const std::string injected = R"({"functionname":"hasNetWork","callback":"x');alert(1);//"})";
    EXPECT_FALSE(ask("https://device.test", bridgeURL(injected)));
    EXPECT_EQ(scripts().size(), 1u);
    EXPECT_FALSE(ask("https://device.test", "consol.log://hello"));
    EXPECT_TRUE(bridge_->parseURL("Consol.log://hello")) << "only the exact console scheme";
}

TEST_F(JavaScriptBridgeTest, AnswerScriptsEscapeQuotesBackslashesAndLineSeparators)
{
    EXPECT_EQ(YUBJavaScriptBridge::answerScript("cb", "a'b\"c\\d\xE2\x80\xA8"
                                                      "e\xE2\x80\xA9\r\n\tf"),
              R"(cb('a\'b\"c\\d\u2028e\u2029f');)");
    for (const auto& [name, valid] : {std::pair{"cb", true}, std::pair{"_$a9", true}, std::pair{"9a", false},
                                      std::pair{"a.b", false}, std::pair{"", false}}) {
        EXPECT_EQ(YUBJavaScriptBridge::isCallbackName(name), valid) << name;
    }
}

TEST_F(JavaScriptBridgeTest, ByteTextsAreStrictHex)
{
    EXPECT_EQ(YUBJavaScriptBridge::convertByteStringToData("0a,1B"), fw::Data(std::string("\x0A\x1B")));
    EXPECT_FALSE(YUBJavaScriptBridge::convertByteStringToData("0G"));
    EXPECT_FALSE(YUBJavaScriptBridge::convertByteStringToData("0A1"));
    EXPECT_EQ(YUBJavaScriptBridge::convertDataToHexString(fw::Data(std::string("\x01\xAB\xFF"))), "01,AB,FF");
}

TEST_F(JavaScriptBridgeTest, ConnectionStatesReachTheRegisteredCallbackOncePerChange)
{
    EXPECT_FALSE(ask("https://device.test", bridgeURL(R"({"functionname":"registerDeviceStatus","callback":"st"})")));
    for (const int state : {2, 3}) {
        fw::Dictionary info{{YUBDeviceIdKey, fw::Value(static_cast<long long>(kDevice))},
                            {YUBDeviceConnectionStateKey, fw::Value(state)}};
        fw::NotificationCenter::defaultCenter()->postNotificationName(YUBDidChangeDeviceConnectionState, nullptr, info);
    }
    main_.drain();
    EXPECT_EQ(scripts(), (std::vector<std::string>{"st('2');", "st('3');"}));
}

TEST_F(JavaScriptBridgeTest, AToastGoesAfterASecondAndThePagesAlertBecomesANativeOne)
{
    fw::ui::AlertRegistry::shared().resetForTesting();
    EXPECT_FALSE(ask("https://device.test", bridgeURL(R"({"functionname":"TOAST","args":"{\"message\":\"hi\"}"})")));
    auto visible = fw::ui::AlertRegistry::shared().visibleAlerts();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0]->message(), "hi");
    EXPECT_EQ(visible[0]->numberOfButtons(), 0);
    main_.advance(0.9);
    EXPECT_EQ(fw::ui::AlertRegistry::shared().visibleAlerts().size(), 1u);
    main_.advance(0.2);
    EXPECT_TRUE(fw::ui::AlertRegistry::shared().visibleAlerts().empty());

    bridge_->webViewDidFinishLoad(*web_);
    ASSERT_TRUE(web_->callWindowFunctionForTesting("alert", "from the page"));
    main_.drain();
    visible = fw::ui::AlertRegistry::shared().visibleAlerts();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0]->title(), "JavaScript Alert");
    EXPECT_EQ(visible[0]->message(), "from the page");
}

} // namespace
} // namespace javascript_bridge_test
