// What the controllers' sources share: transitions on the clock and the
// container views that lay out their children.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fw_ui_controller.h"

namespace fw::ui {

struct Transitions {
    // Runs `finish` once the transition is over: `duration` of the clock
    // later when animated (the participants are in transition meanwhile),
    // else from the main queue. Answers what finishes it at once; it does
    // nothing once the transition finished.
    static std::function<void()> run(bool animated, double duration,
                                     std::vector<std::shared_ptr<ViewController>> participants,
                                     std::function<void()> finish);
};

// A view that hands its layout passes to its owner.
class ContainerView : public View {
public:
    void setLayout(std::function<void()> layout) { layout_ = std::move(layout); }
    void layoutSubviews() override
    {
        if (layout_) {
            layout_();
        }
    }

private:
    std::function<void()> layout_;
};

} // namespace fw::ui
