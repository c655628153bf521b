/*
 * Runs a scrolling list that builds cells only for the rows in view, along with the cells' own
 * drawing and layout. Asking the data source and delegate for counts, titles and heights yields
 * one table of y positions, and hit testing, row rectangles and scrolling all read from it. Each
 * layout pass or scroll step compares the rows in view with the cells on screen, pools the cells
 * that left and asks the data source for the missing ones. Setters mostly mark that table stale,
 * and the next pass rebuilds it. Batched edits are checked against the data source's new counts,
 * then end in a full reload. Misuse is logged and collected in a shared list instead of stopping
 * the program.
 */
#include <algorithm>
#include <cmath>
#include <mutex>

#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_ui_controller.h"
#include "fw_ui_renderer.h"
#include "fw_ui_table.h"

namespace fw::ui {

// ---- Programming errors -------------------------------------------------------------

namespace {
// Guards g_errors, which can be written from other threads: a call refused for being off the main
// thread is reported from that very thread.
std::mutex g_errorsMutex;
std::vector<std::string> g_errors;
} // namespace

// Hands the collected messages to the caller and leaves the list empty, so a message is returned
// by one call only. The swap happens under the lock, so a report arriving at the same time lands
// either in this result or in the next one.
std::vector<std::string> takeListProgrammingErrors()
{
    std::lock_guard<std::mutex> lock(g_errorsMutex);
    return std::exchange(g_errors, {});
}

namespace detail {

// Logs the message before taking the lock, so the mutex is held only for the push into the list.
void reportListProgrammingError(const std::string& message)
{
    SystemLog("Programming error: %s", message.c_str());
    std::lock_guard<std::mutex> lock(g_errorsMutex);
    g_errors.push_back(message);
}

// Gatekeeper for the table's mutating calls. On false the error is already recorded, and the
// caller has to return before it touches any state, because the table's members have no lock of
// their own.
bool listOnMainThread(const char* what)
{
    if (isMainThread()) {
        return true;
    }
    reportListProgrammingError(std::string(what) + " called off the main thread; refused");
    return false;
}

// Swaps the view held in a member slot. The old view leaves its superview before the slot is
// overwritten; otherwise it would stay on screen with nothing here pointing to it. A null view
// just empties the slot. Without an index the new view is added by addSubview, after the existing
// subviews.
void replaceSubview(View& owner, std::shared_ptr<View>& slot, const std::shared_ptr<View>& view,
                    std::optional<size_t> index)
{
    if (slot) {
        slot->removeFromSuperview();
    }
    slot = view;
    if (view && index) {
        owner.insertSubview(view, *index);
    } else if (view) {
        owner.addSubview(view);
    }
    owner.setNeedsLayout();
}

// Builds a view from a nib, or reports the missing name and returns null. What comes back may be
// any kind of view, so callers have to check its type.
std::shared_ptr<View> viewFromCellNib(const std::string& nibName)
{
    const auto builder = NibRegistry::shared().builder(nibName);
    if (!builder) {
        reportListProgrammingError("no nib named \"" + nibName + "\" for a cell");
        return nullptr;
    }
    // This owner exists only to satisfy the connector and dies when the function returns, so a
    // cell nib cannot count on its owner later.
    ViewController owner;
    NibConnector connector(owner);
    return (*builder)(connector);
}

} // namespace detail

namespace {

constexpr double kCellMargin = 15;
constexpr double kAccessoryWidth = 20;
constexpr double kDeleteButtonWidth = 82;
const Color kSelectedBlue = Color::colorWithRed(0.0, 0.48, 1.0, 1);
const Color kSelectedGray = Color::colorWithWhite(0.85, 1);
const Color kSeparator = Color::colorWithWhite(0.78, 1);
const Color kAccessoryGray = Color::colorWithWhite(0.7, 1);

std::string describePath(const IndexPath& p)
{
    return fw::format("section %zu row %zu", p.section, p.row);
}

// A section header or footer made from the data source's title.
class TitleHeaderView : public View {
public:
    std::shared_ptr<Label> label = create<Label>();
    void didCreate() override
    {
        label->setFont(Font::boldSystemFont(15));
        label->setTextColor(Color::colorWithWhite(0.3, 1));
        setBackgroundColor(Color::colorWithWhite(0.94, 1));
        addSubview(label);
    }
    // The label is inset by the cell margin on both sides, which lines it up with row text. A
    // header narrower than 30 points would give a negative width, for example 20 - 30 = -10, so it
    // is held at 0.
    void layoutSubviews() override
    {
        const Rect b = bounds();
        label->setFrame(Rect::make(kCellMargin, 0, std::max(0.0, b.width() - 2 * kCellMargin), b.height()));
    }
    std::string matchText() const override { return label->text(); }
};

// Paints the parts of a cell that are not subviews: the selection tint, the built-in accessory
// glyphs and the separator.
void drawCell(const TableViewCell& cell, fw::cg::Context& ctx, const Rect& bounds)
{
    // A custom selected background view takes the place of the tint, so the fill is skipped when
    // one is set, even though the cell counts as selected.
    if ((cell.isSelected() || cell.isHighlighted()) && cell.selectionStyle() != TableViewCellSelectionStyle::none &&
        !cell.selectedBackgroundView()) {
        ctx.setFillColor(cell.selectionStyle() == TableViewCellSelectionStyle::gray ? kSelectedGray : kSelectedBlue);
        ctx.fillRect(bounds);
    }
    // accessoryRect() is in the cell's own coordinates, so it is moved by the origin of the
    // rectangle being drawn. A custom accessory view is a subview, so no glyph is drawn under it.
    const Rect a = cell.accessoryRect().offsetBy(bounds.minX(), bounds.minY());
    if (!a.isEmpty() && !cell.accessoryView()) {
        const double cx = a.midX();
        const double cy = a.midY();
        ctx.setLineWidth(2);
        ctx.beginPath();
        switch (cell.accessoryType()) {
        case TableViewCellAccessoryType::disclosureIndicator:
            ctx.setStrokeColor(kAccessoryGray);
            ctx.moveTo(cx - 3, cy - 6);
            ctx.lineTo(cx + 3, cy);
            ctx.lineTo(cx - 3, cy + 6);
            ctx.strokePath();
            break;
        case TableViewCellAccessoryType::checkmark:
            ctx.setStrokeColor(kSelectedBlue);
            ctx.moveTo(cx - 6, cy);
            ctx.lineTo(cx - 2, cy + 5);
            ctx.lineTo(cx + 6, cy - 6);
            ctx.strokePath();
            break;
        case TableViewCellAccessoryType::detailDisclosureButton:
            ctx.setStrokeColor(kSelectedBlue);
            ctx.addEllipseInRect(Rect::make(cx - 9, cy - 9, 18, 18));
            ctx.strokePath();
            ctx.setFillColor(kSelectedBlue);
            // Two small bars inside the 18 point circle form an "i": the stem runs from 2 above
            // the centre to 5 below, and the dot sits from 6 to 4 above.
            ctx.fillRect(Rect::make(cx - 1, cy - 2, 2, 7));
            ctx.fillRect(Rect::make(cx - 1, cy - 6, 2, 2));
            break;
        case TableViewCellAccessoryType::none:
            break;
        }
    }
    // A half point line along the bottom edge that starts at the text margin and runs to the right
    // edge. In a cell 320 wide it begins at 15 and is 305 long.
    if (cell.showsSeparator()) {
        ctx.setFillColor(kSeparator);
        ctx.fillRect(Rect::make(bounds.minX() + kCellMargin, bounds.maxY() - 0.5, bounds.width() - kCellMargin, 0.5));
    }
}

// The constant exists for its initialiser, which registers drawCell as the look of TableViewCell
// during static initialisation. Nothing here reads its value.
const bool g_tableCellLookRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<TableViewCell>(drawCell);
    return true;
}();

} // namespace

// ---- Cells --------------------------------------------------------------------------

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier))
{
    setBackgroundColor(Color::whiteColor());
}

// Created on first use, so a cell that never asks for it has no extra subview. Its background is
// cleared so the selection fill painted by the cell shows through.
std::shared_ptr<View> TableViewCell::contentView()
{
    if (!contentView_) {
        contentView_ = create<View>();
        contentView_->setBackgroundColor(std::nullopt);
        addSubview(contentView_);
        setNeedsLayout();
    }
    return contentView_;
}

// Shared lazy creation for both text labels. The slot is the member itself, taken by reference, so
// a second call returns the same label and leaves any font or colour the caller has set since. The
// white highlighted colour is what setSelected() switches to over the selection fill.
std::shared_ptr<Label> TableViewCell::makeLabel(std::shared_ptr<Label>& slot, double fontSize)
{
    if (!slot) {
        slot = create<Label>();
        slot->setFont(Font::systemFont(fontSize));
        slot->setBackgroundColor(std::nullopt);
        slot->setHighlightedTextColor(Color::whiteColor());
        contentView()->addSubview(slot);
        setNeedsLayout();
    }
    return slot;
}

std::shared_ptr<Label> TableViewCell::textLabel()
{
    const bool bold = style_ == TableViewCellStyle::value2;
    auto label = makeLabel(textLabel_, bold ? 12 : 17);
    return label;
}

// The style's colour and alignment are applied only when the label is first made. Doing it on
// later calls would overwrite what a data source had set.
std::shared_ptr<Label> TableViewCell::detailTextLabel()
{
    if (!detailTextLabel_) {
        makeLabel(detailTextLabel_, style_ == TableViewCellStyle::subtitle ? 12 : 17);
        detailTextLabel_->setTextColor(style_ == TableViewCellStyle::value1 ? Color::grayColor() : Color::blackColor());
        if (style_ == TableViewCellStyle::value1) {
            detailTextLabel_->setTextAlignment(TextAlignment::right);
        }
    }
    return detailTextLabel_;
}

std::shared_ptr<ImageView> TableViewCell::imageView()
{
    if (!imageView_) {
        imageView_ = create<ImageView>();
        contentView()->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

// Needs both a layout and a redraw: the accessory takes width from the content view, and its glyph
// is painted by drawCell.
void TableViewCell::setAccessoryType(TableViewCellAccessoryType type)
{
    if (detail::onMainThread("TableViewCell::setAccessoryType")) {
        accessoryType_ = type;
        setNeedsLayout();
        setNeedsDisplay();
    }
}

void TableViewCell::setAccessoryView(const std::shared_ptr<View>& view)
{
    if (!detail::onMainThread("TableViewCell::setAccessoryView")) {
        return;
    }
    detail::replaceSubview(*this, accessoryView_, view, std::nullopt);
    setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style)
{
    if (detail::onMainThread("TableViewCell::setSelectionStyle")) {
        selectionStyle_ = style;
        setNeedsDisplay();
    }
}

// Works out the visible state from selection and highlight together, then pushes it to the
// selected background and the existing labels. With selection style none the flag is still stored,
// but nothing on screen changes.
void TableViewCell::setSelected(bool selected, bool /*animated*/)
{
    if (!detail::onMainThread("TableViewCell::setSelected")) {
        return;
    }
    selected_ = selected;
    const bool shown = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::none;
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setHidden(!shown);
    }
    // Reads the members directly, because calling textLabel() would create a label the cell does
    // not use.
    for (const auto& label : {textLabel_, detailTextLabel_}) {
        if (label) {
            label->setHighlighted(shown);
        }
    }
    setNeedsDisplay();
}

// Passes the unchanged selected_ back through setSelected(), so both flags are combined in one
// place. A selected cell therefore still looks selected when a touch on it ends.
void TableViewCell::setHighlighted(bool highlighted, bool animated)
{
    if (detail::onMainThread("TableViewCell::setHighlighted")) {
        highlighted_ = highlighted;
        setSelected(selected_, animated);
    }
}

void TableViewCell::setBackgroundView(const std::shared_ptr<View>& view)
{
    if (!detail::onMainThread("TableViewCell::setBackgroundView")) {
        return;
    }
    // Index 0 places the background behind the subviews already there; a selected background that
    // was set earlier moves up to index 1.
    detail::replaceSubview(*this, backgroundView_, view, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(const std::shared_ptr<View>& view)
{
    if (!detail::onMainThread("TableViewCell::setSelectedBackgroundView")) {
        return;
    }
    // The selected background sits just above the plain one if there is one, and otherwise at the
    // very back. Either way it stays behind the content view.
    detail::replaceSubview(*this, selectedBackgroundView_, view, backgroundView_ ? 1 : 0);
    if (view) {
        view->setHidden(!(selected_ || highlighted_));
    }
    setNeedsLayout();
}

// Leaving editing also removes the delete button. Entering it shows none, since the table decides
// which rows may be deleted.
void TableViewCell::setEditing(bool editing, bool /*animated*/)
{
    if (detail::onMainThread("TableViewCell::setEditing")) {
        editing_ = editing;
        if (!editing) {
            hideDeleteConfirmation();
        }
        setNeedsLayout();
    }
}

// Returns the accessory's area in cell coordinates, or an empty rectangle for no accessory.
// Layout, drawing and touch handling share it, so what the user sees is also what can be tapped.
// In a cell 320 wide a disclosure arrow starts at 320 - 15 - 20 = 285 and a detail button at 320 -
// 15 - 24 = 281. A custom view keeps its own size and is centred vertically.
Rect TableViewCell::accessoryRect() const
{
    const Rect b = bounds();
    if (accessoryView_) {
        const Size s = accessoryView_->bounds().size;
        return Rect::make(b.width() - kCellMargin - s.width, (b.height() - s.height) / 2, s.width, s.height);
    }
    if (accessoryType_ == TableViewCellAccessoryType::none) {
        return {};
    }
    const double w = accessoryType_ == TableViewCellAccessoryType::detailDisclosureButton ? 24 : kAccessoryWidth;
    return Rect::make(b.width() - kCellMargin - w, 0, w, b.height());
}

// Puts a delete button on the cell and replaces any earlier one, so a cell never holds two. The
// button owns the commit closure, so a closure with a strong reference to the table would form a
// cycle through the cell.
void TableViewCell::showDeleteConfirmation(const std::string& title, std::function<void()> commit)
{
    hideDeleteConfirmation();
    deleteButton_ = create<Button>();
    deleteButton_->setTitle(title, ControlState::normal);
    deleteButton_->setBackgroundColor(Color::redColor());
    deleteButton_->addTarget([commit = std::move(commit)](Control&) { commit(); }, ControlEvent::touchUpInside);
    addSubview(deleteButton_);
    setNeedsLayout();
}

void TableViewCell::hideDeleteConfirmation()
{
    if (deleteButton_) {
        deleteButton_->removeFromSuperview();
        deleteButton_.reset();
        setNeedsLayout();
    }
}

// Clears only selection, highlight and the delete button. Text, images and the accessory keep
// their values from the previous row, so the data source has to set or reset each of them on a
// reused cell.
void TableViewCell::prepareForReuse()
{
    setSelected(false);
    setHighlighted(false);
    hideDeleteConfirmation();
}

// Settles the right edge first, then gives the content view what is left and places the image and
// labels inside it by style.
void TableViewCell::layoutSubviews()
{
    const Rect b = bounds();
    const Rect accessory = accessoryRect();
    double right = accessory.isEmpty() ? b.width() : accessory.minX();
    if (deleteButton_) {
        deleteButton_->setFrame(Rect::make(b.width() - kDeleteButtonWidth, 0, kDeleteButtonWidth, b.height()));
        // Whichever of the accessory and the delete button starts further left limits the content.
        // With a width of 320, an arrow at 285 and a button at 320 - 82 = 238, the content is 238
        // wide.
        right = std::min(right, b.width() - kDeleteButtonWidth);
    }
    if (accessoryView_) {
        accessoryView_->setFrame(accessory);
    }
    for (const auto& v : {backgroundView_, selectedBackgroundView_}) {
        if (v) {
            v->setFrame(Rect::make(0, 0, b.width(), b.height()));
        }
    }
    // The image and labels live inside the content view and create it when they are made, so
    // without it there is nothing left to place.
    if (!contentView_) {
        return;
    }
    contentView_->setFrame(Rect::make(0, 0, std::max(0.0, right), b.height()));
    const Rect c = contentView_->bounds();
    double x = kCellMargin;
    if (imageView_ && imageView_->image()) {
        const Size s = imageView_->image()->size();
        // Tall images are scaled down to the row height in proportion, and small ones are not
        // enlarged. An image of 100 by 88 in a row 44 high becomes 50 by 44, and the text then
        // starts at 15 + 50 + 15 = 80. The test for a zero height avoids a division by zero.
        const double h = std::min(s.height, c.height());
        const double w = s.height > 0 ? s.width * h / s.height : 0;
        imageView_->setFrame(Rect::make(x, (c.height() - h) / 2, w, h));
        x += w + kCellMargin;
    }
    const double width = std::max(0.0, c.width() - x - kCellMargin);
    const auto place = [](const std::shared_ptr<Label>& label, const Rect& r) {
        if (label) {
            label->setFrame(r);
        }
    };
    switch (style_) {
    case TableViewCellStyle::defaultStyle:
        place(textLabel_, Rect::make(x, 0, width, c.height()));
        break;
    case TableViewCellStyle::subtitle:
        place(textLabel_, Rect::make(x, c.height() * 0.1, width, c.height() * 0.5));
        place(detailTextLabel_, Rect::make(x, c.height() * 0.55, width, c.height() * 0.35));
        break;
    case TableViewCellStyle::value1:
        // Both labels get 60 percent of the width and overlap in the middle fifth. With 200
        // points, the text covers 0 to 120 and the detail 80 to 200. The detail is right aligned,
        // so short texts stay apart while either one may grow past half.
        place(textLabel_, Rect::make(x, 0, width * 0.6, c.height()));
        place(detailTextLabel_, Rect::make(x + width * 0.4, 0, width * 0.6, c.height()));
        break;
    case TableViewCellStyle::value2:
        place(textLabel_, Rect::make(x, 0, width * 0.3, c.height()));
        place(detailTextLabel_, Rect::make(x + width * 0.3 + 6, 0, width * 0.7 - 6, c.height()));
        break;
    }
}

// Does not go through textLabel(), which would add a label to a cell that has none. Such a cell
// gives an empty string.
std::string TableViewCell::matchText() const
{
    return textLabel_ ? textLabel_->text() : std::string();
}

// ---- Table --------------------------------------------------------------------------

TableView::TableView(TableViewStyle style) : style_(style)
{
    setBackgroundColor(style == TableViewStyle::grouped ? Color::colorWithWhite(0.94, 1) : Color::whiteColor());
    setAlwaysBounceVertical(true);
}

// The swipe recogniser is attached here and not in the constructor, because shared_from_this()
// does not work until a shared_ptr owns the object.
void TableView::didCreate()
{
    ScrollView::didCreate();
    swipe_ = std::make_shared<SwipeGestureRecognizer>();
    swipe_->setDirection(SwipeLeft);
    swipe_->addTarget(std::static_pointer_cast<TableView>(shared_from_this()),
                      [](TableView& t, GestureRecognizer& r) { t.swiped(r); });
    addGestureRecognizer(swipe_);
}

// Only marks the measurements stale and asks for a layout. The rebuild waits for the next tile(),
// so several setters in a row cost one rebuild. Cells already on screen are kept; call
// reloadData() to have them replaced.
void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource)
{
    if (detail::listOnMainThread("TableView::setDataSource")) {
        dataSource_ = std::move(dataSource);
        loaded_ = false;
        setNeedsLayout();
    }
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate)
{
    if (detail::listOnMainThread("TableView::setDelegate")) {
        tableDelegate_ = delegate;
        // The same object also serves as the scroll view's delegate. It is locked to obtain a
        // pointer that converts to the base type and stored weakly again, so the table does not
        // keep it alive.
        ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
        loaded_ = false;
        setNeedsLayout();
    }
}

// This is the fallback height; a value from the delegate for a given row takes precedence in
// rebuild().
void TableView::setRowHeight(double height)
{
    if (detail::listOnMainThread("TableView::setRowHeight")) {
        rowHeight_ = height;
        loaded_ = false;
        setNeedsLayout();
    }
}

void TableView::setSectionHeaderHeight(double height)
{
    if (detail::listOnMainThread("TableView::setSectionHeaderHeight")) {
        sectionHeaderHeight_ = height;
        loaded_ = false;
        setNeedsLayout();
    }
}

void TableView::setSectionFooterHeight(double height)
{
    if (detail::listOnMainThread("TableView::setSectionFooterHeight")) {
        sectionFooterHeight_ = height;
        loaded_ = false;
        setNeedsLayout();
    }
}

// The header's height is the starting y of the first section, so changing the view moves the whole
// list and forces a rebuild.
void TableView::setTableHeaderView(const std::shared_ptr<View>& view)
{
    if (!detail::listOnMainThread("TableView::setTableHeaderView")) {
        return;
    }
    detail::replaceSubview(*this, tableHeaderView_, view, std::nullopt);
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableFooterView(const std::shared_ptr<View>& view)
{
    if (!detail::listOnMainThread("TableView::setTableFooterView")) {
        return;
    }
    detail::replaceSubview(*this, tableFooterView_, view, std::nullopt);
    loaded_ = false;
    setNeedsLayout();
}

// Row heights do not depend on separators, so the cells on screen are updated in place with no
// rebuild. Cells that appear later pick up the style in tile().
void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style)
{
    if (detail::listOnMainThread("TableView::setSeparatorStyle")) {
        separatorStyle_ = style;
        for (const auto& [path, cell] : visible_) {
            cell->showsSeparator_ = style == TableViewCellSeparatorStyle::singleLine;
            cell->setNeedsDisplay();
        }
    }
}

// Governs touches only. Rows that are already selected stay so, and selectRow() works regardless.
void TableView::setAllowsSelection(bool allows)
{
    if (detail::listOnMainThread("TableView::setAllowsSelection")) {
        allowsSelection_ = allows;
    }
}

void TableView::setAllowsMultipleSelection(bool allows)
{
    if (detail::listOnMainThread("TableView::setAllowsMultipleSelection")) {
        allowsMultipleSelection_ = allows;
    }
}

// Stores a factory that copies the name; the nib itself is looked up only when a cell is needed. A
// misspelt name is therefore reported at the first dequeue and not here.
void TableView::registerNib(const std::string& nibName, const std::string& identifier)
{
    if (!detail::listOnMainThread("TableView::registerNib")) {
        return;
    }
    registered_[identifier] = [nibName]() -> std::shared_ptr<TableViewCell> {
        std::shared_ptr<View> view = detail::viewFromCellNib(nibName);
        auto cell = std::dynamic_pointer_cast<TableViewCell>(view);
        // A missing nib has already been reported and gives a null view, so only a view of the
        // wrong type is reported at this point.
        if (view && !cell) {
            detail::reportListProgrammingError("the nib \"" + nibName + "\" does not make a table cell");
        }
        return cell;
    };
}

// A later registration under the same identifier replaces the factory, but cells already in the
// pool are still handed out first.
void TableView::registerClass(CellFactory factory, const std::string& identifier)
{
    if (detail::listOnMainThread("TableView::registerClass")) {
        registered_[identifier] = std::move(factory);
    }
}

// Prefers a pooled cell and resets it with prepareForReuse(); with an empty pool it falls back to
// the registered factory. Returns null when neither can supply a cell.
std::shared_ptr<TableViewCell> TableView::takeFromPool(const std::string& identifier)
{
    auto it = pool_.find(identifier);
    if (it != pool_.end() && !it->second.empty()) {
        auto cell = std::move(it->second.back());
        it->second.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto made = registered_.find(identifier);
    if (made == registered_.end() || !made->second) {
        return nullptr;
    }
    auto cell = made->second();
    if (cell) {
        // Stamps the identifier on new cells, because enqueue() uses it to find the pool. Without
        // it the cell would be dropped after its first use.
        cell->setReuseIdentifier(identifier);
    }
    return cell;
}

// Null is an ordinary answer here: nothing is pooled or registered, and the caller may make a cell
// itself. The overload with an index path reports that case as an error.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier)
{
    if (!detail::listOnMainThread("TableView::dequeueReusableCell")) {
        return nullptr;
    }
    return takeFromPool(identifier);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath)
{
    if (!detail::listOnMainThread("TableView::dequeueReusableCell")) {
        return nullptr;
    }
    // The count test comes before pool_[identifier], so asking for an unknown identifier does not
    // leave an empty pool entry behind.
    if (registered_.count(identifier) == 0 && (pool_.count(identifier) == 0 || pool_[identifier].empty())) {
        detail::reportListProgrammingError("dequeueReusableCell: nothing is registered for the identifier \"" +
                                           identifier + "\" (" + describePath(indexPath) + ")");
        return nullptr;
    }
    return takeFromPool(identifier);
}

// Uses the height the header view has at this moment. Resizing that view later does not move the
// rows until the next rebuild.
double TableView::contentTop() const
{
    return tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
}

// Measures the whole table from top to bottom. Each section gets a sorted list of row tops with
// one extra entry for the end of its last row. With a section top of 0, a 20 point header and two
// rows of 44, rowTops is 20, 64, 108 and the footer starts at 108. Every row's height is asked for
// here, so a slow delegate makes this expensive.
void TableView::rebuild()
{
    // Set before any callback runs, so a tile() triggered from inside one does not start a second
    // rebuild.
    loaded_ = true;
    sections_.clear();
    auto source = dataSource();
    auto delegate = tableDelegate();
    const size_t count = source ? source->numberOfSectionsInTableView(*this) : 0;
    double y = contentTop();
    sections_.reserve(count);
    for (size_t s = 0; s < count; ++s) {
        Section section;
        section.top = y;
        section.headerTitle = source->titleForHeaderInSection(*this, s);
        section.footerTitle = source->titleForFooterInSection(*this, s);
        // A grouped table reserves header space even without a title or view. The delegate's view
        // is requested here only to learn whether there is one; makeSupplementary() asks again for
        // the view to show.
        const bool hasHeader = section.headerTitle.has_value() || style_ == TableViewStyle::grouped ||
                               (delegate && delegate->viewForHeaderInSection(*this, s));
        const bool hasFooter = section.footerTitle.has_value();
        // A height from the delegate wins, even when it is 0; the default applies only when it
        // gives none.
        section.headerHeight = std::max(0.0, (delegate ? delegate->heightForHeaderInSection(*this, s) : std::nullopt)
                                                 .value_or(hasHeader ? sectionHeaderHeight_ : 0));
        section.footerHeight = std::max(0.0, (delegate ? delegate->heightForFooterInSection(*this, s) : std::nullopt)
                                                 .value_or(hasFooter ? sectionFooterHeight_ : 0));
        y += section.headerHeight;
        const size_t rows = source->numberOfRowsInSection(*this, s);
        section.rowTops.reserve(rows + 1);
        for (size_t r = 0; r < rows; ++r) {
            section.rowTops.push_back(y);
            const double h =
                (delegate ? delegate->heightForRowAtIndexPath(*this, {s, r}) : std::nullopt).value_or(rowHeight_);
            // Negative heights count as 0. This keeps rowTops in ascending order, which the binary
            // searches in tile() and indexPathForRowAtPoint() depend on.
            y += std::max(0.0, h);
        }
        // The extra entry gives the last row a bottom edge, and it means rowTops is never empty,
        // even for a section with no rows.
        section.rowTops.push_back(y);
        y += section.footerHeight;
        sections_.push_back(std::move(section));
    }
    const double width = bounds().width();
    if (tableFooterView_) {
        // The footer view is placed after the last section, stretched to the table's width with
        // its own height kept. That height counts towards the content size.
        Rect f = tableFooterView_->frame();
        tableFooterView_->setFrame(Rect::make(0, y, width, f.size.height));
        y += f.size.height;
    }
    if (tableHeaderView_) {
        Rect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(Rect::make(0, 0, width, f.size.height));
    }
    ScrollView::setContentSize({width, y});
    // Rows that are gone take their selection with them.
    for (auto it = selected_.begin(); it != selected_.end();) {
        it = validRow(*it) ? std::next(it) : selected_.erase(it);
    }
}

// Takes the cell off screen and keeps it for reuse. A cell without an identifier is not pooled,
// since no dequeue could ask for it.
void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell)
{
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) {
        pool_[cell->reuseIdentifier()].push_back(cell);
    }
}

// A view from the delegate wins over a title from the data source. Null means that neither exists,
// and the reserved height then stays blank, as in a grouped section without a title.
std::shared_ptr<View> TableView::makeSupplementary(size_t section, bool header)
{
    auto delegate = tableDelegate();
    std::shared_ptr<View> view = delegate ? (header ? delegate->viewForHeaderInSection(*this, section)
                                                    : delegate->viewForFooterInSection(*this, section))
                                          : nullptr;
    const auto& title = header ? sections_[section].headerTitle : sections_[section].footerTitle;
    if (!view && title) {
        auto titled = create<TitleHeaderView>();
        titled->label->setText(*title);
        view = titled;
    }
    return view;
}

// Brings the subviews in line with the current bounds: it works out which rows, headers and
// footers are in view, retires the rest, then creates and places what is missing. It runs on every
// scroll step, so rows that stay in view keep their cells and the data source is asked only for
// new ones.
void TableView::tile()
{
    if (!loaded_) {
        rebuild();
    }
    const Rect b = bounds();
    const double top = b.minY();
    const double bottom = b.maxY();
    auto delegate = tableDelegate();
    auto source = dataSource();

    // The rows the bounds show, found by binary search per section.
    std::set<IndexPath> wanted;
    std::set<std::pair<size_t, bool>> wantedSupplementary;
    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& sec = sections_[s];
        const double end = sec.rowTops.back() + sec.footerHeight;
        // Sections wholly above or below the bounds are skipped. Touching an edge does not count
        // as being in view.
        if (end <= top || sec.top >= bottom) {
            continue;
        }
        if (sec.headerHeight > 0 && sec.top < bottom && sec.top + sec.headerHeight > top) {
            wantedSupplementary.insert({s, true});
        }
        if (sec.footerHeight > 0 && sec.rowTops.back() < bottom && end > top) {
            wantedSupplementary.insert({s, false});
        }
        const size_t rows = sec.rowTops.size() - 1;
        // Finds the last row that starts at or above the top edge. With tops 20 and 64 and a top
        // edge of 70, the search runs to the end, position 2, and the row is 2 - 1 = 1. If the
        // edge lies above the first row, it starts at row 0.
        auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.begin() + static_cast<long>(rows), top);
        size_t r = first == sec.rowTops.begin() ? 0 : static_cast<size_t>(first - sec.rowTops.begin()) - 1;
        for (; r < rows && sec.rowTops[r] < bottom; ++r) {
            // Leaves out rows that end at or above the top edge and rows of zero height, so no
            // cell is made for something that cannot be seen.
            if (sec.rowTops[r + 1] > top && sec.rowTops[r + 1] > sec.rowTops[r]) {
                wanted.insert({s, r});
            }
        }
    }
    // Leaving cells go to their pool before new rows take from it.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first) == 0) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    // Headers and footers are not pooled. One that scrolls out is released from the table and
    // requested again when it returns.
    for (auto it = supplementary_.begin(); it != supplementary_.end();) {
        if (wantedSupplementary.count(it->first) == 0) {
            it->second->removeFromSuperview();
            it = supplementary_.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath& path : wanted) {
        auto found = visible_.find(path);
        std::shared_ptr<TableViewCell> cell;
        if (found != visible_.end()) {
            cell = found->second;
        } else {
            cell = source ? source->cellForRowAtIndexPath(*this, path) : nullptr;
            if (!cell) {
                detail::reportListProgrammingError("the data source made no cell for " + describePath(path));
                // The row stays blank and is not recorded as visible, so the data source is asked
                // again, and the error repeated, on the next pass.
                continue;
            }
            visible_[path] = cell;
            // Cells go in at the back, which keeps section headers and footers in front of them.
            insertSubview(cell, 0);
            // A pooled cell arrives deselected, so the selection is restored from selected_, the
            // lasting record. This is how a selected row survives being scrolled away.
            cell->setSelected(selected_.count(path) > 0);
            cell->setEditing(editing_);
            cell->showsSeparator_ = separatorStyle_ == TableViewCellSeparatorStyle::singleLine;
            if (delegate) {
                delegate->willDisplayCell(*this, *cell, path);
            }
        }
        // Cells that stayed are placed again too, because a rebuild or a new width may have
        // changed their rectangle.
        cell->setFrame(rectForRow(path));
    }
    for (const auto& key : wantedSupplementary) {
        auto& slot = supplementary_[key];
        if (!slot) {
            slot = makeSupplementary(key.first, key.second);
            if (!slot) {
                supplementary_.erase(key);
                continue;
            }
            addSubview(slot);
        }
        slot->setFrame(key.second ? rectForHeaderInSection(key.first) : rectForFooterInSection(key.first));
    }
}

void TableView::layoutSubviews()
{
    tile();
}

void TableView::contentOffsetDidChange()
{
    tile();
}

// Discards every cell on screen, measures again and refills. Selection is kept by index path, not
// by content, and rebuild() removes only paths that no longer exist. An open update batch is
// cancelled: its edits are dropped and the depth returns to 0, so the matching endUpdates() does
// nothing.
void TableView::reloadData()
{
    if (!detail::listOnMainThread("TableView::reloadData")) {
        return;
    }
    for (auto& [path, cell] : visible_) {
        enqueue(cell);
    }
    visible_.clear();
    for (auto& [key, view] : supplementary_) {
        view->removeFromSuperview();
    }
    supplementary_.clear();
    pending_.clear();
    updateDepth_ = 0;
    confirming_.reset();
    rebuild();
    // The offset stays where it was unless the content no longer reaches it.
    keepOffsetWithinLimits();
    tile();
}

// Retires the visible cells of these rows and lets tile() request them again. Rows out of view
// need no work, as their cells will be requested when they appear. Heights are not measured again
// unless a rebuild was already due, so a row whose height changed needs reloadData(). One invalid
// path turns the call into a full reload.
void TableView::reloadRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation /*animation*/)
{
    if (!detail::listOnMainThread("TableView::reloadRows")) {
        return;
    }
    for (const IndexPath& p : indexPaths) {
        if (!validRow(p)) {
            detail::reportListProgrammingError("reloadRows: no " + describePath(p) + "; the table reloads");
            reloadData();
            return;
        }
        if (auto it = visible_.find(p); it != visible_.end()) {
            enqueue(it->second);
            visible_.erase(it);
        }
    }
    tile();
}

// Expressed as deleting and reinserting the same sections. The check in applyUpdates() then
// accepts any new row count for them, while the other sections must still match. The selection is
// lost, as with any section change.
void TableView::reloadSections(const std::set<size_t>& sections, TableViewRowAnimation animation)
{
    if (!detail::listOnMainThread("TableView::reloadSections")) {
        return;
    }
    Update update{.insert = false, .section = true, .rows = {}, .sections = sections};
    Update again{.insert = true, .section = true, .rows = {}, .sections = sections};
    (void)animation;
    beginUpdates();
    pending_.push_back(update);
    pending_.push_back(again);
    endUpdates();
}

// Calls nest, and only the outermost endUpdates() applies the edits. Inside an open batch
// insertRows() raises the depth from 1 to 2 and back to 1, so its edit waits; outside one it goes
// from 0 to 1 to 0 and is applied at once.
void TableView::beginUpdates()
{
    if (detail::listOnMainThread("TableView::beginUpdates")) {
        ++updateDepth_;
    }
}

// An end without a begin is ignored.
void TableView::endUpdates()
{
    if (!detail::listOnMainThread("TableView::endUpdates") || updateDepth_ == 0) {
        return;
    }
    if (--updateDepth_ == 0) {
        // The list is moved out first, because applying it ends in reloadData(), which clears
        // pending_.
        applyUpdates(std::exchange(pending_, {}));
    }
}

// The data source must already contain the new rows when the outermost batch ends. For a lone call
// that means before this call, as the counts are compared at once.
void TableView::insertRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation /*animation*/)
{
    if (detail::listOnMainThread("TableView::insertRows")) {
        beginUpdates();
        pending_.push_back({.insert = true, .section = false, .rows = indexPaths, .sections = {}});
        endUpdates();
    }
}

void TableView::deleteRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation /*animation*/)
{
    if (detail::listOnMainThread("TableView::deleteRows")) {
        beginUpdates();
        pending_.push_back({.insert = false, .section = false, .rows = indexPaths, .sections = {}});
        endUpdates();
    }
}

void TableView::insertSections(const std::set<size_t>& sections, TableViewRowAnimation /*animation*/)
{
    if (detail::listOnMainThread("TableView::insertSections")) {
        beginUpdates();
        pending_.push_back({.insert = true, .section = true, .rows = {}, .sections = sections});
        endUpdates();
    }
}

void TableView::deleteSections(const std::set<size_t>& sections, TableViewRowAnimation /*animation*/)
{
    if (detail::listOnMainThread("TableView::deleteSections")) {
        beginUpdates();
        pending_.push_back({.insert = false, .section = true, .rows = {}, .sections = sections});
        endUpdates();
    }
}

// Checks that the edits explain the difference between the last measured counts and what the data
// source reports now, carries the selection over, then reloads. With 3 rows before, one deleted
// and two inserted, the source must report 4. A mismatch is reported and the reload still happens,
// but the whole selection is dropped.
void TableView::applyUpdates(const std::vector<Update>& updates)
{
    // The counts the updates claim: deletes against the counts before,
    // then inserts against what remains.
    std::vector<long> counts;
    for (const Section& s : sections_) {
        counts.push_back(static_cast<long>(s.rowTops.size()) - 1);
    }
    std::string fault;
    std::vector<bool> gone(counts.size(), false);
    for (const Update& u : updates) {
        if (u.insert) {
            continue;
        }
        for (size_t s : u.sections) {
            if (s >= counts.size()) {
                fault = fw::format("section %zu deleted but there are %zu", s, counts.size());
            } else {
                // Deleted sections are only marked in this loop. Erasing them here would shift the
                // indexes that later deletes use, since all of them refer to the table before the
                // update.
                gone[s] = true;
            }
        }
        for (const IndexPath& p : u.rows) {
            if (!validRow(p)) {
                fault = "deleted " + describePath(p) + ", which does not exist";
            } else {
                --counts[p.section];
            }
        }
    }
    std::vector<long> after;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (!gone[s]) {
            after.push_back(counts[s]);
        }
    }
    auto source = dataSource();
    std::vector<std::optional<size_t>> inserted;
    for (const Update& u : updates) {
        if (u.insert && u.section) {
            for (size_t s : u.sections) {
                // An index equal to the size is allowed and appends a section.
                if (s > after.size()) {
                    fault = fw::format("section %zu inserted past the end", s);
                    break;
                }
                // The -1 marks a new section whose row count is not known. Row inserts into it are
                // not counted, and its final count is not compared.
                after.insert(after.begin() + static_cast<long>(s), -1);
            }
        }
    }
    for (const Update& u : updates) {
        if (u.insert && !u.section) {
            for (const IndexPath& p : u.rows) {
                if (p.section >= after.size()) {
                    fault = "inserted " + describePath(p) + " in no section";
                } else if (after[p.section] >= 0) {
                    ++after[p.section];
                }
            }
        }
    }
    const size_t sectionsNow = source ? source->numberOfSectionsInTableView(*this) : 0;
    if (fault.empty() && sectionsNow != after.size()) {
        fault = fw::format("the data source has %zu sections, the update leaves %zu", sectionsNow, after.size());
    }
    // With no data source the section count is 0, so either a fault is already set or there are no
    // sections left; the loop then does not run and source is not dereferenced.
    for (size_t s = 0; fault.empty() && s < after.size(); ++s) {
        const size_t rows = source->numberOfRowsInSection(*this, s);
        if (after[s] >= 0 && rows != static_cast<size_t>(after[s])) {
            fault = fw::format("section %zu has %zu rows, the update leaves %ld", s, rows, after[s]);
        }
    }
    if (!fault.empty()) {
        detail::reportListProgrammingError("invalid table update: " + fault + "; the table reloads");
    }
    // Deleted rows leave the selection; the rest shift with the changes.
    std::set<IndexPath> kept;
    if (fault.empty()) {
        for (IndexPath p : selected_) {
            bool dropped = false;
            for (const Update& u : updates) {
                if (u.insert || u.section) {
                    continue;
                }
                // The deletes above the row are totalled before it moves, so the whole list is
                // compared with its old position. A selection on row 5 with rows 1 and 3 deleted
                // becomes row 3.
                size_t above = 0;
                for (const IndexPath& d : u.rows) {
                    dropped = dropped || d == p;
                    above += d.section == p.section && d.row < p.row ? 1 : 0;
                }
                p.row -= above;
            }
            for (const Update& u : updates) {
                if (!u.insert || u.section) {
                    continue;
                }
                for (const IndexPath& d : u.rows) {
                    // An insert at the selected row's own index pushes it down as well, so a
                    // selection on row 3 becomes row 4 after an insert at 3.
                    p.row += d.section == p.section && d.row <= p.row ? 1 : 0;
                }
            }
            if (!dropped) {
                kept.insert(p);
            }
        }
        for (const Update& u : updates) {
            if (u.section) {
                kept.clear(); // sections moved: nothing to carry safely
            }
        }
    }
    selected_ = std::move(kept);
    reloadData();
}

// Selects from code, without telling the delegate; userSelect() is the path that does. No index
// path means deselect everything. In single selection mode the other rows are deselected first.
void TableView::selectRow(const std::optional<IndexPath>& indexPath, bool animated, TableViewScrollPosition position)
{
    if (!detail::listOnMainThread("TableView::selectRow")) {
        return;
    }
    if (!indexPath) {
        // Walks a copy, because deselectRow() erases from selected_ while the loop runs.
        for (const IndexPath& p : std::set<IndexPath>(selected_)) {
            deselectRow(p, animated);
        }
        return;
    }
    if (!validRow(*indexPath)) {
        detail::reportListProgrammingError("selectRow: no " + describePath(*indexPath));
        return;
    }
    if (!allowsMultipleSelection_) {
        for (const IndexPath& p : std::set<IndexPath>(selected_)) {
            if (p != *indexPath) {
                deselectRow(p, animated);
            }
        }
    }
    selected_.insert(*indexPath);
    if (auto cell = cellForRow(*indexPath)) {
        cell->setSelected(true, animated);
    }
    if (position != TableViewScrollPosition::none) {
        scrollToRow(*indexPath, position, animated);
    }
}

// The row need not be visible or even selected: the record is cleared either way, and a cell is
// updated only if there is one on screen.
void TableView::deselectRow(const IndexPath& indexPath, bool animated)
{
    if (!detail::listOnMainThread("TableView::deselectRow")) {
        return;
    }
    selected_.erase(indexPath);
    if (auto cell = cellForRow(indexPath)) {
        cell->setSelected(false, animated);
    }
}

// With several rows selected this gives the first in index path order, not the one chosen last.
std::optional<IndexPath> TableView::indexPathForSelectedRow() const
{
    if (selected_.empty()) {
        return std::nullopt;
    }
    return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const
{
    return {selected_.begin(), selected_.end()};
}

// Answers from the last rebuild and not from the data source, so the two differ between a data
// change and the matching reload. An unknown section has 0 rows.
size_t TableView::numberOfRows(size_t section) const
{
    return section < sections_.size() ? sections_[section].rowTops.size() - 1 : 0;
}

bool TableView::validRow(const IndexPath& p) const
{
    return p.section < sections_.size() && p.row < numberOfRows(p.section);
}

// Null for a row that is out of view as well as for one that does not exist.
std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& indexPath) const
{
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const
{
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto& [path, cell] : visible_) {
        out.push_back(cell);
    }
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : visible_) {
        out.push_back(path);
    }
    return out;
}

// Takes a point in content coordinates. Points over headers, footers or empty space belong to no
// row. With row tops 20, 64, 108, a y of 64 gives row 1, since a row includes its top edge, and
// 108 gives none.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(const Point& point) const
{
    for (size_t s = 0; s < sections_.size(); ++s) {
        const auto& tops = sections_[s].rowTops;
        if (tops.size() < 2 || point.y < tops.front() || point.y >= tops.back()) {
            continue;
        }
        auto it = std::upper_bound(tops.begin(), tops.end(), point.y);
        return IndexPath{s, static_cast<size_t>(it - tops.begin()) - 1};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const
{
    for (const auto& [path, c] : visible_) {
        if (c.get() == &cell) {
            return path;
        }
    }
    return std::nullopt;
}

Rect TableView::rectForRow(const IndexPath& p) const
{
    if (!validRow(p)) {
        return {};
    }
    const auto& tops = sections_[p.section].rowTops;
    return Rect::make(0, tops[p.row], bounds().width(), tops[p.row + 1] - tops[p.row]);
}

// Covers the header, the rows and the footer, from the section's top to the end of its footer.
Rect TableView::rectForSection(size_t section) const
{
    if (section >= sections_.size()) {
        return {};
    }
    const Section& s = sections_[section];
    return Rect::make(0, s.top, bounds().width(), s.rowTops.back() + s.footerHeight - s.top);
}

Rect TableView::rectForHeaderInSection(size_t section) const
{
    if (section >= sections_.size()) {
        return {};
    }
    const Section& s = sections_[section];
    return Rect::make(0, s.top, bounds().width(), s.headerHeight);
}

Rect TableView::rectForFooterInSection(size_t section) const
{
    if (section >= sections_.size()) {
        return {};
    }
    const Section& s = sections_[section];
    return Rect::make(0, s.rowTops.back(), bounds().width(), s.footerHeight);
}

// Finds only headers that are currently in view; for any other section the answer is null.
std::shared_ptr<View> TableView::headerViewForSection(size_t section) const
{
    auto it = supplementary_.find({section, true});
    return it == supplementary_.end() ? nullptr : it->second;
}

// Takes its target from the measured positions, so the row need not have a cell. For a row from
// 440 to 484 in a view 400 high, top gives an offset of 440, middle 462 - 200 = 262 and bottom 484
// - 400 = 84. With position none the table scrolls through scrollRectToVisible().
void TableView::scrollToRow(const IndexPath& indexPath, TableViewScrollPosition position, bool animated)
{
    if (!detail::listOnMainThread("TableView::scrollToRow")) {
        return;
    }
    if (!validRow(indexPath)) {
        detail::reportListProgrammingError("scrollToRow: no " + describePath(indexPath));
        return;
    }
    const Rect r = rectForRow(indexPath);
    const double h = bounds().height();
    switch (position) {
    case TableViewScrollPosition::none:
        scrollRectToVisible(r, animated);
        break;
    case TableViewScrollPosition::top:
        setContentOffset({contentOffset().x, r.minY()}, animated);
        break;
    case TableViewScrollPosition::middle:
        setContentOffset({contentOffset().x, r.midY() - h / 2}, animated);
        break;
    case TableViewScrollPosition::bottom:
        setContentOffset({contentOffset().x, r.maxY() - h}, animated);
        break;
    }
}

void TableView::setEditing(bool editing, bool animated)
{
    if (!detail::listOnMainThread("TableView::setEditing")) {
        return;
    }
    editing_ = editing;
    confirming_.reset();
    for (const auto& [path, cell] : visible_) {
        cell->setEditing(editing, animated);
        if (!editing) {
            continue;
        }
        auto source = dataSource();
        auto delegate = tableDelegate();
        // Without a data source a row counts as editable, and without a delegate its editing style
        // counts as delete.
        const bool deletable = (!source || source->canEditRowAtIndexPath(*this, path)) &&
                               (!delegate || delegate->editingStyleForRowAtIndexPath(*this, path) ==
                                                 TableViewCellEditingStyle::deleteStyle);
        if (deletable) {
            const IndexPath p = path;
            const std::string title =
                (delegate ? delegate->titleForDeleteConfirmationButtonForRowAtIndexPath(*this, p) : std::nullopt)
                    .value_or("Delete");
            // The closure ends up in a button inside one of the table's own cells, so it holds the
            // table weakly; a strong pointer would keep the table alive through its own subviews.
            std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
            cell->showDeleteConfirmation(title, [weak, p] {
                if (auto t = weak.lock()) {
                    t->commitDelete(p);
                }
            });
        }
    }
}

// Shows the delete button on the swiped row if it may be deleted. Unlike setEditing(), this needs
// a data source. One row at a time can be waiting for confirmation this way, so the previous
// button is hidden first.
void TableView::swiped(GestureRecognizer& recognizer)
{
    if (recognizer.state() != GestureRecognizerState::ended) {
        return;
    }
    auto source = dataSource();
    auto delegate = tableDelegate();
    const std::optional<IndexPath> path = indexPathForRowAtPoint(recognizer.locationInView(this));
    auto cell = path ? cellForRow(*path) : nullptr;
    if (!cell || !source || !source->canEditRowAtIndexPath(*this, *path) ||
        (delegate && delegate->editingStyleForRowAtIndexPath(*this, *path) != TableViewCellEditingStyle::deleteStyle)) {
        return;
    }
    if (confirming_) {
        if (auto other = cellForRow(*confirming_)) {
            other->hideDeleteConfirmation();
        }
    }
    confirming_ = path;
    const IndexPath p = *path;
    const std::string title =
        (delegate ? delegate->titleForDeleteConfirmationButtonForRowAtIndexPath(*this, p) : std::nullopt)
            .value_or("Delete");
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
    cell->showDeleteConfirmation(title, [weak, p] {
        if (auto t = weak.lock()) {
            t->commitDelete(p);
        }
    });
    // Gives the new button its frame now instead of at the next layout pass.
    cell->layoutIfNeeded();
}

// The table does not remove the row itself. The data source is expected to change its data and
// then call deleteRows() or reloadData().
void TableView::commitDelete(const IndexPath& indexPath)
{
    confirming_.reset();
    if (auto cell = cellForRow(indexPath)) {
        cell->hideDeleteConfirmation();
    }
    if (auto source = dataSource()) {
        source->commitEditingStyle(*this, TableViewCellEditingStyle::deleteStyle, indexPath);
    }
}

// ---- A user's touch -----------------------------------------------------------------

void TableView::touchesBegan(const std::vector<Touch>& touches)
{
    pressed_.reset();
    // A touch with several fingers, or one that lands while the list is still gliding, presses no
    // row, so lifting the finger selects nothing.
    if (touches.size() != 1 || !allowsSelection_ || isDecelerating()) {
        return;
    }
    pressed_ = indexPathForRowAtPoint(touches.front().locationInView(this));
    if (pressed_) {
        if (auto cell = cellForRow(*pressed_)) {
            cell->setHighlighted(true);
        }
    }
}

// Nothing is tracked during the move; touchesEnded() compares the row under the finger with the
// pressed one.
void TableView::touchesMoved(const std::vector<Touch>& /*touches*/) {}

void TableView::touchesEnded(const std::vector<Touch>& touches)
{
    // Takes and clears the pressed row in one step, so no return below can leave it set for the
    // next touch.
    const std::optional<IndexPath> pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed) {
        return;
    }
    if (auto cell = cellForRow(*pressed)) {
        cell->setHighlighted(false);
        // The point is converted to the cell's coordinates because accessoryRect() is given in
        // them. A tap on the detail button goes to the delegate and does not select the row.
        const Point inCell = touches.front().locationInView(cell.get());
        if (cell->accessoryType() == TableViewCellAccessoryType::detailDisclosureButton &&
            cell->accessoryRect().contains(inCell)) {
            if (auto d = tableDelegate()) {
                d->accessoryButtonTappedForRowWithIndexPath(*this, *pressed);
            }
            return;
        }
    }
    // Lifting the finger over another row, or over no row, cancels the selection.
    if (indexPathForRowAtPoint(touches.front().locationInView(this)) != pressed) {
        return;
    }
    if (confirming_) {
        // A tap elsewhere takes the delete button away.
        if (auto cell = cellForRow(*confirming_)) {
            cell->hideDeleteConfirmation();
        }
        confirming_.reset();
        return;
    }
    userSelect(*pressed);
}

// Removes the highlight from the pressed row without selecting it.
void TableView::touchesCancelled(const std::vector<Touch>& /*touches*/)
{
    if (const std::optional<IndexPath> pressed = std::exchange(pressed_, std::nullopt)) {
        if (auto cell = cellForRow(*pressed)) {
            cell->setHighlighted(false);
        }
    }
}

// Selection by touch, with the delegate informed at each step. Nothing is selected while editing.
// With multiple selection a tap on a selected row deselects it; with single selection it stays
// selected and didSelectRowAtIndexPath is called again.
void TableView::userSelect(const IndexPath& indexPath)
{
    if (!allowsSelection_ || editing_) {
        return;
    }
    auto delegate = tableDelegate();
    if (allowsMultipleSelection_ && selected_.count(indexPath) > 0) {
        deselectRow(indexPath, false);
        if (delegate) {
            delegate->didDeselectRowAtIndexPath(*this, indexPath);
        }
        return;
    }
    // The delegate may refuse by returning nothing, or name a different row, which is then
    // selected in place of the tapped one. Its answer is checked, since it may name a row that
    // does not exist.
    const std::optional<IndexPath> target = delegate ? delegate->willSelectRowAtIndexPath(*this, indexPath) : indexPath;
    if (!target || !validRow(*target)) {
        return;
    }
    if (!allowsMultipleSelection_) {
        for (const IndexPath& p : std::set<IndexPath>(selected_)) {
            if (p != *target) {
                deselectRow(p, false);
                if (delegate) {
                    delegate->didDeselectRowAtIndexPath(*this, p);
                }
            }
        }
    }
    // The record and the cell are both updated before the delegate is told, so its callback sees
    // the new selection.
    selected_.insert(*target);
    if (auto cell = cellForRow(*target)) {
        cell->setSelected(true);
    }
    if (delegate) {
        delegate->didSelectRowAtIndexPath(*this, *target);
    }
}

} // namespace fw::ui
