/*
 * Runs the catalogue's read side against a real database file: album lists, single album lookups,
 * photo lists by condition, the whole-library album, batched reads and the conversion of one row
 * to a media item. A test first fills the tables through the fixture's insert helpers or plain
 * SQL, then asks the catalogue and compares counts, covers, order and ids. Dates are written as
 * yyyymmddhhmmss numbers, so a larger number is a newer photo. Batched reads are watched through
 * their callback, whose in-out stop flag carries signals both ways. The failure cases replace the
 * database file with a directory and check that a failed read can be told from an empty one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "catalogue_test_support.h"
#include "fw_date.h"
#include "vql_event_reporter.h"

namespace catalogue_queries_test {
namespace {

using catalogue_test::PhotoRow;
using fw::Value;

class CatalogueQueriesTest : public catalogue_test::CatalogueFixture {
protected:
    // The id doubles as the title. By default the row is not downloaded, not deleted and a JPG, so
    // a test names only what differs; everything else keeps PhotoRow's own defaults.
    PhotoRow photo(const std::string& id, uint64_t dateTime, int32_t downloadStatus = 0, int32_t isDeleted = 0,
                   const std::string& format = "JPG")
    {
        PhotoRow row;
        row.objectId = id;
        row.title = id;
        row.dateTime = dateTime;
        row.downloadStatus = downloadStatus;
        row.isDeleted = isDeleted;
        row.format = format;
        return row;
    }
    // Inserts the photo as well as the relation, so it suits a photo that sits in one album. For a
    // second album call relate() alone, as the "shared" photo below does.
    void photoIn(const std::string& collectionId, const PhotoRow& row)
    {
        insertPhoto(row);
        relate(row.objectId, collectionId);
    }

    // What one callback call received. A null list and an empty one both give size 0, and only the
    // null field tells them apart.
    struct Batch {
        size_t size;
        int32_t start;
        bool stop;
        bool null;
    };
    // Every call of a batched read.
    std::vector<Batch> batches(int stopAfter = 0)
    {
        std::vector<Batch> calls;
        catalogue()->getAllPhotosWithFiltersIsOfflineOnly(
            false, [&](std::vector<VQLPhotoPtr>* photos, int32_t start, bool* stop) {
                // Recorded before the flag is touched below, so the stop field holds what the
                // reader passed in, not this callback's own request.
                calls.push_back({photos ? photos->size() : 0, start, *stop, photos == nullptr});
                // With stopAfter 0 the callback never asks to stop, and the read runs to its end.
                if (stopAfter != 0 && static_cast<int>(calls.size()) == stopAfter) {
                    *stop = true;
                }
            });
        return calls;
    }
};

// Finds an album by id, wherever the sort put it; null means the album was not listed.
VQLAlbumPtr named(const std::vector<VQLAlbumPtr>& albums, const std::string& collectionId)
{
    for (const auto& album : albums) {
        if (album->collectionID == collectionId) {
            return album;
        }
    }
    return nullptr;
}

// Names beyond ASCII sort as the user's locale sorts them, case ignored,
// both ways: "äa" before "Äz", Cyrillic "а" before "Б".
TEST_F(CatalogueQueriesTest, AlbumNamesSortByTheLocaleNotByTheirBytes)
{
    // The order depends on the current locale, so it is pinned here. Compared by UTF-8 bytes the
    // names would come out as "b", "Äz", "äa", "Б", "а", which neither expectation below accepts.
    fw::Locale::setCurrentForTesting("en_US");
    insertAlbum("c1", "Äz");
    insertAlbum("c2", "äa");
    insertAlbum("c3", "Б");
    insertAlbum("c4", "а");
    insertAlbum("c5", "b");
    for (const auto& [sort, expected] :
         {std::pair{0, std::vector<std::string>{"äa", "Äz", "b", "а", "Б"}},
          std::pair{3, std::vector<std::string>{"Б", "а", "b", "Äz", "äa"}}}) {
        SCOPED_TRACE(sort);
        auto albums = catalogue()->getAllAlbumsIsContainPhotos(false, sort, false);
        ASSERT_TRUE(albums);
        std::vector<std::string> names;
        for (const auto& album : *albums) {
            names.push_back(album->albumName().value_or("?"));
        }
        EXPECT_EQ(names, expected);
    }
    fw::Locale::setCurrentForTesting("");
}

// Albums are listed by their name and deleted flag, not by their content: "c3" and "default
// collection" have photos and are left out, "Zoo" has none and is listed.
TEST_F(CatalogueQueriesTest, AlbumListCountsCoversAndOrder)
{
    insertAlbum("c1", "beach");
    insertAlbum("c2", "Alps");
    insertAlbum("c3", "");                           // never listed
    insertAlbum("default collection", "Everything"); // never listed
    insertAlbum("c4", "Zoo");                        // no photos
    insertAlbum("c5", "gone", 1);                    // deleted
    photoIn("c1", photo("b-new", 20150401000000ull, 0));
    photoIn("c1", photo("b-kept", 20150301000000ull, 3));
    photoIn("c1", photo("b-video", 20150201000000ull, 3, 0, "MP4"));
    photoIn("c1", photo("b-deleted", 20150501000000ull, 3, 1));
    // Status 1 means downloading: this row must show up in downloadingCount, and must not count as
    // a local copy in the offline list.
    photoIn("c2", photo("a1", 20140101000000ull, 1, 0, "mpo"));
    photoIn("c3", photo("x1", 20140101000000ull));
    photoIn("default collection", photo("x2", 20140101000000ull));
    auto c = catalogue();

    auto all = c->getAllAlbumsIsContainPhotos(true, 0, false);
    ASSERT_TRUE(all);
    std::vector<std::string> names;
    for (const auto& album : *all) {
        names.push_back(album->albumName().value_or("?"));
    }
    // Case is ignored: a byte comparison would put "beach" after "Zoo".
    EXPECT_EQ(names, (std::vector<std::string>{"Alps", "beach", "Zoo"}));
    auto beach = named(*all, "c1");
    ASSERT_TRUE(beach);
    EXPECT_EQ(beach->albumType, AlbumTypeCloud);
    // Four rows are related to this album, and the deleted one counts nowhere. That leaves b-new,
    // b-kept and b-video: 3 items, of which 2 are photos and 1 is a video. Status 3 holds for
    // b-kept and b-video, hence 2 downloads, one of each kind.
    EXPECT_EQ(beach->itemCount, 3);
    EXPECT_EQ(beach->photoCount, 2);
    EXPECT_EQ(beach->videoCount, 1);
    EXPECT_EQ(beach->downloadCount, 2);
    EXPECT_EQ(beach->photoDownloadCount, 1);
    EXPECT_EQ(beach->videoDownloadCount, 1);
    EXPECT_EQ(beach->itemTotalSize, 300);
    // The cover is the newest live photo. b-deleted is dated a month later than b-new and must not
    // win.
    EXPECT_EQ(beach->albumThumbnailObjectId, "thumbnail-b-new");
    EXPECT_EQ(beach->albumThumbnailOrientation, 0);
    ASSERT_TRUE(beach->thumbnailURL);
    EXPECT_EQ(beach->thumbnailURL->absoluteString(), "http://thumb/b-new");
    EXPECT_EQ(catalogue_test::idsOf(beach->photos), (std::vector<std::string>{"b-new", "b-kept", "b-video"}));
    auto alps = named(*all, "c2");
    ASSERT_TRUE(alps);
    EXPECT_EQ(alps->mpoCount, 1);
    EXPECT_EQ(alps->downloadingCount, 1);
    auto zoo = named(*all, "c4");
    ASSERT_TRUE(zoo);
    EXPECT_EQ(zoo->itemCount, 0);
    EXPECT_FALSE(zoo->albumThumbnailObjectId);
    EXPECT_TRUE(zoo->photos.empty());

    // Offline only: only downloaded photos count and make the cover.
    auto offline = c->getAllAlbumsIsContainPhotos(true, 0, true);
    ASSERT_TRUE(offline);
    beach = named(*offline, "c1");
    ASSERT_TRUE(beach);
    EXPECT_EQ(beach->itemCount, 2);
    // b-new has status 0 and drops out, so the cover moves to the next newest downloaded photo.
    EXPECT_EQ(beach->albumThumbnailObjectId, "thumbnail-b-kept");
    EXPECT_EQ(catalogue_test::idsOf(beach->photos), (std::vector<std::string>{"b-kept", "b-video"}));
    // The album stays in the offline list with a count of zero, because its only photo is still
    // downloading.
    EXPECT_EQ(named(*offline, "c2")->itemCount, 0);

    // Sort type 3: Z to A without regard to case.
    auto reversed = c->getAllAlbumsIsContainPhotos(false, 3, false);
    ASSERT_TRUE(reversed);
    names.clear();
    for (const auto& album : *reversed) {
        names.push_back(album->albumName().value_or("?"));
        // The first argument is false here, so the albums come without their photo lists.
        EXPECT_TRUE(album->photos.empty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Zoo", "beach", "Alps"}));
}

// Covers both overloads, the one ending in a flag and a month filter and the one ending in a
// Value. An unknown id gives null, which keeps it distinct from an album that exists but is empty.
TEST_F(CatalogueQueriesTest, LookupByCollectionId)
{
    insertAlbum("c1", "Trip");
    insertAlbum("c2", "Empty");
    photoIn("c1", photo("live", 20150301000000ull, 3));
    photoIn("c1", photo("deleted", 20150401000000ull, 3, 1));
    auto c = catalogue();

    EXPECT_EQ(c->getAlbumByCollectionIdRef("nowhere", true, false, true, std::nullopt), nullptr);
    EXPECT_EQ(c->getAlbumByCollectionIdRef("nowhere", true, false, Value()), nullptr);

    auto trip = c->getAlbumByCollectionIdRef("c1", true, false, true, std::nullopt);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->collectionID, "c1");
    EXPECT_EQ(trip->id, "c1");
    EXPECT_EQ(trip->albumName(), "Trip");
    // The deleted photo is newer than the live one, yet it reaches neither the count, the cover
    // nor the list.
    EXPECT_EQ(trip->itemCount, 1);
    EXPECT_EQ(trip->albumThumbnailObjectId, "thumbnail-live");
    EXPECT_EQ(catalogue_test::idsOf(trip->photos), std::vector<std::string>{"live"});
    ASSERT_EQ(trip->photos.size(), 1u);
    EXPECT_EQ(trip->photos[0]->sourceType(), VQLSourceTypeCloud);
    EXPECT_EQ(trip->photos[0]->downloadStatus(), 3);

    // An album without photos is found, with zero counts.
    auto empty = c->getAlbumByCollectionIdRef("c2", true, false, Value(7));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->albumName(), "Empty");
    EXPECT_EQ(empty->itemCount, 0);
    EXPECT_TRUE(empty->photos.empty());

    // A month filter narrows the photos, not the album.
    auto april = c->getAlbumByCollectionIdRef("c1", true, false, true, std::string("201504"));
    // The only photo dated April 2015 is the deleted one, so the filter must not bring it back.
    ASSERT_TRUE(april);
    EXPECT_TRUE(april->photos.empty());
}

TEST_F(CatalogueQueriesTest, PhotoListsOfAlbumsAndByCondition)
{
    insertAlbum("c1", "One");
    insertAlbum("c2", "Two");
    // One photo row with two relations: it is inserted once and related twice, since photoIn()
    // would insert it again.
    PhotoRow shared = photo("shared", 20150301000000ull);
    insertPhoto(shared);
    relate("shared", "c1");
    relate("shared", "c2");
    photoIn("c1", photo("older", 20150201000000ull));
    insertPhoto(photo("hidden", 20150101000000ull, 0, 1));
    auto c = catalogue();

    auto two = c->getPhotosInAlbumWithConditions(
        {CatalogueTerm::equal(CatalogueColumn::AlbumCollectionId, Value("c2"))}, PhotoOrder::AlbumNewest, std::nullopt);
    ASSERT_TRUE(two);
    // The condition on the album selects one of the photo's two relations, so the photo comes back
    // once, with the names of that album.
    ASSERT_EQ(two->size(), 1u);
    // The row carries the album it was read through.
    EXPECT_EQ((*two)[0]->vqPhoto()->albumName, "Two");
    EXPECT_EQ((*two)[0]->vqPhoto()->collection_id, "c2");

    auto one = c->getPhotosInAlbumWithConditions(
        {CatalogueTerm::equal(CatalogueColumn::AlbumCollectionId, Value("c1"))}, PhotoOrder::Oldest, std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_EQ(catalogue_test::idsOf(*one), (std::vector<std::string>{"older", "shared"}));

    // Without terms nothing is filtered: the deleted "hidden" is returned too, and "shared"
    // appears once despite its two albums. Callers who want live photos must add the IsDeleted
    // term, as the next query does.
    auto everything = c->getPhotosWithConditions({}, PhotoOrder::Oldest);
    ASSERT_TRUE(everything);
    EXPECT_EQ(catalogue_test::idsOf(*everything), (std::vector<std::string>{"hidden", "older", "shared"}));
    // Both terms must hold. "hidden" is in the id list but deleted, and "none" matches no row and
    // is passed over without an error.
    auto picked = c->getPhotosWithConditions(
        {CatalogueTerm::in(CatalogueColumn::ObjectId, {Value("shared"), Value("hidden"), Value("none")}),
         CatalogueTerm::notEqual(CatalogueColumn::IsDeleted, Value(1))},
        PhotoOrder::AllNewest);
    ASSERT_TRUE(picked);
    EXPECT_EQ(catalogue_test::idsOf(*picked), std::vector<std::string>{"shared"});
}

// The library album is built from the photo rows alone; no album or relation is inserted here. An
// empty table still gives an album, with zero counts and no cover.
TEST_F(CatalogueQueriesTest, PhotoLibraryAlbum)
{
    auto c = catalogue();
    auto empty = c->getPhotoLibrayIsOfflineOnly(false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->albumType, AlbumTypePhotoLibrary);
    EXPECT_EQ(empty->collectionID, "100002");
    EXPECT_EQ(empty->itemCount, 0);
    EXPECT_FALSE(empty->albumThumbnailObjectId);

    insertPhoto(photo("new", 20150401000000ull, 0));
    insertPhoto(photo("kept", 20150301000000ull, 3));
    insertPhoto(photo("clip", 20150201000000ull, 3, 0, "MOV"));
    insertPhoto(photo("deleted", 20150501000000ull, 3, 1));
    struct Case {
        bool offline;
        int32_t items, photos, videos, downloads, photoDownloads;
        const char* cover;
    };
    // The live rows are new (status 0), kept (3) and clip (3, a video). Offline drops only "new":
    // items go from 3 to 2 and photos from 2 to 1, while the download counts stay the same because
    // they never included it.
    const Case cases[] = {{false, 3, 2, 1, 2, 1, "thumbnail-new"}, {true, 2, 1, 1, 2, 1, "thumbnail-kept"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.offline);
        auto library = c->getPhotoLibrayIsOfflineOnly(k.offline);
        ASSERT_TRUE(library);
        EXPECT_EQ(library->itemCount, k.items);
        EXPECT_EQ(library->photoCount, k.photos);
        EXPECT_EQ(library->videoCount, k.videos);
        EXPECT_EQ(library->downloadCount, k.downloads);
        EXPECT_EQ(library->photoDownloadCount, k.photoDownloads);
        EXPECT_EQ(library->albumThumbnailObjectId, k.cover);
    }
}

TEST_F(CatalogueQueriesTest, BatchedReadHandsOverTheFirst300ThenTenThousandsThenTheRest)
{
    struct Case {
        int rows;
        int stopAfter;
        std::vector<std::pair<size_t, int32_t>> calls; // size, start
    };
    // The start is 1-based and grows by the size of the batch before: 1, then 1 + 300 = 301, then
    // 301 + 10000 = 10301. A read that is not stopped ends with a closing call even if no rows
    // remain, so 300 rows give two calls and an empty table gives one. A read stopped by its
    // callback gets no closing call.
    const Case cases[] = {
        {0, 0, {{0, 1}}},
        {300, 0, {{300, 1}, {0, 301}}},
        {10300, 0, {{300, 1}, {10000, 301}, {0, 10301}}},
        {700, 1, {{300, 1}}},
    };
    int inserted = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rows);
        exec("DELETE FROM VQLPHOTO");
        insertPhotos(k.rows, "r" + std::to_string(inserted++) + "-");
        // A marker no case would store itself, so a tally left alone can be told from one written
        // as 0.
        VQLEventReporter::setPhotoAmountCloud(99);
        auto calls = batches(k.stopAfter);
        // Must hold before the loop, which indexes the expected calls by the actual ones.
        ASSERT_EQ(calls.size(), k.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].size, k.calls[i].first) << i;
            EXPECT_EQ(calls[i].start, k.calls[i].second) << i;
            EXPECT_FALSE(calls[i].null);
            // Set before the last call only.
            EXPECT_EQ(calls[i].stop, k.stopAfter == 0 && i + 1 == calls.size()) << i;
        }
        // The tallies are stored only when the read ran to its end.
        EXPECT_EQ(VQLEventReporter::getPhotoAmountCloud(), k.stopAfter == 0 ? uint64_t(k.rows) : 99u);
    }
}

// The second read runs to its end inside the first one's callback. A stop flag shared between
// reads would cut the outer read short at 300 photos.
TEST_F(CatalogueQueriesTest, TwoBatchedReadsKeepTheirOwnStopFlags)
{
    insertPhotos(700);
    auto c = catalogue();
    size_t delivered = 0;
    int otherCalls = 0;
    c->getAllPhotosWithFiltersIsOfflineOnly(false, [&](std::vector<VQLPhotoPtr>* photos, int32_t, bool*) {
        ASSERT_NE(photos, nullptr);
        delivered += photos->size();
        // The outer callback runs more than once; this starts the other read only the first time.
        if (otherCalls == 0) {
            // Another screen reads now and stops after its first batch.
            std::thread other([&] {
                c->getAllPhotosWithFiltersIsOfflineOnly(false, [&](std::vector<VQLPhotoPtr>*, int32_t, bool* stop) {
                    ++otherCalls;
                    *stop = true;
                });
            });
            // The outer callback waits here, so the catalogue must not hold a lock during a
            // callback that a read on another thread needs; the test would hang.
            other.join();
        }
    });
    EXPECT_EQ(otherCalls, 1);
    EXPECT_EQ(delivered, 700u);
}

TEST_F(CatalogueQueriesTest, BatchedReadOfAnUnopenableFileAndOfBackupStreamRows)
{
    PhotoRow vistrel = photo("v1", 20150301000000ull, 3);
    vistrel.type = 2;
    vistrel.format = "MP4";
    vistrel.specialFormatFlag = 4;
    insertPhoto(vistrel);
    exec("UPDATE VQLPHOTO SET VT_TITLE = 'vt', VT_URL = 'http://full', VT_THUMBNAIL_URL = 'http://small', "
         "VT_LOW_RESOLUTION_URL = 'http://low', LOCAL_URL = 'file:///tmp/v1.mp4', ASSET_URL = 'assets-library://a'");
    std::vector<VQLPhotoPtr> read;
    // Each call overwrites the copy, so this works only because a single row arrives in a single
    // call.
    catalogue()->getAllPhotosWithFiltersIsOfflineOnly(
        false, [&](std::vector<VQLPhotoPtr>* photos, int32_t, bool*) { read = *photos; });
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->sourceType(), VQLSourceTypeVistrel);
    EXPECT_EQ(read[0]->type(), VQLPhotoTypeVistrel);
    // The row was stored with status 3. Reading a row of this type reports 0 instead, unlike the
    // cloud photo in the lookup test, which keeps its 3.
    EXPECT_EQ(read[0]->downloadStatus(), 0);
    EXPECT_EQ(read[0]->vistrelTitle(), "vt");
    EXPECT_EQ(read[0]->vistrelFullResolutionURL(), "http://full");
    EXPECT_EQ(read[0]->vistrelThumbnailURL(), "http://small");
    EXPECT_EQ(read[0]->vistrelLowResolutionURL(), "http://low");
    ASSERT_TRUE(read[0]->assetUrl());
    EXPECT_EQ(read[0]->assetUrl()->absoluteString(), "assets-library://a");
    // The one row raises both tallies, so they overlap and do not add up to the number of rows.
    EXPECT_EQ(VQLEventReporter::getVideoAmountCloud(), 1u);
    EXPECT_EQ(VQLEventReporter::getPhotoAmountMPO(), 1u);

    // The catalogue is dropped before its file is deleted, and SQLite's side files go along with
    // it. The path must be vacant for mkdir, and a directory there cannot be opened as a database.
    VQLCloudPhotoManager2::resetForTesting();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((path() + suffix).c_str());
    }
    ASSERT_EQ(::mkdir(path().c_str(), 0700), 0);
    std::vector<Batch> calls;
    catalogue()->getAllPhotosWithConditions({}, PhotoOrder::AllNewest,
                                            [&](std::vector<VQLPhotoPtr>* photos, int32_t start, bool* stop) {
                                                calls.push_back({0, start, *stop, photos == nullptr});
                                            });
    // A failed read still makes exactly one call, so a caller waiting for the end is released. It
    // differs from an empty result by its null list and by a start of the largest int32 value,
    // where an empty table gives an empty list and start 1.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].null);
    EXPECT_EQ(calls[0].start, 2147483647);
    EXPECT_TRUE(calls[0].stop);
    // No value means the read failed; a catalogue without albums would give an empty list.
    EXPECT_EQ(catalogue()->getAllAlbumsIsContainPhotos(false, 0, false), std::nullopt);
    EXPECT_EQ(catalogue()->getPhotoLibrayIsOfflineOnly(false), nullptr);
    // Frees the path again. rmdir succeeds only on an empty directory, so this also shows that the
    // failed opens left nothing inside.
    ASSERT_EQ(::rmdir(path().c_str()), 0);
}

TEST_F(CatalogueQueriesTest, RowToMediaItem)
{
    // The file size is 2^64 - 1 and the device id 2^64 - 2, both beyond SQLite's signed 64-bit
    // integers. They must come back unchanged, not negative or clipped.
    exec("INSERT INTO VQLPHOTO (OBJECT_ID, COLLECTION_ID_REF, TITLE, ALBUM_NAME, DATE_TIME, DATE_TIME_UPDATED, "
         "DIMENSIONS, FILE_SIZE, FILE_FORMAT, THUMBNAIL_URL, ORIENTATION, URL, VT_LOW_RESOLUTION_URL, COMP_ID, "
         "VT_IDENTIFIER, VT_ORIGINAL_DEVICE_ID, SPECIAL_FORMAT_FLAG) VALUES ('full', 'c1', 't', 'a', "
         "20150312143005, 20150313000000, '4 x 3', ?, 'JPG', 'http://t', 6, 'http://u', "
         "'http://l', '77', 'ident', '18446744073709551614', 2)",
         {Value(uint64_t(18446744073709551615ull))});
    // Only the id is given, to see how columns without a value are read: text stays absent,
    // numbers become 0.
    exec("INSERT INTO VQLPHOTO (OBJECT_ID) VALUES ('bare')");
    auto db = fw::db::Database::databaseWithPath(path());
    ASSERT_TRUE(db->open());
    // Descending order puts "full" before "bare", which the two reads below rely on.
    auto rs = db->executeQuery("SELECT * FROM VQLPHOTO ORDER BY OBJECT_ID DESC");
    ASSERT_TRUE(rs && rs->next());
    auto full = VQLCloudPhotoManager2::getPhotoFromResultSet(rs.get(), 4);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "full");
    EXPECT_EQ(full->collection_id, "c1");
    EXPECT_EQ(full->title, "t");
    EXPECT_EQ(full->albumName, "a");
    EXPECT_EQ(full->albumID, "");
    // The index is not a column; it is the second argument handed back.
    EXPECT_EQ(full->index, 4u);
    EXPECT_EQ(full->dateTime, 20150312143005ull);
    EXPECT_EQ(full->dateTimeUpdate, 20150313000000ull);
    EXPECT_EQ(full->dimension, "4 x 3");
    EXPECT_EQ(full->fileSize, 18446744073709551615ull);
    EXPECT_EQ(full->fileFormat, "JPG");
    EXPECT_EQ(full->thumbnailUrl, "http://t");
    EXPECT_EQ(full->orientation, 6u);
    EXPECT_EQ(full->url, "http://u");
    EXPECT_EQ(full->lowResolutioinUrl, "http://l");
    EXPECT_EQ(full->compId, "77");
    EXPECT_EQ(full->identifier, "ident");
    EXPECT_EQ(full->originalDeviceId, 18446744073709551614ull);
    EXPECT_EQ(full->specialFormatFlag, 2);
    ASSERT_TRUE(rs->next());
    auto bare = VQLCloudPhotoManager2::getPhotoFromResultSet(rs.get(), 0);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->title);
    EXPECT_FALSE(bare->url);
    EXPECT_EQ(bare->dateTime, 0u);
    EXPECT_EQ(bare->fileSize, 0u);
    EXPECT_EQ(bare->orientation, 0u);
    EXPECT_EQ(bare->originalDeviceId, 0u);
    // The result set reads through the connection, so it is released before the connection closes.
    rs.reset();
    db->close();
    EXPECT_EQ(VQLCloudPhotoManager2::getPhotoFromResultSet(nullptr, 0), nullptr);
}

} // namespace
} // namespace catalogue_queries_test
