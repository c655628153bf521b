// A finished catalogue refresh, the no-cloud-PC bar along the bottom while
// no PC is assigned to the account, deleting the selection after the user
// confirmed, and the screen's plain alerts (the delete-problem alert and the
// text-input alerts of the screens built on it).
#include <algorithm>
#include <cmath>

#include "app_log.h"
#include "app_ports.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_text.h"
#include "pc_ids.h"
#include "shell_functions.h"
#include "vql_error_alert_handler.h"
#include "vql_no_cloud_pc_info_panel.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"
#include "vql_filter_view.h"
#include "vql_loading_activity_alert.h"
#include "vql_view_controller.h"

using namespace fw::ui;

namespace {

bool barInLandscape(int orientation)
{
    return orientation == InterfaceOrientationLandscapeLeft || orientation == InterfaceOrientationLandscapeRight;
}

// A height no message reaches: the text is measured unlimited in height.
constexpr double kUnlimitedHeight = 1e6;

// The waiting alert's message while a delete runs: the count in the
// "done / total" form of the add-to-album progress, above the two lines the
// indicator stands in.
std::string deleteProgressMessage(int32_t deleted, int32_t total)
{
    return std::to_string(deleted) + " / " + std::to_string(total) + "\n\n";
}

} // namespace

// ---- refresh completion ---------------------------------------------------------------------

void VQLViewController::handleRefreshComplete(const fw::Notification& notification)
{
    if (notification.userInfo.empty()) {
        return;
    }
    auto feature = notification.userInfo.find(VQLFieldSyncFeature);
    auto time = notification.userInfo.find(VQLFieldRefreshTime);
    VQLLOG("refresh complete: feature %lld, refresh time %f",
           static_cast<long long>(feature == notification.userInfo.end() ? 0 : feature->second.longLongValue()),
           time == notification.userInfo.end() ? 0.0 : time->second.doubleValue());
    reloadContent();
}

// ---- the no-cloud-PC bar --------------------------------------------------------------------

void VQLViewController::checkIfHasCloudPC(int orientation)
{
    // Only whether a PC is assigned counts, not whether it is online.
    if (AppViews::facade()->getMediaServer()) {
        hideNoCloudPCInfoBar();
    } else {
        showNoCloudPCInfoBar(orientation);
    }
}

void VQLViewController::showNoCloudPCInfoBar(int orientation)
{
    if (noCloudPCBar_) {
        removeRules(noCloudPCBar_->superview(), noCloudPCRules_);
    } else {
        noCloudPCBar_ = VQLNoCloudPCInfoPanel::initWithPosition(Point{0, view()->frame().height()});
        if (!noCloudPCBar_) {
            return;
        }
        noCloudPCBar_->setAutoresizingMask(AutoresizingNone);
        view()->addSubview(noCloudPCBar_);
    }
    updateNoCloudPCInfoBar(orientation);
    // One rule of each kind: across the view's width, on its bottom edge.
    noCloudPCRules_ = {LayoutConstraint::make(kNoCloudPCHorizontalRule, 0),
                       LayoutConstraint::make(kNoCloudPCVerticalRule, noCloudPCBar_->frame().height())};
    for (const std::shared_ptr<LayoutConstraint>& rule : noCloudPCRules_) {
        view()->addConstraint(rule);
    }
    layoutBottomViews();
}

void VQLViewController::updateNoCloudPCInfoBar(int orientation)
{
    if (!noCloudPCBar_) {
        return;
    }
    const Size screen = Screen::main().bounds().size;
    const bool landscape = barInLandscape(orientation);
    const double width = landscape ? std::max(screen.width, screen.height) : std::min(screen.width, screen.height);
    const double labelWidth = landscape ? kNoCloudPCLandscapeLabelWidth : kNoCloudPCPortraitLabelWidth;
    const double minTextHeight = landscape ? kNoCloudPCLandscapeMinTextHeight : kNoCloudPCPortraitMinTextHeight;
    std::shared_ptr<Label> label = noCloudPCBar_->noCloudPCMessage.lock();
    const std::string message = browse::localizedText("STRING_NO_CLOUD_PC_MESSAGE");
    double textHeight = 0;
    if (label && !message.empty()) {
        textHeight = TextMetrics::shared()
                         .sizeWithFont(message, label->font(), Size{labelWidth, kUnlimitedHeight}, label->lineBreakMode())
                         .height;
    }
    const double height = textHeight > minTextHeight ? std::trunc(textHeight) : minTextHeight;
    const double barHeight = height + kNoCloudPCBarPadding;
    noCloudPCBar_->setFrame(Rect::make(0, view()->frame().height() - barHeight, width, barHeight));
    if (label) {
        // The message wraps at the label width of the orientation, on as
        // many lines as it takes.
        Rect frame = label->frame();
        frame.size.width = labelWidth;
        frame.origin.y = (barHeight - height) / 2;
        frame.size.height = height;
        label->setNumberOfLines(0);
        label->setFrame(frame);
        label->setNeedsLayout();
    }
    if (std::shared_ptr<Button> more = noCloudPCBar_->moreButton.lock()) {
        Rect frame = more->frame();
        frame.origin.y = (barHeight - frame.height()) / 2;
        more->setFrame(frame);
    }
    noCloudPCBar_->setNeedsLayout();
}

void VQLViewController::hideNoCloudPCInfoBar()
{
    if (!noCloudPCBar_ || !noCloudPCBar_->superview()) {
        return;
    }
    removeRules(noCloudPCBar_->superview(), noCloudPCRules_);
    noCloudPCBar_->removeFromSuperview();
    noCloudPCBar_.reset();
    layoutBottomViews();
}

void VQLViewController::viewDidLayoutSubviews()
{
    if (noCloudPCBar_ && noCloudPCRules_.size() >= 2) {
        updateNoCloudPCInfoBar(Application::sharedApplication()->statusBarOrientation());
        // A new constant marks the view for layout again: set it only when
        // the height changed.
        const double height = noCloudPCBar_->frame().height();
        if (noCloudPCRules_[1]->constant() != height) {
            noCloudPCRules_[1]->setConstant(height);
        }
    }
    layoutBottomViews();
    const bool menuShown = (dateMenu_ && dateMenu_->isVisible()) || (sortMenu_ && sortMenu_->isVisible());
    if (auto bar = filterView.lock(); bar && menuShown) {
        Rect frame = bar->frame();
        frame.origin.y = 0;
        bar->setFrame(frame);
    }
}

// The bar and the play-to strip follow their rules: as wide as the view,
// on its bottom edge, as high as the rule says. With both, the strip stands
// on the bar, so neither hides the other's text.
void VQLViewController::layoutBottomViews()
{
    const Rect bounds = view()->bounds();
    double bottom = bounds.height();
    auto place = [&](const std::shared_ptr<View>& view_, const std::vector<std::shared_ptr<LayoutConstraint>>& rules) {
        if (!view_ || rules.size() < 2 || view_->superview() != view()) {
            return false;
        }
        const double height = rules[1]->constant();
        view_->setFrame(Rect::make(0, bottom - height, bounds.width(), height));
        bottom -= height;
        return true;
    };
    place(noCloudPCBar_, noCloudPCRules_);
    const bool strip = place(playToIndicatorView, playToRules_);
    if (auto collection = collectionView()) {
        EdgeInsets insets = collection->contentInset();
        const double covered = strip ? bounds.height() - playToIndicatorView->frame().minY() : 0;
        // Set only when it changes: each layout pass comes here.
        if (insets.bottom != covered) {
            insets.bottom = covered;
            collection->setContentInset(insets);
        }
    }
}

// ---- deleting the selection -----------------------------------------------------------------

void VQLViewController::deleteSelectedItems()
{
    if (!checkNetworkStatus()) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return;
    }
    showWaitingView();
    // A large selection takes a while: the waiting alert counts the photos
    // deleted as the facade's batches end, for as long as it is the alert
    // on show.
    const std::weak_ptr<VQAlertView> waiting = VQLLoadingActivityAlert::currentAlert();
    auto progress = [waiting](int32_t deleted, int32_t total) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [waiting, deleted, total] {
            std::shared_ptr<VQAlertView> alert = waiting.lock();
            if (alert && alert == VQLLoadingActivityAlert::currentAlert()) {
                alert->setMessage(deleteProgressMessage(deleted, total));
                alert->invalidateLayout();
            }
        });
    };
    // The selection is read here; its photos are looked up, counted and
    // deleted on the background queue, and the screen is touched again only
    // on the main queue.
    const std::vector<ContentItem> items = selectedArray;
    const bool leaveOutCloudVideos = shareToType == 0;
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, items, leaveOutCloudVideos, progress] {
        const std::vector<std::shared_ptr<VQLPhoto>> photos = photosOfItems(items, leaveOutCloudVideos);
        const auto count = static_cast<int64_t>(photos.size());
        VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("delete"), std::string("main_view_delete"),
                                                                  count);
        auto finished = [weak, count](int32_t deleted) {
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, count, deleted] {
                auto screen = weak.lock();
                if (!screen) {
                    return;
                }
                if (screen->isSelectedMode) {
                    screen->cancelSelectionMode();
                }
                screen->dismissWaitingView();
                if (deleted != count) {
                    fw::dispatch::after(kDeleteProblemAlertDelay, fw::dispatch::mainQueue(), [weak] {
                        if (auto later = weak.lock()) {
                            later->showAlertView();
                        }
                    });
                }
                screen->reloadCollectionView();
                const char* key = deleted < 2 ? "STRING_REMOVE_ITEM" : "STRING_ITEMS_DELETED";
                screen->showVQToast(fw::substitute(browse::localizedText(key), {fw::Value(static_cast<int64_t>(deleted))}));
            });
        };
        const bool started = VQLPhotoHandler::deletePhotos(photos, finished, progress);
        if (!started) {
            // Refused with the handler's own alert: no toast, the waiting
            // view closes.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
                if (auto screen = weak.lock()) {
                    screen->dismissWaitingView();
                }
            });
        }
    });
}

void VQLViewController::showAlertView()
{
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    deleteProblemAlert_ = std::make_shared<AlertView>(browse::localizedText("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"), "",
                                                      std::static_pointer_cast<AlertViewDelegate>(self),
                                                      browse::localizedText("STRING_OK"), std::vector<std::string>{});
    deleteProblemAlert_->show();
}

bool VQLViewController::alertViewShouldEnableFirstOtherButton(AlertView& alert)
{
    if (alert.alertViewStyle() != AlertViewStyle::plainTextInput) {
        return true;
    }
    std::shared_ptr<TextField> field = alert.textFieldAtIndex(0);
    const std::string text = field ? field->text() : std::string();
    // The screens' text inputs name albums: OK stays off for a name the PC's
    // album program would refuse, rather than failing after the wait.
    return text.find_first_not_of(" \t") != std::string::npos && isPcSafeAlbumName(text);
}
