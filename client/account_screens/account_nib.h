// Small steps the account screens' interface files (nib builders) share:
// a view of a kind placed at a frame in the root and connected to an outlet,
// a button connected to its action too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw_notification.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

namespace account_nib {

template <class T>
std::shared_ptr<T> add(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector,
                       const char* outlet, const fw::ui::Rect& frame)
{
    auto view = fw::ui::create<T>();
    view->setFrame(frame);
    root->addSubview(view);
    connector.connectOutlet(outlet, view);
    return view;
}

// Puts the view in the parent under its outlet's name, which the screen's
// layout also finds it by (its accessibility identifier).
void place(const std::shared_ptr<fw::ui::View>& parent, fw::ui::NibConnector& connector,
           const std::shared_ptr<fw::ui::View>& view, const char* outlet);

std::shared_ptr<fw::ui::Button> addButton(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector,
                                          const char* outlet, const char* action, const fw::ui::Rect& frame);

// A root view whose subviews the screen's own layout places on every
// layout pass (the constants of its constraints turned into frames).
class LayoutView final : public fw::ui::View {
public:
    using Layout = std::function<void(fw::ui::View& root)>;
    void setLayout(Layout layout) { layout_ = std::move(layout); }
    void layoutSubviews() override
    {
        if (layout_) {
            layout_(*this);
        }
    }

private:
    Layout layout_;
};

// Whether the system's major version is at least `major`.
bool systemVersionAtLeast(int major);

// The back button's look: "ic_back_n" normal, "ic_back_p" highlighted, from
// the layer's bundle.
void setBackImages(fw::ui::Button& button);

// The buttons' stretchable background: capped at the image's middle point,
// whose row and column stretch; none stays none.
std::optional<fw::ui::Image> stretchable(const std::optional<fw::ui::Image>& image);

// The busy overlay over the whole root, hidden: a dimming view with a
// spinner (outlet "loadingView") and under the spinner a white text (outlet
// "loadingLabel").
void addLoadingOverlay(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector);
// Lays that overlay over the root's bounds, its text under the centre.
void layoutLoadingOverlay(fw::ui::View& root);

// The constant of the root's constraint of that name; 0 without one.
double constantOf(const fw::ui::View& root, const char* name);

// The dialogs' panel: white with rounded corners.
std::shared_ptr<fw::ui::View> dialogRoot(const fw::ui::Size& size);

// A setter for registerOutlet that keeps the view in `slot` as T.
template <class T>
std::function<void(std::shared_ptr<fw::ui::View>)> into(std::shared_ptr<T>& slot)
{
    return [&slot](std::shared_ptr<fw::ui::View> view) { slot = std::dynamic_pointer_cast<T>(std::move(view)); };
}

} // namespace account_nib
