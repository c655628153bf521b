// Free-focus sets on a page: the focus icon on a suggested block, the tap
// that finds its block and refocuses through the pictures in between, and
// the two focus animations. The maker note's counts come from the file, so
// a set is checked before any of them is used.
#include <cmath>
#include <cstring>

#include "app_log.h"
#include "fw_crypto.h"
#include "fw_dispatch.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_layer.h"
#include "vpl_random.h"
#include "vql_animation_manager.h"
#include "vql_multi_picture_object.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_preferences.h"

namespace {

// Ties a grid of blocks over the picture to the set's pictures: freefocusBestShotIndex names, row
// by row, the picture for each block. showFreefocusIcon goes from a picture to a block to mark,
// and a tap goes from point to block to picture. interactiveOnMPO first plays the square's
// animation, whose completion calls refocusTo, and that ends in setFreeFocusImage. They share
// mpo_, mpoImages_ and currentMPOIndex_, and freefocusSetUsable must hold before the grid is used.
// VQLAnimationManager draws the square on an overlay, one animation per object.
constexpr double kFrameSeconds = 0.1;

// May answer 0, so callers have to allow for it. If no random bytes can be had, VPLRandom_Next32
// supplies the value.
uint32_t uniform32()
{
    if (std::optional<fw::Data> bytes = fw::crypto::randomBytes(sizeof(uint32_t))) {
        uint32_t value = 0;
        std::memcpy(&value, bytes->data(), sizeof value);
        return value;
    }
    return VPLRandom_Next32();
}

// Rounded up so that the blocks cover the whole side. For 320 points in 3 blocks a block is 107
// and point 319 falls in block 2; with 106 it would fall in block 3, which does not exist.
int64_t ceilDiv(double size, int32_t blocks)
{
    return static_cast<int64_t>(std::ceil(size / blocks));
}

} // namespace

// ---- The set's own counts ------------------------------------------------------------------

bool VQLPhotoViewerViewController::freefocusSetUsable() const
{
    if (!mpo_ || !mpo_->isFreefocus) {
        return false;
    }
    // Compared as signed numbers, so a negative count fails instead of becoming huge. Two pictures
    // are the least because showFreefocusIcon draws until it gets one other than 0, which would
    // never end with a single picture. One block each way keeps the block sizes from a division by
    // zero.
    const auto pictures = static_cast<int64_t>(mpoImages_.size());
    return mpo_->freefocusImagesSize >= 2 && mpo_->freefocusImagesSize <= pictures &&
           mpo_->freefocusHorizontalBlockSize >= 1 && mpo_->freefocusVerticalBlockSize >= 1;
}

// ---- The focus icon ------------------------------------------------------------------------

void VQLPhotoViewerViewController::showFreefocusIcon()
{
    if (!freefocusSetUsable()) {
        VQLLOG("free-focus set of %zu pictures with a maker note of %d pictures and %d x %d blocks: shown as a still",
               mpoImages_.size(), mpo_ ? mpo_->freefocusImagesSize : 0, mpo_ ? mpo_->freefocusHorizontalBlockSize : 0,
               mpo_ ? mpo_->freefocusVerticalBlockSize : 0);
        return;
    }
    const auto size = static_cast<uint32_t>(mpo_->freefocusImagesSize);
    uint32_t picture = 0;
    while (picture == 0) {
        picture = uniform32() % size;
    }
    // Block 0 is marked if the searched half of the table does not name the picture.
    bestShowIndex_ = 0;
    const std::vector<int32_t>& best = mpo_->freefocusBestShotIndex;
    // Starts halfway through the table, which favours the middle and lower part of the picture:
    // with 9 x 9 blocks the search begins at entry 40, row 4 and column 4, the centre.
    for (size_t i = best.size() / 2; i < best.size(); ++i) {
        if (best[i] == static_cast<int32_t>(picture)) {
            bestShowIndex_ = static_cast<int32_t>(i);
            break;
        }
    }
    if (!focusIndicator_) {
        auto icon = fw::ui::create<fw::ui::ImageView>();
        std::optional<fw::ui::Image> image = fw::ui::imageNamed("ic_mpo_focus.png");
        icon->setImage(image);
        const fw::ui::Size side = image ? image->size() : fw::ui::Size{44, 44};
        icon->setFrame(fw::ui::Rect::make(0, 0, side.width, side.height));
        icon->setAccessibilityIdentifier("viewer.focusIcon");
        focusIndicator_ = icon;
        if (std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView()) {
            page->addSubview(icon);
        }
    }
    updateFreefocusIcon();
}

void VQLPhotoViewerViewController::updateFreefocusIcon()
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!focusIndicator_ || !page || !page->imageView() || !freefocusSetUsable()) {
        return;
    }
    const int32_t across = mpo_->freefocusHorizontalBlockSize;
    const fw::ui::Rect image = page->imageView()->frame();
    const int64_t bw = ceilDiv(image.width(), across);
    const int64_t bh = ceilDiv(image.height(), mpo_->freefocusVerticalBlockSize);
    // A 320 x 240 picture in 4 x 3 blocks has blocks of 80 x 80. Block 6 is column 2, row 1, and
    // its centre is x = 200, y = 120.
    const int64_t column = bestShowIndex_ % across;
    const int64_t row = bestShowIndex_ / across;
    const int64_t x = column * bw + bw / 2;
    const int64_t y = row * bh + bh / 2;
    const fw::ui::Rect frame = page->frame();
    // The centre so far is relative to the picture, but the icon lies in the page, so half the
    // spare room is added. In a page of 320 x 480 that picture's y of 120 becomes 240. A picture
    // larger than the page gets no offset.
    const double dx = frame.width() > image.width() ? (frame.width() - image.width()) * 0.5 : 0;
    const double dy = frame.height() > image.height() ? (frame.height() - image.height()) * 0.5 : 0;
    const fw::ui::Rect icon = focusIndicator_->frame();
    focusIndicator_->setFrame(fw::ui::Rect::make(double(x) + dx - icon.width() / 2, double(y) + dy - icon.height() / 2,
                                                 icon.width(), icon.height()));
}

// ---- A tap on the picture ------------------------------------------------------------------

int32_t VQLPhotoViewerViewController::getBestShotBlockNumber(const fw::ui::Point& point) const
{
    // The point must be relative to the picture, at its shown size: with 320 x 240 in 4 x 3
    // blocks, (210, 130) gives block 6. The 0 answered here is also a real block number, so
    // callers check the set themselves.
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!page || !page->imageView() || !freefocusSetUsable()) {
        return 0;
    }
    const fw::ui::Rect image = page->imageView()->frame();
    const int32_t across = mpo_->freefocusHorizontalBlockSize;
    // An empty picture frame would give blocks of size 0 and a division by zero below.
    const int64_t bw = std::max<int64_t>(1, ceilDiv(image.width(), across));
    const int64_t bh = std::max<int64_t>(1, ceilDiv(image.height(), mpo_->freefocusVerticalBlockSize));
    const auto column = static_cast<int64_t>(std::trunc(point.x / double(bw)));
    const auto row = static_cast<int64_t>(std::trunc(point.y / double(bh)));
    return static_cast<int32_t>(column + across * row);
}

// The point is in page coordinates. A tap on the picture clears the preference and the icon even
// when the set cannot be refocused, so the usability test comes after both.
void VQLPhotoViewerViewController::interactiveOnMPO(const fw::ui::Point& point)
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!mpo_ || !mpo_->isFreefocus || !page || !page->imageView()) {
        return;
    }
    const fw::ui::Rect image = page->imageView()->frame();
    if (!image.contains(point)) {
        return;
    }
    if (VQLPreferences::getShowMPOIndicatorFF()) {
        VQLPreferences::setShowMPOIndicatorFF(false);
    }
    if (focusIndicator_) {
        focusIndicator_->removeFromSuperview();
        focusIndicator_ = nullptr;
    }
    if (!freefocusSetUsable()) {
        return;
    }
    const double zoom = page->zoomScale();
    // The conversion answers in the image view's own coordinates, while block sizes come from its
    // frame. The zoom brings both to one scale: at zoom 2, an x of 100 becomes 200.
    fw::ui::Point q = page->imageView()->convertPointFrom(point, page.get());
    q.x *= zoom;
    q.y *= zoom;
    const double width = image.width();
    const double height = image.height();
    // Kept within the picture, since a column past the last would count as the next row: at width
    // 320 with 4 blocks, x = 320 would give column 4, which is block 4, the first of row 1.
    q.x = q.x < 0 ? 0 : (q.x >= width ? width - 1 : q.x);
    q.y = q.y < 0 ? 0 : (q.y >= height ? height - 1 : q.y);
    const int32_t block = getBestShotBlockNumber(q);
    const std::vector<int32_t>& best = mpo_->freefocusBestShotIndex;
    // An entry must exist and name one of the pictures the file holds.
    const bool usable = block >= 0 && static_cast<size_t>(block) < best.size() && best[size_t(block)] >= 0 &&
                        best[size_t(block)] < mpo_->freefocusImagesSize &&
                        static_cast<size_t>(best[size_t(block)]) < mpoImages_.size();
    std::shared_ptr<VQLAnimationManager> animation = VQLAnimationManager::init();
    if (!usable) {
        animation->showMissingFocusAnimationAt(page, point, [](bool) {});
        return;
    }
    const int32_t target = best[size_t(block)];
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    // Refocusing waits for the square and runs whether or not its animation finished.
    animation->showGetFocusAnimationAt(page, point, [weak, target](bool) {
        if (auto viewer = weak.lock()) {
            viewer->refocusTo(target);
        }
    });
}

// Plays from the current picture up to the target without including it; setFreeFocusImage then
// sets the target as the still. From 1 to 4 the frames are 1, 2, 3 in 0.3 seconds, from 4 to 1
// they are 4, 3, 2.
void VQLPhotoViewerViewController::refocusTo(int32_t target)
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    // The cast refuses a negative target too, as it becomes a huge number.
    if (!page || !page->imageView() || static_cast<size_t>(target) >= mpoImages_.size()) {
        return;
    }
    std::vector<fw::ui::Image> frames;
    const int32_t from = currentMPOIndex_;
    if (from > target) {
        for (int32_t i = from; i > target; --i) {
            frames.push_back(mpoImages_[size_t(i)]);
        }
    } else {
        for (int32_t i = from; i < target; ++i) {
            frames.push_back(mpoImages_[size_t(i)]);
        }
    }
    const auto duration = static_cast<float>(frames.size() * kFrameSeconds);
    if (!frames.empty()) {
        std::shared_ptr<fw::ui::ImageView> view = page->imageView();
        view->setAnimationImages(frames);
        view->setAnimationDuration(duration);
        view->setAnimationRepeatCount(1);
        view->startAnimating();
    }
    // Set before either path to setFreeFocusImage, which shows whatever picture this names when it
    // runs.
    currentMPOIndex_ = target;
    if (duration <= 0) {
        setFreeFocusImage();
        return;
    }
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    // The delay equals the single animation run, so the still takes over as the frames end.
    fw::dispatch::after(duration, fw::dispatch::mainQueue(), [weak] {
        if (auto viewer = weak.lock()) {
            viewer->setFreeFocusImage();
        }
    });
}

void VQLPhotoViewerViewController::setFreeFocusImage()
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!page || !page->imageView() || static_cast<size_t>(currentMPOIndex_) >= mpoImages_.size()) {
        return;
    }
    std::shared_ptr<fw::ui::ImageView> view = page->imageView();
    view->stopAnimating();
    view->setAnimationImages({});
    view->setImage(mpoImages_[size_t(currentMPOIndex_)]);
}

// ---- The focus animations ------------------------------------------------------------------

std::shared_ptr<VQLAnimationManager> VQLAnimationManager::init()
{
    // The animations call shared_from_this, so the manager has to be owned by a shared_ptr.
    auto manager = std::make_shared<VQLAnimationManager>();
    manager->animationDuration_ = 0.6;
    manager->initView();
    return manager;
}

void VQLAnimationManager::initView()
{
    const fw::ui::Rect screen = fw::ui::Screen::main().bounds();
    auto full = fw::ui::create<fw::ui::View>();
    full->setFrame(fw::ui::Rect::make(0, 0, std::trunc(screen.width()), std::trunc(screen.height())));
    full->setBackgroundColor(fw::ui::Color::clearColor());
    // The overlay covers the page during the animation and must not take its touches.
    full->setUserInteractionEnabled(false);
    auto square = fw::ui::create<fw::ui::View>();
    square->setFrame(fw::ui::Rect::make(0, 0, kSquareSide, kSquareSide));
    square->layer()->setBorderWidth(kBorderWidth);
    square->layer()->setBorderColor(fw::ui::Color::colorWithRed(30 / 255.0, 225 / 255.0, 30 / 255.0, 1.0));
    full->addSubview(square);
    fullScreenView_ = full;
    square_ = square;
}

// Centres the square on a position given in the coordinates of view. Once finish has dropped the
// overlay this answers false, so a manager cannot be used again.
bool VQLAnimationManager::placeSquare(const std::shared_ptr<fw::ui::View>& view, fw::ui::Point position)
{
    if (!view || !fullScreenView_ || !square_) {
        return false;
    }
    const fw::ui::Rect frame = square_->frame();
    square_->setFrame(fw::ui::Rect::make(position.x - frame.width() / 2, position.y - frame.height() / 2, frame.width(),
                                         frame.height()));
    view->addSubview(fullScreenView_);
    return true;
}

void VQLAnimationManager::finish(bool finished, const Completion& completion)
{
    // Removed before the completion runs, so refocusing starts without the square on the page.
    if (fullScreenView_) {
        fullScreenView_->removeFromSuperview();
        fullScreenView_ = nullptr;
    }
    if (completion) {
        completion(finished);
    }
}

void VQLAnimationManager::showGetFocusAnimationAt(const std::shared_ptr<fw::ui::View>& view, fw::ui::Point position,
                                                  Completion completion)
{
    // Without a placed square the completion is not called.
    if (!placeSquare(view, position)) {
        return;
    }
    // interactiveOnMPO keeps no pointer to the manager; this reference, held by the completion,
    // keeps it alive until the animation ends.
    auto self = shared_from_this();
    std::shared_ptr<fw::ui::View> square = square_;
    fw::ui::View::animate(
        animationDuration_, [square] { square->setTransform(fw::ui::AffineTransform::makeScale(0, 0)); },
        [self, completion](bool finished) { self->finish(finished, completion); });
}

void VQLAnimationManager::showMissingFocusAnimationAt(const std::shared_ptr<fw::ui::View>& view, fw::ui::Point position,
                                                      Completion completion)
{
    if (!placeSquare(view, position)) {
        return;
    }
    auto self = shared_from_this();
    std::shared_ptr<fw::ui::View> square = square_;
    auto to = [square](double scale) {
        return [square, scale] { square->setTransform(fw::ui::AffineTransform::makeScale(scale, scale)); };
    };
    // Each step starts when the one before ends, because all set the same transform. Together they
    // take 0.1 + 0.2 + 0.1 + 0.2 = 0.6 seconds, as long as the shrinking square, and just the last
    // step's flag reaches finish.
    fw::ui::View::animate(0.1, to(0.9), [self, square, to, completion](bool) {
        fw::ui::View::animate(0.2, to(1.0), [self, square, to, completion](bool) {
            fw::ui::View::animate(0.1, to(0.9), [self, square, to, completion](bool) {
                fw::ui::View::animate(0.2, to(1.0), [self, completion](bool finished) { self->finish(finished, completion); });
            });
        });
    });
}
