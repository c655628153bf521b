/*
 * Renders a window at scale 1 and compares single pixels with colours and positions worked out by
 * hand from row, header and item sizes. Each test fills a table or a collection from a small data
 * source, lets the driver settle, drags or taps the view, and then draws the window. Both views
 * begin 20 pt down the window, so a content position becomes a pixel by taking off the scroll
 * offset and adding 20. Changing the counts, colours or sizes here can therefore move the numbers
 * the tests expect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_format.h"
#include "fw_testing.h"
#include "fw_ui_renderer.h"

namespace list_looks_test {
namespace {

using namespace fw::ui;
using fw::cg::Rgba;

// Each channel may differ by the tolerance, limit included; alpha is not compared. The slack
// absorbs rounding: 0.5 * 255 is 127.5, so a green of 127 or 128 matches an expected 128.
bool closeTo(const Rgba& p, int r, int g, int b, int tolerance = 6)
{
    return std::abs(p.red - r) <= tolerance && std::abs(p.green - g) <= tolerance && std::abs(p.blue - b) <= tolerance;
}

// Three sections of six 44 pt rows under 22 pt headers make 3 * (22 + 264) = 858 pt. A 600 pt
// table can thus scroll 258 pt, and the test's 100 pt drag stays inside that range.
class Settings : public TableViewDataSource, public TableViewDelegate {
public:
    size_t numberOfSectionsInTableView(TableView&) override { return 3; }
    size_t numberOfRowsInSection(TableView&, size_t) override { return 6; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override
    {
        // Null means no cell is free for reuse. A reused cell still holds its former row's
        // content, so text, detail and accessory are set after either path.
        auto cell = table.dequeueReusableCell("setting");
        if (!cell) {
            cell = create<TableViewCell>(TableViewCellStyle::value1, "setting");
        }
        cell->textLabel()->setText(fw::format("Setting %zu", p.row + 1));
        cell->detailTextLabel()->setText(p.row % 2 == 0 ? "On" : "Off");
        cell->setAccessoryType(p.row == 1   ? TableViewCellAccessoryType::checkmark
                               : p.row == 2 ? TableViewCellAccessoryType::detailDisclosureButton
                                            : TableViewCellAccessoryType::disclosureIndicator);
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, size_t section) override
    {
        return fw::format("Group %zu", section + 1);
    }
};

void snapshotIfAsked(const fw::uidriver::UiDriver& driver, const std::string& name)
{
    driver.snapshotIfEnabled(name);
}

// A settings list scrolled by a finger: the rows shift with the offset,
// the selected row shows its background, separators and headers show.
TEST(ListLooksTest, ATableShowsItsRowsWhereTheOffsetPutsThem)
{
    driver_testing::DriverScreen s;
    auto table = create<TableView>();
    auto data = std::make_shared<Settings>();
    table->setFrame(Rect::make(0, 20, 375, 600));
    table->setDataSource(data);
    table->setDelegate(data);
    s.window->addSubview(table);
    s.window->makeKeyAndVisible();
    s.driver.settle();
    // The drag has to leave the offset at exactly 100, because the row and header positions below
    // subtract that number.
    ASSERT_TRUE(s.driver.drag(table, -100));
    // The position "none" selects the row without scrolling to it, which keeps the offset the drag
    // produced.
    table->selectRow(IndexPath{0, 4}, false, TableViewScrollPosition::none);
    s.driver.settle();
    snapshotIfAsked(s.driver, "table.png");

    auto bitmap = fw::cg::ScreenRenderer::render(*s.window, 1);
    ASSERT_TRUE(bitmap);
    // Row 0.4 spans 22 + 4 * 44 = 198 ... 242 in the content; shown 100 pt
    // higher, 20 pt down the window.
    const double rowTop = 198 - 100 + 20;
    // rowTop is 118, so this samples y = 122, inside the row's 118 ... 162.
    EXPECT_TRUE(closeTo(bitmap->pixelAt(200, static_cast<uint32_t>(rowTop + 4)), 0, 122, 255))
        << "the selected row's background";
    // y = 166 lies in row 0.5, which shows that the selection colour ends with its own row.
    EXPECT_TRUE(closeTo(bitmap->pixelAt(200, static_cast<uint32_t>(rowTop + 44 + 4)), 255, 255, 255));
    // The separator under the row above it, past the left margin only.
    const uint32_t line = static_cast<uint32_t>(rowTop - 1);
    // y = 117 is the last pixel line of row 0.3.
    EXPECT_FALSE(closeTo(bitmap->pixelAt(200, line), 255, 255, 255)) << "a separator";
    EXPECT_TRUE(closeTo(bitmap->pixelAt(5, line), 255, 255, 255)) << "inset from the left";
    // Section 2's header: 22 + 6 * 44 = 286 in the content.
    const double header = 286 - 100 + 20;
    EXPECT_TRUE(closeTo(bitmap->pixelAt(300, static_cast<uint32_t>(header + 2)), 240, 240, 240)) << "a header";
}

// The sections hold 9, 10, 11 and 12 items. The colour depends on section and item, so
// neighbouring items can be told apart by a pixel.
class Photos : public CollectionViewDataSource, public CollectionViewDelegateFlowLayout {
public:
    size_t numberOfSectionsInCollectionView(CollectionView&) override { return 4; }
    size_t numberOfItemsInSection(CollectionView&, size_t section) override { return 9 + section; }
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView& view, const IndexPath& p) override
    {
        // There is no null branch as in the table's source: a cell class has to be registered
        // under "photo" before the grid first asks for items.
        auto cell = view.dequeueReusableCell("photo", p);
        // Red rises from 0.2 to 0.8 over the four sections. The modulo keeps blue between 0.5 and
        // 0.9, with item 9 starting again at 0.9. Item 0.4 gets 0.9 - 0.2 = 0.7, about 178 of 255.
        cell->setBackgroundColor(Color::colorWithRed(0.2 + 0.2 * static_cast<double>(p.section), 0.5,
                                                     0.9 - 0.05 * static_cast<double>(p.item() % 9), 1));
        return cell;
    }
    std::shared_ptr<CollectionReusableView>
    viewForSupplementaryElementOfKind(CollectionView& view, const std::string& kind, const IndexPath& p) override
    {
        auto header = view.dequeueReusableSupplementaryView(kind, "title", p);
        header->setBackgroundColor(Color::colorWithWhite(0.2, 1));
        std::shared_ptr<Label> label;
        // A reused header already has its label, and adding another would stack the titles. The
        // other branch takes the first subview as that label, so it must stay in front of any
        // subview added later.
        if (header->subviews().empty()) {
            label = create<Label>();
            label->setTextColor(Color::whiteColor());
            label->setFrame(Rect::make(10, 4, 200, 22));
            header->addSubview(label);
        } else {
            label = std::dynamic_pointer_cast<Label>(header->subviews().front());
        }
        label->setText(fw::format("Album %zu", p.section + 1));
        return header;
    }
};

// A photo grid: four items a row, the spare width in the gaps, headers
// across the width, the selected item tinted.
TEST(ListLooksTest, ACollectionShowsItsItemsAndHeadersWhereTheLayoutPutsThem)
{
    driver_testing::DriverScreen s;
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    // Four items need 4 * 85 + 3 * 4 = 352 pt of the 367 pt between the insets; a fifth would need
    // 441 and wraps to the next row.
    layout->setItemSize({85, 85});
    layout->setMinimumInteritemSpacing(4);
    layout->setMinimumLineSpacing(4);
    layout->setSectionInset({4, 4, 4, 4});
    layout->setHeaderReferenceSize({0, 30});
    auto grid = create<CollectionView>(layout);
    grid->setBackgroundColor(Color::whiteColor());
    auto data = std::make_shared<Photos>();
    grid->setFrame(Rect::make(0, 20, 375, 647));
    grid->registerClass([] { return create<CollectionViewCell>(); }, "photo");
    grid->registerSupplementaryClass([] { return create<CollectionReusableView>(); },
                                     kCollectionElementKindSectionHeader, "title");
    grid->setDataSource(data);
    grid->setDelegate(data);
    s.window->addSubview(grid);
    s.window->makeKeyAndVisible();
    s.driver.settle();
    ASSERT_TRUE(s.driver.tapItem(grid, {0, 5}));
    snapshotIfAsked(s.driver, "collection.png");

    auto bitmap = fw::cg::ScreenRenderer::render(*s.window, 1);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(closeTo(bitmap->pixelAt(100, 20 + 10), 51, 51, 51)) << "the first header";
    // Item 0.0 at (4, 34) in the content; the gaps hold the spare width:
    // 367 - 4 * 85 = 27 over 3 gaps, 9 pt each.
    const Rect second = grid->layoutAttributesForItem({0, 1})->frame;
    EXPECT_DOUBLE_EQ(second.minX(), 4 + 85 + 9);
    // The gap runs from x = 89 to 98 and the first item row from y = 54 to 139 in the window, so
    // (93, 94) is between two items.
    EXPECT_TRUE(closeTo(bitmap->pixelAt(4 + 85 + 4, 20 + 34 + 40), 255, 255, 255)) << "a gap";
    EXPECT_FALSE(closeTo(bitmap->pixelAt(4 + 40, 20 + 34 + 40), 255, 255, 255)) << "an item";
    // Item 0.5 is second in the second row, at x = 98 and content y = 34 + 85 + 4 = 123. The grid
    // has not scrolled, so only the 20 pt are added.
    const Rect selected = grid->layoutAttributesForItem({0, 5})->frame;
    // Item 0.5's own colour is (51, 128, 166); the selection lays blue over it.
    const Rgba tinted =
        bitmap->pixelAt(static_cast<uint32_t>(selected.midX()), static_cast<uint32_t>(20 + selected.midY()));
    // One column to the left is 85 + 9 = 94 pt, which lands in the middle of item 0.4.
    EXPECT_TRUE(closeTo(
        bitmap->pixelAt(static_cast<uint32_t>(selected.midX() - 85 - 9), static_cast<uint32_t>(20 + selected.midY())),
        51, 128, 178))
        << "item 0.4 untinted";
    // The margin of 10 exceeds closeTo's tolerance of 6, so rounding alone cannot pass for a tint.
    EXPECT_LT(tinted.red, 51 - 10);
    EXPECT_GT(tinted.blue, 166 + 10) << "the selection tints the item blue";
}

} // namespace
} // namespace list_looks_test
