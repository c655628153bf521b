// The photo facade over the real catalogue: the lists the screens read pass
// through unchanged, batch by batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_test_support.h"
#include "vql_photo_manager.h"
#include "vql_preferences.h"

namespace photo_facade_test {
namespace {

using catalogue_test::idsOf;
using catalogue_test::PhotoRow;

class PhotoFacadeTest : public catalogue_test::CatalogueFixture {
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        // The facade is reset before and after each test, so one test's instance does not reach
        // the next. The view is installed once the fixture's own set-up has run, and the facade is
        // fetched after that.
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::installAppView();
    }
    void TearDown() override
    {
        VQLPhotoManager::resetForTesting();
        CatalogueFixture::TearDown();
    }
    std::shared_ptr<VQLPhotoManager> facade() { return VQLPhotoManager::defaultPhotoManager(); }

    // One delivery as the caller saw it; `stop` is the flag's value on entry, before the test
    // changes it.
    struct Batch {
        std::vector<std::string> ids;
        int32_t start;
        bool stop;
    };
    // Every call of the Photos tab's read; the caller sets stop in call
    // `stopAt` (0: never).
    std::vector<Batch> allPhotos(int32_t sortValue, bool shortForm = false, size_t stopAt = 0)
    {
        std::vector<Batch> calls;
        auto record = [&](VQLPhotoManager::PhotoList* photos, int32_t start, bool* stop) {
            // A null list is recorded as the one id "null", which keeps it apart from an empty
            // batch. The flag is copied here, ahead of the lines that may set it.
            calls.push_back({photos ? idsOf(*photos) : std::vector<std::string>{"null"}, start, *stop});
            // The call is already counted, so stopAt 1 stops in the first call, and 0 never
            // matches because the size is at least 1.
            if (calls.size() == stopAt) {
                *stop = true;
            }
        };
        if (shortForm) {
            facade()->getAllPhotosSortBy(sortValue, false, record);
        } else {
            facade()->getAllPhotosSortBy(sortValue, false, std::nullopt, std::string("Paris"), record);
        }
        return calls;
    }
    void dated(const std::string& id, uint64_t dateTime, const std::string& title)
    {
        PhotoRow row;
        row.objectId = id;
        row.dateTime = dateTime;
        row.title = title;
        insertPhoto(row);
    }
};

TEST_F(PhotoFacadeTest, BatchesOfTheCatalogueReachTheCaller)
{
    // 650 rows arrive as 300 and then the other 350 in one batch, the last with stop already true.
    // When the caller stops in call 1, the 350 are not delivered, and the recorded flag is still
    // false.
    struct Case {
        int rows;
        size_t stopAt;
        std::vector<std::pair<size_t, bool>> calls; // size, stop
    } cases[] = {
        {0, 0, {{0, true}}},
        {650, 0, {{300, false}, {350, true}}},
        {650, 1, {{300, false}}},
    };
    int inserted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        exec("DELETE FROM VQLPHOTO");
        // The number gives each case its own id prefix: "r0-", "r1-", "r2-".
        insertPhotos(c.rows, "r" + std::to_string(inserted++) + "-");
        std::vector<Batch> calls = allPhotos(0, false, c.stopAt);
        // The sizes must agree before the loop indexes both vectors.
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].ids.size(), c.calls[i].first) << i;
            EXPECT_EQ(calls[i].stop, c.calls[i].second) << i;
        }
    }
}

TEST_F(PhotoFacadeTest, SortValuesOrderThePhotosAndAlbumContents)
{
    // Dates and titles disagree on purpose: by date the order is old, mid, new, by title it is
    // new, old, mid. No sort can pass for another.
    dated("old", 20100101000000ull, "b");
    dated("mid", 20120101000000ull, "c");
    dated("new", 20140101000000ull, "a");
    insertAlbum("c1", "Album");
    for (const char* id : {"old", "mid", "new"}) {
        relate(id, "c1");
    }
    // 0 is newest first, 1 oldest first, 2 title upwards, 3 title downwards, and 7 gives the same
    // order as 0. The short form with 0 gives oldest first, unlike the long form.
    struct Case {
        int32_t sortValue;
        bool shortForm;
        std::vector<std::string> ids;
    } cases[] = {
        {0, false, {"new", "mid", "old"}}, {1, false, {"old", "mid", "new"}}, {2, false, {"new", "old", "mid"}},
        {3, false, {"mid", "old", "new"}}, {7, false, {"new", "mid", "old"}}, {0, true, {"old", "mid", "new"}},
    };
    for (const Case& c : cases) {
        std::vector<Batch> calls = allPhotos(c.sortValue, c.shortForm);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].ids, c.ids) << c.sortValue << (c.shortForm ? " short" : "");
    }

    auto album = std::make_shared<VQLAlbum>();
    album->collectionID = "c1";
    // An album reads the values differently from the library: 2 gives old, mid, new here, not the
    // title order new, old, mid.
    for (int32_t sortValue : {0, 2}) {
        std::vector<std::string> ids;
        facade()->getPhotosInAlbum(album, sortValue, false, [&](bool* finished, VQLPhotoManager::PhotoList* photos) {
            EXPECT_TRUE(*finished);
            // A failed ASSERT leaves the lambda, not the test; `ids` then stays empty and the
            // comparison below fails too.
            ASSERT_TRUE(photos);
            ids = idsOf(*photos);
        });
        EXPECT_EQ(ids, sortValue == 0 ? (std::vector<std::string>{"new", "mid", "old"})
                                      : (std::vector<std::string>{"old", "mid", "new"}))
            << sortValue;
    }
    std::optional<VQLPhotoManager::PhotoList> plain = facade()->getPhotosInAlbum(album);
    ASSERT_TRUE(plain);
    EXPECT_EQ(idsOf(*plain), (std::vector<std::string>{"old", "mid", "new"}));

    // An album the catalogue does not know has no photos; no array is kept
    // for a catalogue that could not be read.
    album->collectionID = "gone";
    // Stays empty if the callback is not called or gets a null list, so 0 proves that an empty
    // list was delivered.
    std::optional<size_t> delivered;
    facade()->getPhotosInAlbum(album, 0, false, [&](bool*, VQLPhotoManager::PhotoList* photos) {
        delivered = photos ? std::optional<size_t>(photos->size()) : std::nullopt;
    });
    EXPECT_EQ(delivered, std::optional<size_t>(0));
}

TEST_F(PhotoFacadeTest, HiddenOnlineContentCountsOnlyKeptCopies)
{
    PhotoRow kept;
    kept.objectId = "kept";
    kept.downloadStatus = 3;
    insertPhoto(kept);
    PhotoRow online;
    online.objectId = "online";
    insertPhoto(online);
    insertAlbum("c1", "Kept");
    relate("kept", "c1");
    insertAlbum("c2", "Online");
    relate("online", "c2");
    // Album name and item count, in the order listed.
    auto counts = [&] {
        std::vector<std::string> out;
        facade()->getAllAlbumsSortBy(0, false, [&](bool* finished, VQLPhotoManager::AlbumList* albums) {
            EXPECT_TRUE(*finished);
            ASSERT_TRUE(albums);
            for (const auto& album : *albums) {
                out.push_back(album->albumName().value_or("?") + "=" + std::to_string(album->itemCount));
                // The count comes without the photos being loaded into the album.
                EXPECT_TRUE(album->photos.empty());
            }
        });
        return out;
    };
    EXPECT_EQ(counts(), (std::vector<std::string>{"Kept=1", "Online=1"}));
    // The setting decides, not the screen's online-only argument.
    VQLPreferences::setHideOnlineContentValue(true);
    // The album without kept copies stays in the list; its count drops from 1 to 0.
    EXPECT_EQ(counts(), (std::vector<std::string>{"Kept=1", "Online=0"}));
}

TEST_F(PhotoFacadeTest, DateFiltersOfTheLibraryAndOfAnAlbum)
{
    PhotoRow a;
    a.objectId = "a";
    a.dateFilter = std::string("201401");
    a.dateTime = 20140101000000ull;
    insertPhoto(a);
    PhotoRow b;
    b.objectId = "b";
    b.dateFilter = std::string("201503");
    b.dateTime = 20150301000000ull;
    insertPhoto(b);
    insertAlbum("c1", "Album");
    relate("a", "c1");
    relate("b", "c1");
    // The library lists its filters newest first, the album oldest first, so the two calls cannot
    // share one expected list.
    EXPECT_EQ(facade()->getAllPhotoDateFilters(), (std::vector<std::string>{"201503", "201401"}));
    EXPECT_EQ(facade()->getAllPhotoDateFiltersWithCollectionId("c1"), (std::vector<std::string>{"201401", "201503"}));
}

} // namespace
} // namespace photo_facade_test
