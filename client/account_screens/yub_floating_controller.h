// Floats one small dialog over a screen: a half-transparent black mask over
// the whole host view and, above it, a centred frame of a fixed size per
// orientation holding the dialog's view. A tap on the mask closes it. One
// shared instance serves the process, so at most one dialog floats at a
// time: a show while one is shown (or fading out) is ignored. The fades take
// 0.3 s of the platform clock. Main thread.
#pragma once

#include <memory>
#include <mutex>

#include "fw_ui_controller.h"
#include "yub_floating_mask_control.h"

class YUBFloatingController final : public fw::ui::ViewController, public YUBFloatingMaskControlDelegate {
public:
    static constexpr double kFadeSeconds = 0.3;
    static constexpr fw::ui::Size kPortraitFrameSize{254, 394};
    static constexpr fw::ui::Size kLandscapeFrameSize{414, 234};

    static std::shared_ptr<YUBFloatingController> sharedFloatingController();
    // A fresh instance for the next caller (the old one's view taken away).
    static void resetForTesting();

    fw::ui::Size portraitFrameSize() const { return portraitFrameSize_; }
    fw::ui::Size landscapeFrameSize() const { return landscapeFrameSize_; }
    // Each lays the frame out again at once.
    void setPortraitFrameSize(const fw::ui::Size& size);
    void setLandscapeFrameSize(const fw::ui::Size& size);

    void showInView(const std::shared_ptr<fw::ui::View>& hostView,
                    const std::shared_ptr<fw::ui::ViewController>& contentViewController, bool animated);
    // Not animated: gone at once. Animated: gone when the fade-out finished
    // (a fade cut short leaves the view and the flag).
    void dismissAnimated(bool animated);
    void maskControlDidTouchUpInside();
    void floatingMaskControlDidResize(YUBFloatingMaskControl& maskControl) override;
    uint32_t optionalMethods() const override { return kDidResize; }
    void layoutFrameView();

    std::shared_ptr<YUBFloatingMaskControl> maskControl();
    std::shared_ptr<fw::ui::View> frameView();
    bool isPresented() const;
    std::shared_ptr<fw::ui::ViewController> contentViewController() const { return content_; }

    void viewDidLoad() override;
    // Every orientation.
    unsigned supportedInterfaceOrientations() const override { return fw::ui::InterfaceOrientationMaskAll; }

private:
    YUBFloatingController() = default;
    friend struct FloatingControllerMaker;

    fw::ui::Size portraitFrameSize_ = kPortraitFrameSize;
    fw::ui::Size landscapeFrameSize_ = kLandscapeFrameSize;
    std::shared_ptr<YUBFloatingMaskControl> maskControl_;
    std::shared_ptr<fw::ui::View> frameView_;
    mutable std::mutex presentedLock_;
    bool presented_ = false;
    // Counts the shows, so a fade's end leaves a later dialog alone.
    uint64_t presentation_ = 0;
    std::shared_ptr<fw::ui::ViewController> content_;
};
