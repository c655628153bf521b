/*
 * Shows a data source's items in a scrolling view that keeps cells only for what is in sight.
 * rebuild() caches the item counts and has the layout compute frames for all items; tile() asks
 * the layout what meets the visible bounds, returns departed views to a pool and gets missing ones
 * from the data source, which normally takes them from that pool by dequeuing. Layout passes,
 * scrolling and reloads all end in tile(). Selection is kept as index paths in the view, not in
 * the cells, so it survives recycling. Inserts and deletes are checked against the data source's
 * new counts and then shown by a full reload.
 */
#include <algorithm>
#include <cmath>

#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_ui_collection.h"
#include "fw_ui_controller.h"
#include "fw_ui_renderer.h"

namespace fw::ui {

namespace {

std::string describeItem(const IndexPath& p)
{
    return fw::format("section %zu item %zu", p.section, p.item());
}

const Color kCollectionSelection = Color::colorWithRed(0.0, 0.48, 1.0, 0.35);

// Registered while globals are set up, so cells get this look without any call. The tint is
// painted only for cells without a selected background view, as that view would show the state
// itself.
const bool g_collectionCellLookRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<CollectionViewCell>(
        [](const CollectionViewCell& cell, fw::cg::Context& ctx, const Rect& bounds) {
            if ((cell.isSelected() || cell.isHighlighted()) && !cell.selectedBackgroundView()) {
                ctx.setFillColor(kCollectionSelection);
                ctx.fillRect(bounds);
            }
        });
    return true;
}();

} // namespace

// ---- Cells --------------------------------------------------------------------------

void CollectionViewCell::didCreate()
{
    contentView_ = create<View>();
    addSubview(contentView_);
}

void CollectionViewCell::setBackgroundView(const std::shared_ptr<View>& view)
{
    if (!detail::onMainThread("CollectionViewCell::setBackgroundView")) {
        return;
    }
    // Index 0 puts the view behind the cell's content.
    detail::replaceSubview(*this, backgroundView_, view, 0);
    setNeedsLayout();
}

void CollectionViewCell::setSelectedBackgroundView(const std::shared_ptr<View>& view)
{
    if (!detail::onMainThread("CollectionViewCell::setSelectedBackgroundView")) {
        return;
    }
    // Goes just above the background view when there is one, so that it covers it but stays behind
    // the content.
    detail::replaceSubview(*this, selectedBackgroundView_, view, backgroundView_ ? 1 : 0);
    // Brings a view that was just handed in into line with the cell's present state; otherwise it
    // would be visible on an unselected cell until the next change.
    showSelection();
    setNeedsLayout();
}

void CollectionViewCell::showSelection()
{
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
    }
    // Cells without a selected background view depend on this redraw for their tint.
    setNeedsDisplay();
}

void CollectionViewCell::setSelected(bool selected)
{
    if (detail::onMainThread("CollectionViewCell::setSelected")) {
        selected_ = selected;
        showSelection();
    }
}

void CollectionViewCell::setHighlighted(bool highlighted)
{
    if (detail::onMainThread("CollectionViewCell::setHighlighted")) {
        highlighted_ = highlighted;
        showSelection();
    }
}

void CollectionViewCell::prepareForReuse()
{
    // Run by take() before a pooled view is handed out again, so that the state of the item it
    // last showed does not leak into the next.
    setSelected(false);
    setHighlighted(false);
}

void CollectionViewCell::layoutSubviews()
{
    const Rect b = Rect::make(0, 0, bounds().width(), bounds().height());
    // All three layers fill the cell; the two backgrounds are optional and may be null.
    for (const auto& v : {contentView_, backgroundView_, selectedBackgroundView_}) {
        if (v) {
            v->setFrame(b);
        }
    }
}

std::string CollectionViewCell::matchText() const
{
    // The first label's text inside, as a user reads the cell.
    std::vector<std::shared_ptr<View>> stack{contentView_};
    // Walks the tree depth first without recursion. The first label met ends the search, even if
    // its text is empty.
    while (!stack.empty()) {
        auto v = stack.back();
        stack.pop_back();
        if (!v) {
            continue;
        }
        if (auto* label = dynamic_cast<Label*>(v.get())) {
            return label->text();
        }
        const auto& subs = v->subviews();
        // Pushed in reverse so that the first subview is popped next and labels are found in
        // subview order.
        stack.insert(stack.end(), subs.rbegin(), subs.rend());
    }
    return "";
}

// ---- Layouts ------------------------------------------------------------------------

void CollectionViewLayout::invalidateLayout()
{
    if (detail::listOnMainThread("CollectionViewLayout::invalidateLayout")) {
        // Only marks the layout as stale. The work is done by the next query through
        // prepareIfNeeded(), so several changes in a row cost one preparation.
        valid_ = false;
        if (auto view = collectionView()) {
            view->setNeedsLayout();
        }
    }
}

void CollectionViewLayout::prepareIfNeeded()
{
    if (!valid_) {
        // Set before prepareLayout() because that calls the delegate, which may query the layout
        // again; with the flag still false this would recurse. An invalidation during the
        // preparation also survives this way, and the next query prepares anew.
        valid_ = true;
        ++preparations_;
        prepareLayout();
    }
}

void CollectionViewFlowLayout::setItemSize(const Size& size)
{
    // This and the other flow values are defaults: prepareLayout() uses them wherever the delegate
    // gives no answer of its own.
    itemSize_ = size;
    invalidateLayout();
}

void CollectionViewFlowLayout::setMinimumLineSpacing(double spacing)
{
    lineSpacing_ = spacing;
    invalidateLayout();
}

void CollectionViewFlowLayout::setMinimumInteritemSpacing(double spacing)
{
    interitemSpacing_ = spacing;
    invalidateLayout();
}

void CollectionViewFlowLayout::setSectionInset(const EdgeInsets& insets)
{
    sectionInset_ = insets;
    invalidateLayout();
}

void CollectionViewFlowLayout::setHeaderReferenceSize(const Size& size)
{
    headerSize_ = size;
    invalidateLayout();
}

void CollectionViewFlowLayout::setFooterReferenceSize(const Size& size)
{
    footerSize_ = size;
    invalidateLayout();
}

void CollectionViewFlowLayout::prepareLayout()
{
    // Computes every frame in one run from top to bottom, with y as the running edge. Queries then
    // only look things up in the tables filled here.
    items_.clear();
    rows_.clear();
    sectionStarts_.clear();
    supplementary_.clear();
    auto view = collectionView();
    if (!view) {
        // Without a collection view there is no width to lay out in, so the tables stay empty and
        // the lookups find nothing.
        contentSize_ = {};
        return;
    }
    CollectionViewDelegateFlowLayout* d = view->flowDelegate();
    const double width = view->bounds().width();
    double y = 0;
    for (size_t s = 0; s < view->numberOfSections(); ++s) {
        // Index in items_ where each section begins. Sections of 3 and 2 items give 0, 3 and, from
        // the closing entry after the loop, 5.
        sectionStarts_.push_back(items_.size());
        // Each value is asked for per section. No delegate and a delegate without an opinion both
        // lead to the layout's own value.
        const EdgeInsets inset = (d ? d->insetForSectionAtIndex(*view, s) : std::nullopt).value_or(sectionInset_);
        const double line =
            (d ? d->minimumLineSpacingForSectionAtIndex(*view, s) : std::nullopt).value_or(lineSpacing_);
        const double gap =
            (d ? d->minimumInteritemSpacingForSectionAtIndex(*view, s) : std::nullopt).value_or(interitemSpacing_);
        const Size header = (d ? d->referenceSizeForHeaderInSection(*view, s) : std::nullopt).value_or(headerSize_);
        const Size footer = (d ? d->referenceSizeForFooterInSection(*view, s) : std::nullopt).value_or(footerSize_);
        // Headers and footers exist only with a height above 0. They span the full width of the
        // view, whatever width the reference size names.
        if (header.height > 0) {
            supplementary_.push_back(
                {{s, 0}, Rect::make(0, y, width, header.height), kCollectionElementKindSectionHeader});
            y += header.height;
        }
        // The insets count for an empty section too.
        y += inset.top;
        const double left = inset.left;
        const double right = width - inset.right;
        const size_t count = view->numberOfItems(s);
        size_t i = 0;
        bool firstRow = true;
        // The spacing of the row before and how many items it held: a last
        // row with fewer items keeps the columns of the rows above it.
        double rowAboveSpacing = 0;
        size_t rowAboveCount = 0;
        // The size of the item that did not fit the row before: asked once.
        std::optional<Size> carried;
        while (i < count) {
            // One row: as many items as fit at the minimum spacing.
            const size_t first = items_.size();
            double used = 0;
            double rowHeight = 0;
            std::vector<Size> sizes;
            for (; i < count; ++i) {
                const Size size =
                    carried ? *std::exchange(carried, std::nullopt)
                            : (d ? d->sizeForItemAtIndexPath(*view, {s, i}) : std::nullopt).value_or(itemSize_);
                // Width of the row if this item joined it; the gap is counted only between items.
                const double next = sizes.empty() ? size.width : used + gap + size.width;
                // The first item of a row is accepted even when it is wider than the room, which
                // guarantees that every round of the outer loop places something. The tiny
                // allowance keeps rounding errors from pushing out an item that fits exactly.
                if (!sizes.empty() && left + next > right + 1e-9) {
                    // The delegate has already been asked for this size, so it opens the next row
                    // instead of being requested again.
                    carried = size;
                    break;
                }
                used = next;
                sizes.push_back(size);
                rowHeight = std::max(rowHeight, size.height);
            }
            // Line spacing goes between rows, not before the first or after the last.
            if (!firstRow) {
                y += line;
            }
            firstRow = false;
            const size_t n = sizes.size();
            // With width 320, side insets of 10 and items 90 wide at a gap of 10, three items use
            // 290 of 300. The spare 10 is split over two gaps, so the spacing becomes 15 and the
            // items start at 10, 115 and 220, ending flush at 310.
            const double spare = std::max(0.0, right - left - used);
            // Without this case a last row of two under that row of three would be pulled to both
            // edges; taking over the spacing of 15 puts them at 10 and 115. A section with just
            // one row is spread out, since rowAboveCount is then still 0.
            const bool shortLastRow = i == count && n > 1 && n < rowAboveCount;
            const double spacing = shortLastRow ? rowAboveSpacing
                                   : n > 1      ? gap + spare / static_cast<double>(n - 1)
                                                : 0;
            rowAboveSpacing = spacing;
            rowAboveCount = n;
            double x = left;
            for (size_t k = 0; k < n; ++k) {
                // By now i is one past the row's last item: a row of three that ended with i at 6
                // holds items 3, 4 and 5.
                const IndexPath path{s, i - n + k};
                // Lower items are centred on the row: 40 high in a row of 60 starts 10 below the
                // row's top.
                items_.push_back(
                    {path, Rect::make(x, y + (rowHeight - sizes[k].height) / 2, sizes[k].width, sizes[k].height), ""});
                x += sizes[k].width + spacing;
            }
            // Stores the vertical span and the range in items_, end exclusive, for the search by
            // rectangle.
            rows_.push_back({y, y + rowHeight, first, items_.size()});
            y += rowHeight;
        }
        y += inset.bottom;
        if (footer.height > 0) {
            supplementary_.push_back(
                {{s, 0}, Rect::make(0, y, width, footer.height), kCollectionElementKindSectionFooter});
            y += footer.height;
        }
    }
    // Closing entry, which lets the size of the last section be computed like any other.
    sectionStarts_.push_back(items_.size());
    // The width is the one the rows were made for; CollectionView::tile() compares it with the
    // current bounds to notice a resize.
    contentSize_ = {width, y};
}

Size CollectionViewFlowLayout::collectionViewContentSize()
{
    prepareIfNeeded();
    return contentSize_;
}

std::vector<CollectionViewLayoutAttributes>
CollectionViewFlowLayout::layoutAttributesForElementsInRect(const Rect& rect)
{
    prepareIfNeeded();
    std::vector<CollectionViewLayoutAttributes> out;
    for (const auto& a : supplementary_) {
        if (a.frame.intersects(rect)) {
            out.push_back(a);
        }
    }
    // Rows are in order of their tops: the first row ending below the
    // rectangle's top, then on while rows start above its bottom.
    auto row = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.maxY <= rect.minY(); });
    for (; row != rows_.end() && row->minY < rect.maxY(); ++row) {
        for (size_t k = row->first; k < row->end; ++k) {
            // A row in range can still hold items beside the rectangle, or lower ones that do not
            // reach it.
            if (items_[k].frame.intersects(rect)) {
                out.push_back(items_[k]);
            }
        }
    }
    return out;
}

std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItem(const IndexPath& p)
{
    prepareIfNeeded();
    // The closing entry makes the number of sections one less than the table's size. Comparing
    // this way round also covers an empty table without an unsigned subtraction.
    if (p.section + 1 >= sectionStarts_.size() ||
        p.item() >= sectionStarts_[p.section + 1] - sectionStarts_[p.section]) {
        return std::nullopt;
    }
    return items_[sectionStarts_[p.section] + p.item()];
}

std::optional<CollectionViewLayoutAttributes>
CollectionViewFlowLayout::layoutAttributesForSupplementaryView(const std::string& kind, const IndexPath& p)
{
    prepareIfNeeded();
    for (const auto& a : supplementary_) {
        // The item part of the path is ignored, as a section has at most one header and one
        // footer.
        if (a.kind == kind && a.indexPath.section == p.section) {
            return a;
        }
    }
    return std::nullopt;
}

// ---- Collection view ----------------------------------------------------------------

CollectionView::CollectionView(std::shared_ptr<CollectionViewLayout> layout) : layout_(std::move(layout))
{
    setAlwaysBounceVertical(true);
}

void CollectionView::didCreate()
{
    ScrollView::didCreate();
    // The link from layout to view is made here and not in the constructor, because
    // shared_from_this() works only once a shared pointer owns the object.
    if (layout_) {
        layout_->collectionView_ = std::static_pointer_cast<CollectionView>(shared_from_this());
    }
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource)
{
    if (detail::listOnMainThread("CollectionView::setDataSource")) {
        dataSource_ = std::move(dataSource);
        // The counts are read from the new source at the next tile(), not at once.
        loaded_ = false;
        setNeedsLayout();
    }
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> delegate)
{
    if (detail::listOnMainThread("CollectionView::setDelegate")) {
        // Kept here with its full type and also passed to the scroll view, so one object receives
        // both the item and the scrolling callbacks. Flow sizes may differ with a new delegate,
        // hence the rebuild.
        collectionDelegate_ = delegate;
        ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
        loaded_ = false;
        setNeedsLayout();
    }
}

CollectionViewDelegateFlowLayout* CollectionView::flowDelegate() const
{
    auto d = collectionDelegate();
    // Null when the delegate does not implement the flow methods. The pointer does not own the
    // delegate; prepareLayout() uses it within a single run and does not store it.
    return dynamic_cast<CollectionViewDelegateFlowLayout*>(d.get());
}

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout, bool /*animated*/)
{
    if (!detail::listOnMainThread("CollectionView::setCollectionViewLayout") || !layout) {
        return;
    }
    layout_ = std::move(layout);
    // Must be set before reloadData(), since preparing the layout reads the width and the counts
    // from the view.
    layout_->collectionView_ = std::static_pointer_cast<CollectionView>(shared_from_this());
    layout_->valid_ = false;
    reloadData();
}

void CollectionView::registerClass(CellFactory factory, const std::string& identifier)
{
    if (detail::listOnMainThread("CollectionView::registerClass")) {
        registered_[""][identifier] = std::move(factory);
    }
}

void CollectionView::registerNib(const std::string& nibName, const std::string& identifier)
{
    if (!detail::listOnMainThread("CollectionView::registerNib")) {
        return;
    }
    // Loads the nib each time a new view is needed. If its view is not a reusable one, the cast
    // makes the result null.
    registered_[""][identifier] = [nibName]() -> std::shared_ptr<CollectionReusableView> {
        return std::dynamic_pointer_cast<CollectionReusableView>(detail::viewFromCellNib(nibName));
    };
}

void CollectionView::registerSupplementaryClass(CellFactory factory, const std::string& kind,
                                                const std::string& identifier)
{
    if (detail::listOnMainThread("CollectionView::registerSupplementaryClass")) {
        registered_[kind][identifier] = std::move(factory);
    }
}

std::shared_ptr<CollectionReusableView> CollectionView::take(const std::string& kind, const std::string& identifier,
                                                             const IndexPath& indexPath, const char* what)
{
    // Pooled views go first, the latest returned one on top; a factory runs only when the pool for
    // this kind and identifier is empty.
    auto& pool = pool_[kind][identifier];
    if (!pool.empty()) {
        auto view = std::move(pool.back());
        pool.pop_back();
        view->prepareForReuse();
        return view;
    }
    auto kindIt = registered_.find(kind);
    if (kindIt == registered_.end() || kindIt->second.count(identifier) == 0) {
        detail::reportListProgrammingError(std::string(what) + ": nothing is registered for the identifier \"" +
                                           identifier + "\"" + (kind.empty() ? "" : " of kind " + kind) + " (" +
                                           describeItem(indexPath) + ")");
        return nullptr;
    }
    auto view = kindIt->second[identifier]();
    if (view) {
        // enqueue() reads this to find the right pool. A view without an identifier is not pooled.
        view->reuseIdentifier_ = identifier;
    }
    return view;
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier,
                                                                        const IndexPath& indexPath)
{
    if (!detail::listOnMainThread("CollectionView::dequeueReusableCell")) {
        return nullptr;
    }
    auto view = take("", identifier, indexPath, "dequeueReusableCell");
    auto cell = std::dynamic_pointer_cast<CollectionViewCell>(view);
    // Reported only when a view of the wrong type came back. For a missing registration take() has
    // already complained.
    if (view && !cell) {
        detail::reportListProgrammingError("dequeueReusableCell: \"" + identifier + "\" does not make a cell");
    }
    return cell;
}

std::shared_ptr<CollectionReusableView> CollectionView::dequeueReusableSupplementaryView(const std::string& kind,
                                                                                         const std::string& identifier,
                                                                                         const IndexPath& indexPath)
{
    if (!detail::listOnMainThread("CollectionView::dequeueReusableSupplementaryView")) {
        return nullptr;
    }
    return take(kind, identifier, indexPath, "dequeueReusableSupplementaryView");
}

void CollectionView::rebuild()
{
    // Set before the data source is asked, so that a tile() set off by its callbacks does not
    // start a second rebuild.
    loaded_ = true;
    counts_.clear();
    if (auto source = dataSource()) {
        const size_t sections = source->numberOfSectionsInCollectionView(*this);
        for (size_t s = 0; s < sections; ++s) {
            counts_.push_back(source->numberOfItemsInSection(*this, s));
        }
    }
    // Selected paths beyond the new counts are dropped. The others stay as positions, whatever
    // item now stands there.
    for (auto it = selected_.begin(); it != selected_.end();) {
        it = validItem(*it) ? std::next(it) : selected_.erase(it);
    }
    if (layout_) {
        // Set directly because invalidateLayout() would also request another layout pass; asking
        // for the content size on the next line prepares at once.
        layout_->valid_ = false;
        ScrollView::setContentSize(layout_->collectionViewContentSize());
    }
}

void CollectionView::enqueue(const std::shared_ptr<CollectionReusableView>& view, const std::string& kind)
{
    view->removeFromSuperview();
    // Views that did not come from take() may lack an identifier; they just leave the screen and
    // are released.
    if (!view->reuseIdentifier().empty()) {
        pool_[kind][view->reuseIdentifier()].push_back(view);
    }
}

void CollectionView::tile()
{
    if (!loaded_) {
        rebuild();
    }
    if (!layout_) {
        return;
    }
    const double width = bounds().width();
    // True after a change of width, for example when 320 becomes 568. The content size has to be
    // renewed before the visible part is queried.
    if (std::fabs(layout_->collectionViewContentSize().width - width) > 1e-9) {
        // The rows depend on the width.
        layout_->valid_ = false;
        ScrollView::setContentSize(layout_->collectionViewContentSize());
    }
    const std::vector<CollectionViewLayoutAttributes> shown = layout_->layoutAttributesForElementsInRect(bounds());
    std::set<Key> wanted;
    for (const auto& a : shown) {
        wanted.insert({a.kind, a.indexPath});
    }
    // Departing views are pooled before new ones are requested below. In the other order, a scroll
    // step would create cells while reusable ones were about to come free.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first) == 0) {
            enqueue(it->second, it->first.first);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    auto source = dataSource();
    auto delegate = collectionDelegate();
    for (const auto& a : shown) {
        const Key key{a.kind, a.indexPath};
        auto found = visible_.find(key);
        std::shared_ptr<CollectionReusableView> view;
        // A view already on screen is kept and only gets its frame again; the data source is asked
        // just for keys that newly came into sight.
        if (found != visible_.end()) {
            view = found->second;
        } else if (source) {
            if (a.kind.empty()) {
                auto cell = source->cellForItemAtIndexPath(*this, a.indexPath);
                // A cell is required, so its absence is reported and the slot stays empty. A
                // missing header or footer further down is skipped silently. Either is asked for
                // again by the next tile().
                if (!cell) {
                    detail::reportListProgrammingError("the data source made no cell for " + describeItem(a.indexPath));
                    continue;
                }
                // A recycled cell comes back unselected, so its state is restored from the set of
                // paths.
                cell->setSelected(selected_.count(a.indexPath) > 0);
                if (delegate) {
                    // Called before the cell is inserted and gets its frame from the layout.
                    delegate->willDisplayCell(*this, *cell, a.indexPath);
                }
                view = cell;
                // Cells go to the bottom and supplementary views to the top, so headers and
                // footers cover the cells where they overlap.
                insertSubview(view, 0);
            } else {
                view = source->viewForSupplementaryElementOfKind(*this, a.kind, a.indexPath);
                if (!view) {
                    continue;
                }
                addSubview(view);
            }
            visible_[key] = view;
        }
        if (view) {
            view->setFrame(a.frame);
        }
    }
}

void CollectionView::layoutSubviews()
{
    tile();
}

void CollectionView::contentOffsetDidChange()
{
    // Runs for every scroll step, so tile() must stay cheap while the set of visible items does
    // not change.
    tile();
}

void CollectionView::reloadData()
{
    if (!detail::listOnMainThread("CollectionView::reloadData")) {
        return;
    }
    // Puts all shown views into the pool first, so that the tile() at the end can reuse them for
    // the fresh data.
    for (auto& [key, view] : visible_) {
        enqueue(view, key.first);
    }
    visible_.clear();
    // Waiting inserts and deletes are pointless now, as the counts are read anew.
    pending_.clear();
    batchDepth_ = 0;
    rebuild();
    // Must come between the two calls: rebuild() sets the new content size, which may be shorter
    // than the present offset allows, and tile() then fills the part that is really in view.
    keepOffsetWithinLimits();
    tile();
}

void CollectionView::reloadItems(const std::vector<IndexPath>& indexPaths)
{
    if (!detail::listOnMainThread("CollectionView::reloadItems")) {
        return;
    }
    for (const IndexPath& p : indexPaths) {
        // One bad path turns the whole request into a full reload, which includes the valid paths.
        if (!validItem(p)) {
            detail::reportListProgrammingError("reloadItems: no " + describeItem(p) + "; the collection reloads");
            reloadData();
            return;
        }
        // Taking the cell out of visible_ is what makes tile() ask the data source again. Items
        // off screen need nothing, as they are fetched on appearing. The layout is not prepared
        // again, so frames keep their sizes.
        if (auto it = visible_.find({"", p}); it != visible_.end()) {
            enqueue(it->second, "");
            visible_.erase(it);
        }
    }
    tile();
}

void CollectionView::reloadSections(const std::set<size_t>& sections)
{
    if (!detail::listOnMainThread("CollectionView::reloadSections")) {
        return;
    }
    for (size_t s : sections) {
        if (s >= counts_.size()) {
            // An unknown section is only reported; the reload of the whole collection follows
            // either way.
            detail::reportListProgrammingError(fw::format("reloadSections: no section %zu", s));
        }
    }
    reloadData();
}

void CollectionView::insertItems(const std::vector<IndexPath>& indexPaths)
{
    if (detail::listOnMainThread("CollectionView::insertItems")) {
        // Alone, the call brings the depth from 0 to 1 and back, so the update applies at once.
        // Inside performBatchUpdates() the depth stays above 0 and the update waits in pending_
        // for the outermost batch to end. deleteItems() works alike.
        ++batchDepth_;
        pending_.push_back({true, indexPaths});
        if (--batchDepth_ == 0) {
            applyUpdates(std::exchange(pending_, {}));
        }
    }
}

void CollectionView::deleteItems(const std::vector<IndexPath>& indexPaths)
{
    if (detail::listOnMainThread("CollectionView::deleteItems")) {
        ++batchDepth_;
        pending_.push_back({false, indexPaths});
        if (--batchDepth_ == 0) {
            applyUpdates(std::exchange(pending_, {}));
        }
    }
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion)
{
    if (!detail::listOnMainThread("CollectionView::performBatchUpdates")) {
        return;
    }
    ++batchDepth_;
    if (updates) {
        updates();
    }
    if (--batchDepth_ == 0) {
        applyUpdates(std::exchange(pending_, {}));
    }
    // Runs later on the main queue, not within this call, and reports true whether or not the
    // updates proved valid.
    if (completion) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [completion = std::move(completion)] { completion(true); });
    }
}

void CollectionView::applyUpdates(const std::vector<Update>& updates)
{
    // Starts from the cached old counts and computes what the updates should leave. In a section
    // of 3, one insert and two deletes leave 2, and the data source must already report 2 by now.
    // The numbers are signed so that too many deletes show up as a negative count instead of
    // wrapping.
    std::vector<long> after(counts_.begin(), counts_.end());
    std::string fault;
    for (const Update& u : updates) {
        for (const IndexPath& p : u.items) {
            // Deletes are judged by the counts before the update, inserts merely by whether their
            // section exists.
            if (u.insert ? p.section >= after.size() : !validItem(p)) {
                fault = (u.insert ? "inserted " : "deleted ") + describeItem(p) + ", which has no place";
            } else {
                after[p.section] += u.insert ? 1 : -1;
            }
        }
    }
    auto source = dataSource();
    const size_t sections = source ? source->numberOfSectionsInCollectionView(*this) : 0;
    // Without a data source the count is 0. Then either this sets a fault or there are no sections
    // at all, so the loop below does not touch the null source.
    if (fault.empty() && sections != after.size()) {
        fault = fw::format("the data source has %zu sections, the update leaves %zu", sections, after.size());
    }
    for (size_t s = 0; fault.empty() && s < after.size(); ++s) {
        const size_t items = source->numberOfItemsInSection(*this, s);
        if (static_cast<long>(items) != after[s]) {
            fault = fw::format("section %zu has %zu items, the update leaves %ld", s, items, after[s]);
        }
    }
    if (!fault.empty()) {
        detail::reportListProgrammingError("invalid collection update: " + fault + "; the collection reloads");
        // After a mismatch the selected positions can no longer be tied to items, so none is kept.
        selected_.clear();
    }
    reloadData();
}

size_t CollectionView::numberOfItems(size_t section) const
{
    // Answers from the counts cached by rebuild(), not from the data source, so layout and
    // validity checks agree until the next rebuild. An unknown section counts as empty.
    return section < counts_.size() ? counts_[section] : 0;
}

bool CollectionView::validItem(const IndexPath& p) const
{
    return p.section < counts_.size() && p.item() < counts_[p.section];
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(const IndexPath& indexPath) const
{
    // Finds cells on screen only, so callers must be ready for null when an item is scrolled away.
    // The static cast holds because tile() files nothing but cells under this kind.
    auto it = visible_.find({"", indexPath});
    return it == visible_.end() ? nullptr : std::static_pointer_cast<CollectionViewCell>(it->second);
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const
{
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    for (const auto& [key, view] : visible_) {
        if (key.first.empty()) {
            out.push_back(std::static_pointer_cast<CollectionViewCell>(view));
        }
    }
    return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const
{
    std::vector<IndexPath> out;
    for (const auto& [key, view] : visible_) {
        if (key.first.empty()) {
            out.push_back(key.second);
        }
    }
    return out;
}

std::shared_ptr<CollectionReusableView> CollectionView::supplementaryView(const std::string& kind,
                                                                          const IndexPath& indexPath) const
{
    auto it = visible_.find({kind, indexPath});
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(const Point& point) const
{
    if (!layout_) {
        return std::nullopt;
    }
    // A tiny rectangle stands in for the point in the layout's query; contains() then settles it.
    // Headers and footers are passed over, so a touch on them hits no item.
    for (const auto& a : layout_->layoutAttributesForElementsInRect(Rect::make(point.x, point.y, 1e-6, 1e-6))) {
        if (a.kind.empty() && a.frame.contains(point)) {
            return a.indexPath;
        }
    }
    return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) const
{
    for (const auto& [key, view] : visible_) {
        // Compares identity, so a cell that has gone back to the pool has no path.
        if (view.get() == &cell) {
            return key.second;
        }
    }
    return std::nullopt;
}

std::optional<CollectionViewLayoutAttributes> CollectionView::layoutAttributesForItem(const IndexPath& indexPath) const
{
    return layout_ ? layout_->layoutAttributesForItem(indexPath) : std::nullopt;
}

void CollectionView::setAllowsSelection(bool allows)
{
    if (detail::listOnMainThread("CollectionView::setAllowsSelection")) {
        // Governs new touches; an existing selection and selectItem() are not affected.
        allowsSelection_ = allows;
    }
}

void CollectionView::setAllowsMultipleSelection(bool allows)
{
    if (detail::listOnMainThread("CollectionView::setAllowsMultipleSelection")) {
        allowsMultipleSelection_ = allows;
    }
}

void CollectionView::selectItem(const std::optional<IndexPath>& indexPath, bool animated,
                                CollectionViewScrollPosition position)
{
    if (!detail::listOnMainThread("CollectionView::selectItem")) {
        return;
    }
    // Selection from code: shown and stored like a tap, but the delegate is neither asked nor
    // told.
    if (indexPath && !validItem(*indexPath)) {
        detail::reportListProgrammingError("selectItem: no " + describeItem(*indexPath));
        return;
    }
    // No path means clear everything, even with multiple selection allowed.
    if (!allowsMultipleSelection_ || !indexPath) {
        // Loops over a copy, since deselectItem() erases from the set.
        for (const IndexPath& p : std::set<IndexPath>(selected_)) {
            if (!indexPath || p != *indexPath) {
                deselectItem(p, animated);
            }
        }
    }
    if (!indexPath) {
        return;
    }
    selected_.insert(*indexPath);
    if (auto cell = cellForItem(*indexPath)) {
        cell->setSelected(true);
    }
    // Here none means do not scroll at all, unlike in scrollToItem(), where it scrolls to make the
    // item visible.
    if (position != CollectionViewScrollPosition::none) {
        scrollToItem(*indexPath, position, animated);
    }
}

void CollectionView::deselectItem(const IndexPath& indexPath, bool /*animated*/)
{
    if (!detail::listOnMainThread("CollectionView::deselectItem")) {
        return;
    }
    // Works for items off screen as well: the set is changed, and a cell is updated only if there
    // is one.
    selected_.erase(indexPath);
    if (auto cell = cellForItem(indexPath)) {
        cell->setSelected(false);
    }
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const
{
    return {selected_.begin(), selected_.end()};
}

void CollectionView::scrollToItem(const IndexPath& indexPath, CollectionViewScrollPosition position, bool animated)
{
    if (!detail::listOnMainThread("CollectionView::scrollToItem")) {
        return;
    }
    const auto a = layoutAttributesForItem(indexPath);
    if (!a) {
        detail::reportListProgrammingError("scrollToItem: no " + describeItem(indexPath));
        return;
    }
    const double h = bounds().height();
    // For an item from 600 to 700 in a view 480 high, top gives an offset of 600, centred 650 -
    // 240 = 410 and bottom 700 - 480 = 220. The horizontal offset is left alone.
    switch (position) {
    case CollectionViewScrollPosition::none:
        scrollRectToVisible(a->frame, animated);
        break;
    case CollectionViewScrollPosition::top:
        setContentOffset({contentOffset().x, a->frame.minY()}, animated);
        break;
    case CollectionViewScrollPosition::centeredVertically:
        setContentOffset({contentOffset().x, a->frame.midY() - h / 2}, animated);
        break;
    case CollectionViewScrollPosition::bottom:
        setContentOffset({contentOffset().x, a->frame.maxY() - h}, animated);
        break;
    }
}

void CollectionView::touchesBegan(const std::vector<Touch>& touches)
{
    pressed_.reset();
    // Only a single finger on a view at rest can press an item; a touch that lands during a fling
    // is meant to stop it, not to select.
    if (touches.size() != 1 || !allowsSelection_ || isDecelerating()) {
        return;
    }
    pressed_ = indexPathForItemAtPoint(touches.front().locationInView(this));
    if (!pressed_) {
        return;
    }
    if (auto cell = cellForItem(*pressed_)) {
        cell->setHighlighted(true);
    }
    if (auto d = collectionDelegate()) {
        d->didHighlightItemAtIndexPath(*this, *pressed_);
    }
}

void CollectionView::touchesEnded(const std::vector<Touch>& touches)
{
    // Cleared before any callback runs, so that a delegate that starts something new does not meet
    // the old press.
    const std::optional<IndexPath> pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed) {
        return;
    }
    if (auto cell = cellForItem(*pressed)) {
        cell->setHighlighted(false);
    }
    // Selects only if the finger lifts over the item it went down on. Sliding to another item or
    // to empty space just ends the highlight.
    if (indexPathForItemAtPoint(touches.front().locationInView(this)) == pressed) {
        userSelect(*pressed);
    }
}

void CollectionView::touchesCancelled(const std::vector<Touch>& /*touches*/)
{
    // The press ends without a selection, and the delegate is not called.
    if (const std::optional<IndexPath> pressed = std::exchange(pressed_, std::nullopt)) {
        if (auto cell = cellForItem(*pressed)) {
            cell->setHighlighted(false);
        }
    }
}

void CollectionView::userSelect(const IndexPath& indexPath)
{
    auto d = collectionDelegate();
    // With multiple selection a second tap switches the item off, if the delegate agrees. With
    // single selection a tap on the selected item runs on below and is reported as selected once
    // more.
    if (allowsMultipleSelection_ && selected_.count(indexPath) > 0) {
        if (!d || d->shouldDeselectItemAtIndexPath(*this, indexPath)) {
            deselectItem(indexPath, false);
            if (d) {
                d->didDeselectItemAtIndexPath(*this, indexPath);
            }
        }
        return;
    }
    // Asked before anything is deselected, so a refusal leaves the present selection whole.
    if (d && !d->shouldSelectItemAtIndexPath(*this, indexPath)) {
        return;
    }
    if (!allowsMultipleSelection_) {
        // Again a copy, as the set shrinks during the loop. The delegate hears of the items that
        // lost selection before it hears of the new one.
        for (const IndexPath& p : std::set<IndexPath>(selected_)) {
            if (p != indexPath) {
                deselectItem(p, false);
                if (d) {
                    d->didDeselectItemAtIndexPath(*this, p);
                }
            }
        }
    }
    selected_.insert(indexPath);
    if (auto cell = cellForItem(indexPath)) {
        cell->setSelected(true);
    }
    // Told last, when the set and the cell already show the new state, so the delegate may query
    // the selection or reload from here.
    if (d) {
        d->didSelectItemAtIndexPath(*this, indexPath);
    }
}

} // namespace fw::ui
