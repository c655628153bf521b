/*
 * Checks a table view's reuse of cells, its updates, selection, headers and editing. A TableScreen
 * puts one table into a window, with a Rows object serving as data source and delegate. Rows holds
 * the row counts that the table asks for, so a test changes counts first and then tells the table,
 * which compares its own count with the new one. Mistakes in using the table arrive as messages in
 * a DriverFailures object rather than as exceptions. Rows are 44 points high and headers 22, the
 * figures behind the worked positions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_screen.h"
#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_testing.h"

namespace table_test {
namespace {

using namespace fw::ui;

// Gives section and row as text, for example "0.40"; the cell texts and the recorded calls both
// use it.
std::string at(const IndexPath& p)
{
    return fw::format("%zu.%zu", p.section, p.row);
}

// Rows named by their place; the delegate calls in order, runs of didScroll
// as one; cells made counted.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<size_t> counts;
    std::vector<std::string> calls;
    size_t made = 0;
    bool offMain = false;
    // Two levels: the outer one unset means the tapped row is accepted, an inner one unset means
    // no row may be selected, and an inner value sends the selection to another row.
    std::optional<std::optional<IndexPath>> redirect;
    std::vector<std::string> titles;

    void add(const std::string& call)
    {
        // Noted before a repeated didScroll is dropped, so every call counts for the thread check.
        offMain = offMain || !fw::isMainThread();
        if (call == "didScroll" && !calls.empty() && calls.back() == call) {
            return;
        }
        calls.push_back(call);
    }
    size_t numberOfSectionsInTableView(TableView&) override { return counts.size(); }
    size_t numberOfRowsInSection(TableView&, size_t section) override { return counts.at(section); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override
    {
        auto cell = table.dequeueReusableCell("row", p);
        // Written each time, because a reused cell still carries the text of the row it showed
        // before.
        cell->textLabel()->setText("row " + at(p));
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, size_t section) override
    {
        // Sections beyond the titles have no header, so a test that sets no titles gets rows
        // starting at 0.
        return section < titles.size() ? std::optional<std::string>(titles[section]) : std::nullopt;
    }
    void commitEditingStyle(TableView& table, TableViewCellEditingStyle, const IndexPath& p) override
    {
        add("commitDelete " + at(p));
        // The count falls before deleteRows is called. In the other order the table would find a
        // data source that does not match the deletion.
        --counts.at(p.section);
        table.deleteRows({p}, TableViewRowAnimation::automatic);
    }
    void scrollViewDidScroll(ScrollView&) override { add("didScroll"); }
    void scrollViewWillBeginDragging(ScrollView&) override { add("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView&, bool) override { add("didEndDragging"); }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& p) override
    {
        add("willSelect " + at(p));
        return redirect ? *redirect : p;
    }
    void didSelectRowAtIndexPath(TableView&, const IndexPath& p) override { add("didSelect " + at(p)); }
    void didDeselectRowAtIndexPath(TableView&, const IndexPath& p) override { add("didDeselect " + at(p)); }
    void accessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath& p) override
    {
        add("accessoryTapped " + at(p));
    }
    // The first row of each section cannot be edited.
    bool canEditRowAtIndexPath(TableView&, const IndexPath& p) override { return p.row != 0; }
};

struct TableScreen : driver_testing::DriverScreen {
    std::shared_ptr<TableView> table = create<TableView>();
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();

    explicit TableScreen(std::vector<size_t> counts, double height = 480)
    {
        // Filled before the table gets its data source, so the first load finds the real counts.
        rows->counts = std::move(counts);
        table->setFrame(Rect::make(0, 0, 320, height));
        // Registered before the first layout, as cellForRowAtIndexPath asks for a cell under this
        // very name. The maker runs when the table has no cell to reuse, so made counts real
        // creations.
        table->registerClass(
            [rows = rows.get()] {
                ++rows->made;
                return create<TableViewCell>();
            },
            "row");
        table->setDataSource(rows);
        table->setDelegate(rows);
        window->addSubview(table);
        window->makeKeyAndVisible();
        driver.settle();
    }

    // The rows a user sees, from the offset and the frame.
    std::vector<IndexPath> expectedVisible() const
    {
        const double top = table->contentOffset().y;
        std::vector<IndexPath> out;
        for (size_t r = 0; r < rows->counts[0]; ++r) {
            // Rows that merely touch an edge do not count. With the top at 22007 and a height of
            // 480, row 500 (22000 to 22044) is in, row 511 starts at 22484 and is in, and row 512
            // starts at 22528 and is out.
            if (r * 44.0 + 44 > top && r * 44.0 < top + table->bounds().height()) {
                out.push_back({0, r});
            }
        }
        return out;
    }
};

TEST(TableTest, OnlyVisibleRowsHaveCellsAndLeavingCellsAreReused)
{
    TableScreen s({1000});
    EXPECT_EQ(s.table->contentSize().height, 44000);
    // Seven points into row 500, so that a row is cut at the top and another at the bottom, the
    // case that needs most cells: 12.
    ASSERT_TRUE(s.driver.scroll(s.table, {0, 500 * 44 + 7}));
    EXPECT_EQ(s.table->indexPathsForVisibleRows(), s.expectedVisible());
    EXPECT_EQ(s.table->indexPathsForVisibleRows().front(), (IndexPath{0, 500}));
    EXPECT_EQ(s.table->visibleCells().size(), 12u);
    EXPECT_EQ(s.table->cellForRow({0, 0}), nullptr) << "a row scrolled away has no cell";
    EXPECT_EQ(s.table->cellForRow({0, 501})->textLabel()->text(), "row 0.501");
    // Far more rows have been passed than cells made, so the cells of the first screen must have
    // been used again.
    EXPECT_LE(s.rows->made, 12u) << "no more cells than fit and one row";
    EXPECT_EQ(s.driver.visibleRowTexts(s.table).front(), "row 0.500");
    // The point is in the content's coordinates, not the window's: 22045 lies one point inside row
    // 501.
    EXPECT_EQ(s.table->indexPathForRowAtPoint({10, 501 * 44 + 1}), (IndexPath{0, 501}));
    EXPECT_FALSE(s.rows->offMain);
}

TEST(TableTest, ProgrammingErrorsAreReportedAndTheTableReloadsWhole)
{
    TableScreen s({5});
    fw::testing::DriverFailures failures;
    EXPECT_EQ(s.table->dequeueReusableCell("never registered", {0, 0}), nullptr);
    s.driver.settle();
    ASSERT_EQ(failures.messages().size(), 1u);
    EXPECT_NE(failures.messages()[0].find("never registered"), std::string::npos);

    // Two rows more in the data source, one claimed.
    s.rows->counts[0] = 7;
    // The table held 5 rows and is told of one more, but the source says 7. As 5 + 1 is not 7, the
    // update is reported and the table reads everything anew.
    s.table->insertRows({{0, 5}}, TableViewRowAnimation::automatic);
    s.driver.settle();
    ASSERT_EQ(failures.messages().size(), 2u);
    EXPECT_NE(failures.messages()[1].find("invalid table update"), std::string::npos);
    EXPECT_EQ(s.table->numberOfRows(0), 7u) << "a full reload";
    EXPECT_EQ(s.driver.visibleRowTexts(s.table).back(), "row 0.6");

    // Deleting a row that is not there.
    s.rows->counts[0] = 6;
    // The count agrees here, 7 - 1 = 6, so it is the row number 9 alone that makes the update
    // invalid.
    s.table->deleteRows({{0, 9}}, TableViewRowAnimation::automatic);
    s.driver.settle();
    ASSERT_EQ(failures.messages().size(), 3u);
    EXPECT_EQ(s.table->numberOfRows(0), 6u);

    // A matching update reports nothing.
    s.rows->counts[0] = 8;
    // Both insertions are judged together at endUpdates: 6 + 2 = 8.
    s.table->beginUpdates();
    s.table->insertRows({{0, 0}, {0, 1}}, TableViewRowAnimation::automatic);
    s.table->endUpdates();
    s.driver.settle();
    EXPECT_EQ(failures.messages().size(), 3u);
    EXPECT_EQ(s.table->numberOfRows(0), 8u);
}

TEST(TableTest, ReloadingFromAWorkerIsRefusedAndLeavesTheRows)
{
    TableScreen s({30});
    fw::testing::DriverFailures failures;
    const auto before = s.table->indexPathsForVisibleRows();
    // Changed beforehand, so a reload that did get through would show as 2 rows instead of 30.
    s.rows->counts[0] = 2;
    std::thread([&] { s.table->reloadData(); }).join();
    s.driver.settle();
    EXPECT_EQ(s.table->indexPathsForVisibleRows(), before);
    // The table answers from the counts of its last load, not from the data source.
    EXPECT_EQ(s.table->numberOfRows(0), 30u);
    ASSERT_EQ(failures.messages().size(), 1u);
    EXPECT_NE(failures.messages()[0].find("off the main thread"), std::string::npos);
}

TEST(TableTest, TapRowScrollsByDragsThenSelectsThroughTheDelegate)
{
    struct Case {
        const char* name;
        std::optional<std::optional<IndexPath>> redirect;
        std::vector<std::string> selectCalls;
        std::vector<IndexPath> selected;
    };
    // In the second case the outer value is set and the inner one is empty, which refuses the
    // selection. In the third, willSelect is asked about row 40 and not again about 41.
    const Case cases[] = {
        {"plain", std::nullopt, {"willSelect 0.40", "didSelect 0.40"}, {{0, 40}}},
        {"willSelect answers none", std::optional<IndexPath>{}, {"willSelect 0.40"}, {}},
        {"willSelect answers another row", IndexPath{0, 41}, {"willSelect 0.40", "didSelect 0.41"}, {{0, 41}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The height of 440 shows ten whole rows, so row 40, at 1760, has to be scrolled to.
        TableScreen s({100}, 20 * 22);
        s.rows->redirect = c.redirect;
        ASSERT_TRUE(s.driver.tapRow(s.table, {0, 40}));
        // Also guards the subtraction below, which needs at least as many calls as the longest
        // expected list, two.
        ASSERT_GE(s.rows->calls.size(), 3u);
        EXPECT_EQ(s.rows->calls.front(), "willBeginDragging") << "scrolled as a finger does";
        // Compares the end of the list alone, as the calls made by scrolling come first and their
        // number is not fixed.
        const std::vector<std::string> last(s.rows->calls.end() - static_cast<long>(c.selectCalls.size()),
                                            s.rows->calls.end());
        EXPECT_EQ(last, c.selectCalls);
        EXPECT_EQ(s.table->indexPathsForSelectedRows(), c.selected);
        EXPECT_EQ(s.table->cellForRow({0, 40})->isSelected(), c.selected == (std::vector<IndexPath>{{0, 40}}));
    }
}

TEST(TableTest, SelectionInCodeCallsNoDelegateAndAUserTapReplacesIt)
{
    TableScreen s({20});
    s.table->selectRow(IndexPath{0, 2}, false, TableViewScrollPosition::none);
    EXPECT_TRUE(s.rows->calls.empty());
    ASSERT_TRUE(s.driver.tapRow(s.table, {0, 4}));
    // The new row is approved before the old one is given up, and didSelect comes last. No drag is
    // recorded, since row 4 is already in view.
    EXPECT_EQ(s.rows->calls, (std::vector<std::string>{"willSelect 0.4", "didDeselect 0.2", "didSelect 0.4"}));
    EXPECT_EQ(s.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 4}}));
    EXPECT_FALSE(s.table->cellForRow({0, 2})->isSelected());
    s.table->deselectRow({0, 4}, false);
    // Still the three calls of the tap: deselecting in code tells the delegate nothing either.
    EXPECT_EQ(s.rows->calls.size(), 3u);
    EXPECT_EQ(s.table->indexPathForSelectedRow(), std::nullopt);
}

TEST(TableTest, ACoveredRowIsNotTappedAndTheFailureNamesTheCover)
{
    TableScreen s({20});
    auto cover = create<View>();
    cover->setAccessibilityIdentifier("banner");
    // Covers 200 to 300 in the window; row 5 lies at 220 to 264, wholly beneath it.
    cover->setFrame(Rect::make(0, 200, 320, 100));
    s.window->addSubview(cover);
    fw::testing::DriverFailures failures;
    EXPECT_FALSE(s.driver.tapRow(s.table, {0, 5}));
    ASSERT_EQ(failures.messages().size(), 1u);
    EXPECT_NE(failures.messages()[0].find("covered by"), std::string::npos);
    EXPECT_NE(failures.messages()[0].find("id=banner"), std::string::npos);
    EXPECT_TRUE(s.table->indexPathsForSelectedRows().empty());
}

TEST(TableTest, SectionsHaveHeadersAtTheirTopsAndASwipeDeletesARow)
{
    TableScreen s({3, 4});
    s.rows->titles = {"First", "Second"};
    // The first load ran without titles, so the headers appear only after this one.
    s.table->reloadData();
    s.driver.settle();
    // Section 0 takes 22 for its header and 132 for three rows, so the second header starts at 154
    // and its first row at 176.
    EXPECT_EQ(s.table->rectForHeaderInSection(1), Rect::make(0, 22 + 3 * 44, 320, 22));
    EXPECT_EQ(s.table->rectForRow({1, 0}), Rect::make(0, 44 + 3 * 44, 320, 44));
    auto header = s.table->headerViewForSection(1);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->frame(), s.table->rectForHeaderInSection(1));
    EXPECT_EQ(header->matchText(), "Second");

    ASSERT_TRUE(s.driver.deleteRow(s.table, {1, 2}));
    EXPECT_EQ(s.rows->calls.back(), "commitDelete 1.2");
    EXPECT_EQ(s.table->numberOfRows(1), 3u);
    // The row after the deleted one has moved up and reads "row 1.2", so its cell was filled again
    // for the new place.
    EXPECT_EQ(s.driver.visibleRowTexts(s.table),
              (std::vector<std::string>{"row 0.0", "row 0.1", "row 0.2", "row 1.0", "row 1.1", "row 1.2"}));
}

TEST(TableTest, EditingShowsDeleteButtonsOnEditableRowsAndTheDetailButtonIsNotASelection)
{
    TableScreen s({4});
    s.table->setEditing(true, false);
    s.driver.settle();
    EXPECT_EQ(s.table->cellForRow({0, 0})->deleteConfirmationButton(), nullptr) << "a row that cannot be edited";
    ASSERT_NE(s.table->cellForRow({0, 2})->deleteConfirmationButton(), nullptr);
    EXPECT_EQ(s.table->cellForRow({0, 2})->deleteConfirmationButton()->currentTitle(), "Delete");
    // The button commits the deletion directly; neither willSelect nor didSelect is recorded.
    ASSERT_TRUE(s.driver.tap(s.table->cellForRow({0, 2})->deleteConfirmationButton()));
    EXPECT_EQ(s.rows->calls, std::vector<std::string>{"commitDelete 0.2"});
    EXPECT_EQ(s.table->numberOfRows(0), 3u);
    s.table->setEditing(false, false);

    s.rows->calls.clear();
    auto cell = s.table->cellForRow({0, 1});
    cell->setAccessoryType(TableViewCellAccessoryType::detailDisclosureButton);
    // Lays the cell out with its new accessory before the rectangle is read.
    s.driver.settle();
    const Rect button = cell->accessoryRect();
    // Aims at the middle of the button in the cell's own coordinates, where the tap must not count
    // as one on the row.
    ASSERT_TRUE(s.driver.tapAt(cell, {button.midX(), button.midY()}));
    EXPECT_EQ(s.rows->calls, std::vector<std::string>{"accessoryTapped 0.1"});
    EXPECT_TRUE(s.table->indexPathsForSelectedRows().empty());
}

} // namespace
} // namespace table_test
