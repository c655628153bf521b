/*
 * Drives the JavaScript bridge as a device's web page would: a page of some origin is shown, a
 * call encoded in a URL is loaded, and the tests read the scripts evaluated in answer. The fixture
 * turns each answer script back into the text the page's function would hear, so escaping is
 * checked along with content. Later work runs on the main loop, which a test drains or advances
 * before it looks at the outcome. A second fixture signs the phone in on a local fake, where
 * requests become frames that the test answers by hand.
 */
#include <thread>

#include <gtest/gtest.h>

#include "signed_in_phone.h"

#include "client_log.h"
#include "client_settings.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_sysconfig_testing.h"
#include "fw_testing.h"
#include "fw_ui_alert.h"
#include "fw_uikit_testing.h"
#include "fw_url.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "yub_data_classes.h"
#include "yub_device_notifications.h"
#include "yub_javascript_bridge.h"

namespace javascript_bridge_test {
namespace {

constexpr uint64_t kPhone = 1;
constexpr uint64_t kDevice = 2;

std::string bridgeURL(const std::string& call)
{
    // Encoded twice, as the page script encodes a call: the web view's
    // decoding and the bridge's own.
    const fw::CharacterSet plain("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    // An opening brace is %7B after the first pass; the second encodes the percent sign too and
    // gives %257B. One decoding alone would therefore leave text that is not yet JSON.
    return "IOSBRIDGE://" + fw::percentEncode(fw::percentEncode(call, plain), plain);
}

// What a page function hears from an answer script "name('text');": the
// text as the single-quoted literal gives it. None for a script that is no
// such call, or whose literal ends early.
std::optional<std::pair<std::string, std::string>> pageCall(const std::string& script)
{
    const size_t open = script.find("('");
    // Five is the length of the shortest tail, "('');", so the subtraction below cannot wrap
    // around. An empty text passes: "cb('');" has open 2 and size 7.
    if (open == std::string::npos || !script.ends_with("');") || script.size() < open + 5) {
        return std::nullopt;
    }
    // Two characters go in front and three behind. For "cb('hi');" open is 2 and the size 9, so
    // two characters are taken from index 4.
    const std::string literal = script.substr(open + 2, script.size() - open - 5);
    std::string text;
    for (size_t i = 0; i < literal.size(); ++i) {
        // A bare quote would end the literal in a real page and leave the rest to run as code, so
        // such a script counts as no call and its answer is never recorded.
        if (literal[i] == '\'') {
            return std::nullopt;
        }
        if (literal[i] != '\\') {
            // Reached for plain characters only; the branch below moves past the backslash in its
            // own condition, so from there on i stands on the escaped character.
            text.push_back(literal[i]);
        } else if (++i >= literal.size()) {
            // A backslash as the last character would escape the closing quote, so the literal
            // would not end where the script says it does.
            return std::nullopt;
        } else if (literal.compare(i, 5, "u2028") == 0 || literal.compare(i, 5, "u2029") == 0) {
            // The comparison matched all five characters, so index i + 4 exists. It holds the 8 or
            // 9 that tells the line separator from the paragraph separator, written here as UTF-8.
            text += literal[i + 4] == '8' ? "\xE2\x80\xA8" : "\xE2\x80\xA9";
            // Stops on the last digit; the loop's own increment steps past it.
            i += 4;
        } else {
            // Other escapes stand for the character itself, which suits quotes and backslashes. An
            // escaped n would come out as the letter n, not as a line feed.
            text.push_back(literal[i]);
        }
    }
    return std::make_pair(script.substr(0, open), text);
}

// Holds a bridge attached to one web view, with the client not started and one origin allowed.
// Tests go through ask() and then read scripts() for the raw answers or answers() for the decoded
// ones.
class JavaScriptBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        // Has to come before the attachments below, since setWebView reads the script from the
        // bundle and returns an error when it is missing.
        installPageScript();
        ClientSettings::setForTesting("deviceBridgeOrigins", fw::Value(fw::Array{fw::Value("https://device.test")}));
        // A call that needs the client is then answered with an error at once, which gives the
        // origin test an answer to look at without any device.
        facade_->setStarted(false);
        ClientViews::installForTesting(view_, facade_);
        // The page's functions: each answer as the page's function hears it.
        web_->setScriptResponder([this](fw::ui::WebView&, const std::string& script) {
            if (const auto call = pageCall(script)) {
                heard_.push_back(*call);
            }
            return std::string();
        });
        // A false result means no error. The view is attached twice on purpose: the page script
        // must go in again, and a later call must still be answered once.
        ASSERT_FALSE(bridge_->setWebView(web_, kDevice));
        ASSERT_FALSE(bridge_->setWebView(web_, kDevice)) << "a second attachment";
        // Two page scripts have been evaluated by now. Counting them here lets scripts() start at
        // the first answer.
        injected_ = web_->evaluatedScripts().size();
    }
    void TearDown() override
    {
        // The delegate, the commander and the installed views are let go before the members are
        // destroyed, so nothing of this test is left for the next one to find.
        control_->messagingApi()->setDelegate(nullptr);
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
        ClientSettings::resetForTesting();
    }
    // The layer's own page script in the test's bundle.
    void installPageScript() const
    {
        const std::string folder = root_.bundlePath() + "/YubSdk.bundle";
        fw::FileManager::defaultManager()->createDirectory(folder, true);
        const auto script = fw::readFile(YUB_SDK_BUNDLE_DIR "/YUBJSBridge.js", 1u << 20);
        ASSERT_TRUE(script);
        fw::writeFileAtomically(folder + "/YUBJSBridge.js", *script);
    }
    // Shows a page of `origin`, which then loads `url` as its script does
    // for a call; whether the web view went to it.
    bool ask(const std::string& origin, const std::string& url)
    {
        const fw::URL page = *fw::URL::fromString(origin + "/page.html");
        web_->loadHTMLString("<p>device</p>", page);
        // The page must have finished loading before the call goes out, because the bridge judges
        // a call by the origin of the page shown.
        main_.drainUntil([this] { return !web_->isLoading(); });
        web_->loadRequest(fw::URLRequest(*fw::URL::fromString(url)));
        // When the bridge takes or drops a URL, the current request is still the page's. A
        // different address means that the web view was allowed to navigate.
        const bool loaded = web_->request()->url.absoluteString() != page.absoluteString();
        web_->stopLoading();
        // Lets answers that were put on the main loop arrive before the caller counts scripts.
        // Replies that wait for a device or another thread need a drainUntil of their own.
        main_.drain();
        return loaded;
    }
    // The scripts evaluated since the page script went in.
    std::vector<std::string> scripts() const
    {
        const auto& all = web_->evaluatedScripts();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(injected_), all.end());
    }
    // The answers heard as JSON objects, with the callbacks' names.
    std::vector<std::pair<std::string, fw::Dictionary>> answers() const
    {
        std::vector<std::pair<std::string, fw::Dictionary>> objects;
        for (const auto& [callback, text] : heard_) {
            const auto value = fw::JSON::parse(text);
            // A text that is no JSON object still gets an entry, with an empty dictionary, so the
            // number of answers stays right and the callback's name can be checked.
            objects.emplace_back(callback, value && value->asDictionary() ? *value->asDictionary() : fw::Dictionary());
        }
        return objects;
    }

    // Stands before the main loop, which takes its address; members are built in the order of
    // their declaration. The same goes for control_ and bridge_ further down.
    zaz::faults::ManualClock clock_;
    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop main_{&clock_};
    fw::testing::Screen screen_;
    fw::testing::FakeNetworkSource network_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<fw::ui::WebView> web_ = fw::ui::create<fw::ui::WebView>();
    std::shared_ptr<YUBRemoteControl> control_ = std::make_shared<YUBRemoteControl>();
    std::shared_ptr<YUBJavaScriptBridge> bridge_ = std::make_shared<YUBJavaScriptBridge>(control_);
    // Callback name and unescaped text of each answer, in the order of evaluation. Tests that loop
    // over cases clear it first, so that one case's answer is not taken for the next one's.
    std::vector<std::pair<std::string, std::string>> heard_;
    size_t injected_ = 0;
};

// The fixture has already attached the view twice, hence two equal scripts. With the file gone,
// setWebView reports the read error but still sets the delegate and the device id, so an error
// does not mean that nothing was attached.
TEST_F(JavaScriptBridgeTest, EveryAttachmentInjectsThePageScriptAndAMissingOneIsAnswered)
{
    const auto script = fw::readFile(YUB_SDK_BUNDLE_DIR "/YUBJSBridge.js", 1u << 20);
    ASSERT_TRUE(script);
    ASSERT_EQ(web_->evaluatedScripts().size(), 2u);
    EXPECT_EQ(web_->evaluatedScripts()[0], script->bytes());
    EXPECT_EQ(web_->evaluatedScripts()[1], script->bytes());

    fw::FileManager::defaultManager()->removeItem(root_.bundlePath() + "/YubSdk.bundle/YUBJSBridge.js");
    auto other = fw::ui::create<fw::ui::WebView>();
    EXPECT_TRUE(bridge_->setWebView(other, kDevice + 1)) << "the read error";
    EXPECT_TRUE(other->evaluatedScripts().empty());
    // The rest of the attachment stands.
    EXPECT_EQ(other->delegate(), bridge_);
    EXPECT_EQ(bridge_->deviceId(), kDevice + 1);
}

TEST_F(JavaScriptBridgeTest, OnlyAnAllowedOriginReachesTheBridgeAndAnswersAreEscaped)
{
    // The args value is itself JSON inside a JSON string, so its quotes carry a backslash here and
    // the bridge has to parse twice.
    const std::string start = R"({"functionname":"startUartRxSession","callback":"cb","args":"{\"message\":\"x\"}"})";
    EXPECT_FALSE(ask("https://device.test", bridgeURL(start)));
    ASSERT_EQ(scripts().size(), 1u);
    // The description's apostrophe reaches the page's argument intact.
    EXPECT_EQ(scripts()[0].substr(0, 4), "cb('");
    // The raw string keeps the backslashes: this looks at the script's source, where the JSON's
    // own quotes are escaped, and not at the text a page would hear.
    EXPECT_NE(scripts()[0].find(R"(\"requestId\": -1)"), std::string::npos) << scripts()[0];
    EXPECT_NE(scripts()[0].find(R"(YUB client hasn\'t started.)"), std::string::npos) << scripts()[0];

    EXPECT_FALSE(ask("https://other.test", bridgeURL(start))) << "dropped, not loaded";
    // An origin is scheme, host and port together, so the right host on port 8443 is refused, as
    // is plain http in the next call.
    EXPECT_FALSE(ask("https://device.test:8443", bridgeURL(start))) << "another port of the allowed host";
    EXPECT_FALSE(ask("http://device.test", bridgeURL(start)));
    // If this name were pasted into an answer script, its quote and parenthesis would close the
    // call and alert(1) would run. The script count below stays at 1, so neither this call nor the
    // three refused ones evaluated anything.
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
    // A name may start with a letter, an underscore or a dollar sign and hold digits after that. A
    // dotted path and an empty name are refused.
    for (const auto& [name, valid] : {std::pair{"cb", true}, std::pair{"_$a9", true}, std::pair{"9a", false},
                                      std::pair{"a.b", false}, std::pair{"", false}}) {
        EXPECT_EQ(YUBJavaScriptBridge::isCallbackName(name), valid) << name;
    }
}

// Bytes are pairs of hex digits separated by commas. Both letter cases are read, but output is
// upper case. A wrong digit or an odd one left over, as in "0A1", fails the whole text instead of
// giving the bytes before it.
TEST_F(JavaScriptBridgeTest, ByteTextsAreStrictHex)
{
    EXPECT_EQ(YUBJavaScriptBridge::convertByteStringToData("0a,1B"), fw::Data(std::string("\x0A\x1B")));
    EXPECT_FALSE(YUBJavaScriptBridge::convertByteStringToData("0G"));
    EXPECT_FALSE(YUBJavaScriptBridge::convertByteStringToData("0A1"));
    EXPECT_EQ(YUBJavaScriptBridge::convertDataToHexString(fw::Data(std::string("\x01\xAB\xFF"))), "01,AB,FF");
}

TEST_F(JavaScriptBridgeTest, TheDeviceStateIsReportedOnceFromTheListThenOncePerChange)
{
    const auto device = [](uint64_t id, int32_t status) {
        auto info = std::make_shared<YUBDeviceInfo>();
        info->setDeviceId(id);
        info->setStatus(status);
        return info;
    };
    const auto post = [](uint64_t id, int state) {
        fw::Dictionary info{{YUBDeviceIdKey, fw::Value(static_cast<long long>(id))},
                            {YUBDeviceConnectionStateKey, fw::Value(state)}};
        fw::NotificationCenter::defaultCenter()->postNotificationName(YUBDidChangeDeviceConnectionState, nullptr, info);
    };
    struct Case {
        std::optional<std::vector<std::shared_ptr<YUBDeviceInfo>>> devices;
        std::vector<std::string> expected;
    };
    // In the first case the list says 2 for this device, then the posted change says 3. In the
    // third the list has only another device, so there is no first report.
    const std::vector<Case> cases{
        {std::vector{device(kDevice + 5, 1), device(kDevice, 2)}, {"st('2');", "st('3');"}},
        {std::nullopt, {"st('3');"}}, // no list: no first report, changes still go
        {std::vector{device(kDevice + 5, 2)}, {"st('3');"}},
    };
    // The cases share one bridge and register anew each time. A registration that added to the
    // earlier one, instead of replacing it, would show st('3') twice from the second case on.
    for (const Case& c : cases) {
        const size_t before = scripts().size();
        const int calls = facade_->devicesCalls();
        facade_->setDevices(c.devices);
        EXPECT_FALSE(ask("https://device.test", bridgeURL(R"({"functionname":"registerDeviceStatus","callback":"st"})")));
        main_.drainUntil([&] { return facade_->devicesCalls() > calls; });
        // The last expected script comes from the change posted below, so only those before it are
        // awaited: one in the first case, none in the others. Posting earlier could let the change
        // overtake the list's report.
        main_.drainUntil([&] { return scripts().size() >= before + c.expected.size() - 1; });
        post(kDevice + 5, 1); // another device's change
        post(kDevice, 3);
        main_.drain();
        const std::vector<std::string> all = scripts();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expected);
    }
}

// The function's name is sent in two spellings, HASNETWORK and hasNetWork, and both must reach the
// same function: names are matched without regard to case.
TEST_F(JavaScriptBridgeTest, HasNetWorkAnswersWhetherWiFiOrAMobileNetworkIsThere)
{
    struct Case {
        std::vector<VPLNet_Interface> interfaces;
        bool expected;
    };
    const std::vector<Case> cases{
        {{fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)}, true},
        {{fw::testing::FakeNetworkSource::interface("wwan0", "10.1.0.2", 24, true, false)}, true},
        {{}, false},
    };
    for (const Case& c : cases) {
        heard_.clear();
        network_.setInterfaces(c.interfaces);
        EXPECT_FALSE(ask("https://device.test", bridgeURL(R"({"functionname":"HASNETWORK","callback":"net"})")));
        ASSERT_EQ(answers().size(), 1u) << c.expected;
        EXPECT_EQ(answers()[0].first, "net");
        EXPECT_EQ(answers()[0].second.at("result").boolValue(), c.expected);
    }
    // Without a callback the answer only goes to the log.
    heard_.clear();
    EXPECT_FALSE(ask("https://device.test", bridgeURL(R"({"functionname":"hasNetWork"})")));
    EXPECT_TRUE(heard_.empty());
    EXPECT_NE(client_log::textForTesting().find("Result of function hasNetWork"), std::string::npos);
}

// The phone signed in on the local-service fake, so requests reach the
// device's peer route.
class SignedInBridgeTest : public JavaScriptBridgeTest {
protected:
    void SetUp() override
    {
        // The base goes first because it marks the facade as not started; run after the sign-in,
        // it would set that again.
        JavaScriptBridgeTest::SetUp();
        device_services_testing::signInPhone(view_, facade_, service_, 7, kPhone);
    }
    localsvc::LocalServiceFake service_;
};

// Sends each message through the page's route and plays the device's reply. A bad byte text must
// be answered with an error, without a frame leaving the phone.
TEST_F(SignedInBridgeTest, SendReqSendsTheMessageBytesAndAnswersTheDevicesResponse)
{
    struct Case {
        const char* msgType;
        const char* message;
        std::string sent;   // the request's bytes; empty: nothing is sent
        int64_t statusCode; // with the response 01 AB FF when 0
    };
    const std::vector<Case> cases{
        {"HexCmd", "0a,1B", "\x0A\x1B", 0},
        {"hexcmd", "0a,1B", "0a,1B", 0}, // only HexCmd is byte text
        {"HexCmd", "0G", "", -50009},
        {"HexCmd", "0A1", "", -50009},
    };
    for (const Case& c : cases) {
        heard_.clear();
        const size_t before = device_services_testing::framesOf(service_).size();
        // Written as text first and then placed in the outer call as a string, since args travels
        // as JSON within JSON.
        const std::string args = fw::JSON::write(fw::Value(fw::Dictionary{{"timeout", fw::Value(600)},
                                                                         {"msgType", fw::Value(c.msgType)},
                                                                         {"message", fw::Value(c.message)}}))
                                     .value();
        const std::string call =
            fw::JSON::write(fw::Value(fw::Dictionary{{"functionname", fw::Value("sendReq")},
                                                     {"callback", fw::Value("done")},
                                                     {"args", fw::Value(args)}}))
                .value();
        EXPECT_FALSE(ask("https://device.test", bridgeURL(call)));
        if (!c.sent.empty()) {
            // The device answers the request's one cell.
            std::vector<fw::Data> frames;
            main_.drainUntil([&] {
                frames = device_services_testing::framesOf(service_);
                return frames.size() > before;
            });
            ASSERT_EQ(frames.size(), before + 1) << c.message;
            const std::string& frame = frames.back().bytes();
            // The message starts at byte 5 of the frame. The first byte carries its length under
            // the top bit: 0x82 for the two bytes 0A 1B, 0x85 for the five characters of "0a,1B".
            // The cast matters because a signed char would compare as a negative number.
            EXPECT_EQ(frame.substr(5, c.sent.size()), c.sent) << c.message;
            EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x80 | c.sent.size()) << c.message;
            // The reply repeats the request's second byte, so that it is matched to the waiting
            // call. It is handed straight to the control and does not pass through the message
            // stream.
            control_->didReceiveFromDeviceId(*control_->messagingApi(), kDevice, 0, std::nullopt,
                                             device_services_testing::cell(static_cast<uint8_t>(frame[1]), 0, 0, 0,
                                                                           "\x01\xAB\xFF"));
        }
        main_.drainUntil([this] { return !heard_.empty(); });
        ASSERT_EQ(answers().size(), 1u) << c.message;
        // Copies the pair on purpose: answers() returns a temporary vector, and a reference into
        // it would dangle after this statement.
        const auto [callback, answer] = answers()[0];
        EXPECT_EQ(callback, "done");
        EXPECT_EQ(answer.at("statusCode").longLongValue(), c.statusCode) << c.message;
        EXPECT_EQ(answer.at("result").longLongValue(), c.statusCode) << c.message;
        if (c.statusCode == 0) {
            EXPECT_EQ(answer.at("length").longLongValue(), 3);
            EXPECT_EQ(answer.at("data").stringValue(), "01,AB,FF");
            EXPECT_EQ(answer.at("response").stringValue(), "");
        } else {
            EXPECT_EQ(answer.at("response").stringValue(), "Invalid parameter.");
            EXPECT_EQ(answer.at("data").stringValue(), "");
            EXPECT_EQ(device_services_testing::framesOf(service_).size(), before) << "nothing sent";
        }
    }
}

TEST_F(JavaScriptBridgeTest, AToastGoesAfterASecondAndThePagesAlertBecomesANativeOne)
{
    // The registry is shared by the whole process, so alerts left by another test would upset the
    // counts below.
    fw::ui::AlertRegistry::shared().resetForTesting();
    EXPECT_FALSE(ask("https://device.test", bridgeURL(R"({"functionname":"TOAST","args":"{\"message\":\"hi\"}"})")));
    auto visible = fw::ui::AlertRegistry::shared().visibleAlerts();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0]->message(), "hi");
    EXPECT_EQ(visible[0]->numberOfButtons(), 0);
    // The clock is moved by hand: at 0.9 seconds the toast still shows, and at 1.1 it is gone. It
    // has no buttons, so time alone takes it away.
    main_.advance(0.9);
    EXPECT_EQ(fw::ui::AlertRegistry::shared().visibleAlerts().size(), 1u);
    main_.advance(0.2);
    EXPECT_TRUE(fw::ui::AlertRegistry::shared().visibleAlerts().empty());

    // Finishing a load is what puts the native alert behind the page's window.alert, so the event
    // is played here before the page calls it.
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
