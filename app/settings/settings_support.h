// What the settings pages share: their texts, the outlet setters of their
// interface files and the 32-point table header of system 7.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw_bundle.h"
#include "fw_ui_controller.h"
#include "fw_ui_table.h"
#include "fw_ui_view.h"

namespace settings_support {

// The default table's text of the key (empty when missing).
inline std::string settingsText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "Localizable");
}

// An outlet setter into a strong or weak slot of the view's type.
template <class Slot>
std::function<void(std::shared_ptr<fw::ui::View>)> outletInto(Slot& slot)
{
    using T = typename Slot::element_type;
    return [&slot](std::shared_ptr<fw::ui::View> view) { slot = std::dynamic_pointer_cast<T>(view); };
}

// An empty header of the old one's origin and width, 32 points high.
inline void replaceHeader(fw::ui::TableView& table)
{
    constexpr double kHeaderHeight = 32;
    const std::shared_ptr<fw::ui::View> old = table.tableHeaderView();
    const fw::ui::Rect frame = old ? old->frame() : fw::ui::Rect{};
    auto header = fw::ui::create<fw::ui::View>();
    header->setFrame(fw::ui::Rect::make(frame.origin.x, frame.origin.y, frame.size.width, kHeaderHeight));
    table.setTableHeaderView(header);
}

// The constant of the named constraint of the page's root view; none while
// the view is not loaded or has no such constraint.
inline std::optional<double> constantOf(fw::ui::ViewController& page, const char* name)
{
    if (!page.isViewLoaded()) {
        return std::nullopt;
    }
    auto constraint = page.view()->constraintNamed(name);
    return constraint ? std::optional<double>(constraint->constant()) : std::nullopt;
}

// A root whose subviews the page's own layout places on every layout pass,
// from the constants of the root's named constraints.
class ConstantsLayoutView : public fw::ui::View {
public:
    std::function<void(ConstantsLayoutView& root)> layout;
    void layoutSubviews() override
    {
        if (layout) {
            layout(*this);
        }
    }
    // The named constraint's constant, 0 when there is none.
    double get(const char* name) const
    {
        auto constraint = constraintNamed(name);
        return constraint ? constraint->constant() : 0;
    }
    // The subview of that accessibility identifier, or none.
    std::shared_ptr<fw::ui::View> part(const std::string& id) const
    {
        for (const auto& view : subviews()) {
            if (view->accessibilityIdentifier() == id) {
                return view;
            }
        }
        return nullptr;
    }
    // Adds the view under the outlet's name and connects the outlet.
    void place(fw::ui::NibConnector& connector, const std::shared_ptr<fw::ui::View>& view, const char* outlet)
    {
        view->setAccessibilityIdentifier(outlet);
        addSubview(view);
        connector.connectOutlet(outlet, view);
    }
};

} // namespace settings_support
