/*
 * Gives the alert and its sibling views small helpers for text, screen size, nib loading, thread
 * checks and image drawing. The drawing helpers build on each other: three slices are drawn by
 * name, each name is looked up, and an image that is found is flipped and scaled into the current
 * context. A missing image, context or nib ends the work quietly or with a log line.
 */
#include "common_views_support.h"

#include <algorithm>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

namespace common_views {

using namespace fw::ui;

namespace {
constexpr const char* kLogClass = "VQLCommonViews";
} // namespace

std::string localized(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

std::string replaceAll(std::string text, const std::string& token, const std::string& value)
{
    if (token.empty()) {
        return text;
    }
    // The search resumes after the inserted value, so a value that contains the token cannot loop:
    // "a" replaced by "aa" in "bab" gives "baab" and stops.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

bool statusBarIsLandscape()
{
    std::shared_ptr<Application> app = Application::sharedApplication();
    return app && isLandscape(app->statusBarOrientation());
}

Size orientedScreenSize()
{
    const Rect b = Screen::main().bounds();
    // Sorting the two sides first makes the result the same whether or not the bounds already
    // follow the rotation.
    const double longer = std::max(b.width(), b.height());
    const double shorter = std::min(b.width(), b.height());
    return statusBarIsLandscape() ? Size{longer, shorter} : Size{shorter, longer};
}

std::shared_ptr<View> loadNib(const std::string& name)
{
    std::optional<NibRegistry::Builder> builder = NibRegistry::shared().builder(name);
    if (!builder) {
        VQLLOG("no nib named %s", name.c_str());
        return nullptr;
    }
    // The views of these nibs carry their own outlets: the owner only
    // stands in for the loader's signature.
    ViewController owner;
    NibConnector connector(owner);
    return (*builder)(connector);
}

bool onMain(const char* what)
{
    if (fw::isMainThread()) {
        return true;
    }
    VQLLOG("%s called off the main thread; refused", what);
    return false;
}

void drawImageScaled(const Image& image, const Rect& rect)
{
    fw::cg::Context* ctx = currentContext();
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!ctx || !bitmap || rect.isEmpty()) {
        return;
    }
    // Bitmaps land with their first row at the rectangle's maximum y: flip
    // about the rectangle so the image stands upright.
    ctx->saveGState();
    // Together the two steps map y to minY + maxY - y: for a rectangle from 10 to 30, y 10 lands
    // on 30.
    ctx->translate(0, rect.minY() + rect.maxY());
    ctx->scaleBy(1, -1);
    ctx->drawImage(*bitmap, rect);
    ctx->restoreGState();
}

void drawNamedImage(const std::string& name, const Rect& rect)
{
    if (std::optional<Image> image = imageNamed(name)) {
        drawImageScaled(*image, rect);
    }
}

void drawThreeSlices(const std::string& left, const std::string& middle, const std::string& right, const Rect& rect,
                     double cap)
{
    const double w = rect.width();
    const double h = rect.height();
    drawNamedImage(left, Rect::make(0, 0, cap, h));
    drawNamedImage(middle, Rect::make(cap, 0, w - 2 * cap, h));
    drawNamedImage(right, Rect::make(w - cap, 0, cap, h));
}

} // namespace common_views
