/*
 * Stores small catalogues in an SQLite file of the test's own and compares what the McaControlDB
 * queries return, as one text line per object, with expected lines. The builder functions make
 * objects, store() writes them through the catalogue, and sql() changes rows behind its back where
 * a test needs values the builders do not give. run() then calls each case's query through a
 * member pointer, renders the answer with describe() and checks the return code, the rows and what
 * a recording sink was told. Rows are stored under two device ids, so a query that forgot its
 * device would show foreign rows or sums.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ccd_error.h"
#include "media_catalog.h"

namespace fs = std::filesystem;
namespace mm = media_metadata;
using mm::ContentDirectoryObject;
using mm::MCAMetadataQueryObject;

// Named, so the file shares a batch of its program with others.
namespace mca_queries_test {
namespace {

// Names the database file: 0x2a in lower-case hexadecimal gives "2a.metadb2", which sql() opens by
// that literal name. Changing one means changing the other.
constexpr uint64_t kUser = 0x2a;
// 0xaa is 170, the number the literal SQL in the photo test uses for cloud_pc_id_ref. The two must
// stay in step.
constexpr uint64_t kPc = 0xaa;
constexpr uint64_t kOtherPc = 0xbb;

// The one builder that sets a media source, so tracks read back as src=2. Objects of the other
// builders leave it unset and read back as src=1.
ContentDirectoryObject track(const std::string& id, const std::string& artist, const std::string& genre,
                             uint64_t size)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    o.set_media_source(mm::MEDIA_SOURCE_2);
    auto* t = o.mutable_music_track();
    t->set_absolute_path("/music/" + id + ".mp3");
    t->set_title("title " + id);
    t->set_artist(artist);
    t->set_album_id("al");
    t->set_album_name("Album");
    t->set_genre(genre);
    t->set_file_size(size);
    // A negative number shows that the sign survives the trip through the database; the expected
    // rows print it as n=-3.
    t->set_track_number(-3);
    return o;
}

// Track count and total size are not set here, so any the album query returns were worked out from
// the stored tracks.
ContentDirectoryObject musicAlbum(const std::string& id)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    o.mutable_music_album()->set_album_name("name " + id);
    o.mutable_music_album()->set_album_thumbnail("/art/" + id + ".png");
    return o;
}

// Storing a photo also relates it to albumId. The photo test relies on this: it adds only the
// second album of p1 by hand, and has to delete the relation of p3 to leave that photo without an
// album.
ContentDirectoryObject photo(const std::string& id, const std::string& albumId, uint64_t size)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    auto* p = o.mutable_image_item();
    p->set_absolute_path("/photos/" + id + ".jpg");
    p->set_title("title " + id);
    p->set_album_name("Album");
    p->set_date_time(1000);
    p->set_file_size(size);
    p->set_thumbnail("/thumbs/" + id + ".jpg");
    p->set_orientation(90);
    p->set_album_id(albumId);
    return o;
}

ContentDirectoryObject video(const std::string& id, const std::string& albumName, uint64_t size)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    auto* v = o.mutable_video_item();
    v->set_absolute_path("/videos/" + id + ".mp4");
    v->set_title("title " + id);
    v->set_album_name(albumName);
    v->set_file_size(size);
    return o;
}

// One line per result, with the fields a test looks at.
std::string describe(const MCAMetadataQueryObject& o)
{
    // Fields tested with has_ print "-" when unset, which keeps an unset value apart from a stored
    // zero or empty text. The others print their default: a track whose reading stopped early
    // shows "artist=" and "n=0". An object with none of the parts below gives an empty string,
    // which is the row expected for artists with a NULL artist.
    std::string s;
    if (o.has_cdo()) {
        const ContentDirectoryObject& c = o.cdo();
        s += c.object_id() + " c=" + (o.has_collection_id() ? o.collection_id() : "-") +
             " src=" + (c.has_media_source() ? std::to_string(c.media_source()) : "-");
        if (c.has_music_track()) {
            const auto& t = c.music_track();
            s += " artist=" + t.artist() + " album_name=" + (t.has_album_name() ? t.album_name() : "-") +
                 " n=" + std::to_string(t.track_number());
        }
        if (c.has_music_album()) {
            const auto& a = c.music_album();
            s += " tracks=" + (a.has_track_count() ? std::to_string(a.track_count()) : "-") +
                 " size=" + (a.has_total_size() ? std::to_string(a.total_size()) : "-");
        }
        if (c.has_image_item()) {
            const auto& p = c.image_item();
            s += " album=" + p.album_id() + " o=" + (p.has_orientation() ? std::to_string(p.orientation()) : "-") +
                 " thumb=" + (p.has_thumbnail() ? p.thumbnail() : "-");
        }
        if (c.has_image_album()) {
            const auto& a = c.image_album();
            s += " photos=" + (a.has_photo_count() ? std::to_string(a.photo_count()) : "-") +
                 " size=" + (a.has_total_size() ? std::to_string(a.total_size()) : "-");
        }
        if (c.has_video_item()) {
            s += " size=" + std::to_string(c.video_item().file_size());
        }
    }
    if (o.has_music_artist()) {
        const auto& a = o.music_artist();
        s += "artist " + a.artist() + " albums=" + std::to_string(a.album_count()) +
             " tracks=" + std::to_string(a.track_count()) + " size=" + std::to_string(a.total_size());
    }
    if (o.has_music_genre()) {
        const auto& g = o.music_genre();
        s += "genre " + g.genre() + " tracks=" + std::to_string(g.track_count()) +
             " albums=" + std::to_string(g.album_count()) + " size=" + std::to_string(g.total_size());
    }
    if (o.has_video_album()) {
        const auto& v = o.video_album();
        s += "video album " + v.collection_id() + " " + v.album_name() + " videos=" + std::to_string(v.video_count()) +
             " size=" + std::to_string(v.total_size());
    }
    return s;
}

using QueryFn = int (McaControlDB::*)(uint64_t, const std::string&, const std::string&, McaQueryObjects*);

// One call and its full expected outcome. The rows are compared for failing calls too, so a case
// with an error code also fixes which objects stay in the list: none for a refused text, or the
// rows up to and including the one that could not be read.
struct QueryCase {
    const char* name;
    QueryFn query;
    std::string filter;
    std::string sort;
    int rc;
    std::vector<std::string> rows;
};

class McaQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders. A folder left by an earlier process with the same id is removed
        // first, so every test starts without a database.
        dir_ = fs::temp_directory_path() / ("mca_q_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Outputs the call requires; no test here looks at them.
        bool populate, photo, album;
        ASSERT_EQ(db_.createOrOpenMetadataDB(dir_.string(), kUser, populate, photo, album), 0);
    }
    void TearDown() override
    {
        // The connection is closed before its file is deleted.
        db_.closeDB();
        fs::remove_all(dir_);
    }

    // A failed assertion here leaves only this helper, not the calling test, so the message names
    // the object that was not stored.
    void store(uint64_t pc, int type, const std::string& collection, const ContentDirectoryObject& o)
    {
        ASSERT_EQ(db_.updateContentDirectoryObject(pc, type, collection, o), 0) << o.object_id();
    }

    // Writes through a connection of its own, as a damaged or older file
    // would hold it.
    void sql(const std::string& text)
    {
        // A second connection to the file that db_ still holds open. Without an explicit
        // transaction in the text, each statement commits by itself, so the next query through db_
        // sees the change. The text may hold several statements separated by semicolons.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "2a.metadb2").c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        // An expectation rather than an assertion, so the message is still freed and the
        // connection still closed when the statement fails. Freeing a null message does nothing.
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_free(msg);
        sqlite3_close(db);
    }

    // Each case also runs with a sink, which must be told of the objects as
    // the query leaves them, each once and in order from the first; of all
    // of them when the query succeeds. The album queries complete their
    // objects after reading them all and tell of none.
    void run(const std::vector<QueryCase>& cases)
    {
        for (const QueryCase& c : cases) {
            SCOPED_TRACE(c.name);
            McaQueryObjects out;
            // A leftover object that must be gone after every case. Refused cases expect an empty
            // list, so a query has to clear the list even when it then rejects the filter or sort.
            out.Add()->set_collection_id("left from an earlier call");
            RecordingSink sink;
            db_.setRowSink(&sink);
            // Must not end the function on a mismatch: the sink lives only for this round of the
            // loop, and the next line has to take it away from db_ first.
            EXPECT_EQ(c.rc, (db_.*c.query)(kPc, c.filter, c.sort, &out));
            db_.setRowSink(nullptr);
            std::vector<std::string> rows;
            for (const auto& o : out) {
                rows.push_back(describe(o));
            }
            EXPECT_EQ(c.rows, rows);
            const bool albums = c.query == &McaControlDB::getMusicAlbums || c.query == &McaControlDB::getPhotoAlbums;
            // Number of objects the sink should know of: none for the album queries, the whole
            // answer after success. After a failure the recorded number is taken as it is, so the
            // next check holds by itself and the real limits are the size check and the comparison
            // of each object below.
            const size_t told = albums ? 0 : c.rc == 0 ? static_cast<size_t>(out.size()) : sink.told.size();
            ASSERT_EQ(told, sink.told.size());
            // Keeps the indexing below inside the list when a failed query told of more objects
            // than it left.
            ASSERT_LE(told, static_cast<size_t>(out.size()));
            for (size_t i = 0; i < told; i++) {
                // Compares addresses, not contents. The list holds its elements by pointer, so
                // growing it does not move them, and an object told of early must still be the one
                // at the same index at the end.
                EXPECT_EQ(&out[static_cast<int>(i)], sink.told[i]) << i;
                // The bytes were taken when the object was told of, so a field filled in or
                // changed afterwards shows up here.
                EXPECT_EQ(out[static_cast<int>(i)].SerializeAsString(), sink.held[i]) << i;
            }
        }
    }

    // What a query tells: each object's place and what it held when told.
    class RecordingSink final : public McaRowSink {
    public:
        void objectsRead(MCAMetadataQueryObject* const* objects, size_t count) override
        {
            // Counts calls, not objects, so a test can tell one large run from several smaller
            // ones.
            runs++;
            for (size_t i = 0; i < count; i++) {
                told.push_back(objects[i]);
                // Stored as bytes because the pointer alone would show the object's later state,
                // not the one at the time of the call.
                held.push_back(objects[i]->SerializeAsString());
            }
        }
        int runs = 0;
        std::vector<const MCAMetadataQueryObject*> told;
        std::vector<std::string> held;
    };

    fs::path dir_;
    McaControlDB db_;
};

TEST_F(McaQueriesTest, MusicTracksAndAlbums)
{
    store(kPc, MCA_CATALOG_MUSIC, "c1", track("t1", "Ann", "Jazz", 10));
    store(kPc, MCA_CATALOG_MUSIC, "c1", track("t2", "Bob", "Rock", 20));
    store(kPc, MCA_CATALOG_MUSIC, "c2", track("t3", "Ann", "Jazz", 5));
    // Same collection, artist and genre as t1 but on the other device. If it were counted, Ann's
    // size would be 1015 instead of 15 and that of c1 1030 instead of 30.
    store(kOtherPc, MCA_CATALOG_MUSIC, "c1", track("t4", "Ann", "Jazz", 1000));
    store(kPc, MCA_CATALOG_MUSIC, "c1", musicAlbum("a1"));
    store(kPc, MCA_CATALOG_MUSIC, "c1", musicAlbum("a2"));
    // Its collection holds no tracks, which gives the album row with unset counts.
    store(kPc, MCA_CATALOG_MUSIC, "c9", musicAlbum("a3"));
    sql("UPDATE music_tracks SET album_name=NULL WHERE object_id='t2'");
    const auto M = &McaControlDB::getMusicTracks;
    // In the quotes case each doubled quote stands for one quote inside the value, so the whole
    // text is compared with title and matches nothing: success with no rows, not a refusal. Album
    // numbers of artists and genres count the collections of their tracks, not album objects: Bob
    // has albums=1 although c1 holds both a1 and a2. Filters act before grouping, so limiting to
    // c1 leaves Ann with t1 alone, size 10 instead of 15.
    run({
        {"tracks", M, "", "object_id", 0,
         {"t1 c=c1 src=2 artist=Ann album_name=Album n=-3", "t2 c=c1 src=2 artist=Bob album_name=- n=-3",
          "t3 c=c2 src=2 artist=Ann album_name=Album n=-3"}},
        {"one track by id", M, "object_id = 't2'", "", 0, {"t2 c=c1 src=2 artist=Bob album_name=- n=-3"}},
        {"sorted", M, "artist='Ann'", "file_size asc", 0,
         {"t3 c=c2 src=2 artist=Ann album_name=Album n=-3", "t1 c=c1 src=2 artist=Ann album_name=Album n=-3"}},
        {"quotes in a value match only that text", M, "title='title t1'' OR ''1''=''1'", "", 0, {}},
        {"refused filter", M, "title='x' OR 1=1; DROP TABLE music_tracks", "", CCD_ERROR_PARAMETER, {}},
        {"refused sort", M, "", "title DESCX", CCD_ERROR_PARAMETER, {}},
        {"column of another table", M, "photos.title='x'", "", CCD_ERROR_PARAMETER, {}},
        // Albums sharing a collection both get its counts; an album whose
        // collection has no tracks keeps them unset.
        {"albums", &McaControlDB::getMusicAlbums, "", "album_name DESC", 0,
         {"a3 c=c9 src=1 tracks=- size=-", "a2 c=c1 src=1 tracks=2 size=30", "a1 c=c1 src=1 tracks=2 size=30"}},
        {"artists", &McaControlDB::getMusicArtist, "", "artist", 0,
         {"artist Ann albums=2 tracks=2 size=15", "artist Bob albums=1 tracks=1 size=20"}},
        {"artists filtered before grouping", &McaControlDB::getMusicArtist, "collection_id_ref='c1'", "", 0,
         {"artist Ann albums=1 tracks=1 size=10", "artist Bob albums=1 tracks=1 size=20"}},
        {"genres", &McaControlDB::getMusicGenre, "", "genre DESC", 0,
         {"genre Rock tracks=1 albums=1 size=20", "genre Jazz tracks=2 albums=2 size=15"}},
    });
    // The table was not dropped by the refused filter.
    McaQueryObjects out;
    EXPECT_EQ(0, db_.getMusicTracks(kPc, "", "", &out));
    EXPECT_EQ(3, out.size());
}

TEST_F(McaQueriesTest, PhotosAndTheirAlbums)
{
    store(kPc, MCA_CATALOG_PHOTO, "c1", photo("p1", "al1", 100));
    store(kPc, MCA_CATALOG_PHOTO, "c1", photo("p2", "al1", 20));
    store(kPc, MCA_CATALOG_PHOTO, "c1", photo("p3", "al1", 3));
    // Puts p1 in a second album besides al1, so the photo query returns it once per album.
    ASSERT_EQ(db_.updatePhotoAlbumRelation(kPc, "p1", "al2"), 0);
    // The collection id given here becomes the album's object id. The photos are in c1, so their
    // relations come from the stores and the line above. The last argument, 1 to 3, is the
    // timestamp the album case sorts by.
    ASSERT_EQ(db_.generatePhotoAlbum2Db(kPc, MCA_CATALOG_PHOTO, "al1", "First", "/t/al1.jpg", 1), 0);
    ASSERT_EQ(db_.generatePhotoAlbum2Db(kPc, MCA_CATALOG_PHOTO, "al2", "Second", "/t/al2.jpg", 2), 0);
    ASSERT_EQ(db_.generatePhotoAlbum2Db(kPc, MCA_CATALOG_PHOTO, "al3", "Empty", "/t/al3.jpg", 3), 0);
    // Another media server holds photos with the same ids, related to an
    // album of the same id: none of them belongs to this server's albums.
    for (const char* id : {"p1", "p2", "p9"}) {
        // Each has size 5000, so even one counted by mistake would stand out against the expected
        // 120 and 100.
        store(kOtherPc, MCA_CATALOG_PHOTO, "c1", photo(id, "al1", 5000));
    }
    // p3 is in no album; p2 lost its orientation and thumbnail; al3 names a
    // photo that is not there.
    sql("DELETE FROM photos_albums_relation WHERE object_id='p3';"
        "UPDATE photos SET orientation=NULL, thumbnail=NULL WHERE object_id='p2' AND cloud_pc_id_ref=170;"
        "INSERT INTO photos_albums_relation VALUES ('gone','al3',170)");
    const auto P = &McaControlDB::getPhotos;
    const auto A = &McaControlDB::getPhotoAlbums;
    // Expected sums: al1 has p1 and p2, 100 + 20 = 120, since the relation of p3 is deleted; al2
    // has p1 alone, 100; al3 relates only to a missing photo, so its counts are set to 0, not left
    // unset as for a music album without tracks. A NULL orientation reads as 0 while a NULL
    // thumbnail stays unset. A bare object_id is refused because the photos and relation tables
    // both have that column, so photo filters must name the table.
    run({
        {"photos", P, "", "photos.object_id, album_id_ref", 0,
         {"p1 c=c1 src=1 album=al1 o=90 thumb=/thumbs/p1.jpg", "p1 c=c1 src=1 album=al2 o=90 thumb=/thumbs/p1.jpg",
          "p2 c=c1 src=1 album=al1 o=0 thumb=-"}},
        {"one album's photos", P, "photos_albums_relation.album_id_ref=\"al2\"", "", 0,
         {"p1 c=c1 src=1 album=al2 o=90 thumb=/thumbs/p1.jpg"}},
        {"two conditions", P, "photos_albums_relation.album_id_ref=\"al1\" AND title='title p2'", "", 0,
         {"p2 c=c1 src=1 album=al1 o=0 thumb=-"}},
        {"ambiguous column refused", P, "object_id='p1'", "", CCD_ERROR_PARAMETER, {}},
        {"albums with counts", A, "", "timestamp", 0,
         {"al1 c=al1 src=1 photos=2 size=120", "al2 c=al2 src=1 photos=1 size=100", "al3 c=al3 src=1 photos=0 size=0"}},
        {"one album", A, "object_id='al2'", "", 0, {"al2 c=al2 src=1 photos=1 size=100"}},
    });
}

TEST_F(McaQueriesTest, VideosAndVideoAlbums)
{
    store(kPc, MCA_CATALOG_VIDEO, "c1", video("v1", "Holiday", 7));
    store(kPc, MCA_CATALOG_VIDEO, "c1", video("v2", "Holiday", 8));
    store(kPc, MCA_CATALOG_VIDEO, "c2", video("v3", "Party", 9));
    // A missing size counts as 0, both for the video itself and in the sum of its album.
    sql("UPDATE videos SET file_size=NULL WHERE object_id='v3'");
    // Video albums are the videos grouped by collection: c1 adds 7 + 8 = 15. The filter acts
    // before the grouping, so asking for v1 gives the album with one video and size 7.
    run({
        {"videos", &McaControlDB::getVideos, "", "title DESC", 0,
         {"v3 c=c2 src=1 size=0", "v2 c=c1 src=1 size=8", "v1 c=c1 src=1 size=7"}},
        {"video by id", &McaControlDB::getVideos, "object_id='v2'", "", 0, {"v2 c=c1 src=1 size=8"}},
        {"video albums", &McaControlDB::getVideoAlbums, "", "collection_id_ref DESC", 0,
         {"video album c2 Party videos=1 size=0", "video album c1 Holiday videos=2 size=15"}},
        {"video albums filtered", &McaControlDB::getVideoAlbums, "object_id='v1'", "", 0,
         {"video album c1 Holiday videos=1 size=7"}},
    });
}

// Stored values of a class a column does not allow stop the query at that
// row; an unknown media source is left unset.
TEST_F(McaQueriesTest, DamagedColumns)
{
    store(kPc, MCA_CATALOG_MUSIC, "c1", track("t1", "Ann", "Jazz", 10));
    store(kPc, MCA_CATALOG_MUSIC, "c1", track("t2", "Bob", "Rock", 20));
    store(kPc, MCA_CATALOG_VIDEO, "c1", video("v1", "Holiday", 7));
    store(kPc, MCA_CATALOG_PHOTO, "c1", photo("p1", "al1", 1));
    // SQLite keeps text in an integer column when it cannot be converted, so 'long' stays text.
    // The media sources 7 and 0 lie outside the enum's 1 to 3 and do not fail the query by
    // themselves.
    sql("UPDATE music_tracks SET artist=NULL WHERE object_id='t2';"
        "UPDATE videos SET media_source=7, duration_sec='long';"
        "UPDATE photos SET media_source=0, date_time=NULL");
    // The failing row stays in the list with the fields read before the bad one. For t2 the artist
    // stops the reading, so album name and track number keep their defaults; v1 shows size=0
    // although 7 is stored. NULL sorts first in ascending order, so the artist query fails on its
    // first row and leaves one empty object.
    run({
        {"track without artist", &McaControlDB::getMusicTracks, "", "object_id", CCD_ERROR_DB_COLUMN_TYPE,
         {"t1 c=c1 src=2 artist=Ann album_name=Album n=-3", "t2 c=c1 src=2 artist= album_name=- n=0"}},
        {"artists with a NULL artist", &McaControlDB::getMusicArtist, "", "artist", CCD_ERROR_DB_COLUMN_TYPE, {""}},
        {"text in an integer column", &McaControlDB::getVideos, "", "", CCD_ERROR_DB_COLUMN_TYPE,
         {"v1 c=c1 src=- size=0"}},
        {"photo without its required date", &McaControlDB::getPhotos, "", "", CCD_ERROR_DB_COLUMN_TYPE,
         {"p1 c=c1 src=- album= o=- thumb=/thumbs/p1.jpg"}},
    });
}

TEST_F(McaQueriesTest, EmptyServerAndReusedList)
{
    store(kOtherPc, MCA_CATALOG_MUSIC, "c1", track("t1", "Ann", "Jazz", 10));
    store(kOtherPc, MCA_CATALOG_PHOTO, "c1", photo("p1", "al1", 1));
    const QueryFn all[] = {&McaControlDB::getMusicTracks, &McaControlDB::getMusicAlbums,
                           &McaControlDB::getMusicArtist, &McaControlDB::getMusicGenre,
                           &McaControlDB::getPhotos,      &McaControlDB::getPhotoAlbums,
                           &McaControlDB::getVideos,      &McaControlDB::getVideoAlbums};
    for (QueryFn q : all) {
        McaQueryObjects out;
        // Puts one photo of the other device in the list, so the empty result below shows that the
        // query cleared it and did not merely add nothing.
        ASSERT_EQ(0, db_.getPhotos(kOtherPc, "", "", &out));
        ASSERT_EQ(1, out.size());
        EXPECT_EQ(0, (db_.*q)(kPc, "", "", &out));
        EXPECT_TRUE(out.empty());
    }
    // A second call on a list holding a result keeps only the new one.
    McaQueryObjects out;
    ASSERT_EQ(0, db_.getMusicTracks(kOtherPc, "", "", &out));
    ASSERT_EQ(0, db_.getPhotos(kOtherPc, "", "", &out));
    ASSERT_EQ(1, out.size());
    EXPECT_EQ("p1 c=c1 src=1 album=al1 o=90 thumb=/thumbs/p1.jpg", describe(out[0]));
    // A cleared protobuf list keeps its objects for reuse, so the photo may occupy the object that
    // held the track. No track field may survive in it.
    EXPECT_FALSE(out[0].cdo().has_music_track());
}

// A long list is told of in several runs while it is read, every object
// once, in the list's order.
TEST_F(McaQueriesTest, ALongListIsToldOfInRunsAsItIsRead)
{
    // Has to be larger than what the query tells of in one run, or the check for more than one run
    // fails.
    constexpr int kPhotos = 1500;
    // One transaction for all the stores, instead of a commit for each of them.
    ASSERT_EQ(0, db_.beginTransaction());
    for (int i = 0; i < kPhotos; i++) {
        // Starting at 10000 gives every id five digits, p10000 to p11499, so the text order of the
        // sort equals the order of i that the loop below expects.
        store(kPc, MCA_CATALOG_PHOTO, "c1", photo("p" + std::to_string(10000 + i), "al1", 1));
    }
    ASSERT_EQ(0, db_.commitTransaction());
    RecordingSink sink;
    db_.setRowSink(&sink);
    McaQueryObjects out;
    ASSERT_EQ(0, db_.getPhotos(kPc, "", "photos.object_id", &out));
    db_.setRowSink(nullptr);
    ASSERT_EQ(kPhotos, out.size());
    ASSERT_EQ(static_cast<size_t>(kPhotos), sink.told.size());
    EXPECT_GT(sink.runs, 1);
    for (int i = 0; i < kPhotos; i++) {
        ASSERT_EQ(&out[i], sink.told[static_cast<size_t>(i)]) << i;
        ASSERT_EQ("p" + std::to_string(10000 + i), out[i].cdo().object_id());
        ASSERT_EQ(out[i].SerializeAsString(), sink.held[static_cast<size_t>(i)]) << i;
    }
    // Without a sink nothing more is told.
    ASSERT_EQ(0, db_.getPhotos(kPc, "", "", &out));
    EXPECT_EQ(static_cast<size_t>(kPhotos), sink.told.size());
}

} // namespace
} // namespace mca_queries_test
