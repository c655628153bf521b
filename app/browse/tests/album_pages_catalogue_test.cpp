// The pages of one album (the user's own, one shared with the user, one the
// user shares) over the real photo catalogue and photo facade on a private
// root: a reload that cannot read the catalogue keeps the page and its
// photos, and the page reads again when the user comes back to it or pulls
// it down. The engine holds what the catalogue holds: the refresh that the
// pull on the user's own album starts merges the engine's lists.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue_grid_fixture.h"
#include "faults.h"
#include "fw_testing.h"
#include "photo_fixtures.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_my_albums_detail_view_controller.h"
#include "vql_photo_manager.h"
#include "vql_sbm_detail_view_controller.h"
#include "vql_swm_detail_view_controller.h"

namespace browse_test {
namespace {

struct Case {
    int kind;  // of AlbumPagesCatalogueTest::kinds()
    bool pull; // else back to the page from one over it
};
void PrintTo(const Case& c, std::ostream* out)
{
    *out << "kind " << c.kind << (c.pull ? ", pull" : ", back");
}

class AlbumPagesCatalogueTest : public CatalogueGridTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override
    {
        if (screen_) {
            loop_.drainUntil([&] { return !screen_->isLoading(); });
        }
        // The page goes before the catalogue: a page that outlived it would
        // reach a catalogue of this case's root from the next case.
        screen_.reset();
        nav_.reset();
        tabs_.reset();
        window_->setRootViewController(std::make_shared<fw::ui::ViewController>());
        driver_.settle();
        endLoadThreads();
        resetCatalogue();
        CatalogueGridTest::TearDown();
    }

    void exec(const fw::db::Sql& sql, const std::vector<fw::Value>& values)
    {
        auto db = catalogueFile();
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate(sql, values));
        db->close();
    }

    // The engine lists the user's album, or a photo of it, as its rows hold
    // them: the catalogue's photo refresh merges these lists.
    void engineListsAlbum()
    {
        auto album = std::make_shared<VQPhotoAlbum>();
        album->collection_id = "c1";
        album->id = "o-c1";
        album->name = "Summer";
        engineAlbums_.push_back(album);
        facade_->setPhotoAlbums(engineAlbums_);
    }
    void engineListsPhoto(const std::string& id, uint64_t when)
    {
        app_testing::EngineItem item;
        item.id = id;
        item.compId = std::nullopt;
        item.title = id;
        item.url = std::nullopt;
        item.dateTime = when;
        auto photo = app_testing::makeEngineItem(item);
        photo->albumID = "c1";
        photo->collection_id = "c1";
        enginePhotos_.push_back(photo);
        facade_->setPhotos(enginePhotos_);
    }

    // One page's album and how its rows are written, as the catalogue's
    // refreshes write them (and the engine lists them, for a page whose pull
    // refreshes the catalogue).
    struct Kind {
        const char* name;
        int32_t feature;
        bool pullRefreshesCatalogue;
        std::function<std::shared_ptr<VQLViewController>()> page;
        std::function<void(AlbumPagesCatalogueTest&)> album;
        std::function<void(AlbumPagesCatalogueTest&, const std::string& id, uint64_t when)> photo;
    };
    static std::vector<Kind> kinds()
    {
        return {
            {"the user's album", 1, true,
             [] {
                 auto album = std::make_shared<VQLAlbum>();
                 album->collectionID = "c1";
                 album->setAlbumName(std::string("Summer"));
                 return VQLMyAlbumsDetailViewController::initWithGridViewInAlbum(album);
             },
             [](AlbumPagesCatalogueTest& t) {
                 t.exec("INSERT INTO VQLPHOTOALBUM (COLLECTION_ID_REF, ALBUM_NAME, IS_DELETED) VALUES ('c1', "
                        "'Summer', 0)",
                        {});
                 t.engineListsAlbum();
             },
             [](AlbumPagesCatalogueTest& t, const std::string& id, uint64_t when) {
                 t.exec("INSERT INTO VQLPHOTO (OBJECT_ID, DATE_TIME, TITLE, FILE_FORMAT, DATE_FILTER, TYPE) VALUES "
                        "(?, ?, ?, 'JPG', '201406', 1)",
                        {fw::Value(id), fw::Value(when), fw::Value(id)});
                 t.exec("INSERT INTO VQLPHOTOALBUM_RELATION (OBJECT_ID, COLLECTION_ID_REF) VALUES (?, 'c1')",
                        {fw::Value(id)});
                 t.engineListsPhoto(id, when);
             }},
            {"an album shared with the user", 82, false,
             [] {
                 auto album = std::make_shared<VQLAlbum>();
                 album->albumType = 6;
                 album->collectionID = "trip";
                 album->shareAccount = "ann@example.org";
                 album->setAlbumName(std::string("Trip"));
                 return VQLSWMDetailViewController::initWithGridViewInAlbum(album);
             },
             [](AlbumPagesCatalogueTest&) {},
             [](AlbumPagesCatalogueTest& t, const std::string& id, uint64_t when) {
                 t.exec("INSERT INTO VQLSHAREWITHME (COMP_ID, SHARE_ACCOUNT, SHARE_ALBUM_ID, ALBUM_NAME, DATE_TIME, "
                        "DATE_FILTER, IS_DELETED, FILE_NAME) VALUES (?, 'ann@example.org', 'trip', 'Trip', ?, "
                        "'201406', 0, ?)",
                        {fw::Value(id), fw::Value(when), fw::Value(id + ".jpg")});
             }},
            {"an album the user shares", 81, false,
             [] {
                 auto album = std::make_shared<VQLAlbum>();
                 album->albumType = 7;
                 album->collectionID = "party";
                 album->setAlbumName(std::string("Party"));
                 return VQLSBMDetailViewController::initWithGridViewInAlbum(album);
             },
             [](AlbumPagesCatalogueTest&) {},
             [](AlbumPagesCatalogueTest& t, const std::string& id, uint64_t when) {
                 t.exec("INSERT INTO VQLSHAREBYME (COMP_ID, SHARE_ALBUM_ID, ALBUM_NAME, DATE_TIME, DATE_FILTER, "
                        "IS_DELETED, FILE_NAME, RECIPIENT_LIST, RECIPIENT_COUNT) VALUES (?, 'party', 'Party', ?, "
                        "'201406', 0, ?, 'bob@example.org', 1)",
                        {fw::Value(id), fw::Value(when), fw::Value(id + ".jpg")});
             }},
        };
    }

    // The page pushed over a list, as the user opens it, and its load ended.
    void openPage(const Kind& kind)
    {
        auto list = std::make_shared<fw::ui::ViewController>();
        nav_ = fw::ui::NavigationController::initWithRootViewController(list);
        tabs_ = std::make_shared<fw::ui::TabBarController>();
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        driver_.settle();
        screen_ = kind.page();
        nav_->pushViewController(screen_, false);
        driver_.settle();
        settleLoads();
    }
    std::vector<std::string> shownIds()
    {
        std::vector<std::string> ids;
        for (const ContentItem& item : screen_->dataSource()) {
            auto photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
            ids.push_back(photo && *photo ? (*photo)->objectID().value_or((*photo)->compId().value_or("?")) : "?");
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    AppFacadePort::MediaList engineAlbums_;
    AppFacadePort::MediaList enginePhotos_;
};

// The album changed, and the reload of the catalogue's notice cannot read
// the catalogue (its file does not open): the page stays open with the
// photos it shows, none of them shown as gone, and is still due for a load,
// so coming back to it or pulling it down shows the change although no
// further change came. On the user's album the pull also refreshes the
// catalogue from the engine, which lists the album as it is: the page still
// shows it once that refresh and the reload it starts have ended.
TEST_P(AlbumPagesCatalogueTest, AReadThatFailedKeepsThePageAndItsPhotosUntilTheNextLoad)
{
    const Kind kind = kinds().at(static_cast<size_t>(GetParam().kind));
    kind.album(*this);
    kind.photo(*this, "p1", 20140601000000ull);
    kind.photo(*this, "p2", 20140602000000ull);
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    catalogue->setUpdateTime(100, kind.feature);
    openPage(kind);
    const std::vector<std::string> before{"p1", "p2"};
    ASSERT_EQ(shownIds(), before);

    kind.photo(*this, "p3", 20140603000000ull);
    catalogue->setUpdateTime(200, kind.feature);
    {
        zaz::faults::Faults faults;
        faults.FailNth("open", 1, EIO, 1 << 20);
        catalogue->postRefreshcompleteForFeature(kind.feature);
        loop_.drain();
        endLoadThreads();
        EXPECT_GE(faults.Calls("open"), 1) << "the reload never tried to read";
    }
    driver_.settle();
    driver_.advance(1.0);
    EXPECT_EQ(nav_->topViewController(), screen_) << "the page closed as if its album were gone";
    EXPECT_FALSE(screen_->isLoading());
    EXPECT_EQ(shownIds(), before);
    snapshot(std::string("album_page_after_a_failed_read_") + std::to_string(kind.feature) + ".png");

    if (GetParam().pull) {
        // Registered after the page's observers: when it sees the
        // completion of the refresh the pull started, the page has begun the
        // reload that completion starts.
        fw::testing::NotificationRecorder refreshes({VQLNotificationRefreshComplete});
        ASSERT_TRUE(driver_.pullToRefresh(screen_->collectionView()));
        if (kind.pullRefreshesCatalogue) {
            ASSERT_TRUE(refreshes.waitFor(VQLNotificationRefreshComplete, 1)) << "the pull refreshed no catalogue";
        }
    } else {
        nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
        driver_.settle();
        ASSERT_TRUE(driver_.swipeBack(nav_));
        driver_.advance(1.0);
    }
    endLoadThreads();
    settleLoads();
    EXPECT_EQ(nav_->topViewController(), screen_);
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"p1", "p2", "p3"}));
    driver_.advance(5);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const names[] = {"OwnAlbum", "SharedWithMe", "SharedByMe"};
    return std::string(names[info.param.kind]) + (info.param.pull ? "Pull" : "Back");
}

INSTANTIATE_TEST_SUITE_P(PagesAndGestures, AlbumPagesCatalogueTest,
                         ::testing::Values(Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true}, Case{2, false},
                                           Case{2, true}),
                         caseName);

} // namespace
} // namespace browse_test
