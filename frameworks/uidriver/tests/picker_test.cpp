/*
 * Checks that a two-component picker asks its data source for rows within the counts it was given,
 * and that its delegate hears of selections made by a spin but not of those made in code. One
 * object serves as data source and delegate and logs both kinds of call. The test settles the
 * picker on a driver screen, then compares those logs with the picker's own state after selecting,
 * spinning and reloading.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_testing.h"

namespace picker_test {
namespace {

using namespace fw::ui;

// A country list that claims fewer rows than it has names, beside a wheel
// of 40 numbers; records every row asked and every selection heard.
class Countries : public PickerViewDataSource, public PickerViewDelegate {
public:
    std::vector<std::string> names{"Austria", "Belgium", "Chile", "Denmark", "Egypt"};
    // Two fewer than the names, so a request for row 3 or 4 would still get a title from names.at
    // and show up as a failed expectation, not as an exception.
    size_t claimed = 3;
    // Component first, then row: the reverse of the callbacks' arguments.
    std::set<std::pair<size_t, size_t>> asked;
    std::vector<std::pair<size_t, size_t>> selections;

    size_t numberOfComponentsInPickerView(PickerView&) override { return 2; }
    size_t numberOfRowsInComponent(PickerView&, size_t component) override { return component == 0 ? claimed : 40; }
    std::optional<std::string> titleForRow(PickerView&, size_t row, size_t component) override
    {
        asked.insert({component, row});
        return component == 0 ? names.at(row) : std::to_string(row);
    }
    std::optional<double> widthForComponent(PickerView&, size_t component) override
    {
        return component == 0 ? std::optional<double>(200) : std::nullopt;
    }
    void didSelectRow(PickerView&, size_t row, size_t component) override { selections.push_back({component, row}); }
};

TEST(PickerTest, RowsAreAskedOnlyWithinTheCountsAndASpinTellsTheDelegate)
{
    driver_testing::DriverScreen s;
    auto picker = create<PickerView>();
    auto data = std::make_shared<Countries>();
    picker->setFrame(Rect::make(0, 300, 320, PickerView::kDefaultHeight));
    picker->setDataSource(data);
    picker->setDelegate(data);
    s.window->addSubview(picker);
    s.window->makeKeyAndVisible();
    s.driver.settle();

    for (const auto& [component, row] : data->asked) {
        if (component == 0) {
            EXPECT_LT(row, 3u) << "no title past the count";
        } else {
            EXPECT_LE(row, 3u) << "only the rows the wheel shows";
        }
    }
    // Component 0 asks for 200 of the 320 and component 1 names no width, so it gets the remaining
    // 120.
    EXPECT_EQ(picker->rectForComponent(1), Rect::make(200, 0, 120, 216));

    picker->selectRow(7, 0, false);
    EXPECT_EQ(picker->selectedRowInComponent(0), 0) << "a row past the count is refused";
    picker->selectRow(1, 0, false);
    s.driver.settle();
    EXPECT_EQ(picker->selectedRowInComponent(0), 1);
    EXPECT_TRUE(data->selections.empty()) << "a selection in code tells no one";
    EXPECT_EQ(picker->viewForRowShown(1, 0)->frame().midY(), 108) << "the selected row in the centre";

    ASSERT_TRUE(s.driver.pickRow(picker, 0, 2));
    ASSERT_TRUE(s.driver.pickRow(picker, 1, 25));
    EXPECT_EQ(data->selections, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 25}}));
    for (const auto& [component, row] : data->asked) {
        EXPECT_LT(row, component == 0 ? 3u : 40u);
    }
    EXPECT_EQ(picker->viewForRowShown(25, 1)->matchText(), "25");
    s.driver.snapshotIfEnabled("picker.png");

    // Row 2 was picked above; with two rows left the last is row 1, so the selection has to move
    // there.
    data->claimed = 2;
    picker->reloadComponent(0);
    EXPECT_EQ(picker->selectedRowInComponent(0), 1) << "kept within the new count";
}

} // namespace
} // namespace picker_test
