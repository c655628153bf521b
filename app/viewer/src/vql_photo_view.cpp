/*
 * Shows one picture on a zoomable page, fitted and centred, and turns taps into zooming and
 * delegate calls. setImage() puts the picture in at scale 1 and has
 * setMaxMinZoomScalesForCurrentBounds() derive the fitting scale from the page's bounds;
 * layoutSubviews() then centres whatever is smaller than the page. Zooming comes back through
 * scrollViewDidZoom(), which forces that layout at once. minScale_ and maxScale_ keep the computed
 * limits while lockZoom() narrows the live ones to the current scale.
 */
#include "vql_photo_view.h"

#include <algorithm>
#include <cmath>

#include "app_log.h"
#include "fw_graphics.h"
#include "fw_ui_application.h"

using fw::ui::Point;
using fw::ui::Rect;
using fw::ui::Size;

namespace {

bool pageOnPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

// A page always has a picture: none becomes one black point.
fw::ui::Image blackPoint()
{
    std::unique_ptr<fw::cg::BitmapContext> context = fw::cg::BitmapContext::make(1, 1, 1, true);
    if (!context) {
        return fw::ui::Image();
    }
    context->setFillColor(fw::ui::Color::blackColor());
    context->fillRect(Rect::make(0, 0, 1, 1));
    return fw::ui::Image::withBitmap(context->makeImage(), 1, 0);
}

} // namespace

std::shared_ptr<VQLPhotoView> VQLPhotoView::initWithFrame(const Rect& frame, int32_t mediaType)
{
    // Two steps are needed: setUp() calls shared_from_this(), which works only once a shared
    // pointer owns the page, so it can't run in a constructor.
    auto page = fw::ui::create<VQLPhotoView>();
    page->setUp(frame, mediaType);
    return page;
}

void VQLPhotoView::setUp(const Rect& frame, int32_t mediaType)
{
    setFrame(frame);
    setBackgroundColor(fw::ui::Color::blackColor());
    auto self = std::static_pointer_cast<VQLPhotoView>(shared_from_this());
    setDelegate(std::static_pointer_cast<fw::ui::ScrollViewDelegate>(self));
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    setDecelerationRate(kDecelerationRateFast);
    setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);

    imageView_ = fw::ui::create<fw::ui::ImageView>();
    imageView_->setFrame(frame);
    imageView_->setContentMode(fw::ui::ContentMode::center);
    addSubview(imageView_);
    mediaType_ = mediaType;

    singleTap_ = std::make_shared<fw::ui::TapGestureRecognizer>();
    singleTap_->setNumberOfTapsRequired(1);
    singleTap_->addTarget(self, [](VQLPhotoView& page, fw::ui::GestureRecognizer& r) {
        if (r.state() == fw::ui::GestureRecognizerState::ended) {
            page.didTapOnView(r);
        }
    });
    doubleTap_ = std::make_shared<fw::ui::TapGestureRecognizer>();
    doubleTap_->setNumberOfTapsRequired(2);
    doubleTap_->addTarget(self, [](VQLPhotoView& page, fw::ui::GestureRecognizer& r) {
        if (r.state() == fw::ui::GestureRecognizerState::ended) {
            page.didDoubleTapOnView(r);
        }
    });
    // A double tap never also counts as a single one.
    singleTap_->requireGestureRecognizerToFail(doubleTap_);
    addGestureRecognizer(singleTap_);
    addGestureRecognizer(doubleTap_);
}

// Both limits move before the scale itself, so the new scale is not clamped to a limit left over
// from the previous picture.
void VQLPhotoView::setAllZoomScales(double scale)
{
    setMinimumZoomScale(scale);
    setMaximumZoomScale(scale);
    setZoomScale(scale);
}

void VQLPhotoView::setImage(const std::optional<fw::ui::Image>& image, int32_t mediaType)
{
    // Must come before the new frame is set: while zoomed, the image view's frame is its size
    // times the scale.
    setAllZoomScales(1.0);
    setContentSize(Size{0, 0});
    mediaType_ = mediaType;
    fw::ui::Image shown = image && image->pixelWidth() > 0 ? *image : blackPoint();
    imageView_->setImage(shown);
    const Size size = shown.size();
    imageView_->setFrame(Rect::make(0, 0, size.width, size.height));
    setContentSize(size);
    setMaxMinZoomScalesForCurrentBounds();
    setNeedsLayout();
}

void VQLPhotoView::setMaxMinZoomScalesForCurrentBounds()
{
    // At scale 1 the frame read below is the picture's own size. Left at 0.5, a 4000 point width
    // would read as 2000 and the fitting scale would come out twice too large.
    setAllZoomScales(1.0);
    if (!imageView_ || !imageView_->image()) {
        return;
    }
    const Size bounds = this->bounds().size;
    const Size image = imageView_->frame().size;
    // The negated comparisons turn away NaN as well as zero. The live scales then stay at 1.
    if (!(image.width > 0) || !(image.height > 0)) {
        return;
    }
    // The smaller ratio lets the whole picture fit: 4000 x 3000 on a 400 x 800 page gives min(0.1,
    // 0.267) = 0.1, shown as 400 x 300.
    minScale_ = std::min(bounds.width / image.width, bounds.height / image.height);
    maxScale_ = pageOnPad() ? kPadMaxScale : kPhoneMaxScale;
    setMinimumZoomScale(minScale_);
    // A video gets equal limits, which leaves a pinch no range to work in.
    setMaximumZoomScale(mediaType_ == kVideoKind ? minScale_ : maxScale_);
    setZoomScale(minScale_);
    // Back at the content's origin; layoutSubviews centres it.
    const Rect frame = imageView_->frame();
    imageView_->setCenter({imageView_->center().x - frame.origin.x, imageView_->center().y - frame.origin.y});
    setNeedsLayout();
}

// Zoomed means away from the fitted minimum, not away from 1. The tolerance absorbs rounding in
// the computed scales.
bool VQLPhotoView::isZoomed() const
{
    return std::fabs(zoomScale() - minimumZoomScale()) > 1e-9;
}

void VQLPhotoView::zoomToLocation(const Point& point)
{
    if (isLockSoom_) {
        return;
    }
    if (isZoomed()) {
        setZoomScale(minimumZoomScale(), true);
        return;
    }
    // Half the maximum leaves room to pinch further in.
    zoomToRect(zoomRectForScale(maximumZoomScale() * 0.5, point), true);
}

// The part of the picture that fills the page at this scale: for a 400 x 800 page, scale 2 and
// centre (300, 500) it is 200 x 400 at (200, 300). It is not clipped, so near an edge the origin
// can be negative.
Rect VQLPhotoView::zoomRectForScale(double scale, const Point& centre) const
{
    const Size size = frame().size;
    const double width = size.width / scale;
    const double height = size.height / scale;
    return Rect::make(centre.x - width * 0.5, centre.y - height * 0.5, width, height);
}

void VQLPhotoView::turnOffZoom()
{
    if (isZoomed()) {
        // The point is not used, since a zoomed page takes the zoom-out branch. While locked,
        // nothing happens.
        zoomToLocation(Point{0, 0});
    }
}

void VQLPhotoView::lockZoom()
{
    // The flag stops double taps in zoomToLocation(); the equal limits below stop pinching.
    isLockSoom_ = true;
    const double scale = zoomScale();
    setMaximumZoomScale(scale);
    setMinimumZoomScale(scale);
}

void VQLPhotoView::unlockZoom()
{
    isLockSoom_ = false;
    setMaximumZoomScale(maxScale_);
    setMinimumZoomScale(minScale_);
}

void VQLPhotoView::scrollViewDidZoom(fw::ui::ScrollView&)
{
    setNeedsLayout();
    layoutIfNeeded();
}

void VQLPhotoView::layoutSubviews()
{
    fw::ui::ScrollView::layoutSubviews();
    if (!imageView_) {
        return;
    }
    const Size bounds = this->bounds().size;
    const Rect frame = imageView_->frame();
    // Each axis is handled alone, in whole points: a 400 x 300 picture on a 400 x 800 page gets x
    // 0 and y 250. An axis that fills or exceeds the page starts at 0, so it can be scrolled from
    // its edge.
    const double x = frame.size.width < bounds.width ? std::floor((bounds.width - frame.size.width) * 0.5) : 0;
    const double y = frame.size.height < bounds.height ? std::floor((bounds.height - frame.size.height) * 0.5) : 0;
    if (std::fabs(frame.origin.x - x) > 1e-9 || std::fabs(frame.origin.y - y) > 1e-9) {
        // Moved by its centre: the image view is scaled while zoomed.
        const Point centre = imageView_->center();
        imageView_->setCenter({centre.x + x - frame.origin.x, centre.y + y - frame.origin.y});
    }
}

void VQLPhotoView::didTapOnView(fw::ui::GestureRecognizer& recognizer)
{
    std::shared_ptr<PhotoViewDelegate> delegate = photoViewDelegate();
    if (delegate && (delegate->photoViewOptionalMethods() & PhotoViewDelegate::kDidClickOnView)) {
        delegate->didClickOnView(recognizer.locationInView(this));
    }
}

void VQLPhotoView::didDoubleTapOnView(fw::ui::GestureRecognizer& recognizer)
{
    if (canZoomingType(mediaType_)) {
        // Measured in the image view, unlike the single tap, because zoomToRect() expects
        // coordinates of the view being zoomed.
        zoomToLocation(recognizer.locationInView(imageView_.get()));
    }
    // The delegate hears of the double tap even when the media type does not zoom.
    std::shared_ptr<PhotoViewDelegate> delegate = photoViewDelegate();
    if (delegate && (delegate->photoViewOptionalMethods() & PhotoViewDelegate::kDidDoubleClickOnView)) {
        delegate->didDoubleClickOnView(*this);
    }
}
