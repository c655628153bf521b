// The web view: loads pages through URL loading on the main run loop and
// tells its delegate of every navigation, start, finish and failure. No HTML
// is parsed or drawn; the look shows the page's URL and the load state, and
// the body of the last load is kept (up to kMaxKeptBody) for whoever asks.
// Scripts are answered by an injectable responder. The web view adds no
// header of its own: a process-wide decorator, installed by the program,
// may add what its own services need. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_ui_scroll.h"
#include "fw_ui_view.h"
#include "fw_url.h"
#include "fw_urlloading.h"

namespace fw::ui {

class WebView;

// A file URL that names nothing, or something other than a regular file.
inline constexpr int64_t kURLErrorFileDoesNotExist = -1100;
inline constexpr int64_t kURLErrorFileIsDirectory = -1101;

// As the platform numbers them.
enum class WebViewNavigationType : int {
    linkClicked = 0,
    formSubmitted = 1,
    backForward = 2,
    reload = 3,
    formResubmitted = 4,
    other = 5,
};

// Every method optional.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked before every load, the first one too; false: nothing is loaded.
    virtual bool shouldStartLoadWithRequest(WebView&, const URLRequest& /*request*/,
                                            WebViewNavigationType /*navigationType*/)
    {
        return true;
    }
    virtual void webViewDidStartLoad(WebView&) {}
    // For any HTTP answer (a 404 too), a file read whole, or an HTML string.
    virtual void webViewDidFinishLoad(WebView&) {}
    // A transport error (URL loading's codes), kURLErrorCancelled when
    // stopped, kURLErrorUnsupportedURL for a scheme that does not load.
    virtual void didFailLoadWithError(WebView&, const ErrorPtr& /*error*/) {}
};

class WebView : public View {
public:
    enum class LoadState { idle, loading, finished, failed };
    // Answers stringByEvaluatingJavaScript.
    using ScriptResponder = std::function<std::string(WebView&, const std::string& script)>;
    // Takes the request about to be sent and answers the one to send.
    using RequestDecorator = std::function<URLRequest(const URLRequest&)>;

    static constexpr size_t kMaxKeptBody = 8 * 1024 * 1024;

    WebView();
    ~WebView() override;
    void didCreate() override;

    // Fills the web view; its bounces flag is the screens' to switch off.
    std::shared_ptr<ScrollView> scrollView() const { return scrollView_; }

    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate);

    // http and https through URL loading, a file URL as one regular file;
    // any other scheme is offered to the delegate and then fails with
    // kURLErrorUnsupportedURL. A load still running is stopped first.
    void loadRequest(const URLRequest& request);
    // Recorded as the page (its request is the base URL, else about:blank),
    // then finished from the main queue.
    void loadHTMLString(const std::string& html, const std::optional<URL>& baseURL);
    // What a tapped link does: asks the delegate with linkClicked, then
    // loads when it agrees.
    void followLink(const URL& url);
    // Cancels the running load: the delegate hears kURLErrorCancelled.
    void stopLoading();
    // The current page again (navigation type reload).
    void reload();
    bool canGoBack() const { return current_ > 0; }
    // The previous page (navigation type backForward); stays when refused.
    void goBack();

    bool isLoading() const { return state_ == LoadState::loading; }
    LoadState loadState() const { return state_; }
    // The current page's request as it was asked for (the decorator's
    // additions are made on each send and never kept).
    std::optional<URLRequest> request() const;
    // The answer of the last HTTP load; none for files, HTML strings and
    // failures before an answer.
    std::shared_ptr<HTTPURLResponse> response() const { return response_; }
    // The last load's body, at most kMaxKeptBody bytes of it.
    const std::string& body() const { return body_; }
    // The error of the last failed load.
    ErrorPtr lastError() const { return error_; }
    // Past pages and the current one, oldest first.
    std::vector<URL> historyURLs() const;

    // The responder's answer (default: "", the script only recorded).
    std::string stringByEvaluatingJavaScript(const std::string& script);
    void setScriptResponder(ScriptResponder responder);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    // A native function of the page's window ("alert", say) that page
    // scripts call with one text; none removes it. Kept across loads.
    using WindowFunction = std::function<void(const std::string& text)>;
    void setWindowFunction(const std::string& name, WindowFunction function);
    // Calls the window function as a page script would; false when the
    // page has none of that name.
    bool callWindowFunctionForTesting(const std::string& name, const std::string& text);

    // Process-wide; none: requests go as asked. Set on the main thread.
    static void setRequestDecorator(RequestDecorator decorator);

    void layoutSubviews() override;
    std::string describe() const override;
    // What the look shows under the URL.
    std::string stateText() const;

private:
    class Loader;
    friend class Loader;

    // Asks the delegate, then loads; the history moves only when agreed.
    void navigate(const URLRequest& request, WebViewNavigationType type, std::optional<size_t> historyIndex);
    void pushHistory(const URLRequest& request);
    // Stops the running load and starts counting a new one.
    uint64_t beginLoad();
    // Finishes the load (fails it, with an error) from the main queue.
    void endFromMainQueue(uint64_t generation, ErrorPtr error);
    void startLoad(const URLRequest& request);
    void loadFile(const URLRequest& request, uint64_t generation);
    // The running load ends quietly (no delegate call).
    void cancelRunning();
    void finish(uint64_t generation);
    void failWith(uint64_t generation, const ErrorPtr& error);
    bool current(uint64_t generation) const { return generation == generation_ && state_ == LoadState::loading; }

    std::shared_ptr<ScrollView> scrollView_;
    std::weak_ptr<WebViewDelegate> delegate_;
    std::vector<URLRequest> history_;
    size_t current_ = 0; // index into history_ when it is not empty
    LoadState state_ = LoadState::idle;
    uint64_t generation_ = 0;
    std::shared_ptr<URLConnection> connection_;
    std::shared_ptr<HTTPURLResponse> response_;
    std::string body_;
    ErrorPtr error_;
    ScriptResponder responder_;
    std::vector<std::string> scripts_;
    std::map<std::string, WindowFunction> windowFunctions_;
};

} // namespace fw::ui
