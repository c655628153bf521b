// The content screens' date filter and sort order: the two drop-down menus
// under the filter bar's buttons, the year and month lists built from the
// loaded months, the bar that slides with the scroll direction, and the two
// navigation-bar colour schemes.
#include <algorithm>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_gestures.h"
#include "vql_analytics_manager.h"
#include "vql_event_reporter.h"
#include "vql_filter_button.h"
#include "vql_filter_view.h"
#include "vql_scene_handler.h"
#include "vql_view_controller.h"

using namespace fw::ui;

namespace {

// The raw entry for photos without a date. dateFilterString keeps this value, while menus and
// buttons show its translation, so comparisons must use the right one of the two.
constexpr const char* kUnknown = "unknown";

std::string text(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// Closes the menu but keeps the object; dropMenu is what removes its view and lets it go.
void closeMenu(const std::shared_ptr<VQLFilterView>& menu)
{
    if (menu && menu->isVisible()) {
        menu->closeAnimation();
    }
}

void dropMenu(std::shared_ptr<VQLFilterView>& menu)
{
    if (menu) {
        menu->view()->removeFromSuperview();
        menu.reset();
    }
}

} // namespace

void VQLViewController::initDateFilter()
{
    // From here on dateFilterString holds one of four forms: the translated text for any date,
    // kUnknown, a year of 4 characters, or a year and month of 6. The menu code tells them apart
    // by value and length.
    dateFilterString = text("STRING_ANY_DATE");
    if (auto button = dateFilterButton.lock()) {
        button->setEnabled(true);
        button->setTitle(dateFilterString, ControlState::normal);
    }
}

void VQLViewController::initSortFilter()
{
    sortTypeArray = {text("STRING_NEW_TO_OLD"), text("STRING_OLD_TO_NEW")};
    // Matches the first entry of sortTypeArray, so the button's title and the order agree from the
    // start.
    sortFilter = 0;
    if (auto button = sortFilterButton.lock()) {
        button->setTitle(getSortByString(0), ControlState::normal);
    }
}

std::string VQLViewController::getSortByString(int32_t sort) const
{
    switch (sort) {
    case 0:
        return text("STRING_NEW_TO_OLD");
    case 1:
        return text("STRING_OLD_TO_NEW");
    case 2:
        return "A to Z";
    default:
        return "Z to A";
    }
}

// Maps a menu row to a sort number by its text and not its position, so the entries may be
// reordered without changing their meaning. A row past the end falls back to 0, newest first.
int32_t VQLViewController::getSortByByIndex(size_t row) const
{
    if (row >= sortTypeArray.size()) {
        return 0;
    }
    const std::string& entry = sortTypeArray[row];
    if (entry == text("STRING_NEW_TO_OLD")) {
        return 0;
    }
    if (entry == text("STRING_OLD_TO_NEW")) {
        return 1;
    }
    return entry == "A to Z" ? 2 : 3;
}

void VQLViewController::initDateFilterList(std::vector<std::string> dateFilters)
{
    // Built here on the load thread into lists of its own: an open menu
    // reads the screen's lists on the main thread.
    std::vector<std::string> years;
    // Kept as a list of pairs, not a sorted map, so years and months stay in the order in which
    // the entries came. For 202403, 202401, 202312 the result is 2024 with 03 and 01, then 2023
    // with 12.
    std::vector<std::pair<std::string, std::vector<std::string>>> months;
    bool hasUnknown = false;
    for (const std::string& entry : dateFilters) {
        if (entry == kUnknown) {
            hasUnknown = true;
            continue;
        }
        // Shorter entries cannot hold a 4-character year and a 2-character month; skipping them
        // also keeps the substr calls below within the string.
        if (entry.size() < 6) {
            VQLLOG("date filter entry \"%s\" is not a month; skipped", entry.c_str());
            continue;
        }
        const std::string year = entry.substr(0, 4);
        const std::string month = entry.substr(4);
        auto known = std::find_if(months.begin(), months.end(), [&](const auto& m) { return m.first == year; });
        if (known == months.end()) {
            years.push_back(year);
            months.push_back({year, {month}});
        } else {
            known->second.push_back(month);
        }
    }
    // Added after the loop, so the row for undated photos is last among the years wherever it
    // stood in the input.
    if (hasUnknown) {
        years.push_back(text("STRING_UNKNOWN"));
    }
    onMain([dateFilters = std::move(dateFilters), years = std::move(years), months = std::move(months)](
               VQLViewController& s) mutable {
        s.dateFilterArray = std::move(dateFilters);
        s.yearFilterArray = std::move(years);
        s.monthFilterList = std::move(months);
        // Set together with the lists; until then updateFilterButton leaves the date button's
        // title alone.
        s.dateFilterListSet_ = true;
        s.updateFilterButton();
    });
}

// A year that is not in the list gives an empty result, so its menu would hold only the row for
// any date.
std::vector<std::string> VQLViewController::monthsOf(const std::string& year) const
{
    for (const auto& [y, months] : monthFilterList) {
        if (y == year) {
            return months;
        }
    }
    return {};
}

std::string VQLViewController::dateButtonTitle() const
{
    return dateFilterString == kUnknown ? text("STRING_UNKNOWN") : dateFilterString;
}

void VQLViewController::showSortMenu()
{
    closePopover();
    // The old menu is thrown away and built anew each time, so it takes the current entries and
    // the current height of the list, or of the whole view when there is no list.
    dropMenu(sortMenu_);
    auto button = sortFilterButton.lock();
    auto collection = collectionView();
    if (!button) {
        return;
    }
    const double available = collection ? collection->frame().height() : view()->frame().height();
    sortMenu_ = VQLFilterView::initWithArrayData(sortTypeArray, kMenuRowHeight, available, 0, 0, 0, button,
                                                 VQLDropDownView::kSlide, kMenuOpenSeconds, kMenuCloseSeconds,
                                                 VQLFilterView::kSort);
    sortMenu_->delegate = std::static_pointer_cast<VQLViewController>(shared_from_this());
    view()->addSubview(sortMenu_->view());
    sortMenu_->openAnimation();
}

void VQLViewController::showDateFilterMenu()
{
    closePopover();
    if (dateMenu_) {
        dateMenu_->closeAnimation();
        // Removes the old menu's view before dateMenu_ is replaced; otherwise that view would stay
        // on the screen with nothing here left to take it away.
        dropMenu(dateMenu_);
    }
    auto button = dateFilterButton.lock();
    if (!button) {
        return;
    }
    const std::string anyDate = text("STRING_ANY_DATE");
    std::vector<std::string> rows{anyDate};
    int32_t type = 0;
    // Tested before the lengths, because the translated text for any date may itself be 4 or 6
    // bytes long and would then pass for a year or a month.
    if (dateFilterString == anyDate || dateFilterString == kUnknown) {
        type = VQLFilterView::kYears;
        rows.insert(rows.end(), yearFilterArray.begin(), yearFilterArray.end());
    } else if (dateFilterString.size() == 4) {
        type = VQLFilterView::kMonths;
        const std::vector<std::string> months = monthsOf(dateFilterString);
        rows.insert(rows.end(), months.begin(), months.end());
    } else if (dateFilterString.size() == 6) {
        type = VQLFilterView::kMonthEntries;
        // With a month such as 202403 chosen, the menu offers any date and 2024, which is the way
        // back to that year's months.
        rows.push_back(dateFilterString.substr(0, 4));
    } else {
        return; // a value of an unexpected length opens no menu
    }
    button->setTitle(dateButtonTitle(), ControlState::normal);
    dateMenu_ = VQLFilterView::initWithArrayData(rows, kMenuRowHeight, view()->frame().height(), 0, 0, 0, button,
                                                 VQLDropDownView::kFadeAndSlide, kMenuOpenSeconds,
                                                 kMenuCloseSeconds, type);
    dateMenu_->delegate = std::static_pointer_cast<VQLViewController>(shared_from_this());
    view()->addSubview(dateMenu_->view());
    dateMenu_->openAnimation();
}

// A row number means nothing by itself: the menu that is visible decides which list it belongs to,
// and the sort menu is asked first. With neither visible the call does nothing.
void VQLViewController::dropDownCellSelected(int64_t row)
{
    if (sortMenu_ && sortMenu_->isVisible()) {
        VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("sort_filter_click"), std::nullopt,
                                                                  std::nullopt);
        sortFilter = getSortByByIndex(static_cast<size_t>(std::max<int64_t>(row, 0)));
        updateFilterButton();
        reloadContent();
        showSortMenu();
        sortMenu_->closeAnimation();
        return;
    }
    if (!dateMenu_ || !dateMenu_->isVisible()) {
        return;
    }
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("date_filter_click"), std::nullopt,
                                                              std::nullopt);
    const std::vector<std::string>& rows = dateMenu_->arrayData();
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) {
        return;
    }
    // A copy, so the text does not depend on the menu, which showDateFilterMenu drops and replaces
    // further down.
    const std::string entry = rows[static_cast<size_t>(row)];
    const std::string anyDate = text("STRING_ANY_DATE");
    if (entry == anyDate) {
        dateFilterString = anyDate;
        dateMenu_->closeAnimation();
    } else if (entry == text("STRING_UNKNOWN")) {
        dateFilterString = kUnknown;
        dateMenu_->closeAnimation();
    } else {
        // The any-date text is cleared before the length test, since a translation of 4 bytes
        // would be taken for a year and have the entry appended to it.
        if (dateFilterString == anyDate) {
            dateFilterString.clear();
        }
        // From any date, picking 2024 stores 2024 and opens its months; picking 03 then makes
        // 202403 and closes the menu. From 202403, picking 2024 replaces the value and shows the
        // months again.
        if (dateFilterString.size() == 4) {
            dateFilterString += entry; // a month of the chosen year
            dateMenu_->closeAnimation();
        } else {
            dateFilterString = entry; // a year: on to its months
            showDateFilterMenu();
        }
    }
    if (auto button = dateFilterButton.lock()) {
        button->setTitle(dateButtonTitle(), ControlState::normal);
    }
    // Also reached after a year alone was picked, so the list already narrows to that year while
    // its months are on offer.
    reloadContent();
}

void VQLViewController::dateFilterButtonTouchDown()
{
    VQLEventReporter::sendReport("filter_date", std::nullopt);
    if (dateMenu_ && dateMenu_->isVisible()) {
        dateMenu_->closeAnimation();
        return;
    }
    // A menu can be closed at any moment but opened only when nothing is loading, since a load can
    // replace the lists the menu is built from.
    if (!isLoading()) {
        showDateFilterMenu();
    }
}

void VQLViewController::sortFilterButtonTouchDown()
{
    if (sortMenu_ && sortMenu_->isVisible()) {
        sortMenu_->closeAnimation();
        return;
    }
    if (!isLoading()) {
        showSortMenu();
    }
}

void VQLViewController::updateFilterButton()
{
    // An empty sortTypeArray means that initSortFilter has not run, and the button then keeps the
    // title it has.
    if (auto sort = sortFilterButton.lock(); sort && !sortTypeArray.empty()) {
        sort->setTitle(getSortByString(sortFilter), ControlState::normal);
    }
    if (auto date = dateFilterButton.lock(); date && dateFilterListSet_) {
        date->setTitle(dateButtonTitle(), ControlState::normal);
    }
}

void VQLViewController::updateFilterView(bool enabled)
{
    if (auto bar = filterView.lock()) {
        bar->setUserInteractionEnabled(enabled);
    }
    for (const auto& weak : {dateFilterButton, sortFilterButton}) {
        if (auto button = weak.lock()) {
            button->setEnabled(enabled);
        }
    }
}

void VQLViewController::hideFilterView()
{
    if (auto bar = filterView.lock()) {
        const Rect gone = bar->frame();
        const std::shared_ptr<View> parent = bar->superview();
        bar->removeFromSuperview();
        // The list takes the bar's place instead of leaving a blank band.
        auto collection = collectionView();
        if (collection && parent && collection->superview() == parent) {
            Rect frame = collection->frame();
            // Only a list lying wholly below the bar is moved. With the bar from 64 to 104 and a
            // list at 104 that is 500 high, the list ends at 64 with a height of 540, so its
            // bottom edge stays in place.
            if (frame.minY() >= gone.maxY()) {
                // The height is worked out first, because it needs the old top edge that the next
                // line overwrites.
                frame.size.height += frame.minY() - gone.minY();
                frame.origin.y = gone.minY();
                collection->setFrame(frame);
            }
        }
    }
    filterView.reset();
}

// A menu takes its size when it is built, so one that is open is built again for the new layout;
// closed menus are left alone.
void VQLViewController::orientationChanged()
{
    if (sortMenu_ && sortMenu_->isVisible()) {
        showSortMenu();
    }
    if (dateMenu_ && dateMenu_->isVisible()) {
        showDateFilterMenu();
    }
}

void VQLViewController::closePopover()
{
    closeMenu(sortMenu_);
    closeMenu(dateMenu_);
}

void VQLViewController::showPhotoColorToNavigationBar()
{
    VQLSceneHandler::setNavigationColor(navigationController());
}

void VQLViewController::showDefaultToNavigationBar()
{
    auto nav = navigationController();
    if (!nav) {
        return;
    }
    auto bar = nav->navigationBar();
    bar->setBarStyle(BarStyle::black);
    // nullopt takes away the bar's own tint, so the black style alone decides its colour.
    bar->setBarTintColor(std::nullopt);
}

void VQLViewController::scrollViewDidScroll(ScrollView& scrollView)
{
    if (refreshControl && refreshControl->isRefreshing()) {
        return;
    }
    auto bar = filterView.lock();
    auto pan = scrollView.panGestureRecognizer();
    if (!bar || !pan) {
        return;
    }
    // The velocity is that of the finger: positive when it moves down, which brings the bar back,
    // and negative when it moves up, which sends it away. Zero gives no direction, so nothing
    // changes.
    const double v = pan->velocityInView(scrollView.superview().get()).y;
    if (v == 0) {
        return;
    }
    const double top = scrollView.frame().minY();
    const double h = bar->frame().height();
    const Rect b = scrollView.bounds();
    std::weak_ptr<View> weakBar = bar;
    // The list's top edge tells whether the bar is out: equal to the bar's height when it is, 0
    // once it has gone. Testing it keeps the many calls of one scroll from starting the slide over
    // and over.
    if (v > 0 && top != h) {
        // For a bar 40 high and a list 600 high at 0, the list moves to 40 and shrinks to 560, so
        // its bottom edge does not move.
        scrollView.setFrame(Rect::make(b.minX(), h, b.width(), b.height() - h));
        // Shown before the slide begins, as the end of the outward slide may have hidden it and it
        // would otherwise move in unseen.
        bar->setHidden(false);
        View::animate(kFilterBarSlideSeconds, [weakBar] {
            if (auto filter = weakBar.lock()) {
                const Rect f = filter->frame();
                filter->setFrame(Rect::make(0, filter->bounds().minY(), f.width(), f.height()));
            }
        });
    } else if (v < 0 && top == h) {
        scrollView.setFrame(Rect::make(b.minX(), 0, b.width(), b.height() + h));
        View::animate(
            kFilterBarSlideSeconds,
            [weakBar] {
                if (auto filter = weakBar.lock()) {
                    const Rect f = filter->frame();
                    filter->setFrame(Rect::make(0, -2 * f.height(), f.width(), f.height()));
                }
            },
            [weakBar](bool) {
                // Slid away above the view it would be drawn over the status
                // bar: hidden until it slides back.
                if (auto filter = weakBar.lock(); filter && filter->frame().maxY() <= 0) {
                    filter->setHidden(true);
                }
            });
    }
}
