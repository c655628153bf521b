// The file share menu (send by e-mail, open in, print, cancel) and the one
// badge that shows on a view how many low-priority downloads are left.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_ui_sheet.h"
#include "fw_ui_view.h"
#include "vq_alert_view.h"

class VQLPopView;
class VQLPopViewDelegate;

class VQLMenuHandler final : public VQAlertViewDelegate {
public:
    static constexpr const char* kLogClass = "VQLMenuHandler";
    // The download queue the badge counts.
    static constexpr int32_t kBadgePriority = -4;

    // Not shown yet. Type 1: e-mail 0, open in 1, print 2, cancel 3; any
    // other type: e-mail 0, cancel 1.
    static std::shared_ptr<fw::ui::ActionSheet>
    addActionSheetShareMenu(int32_t type, std::weak_ptr<fw::ui::ActionSheetDelegate> delegate);
    // On the main queue: the old badge goes; a new one sits on the view's
    // top right corner while downloads are left. Nothing without a view.
    static void showDownloadPopViewOnView(const std::shared_ptr<fw::ui::View>& view,
                                          std::weak_ptr<VQLPopViewDelegate> delegate);
    static void hideDownloadPopView();
    // The badge shown now, if any.
    static std::shared_ptr<VQLPopView> downloadPopView();

    uint32_t optionalMethods() const override { return kClickedButtonAtIndex; }
    // The cancel button is told by its index on the alert.
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override;
};
