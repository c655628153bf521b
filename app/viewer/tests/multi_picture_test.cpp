/*
 * Drags a finger across a page that shows a set of pictures and checks which picture ends up on
 * screen. The fixture opens a viewer on two cloud photos over a 320-point-wide screen, and a test
 * then hands a generated set to the current page with setLoadMPOtoPhotoView. Drags go through the
 * driver to that page, and the outcome is read back twice: from the height of the displayed image
 * and from currentMPOIndex. A new set may be given to the same page at any point, so stepping must
 * start over each time.
 */
#include <gtest/gtest.h>

#include "viewer_fixture.h"
#include "vql_multi_picture_object.h"

namespace viewer_test {
namespace {

class MpoViewer final : public VQLPhotoViewerViewController {};

class MultiPictureTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        useScreen({320, 480});
    }
    std::shared_ptr<MpoViewer> openViewer()
    {
        std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
        dataSource->setImages(cloudPhotos(2));
        auto viewer = VQLPhotoViewerViewController::makeWithDataSource<MpoViewer>(dataSource, 0);
        nav_->pushViewController(viewer, false);
        pump();
        viewer->turnOnInteractiveMode();
        return viewer;
    }
    // Picture i of the set is (width) x (240 + i): the page tells them apart
    // by the height of what it shows.
    static std::shared_ptr<VQLMultiPictureObject> multiAngle(int count, uint32_t width = 320)
    {
        auto set = std::make_shared<VQLMultiPictureObject>();
        for (int i = 0; i < count; ++i) {
            set->images.push_back(std::make_shared<fw::ui::Image>(markedImage(width, 240 + i, kFill, kMark)));
        }
        return set;
    }
    // Turns the displayed height back into a picture number, so a height of 243 gives 3. An empty
    // page gives -1, which no picture of a set can have.
    static int shown(const VQLPhotoViewerViewController& viewer)
    {
        auto image = viewer.getCurrentPhotoView()->imageView()->image();
        return image ? static_cast<int>(image->size().height) - 240 : -1;
    }
    bool drag(const VQLPhotoViewerViewController& viewer, fw::ui::Point by)
    {
        // The points are offsets from the start of the drag, not from each other: a drag of 300
        // passes 150 and ends at 300.
        return driver_.pan(viewer.getCurrentPhotoView(), {{by.x / 2, by.y / 2}, by}, 0.2);
    }
};

TEST_F(MultiPictureTest, AHorizontalDragStepsThroughTheSetByWholeSteps)
{
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    struct Case {
        const char* name;
        int from;
        fw::ui::Point drag;
        int shows;
    };
    // Five pictures over 320 points make 64 points a step, and only whole steps count: 63 gives 0
    // and 300 gives 4. The index stops at the ends: 400 would be step 6 but shows 4, and 200 left
    // from picture 2 shows 0. In the vertical case the sideways 30 is less than a step.
    const Case cases[] = {
        {"63 right", 0, {63, 0}, 0},   {"64 right", 0, {64, 0}, 1},     {"300 right", 0, {300, 0}, 4},
        {"400 right", 0, {400, 0}, 4}, {"200 left", 2, {-200, 0}, 0},   {"vertical", 2, {30, 80}, 2},
        {"64 left", 3, {-64, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every new set starts from its first picture.
        viewer->setLoadMPOtoPhotoView(multiAngle(5), page);
        ASSERT_EQ(shown(*viewer), 0);
        // The step of 64 used by the cases holds only while the picture is displayed 320 points
        // wide.
        ASSERT_DOUBLE_EQ(page->imageView()->frame().width(), 320);
        if (c.from > 0) {
            // Exact multiples of the step reach the starting picture; for 3 the drag is 192
            // points.
            ASSERT_TRUE(drag(*viewer, {64.0 * c.from, 0}));
            ASSERT_EQ(viewer->currentMPOIndex(), c.from);
        }
        ASSERT_TRUE(drag(*viewer, c.drag));
        EXPECT_EQ(shown(*viewer), c.shows);
        EXPECT_EQ(viewer->currentMPOIndex(), c.shows);
    }
}

TEST_F(MultiPictureTest, ASecondSetLeavesOneRecogniserOnThePage)
{
    auto viewer = openViewer();
    auto page = viewer->getCurrentPhotoView();
    viewer->setLoadMPOtoPhotoView(multiAngle(5), page);
    std::shared_ptr<fw::ui::PanGestureRecognizer> first = viewer->panRecognizer();
    ASSERT_TRUE(first);
    viewer->setLoadMPOtoPhotoView(multiAngle(4), page);
    std::shared_ptr<fw::ui::PanGestureRecognizer> second = viewer->panRecognizer();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    size_t attached = 0;
    for (const auto& recognizer : page->gestureRecognizers()) {
        // Either recogniser adds one, so an old one left beside the new one would make the sum 2.
        attached += recognizer == first || recognizer == second;
    }
    EXPECT_EQ(attached, 1u);
    // 4 pictures over 320 points: 80 a step.
    ASSERT_TRUE(drag(*viewer, {170, 0}));
    EXPECT_EQ(shown(*viewer), 2);
}

TEST_F(MultiPictureTest, ASetThatCannotBeSteppedThroughStaysOnItsFirstPicture)
{
    struct Case {
        const char* name;
        int count;
        uint32_t width;
    };
    // A single picture has nothing to step to, and 3 points shared by five pictures leave 0.6 of a
    // point a step.
    const Case cases[] = {{"one picture", 1, 320}, {"five pictures on 3 points", 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        auto viewer = openViewer();
        auto page = viewer->getCurrentPhotoView();
        std::shared_ptr<VQLMultiPictureObject> set = multiAngle(c.count, c.width);
        // As tall as the page: the picture is shown at its own width.
        for (auto& image : set->images) {
            // Keeps each picture's own offset on top of the page height, so a step to another
            // picture would still show as a changed height.
            const double height = page->bounds().height() + (image->size().height - 240);
            image = std::make_shared<fw::ui::Image>(markedImage(c.width, uint32_t(height), kFill, kMark));
        }
        viewer->setLoadMPOtoPhotoView(set, page);
        const auto firstHeight = page->imageView()->image()->size().height;
        // For five pictures this proves the width is below one point a picture. The 1000 for a
        // single picture is only a loose bound.
        EXPECT_LT(page->imageView()->frame().width(), double(c.count < 2 ? 1000 : c.count));
        driver_.pan(page, {{100, 0}, {200, 0}}, 0.2);
        pump();
        EXPECT_EQ(page->imageView()->image()->size().height, firstHeight);
        EXPECT_EQ(viewer->currentMPOIndex(), 0);
    }
}

} // namespace
} // namespace viewer_test
