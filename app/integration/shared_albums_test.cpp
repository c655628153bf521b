// The demo's shared albums over the real engine, catalogue, photo facade and
// Shared tab: what the stand-in's seed leaves in the account's shared-with-me
// and shared-by-me datasets comes down through the engine's share sync into
// the catalogue's share tables; the tab's two segments list the albums with
// covers fetched from the engine's local service, and each album's page
// lists its photos; the viewer's shared photo lies where a cast serves it
// from.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "account_seed.h"
#include "app_engine_fixture.h"
#include "cache_monitor.h"
#include "ccd_error.h"
#include "config.h"
#include "fw_file.h"
#include "src/http_svc.h"
#include "fw_uidriver.h"
#include "fw_ui_controls.h"
#include "qx_download_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cell.h"
#include "vql_cloud_photo_manager2.h"
#include "shell_functions.h"
#include "test_support.h"
#include "vql_photo_manager.h"
#include "vql_photo_view.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_sbm_detail_view_controller.h"
#include "vql_shared_view_controller.h"
#include "vql_swm_detail_view_controller.h"

namespace app_shared_albums_test {
namespace {

// The first view under root (the root included) of type T.
template <class T>
std::shared_ptr<T> firstOf(const std::shared_ptr<fw::ui::View>& root)
{
    if (auto view = std::dynamic_pointer_cast<T>(root)) {
        return view;
    }
    for (const auto& sub : root->subviews()) {
        if (auto view = firstOf<T>(sub)) {
            return view;
        }
    }
    return nullptr;
}

bool near(const fw::cg::Rgba& got, const uint8_t (&want)[3])
{
    return std::abs(got.red - want[0]) <= 24 && std::abs(got.green - want[1]) <= 24 &&
           std::abs(got.blue - want[2]) <= 24;
}

class SharedAlbumsIntegrationTest : public AppEngineFixture {
protected:
    void SetUp() override
    {
        AppEngineFixture::SetUp();
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
        VQLBrowseContentScreens::install();
        QXDownloadManager::installAppView();
        VQLViewerFactory::installAppView();
        // The local files the engine may serve, as the demo's configuration
        // names them: the cast copies and the download queue's two folders.
        savedRoots_ = ccdConfig.localFileRoots;
        const std::string conf = documents() + "/conf/common.conf";
        const std::string roots = fw::FileManager::temporaryDirectory() + "/cast:" + QXDownloadManager::cachePath() +
                                  ":" + QXDownloadManager::offlinePath();
        ASSERT_TRUE(zaz::test::WriteFile(conf, zaz::test::ReadFile(conf) + "\nlocalFileRoots = " + roots + "\n"));
    }

    // The file of the download queue's folder named after the title.
    static std::string keptFileOf(const std::string& title)
    {
        const std::string folder = QXDownloadManager::cachePath();
        for (const std::string& name :
             fw::FileManager::defaultManager()->contentsOfDirectory(folder).value_or(std::vector<std::string>())) {
            if (name.rfind(title, 0) == 0) {
                return folder + "/" + name;
            }
        }
        return std::string();
    }
    void TearDown() override
    {
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", savedRoots_.c_str());
        delegate_.reset();
        // The proxy outlives the case: the next cases' engines find the
        // shared datasets empty.
        const uint64_t datasets[] = {datasetNamed(familysvc::kSharedWithMeDataset),
                                     datasetNamed(familysvc::kSharedByMeDataset)};
        for (const uint64_t dataset : datasets) {
            for (const std::string& path : proxy_->PathsOf(dataset)) {
                proxy_->DeleteFile(dataset, path);
            }
        }
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        QXDownloadManager::resetForTesting();
        AppEngineFixture::TearDown();
    }

    // The row of an album of the shown segment, once its cover is in: the
    // cell's picture, or none (the test has failed) when it never comes.
    std::shared_ptr<fw::cg::Bitmap> coverOfFirstRow(fw::uidriver::UiDriver& driver,
                                                    const std::shared_ptr<VQLSharedViewController>& tab)
    {
        std::shared_ptr<fw::cg::Bitmap> cover;
        const bool shown = until([&] {
            driver.settle();
            auto cell = std::dynamic_pointer_cast<VQLCell>(
                tab->collectionView()->cellForItem(fw::ui::IndexPath::forItem(0, 0)));
            auto view = cell ? cell->imageView() : nullptr;
            auto image = view ? view->image() : std::nullopt;
            if (image && image->cgImage()) {
                cover = std::make_shared<fw::cg::Bitmap>(*image->cgImage());
            }
            return cover != nullptr;
        });
        EXPECT_TRUE(shown) << driver.windowTree() << app_log::textForTesting();
        return cover;
    }

    std::string savedRoots_;
};

// The sky and the ground of the albums' generated pictures (top and bottom
// rows), as the seed paints them.
const uint8_t kReunionSky[3] = {250, 215, 170};
const uint8_t kReunionGround[3] = {120, 170, 90};
const uint8_t kWinterSky[3] = {200, 215, 240};

TEST_F(SharedAlbumsIntegrationTest, TheSeededSharedAlbumsComeDownAndTheSharedTabListsThemWithCoversAndPhotos)
{
    familysvc::Account alice;
    alice.userName = "alice";
    alice.userId = kAliceUserId;
    familysvc::SeedSharedAlbums(standIn_->identity, *proxy_, alice);
    launchSignedIn();
    const size_t winterPhotos = static_cast<size_t>(std::count_if(
        familysvc::SeedPhotos(familysvc::Library::Demo).begin(), familysvc::SeedPhotos(familysvc::Library::Demo).end(),
        [](const familysvc::SeedPhoto& p) { return p.albumName == familysvc::kSharedByMeAlbumName; }));
    ASSERT_EQ(winterPhotos, 6u);
    // The engine's share sync brings both datasets down, their previews too;
    // the catalogue's share refreshes take them in. The engine is told to
    // look at the shared datasets as a sync-once request tells it, past the
    // notification connection's check (the phone is offline here, so that
    // connection sleeps); the request is made again while the rows are not
    // in, since any ordinary notification of the engine (the launch makes a
    // few) withdraws its pass.
    ASSERT_TRUE(until([&] {
        Cache_NotifySyncDownModule(kAliceUserId, 0, 1);
        return column("PhotoData.db", "SELECT COMP_ID FROM VQLSHAREWITHME WHERE THUMBNAIL_URL IS NOT NULL").size() ==
                   familysvc::SharedWithMePhotos().size() &&
               column("PhotoData.db", "SELECT COMP_ID FROM VQLSHAREBYME WHERE THUMBNAIL_URL IS NOT NULL").size() ==
                   winterPhotos;
    })) << app_log::textForTesting();
    EXPECT_EQ(column("PhotoData.db", "SELECT DISTINCT SHARE_ACCOUNT || '/' || ALBUM_NAME FROM VQLSHAREWITHME"),
              std::vector<std::string>{"Grandma/Family reunion"});
    EXPECT_EQ(column("PhotoData.db", "SELECT DISTINCT ALBUM_NAME || '/' || RECIPIENT_LIST FROM VQLSHAREBYME"),
              std::vector<std::string>{"Winter holidays/grandma@family.test"});

    // The user closes the first-run page, opens the Shared tab and closes its
    // guide: the album shared with her, under its sharer, with its cover.
    fw::uidriver::UiDriver driver;
    const std::shared_ptr<VQLSharedViewController> tab = openSharedTab(driver);
    ASSERT_TRUE(tab);
    const std::shared_ptr<fw::ui::NavigationController> nav = tab->navigationController();
    ASSERT_TRUE(nav);
    EXPECT_EQ(tab->groups()[0]->shareAccount.value_or(""), "Grandma");
    auto row = std::dynamic_pointer_cast<VQLCell>(tab->collectionView()->cellForItem(fw::ui::IndexPath::forItem(0, 0)));
    ASSERT_TRUE(row && row->title());
    EXPECT_EQ(row->title()->text(), "Family reunion");
    std::shared_ptr<fw::cg::Bitmap> cover = coverOfFirstRow(driver, tab);
    ASSERT_TRUE(cover);
    // The cover is a seeded thumbnail of the album: its sky above, its
    // ground below.
    EXPECT_TRUE(near(cover->pixelAt(cover->width() / 2, 1), kReunionSky));
    EXPECT_TRUE(near(cover->pixelAt(cover->width() / 2, cover->height() - 2), kReunionGround));
    driver.snapshotIfEnabled("integration_shared_with_me.png");

    // A tap opens the album's page: its four photos under the sharer's name.
    ASSERT_TRUE(driver.tapItem(tab->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    std::shared_ptr<VQLSWMDetailViewController> page;
    ASSERT_TRUE(until([&] {
        driver.settle();
        page = std::dynamic_pointer_cast<VQLSWMDetailViewController>(nav->topViewController());
        return page && !nav->isInTransition() && !page->isLoading() &&
               page->photoList().size() == familysvc::SharedWithMePhotos().size();
    })) << driver.windowTree()
        << app_log::textForTesting();
    std::vector<std::string> titles;
    for (const auto& photo : page->photoList()) {
        titles.push_back(photo->title().value_or(""));
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"cake.jpg", "garden-games.jpg", "group-photo.jpg", "picnic.jpg"}));
    EXPECT_TRUE(driver.find(page->view(), {.text = std::string("Grandma")})) << driver.windowTree();
    driver.snapshotIfEnabled("integration_shared_with_me_album.png");

    // A tap on the newest photo opens the viewer with it full size: its
    // bytes stream from the storage through the engine's local service.
    const familysvc::SeedPhoto& newest = familysvc::SharedWithMePhotos().back();
    ASSERT_EQ(page->photoList().front()->title().value_or(""), newest.title);
    std::shared_ptr<VQLPhotoViewerViewController> viewer;
    std::shared_ptr<fw::ui::ImageView> shownPage;
    ASSERT_TRUE(tapFirstPhotoAndAwaitFullSize(driver, nav, page->collectionView(), newest.width, viewer, shownPage));
    const std::optional<fw::cg::Bitmap> full = shownPage->image()->cgImage();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->height(), newest.height);
    EXPECT_TRUE(near(full->pixelAt(full->width() / 2, 1), kReunionSky));
    driver.snapshotIfEnabled("integration_shared_with_me_viewer.png");
    // With a cast target chosen, the viewer's photo is cast from the file the
    // download queue keeps for it, which the engine pins only when it lies in
    // the local files the engine may serve (here the demo's: the cast copies
    // and the download queue's two folders, never the caches folder with the
    // catalogues beside them).
    const std::string kept = keptFileOf(newest.title);
    ASSERT_FALSE(kept.empty()) << "the viewer's photo is not in the download queue's folder";
    int fd = -1;
    uint64_t size = 0;
    EXPECT_EQ(HttpSvc_OpenLocalFile(kept, HttpSvc_FileOrigin::Client, "", fd, size), 0) << kept;
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_GT(size, 0u);
    const std::string catalogue = VQFilePathManager::getCachesDirectory() + "/PhotoData.db";
    fd = -1;
    EXPECT_EQ(HttpSvc_OpenLocalFile(catalogue, HttpSvc_FileOrigin::Client, "", fd, size), CCD_ERROR_PARAMETER);
    if (fd >= 0) {
        close(fd);
    }
    ASSERT_TRUE(until([&] { return !nav->isInTransition(); }));
    ASSERT_TRUE(driver.tap(viewer->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(until([&] { return !nav->isInTransition() && nav->topViewController() == page; }));
    viewer.reset();
    shownPage.reset();
    ASSERT_TRUE(driver.tap(page->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(until([&] { return !nav->isInTransition() && nav->viewControllers().size() == 1; }));
    page.reset();

    // The other segment: the PC album the user shared, with its cover; its
    // page lists its six photos.
    ASSERT_TRUE(driver.selectSegment(tab->sharedSegment(), 1));
    ASSERT_TRUE(until([&] {
        driver.settle();
        const auto groups = tab->groups();
        return !tab->isLoading() && groups.size() == 1 && groups[0]->albums.size() == 1 &&
               groups[0]->albums[0]->albumName() == std::optional<std::string>(familysvc::kSharedByMeAlbumName);
    })) << driver.windowTree()
        << app_log::textForTesting();
    cover = coverOfFirstRow(driver, tab);
    ASSERT_TRUE(cover);
    EXPECT_TRUE(near(cover->pixelAt(cover->width() / 2, 1), kWinterSky));
    driver.snapshotIfEnabled("integration_shared_by_me.png");
    ASSERT_TRUE(driver.tapItem(tab->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    std::shared_ptr<VQLSBMDetailViewController> byMe;
    ASSERT_TRUE(until([&] {
        driver.settle();
        byMe = std::dynamic_pointer_cast<VQLSBMDetailViewController>(nav->topViewController());
        return byMe && !nav->isInTransition() && !byMe->isLoading() && byMe->photoList().size() == winterPhotos;
    })) << driver.windowTree()
        << app_log::textForTesting();
    ASSERT_TRUE(driver.tap(byMe->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(until([&] { return !nav->isInTransition() && nav->viewControllers().size() == 1; }));
    byMe.reset();
    driver.settle();
}

} // namespace
} // namespace app_shared_albums_test
