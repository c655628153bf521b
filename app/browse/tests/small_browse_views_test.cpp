// The small browse views as a user meets them: the pull-to-refresh header
// under a finger, the filter button's scrolling title and the first-use
// guide over the screen.
#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "fw_ui_scroll.h"
#include "vql_filter_button.h"
#include "vql_refresh_table_header_view.h"
#include "vql_user_guide_view.h"

namespace browse_test {
namespace {

// A page whose scroll view forwards its drag to a refresh header, as the
// header's owners do, and writes down each state the header passes.
class RefreshPage : public fw::ui::ViewController,
                    public fw::ui::ScrollViewDelegate,
                    public VQLRefreshTableHeaderDelegate {
public:
    void viewDidLoad() override
    {
        scroll = fw::ui::create<fw::ui::ScrollView>();
        scroll->setFrame(fw::ui::Rect::make(0, 0, 375, 667));
        scroll->setContentSize({375, 1400});
        scroll->setBackgroundColor(fw::ui::Color::whiteColor());
        view()->addSubview(scroll);
        header = VQLRefreshTableHeaderView::initWithFrame(scroll->bounds());
        header->delegate = std::dynamic_pointer_cast<VQLRefreshTableHeaderDelegate>(shared_from_this());
        scroll->addSubview(header);
        scroll->setDelegate(std::dynamic_pointer_cast<ScrollViewDelegate>(shared_from_this()));
    }
    void scrollViewDidScroll(fw::ui::ScrollView& s) override
    {
        header->refreshScrollViewDidScroll(s);
        if (states.empty() || states.back() != header->state()) {
            states.push_back(header->state());
        }
    }
    void scrollViewDidEndDragging(fw::ui::ScrollView& s, bool) override
    {
        header->refreshScrollViewDidEndDragging(s);
        if (states.back() != header->state()) {
            states.push_back(header->state());
        }
    }
    bool refreshTableHeaderDataSourceIsLoading(VQLRefreshTableHeaderView&) override { return loading; }
    void refreshTableHeaderDidTriggerRefresh(VQLRefreshTableHeaderView&) override { ++triggered; }

    std::shared_ptr<fw::ui::ScrollView> scroll;
    std::shared_ptr<VQLRefreshTableHeaderView> header;
    std::vector<int32_t> states;
    bool loading = false;
    int triggered = 0;
};

class SmallViewsTest : public BrowseTest {
protected:
    std::shared_ptr<RefreshPage> showRefreshPage()
    {
        auto page = std::make_shared<RefreshPage>();
        root_->presentViewController(page, false, nullptr);
        driver_.settle();
        return page;
    }
    // The finger pulls the content down by each distance in turn and lifts.
    bool pull(const std::shared_ptr<RefreshPage>& page, const std::vector<double>& distances)
    {
        std::vector<fw::ui::Point> path;
        for (double d : distances) {
            path.push_back({0, d});
        }
        return driver_.pan(page->scroll, path, 0.1 * static_cast<double>(distances.size()));
    }
};

// Across the threshold and back the header goes 1, 0, 1; let go at exactly 65
// points it loads and tells the delegate once.
TEST_F(SmallViewsTest, RefreshHeaderFollowsTheFingerAcrossTheThreshold)
{
    auto page = showRefreshPage();
    EXPECT_EQ(page->header->frame(), fw::ui::Rect::make(0, -200, 375, 200));
    EXPECT_EQ(page->header->statusLabel->text(), text("STRING_PULL_DOWN_TO_REFRESH"));
    ASSERT_TRUE(pull(page, {30, 64.9}));
    EXPECT_EQ(page->header->state(), VQLRefreshTableHeaderView::kNormal);
    driver_.advance(1.0);
    ASSERT_TRUE(pull(page, {30, 65.1, 40, 65}));
    EXPECT_EQ(page->states, (std::vector<int32_t>{1, 0, 1, 2}));
    EXPECT_EQ(page->triggered, 1);
    EXPECT_EQ(page->header->statusLabel->text(), text("STRING_LOADING"));
    EXPECT_TRUE(page->header->activityView->isAnimating());
    EXPECT_TRUE(page->header->arrowImage->isHidden());

    page->header->refreshScrollViewDataSourceDidFinishedLoading(*page->scroll);
    driver_.advance(0.3);
    EXPECT_EQ(page->scroll->contentInset().top, 0.0);
    EXPECT_EQ(page->header->state(), VQLRefreshTableHeaderView::kNormal);
}

// Let go beyond the threshold while the delegate loads: nothing happens.
TEST_F(SmallViewsTest, RefreshHeaderIgnoresAReleaseWhileLoading)
{
    auto page = showRefreshPage();
    page->loading = true;
    ASSERT_TRUE(pull(page, {40, 90}));
    EXPECT_EQ(page->header->state(), VQLRefreshTableHeaderView::kNormal);
    EXPECT_EQ(page->triggered, 0);
    EXPECT_EQ(page->scroll->contentInset().top, 0.0);
}

// While loading the inset follows the content up and is capped at 60.
TEST_F(SmallViewsTest, RefreshHeaderInsetFollowsTheContentWhileLoading)
{
    auto page = showRefreshPage();
    page->header->setState(VQLRefreshTableHeaderView::kLoading);
    page->scroll->setContentInset({60, 0, 0, 0});
    for (auto [offset, top] : {std::pair{-100.0, 60.0}, std::pair{-20.0, 20.0}, std::pair{15.0, 0.0}}) {
        page->scroll->setContentOffset({0, offset});
        page->header->refreshScrollViewDidScroll(*page->scroll);
        EXPECT_EQ(page->scroll->contentInset().top, top) << offset;
        if (top == 60.0) {
            snapshot("refresh_header_loading.png");
        }
    }
}

TEST_F(SmallViewsTest, RefreshHeaderOnATabletIsTwiceAsHigh)
{
    useScreen({768, 1024}, true);
    auto header = VQLRefreshTableHeaderView::initWithFrame(fw::ui::Rect::make(0, 0, 768.7, 100));
    EXPECT_EQ(header->frame(), fw::ui::Rect::make(0, -400, 768, 400));
    EXPECT_EQ(header->statusLabel->frame().minY(), 356.0);
    EXPECT_EQ(header->arrowImage->frame().minY(), 356.0);
    EXPECT_EQ(header->activityView->frame().minY(), 368.0);
}

// Titled twice, the button keeps one scrolling label with the second text;
// disabled it draws grey, enabled black; its own title stays empty.
TEST_F(SmallViewsTest, FilterButtonShowsItsTitleInOneMarqueeLabel)
{
    auto button = fw::ui::create<VQLFilterButton>();
    button->setFrame(fw::ui::Rect::make(10, 80, 150, 40));
    root_->view()->addSubview(button);
    button->setTitle(std::string("All dates"), fw::ui::ControlState::normal);
    button->setTitle(std::string("A much longer filter title that scrolls"), fw::ui::ControlState::normal);
    auto labels = driver_.findAll(button, {.type = &fw::uidriver::isA<fw::ui::MarqueeLabel>});
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(button->title()->text(), "A much longer filter title that scrolls");
    EXPECT_EQ(button->title()->frame(), fw::ui::Rect::make(8, 0, 120, 40));
    EXPECT_EQ(button->title()->rate(), 10.0);
    EXPECT_EQ(button->currentTitle(), std::nullopt);
    button->setEnabled(false);
    EXPECT_EQ(button->title()->textColor(), fw::ui::Color::grayColor());
    button->setEnabled(true);
    EXPECT_EQ(button->title()->textColor(), fw::ui::Color::blackColor());
    driver_.advance(3.0);
    EXPECT_GT(button->title()->scrollOffset(), 0.0);
    snapshot("filter_button.png");
}

struct RecordingGuideDelegate : VQLUserGuideViewDelegate {
    void userGuildeComplete() override { ++completed; }
    int completed = 0;
};

// The guide covers the screen as held, shows its texts, and its button tells
// the delegate; with none it stays.
TEST_F(SmallViewsTest, UserGuideCoversTheScreenAndReportsTheButton)
{
    useScreen({320, 568});
    auto guide = VQLUserGuideView::init();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->frame().size, (fw::ui::Size{320, 568}));
    EXPECT_EQ(guide->pullToRefreshLabel.lock()->text(), text("STRING_SWIPE_TO_REFRESH"));
    EXPECT_EQ(guide->iGotItButton.lock()->currentTitle(), text("STRING_I_GOT_IT"));
    window_->addSubview(guide);
    driver_.settle();
    snapshot("user_guide.png");
    ASSERT_TRUE(driver_.tap(guide->iGotItButton.lock()));
    EXPECT_TRUE(guide->superview());
    auto delegate = std::make_shared<RecordingGuideDelegate>();
    guide->delegate = delegate;
    ASSERT_TRUE(driver_.tap(guide->iGotItButton.lock()));
    EXPECT_EQ(delegate->completed, 1);

    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeRight));
    EXPECT_EQ(VQLUserGuideView::init()->frame().size, (fw::ui::Size{568, 320}));
}

} // namespace
} // namespace browse_test
