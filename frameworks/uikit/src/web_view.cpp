/*
 * Loads web, file and HTML-string pages for a view that draws a bar with the address and load
 * state over plain white, not the page's content. A navigation asks the delegate first, then
 * records the request in the history, then begins a load under a new generation number. Results
 * come back through Loader or the main queue and end in finish or failWith, which drop a result
 * whose generation is no longer current. A load that is stopped or replaced fails at once with a
 * cancelled error.
 */
#include <mutex>

#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_run_loop.h"
#include "fw_ui_renderer.h"
#include "fw_ui_web_view.h"

namespace fw::ui {

namespace {

// Guards g_decorator, which is shared by all web views; reads go through decorator() and writes
// through setRequestDecorator.
std::mutex g_decoratorMutex;
WebView::RequestDecorator g_decorator;

WebView::RequestDecorator decorator()
{
    // Returns a copy, so the lock is released before the decorator runs. A decorator that calls
    // setRequestDecorator therefore does not meet a mutex already held.
    std::lock_guard<std::mutex> lock(g_decoratorMutex);
    return g_decorator;
}

ErrorPtr fileError(int64_t code, const std::string& what)
{
    return Error::make(kURLErrorDomain, code, what);
}

// The page as the look and the dumps show it: without a user name,
// password, query or fragment, which may carry a credential.
std::string shownURL(const std::optional<URLRequest>& request)
{
    if (!request) {
        return "(no page)";
    }
    const URL& url = request->url;
    // Without a host there are no parts to rebuild from, so the text is cut at the first "?" or
    // "#": "about:blank#top" shows as "about:blank". With neither mark, find_first_of gives npos
    // and substr keeps the whole text.
    if (url.host().empty()) {
        const std::string& text = url.absoluteString();
        return text.substr(0, text.find_first_of("?#"));
    }
    // Built up from chosen parts rather than cut down, so whatever is not added here stays out of
    // the look and the dumps.
    std::string shown = url.scheme() + "://" + url.host();
    if (url.port()) {
        shown += ":" + std::to_string(*url.port());
    }
    return shown + url.encodedPath();
}

// A white page under a bar that names the page and how its load went.
void drawWebView(const WebView& view, fw::cg::Context& ctx, const Rect& bounds)
{
    ctx.saveGState();
    ctx.setFillColor(Color::whiteColor());
    ctx.fillRect(bounds);
    // The bar is 44 high, or as high as the view when that is less: a view 30 high is all bar.
    const Rect bar = Rect::make(bounds.minX(), bounds.minY(), bounds.width(), std::min(bounds.height(), 44.0));
    ctx.setFillColor(Color::colorWithWhite(0.93, 1));
    ctx.fillRect(bar);
    ctx.setFillColor(Color::colorWithWhite(0.75, 1));
    ctx.fillRect(Rect::make(bar.minX(), bar.maxY() - 0.5, bar.width(), 0.5));
    const std::string url = shownURL(view.request());
    ctx.drawText(url, Font::systemFont(13), Color::blackColor(),
                 Rect::make(bar.minX() + 8, bar.minY() + 5, bar.width() - 16, 17), fw::cg::TextAlignment::left,
                 fw::cg::LineBreakMode::middleTruncation);
    const Color stateColour = view.loadState() == WebView::LoadState::failed ? Color::colorWithRed(0.8, 0.1, 0.1, 1)
                                                                             : Color::colorWithWhite(0.4, 1);
    ctx.drawText(view.stateText(), Font::systemFont(11), stateColour,
                 Rect::make(bar.minX() + 8, bar.minY() + 24, bar.width() - 16, 14), fw::cg::TextAlignment::left,
                 fw::cg::LineBreakMode::tailTruncation);
    // A strip of fixed width, a third of the bar, that marks a running load; it does not measure
    // progress.
    if (view.isLoading()) {
        ctx.setFillColor(Color::colorWithRed(0, 0.48, 1, 1));
        ctx.fillRect(Rect::make(bar.minX(), bar.maxY() - 2, bar.width() / 3, 2));
    }
    ctx.restoreGState();
}

// The initialiser runs during static initialisation, which ties drawWebView to the WebView type
// without a call from elsewhere.
const bool g_webViewLookRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<WebView>(drawWebView);
    return true;
}();

} // namespace

// Hears one load's connection on the main run loop; a load the web view
// moved on from is ignored.
class WebView::Loader : public URLConnectionDelegate {
public:
    // The view is held weakly, so a connection that keeps its Loader does not keep the view alive.
    // The generation is the one beginLoad returned for this load.
    Loader(std::weak_ptr<View> view, uint64_t generation) : view_(std::move(view)), generation_(generation) {}

    std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& request,
                                              const std::shared_ptr<HTTPURLResponse>& redirect) override
    {
        // No redirect means this is the load's own first request, which the delegate was already
        // asked about before the load began.
        if (!redirect) {
            return request;
        }
        // A redirect is a navigation too: the delegate may refuse it.
        std::shared_ptr<WebView> view = live();
        if (!view) {
            return std::nullopt;
        }
        std::shared_ptr<WebViewDelegate> delegate = view->delegate();
        if (delegate && !delegate->shouldStartLoadWithRequest(*view, request, WebViewNavigationType::other)) {
            // failWith ends the load with a cancelled error and tells the delegate; the empty
            // result then tells the connection not to follow the redirect.
            view->failWith(generation_, makeURLError(kURLErrorCancelled));
            return std::nullopt;
        }
        return request;
    }
    void didReceiveResponse(URLConnection&, const std::shared_ptr<HTTPURLResponse>& response) override
    {
        if (std::shared_ptr<WebView> view = live()) {
            view->response_ = response;
            // A new response starts its body afresh, so bytes from an earlier one are not counted
            // with it.
            view->body_.clear();
        }
    }
    void didReceiveData(URLConnection&, const Data& data) override
    {
        if (std::shared_ptr<WebView> view = live()) {
            // Taking the smaller value first keeps the unsigned subtraction from wrapping. With a
            // limit of 100 and 90 bytes held, room is 10, so a piece of 25 adds 10. Once the limit
            // is reached, further data is dropped but the load still runs to its end.
            const size_t room = kMaxKeptBody - std::min(kMaxKeptBody, view->body_.size());
            view->body_.append(data.bytes(), 0, std::min(room, data.bytes().size()));
        }
    }
    void didFinishLoading(URLConnection&) override
    {
        if (std::shared_ptr<WebView> view = live()) {
            view->finish(generation_);
        }
    }
    void didFailWithError(URLConnection&, const ErrorPtr& error) override
    {
        if (std::shared_ptr<WebView> view = live()) {
            view->failWith(generation_, error);
        }
    }

private:
    // Gives the view while it exists and this load is still its current one, otherwise null. The
    // downcast relies on startLoad creating a Loader with a WebView's own weak pointer.
    std::shared_ptr<WebView> live() const
    {
        std::shared_ptr<WebView> view = std::static_pointer_cast<WebView>(view_.lock());
        return view && view->current(generation_) ? view : nullptr;
    }

    std::weak_ptr<View> view_;
    uint64_t generation_;
};

WebView::WebView()
{
    (void)g_webViewLookRegistered;
}

// Cancels the connection directly rather than through failWith, so the delegate gets no callback
// about a view being destroyed.
WebView::~WebView()
{
    if (connection_) {
        connection_->cancel();
    }
}

// Must run before the first layout, because layoutSubviews uses scrollView_ without a null check.
void WebView::didCreate()
{
    scrollView_ = create<ScrollView>();
    scrollView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    scrollView_->setFrame(bounds());
    addSubview(scrollView_);
}

// The delegate is kept weakly and locked at each use, so its owner must keep it alive; once it is
// gone, loads go on without being asked about.
void WebView::setDelegate(std::weak_ptr<WebViewDelegate> delegate)
{
    if (!detail::onMainThread("WebView::setDelegate")) {
        return;
    }
    delegate_ = std::move(delegate);
}

// Applies to network loads of all web views from their next start; an empty decorator turns
// decoration off.
void WebView::setRequestDecorator(RequestDecorator decorator)
{
    if (!detail::onMainThread("WebView::setRequestDecorator")) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_decoratorMutex);
    g_decorator = std::move(decorator);
}

void WebView::loadRequest(const URLRequest& request)
{
    if (!detail::onMainThread("WebView::loadRequest")) {
        return;
    }
    navigate(request, WebViewNavigationType::other, std::nullopt);
}

void WebView::followLink(const URL& url)
{
    if (!detail::onMainThread("WebView::followLink")) {
        return;
    }
    navigate(URLRequest(url), WebViewNavigationType::linkClicked, std::nullopt);
}

void WebView::reload()
{
    if (!detail::onMainThread("WebView::reload") || history_.empty()) {
        return;
    }
    // Passing the current index keeps the history as it is, where loadRequest would add an entry.
    navigate(history_[current_], WebViewNavigationType::reload, current_);
}

void WebView::goBack()
{
    if (!detail::onMainThread("WebView::goBack") || !canGoBack()) {
        return;
    }
    // The canGoBack() check comes before the subtraction from the unsigned index. Later entries
    // stay in history_ until pushHistory drops them.
    navigate(history_[current_ - 1], WebViewNavigationType::backForward, current_ - 1);
}

void WebView::loadHTMLString(const std::string& html, const std::optional<URL>& baseURL)
{
    if (!detail::onMainThread("WebView::loadHTMLString")) {
        return;
    }
    // The base URL, or about:blank without one, stands for the page in the history and is what the
    // delegate is asked about.
    const URLRequest request(baseURL.value_or(URL::fromString("about:blank").value_or(URL())));
    std::shared_ptr<WebViewDelegate> delegate = delegate_.lock();
    if (delegate && !delegate->shouldStartLoadWithRequest(*this, request, WebViewNavigationType::other)) {
        return;
    }
    pushHistory(request);
    const uint64_t generation = beginLoad();
    // Has to follow beginLoad, which empties body_.
    body_ = html.substr(0, kMaxKeptBody);
    if (delegate) {
        delegate->webViewDidStartLoad(*this);
    }
    // If the delegate stopped or replaced the load in webViewDidStartLoad, the queued end finds
    // its generation out of date and does nothing.
    endFromMainQueue(generation, nullptr);
}

// An index moves to an existing history entry; without one the request becomes a new entry. The
// delegate is asked before anything changes, so a refusal leaves the history and a running load
// untouched.
void WebView::navigate(const URLRequest& request, WebViewNavigationType type, std::optional<size_t> historyIndex)
{
    std::shared_ptr<WebViewDelegate> delegate = delegate_.lock();
    if (delegate && !delegate->shouldStartLoadWithRequest(*this, request, type)) {
        return;
    }
    if (historyIndex) {
        current_ = *historyIndex;
    } else {
        pushHistory(request);
    }
    // The history has already moved, so when a running load is cancelled in here, request()
    // already names the new page.
    startLoad(request);
}

void WebView::pushHistory(const URLRequest& request)
{
    // A new page drops the pages one could have gone forward to.
    if (!history_.empty()) {
        // With A, B, C and current_ at 1, loading D resizes to 2 and appends, giving A, B, D with
        // current_ at 2. The empty check matters, since resizing an empty history to current_ + 1
        // would create a blank entry.
        history_.resize(current_ + 1);
    }
    history_.push_back(request);
    current_ = history_.size() - 1;
}

// Cancels the old load while generation_ still names it; after the increment failWith would take
// that cancellation for an outdated one. If load 4 is running, it fails as 4 and the new load gets
// 5, so late results for 4 are dropped.
uint64_t WebView::beginLoad()
{
    cancelRunning();
    state_ = LoadState::loading;
    response_.reset();
    body_.clear();
    error_.reset();
    return ++generation_;
}

// Ends a load that needs no connection. Queuing the end lets the starting call return before the
// delegate hears of it, and the weak pointer lets the view go away in the meantime.
void WebView::endFromMainQueue(uint64_t generation, ErrorPtr error)
{
    std::weak_ptr<View> weak = weak_from_this();
    dispatch::async(dispatch::mainQueue(), [weak, generation, error] {
        if (auto view = std::static_pointer_cast<WebView>(weak.lock())) {
            if (error) {
                view->failWith(generation, error);
            } else {
                view->finish(generation);
            }
        }
    });
}

void WebView::cancelRunning()
{
    // A page that has finished, failed or not been loaded keeps its state, so stopLoading has no
    // effect on it.
    if (state_ != LoadState::loading) {
        return;
    }
    // The page moves on: the one that was loading hears it was cancelled.
    const uint64_t generation = generation_;
    failWith(generation, makeURLError(kURLErrorCancelled));
}

void WebView::startLoad(const URLRequest& request)
{
    const uint64_t generation = beginLoad();
    const std::string& scheme = request.url.scheme();
    if (scheme != "http" && scheme != "https" && scheme != "file") {
        // Offered to the delegate already; nothing here loads it.
        endFromMainQueue(generation, makeURLError(kURLErrorUnsupportedURL));
        return;
    }
    if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) {
        delegate->webViewDidStartLoad(*this);
    }
    if (!current(generation)) {
        return; // the delegate stopped or replaced the load
    }
    if (request.url.isFileURL()) {
        loadFile(request, generation);
        return;
    }
    // The program's decorator sees every request sent; what it adds is not
    // kept with the page.
    URLRequest sent = request;
    // Works on a copy, while history_ holds the undecorated request, so a reload is decorated
    // afresh.
    if (RequestDecorator decorate = decorator()) {
        sent = decorate(request);
    }
    connection_ = URLConnection::connectionWithRequest(std::move(sent),
                                                       std::make_shared<Loader>(weak_from_this(), generation), false);
    connection_->scheduleInRunLoop(RunLoop::mainRunLoop());
    // Starting comes last: connection_ must be set, and the main run loop attached, before
    // callbacks arrive, because failWith cancels through connection_.
    connection_->start();
}

// Reads on the calling thread, then queues the outcome, so even a missing file is reported after
// the load call returns.
void WebView::loadFile(const URLRequest& request, uint64_t generation)
{
    // One regular file, read whole up to the kept size; a folder is never
    // listed and a special file (a pipe would block) is never opened.
    const std::string path = request.url.path();
    std::optional<FileAttributes> attributes = FileManager::defaultManager()->attributesOfItem(path);
    ErrorPtr error;
    std::optional<Data> data;
    if (!attributes) {
        error = fileError(kURLErrorFileDoesNotExist, "The requested file does not exist.");
    } else if (attributes->type == FileType::directory) {
        error = fileError(kURLErrorFileIsDirectory, "The file is a directory.");
    } else if (attributes->type != FileType::regular) {
        error = fileError(kURLErrorFileDoesNotExist, "The requested file is not a regular file.");
    } else if (std::shared_ptr<FileHandle> handle = FileHandle::forReading(path)) {
        data = handle->readData(kMaxKeptBody);
    }
    // Covers a regular file that passed the checks but could not be opened or gave no data; from
    // here on either error or data is set.
    if (!error && !data) {
        error = fileError(kURLErrorFileDoesNotExist, "The requested file could not be read.");
    }
    if (data) {
        body_ = data->bytes();
    }
    endFromMainQueue(generation, error);
}

void WebView::stopLoading()
{
    if (!detail::onMainThread("WebView::stopLoading")) {
        return;
    }
    cancelRunning();
}

// The delegate is called last, when the state is already finished and the connection released, so
// it may start another load from its callback.
void WebView::finish(uint64_t generation)
{
    if (!current(generation)) {
        return;
    }
    connection_.reset();
    state_ = LoadState::finished;
    setNeedsDisplay();
    if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) {
        delegate->webViewDidFinishLoad(*this);
    }
}

// Shared end for failures, refused redirects and cancellations. The generation check makes a
// second end for the same load a no-op. Body bytes received so far stay until the next beginLoad.
void WebView::failWith(uint64_t generation, const ErrorPtr& error)
{
    if (!current(generation)) {
        return;
    }
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    state_ = LoadState::failed;
    error_ = error;
    setNeedsDisplay();
    if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) {
        delegate->didFailLoadWithError(*this, error);
    }
}

// Gives the page navigated to, whether its load is running, finished or failed; a redirect does
// not change it.
std::optional<URLRequest> WebView::request() const
{
    if (history_.empty()) {
        return std::nullopt;
    }
    return history_[current_];
}

std::vector<URL> WebView::historyURLs() const
{
    std::vector<URL> urls;
    // Stops at the current page, so pages left by going back are omitted: A, B, C with current_ at
    // 1 gives A, B.
    for (size_t i = 0; i < history_.size() && i <= current_; ++i) {
        urls.push_back(history_[i].url);
    }
    return urls;
}

// Runs no script itself. The text is recorded in scripts_ even without a responder, and the
// responder supplies the answer, or an empty string if none is set.
std::string WebView::stringByEvaluatingJavaScript(const std::string& script)
{
    if (!detail::onMainThread("WebView::stringByEvaluatingJavaScript")) {
        return "";
    }
    scripts_.push_back(script);
    // Calls a copy, so the responder may replace itself while it runs.
    ScriptResponder responder = responder_;
    return responder ? responder(*this, script) : std::string();
}

void WebView::setWindowFunction(const std::string& name, WindowFunction function)
{
    if (!detail::onMainThread("WebView::setWindowFunction")) {
        return;
    }
    // An empty function removes the name, so the table holds callable entries and
    // callWindowFunctionForTesting need not test for an empty one.
    if (function) {
        windowFunctions_[name] = std::move(function);
    } else {
        windowFunctions_.erase(name);
    }
}

bool WebView::callWindowFunctionForTesting(const std::string& name, const std::string& text)
{
    if (!detail::onMainThread("WebView::callWindowFunctionForTesting")) {
        return false;
    }
    const auto found = windowFunctions_.find(name);
    if (found == windowFunctions_.end()) {
        return false;
    }
    // A copy: the function may replace itself.
    const WindowFunction function = found->second;
    function(text);
    return true;
}

void WebView::setScriptResponder(ScriptResponder responder)
{
    if (!detail::onMainThread("WebView::setScriptResponder")) {
        return;
    }
    responder_ = std::move(responder);
}

void WebView::layoutSubviews()
{
    scrollView_->setFrame(bounds());
}

std::string WebView::stateText() const
{
    switch (state_) {
    case LoadState::idle:
        return "not loaded";
    case LoadState::loading:
        return "loading";
    case LoadState::finished:
        // An HTTP error status also ends up here, as "loaded, HTTP 404, 512 bytes" for example,
        // because finish does not look at the status. File and HTML-string loads have no response.
        // The size is that of the kept body, so it stops at the limit.
        return response_ ? fw::format("loaded, HTTP %d, %zu bytes", response_->statusCode(), body_.size())
                         : fw::format("loaded, %zu bytes", body_.size());
    case LoadState::failed:
        return fw::format("failed: %lld %s", static_cast<long long>(error_ ? error_->code() : 0),
                          error_ ? error_->localizedDescription().c_str() : "");
    }
    return "";
}

std::string WebView::describe() const
{
    // Uses the same shortened address as the bar, which keeps queries and passwords out of dumps.
    return View::describe() + " web \"" + shownURL(request()) + "\" " + stateText();
}

} // namespace fw::ui
