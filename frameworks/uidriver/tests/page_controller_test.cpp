/*
 * Moves a page controller by swipes and by code, and checks which page ends in front and in what
 * order the callbacks came. The pages and the looping data source, which is also the delegate,
 * append to one log, so the tests can compare how the two kinds of call interleave. The screen's
 * constructor shows page "a" with neither data source nor delegate; a test attaches what it needs
 * and empties the log before the action it measures.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_testing.h"

namespace page_controller_test {
namespace {

using namespace fw::ui;

// Outlives each test, so it has to be cleared before use or entries from an earlier test would
// show up in the comparison.
std::vector<std::string> g_calls;

class Page : public ViewController {
public:
    // Inside the initialiser the inner name is the parameter, which hides the member of the same
    // name.
    explicit Page(std::string name) : name(std::move(name)) {}
    std::string name;
    void viewWillAppear(bool) override { g_calls.push_back(name + " willAppear"); }
    void viewDidAppear(bool) override { g_calls.push_back(name + " didAppear"); }
    void viewWillDisappear(bool) override { g_calls.push_back(name + " willDisappear"); }
    void viewDidDisappear(bool) override { g_calls.push_back(name + " didDisappear"); }
};

// Null or a controller that is not a Page gives "?", so an unexpected one shows up in the log as a
// readable mismatch.
std::string nameOf(const std::shared_ptr<ViewController>& vc)
{
    auto page = std::dynamic_pointer_cast<Page>(vc);
    return page ? page->name : "?";
}

// Three welcome pages that loop; the delegate's calls recorded.
class Loop : public PageViewControllerDataSource, public PageViewControllerDelegate {
public:
    std::vector<std::shared_ptr<Page>> pages{std::make_shared<Page>("a"), std::make_shared<Page>("b"),
                                             std::make_shared<Page>("c")};
    // Compares pointers, not names, so it depends on the controller handing back the very objects
    // in pages. An unknown controller counts as index 0, like page "a".
    size_t indexOf(const std::shared_ptr<ViewController>& vc) const
    {
        for (size_t i = 0; i < pages.size(); ++i) {
            if (pages[i] == vc) {
                return i;
            }
        }
        return 0;
    }
    std::shared_ptr<ViewController> viewControllerBefore(PageViewController&,
                                                         const std::shared_ptr<ViewController>& vc) override
    {
        // The size is added before 1 is taken off because the index is unsigned. From "a" this
        // gives (0 + 3 - 1) % 3 = 2, page "c"; a bare 0 - 1 would wrap to a huge number.
        return pages[(indexOf(vc) + pages.size() - 1) % pages.size()];
    }
    std::shared_ptr<ViewController> viewControllerAfter(PageViewController&,
                                                        const std::shared_ptr<ViewController>& vc) override
    {
        // From "c" this gives (2 + 1) % 3 = 0, back to "a".
        return pages[(indexOf(vc) + 1) % pages.size()];
    }
    void willTransitionTo(PageViewController&, const std::vector<std::shared_ptr<ViewController>>& pending) override
    {
        g_calls.push_back("willTransitionTo " + nameOf(pending.front()));
    }
    void didFinishAnimating(PageViewController&, bool finished,
                            const std::vector<std::shared_ptr<ViewController>>& previous, bool completed) override
    {
        // A flag adds its word only when it is true, so a transition that finished without
        // completing would read "didFinishAnimating finished from a".
        g_calls.push_back(std::string("didFinishAnimating ") + (finished ? "finished " : "") + "from " +
                          nameOf(previous.front()) + (completed ? " completed" : ""));
    }
};

struct PagesScreen : driver_testing::DriverScreen {
    std::shared_ptr<PageViewController> pvc = std::make_shared<PageViewController>();
    std::shared_ptr<Loop> loop = std::make_shared<Loop>();

    PagesScreen()
    {
        g_calls.clear();
        pvc->view()->setFrame(Rect::make(0, 0, 320, 480));
        window->addSubview(pvc->view());
        window->makeKeyAndVisible();
        // Set without animation or completion block, so page "a" is in place once the driver has
        // settled.
        pvc->setViewControllers({loop->pages[0]}, PageViewControllerNavigationDirection::forward, false, nullptr);
        driver.settle();
    }
};

TEST(PageControllerTest, SwipesMoveThroughLoopingPagesWithTheDelegateAndTheAppearanceCalls)
{
    PagesScreen s;
    s.pvc->setDataSource(s.loop);
    s.pvc->setDelegate(s.loop);
    // Drops what the constructor's own page change logged.
    g_calls.clear();
    // The count is relative to the current page: 2 goes from "a" over "b" to "c", then -1 returns
    // to "b". That makes three transitions.
    ASSERT_TRUE(s.driver.swipeToPage(s.pvc, 2));
    ASSERT_TRUE(s.driver.swipeToPage(s.pvc, -1));
    EXPECT_EQ(nameOf(s.pvc->viewControllers().front()), "b");
    // Each transition logs six lines: the delegate's announcement, both "will" calls, both "did"
    // calls with the leaving page first, then the delegate's report.
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           "willTransitionTo b",
                           "a willDisappear",
                           "b willAppear",
                           "a didDisappear",
                           "b didAppear",
                           "didFinishAnimating finished from a completed",
                           "willTransitionTo c",
                           "b willDisappear",
                           "c willAppear",
                           "b didDisappear",
                           "c didAppear",
                           "didFinishAnimating finished from b completed",
                           "willTransitionTo b",
                           "c willDisappear",
                           "b willAppear",
                           "c didDisappear",
                           "b didAppear",
                           "didFinishAnimating finished from c completed",
                       }));
    // Past the first page backwards: the loop goes on to the last.
    ASSERT_TRUE(s.driver.swipeToPage(s.pvc, -2));
    // Two steps back from "b" pass "a" and wrap to "c".
    EXPECT_EQ(nameOf(s.pvc->viewControllers().front()), "c");
}

TEST(PageControllerTest, PagesSetInCodeTellNoDelegateAndAnAnimatedSetCompletesOnTheClock)
{
    PagesScreen s;
    s.pvc->setDataSource(s.loop);
    s.pvc->setDelegate(s.loop);
    g_calls.clear();
    bool done = false;
    s.pvc->setViewControllers({s.loop->pages[2]}, PageViewControllerNavigationDirection::reverse, true,
                              [&](bool finished) { done = finished; });
    // Checked before the clock moves: the appearance calls do not wait for the animation, only the
    // completion block does.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a willDisappear", "c willAppear", "a didDisappear", "c didAppear"}));
    // The two steps bracket the end of the animation: not yet done at 0.29 s, done by 0.31 s.
    s.driver.advance(0.29);
    EXPECT_FALSE(done);
    s.driver.advance(0.02);
    EXPECT_TRUE(done);
    // Still four entries after completion, so no late appearance call came either.
    EXPECT_EQ(g_calls.size(), 4u) << "no delegate call";
}

// The loop exists but is never attached, so the controller has no neighbour to offer. The driver
// then returns false and reports one failure, which the collector must already be in place to
// receive.
TEST(PageControllerTest, WithoutADataSourceNoSwipeMovesTheSinglePage)
{
    PagesScreen s;
    fw::testing::DriverFailures failures;
    EXPECT_FALSE(s.driver.swipeToPage(s.pvc, 1));
    EXPECT_EQ(nameOf(s.pvc->viewControllers().front()), "a");
    EXPECT_EQ(failures.messages().size(), 1u);
}

} // namespace
} // namespace page_controller_test
