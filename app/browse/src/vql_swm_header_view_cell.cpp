/*
 * Builds the section header of the shared-with-me list in code and hooks it up to a collection
 * view. registerForHeaders is the entry point: it registers the nib first, then gives the
 * collection a factory that loads a header from that nib.
 */
#include "vql_swm_header_view_cell.h"

#include "browse_support.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"

using namespace fw::ui;

namespace {

constexpr double kSWMHeaderWidth = 320;
constexpr double kSWMHeaderLabelInset = 10;
constexpr double kSWMHeaderFontSize = 14;

} // namespace

void VQLSWMHeaderViewCell::registerNib()
{
    browse::registerNibOnce(kNibName, [](NibConnector&) -> std::shared_ptr<View> {
        auto header = create<VQLSWMHeaderViewCell>();
        header->setFrame(Rect::make(0, 0, kSWMHeaderWidth, kHeight));
        header->setBackgroundColor(Color::colorWithWhite(0.94, 1));
        header->setAutoresizingMask(AutoresizingFlexibleWidth);
        auto label = create<Label>();
        // The label is 320 - 2 * 10 = 300 points wide, which leaves 10 points free on both sides;
        // its flexible width lets it grow with the header.
        label->setFrame(Rect::make(kSWMHeaderLabelInset, 0, kSWMHeaderWidth - 2 * kSWMHeaderLabelInset, kHeight));
        label->setAutoresizingMask(AutoresizingFlexibleWidth);
        label->setFont(Font::boldSystemFont(kSWMHeaderFontSize));
        label->setTextColor(Color::darkGrayColor());
        label->setBackgroundColor(Color::clearColor());
        label->setTextAlignment(TextAlignment::left);
        header->addSubview(label);
        header->titleLabel = label;
        return header;
    });
}

void VQLSWMHeaderViewCell::registerForHeaders(CollectionView& collection)
{
    registerNib();
    // The cast gives null if the nib yields some other view type.
    collection.registerSupplementaryClass(
        [] { return std::dynamic_pointer_cast<CollectionReusableView>(browse::loadNib(kNibName)); },
        kCollectionElementKindSectionHeader, kReuseIdentifier);
}
