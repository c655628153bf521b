#include "vql_shared_view_controller.h"

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "vql_analytics_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

using namespace fw::ui;

namespace {

std::string sharedTabText(const char* key)
{
    return browse::localizedText(key);
}

} // namespace

std::shared_ptr<VQLSharedViewController> VQLSharedViewController::make()
{
    std::shared_ptr<VQLSharedViewController> tab(new VQLSharedViewController());
    // The nib's segment control and select-all button, and their actions;
    // the controls hold the tab weakly.
    VQLSharedViewController* raw = tab.get();
    tab->registerOutlet("sharedSegment", [raw](std::shared_ptr<View> view) {
        raw->sharedSegment_ = std::dynamic_pointer_cast<SegmentedControl>(view);
    });
    tab->registerOutlet("selectAllButton", [raw](std::shared_ptr<View> view) {
        raw->selectAllButton_ = std::dynamic_pointer_cast<Button>(view);
    });
    std::weak_ptr<VQLSharedViewController> weak = tab;
    tab->registerAction("clickSharedSegment", [weak](Control& sender) {
        auto screen = weak.lock();
        auto* segment = dynamic_cast<SegmentedControl*>(&sender);
        if (screen && segment) {
            screen->clickSharedSegment(*segment);
        }
    });
    tab->registerAction("selectAllTouchDown", [weak](Control& sender) {
        if (auto screen = weak.lock()) {
            screen->selectAllTapped(sender.tag());
        }
    });
    tab->initWithSharedView();
    return tab;
}

// ---- life cycle -----------------------------------------------------------------------------

void VQLSharedViewController::viewDidLoad()
{
    navigationTitle = sharedTabText("STRING_SHARED");
    VQLShareListViewController::viewDidLoad();
    paintNavigationBar();
    if (auto segment = sharedSegment()) {
        segment->setTitle(sharedTabText("STRING_WITH_ME"), 0);
        segment->setTitle(sharedTabText("STRING_BY_ME"), 1);
        kind_ = segment->selectedSegmentIndex() == 1 ? ShareKind::byMe : ShareKind::withMe;
    }
}

void VQLSharedViewController::paintNavigationBar()
{
    std::shared_ptr<NavigationController> nav = navigationController();
    if (!nav) {
        return;
    }
    const Image colour = VQLPhotoHandler::imageWithColor(Color::colorWithRed(kBarRed, kBarGreen, kBarBlue, 1.0));
    nav->navigationBar()->setShadowImage(colour);
    nav->navigationBar()->setBackgroundImage(colour, BarMetrics::defaultMetrics);
}

void VQLSharedViewController::viewWillAppear(bool animated)
{
    VQLShareListViewController::viewWillAppear(animated);
    // The tab may load its view before its navigation controller holds it.
    paintNavigationBar();
    if (listKind() == ShareKind::withMe && !hasShowedSWMUserGuide()) {
        showSWMUserGuideView();
    }
}

void VQLSharedViewController::refreshContent()
{
    if (listKind() == ShareKind::withMe) {
        AppViews::photoManager()->refreshSWMPage();
    } else {
        AppViews::photoManager()->refreshSBMPage();
    }
}

void VQLSharedViewController::showUserGuideView()
{
    showSWMUserGuideView();
}

std::optional<EdgeInsets> VQLSharedViewController::insetForSectionAtIndex(CollectionView& collection, size_t section)
{
    return VQLListViewController::insetForSectionAtIndex(collection, section);
}

// ---- the select-all button ------------------------------------------------------------------

std::shared_ptr<BarButtonItem> VQLSharedViewController::makeSelectAllControl(bool allSelected)
{
    if (!selectAllButton_) {
        return VQLShareListViewController::makeSelectAllControl(allSelected);
    }
    const char* normal = allSelected ? "ic_diselectall_n" : "ic_selectall_n";
    const char* highlighted = allSelected ? "ic_diselectall_p" : "ic_selectall_p";
    selectAllButton_->setImage(imageNamed(normal), ControlState::normal);
    selectAllButton_->setImage(imageNamed(highlighted), ControlState::highlighted);
    selectAllButton_->setTag(allSelected ? 1 : 0);
    selectAllButton_->setNeedsDisplay();
    if (!selectAllItem_) {
        selectAllItem_ = BarButtonItem::withCustomView(selectAllButton_);
    }
    return selectAllItem_;
}

// ---- the tool bar ---------------------------------------------------------------------------

std::vector<std::shared_ptr<BarButtonItem>> VQLSharedViewController::getSelectModeButtonItems()
{
    shareBarButtonItem = toolItem(shareButton_, "ic_share", true, [](VQLShareListViewController& s) { s.shareButtonTouchUp(); });
    moreButtonItem = toolItem(moreButton_, "ic_more", false, [](VQLShareListViewController& s) { s.moreButtonTouchUp(); });
    if (listKind() == ShareKind::withMe) {
        saveButtonItem = toolItem(saveButton_, "ic_save", true, [](VQLShareListViewController& s) {
            static_cast<VQLSharedViewController&>(s).saveSelection();
        });
        // Its image keeps the size it has in this segment.
        slideshowButtonItem =
            toolItem(slideshowButton_, "ic_slideshow", false, [](VQLShareListViewController& s) { s.startSlideshow(); });
        return browse::toolBarRow({saveButtonItem, shareBarButtonItem, slideshowButtonItem, moreButtonItem});
    }
    deleteButtonItem = toolItem(deleteButton_, "ic_delete", true, [](VQLShareListViewController& s) {
        static_cast<VQLSharedViewController&>(s).deleteButtonTapped();
    });
    slideshowButtonItem =
        toolItem(slideshowButton_, "ic_slideshow", true, [](VQLShareListViewController& s) { s.startSlideshow(); });
    return browse::toolBarRow({shareBarButtonItem, deleteButtonItem, slideshowButtonItem, moreButtonItem});
}

void VQLSharedViewController::updateToolBarStatusInSelectMode()
{
    const size_t n = selectedAlbums().size();
    if (listKind() == ShareKind::withMe) {
        const int64_t photos = n > 0 ? getSelectPhotosCount() : 0;
        const bool reachable = photos > 0 && online();
        enable(saveButtonItem, reachable);
        enable(shareBarButtonItem, reachable);
        enable(slideshowButtonItem, photos > 0);
        enable(moreButtonItem, photos > 0);
    } else {
        const bool reachable = n >= 1 && online();
        enable(deleteButtonItem, reachable);
        enable(shareBarButtonItem, reachable);
        enable(moreButtonItem, n == 1);
        enable(slideshowButtonItem, n >= 1);
    }
    if (auto nav = navigationController()) {
        nav->toolbar()->setNeedsLayout();
    }
}

// ---- the menus ------------------------------------------------------------------------------

void VQLSharedViewController::moreButtonTouchUp()
{
    hidePopup();
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    if (albums.empty()) {
        return;
    }
    auto sheet = std::make_shared<ActionSheet>(
        "", std::static_pointer_cast<ActionSheetDelegate>(std::static_pointer_cast<VQLSharedViewController>(shared_from_this())),
        std::nullopt, std::nullopt, std::vector<std::string>{});
    std::map<int64_t, MenuAction> actions;
    const bool reachable = online();
    if (listKind() == ShareKind::byMe) {
        if (albums.size() == 1 && albums.front()->collectionID != kScrapBookId && reachable) {
            actions[sheet->addButtonWithTitle(sharedTabText("STRING_EDIT_SHARE_LIST"))] =
                static_cast<MenuAction>(kEditShareListAction);
        }
    } else if (reachable) {
        actions[sheet->addButtonWithTitle(sharedTabText("STRING_HIDE"))] = static_cast<MenuAction>(kHideAction);
    }
    if (albums.size() == 1) {
        actions[sheet->addButtonWithTitle(sharedTabText("STRING_DETAIL_TITLE"))] = MenuAction::detail;
    }
    sheet->setTag(kMoreMenuTag);
    if (!browse::onTablet()) {
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(sharedTabText("STRING_CANCEL")));
    }
    showActionSheet(sheet, std::move(actions), moreButtonItem);
}

void VQLSharedViewController::showShareMenu()
{
    hidePopup();
    auto sheet = std::make_shared<ActionSheet>(
        "", std::static_pointer_cast<ActionSheetDelegate>(std::static_pointer_cast<VQLSharedViewController>(shared_from_this())),
        std::nullopt, std::nullopt, std::vector<std::string>{});
    std::map<int64_t, MenuAction> actions;
    if (listKind() == ShareKind::withMe) {
        actions[sheet->addButtonWithTitle(sharedTabText("STRING_ORVO_SHARE"))] = MenuAction::orvoShare;
    }
    actions[sheet->addButtonWithTitle(sharedTabText("STRING_OTHER_APPS"))] = MenuAction::shareToOthers;
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(sharedTabText("STRING_CANCEL")));
    sheet->setTag(kShareMenuTag);
    showActionSheet(sheet, std::move(actions), shareBarButtonItem);
}

void VQLSharedViewController::deleteComfirm()
{
    if (selectedArray.empty()) {
        return;
    }
    if (listKind() == ShareKind::byMe) {
        confirmRemoval(sharedTabText("STRING_DELETE_FILE_TITLE"), sharedTabText("STRING_DELETE"), true, kDeleteSheetTag,
                       deleteButtonItem);
        return;
    }
    // Hiding asks on every device in the parent's view.
    const std::string hide = fw::substitute(sharedTabText("STRING_HIDE_N_ITEMS"),
                                            {fw::Value(static_cast<int64_t>(selectedAlbums().size()))});
    confirmRemoval(sharedTabText("STRING_THESE_ITEMS_WILL_BE_HIDED_ON_ALL_YOUR_DEVICES"), hide, true, kHideConfirmTag,
                   nullptr);
}

void VQLSharedViewController::performMenuAction(MenuAction action)
{
    if (static_cast<int32_t>(action) == kHideAction) {
        deleteComfirm();
        return;
    }
    VQLShareListViewController::performMenuAction(action);
}

void VQLSharedViewController::saveSelection()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("shared_with_me_save_click_album"),
                                                              std::nullopt, std::nullopt);
    callSave();
    cancelSelectionMode();
}

// ---- the segment and the scroll reports -----------------------------------------------------

void VQLSharedViewController::clickSharedSegment(SegmentedControl& control)
{
    const bool byMe = control.selectedSegmentIndex() == 1;
    VQLLOG("%s", byMe ? "by me" : "with me");
    kind_ = byMe ? ShareKind::byMe : ShareKind::withMe;
    cancelSelectionMode();
    // The base's load: a load of the other list still running ends first,
    // its groups dropped, and this one follows it.
    runLoadContentThread();
}

void VQLSharedViewController::scrollViewWillBeginDragging(ScrollView& scrollView)
{
    VQLShareListViewController::scrollViewWillBeginDragging(scrollView);
    bool& sent = listKind() == ShareKind::withMe ? sendEventInSWM_ : sendEventInSBM_;
    if (!sent) {
        VQLEventReporter::sendReport(listKind() == ShareKind::withMe ? "sliding_share_with_me" : "sliding_share_by_me",
                                     std::nullopt);
        sent = true;
    }
}

// The Shared tab of the main tab bar.
std::shared_ptr<ViewController> VQLBrowseContentScreens::makeSharedScreen()
{
    return VQLSharedViewController::make();
}
