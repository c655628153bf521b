// Multi-picture photos on a page: the set loaded from the device, its first
// picture shown with the zoom locked, and for a multi-angle set a drag
// across the page that steps through the pictures.
#include <cmath>
#include <cstdlib>

#include "app_log.h"
#include "viewer_photo_source.h"
#include "vql_multi_picture_object.h"
#include "vql_photo_viewer_view_controller.h"

// Pictures run from the photo cache through the set in mpo_ into mpoImages_, the list that a drag
// then indexes. currentMPOIndex_ is the picture a drag starts from and oldMpoIndex_ the one it is
// showing, and the first takes over the second when the drag ends. A drag has no effect without a
// loaded set or outside interactive mode.
void VQLPhotoViewerViewController::loadMPOOnView(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return;
    }
    PhotoImageObject content = ViewerPhotoSource::shared()->getCachedImageByPhoto(photo);
    // The cache may answer with another kind of content; get_if then gives null and mpo_ is
    // cleared, which also makes detectPan ignore drags.
    auto* set = std::get_if<std::shared_ptr<VQLMultiPictureObject>>(&content);
    mpo_ = set ? *set : nullptr;
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (mpo_ && page && isInteractiveMode_) {
        setLoadMPOtoPhotoView(mpo_, page);
    }
}

void VQLPhotoViewerViewController::setLoadMPOtoPhotoView(const std::shared_ptr<VQLMultiPictureObject>& pictures,
                                                         const std::shared_ptr<VQLPhotoView>& page)
{
    if (!pictures || !page) {
        return;
    }
    mpo_ = pictures;
    mpoImages_.clear();
    // Missing pictures are dropped, so indices count mpoImages_ and not the set's own list: A,
    // null, B becomes two pictures with B at index 1.
    for (const std::shared_ptr<fw::ui::Image>& image : pictures->images) {
        if (image) {
            mpoImages_.push_back(*image);
        }
    }
    currentMPOIndex_ = 0;
    oldMpoIndex_ = 0;
    if (!mpoImages_.empty()) {
        page->setImage(mpoImages_[0], 0);
    }
    // The lock lasts until checkIsNeedToLockZoom next runs: that keeps a multi-angle page locked
    // but unlocks a free-focus one.
    page->lockZoom();
    if (pictures->isFreefocus) {
        showFreefocusIcon();
        return;
    }
    // The earlier recognizer may sit on another page, so it is taken off whichever view holds it.
    // Left attached, it would go on calling detectPan beside the new one.
    if (panRecognizer_) {
        panRecognizer_->removeTarget(self());
        if (std::shared_ptr<fw::ui::View> holder = panRecognizer_->view()) {
            holder->removeGestureRecognizer(panRecognizer_);
        }
        panRecognizer_ = nullptr;
    }
    if (mpoImages_.size() < 2) {
        // Nothing to step through: the set stays on its first picture.
        VQLLOG("multi-angle set of %zu pictures: shown as a still", mpoImages_.size());
        return;
    }
    auto pan = std::make_shared<fw::ui::PanGestureRecognizer>();
    pan->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::GestureRecognizer& r) {
        viewer.detectPan(static_cast<fw::ui::PanGestureRecognizer&>(r));
    });
    page->addGestureRecognizer(pan);
    panRecognizer_ = pan;
}

void VQLPhotoViewerViewController::detectPan(fw::ui::PanGestureRecognizer& recognizer)
{
    if (!isInteractiveMode_ || !mpo_) {
        return;
    }
    const auto count = static_cast<int64_t>(mpoImages_.size());
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    const int64_t width = page && page->imageView() ? static_cast<int64_t>(page->imageView()->frame().width()) : 0;
    // Whole points of drag per picture: 12 pictures on 320 points give 26. Without a page the
    // width is 0 and so is the step, which the next test turns away before anything divides by it.
    const int64_t step = count > 0 ? width / count : 0;
    if (count < 2 || step < 1) {
        // Fewer points than pictures: no whole step to move by.
        if (recognizer.state() == fw::ui::GestureRecognizerState::began) {
            VQLLOG("drag over %lld pictures on %lld points ignored", static_cast<long long>(count),
                   static_cast<long long>(width));
        }
        return;
    }
    const fw::ui::Point translation = recognizer.translationInView(recognizer.view().get());
    if (recognizer.state() == fw::ui::GestureRecognizerState::began) {
        oldMpoIndex_ = currentMPOIndex_;
    }
    // A drag that is mainly vertical, or exactly diagonal, changes no picture.
    if (std::fabs(translation.x) <= std::fabs(translation.y)) {
        return;
    }
    // The index is counted from the picture the drag began on, not from the one last shown. With
    // 12 pictures, a step of 26 and a start at 3, 60 points right give 3 + 2 = 5, while 100 points
    // left give 3 - 3 = 0. Both ends are clamped, so the pictures do not wrap round.
    const int64_t current = currentMPOIndex_;
    int64_t index = 0;
    if (translation.x > 0) {
        if (current < count) {
            index = std::min(count - 1, current + static_cast<int64_t>(std::trunc(translation.x / double(step))));
        }
    } else if (current >= 0) {
        index = std::max<int64_t>(0, current - static_cast<int64_t>(std::trunc(std::fabs(translation.x) / double(step))));
    }
    oldMpoIndex_ = static_cast<int32_t>(index);
    updateMPOImage(oldMpoIndex_);
    // A drag that finishes in a state other than ended leaves the base where it was, and the next
    // one counts from there.
    if (recognizer.state() == fw::ui::GestureRecognizerState::ended) {
        currentMPOIndex_ = oldMpoIndex_;
    }
}

void VQLPhotoViewerViewController::updateMPOImage(int32_t index)
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (index < 0 || !page || static_cast<size_t>(index) >= mpoImages_.size()) {
        return;
    }
    page->setImage(mpoImages_[static_cast<size_t>(index)], 0);
}
