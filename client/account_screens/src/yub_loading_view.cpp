#include "yub_loading_view.h"

namespace {
constexpr double kDimming = 0.8;
}

std::shared_ptr<YUBLoadingView> YUBLoadingView::initWithFrame(const fw::ui::Rect& frame)
{
    auto view = fw::ui::create<YUBLoadingView>();
    view->setFrame(frame);
    return view;
}

void YUBLoadingView::commonInit()
{
    if (indicator_) {
        return;
    }
    setBackgroundColor(fw::ui::Color::colorWithWhite(0, kDimming));
    indicator_ = fw::ui::create<fw::ui::ActivityIndicatorView>(fw::ui::ActivityIndicatorViewStyle::whiteLarge);
    indicator_->setFrame({{0, 0}, indicator_->sizeThatFits({})});
    indicator_->startAnimating();
    addSubview(indicator_);
}

void YUBLoadingView::layoutSubviews()
{
    if (indicator_) {
        indicator_->setCenter({bounds().midX(), bounds().midY()});
    }
}
