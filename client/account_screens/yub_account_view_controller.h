// The account page: the signed-in user's profile as a short table (full
// name, e-mail address, the password change for the family's own accounts,
// the country), the circular profile picture downloaded and cached, and
// sign-out. The rows come at once from the remembered account when it is
// this user's and complete, and again from the account service's profile.
// Views, the table and the picture download live on the main thread; the
// picture check, the profile refresh, the cache write and the sign-out run
// on the default global queue.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_settings.h"
#include "fw_ui_alert.h"
#include "fw_ui_controller.h"
#include "fw_ui_table.h"
#include "fw_urlloading.h"

class YUBLoadingView;

// The family's account web site, where an own account's password is
// changed under the family's own partner id (an https address; empty: none).
inline const ClientSetting<std::string> kAccountWebSiteURL{"accountWebSiteURL", ""};

class YUBAccountViewController final : public fw::ui::ViewController,
                                       public fw::ui::TableViewDataSource,
                                       public fw::ui::TableViewDelegate,
                                       public fw::ui::AlertViewDelegate {
public:
    static constexpr const char* kLogClass = "YUBAccountViewController";
    static constexpr const char* kNibName = "YUBAccountViewController";
    // The picture cache in the layer's own folder.
    static constexpr const char* kProfileImageFile = "profileImage.jpg";
    static constexpr double kPhoneRowHeight = 44;
    static constexpr double kTabletRowHeight = 48;
    static constexpr double kDownloadTimeout = 60;

    // Loads the interface file named after the class from the layer's
    // bundle.
    YUBAccountViewController();
    ~YUBAccountViewController() override;

    // Takes away the sign-out overlay (nothing when there is none).
    void removeLoadingView();
    // Pops this screen from its navigation controller.
    void popSelfAnimated(bool animated);

    static bool isReachable();
    void showNoNetworkError();
    // Writes the picture cache atomically, readable by the owner only.
    static void saveProfileImage(const fw::Data& data);
    static std::string profileImagePath();
    // Starts the picture download (an https address only), cancelling the
    // one under way.
    void startURLConnection();
    std::string getChangePasswordLink() const;
    void doSignOut();

    const std::vector<std::string>& accountTitleList() const { return accountTitleList_; }
    const std::vector<std::string>& accountDataList() const { return accountDataList_; }
    const std::string& profileUrl() const { return profileUrl_; }
    const std::string& accountType() const { return accountType_; }
    std::shared_ptr<YUBLoadingView> loadingView() const { return loadingView_; }
    std::shared_ptr<fw::ui::TableView> accountTable() const { return accountTable_; }
    std::shared_ptr<fw::ui::ImageView> profileImage() const { return profileImage_; }
    std::shared_ptr<fw::ui::Button> signOutButton() const { return signOutBtn_; }
    // Whether the profile refresh or the picture check started by the view's
    // load has not yet come back to the main thread.
    bool isRefreshing() const { return refreshing_ || checkingPicture_; }

    void viewDidLoad() override;

    size_t numberOfRowsInSection(fw::ui::TableView& table, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;

private:
    class Download;
    friend class Download;

    std::shared_ptr<YUBAccountViewController> self();
    bool isSocial() const;
    void setRows(std::vector<std::string> values);
    void checkPicture();
    void refreshProfile();
    void downloadFinished(const Download& download, int64_t status, const fw::Data& body);
    void downloadFailed(const Download& download);

    std::vector<std::string> accountTitleList_;
    std::vector<std::string> accountDataList_;
    std::string profileUrl_;
    std::string accountType_;
    std::shared_ptr<fw::URLConnection> theConnection_;
    std::shared_ptr<Download> download_;
    std::shared_ptr<YUBLoadingView> loadingView_;
    std::shared_ptr<fw::ui::AlertView> signOutAlert_;
    bool refreshing_ = false;
    bool checkingPicture_ = false;

    std::shared_ptr<fw::ui::ImageView> profileImage_;
    std::shared_ptr<fw::ui::TableView> accountTable_;
    std::shared_ptr<fw::ui::Button> signOutBtn_;
    std::shared_ptr<fw::ui::ImageView> hvnqPoweredImage_;
    std::shared_ptr<fw::ui::LayoutConstraint> accountTableHeight_;
    std::shared_ptr<fw::ui::LayoutConstraint> accountTableHeightIpad_;
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewTopSpace_;
};
