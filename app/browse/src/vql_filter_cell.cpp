/*
 * Builds a filter row in code, with a back icon, a title and a next icon, and registers it under a
 * nib name by which it is then loaded. The cell refers to these parts weakly, so it is the content
 * view that keeps them alive.
 */
#include "vql_filter_cell.h"

#include "browse_support.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace {

constexpr double kRowWidth = 200;
constexpr double kRowHeight = 44;
constexpr double kIconSide = 20;

std::shared_ptr<Button> icon(const char* image, double x)
{
    auto button = create<Button>();
    // Centres the icon vertically: (44 - 20) / 2 puts it 12 from the top.
    button->setFrame(Rect::make(x, (kRowHeight - kIconSide) / 2, kIconSide, kIconSide));
    button->setImage(imageNamed(image), ControlState::normal);
    // The row takes the touch, not the icon.
    button->setUserInteractionEnabled(false);
    return button;
}

} // namespace

void VQLFilterCell::registerNib()
{
    browse::registerNibOnce(kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto cell = create<VQLFilterCell>(TableViewCellStyle::defaultStyle, kNib);
        cell->setFrame(Rect::make(0, 0, kRowWidth, kRowHeight));
        auto content = cell->contentView();
        content->setFrame(cell->bounds());
        auto back = icon("ic_filter_back", 8);
        auto next = icon("ic_filter_next", kRowWidth - kIconSide - 8);
        // At the design width of 200 this icon starts at 172 and the title covers 34 to 166, 6
        // clear of both icons. On a wider row the title stretches and this icon keeps its distance
        // from the right edge.
        next->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
        auto title = create<Label>();
        title->setFrame(Rect::make(34, 0, kRowWidth - 68, kRowHeight));
        title->setFont(Font::systemFont(15));
        title->setAutoresizingMask(AutoresizingFlexibleWidth);
        content->addSubview(back);
        content->addSubview(title);
        content->addSubview(next);
        cell->filterBackIcon = back;
        cell->filterNextIcon = next;
        cell->titleLabel = title;
        return cell;
    });
}

std::shared_ptr<VQLFilterCell> VQLFilterCell::fromNib()
{
    // The builder has to be registered before loadNib can find it by name.
    registerNib();
    return std::dynamic_pointer_cast<VQLFilterCell>(browse::loadNib(kNib));
}

std::string VQLFilterCell::matchText() const
{
    auto title = titleLabel.lock();
    return title ? title->text() : std::string();
}
