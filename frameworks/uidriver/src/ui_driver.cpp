/*
 * Drives the user interface as a finger would and reports why an action could not be done.
 * Gestures first call reach(), which lays out the windows, checks that the view can be seen and
 * hit, and returns a Reached; touch() then sends the began, moved and ended events to its window.
 * settle() runs posted blocks and layouts until both are quiet, and advance() lets time pass
 * before settling. Failures go through fail(), which adds a dump of the windows. The failure
 * handler and the advancer are process-wide and share one mutex.
 */
#include <atomic>
#include <mutex>

#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_uidriver.h"
#include "fw_ui_renderer.h"

namespace fw::uidriver {

namespace {

std::mutex g_driverMutex;
UiDriver::FailureHandler g_failureHandler;
UiDriver::Advancer g_advancer;

// Rounds of settling before a block that keeps posting work is reported.
constexpr size_t kSettleRounds = 1000;

// A criterion that is not set lets the view pass, so an empty Match fits every view, and several
// set ones must all hold.
bool matches(const ui::View& view, const Match& match)
{
    if (match.tag && view.tag() != *match.tag) {
        return false;
    }
    if (match.type != nullptr && !match.type(view)) {
        return false;
    }
    if (match.accessibilityId && view.accessibilityIdentifier() != *match.accessibilityId) {
        return false;
    }
    return !match.text || view.matchText() == *match.text;
}

// Depth first, a view before its subviews, so results come in tree order. With first set, out must
// be empty on entry: the test after the recursion takes any entry as the match and would stop
// after one branch.
void collect(const std::shared_ptr<ui::View>& view, const Match& match, bool first,
             std::vector<std::shared_ptr<ui::View>>& out)
{
    if (matches(*view, match)) {
        out.push_back(view);
        if (first) {
            return;
        }
    }
    for (const auto& sub : view->subviews()) {
        collect(sub, match, first, out);
        if (first && !out.empty()) {
            return;
        }
    }
}

// Marks still to lay out in the tree.
bool needsLayout(const ui::View& view)
{
    if (view.needsLayout()) {
        return true;
    }
    for (const auto& sub : view.subviews()) {
        if (needsLayout(*sub)) {
            return true;
        }
    }
    return false;
}

void dump(const ui::View& view, int depth, std::string& out)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += view.describe();
    out += '\n';
    for (const auto& sub : view.subviews()) {
        dump(*sub, depth + 1, out);
    }
}

// Without a root the search covers the windows top-most first, so find() prefers a match in an
// alert's window over one in the screen under it.
std::vector<std::shared_ptr<ui::View>> roots(const std::shared_ptr<ui::View>& root)
{
    if (root) {
        return {root};
    }
    auto windows = ui::Application::sharedApplication()->windows();
    return {windows.rbegin(), windows.rend()};
}

// Whether the view, or a view inside it, is shown (not hidden, not fully
// transparent) and matches; hidden parts of the tree are skipped, as the eye
// skips them.
bool showsMatching(const ui::View& view, const Match& match)
{
    if (view.isHidden() || view.alpha() <= 0) {
        return false;
    }
    if (matches(view, match)) {
        return true;
    }
    for (const auto& sub : view.subviews()) {
        if (showsMatching(*sub, match)) {
            return true;
        }
    }
    return false;
}

struct ScreenHit {
    std::shared_ptr<ui::Window> window; // the top-most window that takes the touch
    ui::Point local;                    // in that window's coordinates
    std::shared_ptr<ui::View> view;
};

// The point of the view (none: its centre) on the screen, where windows are
// placed by their frames.
ui::Point onScreenPoint(const ui::View& view, const ui::Window& window, std::optional<ui::Point> pointInView)
{
    const ui::Rect b = view.bounds();
    // A null target means window coordinates; adding the origin of the window's frame gives the
    // screen. With a window at (0, 20), the point (10, 5) in the window is (10, 25) on the screen.
    const ui::Point inWindow = view.convertPointTo(pointInView.value_or(ui::Point{b.midX(), b.midY()}), nullptr);
    return {inWindow.x + window.frame().origin.x, inWindow.y + window.frame().origin.y};
}

// What a finger at the screen point touches: the top-most window's hit test
// there.
ScreenHit hitOnScreen(const ui::Point& onScreen)
{
    ScreenHit hit;
    const auto windows = ui::Application::sharedApplication()->windows();
    // Stops at the first window whose hit test gives a view; a window that gives none lets the
    // touch fall to the one below. When no window takes it, window and local still hold the last
    // one tried, so callers must look at view first.
    for (auto it = windows.rbegin(); it != windows.rend() && !hit.view; ++it) {
        const ui::Rect f = (*it)->frame();
        hit.local = (*it)->convertPointFrom({onScreen.x - f.origin.x, onScreen.y - f.origin.y}, nullptr);
        hit.view = (*it)->hitTest(hit.local);
        hit.window = *it;
    }
    return hit;
}

} // namespace

UiDriver::FailureHandler UiDriver::failureHandler()
{
    std::lock_guard<std::mutex> lock(g_driverMutex);
    return g_failureHandler;
}

void UiDriver::setFailureHandler(FailureHandler handler)
{
    std::lock_guard<std::mutex> lock(g_driverMutex);
    g_failureHandler = std::move(handler);
}

void UiDriver::setAdvancer(Advancer advancer)
{
    std::lock_guard<std::mutex> lock(g_driverMutex);
    g_advancer = std::move(advancer);
}

void UiDriver::fail(const std::string& message) const
{
    // The handler is copied and then run outside the lock, so it may itself call
    // setFailureHandler(); the mutex is not recursive, and locking it twice on one thread would
    // hang.
    FailureHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_driverMutex);
        handler = g_failureHandler;
    }
    const std::string full = message + "\nVisible windows:\n" + windowTree();
    if (handler) {
        handler(full);
    } else {
        SystemLog("UI driver: %s", full.c_str());
    }
}

namespace {
// The drawings the renderer will need, made while settling.
void displayVisible(ui::View& view)
{
    if (view.isHidden() || view.alpha() <= 0.01) {
        return;
    }
    view.displayIfNeeded();
    // Loops over a copy, because drawing a view may add or remove subviews, and that would break
    // iteration over the live list.
    for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(view.subviews())) {
        displayVisible(*sub);
    }
}
} // namespace

// Each round runs pending blocks, then lays out the windows that need it. Only a round with
// neither ends the loop, since a block can ask for layout and a layout can post a block: after a
// round that only laid out, one more is needed to see that nothing followed. False means a call
// off the main thread or 1000 rounds without rest.
bool UiDriver::settle()
{
    if (!isMainThread()) {
        fail("settle() called off the main thread");
        return false;
    }
    const auto loop = RunLoop::mainRunLoop();
    for (size_t round = 0; round < kSettleRounds; ++round) {
        const size_t ran = loop->runPendingForTesting(1);
        bool laidOut = false;
        for (const auto& window : ui::Application::sharedApplication()->windows()) {
            if (needsLayout(*window)) {
                laidOut = true;
                window->layoutIfNeeded();
            }
        }
        if (ran == 0 && !laidOut) {
            for (const auto& window : ui::Application::sharedApplication()->windows()) {
                displayVisible(*window);
            }
            // What the lists found wrong fails the test that drives them.
            for (const std::string& error : ui::takeListProgrammingErrors()) {
                // Reported, but settle() still returns true: the interface is quiet, and the
                // failure handler carries the error.
                fail("programming error: " + error);
            }
            return true;
        }
    }
    fail(fw::format("the user interface did not settle in %zu rounds: a block or a layout keeps asking for more",
                    kSettleRounds));
    return false;
}

// With an advancer set, the passing of time is left to it; otherwise the main run loop runs until
// the clock has moved that far.
bool UiDriver::advance(double seconds)
{
    Advancer advancer;
    {
        std::lock_guard<std::mutex> lock(g_driverMutex);
        advancer = g_advancer;
    }
    if (advancer) {
        advancer(seconds);
    } else {
        RunLoop::mainRunLoop()->runUntil(
            Date::dateWithTimeIntervalSince1970(Date::now().timeIntervalSince1970() + seconds));
    }
    return settle();
}

std::shared_ptr<ui::View> UiDriver::find(const std::shared_ptr<ui::View>& root, const Match& match) const
{
    std::vector<std::shared_ptr<ui::View>> found;
    for (const auto& r : roots(root)) {
        collect(r, match, true, found);
        if (!found.empty()) {
            return found.front();
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<ui::View>> UiDriver::findAll(const std::shared_ptr<ui::View>& root,
                                                         const Match& match) const
{
    std::vector<std::shared_ptr<ui::View>> found;
    for (const auto& r : roots(root)) {
        collect(r, match, false, found);
    }
    return found;
}

// Checks the thread, the window, the state of the view and its superviews, the point, and last the
// hit test. The earlier checks exist to name the reason, which a failed hit test cannot tell. Each
// refusal is reported here, so callers just return false on nullopt.
std::optional<UiDriver::Reached> UiDriver::reach(const std::string& action, const std::shared_ptr<ui::View>& view,
                                                 std::optional<ui::Point> pointInView) const
{
    if (!view) {
        fail(action + ": no view");
        return std::nullopt;
    }
    if (!isMainThread()) {
        fail(action + " called off the main thread");
        return std::nullopt;
    }
    // Touches find views where the last layout put them.
    for (const auto& w : ui::Application::sharedApplication()->windows()) {
        w->layoutIfNeeded();
    }
    const std::string target = view->describe();
    const std::shared_ptr<ui::Window> window = view->window();
    if (!window || window->isHidden()) {
        fail(action + ": " + target + " is not in a visible window");
        return std::nullopt;
    }
    // The view's own state and its ancestors' first: the reason a user
    // could not touch it.
    for (std::shared_ptr<ui::View> v = view; v; v = v->superview()) {
        const std::string who = v == view ? std::string("it") : "its superview " + v->describe();
        if (v->isHidden()) {
            fail(action + ": " + target + " is not touched: " + who + " is hidden");
            return std::nullopt;
        }
        if (v->alpha() <= 0.01) {
            fail(action + ": " + target + " is not touched: " + who + " is transparent (alpha " +
                 fw::format("%g", v->alpha()) + ")");
            return std::nullopt;
        }
        if (!v->isUserInteractionEnabled()) {
            fail(action + ": " + target + " is not touched: " + who + " is not interactive");
            return std::nullopt;
        }
        if (auto control = std::dynamic_pointer_cast<ui::Control>(v); control && !control->isEnabled()) {
            fail(action + ": " + target + " is not touched: " + who + " is disabled");
            return std::nullopt;
        }
    }
    const ui::Rect b = view->bounds();
    const ui::Point inView = pointInView.value_or(ui::Point{b.midX(), b.midY()});
    const ui::Point inWindow = view->convertPointTo(inView, nullptr);
    const ui::Point onScreen = onScreenPoint(*view, *window, inView);
    // The point must show: inside the view, the window and every superview
    // that clips (or that would not pass the touch on).
    if (!view->pointInside(inView)) {
        fail(action + ": " + target + fw::format(" is not touched: (%g, %g) lies outside it", inView.x, inView.y));
        return std::nullopt;
    }
    for (std::shared_ptr<ui::View> v = view->superview(); v; v = v->superview()) {
        // The same window point is converted into each superview in turn, so scrolling is taken
        // into account: the centre of a row scrolled out of a list lies inside the row but outside
        // the list.
        const ui::Point local = v->convertPointFrom(inWindow, nullptr);
        if (!v->pointInside(local)) {
            fail(action + ": " + target + " is not visible: " + (pointInView ? "the point" : "its centre") +
                 " lies outside " + v->describe() +
                 (v->clipsToBounds() ? ", which clips it" : ", which passes no touch there"));
            return std::nullopt;
        }
    }
    const ScreenHit hit = hitOnScreen(onScreen);
    if (!hit.view) {
        fail(action + ": " + target + " is not touched: nothing receives touches there");
        return std::nullopt;
    }
    // A hit on something inside the view counts, such as the label in a tapped cell; any other
    // view on top is a cover.
    if (hit.view != view && !hit.view->isDescendantOfView(*view)) {
        fail(action + ": " + target + " is not touched: it is covered by " + hit.view->describe());
        return std::nullopt;
    }
    return Reached{hit.window, hit.local, view, inView};
}

// Answers what would take the touch without judging it: no failure is reported, and the result may
// be an unrelated view that covers the one asked about. Null means that the view is in no visible
// window or that nothing is hit.
std::shared_ptr<ui::View> UiDriver::viewTouchedAt(const std::shared_ptr<ui::View>& view,
                                                  std::optional<ui::Point> pointInView) const
{
    const std::shared_ptr<ui::Window> window = view ? view->window() : nullptr;
    if (!window || window->isHidden()) {
        return nullptr;
    }
    for (const auto& w : ui::Application::sharedApplication()->windows()) {
        w->layoutIfNeeded();
    }
    return hitOnScreen(onScreenPoint(*view, *window, pointInView)).view;
}

namespace {
std::atomic<uint64_t> g_nextTouch{1};
} // namespace

uint64_t UiDriver::nextTouchIdentifier()
{
    return g_nextTouch.fetch_add(1);
}

bool UiDriver::touch(const Reached& at, const std::vector<ui::Point>& path, double holdSeconds, double stepSeconds,
                     size_t tapCount)
{
    // Every point of the path from the view's coordinates to the window's,
    // where the view was when the finger went down.
    std::vector<ui::Point> points{at.local};
    // Converted before the first event is sent, as the gesture may move the view: when a drag
    // scrolls a list, a point converted later would shift with the content.
    for (const ui::Point& p : path) {
        const ui::Point inWindow = at.view->convertPointTo(p, nullptr);
        points.push_back(at.window->convertPointFrom(inWindow, at.view->window().get()));
    }
    ui::Touch finger;
    finger.identifier = nextTouchIdentifier();
    finger.tapCount = tapCount;
    const auto send = [&](ui::TouchPhase phase, const ui::Point& p) {
        finger.phase = phase;
        finger.locationInWindow = p;
        finger.timestamp = ui::touchTimeNow();
        at.window->sendEvent({finger});
    };
    send(ui::TouchPhase::began, points.front());
    if (holdSeconds > 0) {
        advance(holdSeconds);
    }
    // Index 0 went out as began. The pause comes before each move, so three points at 0.1 s take
    // 0.3 s, and the finger lifts right after the last.
    for (size_t i = 1; i < points.size(); ++i) {
        if (stepSeconds > 0) {
            advance(stepSeconds);
        }
        send(ui::TouchPhase::moved, points[i]);
    }
    send(ui::TouchPhase::ended, points.back());
    // True says that the events were sent, not that anything reacted to them.
    return true;
}

// Does not settle afterwards: work posted by the touch waits for the next settle() or advance().
bool UiDriver::tap(const std::shared_ptr<ui::View>& view)
{
    const std::optional<Reached> at = reach("tap", view, std::nullopt);
    return at && touch(*at, {}, 0, 0, 1);
}

bool UiDriver::tapAt(const std::shared_ptr<ui::View>& view, const ui::Point& point)
{
    const std::optional<Reached> at = reach("tapAt", view, point);
    return at && touch(*at, {}, 0, 0, 1);
}

bool UiDriver::doubleTap(const std::shared_ptr<ui::View>& view, std::optional<ui::Point> point)
{
    const std::optional<Reached> at = reach("doubleTap", view, point);
    if (!at || !touch(*at, {}, 0, 0, 1)) {
        return false;
    }
    advance(0.1);
    // Reached anew at the same point, since the first tap may have moved, covered or removed the
    // view. The count of 2 marks this touch as the second of the pair.
    const std::optional<Reached> again = reach("doubleTap", view, at->inView);
    return again && touch(*again, {}, 0, 0, 2);
}

bool UiDriver::longPress(const std::shared_ptr<ui::View>& view, double seconds)
{
    const std::optional<Reached> at = reach("longPress", view, std::nullopt);
    return at && touch(*at, {}, seconds, 0, 1);
}

bool UiDriver::pan(const std::shared_ptr<ui::View>& view, const std::vector<ui::Point>& translations, double seconds)
{
    const std::optional<Reached> at = reach("pan", view, std::nullopt);
    if (!at) {
        return false;
    }
    std::vector<ui::Point> path;
    for (const ui::Point& t : translations) {
        path.push_back({at->inView.x + t.x, at->inView.y + t.y});
    }
    const double step = translations.empty() ? 0 : seconds / static_cast<double>(translations.size());
    return touch(*at, path, translations.empty() ? seconds : 0, step, 1);
}

bool UiDriver::toggle(const std::shared_ptr<ui::Switch>& control)
{
    const std::optional<Reached> at = reach("toggle", control, std::nullopt);
    return at && touch(*at, {}, 0, 0, 1);
}

bool UiDriver::selectSegment(const std::shared_ptr<ui::SegmentedControl>& control, size_t index)
{
    // Checked before the rectangle is asked for. A null control passes through with an empty
    // rectangle, and reach() reports it.
    if (control && index >= control->numberOfSegments()) {
        fail(fw::format("selectSegment: %s has no segment %zu", control->describe().c_str(), index));
        return false;
    }
    const ui::Rect r = control ? control->rectForSegmentAtIndex(index) : ui::Rect{};
    const std::optional<Reached> at = reach("selectSegment", control, ui::Point{r.midX(), r.midY()});
    return at && touch(*at, {}, 0, 0, 1);
}

bool UiDriver::slide(const std::shared_ptr<ui::Slider>& slider, const std::vector<double>& values)
{
    // The finger lands on the thumb where it is now; the path then goes through the thumb centres
    // of the values, one every 0.1 s.
    const std::optional<ui::Point> thumb =
        slider ? std::optional<ui::Point>(slider->thumbCentreForValue(slider->value())) : std::nullopt;
    const std::optional<Reached> at = reach("slide", slider, thumb);
    if (!at) {
        return false;
    }
    std::vector<ui::Point> path;
    for (double v : values) {
        path.push_back(slider->thumbCentreForValue(v));
    }
    return touch(*at, path, 0, 0.1, 1);
}

bool UiDriver::swipe(const std::shared_ptr<ui::View>& view, unsigned direction)
{
    // The direction is a set of bits: right and down together give a diagonal, while right wins
    // over left and down over up. Five steps of 20 make 100 points in 0.2 s, for right from (20,
    // 0) to (100, 0).
    const double dx = (direction & ui::SwipeRight) != 0 ? 1 : (direction & ui::SwipeLeft) != 0 ? -1 : 0;
    const double dy = (direction & ui::SwipeDown) != 0 ? 1 : (direction & ui::SwipeUp) != 0 ? -1 : 0;
    std::vector<ui::Point> steps;
    for (int i = 1; i <= 5; ++i) {
        steps.push_back({dx * 20 * i, dy * 20 * i});
    }
    return pan(view, steps, 0.2);
}

std::vector<std::shared_ptr<ui::AlertView>> UiDriver::visibleAlerts() const
{
    return ui::AlertRegistry::shared().visibleAlerts();
}

std::vector<std::shared_ptr<ui::Window>> UiDriver::visibleAlertWindows() const
{
    const Match pressable{.type = &isA<ui::Button>};
    std::vector<std::shared_ptr<ui::Window>> out;
    const auto windows = ui::Application::sharedApplication()->windows();
    // Top-most first. An alert window is told by its level, above the status bar and below the
    // keyboard with both ends excluded, and by a button that shows, so a fully transparent window
    // is left out.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const double level = (*it)->windowLevel();
        if (level > ui::WindowLevelStatusBar && level < ui::WindowLevelKeyboard && showsMatching(**it, pressable)) {
            out.push_back(*it);
        }
    }
    return out;
}

std::shared_ptr<ui::Window> UiDriver::alertWindowShowing(const std::string& text) const
{
    for (const auto& window : visibleAlertWindows()) {
        // The text must equal the whole matchText() of a shown view; part of a sentence finds
        // nothing.
        if (showsMatching(*window, Match{.text = text})) {
            return window;
        }
    }
    return nullptr;
}

std::string UiDriver::windowTree() const
{
    std::string out;
    const auto app = ui::Application::sharedApplication();
    const auto key = app->keyWindow();
    for (const auto& window : app->windows()) {
        out += fw::format("window level %g%s\n", window->windowLevel(), window == key ? " (key)" : "");
        dump(*window, 1, out);
    }
    for (const auto& alert : ui::AlertRegistry::shared().visibleAlerts()) {
        out += "alert \"" + alert->title() + "\"";
        for (int64_t i = 0; i < alert->numberOfButtons(); ++i) {
            out += " [" + alert->buttonTitleAtIndex(i).value_or("") + "]";
        }
        out += '\n';
    }
    return out.empty() ? "(none)\n" : out;
}

bool UiDriver::snapshot(const std::string& path) const
{
    // The whole screen as a person sees it: every visible window by level,
    // also those under the key one (an alert's own window is key, and the
    // screen it dims shows around it).
    std::optional<fw::cg::Bitmap> bitmap = fw::cg::ScreenRenderer::renderScreen(0);
    // A failure is logged and returned without fail(), so a missing picture does not reach the
    // failure handler.
    if (!bitmap || !fw::cg::writePNG(*bitmap, path)) {
        SystemLog("snapshot not written");
        return false;
    }
    return true;
}

// Needs at least one character before the suffix and at most 255 in all: "a.png" passes, ".png"
// does not. With '/' outside the allowed set and no leading dot, the name cannot point to another
// directory.
bool UiDriver::isSafeSnapshotName(const std::string& name)
{
    static const std::string kSuffix = ".png";
    if (name.size() <= kSuffix.size() || name.size() > 255 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0 || name[0] == '.') {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

bool UiDriver::snapshotIfEnabled(const std::string& name) const
{
    if (!isSafeSnapshotName(name)) {
        // The name came from a script: never a path of its own.
        SystemLog("snapshot name refused: one file name of letters, digits, '-', '_' and '.' ending in \".png\"");
        return false;
    }
    const char* dir = getenv("ZAZ_SNAPSHOT_DIR");
    // Unset or empty means that snapshots are off, which is not logged. The name is checked first,
    // so a bad one is logged even then.
    if (dir == nullptr || *dir == '\0') {
        return false;
    }
    return snapshot(std::string(dir) + "/" + name);
}

} // namespace fw::uidriver
