// The screen renderer: draws views, windows or the whole screen into a
// bitmap, back to front, with what animations present at the clock's time.
// Each view: skipped when hidden or nearly transparent; its transform about
// its centre and its alpha; the layer's shadow (its path or its rounded
// bounds, blurred by its radius); the background colour in
// the rounded bounds; the layer's contents; the view's drawing (clipped to
// its bounds); its class's look; the subviews (clipped when it clips); the
// border last. Visible alerts are drawn above every window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "fw_graphics.h"
#include "fw_ui_alert.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"

namespace fw::cg {

class ScreenRenderer {
public:
    using Look = std::function<void(const fw::ui::View&, Context&, const fw::ui::Rect& bounds)>;

    // The look of a class; the most derived registered class of a view wins.
    template <class T>
    static void registerLook(std::function<void(const T&, Context&, const fw::ui::Rect&)> look)
    {
        addLook(
            [](const fw::ui::View& v) { return dynamic_cast<const T*>(&v) != nullptr; },
            [] { throw static_cast<const T*>(nullptr); },
            [](const std::function<void()>& thrower) {
                try {
                    thrower();
                } catch (const T*) {
                    return true;
                } catch (...) {
                }
                return false;
            },
            [look](const fw::ui::View& v, Context& c, const fw::ui::Rect& b) { look(static_cast<const T&>(v), c, b); });
    }

    static std::optional<Bitmap> render(const fw::ui::Window& window, double scale);
    static std::optional<Bitmap> renderView(fw::ui::View& view, double scale);
    // Every visible window by level and order of showing, then the alerts.
    static std::optional<Bitmap> renderScreen(double scale);
    // The windows given (back to front), then the alerts, on a screen-sized
    // bitmap.
    static std::optional<Bitmap> renderWindows(const std::vector<std::shared_ptr<fw::ui::Window>>& windows,
                                               double scale);

    // Draws the view and its subviews into the context, in the view's
    // superview's coordinates.
    static void drawView(fw::ui::View& view, Context& context);
    static void drawAlert(const fw::ui::AlertView& alert, Context& context, const fw::ui::Rect& screen);

private:
    static void addLook(std::function<bool(const fw::ui::View&)> matches, std::function<void()> thrower,
                        std::function<bool(const std::function<void()>&)> catches, Look look);
};

} // namespace fw::cg
