/*
 * Puts a dialog over a host view: a dimming mask fills the host, and a centred frame view above it
 * clips the dialog's content. One shared controller does this for all callers; one lock guards its
 * creation, another the presented flag and the count of showings. The portrait and landscape sizes
 * set on it decide the frame, which is laid out again when the mask reports a new size. A touch on
 * the mask starts a fade, and the end of that fade takes the dialog down unless a newer showing
 * has begun.
 */
#include "yub_floating_controller.h"

#include <cmath>

namespace {

std::mutex& sharedLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<YUBFloatingController>& sharedSlot()
{
    static std::shared_ptr<YUBFloatingController> controller;
    return controller;
}

constexpr unsigned kFlexibleSize = fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight;

} // namespace

struct FloatingControllerMaker {
    static std::shared_ptr<YUBFloatingController> make()
    {
        // The controller calls shared_from_this() later, so it must belong to a shared_ptr from
        // the start.
        return std::shared_ptr<YUBFloatingController>(new YUBFloatingController());
    }
};

std::shared_ptr<YUBFloatingController> YUBFloatingController::sharedFloatingController()
{
    // Held over both the check and the creation, so two first callers at once get the same
    // controller.
    std::lock_guard lock(sharedLock());
    auto& slot = sharedSlot();
    if (!slot) {
        slot = FloatingControllerMaker::make();
    }
    return slot;
}

void YUBFloatingController::resetForTesting()
{
    // Declared outside the locked block, so the last reference can go after the lock is released
    // and no teardown runs under it. The emptied slot makes the next call build a new controller.
    std::shared_ptr<YUBFloatingController> old;
    {
        std::lock_guard lock(sharedLock());
        old = std::move(sharedSlot());
    }
    if (!old) {
        return;
    }
    if (old->isViewLoaded()) {
        old->view()->removeFromSuperview();
    }
    // The dialog shown last holds the controller that holds it.
    old->content_.reset();
}

void YUBFloatingController::viewDidLoad()
{
    view()->setBackgroundColor(fw::ui::Color::clearColor());
    // It keeps covering the host as the host turns, so the mask inside it
    // resizes and the frame is laid out for the new orientation.
    view()->setAutoresizingMask(kFlexibleSize);
    const auto mask = maskControl();
    mask->setFrame(view()->bounds());
    view()->addSubview(mask);
    view()->addSubview(frameView());
}

std::shared_ptr<YUBFloatingMaskControl> YUBFloatingController::maskControl()
{
    // Built on the first call and reused. The mask keeps its resize delegate weakly, so that link
    // does not hold the controller alive.
    if (!maskControl_) {
        maskControl_ = fw::ui::create<YUBFloatingMaskControl>();
        maskControl_->setBackgroundColor(fw::ui::Color::colorWithWhite(0, 0.5));
        maskControl_->setAutoresizingMask(kFlexibleSize);
        maskControl_->setResizeDelegate(std::static_pointer_cast<YUBFloatingController>(shared_from_this()));
        maskControl_->addTarget(std::static_pointer_cast<YUBFloatingController>(shared_from_this()),
                                [](YUBFloatingController& self, fw::ui::Control&) { self.maskControlDidTouchUpInside(); },
                                fw::ui::ControlEvent::touchUpInside);
    }
    return maskControl_;
}

std::shared_ptr<fw::ui::View> YUBFloatingController::frameView()
{
    if (!frameView_) {
        frameView_ = fw::ui::create<fw::ui::View>();
        frameView_->setClipsToBounds(true);
        frameView_->setAutoresizingMask(kFlexibleSize);
    }
    return frameView_;
}

bool YUBFloatingController::isPresented() const
{
    std::lock_guard lock(presentedLock_);
    return presented_;
}

void YUBFloatingController::setPortraitFrameSize(const fw::ui::Size& size)
{
    portraitFrameSize_ = size;
    // Laying out at once lets a new size show on a dialog that is already up; before the view is
    // loaded the call does nothing.
    layoutFrameView();
}

void YUBFloatingController::setLandscapeFrameSize(const fw::ui::Size& size)
{
    landscapeFrameSize_ = size;
    layoutFrameView();
}

void YUBFloatingController::showInView(const std::shared_ptr<fw::ui::View>& hostView,
                                       const std::shared_ptr<fw::ui::ViewController>& contentViewController,
                                       bool animated)
{
    // A dialog whose screen was taken away under it (the account screens
    // unwound after a sign-in) is no longer presented, whatever its fade did.
    const bool onScreen = isViewLoaded() && view()->window() != nullptr;
    {
        std::lock_guard lock(presentedLock_);
        // A show during another dialog is dropped and leaves that dialog's content in place. A
        // flag left set by a dialog no longer in a window does not block.
        if ((presented_ && onScreen) || !hostView) {
            return;
        }
        presented_ = true;
        // Marks this showing as new, so the completion of an earlier fade can tell that it is out
        // of date.
        ++presentation_;
    }
    const auto floating = view();
    floating->setAlpha(0);
    // Content shown twice running stays where it is; different content replaces the old view in
    // the frame, and null leaves the frame empty.
    if (contentViewController != content_) {
        if (content_ && content_->isViewLoaded()) {
            content_->view()->removeFromSuperview();
        }
        content_ = contentViewController;
        if (content_) {
            content_->view()->setFrame(frameView()->bounds());
            frameView()->addSubview(content_->view());
        }
    }
    floating->setFrame(hostView->bounds());
    hostView->addSubview(floating);
    layoutFrameView();
    fw::ui::View::animate(animated ? kFadeSeconds : 0, [floating] { floating->setAlpha(1); });
}

void YUBFloatingController::dismissAnimated(bool animated)
{
    const auto floating = view();
    if (!animated) {
        floating->removeFromSuperview();
        std::lock_guard lock(presentedLock_);
        presented_ = false;
        return;
    }
    uint64_t presentation = 0;
    {
        std::lock_guard lock(presentedLock_);
        // If the fade starts at count 3 and a new showing makes it 4, the completion finds 3
        // against 4 and leaves the new dialog up.
        presentation = presentation_;
    }
    // The fade ends the presentation however it ends: one cut short (its
    // host left the window) would otherwise keep every later dialog away.
    // Only a dialog shown since then is left alone.
    std::weak_ptr<YUBFloatingController> self = std::static_pointer_cast<YUBFloatingController>(shared_from_this());
    fw::ui::View::animate(kFadeSeconds, [floating] { floating->setAlpha(0); }, [self, presentation](bool) {
        const auto controller = self.lock();
        if (!controller) {
            return;
        }
        {
            std::lock_guard lock(controller->presentedLock_);
            if (controller->presentation_ != presentation) {
                return;
            }
            controller->presented_ = false;
        }
        controller->view()->removeFromSuperview();
    });
}

void YUBFloatingController::maskControlDidTouchUpInside()
{
    dismissAnimated(true);
}

void YUBFloatingController::floatingMaskControlDidResize(YUBFloatingMaskControl&)
{
    layoutFrameView();
}

void YUBFloatingController::layoutFrameView()
{
    if (!isViewLoaded()) {
        return;
    }
    // Reads the field and not maskControl(), so a layout does not create a mask.
    const auto mask = maskControl_;
    // Equal sides count as portrait, and so does having no mask yet. A mask of 1024 by 768 gives
    // landscape.
    const bool portrait = !mask || mask->frame().size.width <= mask->frame().size.height;
    const fw::ui::Size size = portrait ? portraitFrameSize_ : landscapeFrameSize_;
    const fw::ui::Size whole = view()->frame().size;
    const auto frame = frameView();
    // Centres the frame on whole points: a 280 by 300 frame in a 320 by 480 view starts at (20,
    // 90). A frame larger than the view gets a negative origin and overhangs evenly on both sides.
    frame->setFrame(fw::ui::Rect{{std::round((whole.width - size.width) * 0.5), std::round((whole.height - size.height) * 0.5)},
                                 size});
    frame->setNeedsDisplay();
}
