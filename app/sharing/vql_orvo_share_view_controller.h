// The e-mail share screen: recipients by address, recent recipients, and on
// the share-photos page the user's shared albums. One class serves four page
// types fixed at construction; the page's sections are settled when the
// view loads. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_addressbook.h"
#include "fw_notification.h"
#include "fw_sync.h"
#include "fw_ui_bars.h"
#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "fw_ui_table.h"
#include "vql_analytics_manager.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"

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
                                         public fw::addressbook::BubbleContactPickerDelegate {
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
    static constexpr const char* kAddressPattern = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{1,5}";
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
    void initPageByType();
    void installRightButton(const char* titleKey, std::function<void()> action, bool keep);
    void handleRefreshComplete(const fw::Notification& notification);
    std::string sectionAt(size_t section) const;
    bool isShareTable(const fw::ui::TableView& table) const { return &table == shareTableView_.get(); }
    double pickerHeight() const;
    // The row of the Email section (the entry row on the edit page).
    std::optional<size_t> emailSection() const;
    void reloadHistoryRowOf(const VQLOrvoShareContact& contact);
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

    std::shared_ptr<fw::addressbook::BubbleContactPicker> contactPickerView_;
    std::shared_ptr<fw::ui::TableView> shareTableView_;
    std::shared_ptr<fw::ui::TableView> tableView_;
    std::shared_ptr<fw::ui::TextField> albumNameTextField_;
    std::shared_ptr<fw::ui::TableViewCell> contactPickerCell_;
    std::shared_ptr<fw::ui::TableViewCell> albumNameCell_;
};
