// Lets a device's web page call a few native functions by loading
// "iosbridge://<call JSON>" URLs in the host's web view; answers go back by
// evaluating "<callback>('<answer>');". Calls are taken only while the web
// view's current page is of an origin on the setting deviceBridgeOrigins
// (empty by default: no calls), the callback must be a script identifier and
// every answer is escaped for a single-quoted script literal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client_settings.h"
#include "fw_json.h"
#include "fw_notification.h"
#include "fw_ui_web_view.h"
#include "fw_value.h"
#include "yub_remote_control.h"

// The page origins ("https://host[:port]") allowed to call the bridge.
inline const ClientSetting<std::vector<std::string>> kDeviceBridgeOrigins{"deviceBridgeOrigins", {}};

class YUBJavaScriptBridge : public fw::ui::WebViewDelegate,
                            public YUBRemoteControlDelegate,
                            public std::enable_shared_from_this<YUBJavaScriptBridge> {
public:
    static constexpr const char* kLogClass = "YUBJavaScriptBridge";
    // "YUBJSBridge.js" of the layer's bundle, evaluated in every attached
    // web view.
    static constexpr const char* kPageScriptName = "YUBJSBridge";
    static constexpr int64_t kFileReadInapplicableStringEncoding = 261;

    // Requests go through `remoteControl` (the shared one when none).
    explicit YUBJavaScriptBridge(std::shared_ptr<YUBRemoteControl> remoteControl = nullptr);
    ~YUBJavaScriptBridge() override;
    static std::shared_ptr<YUBJavaScriptBridge> sharedInstance();

    // -50009 without a web view. The connection-state observer is added
    // once per bridge, however often this is called. The page script is
    // then evaluated in the web view; when it cannot be read, its error is
    // answered and the rest of the attachment stands.
    fw::ErrorPtr setWebView(const std::shared_ptr<fw::ui::WebView>& webView, uint64_t deviceId);
    void setDelegate(std::weak_ptr<fw::ui::WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
    uint64_t deviceId() const { return deviceId_; }

    // The web view's delegate calls.
    bool shouldStartLoadWithRequest(fw::ui::WebView& webView, const fw::URLRequest& request,
                                    fw::ui::WebViewNavigationType type) override;
    void webViewDidStartLoad(fw::ui::WebView& webView) override;
    void webViewDidFinishLoad(fw::ui::WebView& webView) override;
    void didFailLoadWithError(fw::ui::WebView& webView, const fw::ErrorPtr& error) override;

    // The page script's text, or none with the read error.
    static std::optional<std::string> readPageScript(fw::ErrorPtr* error);

    // True for an ordinary URL (to be loaded).
    bool parseURL(const std::string& text);

    // "0A,1B" or "0A1B" to bytes; none for a non-hex character or an odd
    // number of digits.
    static std::optional<fw::Data> convertByteStringToData(const std::string& text);
    static std::string convertDataToHexString(const fw::Data& data);
    // "<callback>('<text>');" with the text escaped for the literal.
    static std::string answerScript(const std::string& callback, const std::string& text);
    static bool isCallbackName(const std::string& name);

    void didSend(YUBRemoteControl& control, int requestId, const fw::ErrorPtr& error) override;
    void didReceive(YUBRemoteControl& control, const fw::Data& response, int requestId) override;
    void didCancel(YUBRemoteControl& control, int requestId) override;
    void didReceiveError(YUBRemoteControl& control, const fw::ErrorPtr& error, int requestId) override;

    void didChangeDeviceConnectionState(const fw::Notification& notification);

private:
    void callFunction(const std::string& name, const fw::Dictionary& args, const std::optional<std::string>& callback);
    void callCallbackToJavaScript(const std::optional<std::string>& callback, const fw::JSON::Object& answer,
                                  const std::string& function);
    void evaluate(const std::string& script);
    bool originAllowed() const;
    std::optional<std::string> sessionCallback(int requestId, bool remove);

    const std::shared_ptr<YUBRemoteControl> remoteControl_;
    std::weak_ptr<fw::ui::WebViewDelegate> delegate_;
    std::shared_ptr<fw::ui::WebView> webView_; // main thread
    uint64_t deviceId_ = 0;
    bool observing_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> callbackDic_;    // guarded by mutex_
    std::map<std::string, std::string> regDeviceState_; // guarded by mutex_
};
