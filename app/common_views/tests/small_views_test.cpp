/*
 * Builds small views inside a window, taps and types into them through a UI driver, and reads back
 * frames, texts, constraint constants and recorded drawing calls. The window, root screen and
 * driver come from the fixture, and host() is the root view to which the views under test are
 * added. Screen size and status bar orientation are shared state that several views read while
 * they are made or laid out, so a test sets both before it creates the view. Results that depend
 * on layout or drawing are read only after settle() or render() has run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common_views_fixture.h"
#include "fw_ui_collection.h"
#include "fw_ui_renderer.h"
#include "vql_small_views.h"

namespace common_views_test {
namespace {

using namespace fw::ui;

// Drawing is a step of its own here because some results come into being only when a view is
// drawn: the placeholder label and the icon label's list of drawing calls are both read after
// render().
class SmallViewsTest : public CommonViewsTest {
protected:
    // Draws the key window as a user would see it.
    void render() { fw::cg::ScreenRenderer::render(*window_, 1); }
    std::shared_ptr<View> host() { return root_->view(); }
};

TEST_F(SmallViewsTest, ThePlaceholderShowsWhileTheTextIsEmpty)
{
    // The view without a placeholder is drawn too, so the missing label is the outcome of a
    // drawing and not of a drawing that never took place.
    auto plain = VQTextView::initWithFrame(Rect::make(10, 80, 300, 120));
    host()->addSubview(plain);
    render();
    EXPECT_FALSE(plain->placeHolderLabel) << "no label without a placeholder";
    EXPECT_FALSE(plain->viewWithTag(VQTextView::kPlaceholderTag));

    auto view = VQTextView::initWithFrame(Rect::make(10, 220, 300, 120));
    view->placeholder = "Tell us what happened";
    host()->addSubview(view);
    render();
    // The tag search may also match the view it starts from, so the check below rules out that the
    // text view was returned in place of a label.
    std::shared_ptr<View> label = view->viewWithTag(VQTextView::kPlaceholderTag);
    ASSERT_TRUE(label && label != view) << "made at the first drawing";
    EXPECT_EQ(label->alpha(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(label)->textColor(), Color::grayColor());
    snapshot("text_view_placeholder.png");
    // Typing takes the user's path and setText the program's path; both have to switch the label.
    // It is hidden by its alpha and stays in the tree, which is why the same pointer can be
    // checked again after the text is emptied.
    ASSERT_TRUE(driver_.type(view, "a"));
    EXPECT_EQ(label->alpha(), 0);
    view->setText("");
    EXPECT_EQ(label->alpha(), 1);
    // Drawing a second time must not bring another label to the back. The front of the subview
    // list is the lowest in drawing order, so text drawn by later subviews lies over the
    // placeholder.
    render();
    EXPECT_EQ(view->subviews().front(), label) << "behind the other subviews";
}

TEST_F(SmallViewsTest, TheBadgeIsTenPointsACharacterBetween20And30AndTellsItsTaps)
{
    // An empty title yields no badge at all, not one of the least width, so callers have to check
    // the result.
    EXPECT_FALSE(VQLPopView::initWithTitle(""));
    struct Case {
        const char* text;
        double width;
    };
    // Ten points a character, held between 20 and 30: "a" would be 10 and is raised to 20, "ab" is
    // exactly 20, "99+" exactly 30, and ten characters would be 100 and are cut to 30.
    for (const Case& c : {Case{"a", 20}, Case{"ab", 20}, Case{"99+", 30}, Case{"0123456789", 30}}) {
        SCOPED_TRACE(c.text);
        auto badge = VQLPopView::initWithTitle(c.text);
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->frame(), Rect::make(0, 0, c.width, 19));
        EXPECT_EQ(badge->title.lock()->text(), c.text);
        EXPECT_EQ(badge->getWidth(), c.width);
    }
    struct Clicks : VQLPopViewDelegate {
        int count = 0;
        void clickPopView() override { ++count; }
    };
    auto clicks = std::make_shared<Clicks>();
    auto badge = VQLPopView::initWithTitle("3");
    badge->delegate = clicks;
    // The sums come to the point (85, 98). The badge is placed before it joins the window, so the
    // tap below finds it where it will stay.
    badge->setPosition({100 - 20 + 5, -2 + 100});
    host()->addSubview(badge);
    ASSERT_TRUE(driver_.tap(badge));
    EXPECT_EQ(clicks->count, 1);
}

TEST_F(SmallViewsTest, TheNoItemsViewSizesItsImageAndDistanceByScreenAndOrientation)
{
    struct Case {
        Size screen;
        bool tablet;
        int orientation;
        double image, distance;
    };
    // The small phone shrinks the image and distance only when turned: 84 and 20 upright, 60 and
    // 10 in landscape. The last two rows expect the nib's own distance through the constant, so
    // they keep to it if that value is changed.
    for (const Case& c :
         {Case{{320, 568}, false, InterfaceOrientationPortrait, 84, 20},
          Case{{320, 568}, false, InterfaceOrientationLandscapeRight, 60, 10},
          Case{{375, 667}, false, InterfaceOrientationPortrait, 84, VQLNoItemView::kNibVerticalDistance},
          Case{{768, 1024}, true, InterfaceOrientationPortrait, 100, VQLNoItemView::kNibVerticalDistance}}) {
        SCOPED_TRACE(c.screen.height);
        // Screen and orientation come first because the view gets its frame from the host's
        // bounds, which depend on both.
        useScreen(c.screen, c.tablet);
        Application::sharedApplication()->setStatusBarOrientation(c.orientation, false);
        auto view = VQLNoItemView::initWithFrame(host()->bounds());
        view->noItemsTitle.lock()->setText("No Photos");
        view->noItemsContent.lock()->setText("Photos you back up appear here.");
        host()->addSubview(view);
        // The constraint constants and frames below are the outcome of layout, so they are read
        // only once it has run.
        driver_.settle();
        EXPECT_EQ(view->imageWidth.lock()->constant(), c.image);
        EXPECT_EQ(view->imageHeight.lock()->constant(), c.image);
        EXPECT_EQ(view->noItemVerticalHeight.lock()->constant(), c.distance);
        EXPECT_EQ(view->image.lock()->frame().size, (Size{c.image, c.image}));
        const Rect title = view->noItemsTitle.lock()->frame();
        // Reading the gap between the two labels shows that the distance reaches the real layout
        // and is not just stored in the constraint.
        EXPECT_EQ(view->noItemsContent.lock()->frame().minY(), title.maxY() + c.distance);
        snapshot("no_items_" + std::to_string(static_cast<int>(c.screen.height)) + ".png");
        // The application object is shared, so an orientation left behind would leak into the next
        // row and the next test.
        Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientationPortrait, false);
    }
}

// A message longer than two lines gets the lines it needs, on a phone in
// either orientation, set before or after the view is shown.
TEST_F(SmallViewsTest, TheNoItemsMessageTakesTheLinesItsTextNeeds)
{
    const std::string message =
        "Assign your personal cloud storage first to view its contents and add files to your library.";
    for (const int orientation : {InterfaceOrientationPortrait, InterfaceOrientationLandscapeRight}) {
        SCOPED_TRACE(orientation);
        useScreen({375, 667}, false);
        Application::sharedApplication()->setStatusBarOrientation(orientation, false);
        auto view = VQLNoItemView::initWithFrame(host()->bounds());
        host()->addSubview(view);
        driver_.settle();
        // The long text arrives after a first layout, so the second pass has to replace heights
        // worked out for the earlier text. Without setNeedsLayout the view would not be told that
        // its own arrangement is out of date.
        auto content = view->noItemsContent.lock();
        content->setText(message);
        view->setNeedsLayout();
        driver_.settle();
        const Rect frame = content->frame();
        // The text is measured at the width the label really got, with a height limit far too
        // large to matter, so only wrapping decides the result.
        const double needed =
            TextMetrics::shared().sizeWithFont(message, content->font(), Size{frame.width(), 1e6}, content->lineBreakMode()).height;
        // Guards the test itself: if the message fitted in 40 points, the height check below would
        // say little about longer texts.
        EXPECT_GT(needed, 40); // three lines at this width
        EXPECT_GE(frame.height(), needed) << driver_.windowTree();
        // Growing must not push the label out at the bottom, which is tightest in landscape, where
        // the screen is only 375 points high.
        EXPECT_LE(frame.maxY(), view->bounds().height());
        snapshot(orientation == InterfaceOrientationPortrait ? "no_items_long_text.png" : "no_items_long_text_landscape.png");
        view->removeFromSuperview();
        Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientationPortrait, false);
    }
}

// Keeps the three calls in one list, so that their order can be compared as well as their number.
struct RecordingPanelDelegate : VQLInfoPanelViewDelegate {
    std::vector<std::string> calls;
    void stopAllDownload() override { calls.push_back("stop"); }
    void pauseAllDownload() override { calls.push_back("pause"); }
    void resumeAllDownload() override { calls.push_back("resume"); }
};

TEST_F(SmallViewsTest, TheInfoPanelSwapsPauseAndResumeAsTheyAreTapped)
{
    // Only a position is given; the width is taken from the screen.
    auto panel = VQLInfoPanelView::initWithPosition({0, 100});
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->frame(), Rect::make(0, 100, 375, 44)) << "as wide as the screen";
    EXPECT_EQ(panel->status(), 1);
    panel->setText("2 downloads");
    // An empty text is ignored, so the earlier message has to stay.
    panel->setText("");
    EXPECT_EQ(panel->infoBarLabel.lock()->text(), "2 downloads");
    host()->addSubview(panel);
    driver_.settle();
    snapshot("info_panel.png");

    // Without a delegate a tap changes only what the buttons say.
    ASSERT_TRUE(driver_.tap(panel->stopAllButton.lock()));
    // Stopping leaves the status as it was; in this test only pause and resume move it, between 1
    // and 2.
    EXPECT_EQ(panel->status(), 1);

    auto delegate = std::make_shared<RecordingPanelDelegate>();
    panel->delegate = delegate;
    // Pause has to be tapped first, since that tap hides its button and leaves resume showing for
    // the next one.
    ASSERT_TRUE(driver_.tap(panel->pauseButton.lock()));
    EXPECT_EQ(panel->status(), 2);
    EXPECT_TRUE(panel->pauseButton.lock()->isHidden());
    EXPECT_FALSE(panel->resumeButton.lock()->isHidden());
    ASSERT_TRUE(driver_.tap(panel->resumeButton.lock()));
    EXPECT_EQ(panel->status(), 1);
    ASSERT_TRUE(driver_.tap(panel->stopAllButton.lock()));
    // Stop was tapped twice but is listed once, because the first tap came before the delegate was
    // set.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"pause", "resume", "stop"}));
    EXPECT_EQ(panel->status(), 1);
}

TEST_F(SmallViewsTest, AnAlignedLabelPutsItsTextAtTheTopMiddleOrBottom)
{
    // Alignment 0 puts the text at the top, 1 in the middle and 2 at the bottom; a new label
    // starts at 1. The rectangle is computed on request, so no drawing is needed.
    auto label = VQVerticallyAlignedLabel::initWithFrame(Rect::make(0, 0, 200, 100));
    label->setText("One line");
    EXPECT_EQ(label->verticalAlignment(), 1);
    label->setVerticalAlignment(0);
    EXPECT_EQ(label->textRectForBounds(label->bounds(), 1).minY(), 0);
    label->setVerticalAlignment(2);
    EXPECT_DOUBLE_EQ(label->textRectForBounds(label->bounds(), 1).maxY(), 100);
    label->setVerticalAlignment(1);
    const Rect middle = label->textRectForBounds(label->bounds(), 1);
    EXPECT_DOUBLE_EQ(middle.minY() + middle.height() / 2, 50);
    // A rectangle filling the full height would also have its middle at 50; a top edge below 0
    // shows that the text is really centred.
    EXPECT_GT(middle.minY(), 0);
}

TEST_F(SmallViewsTest, TheIconLabelCentresItsIconWithItsText)
{
    // The given frame is not kept: the width goes from 100 to the screen's 375, the height from 0
    // to 42, and y from 10 to 19.
    auto label = VQLIconLabel::initWithFrame(Rect::make(0, 10, 100, 0));
    EXPECT_EQ(label->frame(), Rect::make(0, 19, 375, 42));
    ASSERT_TRUE(label->bg() && label->icon()) << "read by path from the bundle";
    EXPECT_EQ(label->icon()->size(), (Size{34, 34}));
    label->setText("5 photos left");
    host()->addSubview(label);
    render();
    snapshot("icon_label.png");
    const double t = TextMetrics::shared().widthOf("5 photos left", label->font());
    // Icon and text are centred as one group, and the cast drops the fraction. For a text 90.5
    // wide, (375 - 90.5 - 34) / 2 is 125.25, so the icon starts at 125 and the text at 164, that
    // is 34 for the icon plus 5 of space.
    const double x = static_cast<int64_t>((375 - t - 34) / 2);
    EXPECT_EQ(label->textRectForBounds(label->bounds(), 1).minX(), x + 39);
    // The recorded calls are in drawing order, so the background image has to come first or it
    // would cover the icon. The first four numbers of an image call are taken as x, y, width and
    // height.
    const auto& entries = label->drawing()->entries();
    std::vector<Rect> images;
    for (const auto& e : entries) {
        if (e.kind == fw::cg::RecordingContext::Call::drawImage) {
            images.push_back(Rect::make(e.args.numbers[0], e.args.numbers[1], e.args.numbers[2], e.args.numbers[3]));
        }
    }
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0], label->bounds());
    EXPECT_EQ(images[1], Rect::make(x, 3, 34, 34));
}

TEST_F(SmallViewsTest, TheIndicatorStripSpansTheScreenAndIsOneLineOnATablet)
{
    struct Case {
        Size screen;
        bool tablet;
        int orientation;
        double width, height;
        size_t lines;
    };
    // The turned phone is 320 by 568, so the strip must take the long side, 568, as its width.
    for (const Case& c : {Case{{320, 568}, false, InterfaceOrientationLandscapeLeft, 568, 30, 2},
                          Case{{768, 1024}, true, InterfaceOrientationPortrait, 768, 40, 1}}) {
        useScreen(c.screen, c.tablet);
        Application::sharedApplication()->setStatusBarOrientation(c.orientation, false);
        // No frame is passed in, so the strip has only the screen set above to size itself by.
        auto strip = VQLTextIndicator::init();
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->frame().size, (Size{c.width, c.height}));
        EXPECT_EQ(strip->label.lock()->numberOfLines(), c.lines);
    }
}

TEST_F(SmallViewsTest, TheShareHeaderIsDequeuedFromTheNibOfItsName)
{
    EXPECT_EQ(VQLShareSectionHeader::cellIdentifier(), "VQLShareSectionHeader");
    auto collection = create<CollectionView>(std::make_shared<CollectionViewFlowLayout>());
    // The test registers nothing beforehand: this one call has to make the nib known to the
    // collection view and dequeue a header from it.
    std::shared_ptr<VQLShareSectionHeader> header = VQLShareSectionHeader::collectionReusableViewForCollectionView(
        *collection, IndexPath{0, 0}, "UICollectionElementKindSectionHeader");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->reuseIdentifier(), "VQLShareSectionHeader");
    // The title is held weakly, so a live pointer shows that the nib's label is in place and owned
    // by the header's view tree.
    EXPECT_TRUE(header->title.lock());
}

// A header class that forgot its identifier is told to the developer in the
// log; nothing is registered or dequeued and the program goes on.
TEST_F(SmallViewsTest, AHeaderWithoutItsIdentifierIsALoggedProgrammingError)
{
    // Supplies the nib name and leaves out only the identifier, so the logged error can have no
    // other cause. These are static functions, so the template argument decides which ones are
    // called.
    struct ForgetfulHeader : VQLSmartCollectionReuseableView {
        static std::string nibName() { return VQLShareSectionHeader::nibName(); }
    };
    auto collection = create<CollectionView>(std::make_shared<CollectionViewFlowLayout>());
    EXPECT_EQ(VQLSmartCollectionReuseableView::collectionReusableViewForCollectionView<ForgetfulHeader>(
                  *collection, IndexPath{0, 0}, "UICollectionElementKindSectionHeader"),
              nullptr);
    EXPECT_NE(app_log::textForTesting().find("must supply cellIdentifier"), std::string::npos);
    // The complaint belongs in the app's log alone; the list itself must not have recorded a
    // misuse.
    EXPECT_TRUE(takeListProgrammingErrors().empty());
}

TEST_F(SmallViewsTest, TheScrollViewHandsItsTouchesToTheAttachedView)
{
    // Counts touches, not calls, so one tap with one finger has to give exactly 1.
    struct Catcher : View {
        size_t began = 0;
        void touchesBegan(const std::vector<Touch>& touches) override { began += touches.size(); }
    };
    auto catcher = create<Catcher>();
    auto scroll = create<VQUIScrollView>();
    scroll->setFrame(Rect::make(0, 100, 375, 300));
    // The test never adds the catcher to the window itself, so the tap can reach it only through
    // the scroll view.
    scroll->setView(catcher);
    host()->addSubview(scroll);
    ASSERT_TRUE(driver_.tap(scroll));
    EXPECT_EQ(catcher->began, 1u);

    // The cell is made without a table and still has to keep the identifier it was given.
    auto cell = std::make_shared<VQLPhotoListThumbnailListCell>(TableViewCellStyle::defaultStyle, "thumb");
    EXPECT_EQ(cell->reuseIdentifier(), "thumb");
}

} // namespace
} // namespace common_views_test
