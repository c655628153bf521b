// The shared albums' screens over the real catalogue and photo facade of a
// fresh application root: the fake client facade hands over share lists
// for two sharing accounts, each with a "ScrapBook" album, and the user's
// own shares; the catalogue takes them in through its own refreshes. The
// e-mail share manager, the viewer, the slideshow and the share sheet are
// recorders; the browse screens are installed in the screen factory, and a
// page is pushed above a plain list in the first tab.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "catalogue_refresh.h"
#include "fake_app_facade.h"
#include "recording_download_manager_view.h"
#include "recording_email_share_manager_view.h"
#include "recording_share_manager_view.h"
#include "recording_slideshow_manager_view.h"
#include "recording_viewer_factory.h"
#include "vq_alert_view.h"
#include "vq_file_path_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo.h"
#include "vql_photo_manager.h"
#include "vql_share_group.h"
#include "vql_view_controller.h"

namespace browse_test {

// One shared photo as the facade's share lists hand it over: its sharer
// (the user for a share of the user's own), its album and, for a share of
// the user's, its recipients. Later days sort first, newest first.
struct ShareRow {
    uint64_t compId;
    std::string account;
    std::string albumId;
    std::vector<std::string> recipients;
    int day = 15;
};

inline std::shared_ptr<VQPhotoSharingObject> sharingObject(const ShareRow& row)
{
    auto item = std::make_shared<VQPhotoSharingObject>();
    const std::string id = std::to_string(row.compId);
    item->compId = row.compId;
    item->name = "stored-" + id;
    item->contentUrl = "http://127.0.0.1/content/" + id;
    item->previewUrl = "http://127.0.0.1/preview/" + id;
    const std::string day = (row.day < 10 ? "0" : "") + std::to_string(row.day);
    item->metadata = R"({"SharerAccount":")" + row.account + R"(","FileName":"s)" + id +
                     R"(.jpg","AlbumName":"Album )" + row.albumId + R"(","ShareAlbumId":")" + row.albumId +
                     R"(","Format":"JPG","Date":"2014.03.)" + day + R"(.12.30.45","FileSize":"2048"})";
    if (!row.recipients.empty()) {
        item->recipients = row.recipients;
    }
    return item;
}

class SharedAlbumTest : public BrowseTest {
protected:
    static constexpr const char* kAnn = "ann@example.com";
    static constexpr const char* kBob = "bob@example.com";
    static constexpr const char* kMe = "me@example.com";

    void SetUp() override
    {
        BrowseTest::SetUp();
        VQFilePathManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQAlertView::resetForTesting();
        AppViews::installFacade(facade_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installEmailShareManager(emailShares_);
        AppViews::installShareManager(shares_);
        AppViews::installViewers(viewers_);
        AppViews::installSlideshowManager(slideshow_);
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
        VQLBrowseContentScreens::install();
        facade_->setPhotoAlbums(AppFacadePort::MediaList{});
        facade_->setPhotos(AppFacadePort::MediaList{});
        facade_->setVistrelPhotos(AppFacadePort::PhotoList{});
        facade_->setMediaServer(std::make_shared<VQDevice>());
        setOnline(true);
        shell_->cloudPCConnectionStatus_ = 2;
    }
    void TearDown() override
    {
        if (page_) {
            loop_.drainUntil([&] { return !page_->isLoading(); });
        }
        // Every queued piece of work ends before the views go.
        fw::dispatch::async(fw::dispatch::globalQueue(), [] {});
        driver_.advance(1.0);
        page_.reset();
        nav_.reset();
        tabs_.reset();
        VQAlertView::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQFilePathManager::resetForTesting();
        BrowseTest::TearDown();
    }

    void setOnline(bool online)
    {
        shell_->networkStatus_ = online ? 3 : 0;
        shell_->canUseMobileNetwork_ = online;
    }

    static std::shared_ptr<VQLCloudPhotoManager2> catalogue() { return VQLCloudPhotoManager2::sharedInstance(); }

    // Runs one of the catalogue's refreshes to its completion.
    static void refresh(void (VQLCloudPhotoManager2::*starter)()) { runCatalogueRefresh(starter); }
    // The shares the catalogue takes in: shared with the user, then by the
    // user.
    void seedWithMe(const std::vector<ShareRow>& rows)
    {
        AppFacadePort::SharingList list;
        for (const ShareRow& row : rows) {
            list.push_back(sharingObject(row));
        }
        facade_->setSharedWithMe(list);
        refresh(&VQLCloudPhotoManager2::refreshShareWithMe);
    }
    void seedByMe(const std::vector<ShareRow>& rows)
    {
        AppFacadePort::SharingList list;
        for (const ShareRow& row : rows) {
            list.push_back(sharingObject(row));
        }
        facade_->setSharedByMe(list);
        refresh(&VQLCloudPhotoManager2::refreshShareByMe);
    }

    // The albums as the shared lists read them from the catalogue.
    static std::shared_ptr<VQLAlbum> withMeAlbum(const std::string& account, const std::string& albumId)
    {
        for (const auto& group :
             AppViews::photoManager()->getSWMAlbums(0).value_or(PhotoManagerView::ShareGroupList{})) {
            for (const auto& album : group->albums) {
                if (album->shareAccount == account && album->collectionID == albumId) {
                    return album;
                }
            }
        }
        ADD_FAILURE() << "no shared-with-me album " << albumId << " of " << account;
        return nullptr;
    }
    static std::shared_ptr<VQLAlbum> byMeAlbum(const std::string& albumId)
    {
        for (const auto& group :
             AppViews::photoManager()->getSBMAlbums(0).value_or(PhotoManagerView::ShareGroupList{})) {
            for (const auto& album : group->albums) {
                if (album->collectionID == albumId) {
                    return album;
                }
            }
        }
        ADD_FAILURE() << "no shared-by-me album " << albumId;
        return nullptr;
    }
    // How many of the account's photos in the album are unread.
    static size_t unreadIn(const std::string& account, const std::string& albumId)
    {
        const auto photos = AppViews::photoManager()->getPhotosInSWMAlbum(albumId, account);
        return static_cast<size_t>(
            std::count_if(photos.begin(), photos.end(), [](const auto& p) { return p->isUnread(); }));
    }

    // The page pushed above a plain list in the first tab, its load ended.
    void push(std::shared_ptr<fw::ui::ViewController> page)
    {
        page_ = std::dynamic_pointer_cast<VQLViewController>(page);
        ASSERT_TRUE(page_);
        list_ = std::make_shared<fw::ui::ViewController>();
        nav_ = fw::ui::NavigationController::initWithRootViewController(list_);
        tabs_ = std::make_shared<fw::ui::TabBarController>();
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        driver_.settle();
        nav_->pushViewController(page, false);
        driver_.settle();
        settleLoads();
    }
    void settleLoads()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return !page_->isLoading(); }));
        driver_.settle();
    }
    bool onStack() const
    {
        const auto stack = nav_->viewControllers();
        return std::find(stack.begin(), stack.end(), page_) != stack.end();
    }

    // Selection mode through the Select button, then the items tapped.
    void select(std::initializer_list<size_t> items)
    {
        if (!page_->isSelectedMode) {
            ASSERT_TRUE(driver_.tap(page_->navigationItem()->rightBarButtonItems().at(0)));
        }
        for (size_t item : items) {
            ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
        }
    }
    // A tool-bar button tapped as a finger would.
    bool tapTool(const std::shared_ptr<fw::ui::BarButtonItem>& item)
    {
        if (!item) {
            ADD_FAILURE() << "no such tool-bar item";
            return false;
        }
        const bool tapped = driver_.tap(item->customView());
        driver_.advance(0.5);
        return tapped;
    }
    // The titles of the sheet on show, in index order.
    std::vector<std::string> sheetTitles() const
    {
        const auto sheets = driver_.visibleSheets();
        std::vector<std::string> titles;
        if (sheets.empty()) {
            return titles;
        }
        for (int64_t i = 0; i < sheets.back()->numberOfButtons(); ++i) {
            titles.push_back(sheets.back()->buttonTitleAtIndex(i).value_or("?"));
        }
        return titles;
    }
    bool choose(const std::string& title)
    {
        const bool chosen = driver_.chooseSheetButton(title);
        driver_.advance(0.5);
        return chosen;
    }
    bool showing(const std::string& shown) const { return driver_.windowTree().find(shown) != std::string::npos; }
    bool problemAlertShowing() const
    {
        const auto alerts = driver_.visibleAlerts();
        return std::any_of(alerts.begin(), alerts.end(), [](const auto& alert) {
            return alert->title() == text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE");
        });
    }

    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> emailShares_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
    std::shared_ptr<app_testing::RecordingShareManagerView> shares_ =
        std::make_shared<app_testing::RecordingShareManagerView>();
    std::shared_ptr<app_testing::RecordingViewerFactory> viewers_ =
        std::make_shared<app_testing::RecordingViewerFactory>();
    std::shared_ptr<app_testing::RecordingSlideshowManagerView> slideshow_ =
        std::make_shared<app_testing::RecordingSlideshowManagerView>();
    std::shared_ptr<VQLViewController> page_;
    std::shared_ptr<fw::ui::ViewController> list_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
    std::shared_ptr<fw::ui::TabBarController> tabs_;
};

} // namespace browse_test
