// The e-mail share screen: recipients by address, recent recipients, and on
// the share-photos page the user's shared albums. One class serves four page
// types fixed at construction; the page's sections are settled when the
// view loads. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_addressbook.h"
#include "fw_notification.h"
#include "fw_sync.h"
#include "fw_ui_bars.h"
#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "fw_thread.h"
#include "fw_ui_table.h"
#include "vql_analytics_manager.h"
#include "vql_orvo_share_manager.h"
#include "vql_orvo_share_album_cells.h"
#include "vql_photo.h"
#include "vql_share_group.h"

class VQAlertView;
class VQAlertViewDelegate;

enum VQLOrvoSharePageType : int32_t {
    VQLOrvoSharePageTypeSharePhotos = 0,
    VQLOrvoSharePageTypeShareAlbums = 1,
    VQLOrvoSharePageTypeCreateAlbum = 2,
    VQLOrvoSharePageTypeEditShareList = 3,
};

inline constexpr const char* VQLOrvoShareViewCellSectionTypeEmail = "VQLOrvoShareViewCellSectionTypeEmail";
inline constexpr const char* VQLOrvoShareViewCellSectionTypeHistory = "VQLOrvoShareViewCellSectionTypeHistory";
inline constexpr const char* VQLOrvoShareViewCellSectionTypeNewAlbum = "VQLOrvoShareViewCellSectionTypeNewAlbum";
inline constexpr const char* VQLOrvoShareViewCellSectionTypeSharedGroup =
    "VQLOrvoShareViewCellSectionTypeSharedGroup";

class VQLOrvoShareViewController final : public VQLBaseViewController,
                                         public fw::ui::TableViewDataSource,
                                         public fw::ui::TableViewDelegate,
                                         public fw::addressbook::BubbleContactPickerDelegate,
                                         public VQLShareAlbumCellDelegate {
public:
    static constexpr const char* kLogClass = "VQLOrvoShareViewController";
    static constexpr const char* kNibName = "VQLOrvoShareViewController";
    static constexpr const char* kContactCell = "ContactCell";
    static constexpr const char* kRefreshCompleteNotification = "VQLNotificationRefreshComplete";
    static constexpr double kHeaderHeight = 50;
    static constexpr double kCreateRowHeight = 50;
    static constexpr double kRowHeight = 40;
    static constexpr int kHistoryRowsOnSharePhotos = 3;
    std::string screenClassName() const override { return kLogClass; }

    using AlbumList = std::vector<std::shared_ptr<VQLAlbum>>;
    using SharedAlbumList = std::shared_ptr<AlbumList>;

    // Page type 3 keeps the addresses as the album's current recipients;
    // any other page puts each into the picker as a chosen recipient.
    static std::shared_ptr<VQLOrvoShareViewController>
    initWithRecipientList(const std::optional<std::vector<std::string>>& recipients,
                          const VQLOrvoShareManager::PhotoList& photos, int32_t type);
    static std::shared_ptr<VQLOrvoShareViewController> initShareAlbumPage(const AlbumList& albums);
    // The page appends the albums it creates to the opener's very list.
    static std::shared_ptr<VQLOrvoShareViewController> initCreateAlbumPage(SharedAlbumList createAlbumList);

    VQLOrvoShareViewController();
    ~VQLOrvoShareViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // ---- The table -----------------------------------------------------------
    size_t numberOfSectionsInTableView(fw::ui::TableView& table) override;
    size_t numberOfRowsInSection(fw::ui::TableView& table, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    std::shared_ptr<fw::ui::View> viewForHeaderInSection(fw::ui::TableView& table, size_t section) override;
    std::optional<double> heightForHeaderInSection(fw::ui::TableView& table, size_t section) override;
    std::optional<double> heightForRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    bool canEditRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    fw::ui::TableViewCellEditingStyle editingStyleForRowAtIndexPath(fw::ui::TableView& table,
                                                                   const fw::ui::IndexPath& indexPath) override;
    void commitEditingStyle(fw::ui::TableView& table, fw::ui::TableViewCellEditingStyle style,
                            const fw::ui::IndexPath& indexPath) override;

    // ---- Recipients --------------------------------------------------------------
    static constexpr const char* kPickerHeightConstraint = "contactPickerViewLayoutConstraintHeight";
    static constexpr const char* kAddressPattern = VQLOrvoShareManager::kAddressPattern;
    static constexpr double kSuggestionRowHeight = 40;
    // Chooses the contact, or takes it out again when it is chosen already;
    // true when it was added.
    bool setContactToContactPicker(const VQLOrvoShareContact& contact);
    // The picker's callbacks.
    void textDidChange(fw::addressbook::BubbleContactPicker& picker, const std::string& text) override;
    void didClickEnter(fw::addressbook::BubbleContactPicker& picker, const std::string& text) override;
    void willPaste(fw::addressbook::BubbleContactPicker& picker, const std::string& text) override;
    void didRemoveContact(fw::addressbook::BubbleContactPicker& picker, const std::string& key) override;
    void didResize(fw::addressbook::BubbleContactPicker& picker) override;
    // A new recipient of the typed address; none (and the format toast for
    // text that is not an address) otherwise.
    std::optional<VQLOrvoShareContact> parseTextToContact(const std::optional<std::string>& text);
    static bool checkStringEmpty(const std::optional<std::string>& text);
    static bool isValidateEmail(const std::string& text);
    // Takes in the address still being typed; true when it was toggled in.
    bool checkInputContact();
    void updateShareButton();
    // A tap on the table off every row puts the keyboard away; one on a row
    // lets the row be chosen as usual.
    void didTapOnTableView(fw::ui::GestureRecognizer& recognizer);
    void adjustTableFrame();
    // The suggestion list's bottom inset clears the keyboard; the same for
    // both keyboard notifications.
    void keyboardDidShow(const fw::Notification& notification);
    void keyboardDidHide(const fw::Notification& notification) { keyboardDidShow(notification); }
    void adjustTableViewInsetBottom(double bottom);
    void adjustTableViewInsetTop(double top);
    void adjustTableViewInsetTop(double top, double bottom);
    // The screen's layout hook: the frames follow the e-mail row.
    void updateViewConstraints() override;
    const std::vector<VQLOrvoShareContact>& filteredContacts() const { return filteredContacts_; }
    std::shared_ptr<fw::ui::LayoutConstraint> contactPickerViewLayoutConstraintHeight() const
    {
        return pickerHeightConstraint_;
    }
    bool checkHistoryIsSelected(const fw::ui::IndexPath& indexPath) const;
    void configureRecentRecipientsCell(fw::ui::TableViewCell& cell, const fw::ui::IndexPath& indexPath) const;
    std::string titleForRecentRecipientsAtIndexPath(const fw::ui::IndexPath& indexPath) const;
    void importRecipientList();
    void didClickCreateAlbum(fw::ui::Button& button);
    void backButtonDidPressed() {}

    // ---- Shared albums ---------------------------------------------------------
    static constexpr int32_t kSharedByMeFeature = 81;
    static constexpr const char* kSyncFeatureKey = "VQLFieldSyncFeature";
    static constexpr const char* kShareAlbumCell = "VQLShareAlbumCell";
    static constexpr const char* kCreateAlbumCell = "VQLCreateAlbumCell";
    // Reads the user's named shared-by-me albums; the list changes on the
    // main queue, which then ends the load.
    void loadSharedAlbum();
    // One load thread at a time: a second call while one runs does nothing.
    void runLoadContentThread();
    void endLoadContent();
    void checkIfNeedReloadContent();
    void reloadContent();
    // The create row, the albums created here, then the shared albums; an
    // album created since the last build joins the selection.
    void reloadGroupList();
    // Ticks the row's album, or unticks it when it is ticked already.
    void selectShareItem(const fw::ui::IndexPath& indexPath);
    void showCreateNewShareAlbumPage();
    void copyButtonTouchDown(VQLShareAlbumCell& cell) override;
    void checkBoxTouchUp(VQLShareAlbumCell& cell) override;
    void didDeselectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    fw::ui::TableViewCellAccessoryType accessoryTypeForRowWithIndexPath(fw::ui::TableView& table,
                                                                        const fw::ui::IndexPath& indexPath);
    // The copy menu: album rows only, copy only; the cell does the copy.
    bool shouldShowMenuForRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath);
    bool canPerformAction(fw::ui::TableView& table, const std::string& action, const fw::ui::IndexPath& indexPath);
    void performAction(fw::ui::TableView&, const std::string&, const fw::ui::IndexPath&) {}
    // The same album: equal collection ids when both have one, else the
    // same object (an album created here has none until it is shared).
    static bool sameShareAlbum(const std::shared_ptr<VQLAlbum>& a, const std::shared_ptr<VQLAlbum>& b);
    static bool containsShareAlbum(const AlbumList& list, const std::shared_ptr<VQLAlbum>& album);
    const AlbumList& groupAlbumList() const { return groupAlbumList_; }
    const AlbumList& selectedGroupArray() const { return selectedGroupArray_; }
    const AlbumList& sharedAlbums() const { return sharedAlbums_; }
    bool isLoadingContent() const;

    // ---- Share actions ---------------------------------------------------------
    void didClickCreateButton();
    void didClickShareButton();
    void didClickShareAlbumButton();
    void doOrvoShareWithSize(const std::string& size);
    void doOrvoShareWithSize(const std::string& size, std::function<void(int32_t status)> completion);
    // The progress alert's Cancel, told by the alert shown and the index.
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex);
    // From any thread: the result toast, the lists cleared and the page
    // popped, on the main queue; the screen lives until then.
    void finishSharePage(int32_t status);
    void showShareResult(int32_t status);
    void releaseResource();
    void didRotateFromInterfaceOrientation(int fromOrientation) override;
    void albumNameTextFieldEditingChanged() { updateShareButton(); }
    bool cancelShare() const { return cancelShare_->load(); }

    // ---- Recipients of an existing share -----------------------------------------
    // The display text of the addresses: a known contact's name, else the
    // address, joined by ", "; none without a list.
    std::optional<std::string> getRecipientContacts(const std::optional<std::vector<std::string>>& addresses) const;
    void didClickDoneButton();
    // Off the main thread: records and shares with the added recipients,
    // then unshares for the removed ones; one finish either way.
    void updateRecipientPhotos(const VQLOrvoShareManager::PhotoList& photos, const std::vector<std::string>& added,
                               const std::vector<std::string>& removed,
                               const std::vector<VQLOrvoShareContact>& newContacts);
    void unSharePhotos(const VQLOrvoShareManager::PhotoList& photos, const std::vector<std::string>& removed,
                       bool addFailed);
    // A size text: "%4.1f %@" in bytes up to 1024, then KB, MB, GB, TB.
    static std::string transformedValue(uint64_t bytes);

    std::vector<VQLOrvoShareContact> selectedContacts() const { return privateSelectedContacts_; }
    int32_t selectedCount() const { return static_cast<int32_t>(privateSelectedContacts_.size()); }

    int32_t type() const { return type_; }
    const std::vector<std::string>& tableList() const { return tableList_; }
    int32_t recentRecipientsCount() const { return recentRecipientsCount_; }
    const std::vector<VQLOrvoShareContact>& oriRecipientList() const { return oriRecipientList_; }
    const SharedAlbumList& createAlbumList() const { return createAlbumList_; }
    bool isCreateAlbum() const { return isCreateAlbum_; }
    double scrollViewTopSpace() const { return scrollViewTopSpace_; }
    std::shared_ptr<fw::ui::BarButtonItem> shareButtonItem() const { return shareButtonItem_; }
    std::shared_ptr<fw::ui::TableView> shareTableView() const { return shareTableView_; }
    std::shared_ptr<fw::ui::TableView> suggestionTableView() const { return tableView_; }
    std::shared_ptr<fw::addressbook::BubbleContactPicker> contactPickerView() const { return contactPickerView_; }
    std::shared_ptr<fw::ui::TextField> albumNameTextField() const { return albumNameTextField_; }

private:
    struct ShareRun;
    struct ShareGroupJob;
    class AlertDelegate;
    void initPageByType();
    void runGroups(std::shared_ptr<ShareRun> run, std::vector<ShareGroupJob> groups);
    static void loadSharedAlbumFor(std::weak_ptr<VQLOrvoShareViewController> weak);
    void applySharedAlbums(AlbumList albums, double refreshTime);
    std::shared_ptr<fw::ui::TableViewCell> sharedGroupCell(fw::ui::TableView& table,
                                                           const fw::ui::IndexPath& indexPath);
    void showProgressAlert();
    void storeContacts(const VQLOrvoShareManager::Contacts& contacts);
    void installRightButton(const char* titleKey, std::function<void()> action, bool keep);
    void handleRefreshComplete(const fw::Notification& notification);
    std::string sectionAt(size_t section) const;
    bool isShareTable(const fw::ui::TableView& table) const { return &table == shareTableView_.get(); }
    double pickerHeight() const;
    // The row of the Email section (the entry row on the edit page).
    std::optional<size_t> emailSection() const;
    void reloadHistoryRowOf(const VQLOrvoShareContact& contact);
    // The contacts the suggestion list may offer: those that hold an address.
    static VQLOrvoShareManager::Contacts suggestible(VQLOrvoShareManager::Contacts contacts);
    // Why the contact cannot be added now (no address, or the recipients'
    // limit reached), as the toast says it; none when it can.
    std::optional<std::string> refusalOf(const VQLOrvoShareContact& contact) const;
    // Appends the contact to the chosen recipients and shows its bubble.
    void chooseContact(const VQLOrvoShareContact& contact);
    // After the chosen recipients changed: the log line, the suggestion
    // list reset and reloaded, the share button's rule.
    void recipientsChanged();
    void setSuggestionsHidden(bool hidden);
    // A pasted piece: a known contact's record when one has its address.
    VQLOrvoShareContact knownOrNew(const std::string& address) const;

    std::vector<std::string> recipientList_;
    std::shared_ptr<fw::dispatch::Semaphore> semaphore_key_;
    std::shared_ptr<fw::ui::BarButtonItem> shareButtonItem_;
    int32_t recentRecipientsCount_ = 0;
    std::vector<VQLOrvoShareContact> contacts_;
    std::vector<VQLOrvoShareContact> filteredContacts_;
    std::shared_ptr<fw::ui::LayoutConstraint> pickerHeightConstraint_;
    std::vector<VQLOrvoShareContact> privateSelectedContacts_;
    int32_t type_ = -1;
    VQLOrvoShareManager::PhotoList sharePhotos_;
    AlbumList selectedGroupArray_;
    AlbumList shareAlbums_;
    SharedAlbumList createAlbumList_;
    std::vector<VQLOrvoShareContact> oriRecipientList_;
    std::vector<VQLOrvoShareContact> recentRecipients_;
    std::vector<std::string> tableList_;
    bool isCreateAlbum_ = false;
    std::optional<std::string> albumName_;
    AlbumList groupAlbumList_;
    double scrollViewTopSpace_ = 0;
    AlbumList sharedAlbums_;
    double refreshTime_ = 0;
    // The load thread's record; read and written under loadMutex_ only.
    mutable std::mutex loadMutex_;
    std::shared_ptr<fw::Thread> getContentThread_;
    // Read by the run and its reports on their threads.
    std::shared_ptr<std::atomic<bool>> cancelShare_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<AlertDelegate> alertDelegate_;
    std::weak_ptr<VQAlertView> progressAlert_;
    std::shared_ptr<ShareRun> run_;

    std::shared_ptr<fw::addressbook::BubbleContactPicker> contactPickerView_;
    std::shared_ptr<fw::ui::TableView> shareTableView_;
    std::shared_ptr<fw::ui::TableView> tableView_;
    std::shared_ptr<fw::ui::TextField> albumNameTextField_;
    std::shared_ptr<fw::ui::TableViewCell> contactPickerCell_;
    std::shared_ptr<fw::ui::TableViewCell> albumNameCell_;
};
