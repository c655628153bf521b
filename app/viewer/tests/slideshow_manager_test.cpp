// The slideshow coordinator as its displays meet it: slides handed out on
// the main run loop of a manual clock, paced by the displays' reports and
// the time-out, over playlists that change under it, with displays that
// report from other threads or leave from inside a slide.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "vql_photo.h"
#include "vql_slideshow_manager.h"

namespace slideshow_manager_test {
namespace {

using Playlist = SlideshowManagerView::Playlist;

Playlist makePlaylist(size_t count)
{
    Playlist list;
    for (size_t i = 0; i < count; ++i) {
        list.push_back(VQLPhoto::init());
    }
    return list;
}

// A display: records each slide it is handed, with the clock's seconds since
// the test began, then does what the test asks of it.
class Display final : public SlideshowObserver, public std::enable_shared_from_this<Display> {
public:
    struct Seen {
        int32_t index;
        std::shared_ptr<VQLPhoto> photo;
        double at;
    };
    using OnSlide = std::function<void(Display&, const SlideshowSlide&)>;

    Display(zaz::faults::ManualClock& clock, VPLTime__t start, OnSlide onSlide)
        : clock_(clock), start_(start), onSlide_(std::move(onSlide))
    {
    }
    void timesup(const SlideshowSlide& slide) override
    {
        const double at = static_cast<double>(clock_.Monotonic() - start_) / 1e6;
        seen.push_back({slide.index, slide.photo, std::round(at * 10) / 10});
        if (onSlide_) {
            onSlide_(*this, slide);
        }
    }
    void report() { VQLSlideshowManager::shareInstance()->slideshowRegisterActionIsDone(shared_from_this()); }
    std::vector<double> times() const
    {
        std::vector<double> out;
        for (const Seen& s : seen) {
            out.push_back(s.at);
        }
        return out;
    }

    std::vector<Seen> seen; // main thread only

private:
    zaz::faults::ManualClock& clock_;
    VPLTime__t start_;
    OnSlide onSlide_;
};

// What a display does with each slide.
const Display::OnSlide kNeverReports = nullptr;
const Display::OnSlide kReportsAtOnce = [](Display& d, const SlideshowSlide&) { d.report(); };
const Display::OnSlide kReportsAfterOneSecond = [](Display& d, const SlideshowSlide&) {
    std::weak_ptr<Display> weak = d.weak_from_this();
    fw::dispatch::after(1.0, fw::dispatch::mainQueue(), [weak] {
        if (std::shared_ptr<Display> display = weak.lock()) {
            display->report();
        }
    });
};

class SlideshowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        VQLSlideshowManager::resetForTesting();
        start = clock.Monotonic();
    }
    void TearDown() override
    {
        VQLSlideshowManager::resetForTesting();
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    std::shared_ptr<Display> display(Display::OnSlide onSlide)
    {
        std::shared_ptr<Display> d = std::make_shared<Display>(clock, start, std::move(onSlide));
        manager->addSlideshowRegister(d);
        return d;
    }
    // As the starters do: a playlist and an index, then the first timer.
    void startWith(size_t count, int32_t index = 0)
    {
        manager->setPlaylist(makePlaylist(count));
        manager->setIndex(index);
        manager->startTimerOnce();
        loop.drain();
    }

    fw::testing::TempAppRoot appRoot;
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop{&clock};
    std::shared_ptr<VQLSlideshowManager> manager = VQLSlideshowManager::shareInstance();
    VPLTime__t start = 0;
};

TEST_F(SlideshowManagerTest, EachSlideWaitsForEveryDisplaysReportOfItOrTheTimeOut)
{
    struct Case {
        const char* name;
        std::vector<Display::OnSlide> displays;
        std::vector<double> slides; // seconds after the start, as the first display sees them
    };
    const std::vector<Case> cases = {
        // The start brings the second slide; nothing reports, so the
        // time-out brings every later one.
        {"a display that never reports", {kNeverReports}, {3, 13, 23, 33}},
        {"a second display that never reports", {kReportsAtOnce, kNeverReports}, {3, 13, 23, 33}},
        // Both must report each slide anew: the prompt display's report
        // alone never starts the next one.
        {"both report, one a second later", {kReportsAtOnce, kReportsAfterOneSecond}, {3, 7, 11, 15}},
        {"one display that reports at once", {kReportsAtOnce}, {3, 6, 9, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQLSlideshowManager::resetForTesting();
        loop.drain();
        start = clock.Monotonic();
        std::vector<std::shared_ptr<Display>> displays;
        for (const Display::OnSlide& onSlide : c.displays) {
            displays.push_back(display(onSlide));
        }
        startWith(10);
        loop.advance(c.slides.back() + 0.5);

        EXPECT_EQ(displays[0]->times(), c.slides);
        for (const std::shared_ptr<Display>& d : displays) {
            ASSERT_EQ(d->seen.size(), c.slides.size());
            for (size_t i = 0; i < d->seen.size(); ++i) {
                EXPECT_EQ(d->seen[i].index, static_cast<int32_t>(i + 1));
                EXPECT_EQ(d->seen[i].photo, manager->playlist()->at(i + 1));
            }
        }
        EXPECT_TRUE(manager->isSlideshowing());
    }
}

TEST_F(SlideshowManagerTest, AfterTheLastItemComesTheFirst)
{
    std::shared_ptr<Display> d = display(kReportsAtOnce);
    startWith(3, 2);
    loop.advance(6.5);

    ASSERT_EQ(d->seen.size(), 2u);
    EXPECT_EQ(d->seen[0].index, 0);
    EXPECT_EQ(d->seen[0].photo, manager->playlist()->at(0));
    EXPECT_EQ(d->seen[1].index, 1);
    EXPECT_EQ(manager->index(), 1);
}

TEST_F(SlideshowManagerTest, ASlideshowWhosePlaylistWasEmptiedOrRemovedStops)
{
    struct Case {
        const char* name;
        std::optional<Playlist> replacement;
    };
    const std::vector<Case> cases = {{"emptied", Playlist{}}, {"removed", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQLSlideshowManager::resetForTesting();
        app_log::resetForTesting();
        std::shared_ptr<Display> d = display(kNeverReports);
        startWith(4);
        loop.advance(3.5);
        ASSERT_EQ(d->seen.size(), 1u);

        manager->setPlaylist(c.replacement);
        loop.advance(10.0);

        EXPECT_EQ(d->seen.size(), 1u);
        EXPECT_FALSE(manager->isSlideshowing());
        EXPECT_TRUE(fw::testing::pendingTimers().empty());
        EXPECT_NE(app_log::textForTesting().find("no photo at index 0 of a playlist of 0: the slideshow stops"),
                  std::string::npos)
            << app_log::textForTesting();
        // The display is still registered; a new playlist starts afresh.
        startWith(2);
        loop.advance(3.0);
        EXPECT_EQ(d->seen.size(), 2u);
    }
}

TEST_F(SlideshowManagerTest, StoppingCancelsBothTimersAndLaterReportsAreIgnored)
{
    std::shared_ptr<Display> d = display(kNeverReports);
    startWith(5);
    loop.advance(3.0);
    ASSERT_EQ(d->seen.size(), 1u);
    ASSERT_FALSE(fw::testing::pendingTimers().empty()); // the time-out

    manager->stop();
    EXPECT_TRUE(fw::testing::pendingTimers().empty());
    d->report();
    loop.advance(30.0);

    EXPECT_EQ(d->seen.size(), 1u);
    EXPECT_FALSE(manager->isSlideshowing());
    EXPECT_EQ(manager->index(), 1);
    EXPECT_EQ(manager->playlist()->size(), 5u);
}

TEST_F(SlideshowManagerTest, WithoutAPlaylistNothingStarts)
{
    std::shared_ptr<Display> d = display(kReportsAtOnce);
    manager->startTimerOnce();
    loop.drain();

    EXPECT_FALSE(manager->isSlideshowing());
    EXPECT_TRUE(fw::testing::pendingTimers().empty());
}

TEST_F(SlideshowManagerTest, TheLastDisplayToLeaveStopsTheSlideshowAndKeepsItsPlaylist)
{
    std::shared_ptr<Display> first = display(kNeverReports);
    std::shared_ptr<Display> second = display(kNeverReports);
    startWith(5);
    loop.advance(3.0);

    manager->removeSlideshowRegister(first);
    EXPECT_TRUE(manager->isSlideshowing());
    manager->removeSlideshowRegister(second);
    EXPECT_FALSE(manager->isSlideshowing());
    EXPECT_TRUE(fw::testing::pendingTimers().empty());
    EXPECT_EQ(manager->index(), 1);
    EXPECT_EQ(manager->playlist()->size(), 5u);
    // The records let their displays go.
    EXPECT_EQ(first.use_count(), 1);
}

TEST_F(SlideshowManagerTest, TwoDisplaysOfOneKindAreRegisteredApart)
{
    std::shared_ptr<Display> first = display(kReportsAtOnce);
    std::shared_ptr<Display> second = display(kReportsAtOnce);
    manager->addSlideshowRegister(second); // again: still one record
    startWith(5);
    loop.advance(3.0);
    ASSERT_EQ(second->seen.size(), 1u);

    manager->removeSlideshowRegister(second);
    loop.advance(3.0);

    EXPECT_TRUE(manager->isSlideshowing());
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_EQ(second->seen.size(), 1u);
}

TEST_F(SlideshowManagerTest, AfterRemoveAllObserversARegistrationStartsAfresh)
{
    std::shared_ptr<Display> old = display(kReportsAtOnce);
    manager->removeAllObservers();
    std::shared_ptr<Display> fresh = display(kReportsAtOnce);
    startWith(5);
    loop.advance(6.0);

    EXPECT_TRUE(old->seen.empty());
    EXPECT_EQ(fresh->seen.size(), 2u);
    manager->removeSlideshowRegister(fresh);
    EXPECT_FALSE(manager->isSlideshowing());
}

TEST_F(SlideshowManagerTest, ADisplayMayLeaveFromInsideItsSlide)
{
    std::shared_ptr<Display> staying = display(kReportsAtOnce);
    std::shared_ptr<Display> leaving = display([](Display& d, const SlideshowSlide&) {
        VQLSlideshowManager::shareInstance()->removeSlideshowRegister(d.shared_from_this());
    });
    startWith(5);
    loop.advance(16.5);

    EXPECT_EQ(leaving->seen.size(), 1u);
    // The remaining display reported the first slide before the other left,
    // so that slide waited for the time-out; from then on its reports alone
    // pace the slides.
    EXPECT_EQ(staying->times(), (std::vector<double>{3, 13, 16}));
}

TEST_F(SlideshowManagerTest, ADisplayMayWaitInItsSlideForAWorkerThatReports)
{
    // As a display that hands the slide to another thread and waits for it:
    // the coordinator must not be locked while it calls the display.
    std::shared_ptr<Display> d = display([](Display& display, const SlideshowSlide&) {
        std::shared_ptr<Display> self = display.shared_from_this();
        auto reported = std::make_shared<std::promise<void>>();
        std::future<void> done = reported->get_future();
        // Detached, so a worker stuck on the coordinator cannot hang the test.
        std::thread([self, reported] {
            self->report();
            reported->set_value();
        }).detach();
        EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    });
    startWith(5);
    loop.advance(6.0);

    EXPECT_EQ(d->times(), (std::vector<double>{3, 6}));
}

TEST_F(SlideshowManagerTest, ReportsFromWorkerThreadsPaceTheSlides)
{
    // Each display reports from the pool while the main thread runs the
    // slides; the sanitizers watch the records and the timers.
    const Display::OnSlide fromAWorker = [](Display& d, const SlideshowSlide&) {
        std::shared_ptr<Display> self = d.shared_from_this();
        fw::dispatch::globalQueue().async([self] { self->report(); });
    };
    std::vector<std::shared_ptr<Display>> displays;
    for (int i = 0; i < 4; ++i) {
        displays.push_back(display(fromAWorker));
    }
    startWith(50);
    for (size_t slide = 1; slide <= 20; ++slide) {
        loop.advance(3.0);
        ASSERT_TRUE(loop.drainUntil([&] { return displays[0]->seen.size() >= slide; }));
        // Until every worker's report is in, the next slide timer is not
        // scheduled; the time-out is.
        ASSERT_TRUE(loop.drainUntil([&] {
            return fw::testing::pendingTimers().size() == 1 && fw::testing::pendingTimers()[0].interval == 3.0;
        }));
    }
    for (const std::shared_ptr<Display>& d : displays) {
        EXPECT_EQ(d->seen.size(), 20u);
    }
    EXPECT_EQ(manager->index(), 20);
}

TEST_F(SlideshowManagerTest, TheInstalledViewIsTheOneCoordinator)
{
    AppViews::installSlideshowManager(VQLSlideshowManager::shareInstance());
    std::shared_ptr<SlideshowManagerView> view = AppViews::slideshowManager();
    view->setPlaylist(makePlaylist(2));
    view->setIndex(1);
    EXPECT_EQ(manager->playlist()->size(), 2u);
    EXPECT_EQ(manager->index(), 1);
    EXPECT_EQ(view.get(), static_cast<SlideshowManagerView*>(manager.get()));
}

} // namespace
} // namespace slideshow_manager_test
