// What the common views share: texts from the default table, the screen's
// size as the status bar turns it, the first object of a registered nib,
// main-thread checks and image slices drawn by name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_geometry.h"
#include "fw_ui_view.h"

namespace common_views {

// The text of the key in the main bundle's default table ("" when missing).
std::string localized(const std::string& key);

// Every occurrence of `token` in `text` replaced by `value`; the text is
// never read as a format.
std::string replaceAll(std::string text, const std::string& token, const std::string& value);

// The main screen's size in the status bar's orientation: in landscape the
// longer side is the width, otherwise the shorter one.
fw::ui::Size orientedScreenSize();
bool statusBarIsLandscape();

// The first top-level object of the nib registered under `name`; none (and
// a log line) when no builder is registered or it makes nothing.
std::shared_ptr<fw::ui::View> loadNib(const std::string& name);
template <class T>
std::shared_ptr<T> loadNibAs(const std::string& name)
{
    return std::dynamic_pointer_cast<T>(loadNib(name));
}

// True on the main thread; elsewhere logs "<what> called off the main
// thread" in the application log and refuses.
bool onMain(const char* what);

// Draws the named image scaled into the rectangle of the current context;
// nothing for a name the bundle does not list.
void drawNamedImage(const std::string& name, const fw::ui::Rect& rect);
// The same for an image at hand.
void drawImageScaled(const fw::ui::Image& image, const fw::ui::Rect& rect);
// The three slices: left cap (0, 0, cap, h), middle (cap, 0, w - 2 cap, h),
// right cap (w - cap, 0, cap, h).
void drawThreeSlices(const std::string& left, const std::string& middle, const std::string& right,
                     const fw::ui::Rect& rect, double cap = 15);

} // namespace common_views
