/*
 * Turns requests such as a content offset, a page or a row into simulated touches, then reads the
 * views back to see what came of them. Drags and flings share stroke(), which samples a path,
 * sends it and lets the interface settle; pinches and picker columns build their own paths.
 * scroll() repeats short drags and measures the real offset each time. The row and item taps go
 * through scrollToShow() first, because they look up the cell after its place has been brought
 * into view.
 */
#include <algorithm>
#include <cmath>

#include "fw_format.h"
#include "fw_uidriver.h"

namespace fw::uidriver {

namespace {

// A finger moves this far between two samples of a drag.
constexpr double kStepPoints = 20;
// The seconds between two samples of a drag that ends still.
constexpr double kStepSeconds = 0.05;
// A drag never takes the finger further than this share of the view.
constexpr double kReach = 0.4;
// Just past the pan's threshold, so a short drag still begins.
constexpr double kLeadIn = 15;
// The distance of the nearer pair of a pinch's fingers, and its moves.
constexpr double kPinchNear = 40;
// With kStepSeconds between them, the moves of a pinch take 5 * 0.05 = 0.25 seconds.
constexpr size_t kPinchSteps = 5;
// Drags tried before scroll() gives up.
constexpr size_t kMaxDrags = 2000;

// The limit is strict on each axis: a difference of 0.4 counts as the same place, one of 0.5 does
// not. scroll() uses it both to stop at the target and to notice a drag that moved nothing.
bool near(const ui::Point& a, const ui::Point& b)
{
    return std::fabs(a.x - b.x) < 0.5 && std::fabs(a.y - b.y) < 0.5;
}

} // namespace

// Sends one finger along a straight line from the point reach() gives. A velocity of zero asks for
// a drag that ends at rest. The result tells whether the touch was sent, not whether the view
// moved, so callers that care compare the view's state before and after.
bool UiDriver::stroke(const std::string& action, const std::shared_ptr<ui::ScrollView>& view, ui::Point translation,
                      double velocity)
{
    const std::optional<Reached> at = reach(action, view, std::nullopt);
    if (!at) {
        return false;
    }
    const double length = std::hypot(translation.x, translation.y);
    std::vector<ui::Point> path;
    const auto to = [&](double k) {
        path.push_back({at->inView.x + translation.x * k, at->inView.y + translation.y * k});
    };
    // For a length of 5, k is (5 + 15) / 5 = 4: the finger goes 20 points out, then returns to 5.
    // A zero length must stay out of this branch, which divides by it.
    if (length < kLeadIn && length > 0) {
        // Past the pan's threshold first, then back to where the drag ends.
        const double k = (length + kLeadIn) / length;
        to(k);
        to(1);
    } else {
        // A length of 90 gives ceil(4.5) = 5 steps of 18 points. The minimum of two keeps a
        // start-to-end path for short lengths, and a zero length becomes two samples on the
        // starting point.
        const size_t steps = std::max<size_t>(2, static_cast<size_t>(std::ceil(length / kStepPoints)));
        for (size_t i = 1; i <= steps; ++i) {
            to(static_cast<double>(i) / static_cast<double>(steps));
        }
    }
    double step = kStepSeconds;
    if (velocity > 0) {
        // The last two samples give the recogniser its velocity.
        const ui::Point a = path.size() > 1 ? path[path.size() - 2] : at->inView;
        // The same interval serves the whole path, so it is derived from the last segment: 18
        // points at 800 points a second gives 0.0225 seconds a sample.
        step = std::hypot(path.back().x - a.x, path.back().y - a.y) / velocity;
    } else {
        // Held still before the lift: no velocity.
        path.push_back(path.back());
    }
    const bool sent = touch(*at, path, 0, step, 1);
    // Runs whether or not the touch was sent, and its own result does not change the one returned.
    settle();
    return sent;
}

bool UiDriver::drag(const std::shared_ptr<ui::ScrollView>& view, double dy)
{
    return stroke("drag", view, {0, dy}, 0);
}

bool UiDriver::dragBy(const std::shared_ptr<ui::ScrollView>& view, ui::Point translation)
{
    return stroke("drag", view, translation, 0);
}

// The direction comes from dy alone; the sign of the velocity is dropped. A velocity of zero makes
// stroke() end at rest, just as drag() does.
bool UiDriver::fling(const std::shared_ptr<ui::ScrollView>& view, double dy, double velocity)
{
    return stroke("fling", view, {0, dy}, std::fabs(velocity));
}

bool UiDriver::flingBy(const std::shared_ptr<ui::ScrollView>& view, ui::Point translation, double velocity)
{
    return stroke("fling", view, translation, std::fabs(velocity));
}

// Brings the content offset to the wanted place by repeated drags. Each round starts from the
// offset the view really has, so a drag that falls short or runs over is corrected by the next.
bool UiDriver::scroll(const std::shared_ptr<ui::ScrollView>& view, ui::Point offset)
{
    if (!view) {
        fail("scroll: no view");
        return false;
    }
    const ui::Point lo = view->minimumContentOffset();
    const ui::Point hi = view->maximumContentOffset();
    // An offset outside the view's range means its nearest edge, and reaching that edge counts as
    // success. std::clamp needs the minimum not to exceed the maximum on either axis.
    const ui::Point target{std::clamp(offset.x, lo.x, hi.x), std::clamp(offset.y, lo.y, hi.y)};
    for (size_t i = 0; i < kMaxDrags && !near(view->contentOffset(), target); ++i) {
        const ui::Point at = view->contentOffset();
        const ui::Rect b = view->bounds();
        const double capX = b.width() * kReach;
        const double capY = b.height() * kReach;
        // The finger moves against the offset.
        const ui::Point finger{view->canScrollHorizontally() ? -std::clamp(target.x - at.x, -capX, capX) : 0,
                               view->canScrollVertically() ? -std::clamp(target.y - at.y, -capY, capY) : 0};
        if (!stroke("scroll", view, finger, 0)) {
            return false;
        }
        // The offset must have come to rest before it is compared below, or a view still in motion
        // would be judged by a passing position.
        if (view->isDecelerating()) {
            advance(ui::ScrollView::kScrollAnimationSeconds);
        }
        // Ends the loop at the first drag without effect instead of repeating it up to kMaxDrags
        // times.
        if (near(view->contentOffset(), at)) {
            fail(fw::format("scroll: %s does not move towards (%g, %g); it stays at (%g, %g)", view->describe().c_str(),
                            target.x, target.y, at.x, at.y));
            return false;
        }
    }
    if (!near(view->contentOffset(), target)) {
        fail(fw::format("scroll: %s did not reach (%g, %g)", view->describe().c_str(), target.x, target.y));
        return false;
    }
    return true;
}

bool UiDriver::pullToRefresh(const std::shared_ptr<ui::ScrollView>& view)
{
    if (!view) {
        fail("pullToRefresh: no view");
        return false;
    }
    // The distance already scrolled is added, since that much of the drag is spent on getting back
    // to the top: at offset 100 with a minimum of 0, the finger moves down 170.
    const double pastTop = view->contentOffset().y - view->minimumContentOffset().y + 70;
    if (!stroke("pullToRefresh", view, {0, pastTop}, 0)) {
        return false;
    }
    return advance(ui::ScrollView::kScrollAnimationSeconds);
}

// Pinches with two fingers on a horizontal line around the centre, which is given in the view's
// own coordinates. The scale is the absolute zoom wanted, not a factor on the present one. The
// resulting zoom scale is not compared with it here.
bool UiDriver::zoom(const std::shared_ptr<ui::ScrollView>& view, double scale, std::optional<ui::Point> centre)
{
    if (!view) {
        fail("zoom: no view");
        return false;
    }
    // Written as a negated comparison so that NaN is refused too; the division by the present
    // scale below needs it to be positive.
    if (!(scale > 0) || !(view->zoomScale() > 0)) {
        fail(fw::format("zoom: scale %g cannot be pinched to", scale));
        return false;
    }
    const ui::Rect b = view->bounds();
    const ui::Point mid = centre.value_or(ui::Point{b.midX(), b.midY()});
    // The fingers' distance grows (or shrinks) by the ratio of the scales,
    // the nearer finger pair kPinchNear apart.
    const double ratio = scale / view->zoomScale();
    // Zooming from 1 to 2 spreads the fingers from 40 to 80 points; zooming from 2 to 1 has a
    // ratio of 0.5 and closes them from 80 to 40.
    const double from = ratio >= 1 ? kPinchNear : kPinchNear / ratio;
    const double to = from * ratio;
    const std::optional<Reached> left = reach("zoom", view, ui::Point{mid.x - from / 2, mid.y});
    const std::optional<Reached> right = left ? reach("zoom", view, ui::Point{mid.x + from / 2, mid.y}) : std::nullopt;
    if (!left || !right) {
        return false;
    }
    // Both fingers travel in one event sent to one window, so they must share it.
    if (left->window != right->window) {
        fail("zoom: the fingers land in two windows");
        return false;
    }
    // The fingers move on the screen, whatever the zoom does to the content
    // under them: their path is in the window's coordinates.
    const ui::Point a = left->local;
    const ui::Point c{(left->local.x + right->local.x) / 2, (left->local.y + right->local.y) / 2};
    const ui::Point half{c.x - a.x, c.y - a.y};
    std::vector<ui::Touch> fingers(2);
    for (auto& f : fingers) {
        f.identifier = nextTouchIdentifier();
    }
    // Places both fingers for a given distance by scaling the half-vector around the fixed centre
    // c. At the starting distance k is 1, which gives back the points that reach() found. The
    // vector is reused, so the identifiers stay the same from began to ended.
    const auto send = [&](ui::TouchPhase phase, double spread) {
        const double k = spread / from;
        fingers[0].locationInWindow = {c.x - half.x * k, c.y - half.y * k};
        fingers[1].locationInWindow = {c.x + half.x * k, c.y + half.y * k};
        for (auto& f : fingers) {
            f.phase = phase;
            f.timestamp = ui::touchTimeNow();
        }
        left->window->sendEvent(fingers);
    };
    send(ui::TouchPhase::began, from);
    for (size_t i = 1; i <= kPinchSteps; ++i) {
        advance(kStepSeconds);
        // From 40 to 80 the distances are 48, 56, 64, 72 and 80, so the last move already lies
        // where the fingers lift.
        send(ui::TouchPhase::moved, from + (to - from) * static_cast<double>(i) / kPinchSteps);
    }
    send(ui::TouchPhase::ended, to);
    return settle();
}

// Here n is the page to end on, counted from zero along the horizontal axis. The direction is
// chosen anew before each fling, so running past the page is corrected by a fling back.
bool UiDriver::swipeToPage(const std::shared_ptr<ui::ScrollView>& view, size_t n)
{
    if (!view) {
        fail("swipeToPage: no view");
        return false;
    }
    const double width = view->bounds().width();
    if (!view->isPagingEnabled() || width <= 0) {
        fail("swipeToPage: " + view->describe() + " does not page");
        return false;
    }
    // Rounds to the nearest page: with a width of 320, an offset of 330 is page 1.
    const auto page = [&] { return static_cast<long>(std::lround(view->contentOffset().x / width)); };
    const auto wanted = static_cast<long>(n);
    for (size_t i = 0; i < kMaxDrags && page() != wanted; ++i) {
        const long before = page();
        const double dx = before < wanted ? -width * kReach : width * kReach;
        if (!flingBy(view, {dx, 0}, 800) || !advance(ui::ScrollView::kScrollAnimationSeconds)) {
            return false;
        }
        // Also how a page beyond the last one is found out: the view stays on the same page and
        // the loop ends.
        if (page() == before) {
            fail(fw::format("swipeToPage: %s stays at page %ld, not %zu", view->describe().c_str(), before, n));
            return false;
        }
    }
    return page() == wanted;
}

// Scrolls as little as possible to show the rectangle, which is in content coordinates like the
// origin of the view's bounds. The view must not be null; tapRow(), deleteRow() and tapItem()
// check that first.
bool UiDriver::scrollToShow(const std::string& action, const std::shared_ptr<ui::ScrollView>& view,
                            const ui::Rect& rect)
{
    const ui::Rect b = view->bounds();
    ui::Point o = b.origin;
    // With origin 100 and extent 400, a row from 480 to 524 moves the origin to 124, and one from
    // 60 to 104 moves it to 60. A target longer than the extent is aligned by its start.
    const auto axis = [](double& origin, double extent, double lo, double hi) {
        if (lo < origin || hi - lo > extent) {
            origin = lo;
        } else if (hi > origin + extent) {
            origin = hi - extent;
        }
    };
    axis(o.x, b.width(), rect.minX(), rect.maxX());
    axis(o.y, b.height(), rect.minY(), rect.maxY());
    if (near(o, b.origin)) {
        return true;
    }
    if (!scroll(view, o)) {
        fail(action + ": could not scroll " + view->describe() + " to show the target");
        return false;
    }
    return true;
}

bool UiDriver::tapRow(const std::shared_ptr<ui::TableView>& table, const ui::IndexPath& indexPath)
{
    if (!table) {
        fail("tapRow: no table");
        return false;
    }
    // Lets pending changes land first, so that the counts and the row's rectangle describe the
    // table as it now stands.
    settle();
    // The section is checked before its rows are counted, so numberOfRows() is not asked about a
    // section that does not exist.
    if (indexPath.section >= table->numberOfSections() || indexPath.row >= table->numberOfRows(indexPath.section)) {
        fail(fw::format("tapRow: %s has no row %zu in section %zu", table->describe().c_str(), indexPath.row,
                        indexPath.section));
        return false;
    }
    if (!scrollToShow("tapRow", table, table->rectForRow(indexPath))) {
        return false;
    }
    const std::shared_ptr<ui::TableViewCell> cell = table->cellForRow(indexPath);
    if (!cell) {
        fail(fw::format("tapRow: row %zu of section %zu shows no cell", indexPath.row, indexPath.section));
        return false;
    }
    const std::optional<Reached> at = reach("tapRow", cell, std::nullopt);
    // An empty path means that the finger goes down and lifts without moving.
    return at && touch(*at, {}, 0, 0, 1) && settle();
}

// Deletes as a user does: a swipe to the left on the cell, then a tap on the confirmation button
// that the swipe brings out.
bool UiDriver::deleteRow(const std::shared_ptr<ui::TableView>& table, const ui::IndexPath& indexPath)
{
    if (!table) {
        fail("deleteRow: no table");
        return false;
    }
    settle();
    if (indexPath.section >= table->numberOfSections() || indexPath.row >= table->numberOfRows(indexPath.section)) {
        fail(fw::format("deleteRow: %s has no row %zu in section %zu", table->describe().c_str(), indexPath.row,
                        indexPath.section));
        return false;
    }
    if (!scrollToShow("deleteRow", table, table->rectForRow(indexPath))) {
        return false;
    }
    const std::shared_ptr<ui::TableViewCell> cell = table->cellForRow(indexPath);
    if (!cell || !swipe(cell, ui::SwipeLeft)) {
        return false;
    }
    // The button is looked for after the swipe has taken effect, not before.
    settle();
    if (!cell->deleteConfirmationButton()) {
        fail(fw::format("deleteRow: row %zu of section %zu shows no delete button after a swipe", indexPath.row,
                        indexPath.section));
        return false;
    }
    return tap(cell->deleteConfirmationButton()) && settle();
}

std::vector<std::string> UiDriver::visibleRowTexts(const std::shared_ptr<ui::TableView>& table) const
{
    std::vector<std::string> texts;
    if (table) {
        for (const auto& cell : table->visibleCells()) {
            texts.push_back(cell->matchText());
        }
    }
    return texts;
}

bool UiDriver::tapItem(const std::shared_ptr<ui::CollectionView>& collection, const ui::IndexPath& indexPath)
{
    if (!collection) {
        fail("tapItem: no collection view");
        return false;
    }
    settle();
    // The layout attributes serve twice: their absence shows that there is no such item, and their
    // frame tells where to scroll.
    const std::optional<ui::CollectionViewLayoutAttributes> a = collection->layoutAttributesForItem(indexPath);
    if (!a) {
        fail(fw::format("tapItem: %s has no item %zu in section %zu", collection->describe().c_str(), indexPath.item(),
                        indexPath.section));
        return false;
    }
    if (!scrollToShow("tapItem", collection, a->frame)) {
        return false;
    }
    const std::shared_ptr<ui::CollectionViewCell> cell = collection->cellForItem(indexPath);
    if (!cell) {
        fail(fw::format("tapItem: item %zu of section %zu shows no cell", indexPath.item(), indexPath.section));
        return false;
    }
    const std::optional<Reached> at = reach("tapItem", cell, std::nullopt);
    return at && touch(*at, {}, 0, 0, 1) && settle();
}

std::vector<ui::IndexPath> UiDriver::visibleItems(const std::shared_ptr<ui::CollectionView>& collection) const
{
    return collection ? collection->indexPathsForVisibleItems() : std::vector<ui::IndexPath>{};
}

// Turns one column by dragging it a whole number of row heights from its centre, then checks where
// it stopped. A row that is already selected succeeds without a touch.
bool UiDriver::pickRow(const std::shared_ptr<ui::PickerView>& picker, size_t component, size_t row)
{
    if (!picker) {
        fail("pickRow: no picker");
        return false;
    }
    settle();
    if (component >= picker->numberOfComponents() || row >= picker->numberOfRowsInComponent(component)) {
        fail(fw::format("pickRow: %s has no row %zu in component %zu", picker->describe().c_str(), row, component));
        return false;
    }
    const long rows = static_cast<long>(row) - picker->selectedRowInComponent(component);
    if (rows == 0) {
        return true;
    }
    const ui::Rect column = picker->rectForComponent(component);
    const ui::Point start{column.midX(), column.midY()};
    const std::optional<Reached> at = reach("pickRow", picker, start);
    if (!at) {
        return false;
    }
    // Up by whole rows brings the later rows into the band.
    const double dy = -static_cast<double>(rows) * picker->rowHeightForComponent(component);
    // From row 2 to row 5 with rows 44 high, dy is -132 and the path has ceil(6.6) = 7 steps of
    // nearly 19 points.
    const size_t steps = std::max<size_t>(2, static_cast<size_t>(std::ceil(std::fabs(dy) / kStepPoints)));
    std::vector<ui::Point> path;
    for (size_t i = 1; i <= steps; ++i) {
        path.push_back({start.x, start.y + dy * static_cast<double>(i) / static_cast<double>(steps)});
    }
    // A repeated last point holds the finger still before it lifts, so the column gets no speed to
    // carry it past the row.
    path.push_back(path.back());
    touch(*at, path, 0, kStepSeconds, 1);
    settle();
    // The selected row decides the result; what touch() and settle() returned is not looked at.
    if (picker->selectedRowInComponent(component) != static_cast<int64_t>(row)) {
        fail(fw::format("pickRow: component %zu of %s stopped at row %lld, not %zu", component,
                        picker->describe().c_str(), static_cast<long long>(picker->selectedRowInComponent(component)),
                        row));
        return false;
    }
    return true;
}

// Unlike the scroll view's overload, n is a number of pages to turn from here: positive goes
// forward, negative goes back, and zero succeeds without a touch.
bool UiDriver::swipeToPage(const std::shared_ptr<ui::PageViewController>& pages, long n)
{
    if (!pages) {
        fail("swipeToPage: no page view controller");
        return false;
    }
    const std::shared_ptr<ui::ScrollView> view = pages->scrollView();
    for (long i = 0; i < std::labs(n); ++i) {
        // Declared without a reference, this is a copy of the list, so the comparison after the
        // fling sees the old controllers against the new ones.
        const auto before = pages->viewControllers();
        const double dx = (n > 0 ? -1 : 1) * view->bounds().width() * kReach;
        if (!flingBy(view, {dx, 0}, 800) || !advance(ui::ScrollView::kScrollAnimationSeconds)) {
            return false;
        }
        if (pages->viewControllers() == before) {
            fail(fw::format("swipeToPage: the page view controller did not move %s", n > 0 ? "forward" : "back"));
            return false;
        }
    }
    return true;
}

} // namespace fw::uidriver
