/*
 * Builds the views of the account screens in code and ties them to a screen's outlets and actions
 * through the nib connector. place is the common step: it names a view after its outlet, and the
 * layout functions find the view again by that name. The loading overlay is made hidden and
 * without a size, and gets its frame in layoutLoadingOverlay.
 */
#include "account_nib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text_input.h"
#include "vq_file_path_manager.h"
#include "yub_loading_view.h"

namespace account_nib {

namespace {
constexpr double kDialogCornerRadius = 8;
// The link colour of the account screens, RGB (0, 122, 255).
const fw::ui::Color kButtonTitleColor = fw::ui::Color::colorWithRed(0, 0.478431, 1.0, 1.0);
} // namespace

void place(const std::shared_ptr<fw::ui::View>& parent, fw::ui::NibConnector& connector,
           const std::shared_ptr<fw::ui::View>& view, const char* outlet)
{
    // Layout code searches for this identifier, so renaming an outlet also means changing the
    // functions that look for its name.
    view->setAccessibilityIdentifier(outlet);
    parent->addSubview(view);
    connector.connectOutlet(outlet, view);
}

std::shared_ptr<fw::ui::Button> addButton(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector,
                                          const char* outlet, const char* action, const fw::ui::Rect& frame)
{
    auto button = add<fw::ui::Button>(root, connector, outlet, frame);
    // The action goes by name, so the screen has to register a handler under the same one.
    connector.connectAction(*button, fw::ui::ControlEvent::touchUpInside, action);
    button->setTitleColor(kButtonTitleColor, fw::ui::ControlState::normal);
    button->setTitleColor(fw::ui::Color::colorWithWhite(0.6, 1), fw::ui::ControlState::disabled);
    return button;
}

bool systemVersionAtLeast(int major)
{
    const std::string version = fw::ui::Device::currentDevice().systemVersion();
    // Reads the leading number only: "10.3.1" counts as 10, and a text without one as 0.
    return std::atoi(version.c_str()) >= major;
}

void setBackImages(fw::ui::Button& button)
{
    const auto bundle = YUBBundle::bundle();
    button.setImage(fw::ui::imageNamed("ic_back_n.png", bundle), fw::ui::ControlState::normal);
    button.setImage(fw::ui::imageNamed("ic_back_p.png", bundle), fw::ui::ControlState::highlighted);
}

std::optional<fw::ui::Image> stretchable(const std::optional<fw::ui::Image>& image)
{
    if (!image) {
        return std::nullopt;
    }
    // Caps of half the image leave no middle to stretch, and the button's
    // middle (under its title) would stay empty: the middle point's row and
    // column are what stretches, as for a button image capped at its middle.
    const fw::ui::Size size = image->size();
    // An image 20 high gets a top cap of 10 and a bottom cap of 9, which leaves one row to
    // stretch. For an empty image the max below keeps the far caps at 0 instead of -1.
    const double top = std::floor(size.height * 0.5);
    const double left = std::floor(size.width * 0.5);
    const double bottom = std::max(0.0, size.height - top - 1);
    const double right = std::max(0.0, size.width - left - 1);
    return image->resizableImage(fw::ui::EdgeInsets{top, left, bottom, right}, fw::ui::Image::ResizingMode::stretch);
}

void addLoadingOverlay(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector)
{
    auto loading = YUBLoadingView::initWithFrame({});
    loading->setHidden(true);
    place(root, connector, loading, "loadingView");
    auto text = fw::ui::create<fw::ui::Label>();
    text->setTextColor(fw::ui::Color::whiteColor());
    text->setTextAlignment(fw::ui::TextAlignment::center);
    // The label goes into the overlay and not into the root, so it is hidden and shown together
    // with it.
    place(loading, connector, text, "loadingLabel");
}

// Must run whenever the root's bounds change, since the overlay copies them. The overlay is looked
// for among the root's direct subviews.
void layoutLoadingOverlay(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    for (const auto& view : root.subviews()) {
        if (view->accessibilityIdentifier() != "loadingView") {
            continue;
        }
        view->setFrame(b);
        for (const auto& label : view->subviews()) {
            if (label->accessibilityIdentifier() == "loadingLabel") {
                // The label starts 30 below the middle: a root 480 high puts it at 270.
                label->setFrame(fw::ui::Rect::make(0, b.height() * 0.5 + 30, b.width(), 30));
            }
        }
    }
}

// A missing constraint reads as 0, the same as one whose constant is 0.
double constantOf(const fw::ui::View& root, const char* name)
{
    const auto constraint = root.constraintNamed(name);
    return constraint ? constraint->constant() : 0;
}

std::shared_ptr<fw::ui::View> dialogRoot(const fw::ui::Size& size)
{
    auto root = fw::ui::create<fw::ui::View>();
    root->setFrame({{0, 0}, size});
    root->setBackgroundColor(fw::ui::Color::colorWithWhite(1, 1));
    root->layer()->setCornerRadius(kDialogCornerRadius);
    // Without clipping, subviews that reach into the corners would be drawn over the rounding.
    root->setClipsToBounds(true);
    return root;
}

} // namespace account_nib
