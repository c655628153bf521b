// The file share menu and the download count badge.
#include "vql_menu_handler.h"

#include <mutex>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_queue.h"
#include "vql_small_views.h"

namespace {

std::string menuText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "Localizable");
}

// The process's one badge; touched on the main thread only.
std::shared_ptr<VQLPopView>& badge()
{
    // Never destroyed: no view ends after the process's main returned.
    static auto* current = new std::shared_ptr<VQLPopView>();
    return *current;
}

void removeBadge()
{
    if (std::shared_ptr<VQLPopView> old = std::move(badge())) {
        badge().reset();
        old->removeFromSuperview();
        old->delegate.reset();
    }
}

// The cancel button of an alert made with a cancel title.
constexpr int64_t kAlertCancelIndex = 0;

} // namespace

std::shared_ptr<fw::ui::ActionSheet>
VQLMenuHandler::addActionSheetShareMenu(int32_t type, std::weak_ptr<fw::ui::ActionSheetDelegate> delegate)
{
    auto sheet = std::make_shared<fw::ui::ActionSheet>(std::string(), std::move(delegate), std::nullopt, std::nullopt,
                                                       std::vector<std::string>{menuText("STRING_SEND_VIA_EMAIL")});
    if (type == 1) {
        sheet->addButtonWithTitle(menuText("STRING_OPEN_IN"));
        sheet->addButtonWithTitle(menuText("STRING_PRINT"));
    }
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(menuText("STRING_CANCEL")));
    return sheet;
}

void VQLMenuHandler::showDownloadPopViewOnView(const std::shared_ptr<fw::ui::View>& view,
                                               std::weak_ptr<VQLPopViewDelegate> delegate)
{
    if (!view) {
        return;
    }
    fw::dispatch::mainQueue().async([view, delegate = std::move(delegate)] {
        removeBadge();
        const uint32_t count = AppViews::downloadManager()->getActiveCountWithPriority(kBadgePriority);
        if (count < 1) {
            return;
        }
        std::shared_ptr<VQLPopView> pop = VQLPopView::initWithTitle(count >= 100 ? "99+" : std::to_string(count));
        if (!pop) {
            return;
        }
        // On the view's top right corner, 5 points over its right side and
        // 2 over its top.
        pop->setPosition(fw::ui::Point{view->frame().size.width - pop->frame().size.width + 5, -2});
        pop->delegate = delegate;
        view->addSubview(pop);
        badge() = pop;
    });
}

void VQLMenuHandler::hideDownloadPopView()
{
    removeBadge();
}

std::shared_ptr<VQLPopView> VQLMenuHandler::downloadPopView()
{
    return badge();
}

void VQLMenuHandler::alertViewClickedButtonAtIndex(VQAlertView&, int64_t buttonIndex)
{
    if (buttonIndex == kAlertCancelIndex) {
        VQLLOG("");
    }
}
