// What the settings pages share: their texts, the outlet setters of their
// interface files and the 32-point table header of system 7.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fw_bundle.h"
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

} // namespace settings_support
