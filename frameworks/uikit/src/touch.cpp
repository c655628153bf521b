#include <map>

#include "fw_log.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"
#include "vpl_time.h"

namespace fw::ui {

Point Touch::locationInView(const View* target) const
{
    if (target == nullptr) {
        return locationInWindow;
    }
    const std::shared_ptr<Window> w = window.lock();
    return target->convertPointFrom(locationInWindow, w.get());
}

double touchTimeNow()
{
    return static_cast<double>(VPLTime_GetMonotonicTime()) / 1e6;
}

// ---- View's touches -------------------------------------------------------------

void View::touchesBegan(const std::vector<Touch>& touches)
{
    if (auto parent = superview()) {
        parent->touchesBegan(touches);
    }
}

void View::touchesMoved(const std::vector<Touch>& touches)
{
    if (auto parent = superview()) {
        parent->touchesMoved(touches);
    }
}

void View::touchesEnded(const std::vector<Touch>& touches)
{
    if (auto parent = superview()) {
        parent->touchesEnded(touches);
    }
}

void View::touchesCancelled(const std::vector<Touch>& touches)
{
    if (auto parent = superview()) {
        parent->touchesCancelled(touches);
    }
}

// ---- Window's delivery ----------------------------------------------------------

struct Window::TouchTracking {
    struct Finger {
        std::weak_ptr<View> view;
    };
    std::map<uint64_t, Finger> fingers;
};

void Window::sendEvent(const std::vector<Touch>& touches)
{
    if (!detail::onMainThread("Window::sendEvent")) {
        return;
    }
    if (!touchTracking_) {
        touchTracking_ = std::make_shared<TouchTracking>();
    }
    const std::shared_ptr<Window> self = std::static_pointer_cast<Window>(shared_from_this());
    const std::shared_ptr<TouchTracking> tracking = touchTracking_;
    for (Touch touch : touches) {
        touch.window = self;
        std::shared_ptr<View> view;
        if (touch.phase == TouchPhase::began) {
            view = hitTest(touch.locationInWindow);
            if (!view) {
                continue;
            }
            tracking->fingers[touch.identifier] = TouchTracking::Finger{view};
        } else {
            auto found = tracking->fingers.find(touch.identifier);
            if (found == tracking->fingers.end()) {
                continue;
            }
            view = found->second.view.lock();
            if (touch.phase == TouchPhase::ended || touch.phase == TouchPhase::cancelled) {
                tracking->fingers.erase(found);
            }
            if (!view) {
                continue;
            }
        }
        touch.view = view;
        const std::vector<Touch> one{touch};
        switch (touch.phase) {
        case TouchPhase::began:
            view->touchesBegan(one);
            break;
        case TouchPhase::moved:
        case TouchPhase::stationary:
            view->touchesMoved(one);
            break;
        case TouchPhase::ended:
            view->touchesEnded(one);
            break;
        case TouchPhase::cancelled:
            view->touchesCancelled(one);
            break;
        }
    }
}

} // namespace fw::ui
