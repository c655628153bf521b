/*
 * Checks a collection view with a flow layout: where items land, how many cells and layout passes
 * that costs, selection by taps, and updates that do not add up. Grid serves as data source and
 * delegate and records what it is asked. GridScreen puts it behind a 320 by 480 grid and settles,
 * so each test starts from a finished layout. After changing the data or the layout, a test must
 * tell the grid or layout and settle again before it reads frames, cells or failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_format.h"
#include "fw_testing.h"

namespace collection_test {
namespace {

using namespace fw::ui;

std::string at(const IndexPath& p)
{
    return fw::format("%zu.%zu", p.section, p.item());
}

// A photo grid: items named by their place, a header per section; the
// delegate calls in order; cells made and sizes asked counted.
class Grid : public CollectionViewDataSource, public CollectionViewDelegateFlowLayout {
public:
    // One entry per section. Editing it does not tell the grid, so a test must follow with an
    // update.
    std::vector<size_t> counts;
    std::vector<std::string> calls;
    size_t made = 0;
    size_t sizesAsked = 0;
    // Left empty, the layout's own item size applies; the question is counted either way.
    std::optional<Size> size;

    size_t numberOfSectionsInCollectionView(CollectionView&) override { return counts.size(); }
    size_t numberOfItemsInSection(CollectionView&, size_t section) override { return counts.at(section); }
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView& view, const IndexPath& p) override
    {
        // A reused cell already holds the label, so it is built once per cell, but its text still
        // names the earlier item and is set every time.
        auto cell = view.dequeueReusableCell("photo", p);
        auto label = cell->contentView()->subviews().empty()
                         ? nullptr
                         : std::dynamic_pointer_cast<Label>(cell->contentView()->subviews().front());
        if (!label) {
            label = create<Label>();
            label->setFrame(Rect::make(4, 4, 60, 20));
            cell->contentView()->addSubview(label);
        }
        label->setText(at(p));
        return cell;
    }
    std::shared_ptr<CollectionReusableView>
    viewForSupplementaryElementOfKind(CollectionView& view, const std::string& kind, const IndexPath& p) override
    {
        return view.dequeueReusableSupplementaryView(kind, "title", p);
    }
    std::optional<Size> sizeForItemAtIndexPath(CollectionView&, const IndexPath&) override
    {
        ++sizesAsked;
        return size;
    }
    void didHighlightItemAtIndexPath(CollectionView&, const IndexPath& p) override
    {
        calls.push_back("didHighlight " + at(p));
    }
    bool shouldSelectItemAtIndexPath(CollectionView&, const IndexPath& p) override
    {
        calls.push_back("shouldSelect " + at(p));
        return true;
    }
    void didSelectItemAtIndexPath(CollectionView&, const IndexPath& p) override
    {
        calls.push_back("didSelect " + at(p));
    }
    void didDeselectItemAtIndexPath(CollectionView&, const IndexPath& p) override
    {
        calls.push_back("didDeselect " + at(p));
    }
};

struct GridScreen : driver_testing::DriverScreen {
    std::shared_ptr<CollectionViewFlowLayout> layout = std::make_shared<CollectionViewFlowLayout>();
    std::shared_ptr<CollectionView> grid;
    std::shared_ptr<Grid> data = std::make_shared<Grid>();

    GridScreen(std::vector<size_t> counts, Size item, double spacing, EdgeInsets inset, double header)
    {
        data->counts = std::move(counts);
        layout->setItemSize(item);
        layout->setMinimumInteritemSpacing(spacing);
        layout->setMinimumLineSpacing(spacing);
        layout->setSectionInset(inset);
        layout->setHeaderReferenceSize({0, header});
        grid = create<CollectionView>(layout);
        grid->setFrame(Rect::make(0, 0, 320, 480));
        // Runs when a new cell has to be created, so made does not count reuse. It holds a plain
        // pointer to data, which must live as long as cells can be made.
        grid->registerClass(
            [data = data.get()] {
                ++data->made;
                return create<CollectionViewCell>();
            },
            "photo");
        grid->registerSupplementaryClass([] { return create<CollectionReusableView>(); },
                                         kCollectionElementKindSectionHeader, "title");
        grid->setDataSource(data);
        grid->setDelegate(data);
        window->addSubview(grid);
        window->makeKeyAndVisible();
        driver.settle();
    }

    // Every item whose frame meets the bounds, from the whole layout.
    std::vector<IndexPath> expectedVisible() const
    {
        // Goes through every item without asking the grid what it shows, which makes it an
        // independent check. The order, by section and then item, matters, as the test compares
        // the list with visibleItems() as it stands.
        std::vector<IndexPath> out;
        for (size_t s = 0; s < data->counts.size(); ++s) {
            for (size_t i = 0; i < data->counts[s]; ++i) {
                if (grid->layoutAttributesForItem({s, i})->frame.intersects(grid->bounds())) {
                    out.push_back({s, i});
                }
            }
        }
        return out;
    }
};

TEST(CollectionTest, AFiftyThousandItemGridShowsExactlyTheVisibleItemsFromOneLayoutPass)
{
    // Four 70-pt items a row at 10 pt, a 30-pt header over each section.
    GridScreen s(std::vector<size_t>(10, 5000), {70, 70}, 10, {}, 30);
    EXPECT_EQ(s.data->sizesAsked, 50000u);
    const size_t passes = s.layout->preparations();
    // 5000 items in rows of four make 1250 rows with 1249 gaps: 30 + 87500 + 12490 = 100020 a
    // section, 1000200 for the ten.
    const double section = 30 + 1250 * 70 + 1249 * 10;
    EXPECT_DOUBLE_EQ(s.grid->contentSize().height, 10 * section);

    // Starts 200 points above section 5, so the 480-point bounds cover the end of section 4 and
    // the header of section 5 together.
    s.grid->setContentOffset({0, 5 * section - 200});
    s.driver.settle();
    ASSERT_TRUE(s.driver.drag(s.grid, -150));
    ASSERT_TRUE(s.driver.drag(s.grid, 400));
    EXPECT_EQ(s.driver.visibleItems(s.grid), s.expectedVisible());
    EXPECT_FALSE(s.driver.visibleItems(s.grid).empty());
    EXPECT_EQ(s.layout->preparations(), passes) << "scrolling computes no place again";
    EXPECT_EQ(s.data->sizesAsked, 50000u);
    // Seven rows meet the 480-pt bounds at most: 28 cells, and no more made.
    EXPECT_LE(s.grid->visibleCells().size(), 28u);
    EXPECT_LE(s.data->made, 28u + 4u);

    // The header of section 5 sits at its section's top, above its items.
    auto header = s.grid->supplementaryView(kCollectionElementKindSectionHeader, {5, 0});
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->frame(), Rect::make(0, 5 * section, 320, 30));
    EXPECT_EQ(s.grid->layoutAttributesForItem({5, 0})->frame, Rect::make(0, 5 * section + 30, 70, 70));
    // Four items and three gaps use 310 of the 320 points; the 10 left over widen the gaps, so the
    // fourth item ends at the right edge.
    EXPECT_EQ(s.grid->layoutAttributesForItem({5, 3})->frame.maxX(), 320);
    // The second row starts 80 below the first and its fourth item at x = 250, so the point falls
    // in item 4 + 3 = 7.
    EXPECT_EQ(s.grid->indexPathForItemAtPoint({250, 5 * section + 30 + 80 + 5}), (IndexPath{5, 7}));

    s.layout->invalidateLayout();
    s.driver.settle();
    EXPECT_EQ(s.layout->preparations(), passes + 1);
    EXPECT_EQ(s.data->sizesAsked, 100000u);
}

TEST(CollectionTest, ARowsSpareWidthIsSharedBetweenItsGapsAndALoneItemSitsAtTheLeftInset)
{
    // 300 pt between the insets; four 66-pt items at 8 pt leave 12 pt over
    // three gaps.
    GridScreen s({9}, {66, 66}, 8, {5, 10, 5, 10}, 0);
    std::vector<double> xs;
    std::vector<double> ys;
    for (size_t i = 0; i < 9; ++i) {
        const Rect f = s.grid->layoutAttributesForItem({0, i})->frame;
        xs.push_back(f.minX());
        ys.push_back(f.minY());
    }
    // Each gap grows from 8 to 12, so columns are 66 + 12 = 78 apart; rows stay 66 + 8 = 74 apart,
    // as the line spacing does not stretch. The ninth item has a row to itself.
    EXPECT_EQ(xs, (std::vector<double>{10, 88, 166, 244, 10, 88, 166, 244, 10}));
    EXPECT_EQ(ys, (std::vector<double>{5, 5, 5, 5, 79, 79, 79, 79, 153}));
    EXPECT_DOUBLE_EQ(s.grid->contentSize().height, 153 + 66 + 5);

    // Items of their own sizes: a row is as high as its tallest, the
    // others centred in it.
    s.data->size = Size{140, 40};
    s.layout->invalidateLayout();
    s.driver.settle();
    // Two 140-point items fit in 300, and their one gap takes all the spare width: 10 + 140 + 20 =
    // 170.
    EXPECT_EQ(s.grid->layoutAttributesForItem({0, 1})->frame, Rect::make(170, 5, 140, 40));
}

// A grid's last row of fewer items stands in the columns of the rows above
// it (a gap in its middle reads as a missing item); a section of one short
// row still shares its spare width.
TEST(CollectionTest, AShortLastRowKeepsTheColumnsOfTheRowAbove)
{
    // With 6 or 7 items the last row keeps the 78-point columns above. With 2 there is no row
    // above, so the gap takes the spare width: 300 - 132 = 168, and 10 + 66 + 168 = 244.
    struct Case {
        size_t items;
        std::vector<double> xs;
    } cases[] = {
        {6, {10, 88, 166, 244, 10, 88}},
        {7, {10, 88, 166, 244, 10, 88, 166}},
        {2, {10, 244}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        // Four 66-pt items a row at 8 pt, 12 pt spare over three gaps.
        GridScreen s({c.items}, {66, 66}, 8, {5, 10, 5, 10}, 0);
        std::vector<double> xs;
        for (size_t i = 0; i < c.items; ++i) {
            xs.push_back(s.grid->layoutAttributesForItem({0, i})->frame.minX());
        }
        EXPECT_EQ(xs, c.xs);
    }
}

TEST(CollectionTest, SelectionInCodeCallsNoDelegateAndATapOnAnotherItemReplacesIt)
{
    GridScreen s({12}, {70, 70}, 10, {}, 0);
    s.grid->selectItem(IndexPath{0, 1}, false, CollectionViewScrollPosition::none);
    EXPECT_TRUE(s.data->calls.empty());
    EXPECT_TRUE(s.grid->cellForItem({0, 1})->isSelected());
    ASSERT_TRUE(s.driver.tapItem(s.grid, {0, 6}));
    // The old item is deselected only after shouldSelect has agreed, and before the new selection
    // is reported.
    EXPECT_EQ(s.data->calls,
              (std::vector<std::string>{"didHighlight 0.6", "shouldSelect 0.6", "didDeselect 0.1", "didSelect 0.6"}));
    EXPECT_EQ(s.grid->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 6}}));
    EXPECT_FALSE(s.grid->cellForItem({0, 1})->isSelected());

    // In single selection a second tap on the selected item keeps it.
    s.data->calls.clear();
    ASSERT_TRUE(s.driver.tapItem(s.grid, {0, 6}));
    EXPECT_EQ(std::count(s.data->calls.begin(), s.data->calls.end(), "didDeselect 0.6"), 0);
    EXPECT_EQ(s.grid->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 6}}));
    EXPECT_TRUE(s.grid->cellForItem({0, 6})->isSelected());

    // With multiple selection a second tap on a selected item deselects it.
    s.grid->setAllowsMultipleSelection(true);
    s.data->calls.clear();
    ASSERT_TRUE(s.driver.tapItem(s.grid, {0, 2}));
    ASSERT_TRUE(s.driver.tapItem(s.grid, {0, 6}));
    // Item 6 is still selected from the single mode, so its tap deselects it without asking
    // shouldSelect, and item 2 stays.
    EXPECT_EQ(s.data->calls, (std::vector<std::string>{"didHighlight 0.2", "shouldSelect 0.2", "didSelect 0.2",
                                                       "didHighlight 0.6", "didDeselect 0.6"}));
    EXPECT_EQ(s.grid->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 2}}));
}

TEST(CollectionTest, ABatchWhoseCountsDoNotMatchIsReportedAndReloadsWhole)
{
    GridScreen s({8}, {70, 70}, 10, {}, 0);
    // Collects the failures from here on, so the errors provoked below can be counted.
    fw::testing::DriverFailures failures;
    // GridScreen registers a header class only, so asking for a footer gives null and the first
    // message.
    EXPECT_EQ(s.grid->dequeueReusableSupplementaryView(kCollectionElementKindSectionFooter, "title", {0, 0}), nullptr);
    bool completed = false;
    // 8 items less the 2 deleted would leave 6, but the data source says 5, so the batch does not
    // add up.
    s.data->counts[0] = 5;
    s.grid->performBatchUpdates(
        [&] {
            s.grid->deleteItems({{0, 0}, {0, 1}});
        },
        [&](bool finished) { completed = finished; });
    s.driver.settle();
    EXPECT_TRUE(completed);
    ASSERT_EQ(failures.messages().size(), 2u);
    EXPECT_NE(failures.messages()[0].find("of kind footer"), std::string::npos);
    EXPECT_NE(failures.messages()[1].find("invalid collection update"), std::string::npos);
    EXPECT_EQ(s.grid->numberOfItems(0), 5u);
    EXPECT_EQ(s.driver.visibleItems(s.grid).size(), 5u);

    // 5 + 1 = 6 agrees with the data source, so this insertion goes through after the reload and
    // no third message appears.
    s.data->counts[0] = 6;
    s.grid->insertItems({{0, 5}});
    s.driver.settle();
    EXPECT_EQ(failures.messages().size(), 2u);
    EXPECT_EQ(s.grid->cellForItem({0, 5})->matchText(), "0.5");
}

} // namespace
} // namespace collection_test
