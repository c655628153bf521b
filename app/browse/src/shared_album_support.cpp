/*
 * Serves the shared album pages with tool bar state, the share menu and the removal of photos from
 * a share. For a removal, groupByRecipients turns a selection into one group per recipient list;
 * removeFromShare then sends each group to the share manager on the global queue, sums the answers
 * and goes back to the main queue to update the page. The page is held weakly across both hops, so
 * closing it skips the updates but does not stop the removals.
 */
#include "shared_album_support.h"

#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_bars.h"
#include "fw_ui_sheet.h"
#include "manager_views.h"
#include "vql_error_alert_handler.h"
#include "vql_photo.h"
#include "vql_view_controller.h"

namespace browse {

void enableToolItems(VQLViewController& page,
                     std::initializer_list<std::pair<std::shared_ptr<fw::ui::BarButtonItem>, bool>> items)
{
    for (const auto& [item, on] : items) {
        if (item) {
            item->setEnabled(on);
        }
    }
    if (auto nav = page.navigationController()) {
        nav->toolbar()->setNeedsLayout();
    }
}

void showShareMenu(VQLViewController& page, bool withEmailShare)
{
    page.hidePopup();
    auto self = std::static_pointer_cast<VQLViewController>(page.shared_from_this());
    auto sheet =
        std::make_shared<fw::ui::ActionSheet>("", std::static_pointer_cast<fw::ui::ActionSheetDelegate>(self),
                                              localizedText("STRING_CANCEL"), std::nullopt, std::vector<std::string>{});
    // Keyed by the index the sheet returns for each button, so an action stays with its button
    // whether or not the e-mail entry is there.
    std::map<int64_t, VQLViewController::MenuAction> actions;
    if (withEmailShare) {
        actions[sheet->addButtonWithTitle(localizedText("STRING_ORVO_SHARE"))] =
            VQLViewController::MenuAction::orvoShare;
    }
    actions[sheet->addButtonWithTitle(localizedText("STRING_OTHER_APPS"))] =
        VQLViewController::MenuAction::shareToOthers;
    sheet->setTag(VQLViewController::kShareMenuTag);
    page.showActionSheet(sheet, std::move(actions), page.shareBarButtonItem);
}

std::optional<std::vector<std::string>> splitRecipients(const std::optional<std::string>& list)
{
    if (!list || list->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> recipients;
    size_t start = 0;
    // The text after the last comma is pushed too, and nothing is trimmed: "a,b" gives "a" and
    // "b", while "a," gives "a" and an empty string.
    while (true) {
        const size_t comma = list->find(',', start);
        recipients.push_back(list->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return recipients;
        }
        start = comma + 1;
    }
}

std::vector<ShareRemoval> groupByRecipients(const std::vector<std::shared_ptr<VQLPhoto>>& photos)
{
    std::vector<ShareRemoval> groups;
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        if (!photo) {
            continue;
        }
        std::optional<std::vector<std::string>> recipients = splitRecipients(photo->recipientList());
        // Lists are compared in order, so "a,b" and "b,a" make two groups. Photos without a list
        // compare equal and share one group.
        auto same = std::find_if(groups.begin(), groups.end(),
                                 [&](const ShareRemoval& group) { return group.recipients == recipients; });
        if (same == groups.end()) {
            groups.push_back(ShareRemoval{{photo}, std::move(recipients)});
        } else {
            same->photos.push_back(photo);
        }
    }
    return groups;
}

void removeFromShare(VQLViewController& screen, std::vector<ShareRemoval> removals)
{
    if (!screen.checkNetworkStatus()) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return;
    }
    screen.showWaitingView();
    // Counted here because `removals` is moved into the block below and is empty afterwards.
    size_t asked = 0;
    for (const ShareRemoval& removal : removals) {
        asked += removal.photos.size();
    }
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(screen.shared_from_this());
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, removals = std::move(removals), asked] {
        int64_t removed = 0;
        for (const ShareRemoval& removal : removals) {
            // The manager answers once per call; should it answer again, the
            // first answer is the one that counted the photos.
            bool answered = false;
            AppViews::emailShareManager()->photoSharingDeleteFileList(
                removal.photos, removal.recipients, [&answered, &removed](int32_t count) {
                    if (answered) {
                        VQLLOG("a later answer of the same removal is ignored");
                        return;
                    }
                    answered = true;
                    // A negative count adds nothing, so it cannot eat into another group's photos:
                    // answers of 3 and -1 sum to 3.
                    removed += std::max(count, 0);
                });
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, asked, removed] {
            auto page = weak.lock();
            if (!page) {
                return;
            }
            page->dismissWaitingView();
            if (removed != static_cast<int64_t>(asked)) {
                // The page is looked up again after the delay, since it may have closed in the
                // meantime.
                fw::dispatch::after(VQLViewController::kDeleteProblemAlertDelay, fw::dispatch::mainQueue(), [weak] {
                    if (auto later = weak.lock()) {
                        later->showAlertView();
                    }
                });
            }
            if (page->isSelectedMode) {
                page->cancelSelectionMode();
            }
            page->reloadCollectionView();
            // Counts of 0 and 1 take the first text, 2 and above the second.
            const char* key = removed < 2 ? "STRING_REMOVE_ITEM" : "STRING_ITEMS_DELETED";
            page->showVQToast(countText(key, removed));
        });
    });
}

} // namespace browse
