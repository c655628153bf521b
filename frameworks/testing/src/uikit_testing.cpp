/*
 * Gives a test one object through which to see and touch the headless interface. Its constructor
 * and destructor both reset the shared interface state, so nothing passes from one test to the
 * next, and two such objects should not overlap. Typing and taps go through a short-lived driver
 * made for the call, while alert taps are queued on the main queue and take effect when the test
 * drains it.
 */
#include "fw_dispatch.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"

namespace fw::testing {

namespace {

void freshInterface()
{
    ui::Application::resetForTesting();
    ui::AlertRegistry::shared().resetForTesting();
    ui::Animator::shared().resetForTesting();
    ui::AppearanceRegistry::shared().resetForTesting();
    ui::Screen::main().resetForTesting();
    ui::TextMetrics::setShared(nullptr);
    ui::Keyboard::shared().resetForTesting();
    ui::Pasteboard::general().resetForTesting();
    ui::SheetRegistry::shared().resetForTesting();
    // The request decorator is touched on the main thread alone; on another thread it stays as it
    // was.
    if (isMainThread()) {
        ui::WebView::setRequestDecorator(nullptr);
    }
}

} // namespace

Screen::Screen()
{
    freshInterface();
    // The terminator shares the record instead of capturing this object, so a late call still has
    // somewhere to write.
    std::shared_ptr<Recorded> recorded = recorded_;
    ui::Application::sharedApplication()->setTerminator([recorded](int status) {
        std::lock_guard<std::mutex> lock(recorded->mutex);
        recorded->statuses.push_back(status);
    });
}

Screen::~Screen()
{
    freshInterface();
}

std::vector<std::shared_ptr<ui::AlertView>> Screen::visibleAlerts() const
{
    return ui::AlertRegistry::shared().visibleAlerts();
}

bool Screen::tapAlertButton(const std::string& title)
{
    auto alerts = visibleAlerts();
    // Goes from the back, where the newest alert is, so a title found on two alerts picks the
    // later one.
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) {
        std::shared_ptr<ui::AlertView> alert = *it;
        for (int64_t i = 0; i < alert->numberOfButtons(); i++) {
            if (alert->buttonTitleAtIndex(i) == title) {
                // The title is matched now but the tap happens later, so the block keeps the alert
                // alive and remembers the button's index.
                dispatch::async(dispatch::mainQueue(), [alert, i] { alert->tapButtonAtIndex(i); });
                return true;
            }
        }
    }
    return false;
}

namespace {

// The view's shared owner, which the driver needs; none for a view made
// without one (the driver then fails, naming no view).
template <class T>
std::shared_ptr<T> owned(T& view)
{
    // The cast gives back the concrete type, and a null pointer when nothing shares ownership of
    // the view.
    return std::dynamic_pointer_cast<T>(view.weak_from_this().lock());
}

} // namespace

bool Screen::typeText(ui::TextField& field, const std::string& text)
{
    uidriver::UiDriver driver;
    return driver.type(owned(field), text);
}

bool Screen::pressReturn(ui::TextField& field)
{
    uidriver::UiDriver driver;
    return driver.pressReturn(owned(field));
}

bool Screen::tap(ui::Button& button)
{
    uidriver::UiDriver driver;
    // The driver settles only after a successful tap, and both have to succeed for true.
    return driver.tap(owned(button)) && driver.settle();
}

std::vector<std::shared_ptr<ui::ViewController>> Screen::navigationStack(const ui::NavigationController& nav) const
{
    return nav.viewControllers();
}

std::vector<std::shared_ptr<ui::ViewController>> Screen::presentedChain(
    const std::shared_ptr<ui::ViewController>& vc) const
{
    std::vector<std::shared_ptr<ui::ViewController>> chain;
    // Starts with the given controller and stops at the first that presents nothing; a null one
    // gives an empty chain.
    for (auto v = vc; v; v = v->presentedViewController()) {
        chain.push_back(v);
    }
    return chain;
}

std::vector<std::string> Screen::openedURLs() const
{
    return ui::Application::sharedApplication()->openedURLs();
}

std::vector<int> Screen::terminations() const
{
    // Copied under the lock the terminator takes, as a termination may be recorded from another
    // thread.
    std::lock_guard<std::mutex> lock(recorded_->mutex);
    return recorded_->statuses;
}

} // namespace fw::testing
