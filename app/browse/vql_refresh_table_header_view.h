// A pull-to-refresh header above a scroll view's content that follows the
// user's drag through three states. Its owner forwards the scroll view's
// scroll and end-of-drag events and tells it when the load has finished; a
// delegate says whether a load runs and starts one. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_ui_controls.h"
#include "fw_ui_scroll.h"
#include "fw_ui_view.h"

class VQLRefreshTableHeaderView;

class VQLRefreshTableHeaderDelegate {
public:
    virtual ~VQLRefreshTableHeaderDelegate() = default;
    virtual bool refreshTableHeaderDataSourceIsLoading(VQLRefreshTableHeaderView& header) = 0;
    virtual void refreshTableHeaderDidTriggerRefresh(VQLRefreshTableHeaderView& header) = 0;
};

class VQLRefreshTableHeaderView : public fw::ui::View {
public:
    // 0 release to refresh, 1 normal, 2 loading.
    enum State : int32_t { kPulling = 0, kNormal = 1, kLoading = 2 };
    static constexpr double kTriggerDistance = 65.0;
    static constexpr double kLoadingInset = 60.0;
    static constexpr double kOpenSeconds = 0.2;
    static constexpr double kCloseSeconds = 0.3;

    // Above the content origin: y = -height, 200 high (400 on a tablet).
    static std::shared_ptr<VQLRefreshTableHeaderView> initWithFrame(const fw::ui::Rect& frame);

    int32_t state() const { return state_; }
    void setState(int32_t state);
    void refreshScrollViewDidScroll(fw::ui::ScrollView& scrollView);
    void refreshScrollViewDidEndDragging(fw::ui::ScrollView& scrollView);
    void refreshScrollViewDataSourceDidFinishedLoading(fw::ui::ScrollView& scrollView);
    void setupStrings() {}

    int32_t refreshHeaderWidth() const { return width_; }
    int32_t refreshHeaderHeight() const { return height_; }
    std::shared_ptr<fw::ui::Label> statusLabel;
    std::shared_ptr<fw::ui::ImageView> arrowImage;
    std::shared_ptr<fw::ui::ActivityIndicatorView> activityView;
    std::weak_ptr<VQLRefreshTableHeaderDelegate> delegate;

private:
    bool delegateIsLoading();
    int32_t width_ = 0;
    int32_t height_ = 200;
    int32_t state_ = kNormal;
};
