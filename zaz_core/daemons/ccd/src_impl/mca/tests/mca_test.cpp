/*
 * Checks the media catalogue calls by running them on real collection files in a temporary folder,
 * with a fake in place of the catalogue database. A test writes collection files, lets a first
 * query open and fill the catalogue, then compares the fake's tables and its log of calls with
 * what the files should have produced. The fake and the signed-in user are shared by the whole
 * process, so the fixture resets them around each test, and tests that loop over cases repeat that
 * reset themselves. Later changes on disk reach the database only through an explicit update call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EventManagerPb.h"
#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "fake_media_catalog.h"
#include "faults.h"
#include "log.h"
#include "mca.h"
#include "test_support.h"

namespace {

namespace mm = media_metadata;
using fake_catalog::CountCalls;
using fake_catalog::Db;

// The fake's call log prints ids in hexadecimal without a prefix, so these three appear there as
// abc, 1a and 2b.
constexpr uint64_t kUser = 0xabc;
constexpr uint64_t kServerA = 0x1a;
constexpr uint64_t kServerB = 0x2b;

// An empty thumbnail leaves the field unset instead of storing an empty text, which lets a test
// have photos that offer no thumbnail for an album. Neither an album id nor a component id is set;
// the upgrade test adds those where it needs them.
mm::ContentDirectoryObject Photo(const std::string& id, const std::string& album, const std::string& thumbnail)
{
    mm::ContentDirectoryObject o;
    o.set_object_id(id);
    mm::ImageItemFields* photo = o.mutable_image_item();
    photo->set_absolute_path("/pictures/" + id + ".jpg");
    photo->set_title(id);
    photo->set_album_name(album);
    photo->set_date_time(20240102030405ull);
    if (!thumbnail.empty()) {
        photo->set_thumbnail(thumbnail);
    }
    return o;
}

// Goes into the same collection file as the photos. A file that holds such an object names its own
// album; a file without one makes the engine generate an album.
mm::ContentDirectoryObject PhotoAlbum(const std::string& id, const std::string& name)
{
    mm::ContentDirectoryObject o;
    o.set_object_id(id);
    o.mutable_image_album()->set_album_name(name);
    return o;
}

mm::ContentDirectoryObject Track(const std::string& id)
{
    mm::ContentDirectoryObject o;
    o.set_object_id(id);
    mm::MusicTrackFields* track = o.mutable_music_track();
    track->set_absolute_path("/music/" + id + ".mp3");
    track->set_title(id);
    track->set_artist("artist");
    track->set_album_id("album");
    return o;
}

mm::ContentDirectoryObject Video(const std::string& id)
{
    mm::ContentDirectoryObject o;
    o.set_object_id(id);
    mm::VideoItemFields* video = o.mutable_video_item();
    video->set_absolute_path("/videos/" + id + ".mp4");
    video->set_title(id);
    video->set_album_name("clips");
    return o;
}

// The object ids the database holds for one collection.
std::vector<std::string> Held(uint64_t device, int type, const std::string& collectionId)
{
    // Ids come back in the order of the table's keys, not in the order written: a file written as
    // p1, holiday is expected as holiday, p1. Album objects count as held ids too.
    std::vector<std::string> ids;
    for (const auto& entry : Db().objects) {
        if (std::get<0>(entry.first) == device && std::get<1>(entry.first) == type &&
            std::get<2>(entry.first) == collectionId) {
            ids.push_back(std::get<3>(entry.first));
        }
    }
    return ids;
}

// Gives each test its own storage root, an empty fake and a set user, but leaves the catalogue
// closed. A test can therefore prepare files and database state before its first query opens it.
class McaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allocated once and not deleted, so the log folder outlives the suite and stays valid for
        // anything that still logs while the process ends.
        static zaz::test::TempDir* logs = new zaz::test::TempDir();
        LOGInit("mca_tests", logs->path().c_str());
    }

    void SetUp() override
    {
        fake_catalog::Reset();
        // The storage root has to be set before the user's media folder is asked for, because that
        // folder lies below it. Write puts its files there, and the engine scans the same place.
        CCDStorage_Init(root_.path().c_str());
        char path[1024];
        CCDStorage_GetUserMmDir(kUser, sizeof(path), path);
        mmDir_ = path;
        // A fatal failure here makes the framework skip the test body, so no test runs without a
        // user.
        ASSERT_EQ(0, MCASetUser(kUser));
    }

    void TearDown() override { MCALogout(); }

    // Touches the disk only. The database keeps its old content until the first use or an update
    // reads the file.
    void Write(int type, uint64_t device, const std::string& collectionId, uint64_t timestamp,
               const std::vector<mm::ContentDirectoryObject>& objects)
    {
        fake_catalog::WriteCollection(mmDir_, type, device, collectionId, timestamp, objects);
    }

    // Opens the catalogue through a first query, as a client's first use does.
    int FirstUse()
    {
        // The list is dropped, as callers want only the status and the side effect of opening. The
        // query leaves one getPhotos entry in the call log.
        google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject> out;
        return MCAQueryMetadataObjects(kServerA, mm::DB_FILTER_PHOTO_ITEM, "", "", &out);
    }

    zaz::test::TempDir root_;
    std::string mmDir_;
};

TEST_F(McaTest, FirstUsePopulatesTheThreeTypesFromEveryServer)
{
    Write(MCA_CATALOG_MUSIC, kServerA, "songs", 5, {Track("t1"), Track("t2")});
    Write(MCA_CATALOG_PHOTO, kServerA, "holiday", 6, {Photo("p1", "Holiday", "p1.jpg"), PhotoAlbum("holiday", "H")});
    Write(MCA_CATALOG_PHOTO, kServerB, "garden", 7, {Photo("p2", "Garden", "")});
    Write(MCA_CATALOG_VIDEO, kServerB, "clips", 8, {Video("v1")});
    // Not catalogue folders: skipped.
    std::filesystem::create_directories(mmDir_ + "/ph/i/notacatalog");
    // This name ends in letters that are not hexadecimal digits, so it cannot be read as a server
    // id.
    std::filesystem::create_directories(mmDir_ + "/ph/i/ca00000000000000zz");

    ASSERT_EQ(0, FirstUse());

    const std::map<fake_catalog::CollectionKey, uint64_t> expected = {
        {{kServerA, MCA_CATALOG_MUSIC, "songs"}, 5},
        {{kServerA, MCA_CATALOG_PHOTO, "holiday"}, 6},
        {{kServerB, MCA_CATALOG_PHOTO, "garden"}, 7},
        {{kServerB, MCA_CATALOG_VIDEO, "clips"}, 8},
    };
    // Comparing the whole table also catches extra collections, for example one made from the two
    // folders that must be skipped.
    EXPECT_EQ(expected, Db().collections);
    EXPECT_EQ((std::vector<std::string>{"t1", "t2"}), Held(kServerA, MCA_CATALOG_MUSIC, "songs"));
    EXPECT_EQ((std::vector<std::string>{"holiday", "p1"}), Held(kServerA, MCA_CATALOG_PHOTO, "holiday"));
    EXPECT_EQ((std::vector<std::string>{"v1"}), Held(kServerB, MCA_CATALOG_VIDEO, "clips"));
    EXPECT_TRUE(Db().initialized);
    // A new catalogue needs no upgrade.
    EXPECT_EQ(0, CountCalls("insertMcaDbVersion"));
    // The query itself ran against the open catalogue.
    EXPECT_EQ(1, CountCalls("getPhotos(1a,,)"));

    // A query type outside the eight leaves the list as it was.
    google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject> out;
    // The entry put in beforehand would disappear if the failing call cleared the list, and the
    // size would change if it added to it.
    out.Add()->set_collection_id("kept");
    EXPECT_EQ(CCD_ERROR_MCA_QUERY_TYPE, MCAQueryMetadataObjects(kServerA, 9, "", "", &out));
    ASSERT_EQ(1, out.size());
    EXPECT_EQ("kept", out.Get(0).collection_id());
}

// Each of the eight query types reads its own kind of collection, with the
// caller's server, texts and list passed through.
TEST_F(McaTest, EachQueryTypeReadsItsOwnKindOfCollection)
{
    // Opening the catalogue first keeps the calls made while filling it out of the comparisons
    // below.
    ASSERT_EQ(0, FirstUse());
    const struct {
        int queryType;
        const char* read;
    } kinds[] = {
        {mm::DB_FILTER_MUSIC_TRACK, "getMusicTracks"},  {mm::DB_FILTER_MUSIC_ALBUM, "getMusicAlbums"},
        {mm::DB_FILTER_MUSIC_ARTIST, "getMusicArtist"}, {mm::DB_FILTER_MUSIC_GENRE, "getMusicGenre"},
        {mm::DB_FILTER_PHOTO_ITEM, "getPhotos"},        {mm::DB_FILTER_PHOTO_ALBUM, "getPhotoAlbums"},
        {mm::DB_FILTER_VIDEO_ITEM, "getVideos"},        {mm::DB_FILTER_VIDEO_ALBUM, "getVideoAlbums"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.read);
        const std::vector<std::string> before = fake_catalog::Calls();
        google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject> out;
        EXPECT_EQ(0, MCAQueryMetadataObjects(kServerB, kind.queryType, "title='x'", "title DESC", &out));
        // The expected log is the earlier log plus exactly one read, so a second read or a read of
        // another kind fails as well.
        std::vector<std::string> expected = before;
        expected.push_back(std::string(kind.read) + "(2b,title='x',title DESC)");
        EXPECT_EQ(expected, fake_catalog::Calls());
    }
}

// Three collections start at timestamp 10 and take the three paths of an update: unchanged,
// changed, and removed from disk.
TEST_F(McaTest, AnUpdateReadsOnlyChangedCollectionsAndMirrorsThem)
{
    Write(MCA_CATALOG_PHOTO, kServerA, "same", 10, {Photo("s1", "Same", ""), PhotoAlbum("same", "Same")});
    Write(MCA_CATALOG_PHOTO, kServerA, "shrunk", 10,
          {Photo("k1", "K", ""), Photo("k2", "K", ""), Photo("k3", "K", ""), PhotoAlbum("shrunk", "K")});
    Write(MCA_CATALOG_PHOTO, kServerA, "gone", 10, {Photo("g1", "G", ""), PhotoAlbum("gone", "G")});
    ASSERT_EQ(0, FirstUse());
    ASSERT_EQ(3u, Db().collections.size());

    // "same" keeps its timestamp but its file changed behind the catalogue's
    // back: not read again, so its rows stay as they were.
    Write(MCA_CATALOG_PHOTO, kServerA, "same", 10, {Photo("s9", "Same", ""), PhotoAlbum("same", "Same")});
    // "shrunk" lost k2 under a new timestamp.
    Write(MCA_CATALOG_PHOTO, kServerA, "shrunk", 11,
          {Photo("k1", "K", ""), Photo("k3", "K", ""), PhotoAlbum("shrunk", "K")});
    // The file is named after its collection, so removing it makes the collection absent from the
    // next scan.
    std::filesystem::remove(fake_catalog::CatalogDir(mmDir_, MCA_CATALOG_PHOTO, kServerA) + "/gone");
    // The first use has already read each collection once, so only the difference from this count
    // belongs to the update.
    int readsBefore = CountCalls("readCollectionFile");

    ASSERT_EQ(0, MCAUpdateMetadataDB(MCA_CATALOG_PHOTO));

    // Only "shrunk" was read again.
    EXPECT_EQ(1, CountCalls("readCollectionFile") - readsBefore);
    // One read from the first use and one from the update make two.
    EXPECT_EQ(2, CountCalls("readCollectionFile(1a,2,shrunk)"));
    EXPECT_EQ((std::vector<std::string>{"s1", "same"}), Held(kServerA, MCA_CATALOG_PHOTO, "same"));
    EXPECT_EQ((std::vector<std::string>{"k1", "k3", "shrunk"}), Held(kServerA, MCA_CATALOG_PHOTO, "shrunk"));
    // The bare name counts such calls whatever their arguments. Together with the next check it
    // shows that k2 was the only row deleted singly, so the rows of "gone" went another way.
    EXPECT_EQ(1, CountCalls("deleteCollectionEntries("));
    EXPECT_EQ(1, CountCalls("deleteCollectionEntries(1a,2,shrunk,k2)"));
    EXPECT_EQ(11u, (Db().collections[{kServerA, MCA_CATALOG_PHOTO, "shrunk"}]));
    EXPECT_EQ(0u, Db().collections.count({kServerA, MCA_CATALOG_PHOTO, "gone"}));
    EXPECT_TRUE(Held(kServerA, MCA_CATALOG_PHOTO, "gone").empty());
}

TEST_F(McaTest, AnOldPhotoCollectionGainsItsAlbum)
{
    // A photo file of an old media server lists photos but no album object.
    Write(MCA_CATALOG_PHOTO, kServerA, "trip", 42,
          {Photo("a", "Trip 1", ""), Photo("b", "Trip 2", "b-thumb.jpg"), Photo("c", "Trip 3", "c-thumb.jpg")});
    // A newer file names its album itself.
    Write(MCA_CATALOG_PHOTO, kServerA, "new", 43, {Photo("d", "New", "d.jpg"), PhotoAlbum("new-album", "New")});
    ASSERT_EQ(0, FirstUse());

    // Only "trip" needs an album made for it. This must hold before the lookup below, since
    // indexing the table would create an empty album if none were there.
    ASSERT_EQ(1, CountCalls("generatePhotoAlbum2Db("));
    const mm::ContentDirectoryObject& album = Db().albums[{kServerA, "trip"}];
    EXPECT_EQ("trip", album.object_id());
    EXPECT_EQ("Trip 3", album.image_album().album_name());           // the last photo's album name
    EXPECT_EQ("b-thumb.jpg", album.image_album().album_thumbnail()); // the first photo thumbnail
    EXPECT_EQ(42u, album.image_album().timestamp());
    // All three photos join the one album named after the collection id, although their own album
    // names differ.
    for (const char* photo : {"a", "b", "c"}) {
        EXPECT_EQ("trip", (Db().albumOfPhoto[{kServerA, photo}])) << photo;
    }
}

TEST_F(McaTest, OlderCatalogueVersionsAreUpgradedOnOpening)
{
    struct Case {
        uint64_t version;
        bool initialized;
        int restored;  // photos stored again for their version-11 columns
        int relations; // photos related to an album
        bool versionWritten;
    };
    // An unfinished catalogue is treated like an old one whatever its version says, which is why
    // the last case does the same upgrade work as version 10.
    const Case cases[] = {
        {10, true, 1, 3, true},  // both parts
        {11, true, 0, 3, true},  // the album part only
        {12, true, 0, 0, false}, // current: nothing
        {12, false, 1, 3, true}, // never finished: populated and upgraded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.initialized ? "" : " not initialised"));
        std::filesystem::remove_all(mmDir_);
        // Logging out closes the catalogue, so the next query opens it again and runs the version
        // check. It comes before the reset so that none of its calls land in the fresh log. The
        // user set in SetUp stays in force, as the version write expected for abc shows.
        MCALogout();
        fake_catalog::Reset();
        // Marks the database as already there; a new one would be created at the current version
        // and need no upgrade.
        Db().exists = true;
        Db().initialized = c.initialized;
        Db().version = c.version;
        // p1 carries a component id (a version-11 column), p2 names its album,
        // p3 has neither.
        mm::ContentDirectoryObject p1 = Photo("p1", "Roll", "");
        p1.mutable_image_item()->set_comp_id("77");
        mm::ContentDirectoryObject p2 = Photo("p2", "Roll", "");
        p2.mutable_image_item()->set_album_id("elsewhere");
        Write(MCA_CATALOG_PHOTO, kServerA, "roll", 3, {p1, p2, Photo("p3", "Roll", "")});

        ASSERT_EQ(0, FirstUse());

        // A catalogue that was never finished is populated first; its stores
        // count apart from the upgrade's.
        int populated = c.initialized ? 0 : 3;
        // Only p1 has a value for a version-11 column, so only p1 is stored again. In the last
        // case, 3 stores from populating plus that 1 make 4.
        EXPECT_EQ(c.restored + populated, CountCalls("updateContentDirectoryObject("));
        EXPECT_EQ(c.relations, CountCalls("updatePhotoAlbumRelation("));
        // A photo that names an album keeps it, as p2 does; p3 names none and falls back to its
        // collection id.
        if (c.relations != 0) {
            EXPECT_EQ("elsewhere", (Db().albumOfPhoto[{kServerA, "p2"}]));
            EXPECT_EQ("roll", (Db().albumOfPhoto[{kServerA, "p3"}]));
        }
        EXPECT_EQ(c.versionWritten ? 1 : 0, CountCalls("insertMcaDbVersion(abc,12)"));
        // Holds in the current case too, where the version was 12 from the start and is not
        // written again.
        EXPECT_EQ(12u, Db().version);
        EXPECT_TRUE(Db().initialized);
    }
}

TEST_F(McaTest, AChangedCollectionThatCannotBeMirroredKeepsItsOldStateAndIsReadAgain)
{
    struct Case {
        const char* name;
        // Called with a code to start the failure and with 0 to end it, so one loop body serves
        // both kinds of failure.
        std::function<void(int code)> fail; // 0 ends the failure
    };
    const Case cases[] = {
        {"its file cannot be read", [](int code) { fake_catalog::FailRead("c", code); }},
        {"its rows cannot be listed", [](int code) { fake_catalog::Fail("getCollectionEntriesKey", code); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MCALogout();
        fake_catalog::Reset();
        std::filesystem::remove_all(mmDir_);
        Write(MCA_CATALOG_PHOTO, kServerA, "c", 1, {Photo("a", "C", ""), Photo("b", "C", ""), PhotoAlbum("c", "C")});
        ASSERT_EQ(0, FirstUse());

        // The new file drops b and moves the timestamp from 1 to 2, so a completed update would
        // change both the rows and the timestamp.
        Write(MCA_CATALOG_PHOTO, kServerA, "c", 2, {Photo("a", "C", ""), PhotoAlbum("c", "C")});
        c.fail(-9099);
        EXPECT_EQ(-9099, MCAUpdateMetadataDB(MCA_CATALOG_PHOTO));
        // Neither the new timestamp nor anything else of the collection stays.
        EXPECT_EQ(1u, (Db().collections[{kServerA, MCA_CATALOG_PHOTO, "c"}]));
        EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Held(kServerA, MCA_CATALOG_PHOTO, "c"));

        // So the next update, once the collection can be read, brings it up
        // to date.
        c.fail(0);
        // This works because the failed attempt left timestamp 1 in place. Had it stored 2, the
        // collection would look unchanged now and b would stay in the database.
        EXPECT_EQ(0, MCAUpdateMetadataDB(MCA_CATALOG_PHOTO));
        EXPECT_EQ(2u, (Db().collections[{kServerA, MCA_CATALOG_PHOTO, "c"}]));
        EXPECT_EQ((std::vector<std::string>{"a", "c"}), Held(kServerA, MCA_CATALOG_PHOTO, "c"));
    }
}

// A folder that cannot be opened says nothing about what it holds, so its catalogues must not be
// taken as deleted. Only a scan that got through may lead to removal.
TEST_F(McaTest, CataloguesAreRemovedOnlyAfterACompleteFolderScan)
{
    struct Case {
        const char* name;
        bool failPhotoFolder; // the photo index folder is there but cannot be opened
        bool removeFolders;   // the servers' folders are gone
        bool kept;
    };
    const Case cases[] = {
        {"unreadable folder", true, false, true},
        {"folders gone", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MCALogout();
        fake_catalog::Reset();
        std::filesystem::remove_all(mmDir_);
        Write(MCA_CATALOG_PHOTO, kServerA, "a", 1, {Photo("pa", "A", ""), PhotoAlbum("a", "A")});
        Write(MCA_CATALOG_PHOTO, kServerB, "b", 1, {Photo("pb", "B", ""), PhotoAlbum("b", "B")});
        ASSERT_EQ(0, FirstUse());
        ASSERT_EQ(2u, Db().collections.size());
        if (c.removeFolders) {
            std::filesystem::remove_all(mmDir_);
        }
        {
            // The block limits the injected fault to the update call.
            zaz::faults::Faults faults;
            if (c.failPhotoFolder) {
                // The scan opens the music, photo and video index folders in turn.
                faults.FailNth("opendir", 2, EACCES);
            }
            // The update asks for music while the stored collections are photos: the folder scan
            // covers all three types whichever one is asked for. The unreadable folder does not
            // turn into an error either.
            EXPECT_EQ(0, MCAUpdateMetadataDB(MCA_CATALOG_MUSIC));
        }
        EXPECT_EQ(c.kept ? 2u : 0u, Db().collections.size());
        // Removal goes by server, so the two servers give two calls.
        EXPECT_EQ(c.kept ? 0 : 2, CountCalls("deleteCatalog("));
    }
}

TEST_F(McaTest, ACallWithTheCacheLockHeldStopsTheProcess)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork of a
    // process that may have threads. The lock is taken in the child alone, so later tests do not
    // see it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The engine's assertion writes to standard output: send it where the
    // death test reads.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            EventManagerPb_Init();
            Cache_Init("orvo", false);
            Cache_Lock();
            google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject> out;
            MCAQueryMetadataObjects(kServerA, mm::DB_FILTER_PHOTO_ITEM, "", "", &out);
        },
        testing::KilledBySignal(SIGABRT), "Possible deadlock condition!  Don't call MCA with cache lock held!");
}

} // namespace
