/*
 * Checks tap-to-refocus on sets of pictures that come with a grid of blocks and, for each block,
 * the number of its best picture. A tap is turned into a block, the block's entry into a picture
 * number, and the viewer then plays the pictures in between or, if the entry can't be used, a
 * short pulse. The fixture builds sets whose pictures differ in fill, so a test can tell from the
 * image view which one is showing. Animations move only when the driver's clock is advanced, which
 * is why the tests step it in exact amounts.
 */
#include <gtest/gtest.h>

#include "viewer_fixture.h"
#include "vql_multi_picture_object.h"
#include "fw_ui_layer.h"
#include "vql_preferences.h"

namespace viewer_test {
namespace {

class FocusViewer final : public VQLPhotoViewerViewController {
public:
    using VQLPhotoViewerViewController::refocusTo;
    // Sets only the index and leaves the image view alone, so a test can start a refocus from any
    // picture without playing frames first.
    void rest(int32_t index) { currentMPOIndex_ = index; }
};

class FreeFocusTest : public ViewerTest {
protected:
    // The single cloud photo only provides a page; each test then loads its own set into it. The
    // push and pump come before interactive mode is turned on, so the viewer is already in the
    // navigation stack by then.
    std::shared_ptr<FocusViewer> openViewer(fw::ui::Size screen = {320, 480})
    {
        useScreen(screen);
        std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
        dataSource->setImages(cloudPhotos(1));
        auto viewer = VQLPhotoViewerViewController::makeWithDataSource<FocusViewer>(dataSource, 0);
        nav_->pushViewController(viewer, false);
        pump();
        viewer->turnOnInteractiveMode();
        return viewer;
    }
    // Picture i is (width) x (240 + i) in a grid of `across` x `down`
    // blocks; the maker note declares `declared` pictures.
    static std::shared_ptr<VQLMultiPictureObject> freeFocus(int pictures, int32_t declared, int32_t across, int32_t down,
                                                            std::vector<int32_t> best, uint32_t width = 320)
    {
        // The arguments are stored as given, with no check that they agree. Tests use this to
        // declare more pictures than exist, zero blocks, or a table shorter than the grid.
        auto set = std::make_shared<VQLMultiPictureObject>();
        set->isFreefocus = true;
        for (int i = 0; i < pictures; ++i) {
            // The pictures share one size, so the red value tells them apart: 0, 40, 80, 120 and
            // 160 for a set of five. It fits a byte up to i = 6.
            set->images.push_back(std::make_shared<fw::ui::Image>(markedImage(width, 240, fw::cg::Rgba{uint8_t(i * 40), 0, 255, 255}, kMark)));
        }
        set->freefocusImagesSize = declared;
        set->freefocusHorizontalBlockSize = across;
        set->freefocusVerticalBlockSize = down;
        set->freefocusBestShotIndex = std::move(best);
        return set;
    }
    // Which picture the image view shows, by its fill.
    static int shown(const VQLPhotoViewerViewController& viewer, const std::shared_ptr<VQLMultiPictureObject>& set)
    {
        // Returns -1 when the page has no image or shows one that isn't in the set.
        auto image = viewer.getCurrentPhotoView()->imageView()->image();
        for (size_t i = 0; image && i < set->images.size(); ++i) {
            if (*image == *set->images[i]) {
                return int(i);
            }
        }
        return -1;
    }
    static int frameIndex(const fw::ui::Image& frame, const std::shared_ptr<VQLMultiPictureObject>& set)
    {
        for (size_t i = 0; i < set->images.size(); ++i) {
            if (frame == *set->images[i]) {
                return int(i);
            }
        }
        return -1;
    }
    // The page point over a point of the picture at zoom 1.
    static fw::ui::Point onPage(const VQLPhotoViewerViewController& viewer, fw::ui::Point inImage)
    {
        // Adds the image view's origin and does no scaling. If the picture starts at y 120 on the
        // page, its point (10, 10) becomes (10, 130).
        const fw::ui::Rect image = viewer.getCurrentPhotoView()->imageView()->frame();
        return {image.origin.x + inImage.x, image.origin.y + inImage.y};
    }
    // The focus square's full-screen carrier, while an animation runs.
    static std::shared_ptr<fw::ui::View> focusSquare(const VQLPhotoViewerViewController& viewer)
    {
        // The square is recognised by its border width of 3, two levels below the page, and that
        // inner view is what is returned. Null means no focus animation is on screen, so a change
        // to the border width would make the tests miss the square.
        for (const auto& view : viewer.getCurrentPhotoView()->subviews()) {
            for (const auto& inner : view->subviews()) {
                if (inner->layer()->borderWidth() == 3) {
                    return inner;
                }
            }
        }
        return nullptr;
    }
    static std::vector<int32_t> grid(int32_t blocks, int32_t value) { return std::vector<int32_t>(size_t(blocks), value); }
};

TEST_F(FreeFocusTest, TheBlockUnderATapFollowsTheGridWithItsSidesRoundedUp)
{
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    viewer->setLoadMPOtoPhotoView(freeFocus(5, 5, 4, 3, grid(12, 1)), page);
    // The cases below are worked out for this size, so the test stops if the picture is laid out
    // differently.
    ASSERT_EQ(page->imageView()->frame().size, (fw::ui::Size{320, 240}));
    // Each block is 80 x 80 and numbered row by row, four to a row. (250, 170) is column 3 of row
    // 2, so 2 * 4 + 3 = 11. A point on a border belongs to the next block: (79, 79) is in block 0
    // and (80, 80) in block 5.
    const std::pair<fw::ui::Point, int32_t> cases[] = {
        {{250, 170}, 11}, {{0, 0}, 0}, {{79, 79}, 0}, {{80, 80}, 5}, {{319, 239}, 11},
    };
    for (const auto& [point, block] : cases) {
        EXPECT_EQ(viewer->getBestShotBlockNumber(point), block) << point.x << "," << point.y;
    }

    // A tap on the picture's right edge counts in the last column: block 3
    // names picture 2, block 4 (one column further) picture 3.
    std::vector<int32_t> best = grid(12, 1);
    // Every other entry is 1, so the final picture number reveals which block was read.
    best[3] = 2;
    best[4] = 3;
    auto set = freeFocus(5, 5, 4, 3, best);
    viewer->setLoadMPOtoPhotoView(set, page);
    viewer->interactiveOnMPO(onPage(*viewer, {319.5, 0}));
    // The focus square shrinks, then the frames play.
    driver_.advance(0.7);
    // Going from picture 0 to 2 plays frames 0 and 1 at a tenth of a second each, well within this
    // step.
    driver_.advance(0.7);
    EXPECT_EQ(viewer->currentMPOIndex(), 2);
    EXPECT_EQ(shown(*viewer, set), 2);

    nav_->popToRootViewController(false);
    pump();
    auto wide = openViewer({321, 480});
    wide->setLoadMPOtoPhotoView(freeFocus(5, 5, 4, 3, grid(12, 1), 321), wide->getCurrentPhotoView());
    ASSERT_DOUBLE_EQ(wide->getCurrentPhotoView()->imageView()->frame().width(), 321);
    // 81 points a block: x 320 is still in column 3.
    EXPECT_EQ(wide->getBestShotBlockNumber({320, 0}), 3);
    // 321 / 4 is 80.25, rounded up to 81, so the columns start at 0, 81, 162 and 243. With a side
    // of 80, x 242 would fall in column 3 and x 320 in a column 4 that doesn't exist.
    EXPECT_EQ(wide->getBestShotBlockNumber({243, 0}), 3);
    EXPECT_EQ(wide->getBestShotBlockNumber({242, 0}), 2);
}

TEST_F(FreeFocusTest, TheIconStandsOnASuggestedBlockOfTheLowerHalf)
{
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    // Two pictures: the draw is always picture 1, first found at block 6.
    std::vector<int32_t> best = grid(12, 0);
    // Block 2 is in the top row and has to be passed over although it names picture 1. Of the two
    // that remain, 6 comes before 9.
    best[2] = 1;
    best[6] = 1;
    best[9] = 1;
    viewer->setLoadMPOtoPhotoView(freeFocus(2, 2, 4, 3, best), page);
    ASSERT_TRUE(viewer->focusIndicator());
    EXPECT_EQ(viewer->bestShowIndex(), 6);
    const fw::ui::Rect image = page->imageView()->frame();
    const double dy = (page->frame().height() - image.height()) * 0.5;
    const fw::ui::Rect icon = viewer->focusIndicator()->frame();
    // Block 6 is column 2 of row 1, so its centre in the picture is (2 * 80 + 40, 80 + 40) = (200,
    // 120). dy then moves that from the picture to the page.
    EXPECT_DOUBLE_EQ(icon.origin.x + icon.width() / 2, 200);
    EXPECT_DOUBLE_EQ(icon.origin.y + icon.height() / 2, 120 + dy);
    snapshot("viewer_free_focus_icon.png");

    // Nothing to suggest below the middle: block 0.
    std::vector<int32_t> upper = grid(12, 0);
    upper[1] = 1;
    viewer->setLoadMPOtoPhotoView(freeFocus(2, 2, 4, 3, upper), page);
    // The same viewer held 6 a moment ago, so this also shows that a new set replaces the old
    // suggestion.
    EXPECT_EQ(viewer->bestShowIndex(), 0);
}

TEST_F(FreeFocusTest, ARefocusPlaysThePicturesInBetweenAndEndsOnTheBestShot)
{
    struct Case {
        int32_t from, to;
        std::vector<int> frames;
    };
    // The frames start with the current picture and stop one short of the target, in either
    // direction. The target itself is set as the still image that remains afterwards.
    const Case cases[] = {{1, 4, {1, 2, 3}}, {4, 1, {4, 3, 2}}, {3, 3, {}}};
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        auto set = freeFocus(5, 5, 4, 3, grid(12, 1));
        viewer->setLoadMPOtoPhotoView(set, page);
        // Called after the load, so the case starts from its own picture and not from the index
        // left by loading or by the previous case.
        viewer->rest(c.from);
        viewer->refocusTo(c.to);
        std::vector<int> frames;
        for (const auto& frame : page->imageView()->animationImages()) {
            frames.push_back(frameIndex(frame, set));
        }
        EXPECT_EQ(frames, c.frames);
        // The index moves to the target at once, while the page shows the target only after the
        // frames have run.
        EXPECT_EQ(viewer->currentMPOIndex(), c.to);
        if (!c.frames.empty()) {
            EXPECT_NE(shown(*viewer, set), c.to);
            // A tenth of a second for each frame plus a little to pass the end: 0.31 s for three
            // frames.
            driver_.advance(0.1 * double(c.frames.size()) + 0.01);
        }
        // For 3 to 3 nothing plays and rest() changed only the index, so the refocus itself must
        // have put picture 3 on the page.
        EXPECT_EQ(shown(*viewer, set), c.to);
        EXPECT_TRUE(page->imageView()->animationImages().empty());
    }
}

TEST_F(FreeFocusTest, ABlockWithoutAUsableBestShotPlaysTheMissedPulseAndKeepsThePicture)
{
    struct Case {
        const char* name;
        std::vector<int32_t> best;
    };
    std::vector<int32_t> fifteen = grid(12, 1);
    fifteen[0] = 15;
    const Case cases[] = {{"entry 15 of 5 pictures", fifteen}, {"no entry for the last block", grid(11, 1)}};
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = freeFocus(5, 5, 4, 3, c.best);
        viewer->setLoadMPOtoPhotoView(set, page);
        // The tap has to hit the unusable block. (10, 10) is block 0, whose entry is 15; (310,
        // 230) is block 11, while a table of 11 entries ends at 10.
        const fw::ui::Point tap = c.best.size() == 12 ? fw::ui::Point{10, 10} : fw::ui::Point{310, 230};
        viewer->interactiveOnMPO(onPage(*viewer, tap));
        std::shared_ptr<fw::ui::View> square = focusSquare(*viewer);
        ASSERT_TRUE(square);
        driver_.advance(0.05);
        EXPECT_LT(square->transform().a, 1.0);
        driver_.advance(0.5);
        // The square is still there 0.55 s after the tap and gone at 0.65 s, so these steps
        // bracket the length of the pulse.
        EXPECT_TRUE(focusSquare(*viewer));
        driver_.advance(0.1);
        EXPECT_FALSE(focusSquare(*viewer));
        // The local pointer keeps the removed square alive, so its transform can still be read and
        // must be back at full size.
        EXPECT_DOUBLE_EQ(square->transform().a, 1.0);
        EXPECT_EQ(viewer->currentMPOIndex(), 0);
        EXPECT_EQ(shown(*viewer, set), 0);
    }
}

TEST_F(FreeFocusTest, AMakerNoteThatDoesNotFitThePicturesShowsAStillWithoutIcon)
{
    struct Case {
        const char* name;
        int pictures;
        int32_t declared, across, down;
        int32_t entry;
    };
    // In the first four rows entry 1 is a valid picture of three, so only the declared numbers
    // rule the set out. In the last row entry 4 is below the declared 5 but past the last held
    // index, 2, so the held count has to decide.
    const Case cases[] = {
        {"declares 1 picture", 3, 1, 4, 3, 1},
        {"declares none", 3, 0, 4, 3, 1},
        {"no blocks across", 3, 3, 0, 3, 1},
        {"no blocks down", 3, 3, 4, 0, 1},
        {"declares more than the file holds", 3, 5, 4, 3, 4},
    };
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = freeFocus(c.pictures, c.declared, c.across, c.down, grid(12, c.entry));
        viewer->setLoadMPOtoPhotoView(set, page);
        EXPECT_FALSE(viewer->focusIndicator());
        EXPECT_EQ(shown(*viewer, set), 0);
        // The point is inside the picture, so it is the set and not the position that keeps
        // anything from starting.
        viewer->interactiveOnMPO(onPage(*viewer, {200, 200}));
        driver_.advance(1.0);
        EXPECT_FALSE(focusSquare(*viewer));
        EXPECT_EQ(viewer->currentMPOIndex(), 0);
        EXPECT_EQ(shown(*viewer, set), 0);
    }
}

TEST_F(FreeFocusTest, TheFirstTapInsideThePictureClearsTheHintAndRemovesTheIcon)
{
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    // Set explicitly, so the false read after the tap can only come from the tap.
    VQLPreferences::setShowMPOIndicatorFF(true);
    viewer->setLoadMPOtoPhotoView(freeFocus(2, 2, 4, 3, grid(12, 1)), page);
    ASSERT_TRUE(viewer->focusIndicator());
    // Outside the picture: nothing.
    viewer->interactiveOnMPO(onPage(*viewer, {100, 300}));
    EXPECT_TRUE(VQLPreferences::getShowMPOIndicatorFF());
    EXPECT_TRUE(viewer->focusIndicator());
    // The hint and the icon go at the tap itself; the clock isn't advanced before the checks.
    viewer->interactiveOnMPO(onPage(*viewer, {100, 100}));
    EXPECT_FALSE(VQLPreferences::getShowMPOIndicatorFF());
    EXPECT_FALSE(viewer->focusIndicator());
    driver_.advance(1.0);
    // A second tap must leave the hint cleared and not switch it back on.
    viewer->interactiveOnMPO(onPage(*viewer, {100, 100}));
    EXPECT_FALSE(VQLPreferences::getShowMPOIndicatorFF());
    driver_.advance(1.0);
}

TEST_F(FreeFocusTest, AViewerReleasedDuringARefocusOrAPulseIsNotReached)
{
    // Entry 4 is the last of five pictures and starts a refocus; entry 9 is past the end and
    // starts the pulse.
    for (bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "refocus" : "pulse");
        std::weak_ptr<FocusViewer> weak;
        // Holds on to the page after the viewer is gone, so that animations running on it can
        // still reach their completion steps.
        std::shared_ptr<fw::ui::View> page;
        {
            auto viewer = openViewer();
            page = viewer->getCurrentPhotoView();
            viewer->setLoadMPOtoPhotoView(freeFocus(5, 5, 4, 3, grid(12, usable ? 4 : 9)),
                                          viewer->getCurrentPhotoView());
            viewer->interactiveOnMPO(onPage(*viewer, {100, 100}));
            // Once the pop drops the navigation stack's reference and the block ends, this weak
            // pointer is the test's only link to the viewer. If it hasn't expired, something such
            // as a pending animation still owns the viewer.
            weak = viewer;
            nav_->popToRootViewController(false);
            pump();
        }
        driver_.advance(0.3);
        if (usable) {
            // The focus square ended; the refocus frames are under way.
            EXPECT_TRUE(weak.expired());
        }
        // Long enough for whatever is still pending to run with the viewer already released.
        driver_.advance(2.0);
        EXPECT_TRUE(weak.expired());
    }
}

} // namespace
} // namespace viewer_test
