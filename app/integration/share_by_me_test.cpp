// A photo the user shares from the application comes back as hers to
// manage, over the real viewer, e-mail share screen, share manager, client
// layer, engine and catalogue: she opens a photo Grandma shared with her,
// shares it from the viewer's e-mail share button with an address she
// types, and the Shared tab's "By me" segment then lists it with that
// recipient, as the engine's share sync brought it down from the dataset the
// share went into.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "account_seed.h"
#include "app_engine_fixture.h"
#include "cache_monitor.h"
#include "fw_uidriver.h"
#include "qx_download_manager.h"
#include "vq_share_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_orvo_share_manager.h"
#include "vql_orvo_share_view_controller.h"
#include "vql_photo_manager.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_shared_view_controller.h"
#include "vql_swm_detail_view_controller.h"
#include "vql_viewer_control_panel.h"

namespace app_share_by_me_test {
namespace {

const std::string kRecipient = "bob@mail.test";

class ShareByMeIntegrationTest : public AppEngineFixture {
protected:
    void SetUp() override
    {
        AppEngineFixture::SetUp();
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
        VQLBrowseContentScreens::install();
        QXDownloadManager::installAppView();
        VQLViewerFactory::installAppView();
        VQLOrvoShareManager::installAppView();
        VQShareManager::installAppView();
        // The user's storage host keeps what she shares where the engine's
        // share sync reads.
        shared_->KeepSharedFilesIn(proxy_);
    }
    void TearDown() override
    {
        delegate_.reset();
        shared_->KeepSharedFilesIn(nullptr);
        for (const char* name : {familysvc::kSharedWithMeDataset, familysvc::kSharedByMeDataset}) {
            forgetFilesOf(name);
        }
        VQLOrvoShareManager::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        QXDownloadManager::resetForTesting();
        AppEngineFixture::TearDown();
    }

    // Waits, telling the engine to look at the shared datasets (as a
    // sync-once request does; any ordinary notification withdraws that
    // pass, so it is told again), until the catalogue's query answers
    // `rows` rows.
    bool awaitSharedRows(const fw::db::Sql& query, size_t rows)
    {
        return until([&] {
            Cache_NotifySyncDownModule(kAliceUserId, 0, 1);
            return column("PhotoData.db", query).size() == rows;
        });
    }

    // The view of `root` with that accessibility identifier.
    static std::shared_ptr<fw::ui::View> withId(fw::uidriver::UiDriver& driver,
                                                const std::shared_ptr<fw::ui::View>& root, const char* id)
    {
        return driver.find(root, {.accessibilityId = std::string(id)});
    }
};

TEST_F(ShareByMeIntegrationTest, APhotoSharedFromTheViewerIsListedByMeWithItsRecipient)
{
    familysvc::Account alice;
    alice.userName = "alice";
    alice.userId = kAliceUserId;
    familysvc::SeedSharedAlbums(standIn_->identity, *proxy_, alice);
    launchSignedIn();
    // The seeded albums come down first: the one shared with her, and what
    // she shared before.
    const size_t withMePhotos = familysvc::SharedWithMePhotos().size();
    const size_t byMeBefore = static_cast<size_t>(std::count_if(
        familysvc::SeedPhotos(familysvc::Library::Demo).begin(), familysvc::SeedPhotos(familysvc::Library::Demo).end(),
        [](const familysvc::SeedPhoto& p) { return p.albumName == familysvc::kSharedByMeAlbumName; }));
    ASSERT_TRUE(awaitSharedRows("SELECT COMP_ID FROM VQLSHAREWITHME WHERE THUMBNAIL_URL IS NOT NULL", withMePhotos))
        << app_log::textForTesting();
    ASSERT_TRUE(awaitSharedRows("SELECT COMP_ID FROM VQLSHAREBYME WHERE THUMBNAIL_URL IS NOT NULL", byMeBefore))
        << app_log::textForTesting();

    // The user closes the first-run page and the Shared tab's guide, and
    // opens the album shared with her.
    fw::uidriver::UiDriver driver;
    const std::shared_ptr<VQLSharedViewController> tab = openSharedTab(driver);
    ASSERT_TRUE(tab);
    const std::shared_ptr<fw::ui::NavigationController> nav = tab->navigationController();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(driver.tapItem(tab->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    std::shared_ptr<VQLSWMDetailViewController> album;
    ASSERT_TRUE(until([&] {
        driver.settle();
        album = std::dynamic_pointer_cast<VQLSWMDetailViewController>(nav->topViewController());
        return album && !nav->isInTransition() && !album->isLoading() && album->photoList().size() == withMePhotos;
    })) << driver.windowTree()
        << app_log::textForTesting();

    // She opens the newest photo and taps the viewer's e-mail share button.
    const familysvc::SeedPhoto& newest = familysvc::SharedWithMePhotos().back();
    std::shared_ptr<VQLPhotoViewerViewController> viewer;
    std::shared_ptr<fw::ui::ImageView> shown;
    ASSERT_TRUE(tapFirstPhotoAndAwaitFullSize(driver, nav, album->collectionView(), newest.width, viewer, shown));
    ASSERT_TRUE(until([&] { return !nav->isInTransition(); }));
    std::shared_ptr<fw::ui::View> emailShare = withId(driver, viewer->view(), "viewer.share");
    ASSERT_TRUE(emailShare) << driver.windowTree();
    if (emailShare->isHidden()) {
        // The chrome has gone: a tap on the photo brings it back.
        ASSERT_TRUE(driver.tap(shown));
        ASSERT_TRUE(until([&] {
            driver.settle();
            return !emailShare->isHidden();
        })) << driver.windowTree();
    }
    ASSERT_TRUE(driver.tap(emailShare)) << driver.windowTree();
    std::shared_ptr<VQLOrvoShareViewController> screen;
    ASSERT_TRUE(until([&] {
        driver.settle();
        screen = std::dynamic_pointer_cast<VQLOrvoShareViewController>(nav->topViewController());
        return screen && !nav->isInTransition();
    })) << driver.windowTree();

    // She types the address, and shares.
    auto field = screen->contactPickerView()->textField();
    ASSERT_TRUE(driver.tap(field));
    ASSERT_TRUE(driver.type(field, kRecipient));
    ASSERT_TRUE(driver.pressReturn(field));
    driver.settle();
    ASSERT_TRUE(screen->shareButtonItem()->isEnabled()) << driver.windowTree();
    driver.snapshotIfEnabled("integration_share_by_me_screen.png");
    ASSERT_TRUE(driver.tap(screen->shareButtonItem()));
    // The page closes once the share has run.
    ASSERT_TRUE(until([&] {
        driver.settle();
        return nav->topViewController() == viewer && !nav->isInTransition();
    })) << driver.windowTree()
        << app_log::textForTesting();
    screen.reset();

    // The engine's share sync brings the file down into the catalogue's
    // shared-by-me rows, with its recipient.
    ASSERT_TRUE(awaitSharedRows("SELECT COMP_ID FROM VQLSHAREBYME WHERE RECIPIENT_LIST = 'bob@mail.test'", 1))
        << app_log::textForTesting();
    EXPECT_EQ(column("PhotoData.db", "SELECT COMP_ID FROM VQLSHAREBYME").size(), byMeBefore + 1);

    // Back on the Shared tab, the "By me" segment lists the share with its
    // recipient, beside what she shared before.
    ASSERT_TRUE(driver.tap(viewer->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(until([&] { return !nav->isInTransition() && nav->topViewController() == album; }));
    viewer.reset();
    shown.reset();
    ASSERT_TRUE(driver.tap(album->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(until([&] { return !nav->isInTransition() && nav->viewControllers().size() == 1; }));
    album.reset();
    ASSERT_TRUE(driver.selectSegment(tab->sharedSegment(), 1));
    std::shared_ptr<VQLAlbum> shared;
    ASSERT_TRUE(until([&] {
        driver.settle();
        shared = nullptr;
        for (const auto& group : tab->groups()) {
            for (const auto& a : group->albums) {
                if (a && a->recipientList == std::vector<std::string>{kRecipient}) {
                    shared = a;
                }
            }
        }
        return !tab->isLoading() && shared != nullptr;
    })) << driver.windowTree()
        << app_log::textForTesting();
    EXPECT_EQ(shared->photoCount, 1);
    const std::string title =
        shared->albumName().value_or("").empty() ? shared->collectionID.value_or("") : *shared->albumName();
    EXPECT_TRUE(driver.find(tab->collectionView(), {.text = title})) << title << "\n" << driver.windowTree();
    driver.snapshotIfEnabled("integration_share_by_me.png");
}

} // namespace
} // namespace app_share_by_me_test
