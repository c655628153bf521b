// Touches: one finger on the screen through the phases of its life, as a
// window hands it to the view it landed on. Times are seconds of the
// platform's monotonic clock, so a test clock moves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fw_ui_geometry.h"

namespace fw::ui {

class View;
class Window;

enum class TouchPhase { began, moved, stationary, ended, cancelled };

struct Touch {
    TouchPhase phase = TouchPhase::began;
    // In the coordinates of the window the touch is sent to.
    Point locationInWindow;
    // 1 for a first tap, 2 for the second of a double tap...
    size_t tapCount = 1;
    // Seconds of the platform's monotonic clock.
    double timestamp = 0;
    // The same for every phase of one finger; the window tells fingers apart
    // by it.
    uint64_t identifier = 0;
    // Set by the window: the view the touch began on, and the window.
    std::weak_ptr<View> view;
    std::weak_ptr<Window> window;

    // In the view's coordinates (none: the window's).
    Point locationInView(const View* view) const;
};

// Seconds of the platform's monotonic clock now, for touch time stamps.
double touchTimeNow();

} // namespace fw::ui
