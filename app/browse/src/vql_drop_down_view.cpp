/*
 * Drives a drop-down list that hangs below a reference view and opens or closes by sliding, fading
 * or both. The factory builds the menu with its frame and shadow, viewDidLoad puts a table inside
 * and leaves the whole view hidden, and toggleMenu picks the opening or closing animation from
 * that hidden flag. The table asks the menu itself for rows and cells, and a tap goes out to the
 * delegate as a row number. A shared_ptr has to own the menu before its view loads, since the
 * table and the animations reach it through shared_from_this.
 */
#include "vql_drop_down_view.h"

#include <cmath>

#include "fw_queue.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace browse {

// Only whole rows are shown when the list is too long. With 44-high cells and 100 left after the
// reserve, five rows need 220, floor(100 / 44) gives 2, and the height is 88. An empty list gets
// 0.
double dropDownHeight(size_t rows, double cellHeight, double available)
{
    const double avail = available - VQLDropDownView::kHeightReserve;
    const double all = cellHeight * static_cast<double>(rows);
    if (all <= avail) {
        return all;
    }
    // A small or turning view leaves less than the reserve: no row fits, and
    // the menu is empty rather than of a negative height.
    if (cellHeight <= 0 || avail <= 0) {
        return 0;
    }
    return cellHeight * std::floor(avail / cellHeight);
}

} // namespace browse

std::shared_ptr<VQLDropDownView> VQLDropDownView::initWithArrayData(std::vector<std::string> rows, double cellHeight,
                                                                    double height, double paddingTop,
                                                                    double paddingLeft, double paddingRight,
                                                                    const std::shared_ptr<View>& refView,
                                                                    int32_t animation, double openTime,
                                                                    double closeTime)
{
    // Construction and build are separate steps because shared_from_this works only once a
    // shared_ptr owns the object, and build already calls view().
    std::shared_ptr<VQLDropDownView> menu(new VQLDropDownView());
    menu->build(std::move(rows), cellHeight, height, paddingTop, paddingLeft, paddingRight, refView, animation,
                openTime, closeTime);
    return menu;
}

VQLDropDownView::~VQLDropDownView() = default;

void VQLDropDownView::build(std::vector<std::string> rows, double cellHeight, double height, double paddingTop,
                            double paddingLeft, double paddingRight, const std::shared_ptr<View>& refView,
                            int32_t animation, double openTime, double closeTime)
{
    // The fields that viewDidLoad reads are all assigned before the first view() call further
    // down; keep that order when adding one.
    arrayData_ = std::move(rows);
    heightOfCell_ = cellHeight;
    refView_ = refView;
    paddingTop_ = paddingTop;
    paddingLeft_ = paddingLeft;
    paddingRight_ = paddingRight;
    heightTableView_ = browse::dropDownHeight(arrayData_.size(), cellHeight, height);
    open_ = openTime;
    close_ = closeTime;
    // Known before the view loads, so the table starts closed for a slide.
    animationType_ = animation;
    const Rect ref = refView ? refView->frame() : Rect{};
    auto menuView = view();
    // The menu starts below the reference view's lower edge. For a view at (10, 20) sized 100 by
    // 30, with paddings top 2, left 5 and right 8, the frame is at (5, 52) and 108 wide: the left
    // padding shifts the menu without widening it.
    menuView->setFrame(Rect::make(ref.minX() - paddingLeft_, ref.minY() + ref.height() + paddingTop_,
                                  ref.width() + paddingRight_, heightTableView_));
    auto layer = menuView->layer();
    layer->setShadowColor(Color::blackColor());
    layer->setShadowOffset(Size{5.0, 5.0});
    layer->setShadowOpacity(1.0);
    layer->setShadowRadius(5.0);
}

void VQLDropDownView::viewDidLoad()
{
    ViewController::viewDidLoad();
    const double width = (refView_ ? refView_->frame().width() : 0) + paddingRight_;
    const bool fades = animationType_ == kFade || animationType_ == kFadeAndSlide;
    uiTableView_ = create<TableView>(TableViewStyle::plain);
    // A pure slide starts from the closed height so that there is something to open; with a fade
    // the table has its full height from the start.
    uiTableView_->setFrame(Rect::make(0, 0, width, fades ? heightTableView_ : kClosedTableHeight));
    uiTableView_->setDataSource(std::dynamic_pointer_cast<TableViewDataSource>(shared_from_this()));
    uiTableView_->setDelegate(std::dynamic_pointer_cast<TableViewDelegate>(shared_from_this()));
    setTableViewStyle();
    view()->addSubview(uiTableView_);
    view()->setHidden(true);
    if (fades) {
        view()->setAlpha(1.0);
    }
}

void VQLDropDownView::setTableViewStyle()
{
    // The platform offers no separator inset here: only the indicator.
    uiTableView_->setShowsVerticalScrollIndicator(true);
}

// Changes the table alone. The surrounding view keeps the full frame from build, so a slide moves
// just the table's lower edge.
void VQLDropDownView::setTableHeight(double height)
{
    Rect frame = uiTableView_->frame();
    frame.size.height = height;
    uiTableView_->setFrame(frame);
}

void VQLDropDownView::openAnimation()
{
    // Shown before the animation starts, as a hidden view would animate unseen.
    view()->setHidden(false);
    std::weak_ptr<VQLDropDownView> weak = std::static_pointer_cast<VQLDropDownView>(shared_from_this());
    View::animate(open_, 0, AnimationOptions{.curve = AnimationCurve::linear}, [weak] {
        auto menu = weak.lock();
        if (!menu) {
            return;
        }
        // The two tests are independent, so kFadeAndSlide passes both and changes height and alpha
        // in one animation.
        if (menu->animationType_ == kSlide || menu->animationType_ == kFadeAndSlide) {
            menu->setTableHeight(menu->heightTableView_);
        }
        if (menu->animationType_ == kFade || menu->animationType_ == kFadeAndSlide) {
            menu->view()->setAlpha(1.0);
        }
    });
}

// Reverses the opening, but the view is hidden only by the delayed step, which waits as long as
// the animation lasts; hiding at once would cut the animation off. Until then isVisible still
// answers true.
void VQLDropDownView::closeAnimation()
{
    std::weak_ptr<VQLDropDownView> weak = std::static_pointer_cast<VQLDropDownView>(shared_from_this());
    View::animate(close_, 0, AnimationOptions{.curve = AnimationCurve::linear}, [weak] {
        auto menu = weak.lock();
        if (!menu) {
            return;
        }
        if (menu->animationType_ == kSlide || menu->animationType_ == kFadeAndSlide) {
            menu->setTableHeight(kClosedTableHeight);
        }
        if (menu->animationType_ == kFade || menu->animationType_ == kFadeAndSlide) {
            menu->view()->setAlpha(0.0);
        }
    });
    // The menu may be gone by then (its owner built a new one): the delayed
    // step holds it weakly and does nothing.
    fw::dispatch::after(close_, fw::dispatch::mainQueue(), [weak] {
        if (auto menu = weak.lock()) {
            menu->hideView();
        }
    });
}

void VQLDropDownView::toggleMenu()
{
    if (view()->isHidden()) {
        openAnimation();
    } else {
        closeAnimation();
    }
}

void VQLDropDownView::hideView()
{
    view()->setHidden(true);
}

bool VQLDropDownView::isVisible()
{
    return !view()->isHidden();
}

size_t VQLDropDownView::numberOfRowsInSection(TableView&, size_t)
{
    return arrayData_.size();
}

std::optional<double> VQLDropDownView::heightForRowAtIndexPath(TableView&, const IndexPath&)
{
    return heightOfCell_;
}

std::shared_ptr<TableViewCell> VQLDropDownView::cellForRowAtIndexPath(TableView& table, const IndexPath& indexPath)
{
    static const std::string kIdentifier = "Cell";
    std::shared_ptr<TableViewCell> cell = table.dequeueReusableCell(kIdentifier);
    // Colours and the selection background are set once per cell, as they are the same for each
    // row.
    if (!cell) {
        cell = create<TableViewCell>(TableViewCellStyle::defaultStyle, kIdentifier);
        cell->setSelectionStyle(TableViewCellSelectionStyle::blue);
        cell->setBackgroundColor(Color::whiteColor());
        cell->textLabel()->setTextColor(Color::colorWithRed(0.38, 0.38, 0.38, 1.0));
        cell->textLabel()->setHighlightedTextColor(Color::whiteColor());
        auto selected = create<View>();
        selected->setBackgroundColor(Color::colorWithRed(0.973, 0.498, 0.286, 1.0));
        cell->setSelectedBackgroundView(selected);
    }
    // Set on each call, because a reused cell still has the text of its former row. A row past the
    // end of the array shows blank.
    cell->textLabel()->setText(indexPath.row < arrayData_.size() ? arrayData_[indexPath.row] : std::string());
    return cell;
}

void VQLDropDownView::didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath)
{
    // The delegate is held weakly: with no listener left the tap has no effect. The menu does not
    // close itself here.
    if (auto listener = delegate.lock()) {
        listener->dropDownCellSelected(static_cast<int64_t>(indexPath.row));
    }
}
