// A menu that drops down under a reference view (a navigation-bar or filter
// button): a plain table of text rows with a shadow, opened and closed with
// a fade, a slide or both on the platform clock, and a delegate told which
// row was chosen. The menu does not close itself on a choice; its owner
// does, and removes an old menu's view before it builds a new one. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_controller.h"
#include "fw_ui_table.h"
#include "fw_ui_view.h"

class VQLDropDownViewDelegate {
public:
    virtual ~VQLDropDownViewDelegate() = default;
    virtual void dropDownCellSelected(int64_t row) = 0;
};

class VQLDropDownView : public fw::ui::ViewController,
                        public fw::ui::TableViewDataSource,
                        public fw::ui::TableViewDelegate,
                        public VQLDropDownViewDelegate {
public:
    // 0 fade, 1 slide (the table grows from 1 point to full height), 2 both.
    enum Animation : int32_t { kFade = 0, kSlide = 1, kFadeAndSlide = 2 };
    static constexpr double kHeightReserve = 50.0;
    static constexpr double kClosedTableHeight = 1.0;

    // `height` is the height available; the menu takes as many whole rows as
    // fit in it less the reserve, never a negative height.
    static std::shared_ptr<VQLDropDownView>
    initWithArrayData(std::vector<std::string> rows, double cellHeight, double height, double paddingTop,
                      double paddingLeft, double paddingRight, const std::shared_ptr<fw::ui::View>& refView,
                      int32_t animation, double openTime, double closeTime);
    ~VQLDropDownView() override;

    void viewDidLoad() override;
    virtual void setTableViewStyle();

    void openAnimation();
    void closeAnimation();
    void toggleMenu();
    // Hides the menu's view; run `close` seconds after a close began.
    void hideView();
    // True while the view is not hidden, so a closing menu counts as shown.
    bool isVisible();
    void setIsVisible(bool visible) { isVisible_ = visible; }

    // The table's answers.
    size_t numberOfRowsInSection(fw::ui::TableView&, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(fw::ui::TableView&, const fw::ui::IndexPath&) override;
    std::optional<double> heightForHeaderInSection(fw::ui::TableView&, size_t) override { return 0.0; }
    std::optional<double> heightForFooterInSection(fw::ui::TableView&, size_t) override { return 0.0; }
    void didSelectRowAtIndexPath(fw::ui::TableView&, const fw::ui::IndexPath& indexPath) override;
    // The menu's own conformance to its delegate's role: nothing.
    void dropDownCellSelected(int64_t /*row*/) override {}

    double heightTableView() const { return heightTableView_; }
    double heightOfCell() const { return heightOfCell_; }
    int32_t animationType() const { return animationType_; }
    double openTime() const { return open_; }
    double closeTime() const { return close_; }
    const std::vector<std::string>& arrayData() const { return arrayData_; }
    std::shared_ptr<fw::ui::TableView> uiTableView() const { return uiTableView_; }

    std::weak_ptr<VQLDropDownViewDelegate> delegate;

protected:
    VQLDropDownView() = default;
    // Steps of the construction shared with the filter menu.
    void build(std::vector<std::string> rows, double cellHeight, double height, double paddingTop,
               double paddingLeft, double paddingRight, const std::shared_ptr<fw::ui::View>& refView,
               int32_t animation, double openTime, double closeTime);
    void setTableHeight(double height);

    std::shared_ptr<fw::ui::View> refView_;
    double paddingLeft_ = 0;
    double paddingTop_ = 0;
    double paddingRight_ = 0;
    double heightTableView_ = 0;
    int32_t animationType_ = kFade;
    std::shared_ptr<fw::ui::TableView> uiTableView_;
    double heightOfCell_ = 0;
    std::vector<std::string> arrayData_;
    double open_ = 0;
    double close_ = 0;
    bool isVisible_ = false;
};

namespace browse {
// The menu height for the rows in the available height (less the reserve):
// all rows when they fit, else the whole rows that fit, never below zero.
double dropDownHeight(size_t rows, double cellHeight, double available);
} // namespace browse
