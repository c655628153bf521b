// The base of every screen that shows photos or albums in a collection
// view: its construction by layout, the life cycle (set-up at load,
// observers and the navigation bar at each appearance, clean-up at each
// disappearance), the collection view's data source and delegate over one
// flat array, loading on a thread of its own one load at a time with the
// reload rule against the catalogue's refresh times, pull-to-refresh, the
// empty-content view, the load indicator, the waiting alert and the user
// guide. The concrete screens replace the template operations (virtuals).
// Views are touched on the main thread only; the load thread hands its
// results to the main queue.
#pragma once

#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app_views.h"
#include "fw_notification.h"
#include "fw_thread.h"
#include "fw_ui_alert.h"
#include "fw_ui_collection.h"
#include "fw_ui_scroll.h"
#include "fw_ui_bars.h"
#include "fw_ui_gestures.h"
#include "fw_ui_sheet.h"
#include "vql_analytics_manager.h"
#include "vql_cell.h"
#include "vql_detail_view_controller.h"
#include "vq_alert_view.h"
#include "vql_drop_down_view.h"
#include "vql_small_views.h"
#include "vql_user_guide_view.h"

class VQLAlbum;
class VQLFilterButton;
class VQLFilterView;
class VQLNoCloudPCInfoPanel;
class VQLPhoto;
class VQLShareGroup;

// One item of a content screen: a photo, an album, or a sharing account's
// group on the shared lists.
using ContentItem = std::variant<std::shared_ptr<VQLPhoto>, std::shared_ptr<VQLAlbum>, std::shared_ptr<VQLShareGroup>>;
class VQLIndicator;
class VQLNoItemView;

class VQLViewController : public VQLBaseViewController,
                          public fw::ui::CollectionViewDataSource,
                          public fw::ui::CollectionViewDelegateFlowLayout,
                          public VQLCellDelegate,
                          public VQLUserGuideViewDelegate,
                          public VQLDropDownViewDelegate,
                          public VQAlertViewDelegate,
                          public fw::ui::AlertViewDelegate,
                          public VQLInfoPanelViewDelegate,
                          public fw::ui::ActionSheetDelegate,
                          public VQLDetailDelegate,
                          public VQLContentScreen {
public:
    static constexpr const char* kGridNib = "VQLViewController_Grid";
    static constexpr const char* kListNib = "VQLViewController_List";
    static constexpr const char* kSharedNib = "VQLViewController_Shared";
    static constexpr const char* kAddAlbumNib = "VQLAddAlbumViewController";
    static constexpr const char* kCreateAlbumNib = "VQLCreateAlbumCell";
    static constexpr const char* kCreateAlbumIdentifier = "VQLCreateAlbum";
    // The create-album cell's tile artwork, drawn for a tablet's 192 x 232 tile.
    static constexpr int64_t kCreateAlbumArtworkTag = 4101;
    static constexpr double kEndRefreshingSeconds = 2.0;
    static constexpr int32_t kPhotosFeature = 1;

    // The four layouts: the nib and the cell identifier they use.
    void initWithGridView();
    void initWithListView();
    void initWithSharedView();
    void initAddAlbumWithListView(std::vector<ContentItem> items);
    ~VQLViewController() override;

    std::string screenClassName() const override { return "VQLViewController"; }
    const std::string& cellIdentifier() const { return cellIdentifier_; }

    // ---- life cycle
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // After every layout of the view (its size changed: first shown,
    // turned, a bar hidden): the no-cloud-PC bar is sized for the
    // orientation, it and the play-to strip keep to the bottom edge across
    // the width, and while the date or sort menu shows the filter bar
    // stands at the top.
    void viewDidLayoutSubviews() override;
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
    void didRotateFromInterfaceOrientation(int fromOrientation) override;
    // The platform's size-change form of a rotation: the one optionalMethods
    // answer (bit 0) serves every base that asks, the controller's included,
    // so the platform turns the screen through this call alone; it runs the
    // rotation's steps.
    void viewWillTransitionToSize(const fw::ui::Size& size) override;

    // ---- template operations
    // The screen's load step, on the load thread: take the refresh time,
    // query, then on the main queue set the data source, reload and call
    // endLoadContent.
    virtual void loadContent() {}
    virtual void checkIfNeedReloadContent();
    void refreshContent() override;
    virtual void updateCollectionLayout(int orientation);
    // The sync feature whose refresh time the reload rule compares.
    virtual int32_t syncFeature() const { return kPhotosFeature; }
    // Whether pull-to-refresh asks the photo facade to refresh (the Photos
    // tab, the Albums tab and album pages).
    virtual bool refreshesCatalogue() const { return false; }

    // ---- the load cycle
    void runLoadContentThread();
    // The end of a load whose read answered (main queue).
    void endLoadContent();
    // The end of a load whose catalogue read failed (main queue): the list
    // on show stays, and the screen stays due for a load, so its next
    // appearance or pull-to-refresh loads again even when no change came
    // meanwhile. The reload rule at this end still compares the stamp the
    // load took, so a catalogue that keeps failing is not read in a loop.
    void endFailedLoadContent();
    // The end of a load (main queue): the items read on show, or, when the
    // read failed, the list on show kept (endFailedLoadContent).
    void endLoadContentWith(bool read, std::vector<ContentItem> items);
    void reloadContent();
    void reloadCollectionView();
    bool isLoading() const;
    // For tests: the load threads of every screen not yet at their end (a
    // thread's last step hands its screen to the main queue).
    static size_t runningLoadThreadsForTesting();

    // ---- indicators, empty view, waiting alert, guide
    void showLoadDataView();
    void dismissLoadDataView();
    void showWaitingView();
    void dismissWaitingView();
    void showNoItemView();
    virtual void updateNoItemViewContent();
    // Which texts the empty-content view shows: the Photos tab's, the
    // Albums tab's, an album or shared page's, or none.
    enum class EmptyContentKind : int32_t { other, photosTab, albumsTab, photoPage, sharedTab };
    virtual EmptyContentKind emptyContentKind() const { return EmptyContentKind::other; }
    void dismissNoItemView();
    void showUserGuideView() override;
    void dismissUserGuideView();
    void userGuildeComplete() override { dismissUserGuideView(); }

    // ---- observers and pull-to-refresh
    void addObserver();
    void removeObserver();
    void endRefreshing();
    void RefreshViewControlEventValueChanged();
    virtual void handleCloudPCStatusChange();
    virtual void handleNetworkStatusChange();
    void handleCastConnectStatusChange();
    void handleCastStreamStatusChange();

    // ---- what the screens replace: the mode, the bars, the checks and the
    // notification handlers
    virtual void setIsSelectedMode(bool mode);
    virtual void updateNavigationItem();
    virtual void updateToolBarStatusInSelectMode();
    virtual void hidePopup();
    virtual void checkIfHasCloudPC(int orientation);
    virtual void checkIfNeedShowNoItem();
    // A finished catalogue refresh: a reload when it carries user info.
    virtual void handleRefreshComplete(const fw::Notification& notification);
    virtual void onDownloadComplete(const fw::Notification& notification);
    virtual void onProgressUpdate(const fw::Notification& notification);
    virtual void updatePlayToIndicatorView();
    virtual void selectItemInSelectMode(const fw::ui::IndexPath& indexPath);
    void viewDetailDone() override;
    // A button of the screen's network alert (0 cancel, 1 settings).
    // Cancel stops the selection's downloads and keeps the selection.
    virtual void handleNetworkAlertButton(int64_t buttonIndex);
    void showSettingPage();

    // ---- selection mode, navigation items, tool bar and menus
    // What a button of one of the screen's sheets stands for. The sheet
    // shown keeps its action per button index, so a choice is told by the
    // sheet and the index, never by its title. Screens with entries of their
    // own use values from screenOwn on and handle them in performMenuAction.
    // save and addTo are the entries the shared screens add to their menus.
    enum class MenuAction : int32_t {
        none,
        shareToOthers,
        orvoShare,
        slideshow,
        detail,
        deleteItems,
        save,
        addTo,
        screenOwn = 100
    };
    static constexpr int64_t kDeleteSheetTag = 0;
    static constexpr int64_t kShareMenuTag = 1000;
    static constexpr int64_t kMoreMenuTag = 1001;
    static constexpr double kToolBarHeight = 44;
    static constexpr double kToolButtonSide = 30;
    // Selected-item kinds over a photo list.
    static constexpr uint32_t kItemCameraRoll = 0x1;
    static constexpr uint32_t kItemBackupStream = 0x10;
    static constexpr uint32_t kItemCloud = 0x100;
    static constexpr uint32_t kItemCloudPCOnly = 0x1000;

    void setSelectMode();
    void didClickSelectButton();
    // A list screen's long press: toggles the mode when the press begins.
    void handleLongPress(fw::ui::GestureRecognizer& recognizer);
    void cancelSelectionMode();
    void selectAllTouchDown(fw::ui::BarButtonItem& item);
    virtual void selectAll();
    void deselectAll();
    void clearSelectedArray() { selectedArray.clear(); }
    // A load makes new objects for the same photos and albums, so the
    // selection goes by identity, never by object: a photo as
    // VQLPhoto::isEqual decides, an album by its kind, collection id and
    // sharing account (every sharer has a ScrapBook of the same id).
    static bool isSameItem(const ContentItem& chosen, const ContentItem& item);
    bool isItemSelected(const ContentItem& item) const;
    void setItemSelected(const ContentItem& item, bool selected);
    // A new list took the selection over: the title and the Select all
    // item follow what is still selected.
    virtual void selectionCarriedOver();
    virtual void updateSelectButtonTitle();
    virtual std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getRightNavigationItem();
    void updateNavigationTitle();
    std::string getSelectModeTitleStringForSingleItem() const;
    std::string getSelectModeTitleStringForMultipleItem() const;
    void updateToolBar();
    virtual std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getSelectModeButtonItems();
    static uint32_t getSelectItemType(const std::vector<std::shared_ptr<VQLPhoto>>& photos);
    virtual void addToAlbumButtonTouchUp();
    void deleteButtonTouchUp();
    void deleteComfirm();
    virtual void moreButtonTouchUp();
    // Shows the sheet as the screen's one open sheet, its actions by index.
    void showActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, std::map<int64_t, MenuAction> actions,
                         const std::shared_ptr<fw::ui::BarButtonItem>& fromItem);
    // The dismissal of any of the screen's sheets.
    void didDismissWithButtonIndex(fw::ui::ActionSheet& sheet, int64_t buttonIndex) override;
    virtual void performMenuAction(MenuAction action);
    virtual void startSlideshow();
    void showDetail();
    void callSave();
    void didClickCastButton();
    void drawerButtonTouchUp();
    std::shared_ptr<fw::ui::ActionSheet> openActionSheet() const { return actionSheet_; }
    std::shared_ptr<VQLDetailViewController> detailViewcontroller() const { return detailPage_; }
    // What the menus and the tool bar reach.
    virtual void clickShareToOthers();
    virtual void clickOrvoShare();
    virtual void deleteSelectedItems();
    virtual void shareButtonTouchUp();
    virtual void startSlideShowAtIndex(size_t index);
    virtual void didClickPhotoItem(size_t index, std::vector<std::shared_ptr<VQLPhoto>> photos);

    // ---- share, slideshow and play-to
    static constexpr double kPlayToStripHeight = 44;
    static constexpr const char* kPlayToStripHorizontalRule = "H:|-0-[playToIndicatorView]-0-|";
    static constexpr const char* kPlayToStripVerticalRule = "V:[playToIndicatorView(44)]-0-|";
    static constexpr int32_t kShareScreenPhotosPage = 0;
    virtual void showShareMenu();
    bool checkSelectItemToShowOrvoShareOption();
    void updateSelectedPhotosToShareArray();
    virtual void doShareOthers();
    virtual void doOrvoShare();
    void doOrvoShareAlbums(std::vector<std::shared_ptr<VQLAlbum>> albums);
    void clickNowPlayButton();
    // The photos handed to the share being opened.
    const std::vector<std::shared_ptr<VQLPhoto>>& shareArray() const { return shareArray_; }

    // ---- downloads
    static constexpr int64_t kNoStorageErrorCode = 456;
    static constexpr double kStopAllDownloadSeconds = 2.0;
    static constexpr const char* kNoStorageTitle = "Cannot Download";
    static constexpr const char* kNoStorageMessage =
        "There is not enough available storage to download. You can manage your storage in Settings.";
    virtual void download();
    void cancelDownload();
    void stopAllDownload() override;
    void pauseAllDownload() override;
    void resumeAllDownload() override;
    void updataUI();
    void clickSaveToCloudPC(VQLCell& cell) override;
    virtual void clickSaveToCloudPCButtonOnListCell() {}
    // The share check: the selection's photos that live only on the PC and
    // are not on the device become the share list, their downloads
    // cancelled so the share queues them again ahead of the user's own;
    // how many there are.
    virtual int64_t checkIfNeedDownload();
    // How many of the photos the share check would list; nothing changes.
    static int64_t countPhotosToDownload(const std::vector<std::shared_ptr<VQLPhoto>>& photos);
    void removeCache();
    void cancelDownloadAndRemoveCache(const std::shared_ptr<VQLPhoto>& photo);
    std::shared_ptr<VQAlertView> storageAlert() const { return storageAlert_.lock(); }
    std::shared_ptr<VQAlertView> progressAlert() const { return progressAlert_.lock(); }

    // ---- the no-cloud-PC bar, deleting and the plain alerts
    static constexpr double kNoCloudPCBarPadding = 32;
    static constexpr double kNoCloudPCPortraitLabelWidth = 203;
    static constexpr double kNoCloudPCPortraitMinTextHeight = 54;
    static constexpr double kNoCloudPCLandscapeLabelWidth = 363;
    static constexpr double kNoCloudPCLandscapeMinTextHeight = 36;
    static constexpr const char* kNoCloudPCHorizontalRule = "H:|-0-[_vqlNoCloudPCInfoPanel]-0-|";
    static constexpr const char* kNoCloudPCVerticalRule = "V:[_vqlNoCloudPCInfoPanel(panelHeight)]-0-|";
    static constexpr double kDeleteProblemAlertDelay = 0.2;
    void showNoCloudPCInfoBar(int orientation);
    void updateNoCloudPCInfoBar(int orientation);
    void hideNoCloudPCInfoBar();
    std::shared_ptr<VQLNoCloudPCInfoPanel> noCloudPCInfoBar() const { return noCloudPCBar_; }
    void showAlertView();
    bool alertViewShouldEnableFirstOtherButton(fw::ui::AlertView& alert) override;
    using fw::ui::AlertViewDelegate::didDismissWithButtonIndex;

    std::shared_ptr<fw::ui::BarButtonItem> leftButtonItem;
    std::shared_ptr<fw::ui::BarButtonItem> shareBarButtonItem, deleteButtonItem, addToAlbumButtonItem, moreButtonItem;
    std::shared_ptr<fw::ui::BarButtonItem> slideshowButtonItem, saveButtonItem, castButtonItem;
    std::vector<ContentItem> shareItemNeedDownloadArray;

    // ---- the selection expanded into photos, and the network and PC checks
    std::vector<std::shared_ptr<VQLPhoto>> getSelectedPhotoList();
    // The items expanded into photos as getSelectedPhotoList does, on any
    // thread (cloud videos left out for an e-mail share).
    static std::vector<std::shared_ptr<VQLPhoto>> photosOfItems(const std::vector<ContentItem>& items,
                                                                bool leaveOutCloudVideos);
    int64_t getSelectPhotosCount();
    bool checkCloudPCStatus();
    int32_t getUsableNetworkStatus();
    bool checkNetworkStatus();
    // The two checks that alert; main queue only (elsewhere a logged
    // programming error that answers false and shows nothing).
    virtual bool getNetworkStatus();
    bool checkNetworkAndCloudPCStatus();
    std::shared_ptr<VQAlertView> networkAlert() const { return networkAlert_.lock(); }
    // Bit 0 for every base that asks: the alert's button click, the cell's
    // save button, the sheet's cancel and the controller's size change.
    uint32_t optionalMethods() const override { return kClickedButtonAtIndex; }
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override;

    // ---- the date and sort filters, the filter bar and the bar colours
    static constexpr double kMenuRowHeight = 44.0;
    static constexpr double kMenuOpenSeconds = 0.5;
    static constexpr double kMenuCloseSeconds = 0.3;
    static constexpr double kFilterBarSlideSeconds = 0.2;
    virtual void initSortFilter();
    virtual void initDateFilter();
    std::string getSortByString(int32_t sort) const;
    int32_t getSortByByIndex(size_t row) const;
    // Builds the year and month lists from the load step's months, on the
    // load thread into lists of its own; they replace the screen's lists on
    // the main queue, together with the button titles.
    void initDateFilterList(std::vector<std::string> dateFilters);
    void showSortMenu();
    void showDateFilterMenu();
    void dropDownCellSelected(int64_t row) override;
    void dateFilterButtonTouchDown();
    void sortFilterButtonTouchDown();
    void placeFilterButtonTouchDown() {}
    virtual void updateFilterButton();
    void updateFilterView(bool enabled);
    void hideFilterView();
    virtual void orientationChanged();
    virtual void closePopover();
    virtual void showPhotoColorToNavigationBar();
    void showDefaultToNavigationBar();
    void scrollViewDidScroll(fw::ui::ScrollView& scrollView) override;
    std::shared_ptr<VQLFilterView> dateMenu() const { return dateMenu_; }
    std::shared_ptr<VQLFilterView> sortMenu() const { return sortMenu_; }
    std::vector<std::string> yearFilterArray;
    std::vector<std::pair<std::string, std::vector<std::string>>> monthFilterList;

    // ---- the collection view's data source and delegate
    size_t numberOfItemsInSection(fw::ui::CollectionView&, size_t section) override;
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath) override;
    void didDeselectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath) override;
    bool shouldDeselectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath&) override { return true; }
    void scrollViewWillBeginDragging(fw::ui::ScrollView&) override { closePopover(); }

    // ---- properties
    std::shared_ptr<fw::ui::CollectionView> collectionView() const;
    void setCollectionView(std::shared_ptr<fw::ui::CollectionView> view);
    std::vector<ContentItem> dataSource() const;
    // One item of the list (none past its end) and its length, without
    // copying the list: each cell configured asks for them.
    std::optional<ContentItem> itemAt(size_t index) const;
    size_t itemCount() const;
    // Main queue only. In selection mode the selection is carried over to
    // the new list: what the list still holds is selected as its new
    // object, what it lost leaves the selection.
    void setDataSource(std::vector<ContentItem> items);
    std::shared_ptr<fw::Thread> getContentThread() const;
    double refreshTime() const { return refreshTime_.load(); }
    void setRefreshTime(double time) { refreshTime_.store(time); }

    std::vector<ContentItem> selectedArray;
    bool isSelectedMode = false;
    std::string navigationTitle;
    int32_t sortFilter = 0;
    std::vector<std::string> sortTypeArray;
    std::string dateFilterString;
    std::vector<std::string> dateFilterArray;
    // No operation sets it: every catalogue query gets no place filter.
    const std::string placeFilterString;
    std::weak_ptr<VQLFilterButton> dateFilterButton, sortFilterButton;
    std::weak_ptr<fw::ui::View> filterView;
    std::shared_ptr<fw::ui::RefreshControl> refreshControl;
    std::shared_ptr<fw::ui::View> playToIndicatorView;
    std::shared_ptr<fw::ui::View> detailView;
    uint32_t shareToType = 2;
    std::atomic<int32_t> cloudPCConnectionState{0};
    std::vector<ContentItem> addAlbumItems;

    std::shared_ptr<VQLIndicator> loadIndicator() const { return indicator_; }
    std::shared_ptr<VQLNoItemView> noItemView() const { return noItemView_; }
    std::shared_ptr<VQLUserGuideView> userGuideView() const { return userGuide_; }

protected:
    VQLViewController() = default;
    // Runs `step` on the main queue, holding the screen weakly.
    void onMain(std::function<void(VQLViewController&)> step);

private:
    void construct(const char* nibName, const char* cellIdentifier);
    void carrySelection(const std::vector<ContentItem>& items);
    std::vector<std::string> monthsOf(const std::string& year) const;
    std::string dateButtonTitle() const;
    void addRefreshViewController();
    void appearanceSteps();
    // endLoadContent's steps after the read's outcome was noted.
    void finishLoad();

    std::string cellIdentifier_ = VQLCell::kGridCellNib;
    mutable std::mutex propertiesMutex_;
    std::shared_ptr<fw::ui::CollectionView> collectionView_;
    std::vector<ContentItem> dataSource_;
    // Guards the check and start of a load and its end.
    mutable std::mutex loadMutex_;
    std::shared_ptr<fw::Thread> getContentThread_;
    std::atomic<double> refreshTime_{0};
    // The last load ended with a failed read: the stamp it took is not what
    // the list on show was read at.
    std::atomic<bool> readFailed_{false};
    std::vector<fw::ObserverToken> observers_;
    fw::ObserverToken orientationObserver_;
    std::shared_ptr<VQLIndicator> indicator_;
    std::shared_ptr<VQLNoItemView> noItemView_;
    std::shared_ptr<VQLUserGuideView> userGuide_;
    std::shared_ptr<VQLFilterView> dateMenu_, sortMenu_;
    // The network alert this screen showed, told apart by the object.
    std::weak_ptr<VQAlertView> networkAlert_;
    void showNetworkAlert();
    // Downloads: the item shown with that object id and the share list's
    // members of it (matched by id, so a reload does not lose them).
    std::vector<std::shared_ptr<VQLPhoto>> downloadTargets(const std::string& objectId);
    bool inShareList(const std::string& objectId) const;
    void progressOnMain(const std::string& objectId, int32_t percent);
    void completionOnMain(const std::string& objectId, const std::optional<std::string>& filePath,
                          std::optional<int64_t> errorCode);
    void showNoStorageAlert();
    void startShare(bool toOthers);
    void runPendingShare();
    void cancelSelectionDownloads();
    void removeRules(const std::shared_ptr<fw::ui::View>& from,
                     std::vector<std::shared_ptr<fw::ui::LayoutConstraint>>& rules);
    void layoutBottomViews();
    std::weak_ptr<VQAlertView> storageAlert_, progressAlert_;
    std::vector<std::shared_ptr<VQLPhoto>> shareArray_;
    std::shared_ptr<VQLNoCloudPCInfoPanel> noCloudPCBar_;
    std::vector<std::shared_ptr<fw::ui::LayoutConstraint>> noCloudPCRules_, playToRules_;
    std::shared_ptr<fw::ui::AlertView> deleteProblemAlert_;
    bool addAlbumPicker_ = false;
    std::shared_ptr<fw::ui::Button> toolButton(std::shared_ptr<fw::ui::Button>& slot, const char* normal,
                                               const char* highlighted, bool aspectFit, void (VQLViewController::*action)());
    std::shared_ptr<fw::ui::BarButtonItem> makeSelectAllItem();
    void showSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, const std::shared_ptr<fw::ui::BarButtonItem>& fromItem);
    // The selection's photos in the add-to-album picker, pushed.
    void pushAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>& photos);
    std::shared_ptr<fw::ui::Button> shareButton_, deleteButton_, addToAlbumButton_, moreButton_;
    std::shared_ptr<fw::ui::ActionSheet> actionSheet_;
    std::map<int64_t, MenuAction> actionSheetActions_;
    std::shared_ptr<VQLDetailViewController> detailPage_;
    std::shared_ptr<fw::ui::TapGestureRecognizer> detailOverlayTap_;
    bool dateFilterListSet_ = false;
};
