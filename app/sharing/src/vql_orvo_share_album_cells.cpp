// The shared-album rows' cells, each built by the nib of its name.
#include "vql_orvo_share_album_cells.h"

#include <mutex>

#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

namespace {

// Takes channels on the 0 to 255 scale and hands on fractions of 1 with full opacity: 152 becomes
// about 0.596.
fw::ui::Color cellColour(double red, double green, double blue)
{
    return fw::ui::Color::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

fw::ui::Font cellFont(double size)
{
    return fw::ui::Font::fontWithName("DejaVu Sans", size);
}

constexpr double kCellWidth = 375;
constexpr double kCellHeight = 40;

// Registers one builder for each of the two cell classes. loadCell calls this before every lookup,
// and call_once turns the repeats into no-ops, so no start-up step has to come first. The builders
// themselves run later, once for each cell loaded.
void registerCellNibs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(VQLShareAlbumCell::kNib, [](fw::ui::NibConnector&) {
            auto cell = fw::ui::create<VQLShareAlbumCell>();
            cell->setFrame(fw::ui::Rect::make(0, 0, kCellWidth, kCellHeight));
            auto box = fw::ui::create<fw::ui::Button>();
            box->setAccessibilityIdentifier("selectionButton");
            box->setFrame(fw::ui::Rect::make(12, 10, 20, 20));
            box->layer()->setBorderWidth(1.5);
            box->layer()->setBorderColor(cellColour(152, 152, 152));
            box->layer()->setCornerRadius(3);
            box->setTitle(std::string(), fw::ui::ControlState::normal);
            box->setTitle(std::string("\u2713"), fw::ui::ControlState::selected);
            box->setTitleColor(cellColour(0, 122, 255), fw::ui::ControlState::selected);
            // The cell holds the button and the button holds this closure, so a strong pointer
            // here would close a cycle and keep the cell alive for good.
            std::weak_ptr<VQLShareAlbumCell> weak = cell;
            box->addTarget(
                [weak](fw::ui::Control&) {
                    if (auto self = weak.lock()) {
                        self->checkBoxTouchUpInside();
                    }
                },
                fw::ui::ControlEvent::touchUpInside);
            auto title = fw::ui::create<fw::ui::Label>();
            // The text starts at 46, 14 past the box's right edge at 32, and is 375 - 54 = 321
            // wide, so it ends 8 short of the cell's edge. The two lines take 2 to 22 and 22 to 38
            // of the 40 in height.
            title->setFrame(fw::ui::Rect::make(46, 2, kCellWidth - 54, 20));
            title->setFont(cellFont(15));
            auto detail = fw::ui::create<fw::ui::Label>();
            detail->setFrame(fw::ui::Rect::make(46, 22, kCellWidth - 54, 16));
            detail->setFont(cellFont(12));
            for (const auto& view : std::vector<std::shared_ptr<fw::ui::View>>{box, title, detail}) {
                cell->contentView()->addSubview(view);
            }
            // The outlets must be set before the builder returns: awakeFromNib runs right
            // afterwards and passes over an outlet that is still null.
            cell->selectionButton = box;
            cell->titleLabel = title;
            cell->detailLabel = detail;
            return cell;
        });
        fw::ui::NibRegistry::shared().registerNib(VQLCreateShareAlbumCell::kNib, [](fw::ui::NibConnector&) {
            auto cell = fw::ui::create<VQLCreateShareAlbumCell>();
            cell->setFrame(fw::ui::Rect::make(0, 0, kCellWidth, kCellHeight));
            auto label = fw::ui::create<fw::ui::Label>();
            label->setFrame(fw::ui::Rect::make(16, 5, kCellWidth - 70, 30));
            label->setFont(cellFont(15));
            label->setTextColor(cellColour(0, 122, 255));
            auto button = fw::ui::create<fw::ui::Button>();
            // The button spans 329 to 359; the label ends at 16 + 305 = 321, which leaves a gap of
            // 8. With interaction off the button takes no touches of its own.
            button->setFrame(fw::ui::Rect::make(kCellWidth - 46, 5, 30, 30));
            button->setUserInteractionEnabled(false);
            cell->contentView()->addSubview(label);
            cell->contentView()->addSubview(button);
            cell->createShareAlbumLabel = label;
            cell->createAlbumButton = button;
            return cell;
        });
    });
}

// Stands in for loading a nib: finds the builder by name, builds the cell, then wakes it. Gives
// null when no builder has that name or when the built cell is not of the class asked for.
template <class Cell>
std::shared_ptr<Cell> loadCell(const char* nib)
{
    registerCellNibs();
    std::optional<fw::ui::NibRegistry::Builder> builder = fw::ui::NibRegistry::shared().builder(nib);
    if (!builder) {
        return nullptr;
    }
    // The cells' nibs connect nothing to their owner.
    fw::ui::ViewController owner;
    fw::ui::NibConnector connector(owner);
    auto cell = std::dynamic_pointer_cast<Cell>((*builder)(connector));
    if (cell) {
        // Called here and not in the builder, so that it runs on a cell whose outlets are
        // complete.
        cell->awakeFromNib();
    }
    return cell;
}

} // namespace

// ---- The album cell -------------------------------------------------------------------

VQLShareAlbumCell::VQLShareAlbumCell()
    : fw::ui::TableViewCell(fw::ui::TableViewCellStyle::defaultStyle, std::string(kNib))
{
}

std::shared_ptr<VQLShareAlbumCell> VQLShareAlbumCell::fromNib()
{
    return loadCell<VQLShareAlbumCell>(kNib);
}

// Sets a starting grey only; the share screen colours both labels again whenever it fills a row.
void VQLShareAlbumCell::awakeFromNib()
{
    if (detailLabel) {
        detailLabel->setTextColor(cellColour(152, 152, 152));
    }
}

// Keeps the flag and the button in step. The button has an empty title when normal and the tick as
// its selected title, so selecting it is what shows the tick.
void VQLShareAlbumCell::setIsBeSelected(bool selected)
{
    isBeSelected_ = selected;
    if (selectionButton) {
        selectionButton->setSelected(selected);
    }
}

// Leaves the tick as it is and only reports the tap. The delegate changes the selection and
// reloads the table, and the tick comes back through setIsBeSelected. Without a living delegate a
// tap does nothing.
void VQLShareAlbumCell::checkBoxTouchUpInside()
{
    if (auto delegate = deletgate.lock()) {
        delegate->checkBoxTouchUp(*this);
    }
}

void VQLShareAlbumCell::copy()
{
    if (auto delegate = deletgate.lock()) {
        delegate->copyButtonTouchDown(*this);
    }
}

// ---- The create cell ------------------------------------------------------------------

VQLCreateShareAlbumCell::VQLCreateShareAlbumCell()
    : fw::ui::TableViewCell(fw::ui::TableViewCellStyle::defaultStyle, std::string("VQLCreateAlbumCell"))
{
}

// The name passed here only picks the builder; the reuse identifier is the literal given in the
// constructor.
std::shared_ptr<VQLCreateShareAlbumCell> VQLCreateShareAlbumCell::fromNib()
{
    return loadCell<VQLCreateShareAlbumCell>(kNib);
}

// The plus sign is added in code, so the localized string holds the words alone.
void VQLCreateShareAlbumCell::awakeFromNib()
{
    if (createShareAlbumLabel) {
        createShareAlbumLabel->setText(fw::substitute(
            "+%@", {fw::Value(fw::Bundle::mainBundle()->localizedString("STRING_CREATE_NEW_SHARED_ALBUM",
                                                                          "Localizable"))}));
    }
}

// ---- The framed background --------------------------------------------------------------

void CustomCellBackground::drawRect(const fw::ui::Rect& rect)
{
    fw::cg::Context* context = fw::ui::currentContext();
    if (!context) {
        return;
    }
    // Saved and restored so that the line width and colours set here do not carry over into later
    // drawing in the same context.
    context->saveGState();
    fw::cg::Path path;
    path.addRoundedRect(rect, kCornerRadius);
    context->setLineWidth(kLineWidth);
    context->setStrokeColor(fw::ui::Color::blackColor());
    context->setFillColor(cellColour(135, 206, 235));
    // Stroked first: the fill then covers the inner half of the line.
    context->beginPath();
    context->addPath(path);
    context->strokePath();
    // The path is added a second time because, as in Core Graphics, painting a path uses up the
    // context's current one.
    context->beginPath();
    context->addPath(path);
    context->fillPath();
    context->restoreGState();
}
