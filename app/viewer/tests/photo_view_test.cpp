/*
 * Taps a single photo page on a manually advanced clock and checks its zoom scale and the
 * callbacks its delegate receives. The fixture pushes a fresh controller, lays a page of the
 * wanted kind over it and attaches one shared recorder. A test sets an image, lets the layout
 * settle and then compares the page's scale with its minimum, the scale at which the picture fits.
 * The kind decides whether a page can be enlarged beyond that.
 */
#include <gtest/gtest.h>

#include "call_log.h"
#include "viewer_fixture.h"
#include "vql_photo_view.h"

namespace viewer_test {
namespace {

class TapRecorder final : public PhotoViewDelegate, public app_testing::CallLog {
public:
    // The mask announces which optional callbacks this delegate implements, and both of them are
    // recorded below.
    unsigned photoViewOptionalMethods() const override { return kDidClickOnView | kDidDoubleClickOnView; }
    void didClickOnView(const fw::ui::Point&) override { record("didClickOnView"); }
    void didDoubleClickOnView(VQLPhotoView&) override { record("didDoubleClickOnView"); }
};

class PhotoViewTest : public ViewerTest {
protected:
    std::shared_ptr<VQLPhotoView> page(int32_t kind)
    {
        auto root = std::make_shared<fw::ui::ViewController>();
        nav_->pushViewController(root, false);
        // The root view's bounds become the page's frame on the next line, so the layout has to be
        // finished first.
        driver_.settle();
        auto page = VQLPhotoView::initWithFrame(root->view()->bounds(), kind);
        page->setPhotoViewDelegate(taps_);
        root->view()->addSubview(page);
        driver_.settle();
        return page;
    }
    std::shared_ptr<TapRecorder> taps_ = std::make_shared<TapRecorder>();
};

TEST_F(PhotoViewTest, NoImageShowsOneBlackPointThatStaysTappable)
{
    auto photo = page(0);
    photo->setImage(std::nullopt, 0);
    driver_.settle();
    ASSERT_TRUE(photo->imageView()->image());
    EXPECT_EQ(photo->imageView()->image()->pixelWidth(), 1u);
    EXPECT_EQ(photo->imageView()->image()->cgImage()->pixelAt(0, 0), (fw::cg::Rgba{0, 0, 0, 255}));
    // Fitted to the page: the point is enlarged and centred.
    const fw::ui::Rect frame = photo->imageView()->frame();
    // The picture is one point wide and high, so the scale that fits it equals the page's shorter
    // side in points.
    EXPECT_NEAR(photo->minScale(), std::min(photo->bounds().width(), photo->bounds().height()), 1e-6);
    EXPECT_NEAR(frame.origin.y + frame.size.height / 2, photo->bounds().height() / 2, 1);
    ASSERT_TRUE(driver_.tap(photo));
    // Half a second passes before the count, so a single tap held back in case a second one
    // follows has been reported by then.
    driver_.advance(0.5);
    EXPECT_EQ(taps_->count("didClickOnView"), 1u);
}

TEST_F(PhotoViewTest, DoubleTapZoomsStillPagesToHalfTheLimitAndBackButNeverAVideoPage)
{
    struct Case {
        bool tablet;
        int32_t kind;
        double zoomed; // 0: stays at the fit
    };
    // The limit is 3 on a phone and 4 on a tablet, and a double tap goes to half of it: 1.5 or 2.
    // Kind 4 is the video page, whose limit equals the fit, so a double tap changes nothing there.
    // Kind 3 zooms like kind 0.
    const Case cases[] = {{false, 0, 1.5}, {true, 0, 2.0}, {false, 4, 0}, {true, 3, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tablet " << c.tablet << " kind " << c.kind);
        useScreen(c.tablet ? fw::ui::Size{768, 1024} : fw::ui::Size{375, 667}, c.tablet);
        // The recorder is shared by the pages of all cases, so the counts must start from zero
        // here.
        taps_->clear();
        auto photo = page(c.kind);
        photo->setImage(markedImage(2000, 1500, kFill, kMark), c.kind);
        driver_.settle();
        const double fit = photo->minScale();
        // The picture must be larger than the page; otherwise the fit would not lie below the
        // zoomed scales.
        ASSERT_LT(fit, 1.0);
        EXPECT_DOUBLE_EQ(photo->maximumZoomScale(), c.kind == 4 ? fit : (c.tablet ? 4.0 : 3.0));
        ASSERT_TRUE(driver_.doubleTap(photo));
        driver_.advance(0.5);
        EXPECT_EQ(taps_->count("didDoubleClickOnView"), 1u);
        EXPECT_EQ(taps_->count("didClickOnView"), 0u) << "a double tap is no single tap";
        EXPECT_NEAR(photo->zoomScale(), c.zoomed > 0 ? c.zoomed : fit, 1e-6);
        ASSERT_TRUE(driver_.doubleTap(photo));
        driver_.advance(0.5);
        EXPECT_NEAR(photo->zoomScale(), fit, 1e-6);
    }
}

TEST_F(PhotoViewTest, LockedZoomIgnoresDoubleTapsAndUnlockGivesAVideoPageTheLimit)
{
    auto photo = page(4);
    photo->setImage(markedImage(2000, 1500, kFill, kMark), 4);
    driver_.settle();
    photo->lockZoom();
    // The type changes from video to still while the zoom is locked. The double tap must still do
    // nothing, and only unlocking applies the phone's limit of 3 that the new type allows.
    photo->setMediaType(0);
    ASSERT_TRUE(driver_.doubleTap(photo));
    driver_.advance(0.5);
    EXPECT_NEAR(photo->zoomScale(), photo->minScale(), 1e-6);
    photo->unlockZoom();
    EXPECT_DOUBLE_EQ(photo->maximumZoomScale(), 3.0);
    EXPECT_DOUBLE_EQ(photo->minimumZoomScale(), photo->minScale());
}

} // namespace
} // namespace viewer_test
