// A dimming overlay with a large white spinner turning in its centre, put
// over a screen's content while it waits; its creator sizes and removes it.
#pragma once

#include <memory>

#include "fw_ui_controls.h"
#include "fw_ui_view.h"

class YUBLoadingView final : public fw::ui::View {
public:
    static std::shared_ptr<YUBLoadingView> initWithFrame(const fw::ui::Rect& frame);
    void didCreate() override { commonInit(); }
    void commonInit();
    std::shared_ptr<fw::ui::ActivityIndicatorView> indicator() const { return indicator_; }
    // Keeps the spinner in the centre, at its own size.
    void layoutSubviews() override;

private:
    std::shared_ptr<fw::ui::ActivityIndicatorView> indicator_;
};
