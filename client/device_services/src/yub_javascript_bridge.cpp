/*
 * Lets a web page call native functions and get the answers back as script. The page starts a load
 * with the bridge scheme; shouldStartLoadWithRequest() decodes the address, parseURL() checks the
 * page's origin and unpacks the JSON, and callFunction() does the work. Answers, remote-control
 * events and connection changes go through answerScript() and evaluate(), which runs them in the
 * web view on the main queue. setWebView() must come first, as it sets the view, the device id and
 * the delegates. mutex_ guards the two maps of page callbacks, which are filled by calls and read
 * by later events.
 */
#include "yub_javascript_bridge.h"

#include <algorithm>
#include <cctype>

#include "client_log.h"
#include "client_views.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_ui_alert.h"
#include "fw_url.h"
#include "vq_file_path_manager.h"
#include "vq_reachability.h"
#include "yub_data_classes.h"
#include "yub_device_notifications.h"
#include "yub_error_manager.h"

namespace {

// The scheme is 12 characters long, and parseURL() uses that number directly when it cuts the
// prefix off, so the two must change together.
constexpr const char* kBridgeScheme = "iosbridge://";
constexpr const char* kConsoleScheme = "consol.log://";
// The page script is a small resource of the layer; anything larger is no
// script of ours.
constexpr size_t kMaxPageScriptBytes = 256 * 1024;

std::string lowered(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7F can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool sameName(const std::string& a, const char* b)
{
    return lowered(a) == lowered(b);
}

// Drops CR, LF and tab and joins what is left. It serves both directions: arguments before they
// are parsed, and answers before they go into a one-line script literal.
std::string withoutBreaks(std::string text)
{
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\t') {
            out.push_back(c);
        }
    }
    return out;
}

int64_t argInteger(const fw::Dictionary& args, const char* key)
{
    // An absent key reads as 0, so a page that leaves out a timeout, an interval or a request id
    // is treated as if it had sent 0.
    const auto found = args.find(key);
    return found == args.end() ? 0 : found->second.longLongValue();
}

std::string argText(const fw::Dictionary& args, const char* key)
{
    const auto found = args.find(key);
    return found == args.end() ? std::string() : found->second.stringValue();
}

int64_t bridgeCode(const fw::ErrorPtr& error)
{
    return error ? error->code() : 0;
}

std::string bridgeDescription(const fw::ErrorPtr& error)
{
    return error ? error->localizedDescription() : std::string();
}

} // namespace

YUBJavaScriptBridge::YUBJavaScriptBridge(std::shared_ptr<YUBRemoteControl> remoteControl)
    : remoteControl_(remoteControl ? std::move(remoteControl) : YUBRemoteControl::sharedInstance())
{
}

YUBJavaScriptBridge::~YUBJavaScriptBridge()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<YUBJavaScriptBridge> YUBJavaScriptBridge::sharedInstance()
{
    static const std::shared_ptr<YUBJavaScriptBridge> instance = std::make_shared<YUBJavaScriptBridge>();
    return instance;
}

fw::ErrorPtr YUBJavaScriptBridge::setWebView(const std::shared_ptr<fw::ui::WebView>& webView, uint64_t deviceId)
{
    if (!webView) {
        return YUBErrorManager::errorWithErrorCode(-50009);
    }
    webView_ = webView;
    // weak_from_this() and shared_from_this() need the bridge to be owned by a shared_ptr; for one
    // that is not, the latter throws.
    webView->setDelegate(weak_from_this());
    deviceId_ = deviceId;
    remoteControl_->setDelegate(shared_from_this());
    // The observer is added once per bridge, so attaching another web view or device does not make
    // each state change arrive twice.
    if (!observing_) {
        observing_ = true;
        // The block holds the bridge weakly. A strong reference kept by the notification centre
        // would keep the bridge alive, and the destructor that removes the observer would not run.
        const std::weak_ptr<YUBJavaScriptBridge> weak = weak_from_this();
        fw::NotificationCenter::defaultCenter()->addObserver(this, YUBDidChangeDeviceConnectionState, nullptr,
                                                             [weak](const fw::Notification& notification) {
                                                                 if (auto self = weak.lock()) {
                                                                     self->didChangeDeviceConnectionState(notification);
                                                                 }
                                                             });
    }
    YUBLOG("Attached to device %llu", static_cast<unsigned long long>(deviceId));
    fw::ErrorPtr error;
    const std::optional<std::string> script = readPageScript(&error);
    // A missing script is reported, but the web view, the device id, the delegates and the
    // observer set above stay in place.
    if (!script) {
        YUBLOG("No page script: %s", error ? error->localizedDescription().c_str() : "");
        return error;
    }
    const std::string result = webView->stringByEvaluatingJavaScript(*script);
    YUBLOG("Page script evaluated: a result of %zu bytes", result.size());
    return nullptr;
}

std::optional<std::string> YUBJavaScriptBridge::readPageScript(fw::ErrorPtr* error)
{
    // When the bundle does not know the resource, the path is put together by hand and the read is
    // tried anyway, so that the failure goes through readFile() and its error. Text that is not
    // UTF-8 gets its own error below, since the read itself succeeded.
    const auto bundle = YUBBundle::bundle();
    const std::string path = bundle->pathForResource(kPageScriptName, "js")
                                 .value_or(bundle->bundlePath() + "/" + kPageScriptName + ".js");
    const std::optional<fw::Data> data = fw::readFile(path, kMaxPageScriptBytes, error);
    if (!data) {
        return std::nullopt;
    }
    std::optional<std::string> text = data->utf8();
    if (!text) {
        fw::setError(error, fw::Error::make(fw::kFoundationErrorDomain, kFileReadInapplicableStringEncoding,
                                            std::string("The page script is not UTF-8 text.")));
    }
    return text;
}

bool YUBJavaScriptBridge::shouldStartLoadWithRequest(fw::ui::WebView& webView, const fw::URLRequest& request,
                                                     fw::ui::WebViewNavigationType type)
{
    const std::string absolute = request.url.absoluteString();
    // An address that does not decode is looked at as it stands. Bridge and console calls end here
    // with false, so the view does not try to load them; other loads are left to the outer
    // delegate, or allowed when there is none.
    const std::string text = fw::percentDecode(absolute).value_or(absolute);
    if (!parseURL(text)) {
        return false;
    }
    const auto forward = delegate_.lock();
    return forward ? forward->shouldStartLoadWithRequest(webView, request, type) : true;
}

void YUBJavaScriptBridge::webViewDidStartLoad(fw::ui::WebView& webView)
{
    if (const auto forward = delegate_.lock()) {
        forward->webViewDidStartLoad(webView);
    }
}

void YUBJavaScriptBridge::webViewDidFinishLoad(fw::ui::WebView& webView)
{
    // The page's alerts become native ones.
    webView.setWindowFunction("alert", [](const std::string& text) {
        std::make_shared<fw::ui::AlertView>("JavaScript Alert", text, std::weak_ptr<fw::ui::AlertViewDelegate>(),
                                            std::string("OK"), std::vector<std::string>())
            ->show();
    });
    if (const auto forward = delegate_.lock()) {
        forward->webViewDidFinishLoad(webView);
    }
}

void YUBJavaScriptBridge::didFailLoadWithError(fw::ui::WebView& webView, const fw::ErrorPtr& error)
{
    if (const auto forward = delegate_.lock()) {
        forward->didFailLoadWithError(webView, error);
    }
}

bool YUBJavaScriptBridge::originAllowed() const
{
    // The origin is that of the page now in the view, not of the request being started, whose
    // address is the bridge call itself.
    const std::optional<fw::URLRequest> page = webView_ ? webView_->request() : std::nullopt;
    if (!page) {
        return false;
    }
    const fw::URL& url = page->url;
    std::string origin = lowered(url.scheme()) + "://" + lowered(url.host());
    // The port is part of the comparison only when the address carries one: a page on port 8443
    // matches only an entry that ends in :8443.
    if (url.port()) {
        origin += ":" + std::to_string(*url.port());
    }
    const std::vector<std::string> allowed = ClientSettings::get(kDeviceBridgeOrigins);
    // The page's scheme and host are in lower case here but the entries are compared as stored, so
    // an entry with capitals matches nothing. A page that is not https is refused even if it is
    // listed.
    return lowered(url.scheme()) == "https" && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

// The name goes unquoted into the script that answerScript() builds, so only a plain identifier
// passes: done_1 and $cb do, while an empty name, 1done, app.done and anything with brackets do
// not.
bool YUBJavaScriptBridge::isCallbackName(const std::string& name)
{
    const auto head = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == '$'; };
    return !name.empty() && head(name[0]) &&
           std::all_of(name.begin() + 1, name.end(), [&head](unsigned char c) { return head(c) || std::isdigit(c); });
}

// True means that the text is no call and the load may go on; false means that it was consumed,
// whether the call ran or was dropped. Messages in the log give sizes rather than the page's text.
bool YUBJavaScriptBridge::parseURL(const std::string& text)
{
    if (text.starts_with(kConsoleScheme)) {
        YUBLOG("Page console: %zu bytes", text.size() - std::string(kConsoleScheme).size());
        return false;
    }
    // Only the first 12 characters are lowered, so the scheme matches in any case while the JSON
    // after it keeps its own.
    if (!lowered(text.substr(0, 12)).starts_with(kBridgeScheme)) {
        return true;
    }
    if (!originAllowed()) {
        YUBLOG("Dropped a bridge call of %zu bytes from a page not allowed to call", text.size());
        return false;
    }
    // The text was already decoded once by the caller, so the body is decoded twice here: %2522
    // arrives as %22 and becomes a quotation mark. A percent sign meant as text has to be encoded
    // twice by the page.
    const std::optional<std::string> call = fw::percentDecode(text.substr(12));
    const std::optional<fw::Value> value = call ? fw::JSON::parse(*call) : std::nullopt;
    const fw::Dictionary* object = value ? value->asDictionary() : nullptr;
    if (!object) {
        YUBLOG("Error parsing JSON for a call of %zu bytes", text.size());
        return false;
    }
    const auto name = object->find("functionname");
    if (name == object->end()) {
        YUBLOG("Missing function name");
        return false;
    }
    std::optional<std::string> callback;
    if (const auto found = object->find("callback"); found != object->end()) {
        callback = found->second.stringValue();
        // Checked before anything runs, so a call with an unusable callback has no effect at all.
        // A call without a callback is allowed and its result is only logged.
        if (!isCallbackName(*callback)) {
            YUBLOG("Dropped a call whose callback is no script name");
            return false;
        }
    }
    fw::Dictionary args;
    if (const auto found = object->find("args"); found != object->end()) {
        // args is a JSON text inside a JSON string, so its escaped line breaks are raw ones after
        // the first parse, and JSON does not allow those within strings. Arguments that still do
        // not parse leave the dictionary empty and the function is called without them.
        const std::optional<fw::Value> parsed = fw::JSON::parse(withoutBreaks(found->second.stringValue()));
        if (parsed && parsed->asDictionary()) {
            args = *parsed->asDictionary();
        }
    }
    callFunction(name->second.stringValue(), args, callback);
    return false;
}

// Reads hex digits with optional commas, which are dropped before the digits are paired: 0A,1F and
// 0A1F both give the bytes 0A 1F. Another character or an odd number of digits gives none, while
// an empty text gives empty data, which is a valid message.
std::optional<fw::Data> YUBJavaScriptBridge::convertByteStringToData(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ',') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Both characters were checked as hex digits above, so std::stoi cannot throw here and the
        // value fits in a byte.
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return fw::Data(bytes);
}

std::string YUBJavaScriptBridge::convertDataToHexString(const fw::Data& data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < data.length(); ++i) {
        if (i > 0) {
            text.push_back(',');
        }
        // The high half comes first: 0x1F gives 1 and then F. With the commas the result can be
        // read back by convertByteStringToData().
        text.push_back(kDigits[data.data()[i] >> 4]);
        text.push_back(kDigits[data.data()[i] & 0x0F]);
    }
    return text;
}

// Builds a call with one single-quoted argument: for the callback done, the text it's becomes
// done('it\'s');. Backslashes are doubled, so escapes inside a JSON answer reach the page's JSON
// parser intact.
std::string YUBJavaScriptBridge::answerScript(const std::string& callback, const std::string& text)
{
    std::string escaped;
    const std::string plain = withoutBreaks(text);
    for (size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        if (c == '\\' || c == '\'' || c == '"') {
            escaped.push_back('\\');
            escaped.push_back(c);
        } else if (plain.compare(i, 3, "\xE2\x80\xA8") == 0 || plain.compare(i, 3, "\xE2\x80\xA9") == 0) {
            // Script engines may take U+2028 and U+2029 as line ends inside a literal, so each
            // becomes a six-character escape. The match covers three bytes; two are skipped here
            // and the third by the loop.
            escaped += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            escaped.push_back(c);
        }
    }
    return callback + "('" + escaped + "');";
}

void YUBJavaScriptBridge::evaluate(const std::string& script)
{
    // Callers may be on any queue, while the web view is used on the main one. The script runs
    // later, in whichever view is attached by then, and is dropped if the bridge or the view is
    // gone.
    const std::weak_ptr<YUBJavaScriptBridge> weak = weak_from_this();
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, script] {
        const auto self = weak.lock();
        if (self && self->webView_) {
            self->webView_->stringByEvaluatingJavaScript(script);
        }
    });
}

void YUBJavaScriptBridge::callCallbackToJavaScript(const std::optional<std::string>& callback,
                                                   const fw::JSON::Object& answer, const std::string& function)
{
    // The breaks that the pretty style puts in are removed again by answerScript(). Breaks within
    // values are written as escapes by JSON, so they survive.
    const std::optional<std::string> text = fw::JSON::write(answer, fw::JSON::Style::pretty);
    if (!callback) {
        YUBLOG("Result of function %s: %zu bytes", function.c_str(), text ? text->size() : 0);
        return;
    }
    if (!text) {
        YUBLOG("Error creating JSON from the response");
        return;
    }
    evaluate(answerScript(*callback, *text));
}

void YUBJavaScriptBridge::callFunction(const std::string& name, const fw::Dictionary& args,
                                       const std::optional<std::string>& callback)
{
    YUBLOG("Function %s", name.c_str());
    // Only the exact type HexCmd makes the message hex digits; for any other or missing type the
    // text itself is the bytes. None comes back only for bad hex, which the callers below answer
    // with -50009.
    const auto bytesOf = [](const fw::Dictionary& args) -> std::optional<fw::Data> {
        const std::string message = argText(args, "message");
        return argText(args, "msgType") == "HexCmd" ? convertByteStringToData(message)
                                                    : std::optional<fw::Data>(fw::Data(message));
    };
    const auto invalid = YUBErrorManager::errorWithErrorCode(-50009);
    if (sameName(name, "toast")) {
        // Buttonless, gone after a second of the platform clock.
        const std::string message = argText(args, "message");
        fw::dispatch::async(fw::dispatch::mainQueue(), [message] {
            auto toast = std::make_shared<fw::ui::AlertView>("", message, std::weak_ptr<fw::ui::AlertViewDelegate>(),
                                                             std::nullopt, std::vector<std::string>());
            toast->show();
            // The block holds the toast by shared pointer, which keeps it alive until it is
            // dismissed.
            fw::dispatch::after(1.0, fw::dispatch::mainQueue(),
                                [toast] { toast->dismissWithClickedButtonIndex(0, true); });
        });
    } else if (sameName(name, "alert")) {
        std::make_shared<fw::ui::AlertView>("Alert", argText(args, "message"),
                                            std::weak_ptr<fw::ui::AlertViewDelegate>(), std::string("OK"),
                                            std::vector<std::string>())
            ->show();
    } else if (sameName(name, "sendReq")) {
        const std::weak_ptr<YUBJavaScriptBridge> weak = weak_from_this();
        // sendReq() hands back the response itself, so it runs on the global queue instead of
        // holding up the decision on the page's load. The arguments and the callback are copied,
        // as callFunction() has returned by then.
        fw::dispatch::async(fw::dispatch::globalQueue(), [weak, args, callback, bytesOf, invalid] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const std::optional<fw::Data> message = bytesOf(args);
            fw::ErrorPtr error = message ? nullptr : invalid;
            std::optional<fw::Data> response;
            if (message) {
                response = self->remoteControl_->sendReq(self->deviceId_, *message,
                                                         static_cast<double>(argInteger(args, "timeout")), &error);
            }
            fw::JSON::Object answer;
            if (!response) {
                // No response without an error would otherwise be reported with result 0, which
                // the page reads as success.
                error = error ? error : invalid;
                answer.add("result", bridgeCode(error))
                    .add("statusCode", bridgeCode(error))
                    .add("response", bridgeDescription(error));
                answer.add("length", 0).add("data", "");
            } else {
                answer.add("result", 0).add("statusCode", 0).add("response", "");
                answer.add("length", static_cast<long long>(response->length()))
                    .add("data", convertDataToHexString(*response));
            }
            self->callCallbackToJavaScript(callback, answer, "sendReq");
        });
    } else if (sameName(name, "startUartRxSession")) {
        const std::optional<fw::Data> message = bytesOf(args);
        fw::ErrorPtr error = message ? nullptr : invalid;
        // Stays negative when the message is bad hex, so that case shares the failure answer
        // below. Request id 0 counts as a success.
        int id = -1;
        if (message) {
            id = remoteControl_->startUartRxSession(deviceId_, *message,
                                                    static_cast<double>(argInteger(args, "interval")),
                                                    static_cast<double>(argInteger(args, "timeout")), &error);
        }
        fw::JSON::Object answer;
        answer.add("callbackType", "onSend").add("requestId", id);
        if (id < 0) {
            answer.add("statusCode", bridgeCode(error)).add("response", bridgeDescription(error));
        } else {
            if (callback) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Kept under the request id for the events that follow: didReceive() leaves the
                // entry for further responses, while a cancel, an error or a successful stop
                // removes it.
                callbackDic_[std::to_string(id)] = *callback;
            }
            answer.add("statusCode", 0).add("response", "");
        }
        callCallbackToJavaScript(callback, answer, name);
    } else if (sameName(name, "stopUartRxSession")) {
        const int id = static_cast<int>(argInteger(args, "requestId"));
        const fw::ErrorPtr error = remoteControl_->stopUartRxSession(id);
        fw::JSON::Object answer;
        answer.add("requestId", id);
        if (error) {
            answer.add("result", bridgeCode(error))
                .add("statusCode", bridgeCode(error))
                .add("response", bridgeDescription(error));
        } else {
            // The callback goes only once the stop has succeeded; after a failed one the session's
            // later events still reach the page.
            sessionCallback(id, true);
            answer.add("result", 0).add("statusCode", 0).add("response", "");
        }
        callCallbackToJavaScript(callback, answer, name);
    } else if (sameName(name, "registerDeviceStatus")) {
        if (!callback) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored before the list is fetched, so a change during the fetch is still reported. A
            // second registration for the same device replaces the first.
            regDeviceState_[std::to_string(deviceId_)] = *callback;
        }
        // The current state once, from the device list, which blocks.
        const std::weak_ptr<YUBJavaScriptBridge> weak = weak_from_this();
        const uint64_t device = deviceId_;
        fw::dispatch::async(fw::dispatch::globalQueue(), [weak, device, callback = *callback] {
            const auto self = weak.lock();
            const auto facade = ClientViews::facade();
            if (!self || !facade) {
                return;
            }
            fw::ErrorPtr error;
            const auto devices = facade->getDevicesError(&error);
            if (!devices) {
                YUBLOG("No device list for the device state: %s",
                       error ? error->localizedDescription().c_str() : "");
                return;
            }
            const auto found = std::find_if(devices->begin(), devices->end(), [device](const auto& info) {
                return info && info->deviceId() == device;
            });
            if (found != devices->end()) {
                // A state goes out as a bare number in quotes, not as JSON: for the callback done,
                // status 2 becomes done('2');. A device that is not in the list gets no call now,
                // only later changes.
                self->evaluate(answerScript(callback, std::to_string((*found)->status())));
            }
        });
    } else if (sameName(name, "hasNetWork")) {
        const auto reachability = VQReachability::reachabilityForInternetConnection();
        // Without a reachability object the status is 0, which answers false; only 1 and 2 answer
        // true.
        const int status = reachability ? reachability->currentReachabilityStatus() : 0;
        callCallbackToJavaScript(callback, fw::JSON::Object().add("result", status == 1 || status == 2), name);
    } else {
        YUBLOG("Function %s is not offered", name.c_str());
    }
}

std::optional<std::string> YUBJavaScriptBridge::sessionCallback(int requestId, bool remove)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = callbackDic_.find(std::to_string(requestId));
    if (found == callbackDic_.end()) {
        return std::nullopt;
    }
    // Copied before the entry may be erased, and returned by value so that callers build and send
    // their script without holding the lock.
    std::string callback = found->second;
    if (remove) {
        callbackDic_.erase(found);
    }
    return callback;
}

void YUBJavaScriptBridge::didSend(YUBRemoteControl&, int requestId, const fw::ErrorPtr& error)
{
    YUBLOG("Request %d sent%s", requestId, error ? " with a failure" : "");
}

void YUBJavaScriptBridge::didReceive(YUBRemoteControl&, const fw::Data& response, int requestId)
{
    const std::optional<std::string> callback = sessionCallback(requestId, false);
    if (!callback) {
        YUBLOG("Response to request %d without a page callback", requestId);
        return;
    }
    // The length sent below counts the characters of this text, commas included: three bytes read
    // as 01,02,03 and give 8.
    const std::string data = convertDataToHexString(response);
    callCallbackToJavaScript(callback,
                             fw::JSON::Object()
                                 .add("callbackType", "onReceive")
                                 .add("requestId", requestId)
                                 .add("length", static_cast<long long>(data.size()))
                                 .add("data", data),
                             "onReceive");
}

void YUBJavaScriptBridge::didCancel(YUBRemoteControl&, int requestId)
{
    // A cancel ends the session, so its entry is taken out as it is read; a second cancel or a
    // late response finds none and the page is not called.
    if (const auto callback = sessionCallback(requestId, true)) {
        callCallbackToJavaScript(
            callback, fw::JSON::Object().add("callbackType", "onCancel").add("requestId", requestId), "onCancel");
    }
}

void YUBJavaScriptBridge::didReceiveError(YUBRemoteControl&, const fw::ErrorPtr& error, int requestId)
{
    // An error ends the session in the same way as a cancel, so the page hears of one of the two
    // at most.
    if (const auto callback = sessionCallback(requestId, true)) {
        callCallbackToJavaScript(callback,
                                 fw::JSON::Object()
                                     .add("callbackType", "onError")
                                     .add("requestId", requestId)
                                     .add("errorCode", bridgeCode(error))
                                     .add("response", bridgeDescription(error)),
                                 "onError");
    }
}

void YUBJavaScriptBridge::didChangeDeviceConnectionState(const fw::Notification& notification)
{
    const auto device = notification.userInfo.find(YUBDeviceIdKey);
    const auto state = notification.userInfo.find(YUBDeviceConnectionStateKey);
    if (device == notification.userInfo.end() || state == notification.userInfo.end()) {
        return;
    }
    std::optional<std::string> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Looked up by the device in the notification, not by deviceId_, so a device registered
        // before the bridge was attached to another one still reports its changes.
        const auto found = regDeviceState_.find(std::to_string(device->second.unsignedLongLongValue()));
        if (found != regDeviceState_.end()) {
            callback = found->second;
        }
    }
    if (callback) {
        evaluate(answerScript(*callback, std::to_string(state->second.longLongValue())));
    }
}
