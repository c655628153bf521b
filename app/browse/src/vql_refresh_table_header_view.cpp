/*
 * Draws the pull-to-refresh header above a scroll view and runs its three states. The owner
 * forwards scroll and end-of-drag events: scrolling during a drag switches between the normal and
 * pulling states, and letting go far enough down tells the delegate and enters the loading state.
 * While loading, the scroll view's top inset keeps the header in sight. The owner has to call
 * refreshScrollViewDataSourceDidFinishedLoading when its load ends, as that call is what closes
 * the inset and returns the header to normal.
 */
#include "vql_refresh_table_header_view.h"

#include <algorithm>
#include <cmath>

#include "fw_bundle.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace {

std::string text(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// The inset animations of the scroll view: the header may be gone by the
// time they run, and the scroll view is held weakly.
void animateInset(ScrollView& scrollView, double seconds, double top)
{
    // The scroll view must be owned by a shared_ptr, since shared_from_this throws otherwise.
    std::weak_ptr<ScrollView> weak = std::dynamic_pointer_cast<ScrollView>(scrollView.shared_from_this());
    View::animate(seconds, [weak, top] {
        if (auto view = weak.lock()) {
            view->setContentInset(EdgeInsets{top, 0, 0, 0});
        }
    });
}

} // namespace

std::shared_ptr<VQLRefreshTableHeaderView> VQLRefreshTableHeaderView::initWithFrame(const Rect& frame)
{
    auto header = create<VQLRefreshTableHeaderView>();
    header->width_ = static_cast<int32_t>(frame.width());
    header->height_ = Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad ? 400 : 200;
    const double w = header->width_;
    const double h = header->height_;
    header->setAutoresizingMask(AutoresizingFlexibleWidth);
    // A y of minus the height puts the header just above the content, out of sight at offset 0 and
    // uncovered as the offset turns negative.
    header->setFrame(Rect::make(0, -h, w, h));
    if (std::optional<Image> background = imageNamed("bg_Portrait.png")) {
        header->setBackgroundColor(Color::colorWithPatternImage(*background));
    }
    auto mask = create<ImageView>();
    mask->setFrame(Rect::make(0, 0, w, h));
    mask->setAutoresizingMask(AutoresizingFlexibleWidth);
    if (std::optional<Image> pattern = imageNamed("mask")) {
        mask->setBackgroundColor(Color::colorWithPatternImage(*pattern));
    }
    header->addSubview(mask);

    auto label = create<Label>();
    // Status text and arrow sit in the bottom 44 points, the part a pull uncovers first. With h =
    // 200 they run from y 156 to 200, and the spinner from 168 to 188, centred on the arrow's
    // height.
    label->setFrame(Rect::make(60, std::floor(h - 44), 260, 44));
    label->setFont(Font::boldSystemFont(13));
    label->setTextColor(Color::whiteColor());
    label->setBackgroundColor(Color::clearColor());
    label->setTextAlignment(TextAlignment::left);
    header->addSubview(label);
    header->statusLabel = label;

    auto arrow = create<ImageView>(imageNamed("ic_pull down"));
    arrow->setFrame(Rect::make(10, std::floor(h - 44), 44, 44));
    header->addSubview(arrow);
    header->arrowImage = arrow;

    auto spinner = create<ActivityIndicatorView>(ActivityIndicatorViewStyle::white);
    spinner->setFrame(Rect::make(20, std::floor(h - 32), 20, 20));
    spinner->setHidesWhenStopped(true);
    header->addSubview(spinner);
    header->activityView = spinner;

    header->setState(kNormal);
    return header;
}

// Pulling leaves the arrow's visibility and the spinner alone, so it relies on being entered from
// normal, which shows the arrow and stops the spinner. An unknown state is stored without touching
// the views.
void VQLRefreshTableHeaderView::setState(int32_t state)
{
    switch (state) {
    case kPulling:
        statusLabel->setText(text("STRING_RELEASE_TO_REFRESH"));
        arrowImage->setImage(imageNamed("ic_release"));
        break;
    case kNormal:
        statusLabel->setText(text("STRING_PULL_DOWN_TO_REFRESH"));
        arrowImage->setHidden(false);
        arrowImage->setImage(imageNamed("ic_pull down"));
        activityView->stopAnimating();
        break;
    case kLoading:
        statusLabel->setText(text("STRING_LOADING"));
        arrowImage->setHidden(true);
        activityView->startAnimating();
        break;
    default:
        break;
    }
    state_ = state;
}

bool VQLRefreshTableHeaderView::delegateIsLoading()
{
    auto listener = delegate.lock();
    return listener && listener->refreshTableHeaderDataSourceIsLoading(*this);
}

void VQLRefreshTableHeaderView::refreshScrollViewDidScroll(ScrollView& scrollView)
{
    const double y = scrollView.contentOffset().y;
    if (state_ == kLoading) {
        // The inset follows the finger between 0 and kLoadingInset: at y = -20 it is 20, provided
        // kLoadingInset is no smaller, and at y = 5 it is 0, so the header scrolls away with the
        // content.
        const double top = std::min(std::max(-y, 0.0), kLoadingInset);
        scrollView.setContentInset(EdgeInsets{top, 0, 0, 0});
        return;
    }
    if (!scrollView.isDragging()) {
        return;
    }
    const bool loading = delegateIsLoading();
    // Both comparisons with the trigger distance are strict, so an offset exactly on it changes
    // nothing in either direction.
    if (state_ == kPulling && y > -kTriggerDistance && y < 0 && !loading) {
        setState(kNormal);
    } else if (state_ == kNormal && y < -kTriggerDistance && !loading) {
        setState(kPulling);
    }
    if (scrollView.contentInset().top != 0) {
        scrollView.setContentInset(EdgeInsets{});
    }
}

void VQLRefreshTableHeaderView::refreshScrollViewDidEndDragging(ScrollView& scrollView)
{
    const bool loading = delegateIsLoading();
    // Letting go is judged by the offset and not by state_; here an offset exactly on the trigger
    // distance does start a refresh. A delegate that is already loading blocks a second one.
    if (scrollView.contentOffset().y > -kTriggerDistance || loading) {
        return;
    }
    if (auto listener = delegate.lock()) {
        listener->refreshTableHeaderDidTriggerRefresh(*this);
    }
    setState(kLoading);
    animateInset(scrollView, kOpenSeconds, kLoadingInset);
}

void VQLRefreshTableHeaderView::refreshScrollViewDataSourceDidFinishedLoading(ScrollView& scrollView)
{
    animateInset(scrollView, kCloseSeconds, 0);
    setState(kNormal);
}
