// Collection views: items in sections placed by a layout, with headers and
// footers as supplementary views, in a scroll view. The layout computes
// every item's place once per invalidation, in one pass and in row order, so
// the items a rectangle shows are found by binary search; only the items the
// bounds show have cells, and a cell that leaves goes to its identifier's
// pool. A user's tap selects through the delegate; a selection in code calls
// no delegate. Updates are checked against the data source's counts as for
// tables. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw_ui_table.h"

namespace fw::ui {

inline const std::string kCollectionElementKindSectionHeader = "header";
inline const std::string kCollectionElementKindSectionFooter = "footer";

class CollectionView;

// A cell or a supplementary view the collection view keeps for reuse.
class CollectionReusableView : public View {
public:
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse() {}

private:
    friend class CollectionView;
    std::string reuseIdentifier_;
};

class CollectionViewCell : public CollectionReusableView {
public:
    void didCreate() override;
    std::shared_ptr<View> contentView() const { return contentView_; }
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(const std::shared_ptr<View>& view);
    // Shown while selected or highlighted.
    std::shared_ptr<View> selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(const std::shared_ptr<View>& view);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    void prepareForReuse() override;
    void layoutSubviews() override;
    std::string matchText() const override;

private:
    void showSelection();
    std::shared_ptr<View> contentView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    bool selected_ = false;
    bool highlighted_ = false;
};

struct CollectionViewLayoutAttributes {
    IndexPath indexPath;
    Rect frame;
    // Empty for a cell, else the supplementary view's kind.
    std::string kind;
};

class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;
    // The next use computes the places again.
    void invalidateLayout();
    std::shared_ptr<CollectionView> collectionView() const { return collectionView_.lock(); }

    virtual Size collectionViewContentSize() = 0;
    // In row order: cells and supplementary views meeting the rectangle.
    virtual std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) = 0;
    virtual std::optional<CollectionViewLayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) = 0;
    virtual std::optional<CollectionViewLayoutAttributes>
    layoutAttributesForSupplementaryView(const std::string& kind, const IndexPath& indexPath) = 0;
    // How many times the places were computed, for the lists' own checks.
    size_t preparations() const { return preparations_; }

protected:
    // Computes every place when invalidated; called before each query.
    void prepareIfNeeded();
    virtual void prepareLayout() = 0;

private:
    friend class CollectionView;
    std::weak_ptr<CollectionView> collectionView_;
    bool valid_ = false;
    size_t preparations_ = 0;
};

enum class CollectionViewScrollPosition { none, top, centeredVertically, bottom };

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual size_t numberOfSectionsInCollectionView(CollectionView&) { return 1; }
    virtual size_t numberOfItemsInSection(CollectionView&, size_t section) = 0;
    // Asked only for items within the counts.
    virtual std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView&, const IndexPath&) = 0;
    virtual std::shared_ptr<CollectionReusableView>
    viewForSupplementaryElementOfKind(CollectionView&, const std::string& /*kind*/, const IndexPath&)
    {
        return nullptr;
    }
};

// Every method optional.
class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool shouldSelectItemAtIndexPath(CollectionView&, const IndexPath&) { return true; }
    virtual void didSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual bool shouldDeselectItemAtIndexPath(CollectionView&, const IndexPath&) { return true; }
    virtual void didDeselectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void didHighlightItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void willDisplayCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
};

// The flow layout's questions; none answers for the layout's own value.
class CollectionViewDelegateFlowLayout : public CollectionViewDelegate {
public:
    virtual std::optional<Size> sizeForItemAtIndexPath(CollectionView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<EdgeInsets> insetForSectionAtIndex(CollectionView&, size_t) { return std::nullopt; }
    virtual std::optional<double> minimumLineSpacingForSectionAtIndex(CollectionView&, size_t) { return std::nullopt; }
    virtual std::optional<double> minimumInteritemSpacingForSectionAtIndex(CollectionView&, size_t)
    {
        return std::nullopt;
    }
    virtual std::optional<Size> referenceSizeForHeaderInSection(CollectionView&, size_t) { return std::nullopt; }
    virtual std::optional<Size> referenceSizeForFooterInSection(CollectionView&, size_t) { return std::nullopt; }
};

// Vertical rows: items go left to right at the minimum spacing, a row wraps
// when the next item would pass the right inset, a row's spare width is
// shared equally between its gaps (a lone item sits at the left inset; a
// section's last row of fewer items than the row above keeps that row's
// spacing, so its items stand under the ones above), and items are centred
// in their row's height; headers and footers span the width above and
// below their section.
class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    Size itemSize() const { return itemSize_; }
    void setItemSize(const Size& size);
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double spacing);
    double minimumInteritemSpacing() const { return interitemSpacing_; }
    void setMinimumInteritemSpacing(double spacing);
    EdgeInsets sectionInset() const { return sectionInset_; }
    void setSectionInset(const EdgeInsets& insets);
    Size headerReferenceSize() const { return headerSize_; }
    void setHeaderReferenceSize(const Size& size);
    Size footerReferenceSize() const { return footerSize_; }
    void setFooterReferenceSize(const Size& size);

    Size collectionViewContentSize() override;
    std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) override;
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) override;
    std::optional<CollectionViewLayoutAttributes>
    layoutAttributesForSupplementaryView(const std::string& kind, const IndexPath& indexPath) override;

protected:
    void prepareLayout() override;

private:
    struct Row {
        double minY;
        double maxY;
        size_t first; // into items_
        size_t end;
    };
    Size itemSize_{50, 50};
    double lineSpacing_ = 10;
    double interitemSpacing_ = 10;
    EdgeInsets sectionInset_;
    Size headerSize_;
    Size footerSize_;
    Size contentSize_;
    std::vector<CollectionViewLayoutAttributes> items_;
    std::vector<Row> rows_;
    std::vector<size_t> sectionStarts_; // into items_, one per section and the end
    std::vector<CollectionViewLayoutAttributes> supplementary_;
};

class CollectionView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<CollectionReusableView>()>;

    explicit CollectionView(std::shared_ptr<CollectionViewLayout> layout);
    void didCreate() override;

    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource);
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return collectionDelegate_.lock(); }
    // Also the scroll view's delegate, and the flow layout's when it
    // answers its questions.
    void setDelegate(std::weak_ptr<CollectionViewDelegate> delegate);

    const std::shared_ptr<CollectionViewLayout>& collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout, bool animated);

    void registerClass(CellFactory factory, const std::string& identifier);
    void registerNib(const std::string& nibName, const std::string& identifier);
    void registerSupplementaryClass(CellFactory factory, const std::string& kind, const std::string& identifier);
    // From the pool, else a registered one; an identifier nothing was
    // registered for is a reported programming error and none.
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
    std::shared_ptr<CollectionReusableView> dequeueReusableSupplementaryView(const std::string& kind,
                                                                             const std::string& identifier,
                                                                             const IndexPath& indexPath);

    void reloadData();
    void reloadItems(const std::vector<IndexPath>& indexPaths);
    void reloadSections(const std::set<size_t>& sections);
    void insertItems(const std::vector<IndexPath>& indexPaths);
    void deleteItems(const std::vector<IndexPath>& indexPaths);
    // The inserts and deletes the block makes are checked together once it
    // returns; completion(finished) runs from the main queue.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion);

    size_t numberOfSections() const { return counts_.size(); }
    size_t numberOfItems(size_t section) const;
    // Visible items only, else none.
    std::shared_ptr<CollectionViewCell> cellForItem(const IndexPath& indexPath) const;
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    // The supplementary view shown, else none.
    std::shared_ptr<CollectionReusableView> supplementaryView(const std::string& kind,
                                                              const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForItemAtPoint(const Point& point) const;
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell) const;
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) const;

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows);
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool allows);
    // No delegate calls.
    void selectItem(const std::optional<IndexPath>& indexPath, bool animated, CollectionViewScrollPosition position);
    void deselectItem(const IndexPath& indexPath, bool animated);
    std::vector<IndexPath> indexPathsForSelectedItems() const;
    void scrollToItem(const IndexPath& indexPath, CollectionViewScrollPosition position, bool animated);

    void layoutSubviews() override;
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

protected:
    void contentOffsetDidChange() override;

private:
    friend class CollectionViewLayout;
    friend class CollectionViewFlowLayout;
    struct Update {
        bool insert;
        std::vector<IndexPath> items;
    };
    using Key = std::pair<std::string, IndexPath>; // kind ("" for cells), place

    void rebuild();
    void tile();
    void enqueue(const std::shared_ptr<CollectionReusableView>& view, const std::string& kind);
    std::shared_ptr<CollectionReusableView> take(const std::string& kind, const std::string& identifier,
                                                 const IndexPath& indexPath, const char* what);
    void applyUpdates(const std::vector<Update>& updates);
    void userSelect(const IndexPath& indexPath);
    bool validItem(const IndexPath& indexPath) const;
    CollectionViewDelegateFlowLayout* flowDelegate() const;

    std::shared_ptr<CollectionViewLayout> layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> collectionDelegate_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool loaded_ = false;
    size_t batchDepth_ = 0;
    std::vector<Update> pending_;
    std::vector<size_t> counts_;
    // Per kind ("" for cells), per identifier.
    std::map<std::string, std::map<std::string, CellFactory>> registered_;
    std::map<std::string, std::map<std::string, std::vector<std::shared_ptr<CollectionReusableView>>>> pool_;
    std::map<Key, std::shared_ptr<CollectionReusableView>> visible_;
    std::set<IndexPath> selected_;
    std::optional<IndexPath> pressed_;
};

} // namespace fw::ui
