// URLs a device page loads, as the bridge reads them from an allowed page:
// whatever the text, every script the bridge then evaluates is a call of a
// script name with one single-quoted literal that the text cannot end early
// nor break across lines, and byte texts give bytes only as whole hex pairs,
// written back as the same digits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client_settings.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fw_dispatch_testing.h"
#include "fw_sysconfig_testing.h"
#include "fw_ui_alert.h"
#include "fw_uikit_testing.h"
#include "fw_url.h"
#include "yub_javascript_bridge.h"
#include "zaz_fuzz.h"

namespace {

// "name('literal');" with nothing in the literal that ends it or a line.
bool isAnswerScript(const std::string& script)
{
    const size_t open = script.find("('");
    if (open == std::string::npos || !YUBJavaScriptBridge::isCallbackName(script.substr(0, open)) ||
        script.size() < open + 5 || !script.ends_with("');")) {
        return false;
    }
    const std::string literal = script.substr(open + 2, script.size() - open - 5);
    for (size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\'' || c == '\r' || c == '\n' || literal.compare(i, 3, "\xE2\x80\xA8") == 0 ||
            literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
            return false;
        }
        if (c == '\\' && ++i >= literal.size()) {
            return false;
        }
    }
    return true;
}

struct Page {
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::FakeNetworkSource network;
    std::shared_ptr<fw::ui::WebView> web;
    std::shared_ptr<YUBJavaScriptBridge> bridge;

    Page()
    {
        ZazFuzz_SilenceLog();
        ClientSettings::setForTesting("deviceBridgeOrigins", fw::Value(fw::Array{fw::Value("https://device.test")}));
        ClientViews::installForTesting(nullptr, std::make_shared<FakeClientFacadeView>());
        web = fw::ui::create<fw::ui::WebView>();
        bridge = std::make_shared<YUBJavaScriptBridge>(std::make_shared<YUBRemoteControl>());
        bridge->setWebView(web, 2);
        web->loadHTMLString("<p>device</p>", fw::URL::fromString("https://device.test/page.html"));
        main.drain();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Page* page = new Page();
    const std::string text(reinterpret_cast<const char*>(data), size);

    const size_t before = page->web->evaluatedScripts().size();
    // As the web view hands a URL over (decoded once), and as a call's
    // remainder.
    page->bridge->parseURL(fw::percentDecode(text).value_or(text));
    page->bridge->parseURL("iosbridge://" + text);
    page->main.drain();
    const auto& scripts = page->web->evaluatedScripts();
    for (size_t i = before; i < scripts.size(); ++i) {
        ZazFuzz_Require(isAnswerScript(scripts[i]));
    }
    fw::ui::AlertRegistry::shared().resetForTesting();

    ZazFuzz_Require(isAnswerScript(YUBJavaScriptBridge::answerScript("cb", text)));
    if (const auto bytes = YUBJavaScriptBridge::convertByteStringToData(text)) {
        std::string digits;
        for (const char c : text) {
            if (c != ',') {
                digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            }
        }
        std::string written = YUBJavaScriptBridge::convertDataToHexString(*bytes);
        std::erase(written, ',');
        ZazFuzz_Require(written == digits);
    }
    return 0;
}
