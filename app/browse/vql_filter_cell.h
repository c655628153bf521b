// A row of the date-filter and sort menus: the title with a back or a next
// icon beside it, from the nib "VQLFilterCell".
#pragma once

#include <memory>
#include <string>

#include "fw_ui_table.h"
#include "fw_ui_view.h"

class VQLFilterCell : public fw::ui::TableViewCell {
public:
    static constexpr const char* kNib = "VQLFilterCell";
    using fw::ui::TableViewCell::TableViewCell;

    static void registerNib();
    // A new cell from the nib; none when the nib makes none.
    static std::shared_ptr<VQLFilterCell> fromNib();
    // What the row reads as: its title.
    std::string matchText() const override;

    std::weak_ptr<fw::ui::Button> filterBackIcon;
    std::weak_ptr<fw::ui::Button> filterNextIcon;
    std::weak_ptr<fw::ui::Label> titleLabel;
};
