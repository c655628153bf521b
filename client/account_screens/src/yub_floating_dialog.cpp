/*
 * Shows a dialog through the shared floating controller, at its own view's size in both
 * orientations, and fades it out on closing.
 */
#include "yub_floating_dialog.h"

#include "yub_floating_controller.h"

void YUBFloatingDialog::showInView(const std::shared_ptr<fw::ui::View>& view, bool animated)
{
    floatingController_ = YUBFloatingController::sharedFloatingController();
    const fw::ui::Size size = this->view()->frame().size;
    floatingController_->setLandscapeFrameSize(size);
    floatingController_->setPortraitFrameSize(size);
    floatingController_->showInView(view, shared_from_this(), animated);
}

void YUBFloatingDialog::closeThen(const std::function<void()>& then)
{
    if (floatingController_) {
        floatingController_->dismissAnimated(true);
    }
    // Runs once the fade is requested, without waiting for its end.
    if (then) {
        then();
    }
}
