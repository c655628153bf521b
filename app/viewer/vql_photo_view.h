// One page of the full-screen viewer: a scroll view holding one image view
// that fits the picture to the page, keeps it centred, zooms by pinch and by
// double tap, and tells its delegate of single and double taps. A page's
// media kind decides the zoom: 4 (a video page) never zooms beyond the
// fitted size, 0 and 3 zoom on a double tap. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "fw_ui_gestures.h"
#include "fw_ui_scroll.h"
#include "fw_ui_view.h"
#include "photo_page_views.h"

class VQLPhotoView;

// Both operations are optional: the page calls only those the delegate
// names in optionalMethods().
class PhotoViewDelegate {
public:
    static constexpr unsigned kDidClickOnView = 1u << 0;
    static constexpr unsigned kDidDoubleClickOnView = 1u << 1;
    virtual ~PhotoViewDelegate() = default;
    virtual unsigned photoViewOptionalMethods() const { return 0; }
    // A single tap, in the page's own coordinates.
    virtual void didClickOnView(const fw::ui::Point& /*point*/) {}
    virtual void didDoubleClickOnView(VQLPhotoView& /*page*/) {}
};

class VQLPhotoView : public fw::ui::ScrollView, public fw::ui::ScrollViewDelegate, public PhotoPageView {
public:
    static constexpr const char* kLogClass = "VQLPhotoView";
    static constexpr double kPhoneMaxScale = 3.0;
    static constexpr double kPadMaxScale = 4.0;
    static constexpr int32_t kVideoKind = 4;

    // A page of the frame and media kind (the one-argument form: kind 0),
    // with its one- and two-tap recognisers.
    static std::shared_ptr<VQLPhotoView> initWithFrame(const fw::ui::Rect& frame, int32_t mediaType = 0);

    // Shows the picture (none: a 1 x 1 black picture, so the page always has
    // one) with the media kind, fitted to the page.
    void setImage(const std::optional<fw::ui::Image>& image, int32_t mediaType) override;
    void setMaxMinZoomScalesForCurrentBounds();
    bool isZoomed() const;
    // A double tap's zoom at the point (image view coordinates): back to the
    // fit when zoomed, else to half the limit about the point; nothing while
    // locked.
    void zoomToLocation(const fw::ui::Point& point);
    fw::ui::Rect zoomRectForScale(double scale, const fw::ui::Point& centre) const;
    static bool canZoomingType(int32_t mediaType) { return mediaType == 0 || mediaType == 3; }
    void turnOffZoom();
    // Freezes the page at its scale until unlockZoom; single taps still
    // reach the delegate.
    void lockZoom();
    void unlockZoom();

    std::shared_ptr<fw::ui::ImageView> imageView() const { return imageView_; }
    int32_t index() const { return index_; }
    void setIndex(int32_t index) { index_ = index; }
    int32_t mediaType() const { return mediaType_; }
    void setMediaType(int32_t kind) { mediaType_ = kind; }
    std::shared_ptr<PhotoViewDelegate> photoViewDelegate() const { return photoViewDelegate_.lock(); }
    void setPhotoViewDelegate(std::weak_ptr<PhotoViewDelegate> delegate) { photoViewDelegate_ = std::move(delegate); }
    double minScale() const { return minScale_; }
    double maxScale() const { return maxScale_; }
    bool isLockSoom() const { return isLockSoom_; }

    // Its own scroll delegate.
    std::shared_ptr<fw::ui::View> viewForZoomingInScrollView(fw::ui::ScrollView&) override { return imageView_; }
    void scrollViewWillBeginZooming(fw::ui::ScrollView&, fw::ui::View*) override { setScrollEnabled(true); }
    void scrollViewDidZoom(fw::ui::ScrollView&) override;

    void layoutSubviews() override;

    // The recognisers' actions.
    void didTapOnView(fw::ui::GestureRecognizer& recognizer);
    void didDoubleTapOnView(fw::ui::GestureRecognizer& recognizer);

    std::shared_ptr<fw::ui::TapGestureRecognizer> singleTapRecognizer() const { return singleTap_; }
    std::shared_ptr<fw::ui::TapGestureRecognizer> doubleTapRecognizer() const { return doubleTap_; }

private:
    void setUp(const fw::ui::Rect& frame, int32_t mediaType);
    void setAllZoomScales(double scale);

    std::shared_ptr<fw::ui::ImageView> imageView_;
    std::shared_ptr<fw::ui::TapGestureRecognizer> singleTap_;
    std::shared_ptr<fw::ui::TapGestureRecognizer> doubleTap_;
    std::weak_ptr<PhotoViewDelegate> photoViewDelegate_;
    int32_t index_ = 0;
    int32_t mediaType_ = 0;
    double minScale_ = 1.0;
    double maxScale_ = kPhoneMaxScale;
    bool isLockSoom_ = false;
};
