// The two focus animations of a free-focus page: a green square that
// shrinks into the tap point when the focus is found, and one that pulses
// twice when the tapped spot has no sharper picture. One manager serves one
// animation; its closures hold it until the completion has run. Main thread
// only.
#pragma once

#include <functional>
#include <memory>

#include "fw_ui_view.h"

class VQLAnimationManager : public std::enable_shared_from_this<VQLAnimationManager> {
public:
    static constexpr double kSquareSide = 60;
    static constexpr double kBorderWidth = 3;
    using Completion = std::function<void(bool finished)>;

    static std::shared_ptr<VQLAnimationManager> init();
    void initView();
    // Nothing without a view (the completion is not called either).
    void showGetFocusAnimationAt(const std::shared_ptr<fw::ui::View>& view, fw::ui::Point position, Completion completion);
    void showMissingFocusAnimationAt(const std::shared_ptr<fw::ui::View>& view, fw::ui::Point position,
                                     Completion completion);

    double animationDuration() const { return animationDuration_; }
    std::shared_ptr<fw::ui::View> fullScreenView() const { return fullScreenView_; }
    void setFullScreenView(std::shared_ptr<fw::ui::View> view) { fullScreenView_ = std::move(view); }
    std::shared_ptr<fw::ui::View> square() const { return square_; }
    void setSquare(std::shared_ptr<fw::ui::View> square) { square_ = std::move(square); }

private:
    bool placeSquare(const std::shared_ptr<fw::ui::View>& view, fw::ui::Point position);
    void finish(bool finished, const Completion& completion);

    double animationDuration_ = 0.6;
    std::shared_ptr<fw::ui::View> fullScreenView_;
    std::shared_ptr<fw::ui::View> square_;
};
