/*
 * A variant of the drop-down menu whose rows can carry a back or next icon. Sizing, animation and
 * tap reporting come from the base class, while the cells and the table style are its own. The
 * filter type and the row's place together decide which icon a row shows.
 */
#include "vql_filter_view.h"

#include "vql_filter_cell.h"

using namespace fw::ui;

std::shared_ptr<VQLFilterView> VQLFilterView::initWithArrayData(std::vector<std::string> rows, double cellHeight,
                                                                double height, double paddingTop, double paddingLeft,
                                                                double paddingRight,
                                                                const std::shared_ptr<View>& refView,
                                                                int32_t animation, double openTime, double closeTime,
                                                                int32_t filterType)
{
    std::shared_ptr<VQLFilterView> menu(new VQLFilterView());
    // Set before build, because build calls view() and the type must be known by the time the
    // table asks for a row.
    menu->filterType_ = filterType;
    menu->build(std::move(rows), cellHeight, height, paddingTop, paddingLeft, paddingRight, refView, animation,
                openTime, closeTime);
    return menu;
}

void VQLFilterView::setTableViewStyle()
{
    // The platform's table draws its separators in its own grey.
    uiTableView_->setShowsVerticalScrollIndicator(true);
}

std::shared_ptr<TableViewCell> VQLFilterView::cellForRowAtIndexPath(TableView& table, const IndexPath& indexPath)
{
    // A cell of another class fails the cast and counts as no cell, so a new one is loaded.
    std::shared_ptr<VQLFilterCell> cell =
        std::dynamic_pointer_cast<VQLFilterCell>(table.dequeueReusableCell(VQLFilterCell::kNib));
    if (!cell) {
        cell = VQLFilterCell::fromNib();
        if (!cell) {
            // The table needs a cell for each row, so a failed load yields a blank one instead of
            // null.
            return create<TableViewCell>();
        }
        cell->setSelectionStyle(TableViewCellSelectionStyle::blue);
        cell->setBackgroundColor(Color::whiteColor());
        if (auto title = cell->titleLabel.lock()) {
            title->setTextColor(Color::colorWithRed(0.380, 0.380, 0.380, 1.0));
            title->setHighlightedTextColor(Color::whiteColor());
        }
        auto selected = create<View>();
        selected->setBackgroundColor(Color::colorWithRed(0.655, 0.655, 0.655, 1.0));
        cell->setSelectedBackgroundView(selected);
    }
    auto back = cell->filterBackIcon.lock();
    auto next = cell->filterNextIcon.lock();
    // Sort lists and the first row have no icon. In a kMonthEntries list row 0 is bare, row 1
    // shows back and row 2 onwards shows next; in the other types that are not kSort, next starts
    // at row 1.
    const bool plainRow = filterType_ == kSort || indexPath.row == 0;
    // Hidden rather than taken out of the cell: a reused row of another
    // place in the list needs its icon again.
    const bool showBack = !plainRow && filterType_ == kMonthEntries && indexPath.row == 1;
    const bool showNext = !plainRow && !showBack;
    if (back) {
        back->setHidden(!showBack);
    }
    if (next) {
        next->setHidden(!showNext);
    }
    cell->setNeedsLayout();
    if (auto title = cell->titleLabel.lock()) {
        title->setText(indexPath.row < arrayData_.size() ? arrayData_[indexPath.row] : std::string());
    }
    return cell;
}
