// Table views: rows in sections, one column, in a scroll view. Only the
// rows the bounds show have cells, computed from the content offset and the
// frame; a cell that leaves goes to its identifier's pool for the data
// source to take again. A user's tap selects through the delegate; a
// selection in code calls no delegate. Updates are checked against the data
// source's counts: a mismatch is a programming error (reported to the
// driver) and a full reload, never a read out of range. Main thread only: a
// call from another thread is logged and refused.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw_ui_scroll.h"

namespace fw::ui {

struct IndexPath {
    size_t section = 0;
    size_t row = 0;
    // The same position in a collection view.
    size_t item() const { return row; }
    static IndexPath forRow(size_t row, size_t section) { return {section, row}; }
    static IndexPath forItem(size_t item, size_t section) { return {section, item}; }
    auto operator<=>(const IndexPath&) const = default;
};

// The programming errors lists found since the last call (a bad update, an
// unregistered identifier, a call off the main thread), oldest first; the
// driver turns each into a test failure. Each is logged as it happens.
std::vector<std::string> takeListProgrammingErrors();
namespace detail {
void reportListProgrammingError(const std::string& message);
// True on the main thread; else a reported programming error.
bool listOnMainThread(const char* what);
// Puts `view` in the owner's slot: the old one leaves the owner, the new
// one goes in at the index (none: on top); the owner is marked for layout.
void replaceSubview(View& owner, std::shared_ptr<View>& slot, const std::shared_ptr<View>& view,
                    std::optional<size_t> index);
// The view a cell's nib makes; its nib connects to the cell itself, not to
// a controller. None, reported, when there is no such nib.
std::shared_ptr<View> viewFromCellNib(const std::string& nibName);
} // namespace detail

enum class TableViewStyle { plain, grouped };
enum class TableViewCellStyle { defaultStyle, value1, value2, subtitle };
enum class TableViewCellAccessoryType { none, disclosureIndicator, detailDisclosureButton, checkmark };
enum class TableViewCellSelectionStyle { none, blue, gray };
enum class TableViewCellEditingStyle { none, deleteStyle, insert };
enum class TableViewCellSeparatorStyle { none, singleLine };
enum class TableViewRowAnimation { fade, right, left, top, bottom, none, middle, automatic };
enum class TableViewScrollPosition { none, top, middle, bottom };

class Button;
class TableView;

class TableViewCell : public View {
public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::defaultStyle,
                           std::string reuseIdentifier = "");

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Holds what the cell shows, beside the accessory.
    std::shared_ptr<View> contentView();
    // Made on first use, inside the content view.
    std::shared_ptr<Label> textLabel();
    std::shared_ptr<Label> detailTextLabel();
    std::shared_ptr<ImageView> imageView();
    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    // Shown in the place of the accessory type.
    std::shared_ptr<View> accessoryView() const { return accessoryView_; }
    void setAccessoryView(const std::shared_ptr<View>& view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(const std::shared_ptr<View>& view);
    std::shared_ptr<View> selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(const std::shared_ptr<View>& view);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);
    // The delete button a swipe or the editing control shows; none when
    // not confirming.
    std::shared_ptr<Button> deleteConfirmationButton() const { return deleteButton_; }
    // Where the accessory sits, in the cell's coordinates (empty: none).
    Rect accessoryRect() const;
    // Whether the table draws a separator under this cell.
    bool showsSeparator() const { return showsSeparator_; }

    // Before the data source gets the cell again from the pool.
    virtual void prepareForReuse();
    void layoutSubviews() override;
    std::string matchText() const override;

private:
    friend class TableView;
    void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
    void showDeleteConfirmation(const std::string& title, std::function<void()> commit);
    void hideDeleteConfirmation();
    std::shared_ptr<Label> makeLabel(std::shared_ptr<Label>& slot, double fontSize);

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    std::shared_ptr<Button> deleteButton_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::none;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::blue;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    bool showsSeparator_ = true;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual size_t numberOfSectionsInTableView(TableView&) { return 1; }
    virtual size_t numberOfRowsInSection(TableView&, size_t section) = 0;
    // Asked only for rows within the counts.
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, size_t /*section*/) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(TableView&, size_t /*section*/) { return std::nullopt; }
    virtual bool canEditRowAtIndexPath(TableView&, const IndexPath&) { return true; }
    virtual void commitEditingStyle(TableView&, TableViewCellEditingStyle, const IndexPath&) {}
};

// Every method optional: none answers for the table's own value.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<double> heightForHeaderInSection(TableView&, size_t) { return std::nullopt; }
    virtual std::optional<double> heightForFooterInSection(TableView&, size_t) { return std::nullopt; }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView&, size_t) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView&, size_t) { return nullptr; }
    // The row to select instead; none selects nothing.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& indexPath)
    {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath&) {}
    virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView&, const IndexPath&)
    {
        return TableViewCellEditingStyle::deleteStyle;
    }
    virtual std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, const IndexPath&)
    {
        return std::nullopt;
    }
    virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
};

class TableView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<TableViewCell>()>;
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kDefaultSectionHeaderHeight = 22;

    explicit TableView(TableViewStyle style = TableViewStyle::plain);
    void didCreate() override;

    TableViewStyle style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double height);
    std::shared_ptr<View> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(const std::shared_ptr<View>& view);
    std::shared_ptr<View> tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(const std::shared_ptr<View>& view);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows);
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool allows);

    void registerNib(const std::string& nibName, const std::string& identifier);
    void registerClass(CellFactory factory, const std::string& identifier);
    // From the pool, else a registered one, else none (the data source
    // makes one).
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    // The same, but an identifier nothing was registered for is a reported
    // programming error and none.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);

    void reloadData();
    void reloadRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void reloadSections(const std::set<size_t>& sections, TableViewRowAnimation animation);
    // Inserts and deletes between the two are checked together at the end
    // (deletes against the counts before, inserts against those after).
    void beginUpdates();
    void endUpdates();
    void insertRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void deleteRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void insertSections(const std::set<size_t>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::set<size_t>& sections, TableViewRowAnimation animation);

    // No delegate calls. A position other than none scrolls the row there.
    void selectRow(const std::optional<IndexPath>& indexPath, bool animated, TableViewScrollPosition position);
    void deselectRow(const IndexPath& indexPath, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;

    size_t numberOfSections() const { return sections_.size(); }
    size_t numberOfRows(size_t section) const;
    // Visible rows only, else none.
    std::shared_ptr<TableViewCell> cellForRow(const IndexPath& indexPath) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForRowAtPoint(const Point& point) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    Rect rectForRow(const IndexPath& indexPath) const;
    Rect rectForSection(size_t section) const;
    Rect rectForHeaderInSection(size_t section) const;
    Rect rectForFooterInSection(size_t section) const;
    // The header or footer view shown for a visible section, else none.
    std::shared_ptr<View> headerViewForSection(size_t section) const;
    void scrollToRow(const IndexPath& indexPath, TableViewScrollPosition position, bool animated);

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    void layoutSubviews() override;
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

protected:
    void contentOffsetDidChange() override;

private:
    struct Section {
        double top = 0;
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops; // one more than the rows: the end
        std::optional<std::string> headerTitle;
        std::optional<std::string> footerTitle;
    };
    struct Update {
        bool insert;
        bool section;
        std::vector<IndexPath> rows;
        std::set<size_t> sections;
    };

    void rebuild();
    void tile();
    void enqueue(const std::shared_ptr<TableViewCell>& cell);
    std::shared_ptr<TableViewCell> takeFromPool(const std::string& identifier);
    std::shared_ptr<View> makeSupplementary(size_t section, bool header);
    void applyUpdates(const std::vector<Update>& updates);
    void userSelect(const IndexPath& indexPath);
    void swiped(GestureRecognizer& recognizer);
    void commitDelete(const IndexPath& indexPath);
    bool validRow(const IndexPath& indexPath) const;
    double contentTop() const;

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = kDefaultRowHeight;
    double sectionHeaderHeight_ = kDefaultSectionHeaderHeight;
    double sectionFooterHeight_ = kDefaultSectionHeaderHeight;
    std::shared_ptr<View> tableHeaderView_;
    std::shared_ptr<View> tableFooterView_;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::singleLine;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool editing_ = false;
    bool loaded_ = false;
    size_t updateDepth_ = 0;
    std::vector<Update> pending_;
    std::vector<Section> sections_;
    std::map<std::string, CellFactory> registered_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<std::pair<size_t, bool>, std::shared_ptr<View>> supplementary_;
    std::set<IndexPath> selected_;
    std::optional<IndexPath> pressed_;
    std::optional<IndexPath> confirming_;
    std::shared_ptr<SwipeGestureRecognizer> swipe_;
};

} // namespace fw::ui
