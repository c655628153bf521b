// The button of the date and sort filters above the grids and lists: its
// title goes into a marquee label that scrolls a text too long for the
// button, drawn black while enabled and grey while disabled.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_controls.h"
#include "fw_ui_view.h"

class VQLFilterButton : public fw::ui::Button {
public:
    static constexpr double kMarqueeRate = 10.0;

    // The button's own title stays empty; the label (made on the first
    // title) shows the text, whatever the state.
    void setTitle(const std::optional<std::string>& title, fw::ui::ControlState state);
    void setEnabled(bool enabled) override;

    std::shared_ptr<fw::ui::MarqueeLabel> title() const { return title_; }
    void setTitleLabel(std::shared_ptr<fw::ui::MarqueeLabel> label) { title_ = std::move(label); }

private:
    std::shared_ptr<fw::ui::MarqueeLabel> title_;
};
