// A photo grid of 50,000 items (4 a row, 60 cells on screen, each cell a
// label and an image view configured as it comes) and a table of 10,000
// rows, scrolled top to bottom in 16-pt steps through the content offset,
// each beside a floor: a bare loop asking the same layout for the same
// visible ranges with no views. Prints the time per step, the ratio to the
// floor and the most cells ever made.
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_uikit.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

using namespace fw::ui;

constexpr double kStep = 16;

class Photos : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    size_t made = 0;
    size_t numberOfItemsInSection(CollectionView&, size_t) override { return 50000; }
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView& view, const IndexPath& p) override
    {
        auto cell = view.dequeueReusableCell("photo", p);
        auto& subs = cell->contentView()->subviews();
        std::shared_ptr<Label> label;
        std::shared_ptr<ImageView> image;
        if (subs.size() == 2) {
            image = std::static_pointer_cast<ImageView>(subs[0]);
            label = std::static_pointer_cast<Label>(subs[1]);
        } else {
            ++made;
            image = create<ImageView>();
            image->setFrame(Rect::make(0, 0, 88, 70));
            cell->contentView()->addSubview(image);
            label = create<Label>();
            label->setFrame(Rect::make(0, 70, 88, 18));
            cell->contentView()->addSubview(label);
        }
        image->setImage(Image::withPath("photo-" + std::to_string(p.item() % 97) + ".jpg", 88, 70));
        label->setText("Photo " + std::to_string(p.item() + 1));
        return cell;
    }
};

class Rows : public TableViewDataSource {
public:
    size_t made = 0;
    size_t numberOfRowsInSection(TableView&, size_t) override { return 10000; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override
    {
        auto cell = table.dequeueReusableCell("row");
        if (!cell) {
            ++made;
            cell = create<TableViewCell>(TableViewCellStyle::subtitle, "row");
        }
        cell->textLabel()->setText("Album " + std::to_string(p.row + 1));
        cell->detailTextLabel()->setText(std::to_string(p.row * 7 % 1000) + " photos");
        return cell;
    }
};

// Milliseconds per step over the rounds; `step` moves to an offset.
template <class F>
double PerStep(double height, double viewport, F step)
{
    std::vector<double> ms;
    size_t steps = 0;
    for (int round = 0; round < 3; ++round) {
        steps = 0;
        const double seconds = zaz_bench::Seconds([&] {
            for (double y = 0; y + viewport <= height; y += kStep) {
                step(y);
                ++steps;
            }
        });
        ms.push_back(1000 * seconds / static_cast<double>(std::max<size_t>(1, steps)));
    }
    return zaz_bench::Median(ms);
}

void Report(const char* path, double ours, double floor, size_t made, size_t visible)
{
    printf("%-52s ours %.4f ms per step, floor %.4f ms, ratio %.1f; cells made %zu (visible + one row: %zu)\n", path,
           ours, floor, floor > 0 ? ours / floor : 0.0, made, visible);
}

void CollectionScroll()
{
    const char* path = "fw/collection-scroll layout-floor";
    if (!zaz_bench::Wanted(path)) {
        return;
    }
    fw::testing::MainLoop main;
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->setItemSize({88, 88});
    layout->setMinimumInteritemSpacing(4);
    layout->setMinimumLineSpacing(4);
    auto grid = create<CollectionView>(layout);
    // 15 rows of 4 show at once: 60 cells.
    const double viewport = 15 * 92 - 4;
    grid->setFrame(Rect::make(0, 0, 375, viewport));
    grid->registerClass([] { return create<CollectionViewCell>(); }, "photo");
    auto photos = std::make_shared<Photos>();
    grid->setDataSource(photos);
    grid->setDelegate(photos);
    grid->layoutIfNeeded();
    const double height = grid->contentSize().height;
    size_t visible = 0;
    const double ours = PerStep(height, viewport, [&](double y) {
        grid->setContentOffset({0, y});
        visible = std::max(visible, grid->visibleCells().size());
    });
    size_t items = 0;
    const double floor = PerStep(height, viewport, [&](double y) {
        items += layout->layoutAttributesForElementsInRect(Rect::make(0, y, 375, viewport)).size();
    });
    zaz_bench::Require(items > 0, "the floor saw no items");
    Report(path, ours, floor, photos->made, 64);
}

void TableScroll()
{
    const char* path = "fw/table-scroll layout-floor";
    if (!zaz_bench::Wanted(path)) {
        return;
    }
    fw::testing::MainLoop main;
    auto table = create<TableView>();
    const double viewport = 667;
    table->setFrame(Rect::make(0, 0, 375, viewport));
    auto rows = std::make_shared<Rows>();
    table->setDataSource(rows);
    table->layoutIfNeeded();
    const double height = table->contentSize().height;
    const double ours = PerStep(height, viewport, [&](double y) { table->setContentOffset({0, y}); });
    size_t seen = 0;
    const double floor = PerStep(height, viewport, [&](double y) {
        const auto first = table->indexPathForRowAtPoint({1, y});
        const auto last = table->indexPathForRowAtPoint({1, std::min(height - 1, y + viewport - 1)});
        seen += first && last ? last->row - first->row + 1 : 0;
    });
    zaz_bench::Require(seen > 0, "the floor saw no rows");
    Report(path, ours, floor, rows->made, static_cast<size_t>(viewport / 44) + 2);
}

} // namespace

int main()
{
    CollectionScroll();
    TableScroll();
    return 0;
}
