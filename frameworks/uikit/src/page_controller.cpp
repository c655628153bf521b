/*
 * Shows one current page in a horizontally paging scroll view, with the neighbours the data source
 * names on either side. viewDidLoad builds the scroll view and its Pager; a finished drag reaches
 * land, which reads the content offset to pick the page, and show makes that page current and
 * calls place to lay out its neighbours. The offset has meaning only against before_, current_ and
 * after_, so place sets all of them together. announced_ carries from the end of a drag to land
 * whether the delegate was told of a coming transition.
 */
#include <cmath>

#include "fw_dispatch.h"
#include "fw_ui_page_controller.h"

namespace fw::ui {

// Hears the paging view's drags for its owner.
class PageViewController::Pager : public ScrollViewDelegate {
public:
    explicit Pager(PageViewController& owner) : owner_(owner) {}
    // Each drag starts unannounced, so land cannot report an announcement left by an earlier drag
    // that never settled.
    void scrollViewWillBeginDragging(ScrollView&) override { owner_.announced_ = false; }
    void scrollViewWillEndDragging(ScrollView& scroll, const Point&, Point* target) override
    {
        // The current page rests one width in when a page stands before it, else at 0. At width
        // 320 with both neighbours it rests at 320: a target below 160 picks before_, one above
        // 480 picks after_.
        const double w = scroll.bounds().width();
        const double here = owner_.before_ ? w : 0;
        std::shared_ptr<ViewController> pending;
        if (target->x < here - w / 2 && owner_.before_) {
            pending = owner_.before_;
        } else if (target->x > here + w / 2 && owner_.after_) {
            pending = owner_.after_;
        }
        if (pending) {
            owner_.announced_ = true;
            if (auto d = owner_.delegate()) {
                d->willTransitionTo(owner_, {pending});
            }
        }
    }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override
    {
        // A decelerating scroll is still moving, so landing waits for
        // scrollViewDidEndDecelerating.
        if (!decelerate) {
            owner_.land();
        }
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { owner_.land(); }

private:
    PageViewController& owner_;
};

PageViewController::PageViewController(PageViewControllerTransitionStyle style,
                                       PageViewControllerNavigationOrientation orientation,
                                       PageViewControllerSpineLocation spine)
    : style_(style), orientation_(orientation), spine_(spine)
{
}

PageViewController::~PageViewController() = default;

void PageViewController::setDataSource(std::weak_ptr<PageViewControllerDataSource> dataSource)
{
    if (detail::onMainThread("PageViewController::setDataSource")) {
        dataSource_ = std::move(dataSource);
        if (isViewLoaded()) {
            place();
        }
    }
}

void PageViewController::setDelegate(std::weak_ptr<PageViewControllerDelegate> delegate)
{
    if (detail::onMainThread("PageViewController::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

std::shared_ptr<ScrollView> PageViewController::scrollView()
{
    // Called for its effect: loading the view runs viewDidLoad, which creates scroll_.
    view();
    return scroll_;
}

void PageViewController::viewDidLoad()
{
    pager_ = std::make_shared<Pager>(*this);
    scroll_ = create<ScrollView>();
    scroll_->setPagingEnabled(true);
    scroll_->setShowsHorizontalScrollIndicator(false);
    scroll_->setFrame(view()->bounds());
    scroll_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    scroll_->setDelegate(pager_);
    view()->addSubview(scroll_);
    place();
}

// Asks the source for neighbours again and rebuilds the strip. At width 320 with both neighbours
// the pages sit at 0, 320 and 640 and the offset is 320; with none before, the current page and
// the offset are at 0. Does nothing until the scroll view exists; viewDidLoad then calls it.
void PageViewController::place()
{
    if (!scroll_) {
        return;
    }
    placing_ = true;
    auto source = dataSource();
    before_ = source && current_ ? source->viewControllerBefore(*this, current_) : nullptr;
    after_ = source && current_ ? source->viewControllerAfter(*this, current_) : nullptr;
    // A view shows in one place: a looping source of one or two pages
    // answering the same page on both sides keeps it after the current one.
    if (before_ == current_ || before_ == after_) {
        before_ = nullptr;
    }
    if (after_ == current_) {
        after_ = nullptr;
    }
    // Removal changes the subview list, so the loop walks a copy.
    for (const auto& sub : std::vector<std::shared_ptr<View>>(scroll_->subviews())) {
        sub->removeFromSuperview();
    }
    const Rect b = scroll_->bounds();
    double x = 0;
    double here = 0;
    for (const auto& page : {before_, current_, after_}) {
        if (!page) {
            continue;
        }
        if (page == current_) {
            here = x;
        }
        page->view()->setFrame(Rect::make(x, 0, b.width(), b.height()));
        scroll_->addSubview(page->view());
        x += b.width();
    }
    scroll_->setContentSize({x, b.height()});
    scroll_->setContentOffset({here, 0});
    placing_ = false;
}

// Appearance messages bracket the layout: the "will" pair before current_ changes, the "did" pair
// after place. Taking old by value keeps the outgoing page alive once current_ is overwritten.
// When both are the same page, it is laid out again without messages.
void PageViewController::show(std::shared_ptr<ViewController> page, std::shared_ptr<ViewController> old)
{
    if (old && old != page) {
        old->viewWillDisappear(false);
    }
    if (page && page != old) {
        page->viewWillAppear(false);
    }
    current_ = page;
    place();
    if (old && old != page) {
        old->viewDidDisappear(false);
    }
    if (page && page != old) {
        page->viewDidAppear(false);
    }
}

void PageViewController::land()
{
    const double w = scroll_->bounds().width();
    const double here = before_ ? w : 0;
    const double x = scroll_->contentOffset().x;
    std::shared_ptr<ViewController> landed = current_;
    if (before_ && x < here - w / 2) {
        landed = before_;
    } else if (after_ && x > here + w / 2) {
        landed = after_;
    }
    // Read and cleared in one step, so one announcement is reported at most once.
    const bool announced = std::exchange(announced_, false);
    const std::shared_ptr<ViewController> previous = current_;
    if (landed != current_) {
        show(landed, previous);
    } else {
        place();
    }
    // An announced transition that fell back is reported too, with false as its last argument.
    if ((landed != previous || announced)) {
        if (auto d = delegate()) {
            d->didFinishAnimating(*this, true, {previous}, landed != previous);
        }
    }
}

// Only the first page is used, and an empty list leaves no current page. The change itself is
// immediate; animated only delays the completion.
void PageViewController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& pages,
                                            PageViewControllerNavigationDirection /*direction*/, bool animated,
                                            std::function<void(bool)> completion)
{
    if (!detail::onMainThread("PageViewController::setViewControllers")) {
        return;
    }
    view();
    show(pages.empty() ? nullptr : pages.front(), current_);
    if (!completion) {
        return;
    }
    if (animated) {
        fw::dispatch::after(ScrollView::kScrollAnimationSeconds, fw::dispatch::mainQueue(),
                            [completion = std::move(completion)] { completion(true); });
    } else {
        completion(true);
    }
}

std::vector<std::shared_ptr<ViewController>> PageViewController::viewControllers() const
{
    if (!current_) {
        return {};
    }
    return {current_};
}

} // namespace fw::ui
