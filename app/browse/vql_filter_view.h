// The drop-down as the content screens' date-filter and sort menus: rows of
// VQLFilterCell with a back or a next icon by the menu's filter type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vql_drop_down_view.h"

class VQLFilterView : public VQLDropDownView {
public:
    // 0 sort menu, 1 years, 2 months of one year, 3 one month's entries whose
    // second row names the year (and leads back to its months).
    enum FilterType : int32_t { kSort = 0, kYears = 1, kMonths = 2, kMonthEntries = 3 };

    static std::shared_ptr<VQLFilterView>
    initWithArrayData(std::vector<std::string> rows, double cellHeight, double height, double paddingTop,
                      double paddingLeft, double paddingRight, const std::shared_ptr<fw::ui::View>& refView,
                      int32_t animation, double openTime, double closeTime, int32_t filterType);

    // Spelled so by every caller.
    int32_t fiterType() const { return filterType_; }
    void setFiterType(int32_t type) { filterType_ = type; }

    void setTableViewStyle() override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;

private:
    VQLFilterView() = default;
    int32_t filterType_ = kSort;
};
