// The drop-down menus as the content screens open them under a button: the
// height they take, the fade and slide on the clock, a row chosen by a tap,
// the filter menus' icons, and the no-cloud-PC banner.
#include <memory>
#include <string>
#include <vector>

#include "app_log.h"
#include "browse_fixture.h"
#include "fw_ui_table.h"
#include "vql_drop_down_view.h"
#include "vql_filter_cell.h"
#include "vql_filter_view.h"
#include "vql_no_cloud_pc_info_panel.h"

namespace browse_test {
namespace {

struct RecordingMenuDelegate : VQLDropDownViewDelegate {
    void dropDownCellSelected(int64_t row) override { rows.push_back(row); }
    std::vector<int64_t> rows;
};

std::vector<std::string> rowsOf(size_t n)
{
    std::vector<std::string> rows;
    for (size_t i = 0; i < n; ++i) {
        rows.push_back("Row " + std::to_string(i));
    }
    return rows;
}

class DropDownTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        button_ = fw::ui::create<fw::ui::Button>();
        button_->setFrame(fw::ui::Rect::make(20, 64, 160, 40));
        button_->setTitle(std::string("Date"), fw::ui::ControlState::normal);
        root_->view()->addSubview(button_);
    }
    // A menu hung under the button, as the content screens build it.
    template <class Menu, class... Extra>
    std::shared_ptr<Menu> hang(size_t rows, double available, int32_t animation, Extra... extra)
    {
        auto menu = Menu::initWithArrayData(rowsOf(rows), 44.0, available, 0, 0, 0, button_, animation, 0.5, 0.3,
                                            extra...);
        menu->delegate = delegate_;
        root_->view()->addSubview(menu->view());
        return menu;
    }

    std::shared_ptr<fw::ui::Button> button_;
    std::shared_ptr<RecordingMenuDelegate> delegate_ = std::make_shared<RecordingMenuDelegate>();
};

// The menu takes every row that fits in the height less 50, and none at all
// (never a negative height) when less than that is left.
TEST_F(DropDownTest, MenuTakesTheWholeRowsThatFit)
{
    struct Case {
        size_t rows;
        double available;
        double height;
        size_t shownRows;
        bool scrolls;
    };
    const std::vector<Case> cases{
        {5, 300, 220, 5, false},
        {10, 300, 220, 5, true},
        {3, 40, 0, 0, false},
        {3, 0, 0, 0, false},
        {3, -200, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " in " + std::to_string(c.available));
        auto menu = hang<VQLDropDownView>(c.rows, c.available, VQLDropDownView::kFade);
        EXPECT_EQ(menu->heightTableView(), c.height);
        EXPECT_EQ(menu->view()->frame(), fw::ui::Rect::make(20, 104, 160, c.height));
        EXPECT_EQ(menu->uiTableView()->frame().height(), c.height);
        menu->openAnimation();
        driver_.advance(0.5);
        EXPECT_EQ(driver_.visibleRowTexts(menu->uiTableView()).size(), c.shownRows);
        if (c.shownRows > 0) {
            EXPECT_EQ(menu->uiTableView()->contentSize().height > c.height, c.scrolls);
        }
        menu->view()->removeFromSuperview();
    }
}

// A tap on a row tells the delegate its index; the menu stays open until its
// owner closes it.
TEST_F(DropDownTest, TappedRowReachesTheDelegate)
{
    auto menu = hang<VQLDropDownView>(4, 400, VQLDropDownView::kFadeAndSlide);
    EXPECT_TRUE(menu->view()->isHidden());
    menu->toggleMenu();
    driver_.advance(0.5);
    snapshot("drop_down_open.png");
    EXPECT_EQ(driver_.visibleRowTexts(menu->uiTableView()),
              (std::vector<std::string>{"Row 0", "Row 1", "Row 2", "Row 3"}));
    ASSERT_TRUE(driver_.tapRow(menu->uiTableView(), fw::ui::IndexPath::forRow(2, 0)));
    EXPECT_EQ(delegate_->rows, std::vector<int64_t>{2});
    EXPECT_TRUE(menu->isVisible());
}

// A slide grows the table from one point to its height; a second toggle while
// it closes closes it again, and it is hidden once the closing time passed.
TEST_F(DropDownTest, SlideOpensFromOnePointAndClosesOnTheClock)
{
    auto menu = hang<VQLDropDownView>(4, 400, VQLDropDownView::kSlide);
    EXPECT_EQ(menu->uiTableView()->frame().height(), 1.0);
    menu->toggleMenu();
    EXPECT_EQ(menu->uiTableView()->frame().height(), 176.0);
    driver_.advance(0.5);
    menu->toggleMenu();
    EXPECT_EQ(menu->uiTableView()->frame().height(), 1.0);
    driver_.advance(0.1);
    EXPECT_TRUE(menu->isVisible());
    menu->toggleMenu(); // still counts as shown: closes again
    EXPECT_EQ(menu->uiTableView()->frame().height(), 1.0);
    driver_.advance(0.25);
    EXPECT_FALSE(menu->isVisible());
    driver_.advance(0.1);
    EXPECT_FALSE(menu->isVisible());
}

// A fade ends at alpha 0 and the hidden view.
TEST_F(DropDownTest, FadeClosesToNothing)
{
    auto menu = hang<VQLDropDownView>(2, 400, VQLDropDownView::kFade);
    menu->openAnimation();
    driver_.advance(0.5);
    EXPECT_EQ(menu->view()->alpha(), 1.0);
    menu->closeAnimation();
    EXPECT_EQ(menu->view()->alpha(), 0.0);
    driver_.advance(0.3);
    EXPECT_TRUE(menu->view()->isHidden());
}

// The owner drops a closing menu for a new one: the pending hide finds it gone
// and does nothing (ASan watches the freed menu).
TEST_F(DropDownTest, MenuReleasedWhileClosingIsNotTouched)
{
    std::weak_ptr<VQLDropDownView> gone;
    {
        auto menu = hang<VQLDropDownView>(2, 400, VQLDropDownView::kFadeAndSlide);
        menu->openAnimation();
        menu->closeAnimation();
        menu->view()->removeFromSuperview();
        gone = menu;
    }
    fw::ui::Animator::shared().finishAll();
    EXPECT_TRUE(gone.expired());
    driver_.advance(1.0);
}

// Row 0 never has an icon; the year row of a month's entries leads back, the
// other rows lead on; the sort menu has none.
TEST_F(DropDownTest, FilterMenuIconsByTypeAndRow)
{
    auto icons = [](const std::shared_ptr<fw::ui::TableViewCell>& c) {
        auto cell = std::dynamic_pointer_cast<VQLFilterCell>(c);
        EXPECT_TRUE(cell);
        if (!cell) {
            return std::string("?");
        }
        // An icon taken out of the row counts as not shown.
        auto shown = [](const std::weak_ptr<fw::ui::Button>& icon) {
            auto b = icon.lock();
            return b && b->superview() && !b->isHidden();
        };
        return std::string(shown(cell->filterBackIcon) ? "B" : "-") + (shown(cell->filterNextIcon) ? "N" : "-");
    };
    const std::vector<std::pair<int32_t, std::vector<std::string>>> cases{
        {VQLFilterView::kSort, {"--", "--", "--"}},
        {VQLFilterView::kYears, {"--", "-N", "-N"}},
        {VQLFilterView::kMonths, {"--", "-N", "-N"}},
        {VQLFilterView::kMonthEntries, {"--", "B-", "-N"}},
    };
    for (const auto& [type, expected] : cases) {
        SCOPED_TRACE(type);
        auto menu = hang<VQLFilterView>(3, 400, VQLDropDownView::kFadeAndSlide, type);
        EXPECT_EQ(menu->fiterType(), type);
        menu->openAnimation();
        driver_.advance(0.5);
        auto table = menu->uiTableView();
        std::vector<std::string> seen;
        for (size_t row = 0; row < 3; ++row) {
            seen.push_back(icons(table->cellForRow(fw::ui::IndexPath::forRow(row, 0))));
        }
        EXPECT_EQ(seen, expected);
        if (type == VQLFilterView::kMonthEntries) {
            snapshot("filter_menu_month.png");
        }
        menu->view()->removeFromSuperview();
    }
}

// A row reused at another place gets the icon of its new place.
TEST_F(DropDownTest, ReusedFilterRowGetsItsIconBack)
{
    auto menu = hang<VQLFilterView>(12, 300, VQLDropDownView::kFade, VQLFilterView::kMonths);
    menu->openAnimation();
    driver_.advance(0.5);
    auto table = menu->uiTableView();
    // Row by row, so the first row's cell comes back for the row entering.
    for (int step = 1; step <= 7; ++step) {
        ASSERT_TRUE(driver_.scroll(table, fw::ui::Point{0, 44.0 * step}));
        for (const std::shared_ptr<fw::ui::TableViewCell>& c : table->visibleCells()) {
            auto cell = std::dynamic_pointer_cast<VQLFilterCell>(c);
            ASSERT_TRUE(cell);
            auto next = cell->filterNextIcon.lock();
            EXPECT_TRUE(next && next->superview() && !next->isHidden()) << cell->titleLabel.lock()->text();
        }
    }
}

class NoCloudPCPanelTest : public BrowseTest {};

// The banner spans the screen as the user holds it and keeps its place.
TEST_F(NoCloudPCPanelTest, PanelSpansTheScreenAsHeld)
{
    auto panel = VQLNoCloudPCInfoPanel::initWithPosition({0, 64});
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->frame().width(), 375.0);
    EXPECT_EQ(panel->frame().origin, (fw::ui::Point{0, 64}));
    EXPECT_EQ(panel->noCloudPCMessage.lock()->text(),
              fw::Bundle::mainBundle()->localizedString("STRING_NO_CLOUD_PC_MESSAGE"));
    root_->view()->addSubview(panel);
    driver_.settle();
    snapshot("no_cloud_pc_panel.png");

    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeLeft));
    EXPECT_EQ(VQLNoCloudPCInfoPanel::init()->frame().width(), 667.0);
}

// The more button asks the application delegate for the set-up page; without
// the delegate it is only logged.
TEST_F(NoCloudPCPanelTest, MoreButtonAsksForTheSetUpPage)
{
    auto panel = VQLNoCloudPCInfoPanel::initWithPosition({0, 64});
    root_->view()->addSubview(panel);
    driver_.settle();
    ASSERT_TRUE(driver_.tap(panel->moreButton.lock()));
    EXPECT_NE(app_log::textForTesting().find("no application delegate to show the PC set-up page"),
              std::string::npos);
}

} // namespace
} // namespace browse_test
