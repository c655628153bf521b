// Drawing of attributed text where a label lays it out: shared by the
// label's look and the link label's.
#pragma once

#include "fw_graphics.h"
#include "fw_ui_text.h"
#include "fw_ui_view.h"

namespace fw::ui::detail {

// The label's text rectangle in `bounds`, laid out as TextLayout does, each
// run in its colour (else the label's) with its underline; the text is laid
// in the label's layout font, so a run's font changes only its weight.
void drawAttributedText(const AttributedString& text, const Label& label, fw::cg::Context& context, const Rect& bounds);

// Where the label's layout starts in its coordinates, for `bounds`.
Point layoutOriginIn(const Label& label, const Rect& bounds);

} // namespace fw::ui::detail
