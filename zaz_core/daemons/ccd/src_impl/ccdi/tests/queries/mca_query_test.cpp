#include <errno.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "cache.h"
#include "cache_internal.h"
#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "fake_media_catalog.h"
#include "faults.h"
#include "mca.h"
#include "sync_fakes.h"
#include "test_support.h"

namespace {

namespace mm = media_metadata;

mm::MCAMetadataQueryObject Item(const std::string& objectId, const std::string& collectionId)
{
    mm::MCAMetadataQueryObject o;
    o.mutable_cdo()->set_object_id(objectId);
    if (!collectionId.empty()) {
        o.set_collection_id(collectionId);
    }
    return o;
}

mm::MCAMetadataQueryObject WithPhoto(mm::MCAMetadataQueryObject o, const std::string& path, const std::string& thumb)
{
    auto* photo = o.mutable_cdo()->mutable_image_item();
    photo->set_absolute_path(path);
    photo->set_title("t");
    photo->set_album_name("a");
    photo->set_date_time(0);
    photo->set_thumbnail(thumb);
    return o;
}

mm::MCAMetadataQueryObject WithVideo(mm::MCAMetadataQueryObject o, const std::string& path, const std::string& thumb)
{
    auto* video = o.mutable_cdo()->mutable_video_item();
    video->set_absolute_path(path);
    video->set_title("t");
    video->set_album_name("a");
    if (!thumb.empty()) {
        video->set_thumbnail(thumb);
    }
    return o;
}

// A path of the local service at `port` as a signed URL: the hex
// HMAC-SHA256 of the path keyed by the credential, in the last parameter.
std::string SignedUrl(const std::string& key, int port, const std::string& path)
{
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(path.data()),
         path.size(), mac, &len);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path + "?zazsig=";
    for (unsigned int k = 0; k < len; k++) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", mac[k]);
        url += two;
    }
    return url;
}

class McaQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_catalog::Reset();
        sync_fakes::Reset();
        CCDStorage_Init(root_.path().c_str());
        // The port comes from the system-state query, which answers it for
        // the user signed in.
        ASSERT_EQ(0, Cache_Init("orvo", false));
        ASSERT_EQ(0, Cache_LockWrite());
        CachePlayer& slot = ActivePlayerList[0];
        slot.initSummary(0x5151, "alice", "account-alice");
        slot.playerIndex = 0;
        slot.activationId = 7;
        Cache_Unlock();
        MCASetUser(0x5151);
    }
    void TearDown() override
    {
        MCALogout();
        Cache_Quit();
    }

    int Query(uint64_t device, mm::DBFilterType_t type, ccd::MCAQueryMetadataObjectsOutput& out)
    {
        ccd::MCAQueryMetadataObjectsInput request;
        request.set_cloud_pc_id(device);
        request.set_filter_type(type);
        request.set_search("title LIKE 'a%'");
        request.set_sort("title");
        return CCDIMCAQueryMetadataObjects(request, &out);
    }

    zaz::test::TempDir root_;
};

TEST_F(McaQueryTest, ObjectsGetTheUrlsOfTheirContentAndThumbnail)
{
    struct Row {
        const char* name;
        uint64_t device;
        uint32_t port;
        mm::DBFilterType_t type;
        mm::MCAMetadataQueryObject object;
        const char* content; // "" when none
        const char* thumbnail;
        bool signedOut = false; // the system state then gives no port
    };
    const Row rows[] = {
        {"the worked example", 0x1f, 17000, mm::DB_FILTER_VIDEO_ITEM, WithVideo(Item("abc", "c1"), "/v/clip.mp4", ""),
         "http://127.0.0.1:17000/mm/000000000000001f/c/YWJj/YWJj.mp4", ""},
        {"ids whose Base64 holds + and /", 0xfedcba9876543210ull, 80, mm::DB_FILTER_PHOTO_ITEM,
         WithPhoto(Item("\xfb\xff\xbf", "\xfb\xef"), "/p/a.jpg", "/p/.thumbs/a.png"),
         "http://127.0.0.1:80/mm/fedcba9876543210/c/-_-_/-_-_.jpg",
         "http://127.0.0.1:80/mm/fedcba9876543210/t/-_-_/--8=/png"},
        {"a path without extension", 2, 9, mm::DB_FILTER_VIDEO_ITEM, WithVideo(Item("abc", "c1"), "/v/clip", "x.jpg"),
         "http://127.0.0.1:9/mm/0000000000000002/c/YWJj", "http://127.0.0.1:9/mm/0000000000000002/t/YWJj/YzE=/jpg"},
        {"a dot only in a folder name", 2, 9, mm::DB_FILTER_VIDEO_ITEM, WithVideo(Item("abc", "c1"), "/v.d/clip", ""),
         "http://127.0.0.1:9/mm/0000000000000002/c/YWJj", ""},
        {"nobody signed in: port 0", 3, 5, mm::DB_FILTER_PHOTO_ITEM, WithPhoto(Item("abc", "c1"), "a.gif", "b.jpg"),
         "http://127.0.0.1:0/mm/0000000000000003/c/YWJj/YWJj.gif",
         "http://127.0.0.1:0/mm/0000000000000003/t/YWJj/YzE=/jpg", true},
        {"a photo without thumbnail", 3, 5, mm::DB_FILTER_PHOTO_ITEM, WithPhoto(Item("abc", "c1"), "a.gif", ""),
         "http://127.0.0.1:5/mm/0000000000000003/c/YWJj/YWJj.gif", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_catalog::SetQueryAnswer(row.type, {row.object});
        sync_fakes::Set().localHttpPort = row.port;
        ASSERT_EQ(0, Cache_LockWrite());
        ActivePlayerList[0].playerIndex = row.signedOut ? -1 : 0;
        Cache_Unlock();
        ccd::MCAQueryMetadataObjectsOutput out;
        ASSERT_EQ(0, Query(row.device, row.type, out));
        ASSERT_EQ(1, out.objects_size());
        const mm::MCAMetadataQueryObject& got = out.objects(0);
        EXPECT_EQ(row.content, got.content_url());
        EXPECT_EQ(std::string(row.content).empty(), !got.has_content_url());
        EXPECT_EQ(row.thumbnail, got.thumbnail_url());
        EXPECT_EQ(std::string(row.thumbnail).empty(), !got.has_thumbnail_url());
        // The catalogue's own fields come back as it gave them.
        mm::MCAMetadataQueryObject bare = got;
        bare.clear_content_url();
        bare.clear_thumbnail_url();
        EXPECT_EQ(row.object.SerializePartialAsString(), bare.SerializePartialAsString());
    }
}

TEST_F(McaQueryTest, EachQueryTypeGetsItsKindsOfUrl)
{
    // One object with every sub-record: the music track gives the content
    // extension, the music album the thumbnail's.
    mm::MCAMetadataQueryObject object = WithVideo(WithPhoto(Item("o", "c"), "p.jpg", "p.png"), "v.mp4", "v.bmp");
    auto* track = object.mutable_cdo()->mutable_music_track();
    track->set_absolute_path("/m/song.mp3");
    track->set_title("t");
    track->set_artist("a");
    track->set_album_id("al");
    auto* album = object.mutable_cdo()->mutable_music_album();
    album->set_album_name("al");
    album->set_album_thumbnail("/m/cover.jpeg");
    const std::string content = "http://127.0.0.1:1/mm/0000000000000001/c/bw==/bw==.mp3";
    const std::string thumbnail = "http://127.0.0.1:1/mm/0000000000000001/t/bw==/Yw==/jpeg";

    struct Row {
        mm::DBFilterType_t type;
        bool content;
        bool thumbnail;
    };
    const Row rows[] = {
        {mm::DB_FILTER_MUSIC_TRACK, true, false},   {mm::DB_FILTER_MUSIC_ALBUM, false, true},
        {mm::DB_FILTER_MUSIC_ARTIST, false, false}, {mm::DB_FILTER_MUSIC_GENRE, false, false},
        {mm::DB_FILTER_PHOTO_ITEM, true, true},     {mm::DB_FILTER_PHOTO_ALBUM, false, true},
        {mm::DB_FILTER_VIDEO_ITEM, true, true},     {mm::DB_FILTER_VIDEO_ALBUM, false, false},
    };
    sync_fakes::Set().localHttpPort = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        fake_catalog::SetQueryAnswer(row.type, {object});
        ccd::MCAQueryMetadataObjectsOutput out;
        ASSERT_EQ(0, Query(1, row.type, out));
        ASSERT_EQ(1, out.objects_size());
        EXPECT_EQ(row.content ? content : "", out.objects(0).content_url());
        EXPECT_EQ(row.thumbnail ? thumbnail : "", out.objects(0).thumbnail_url());
    }
    // The search and sort reach the catalogue unchanged; only the types with
    // URLs ask for the port.
    EXPECT_EQ(1, fake_catalog::CountCalls("getPhotos(1,title LIKE 'a%',title)"));
    int portQueries = 0;
    for (const std::string& call : sync_fakes::Calls()) {
        portQueries += call == "HttpService_GetPort()" ? 1 : 0;
    }
    EXPECT_EQ(5, portQueries);
}

// Players and viewers open the URLs without the local credential: while the
// service has one, each URL carries the HMAC-SHA256 of its path keyed by it.
TEST_F(McaQueryTest, UrlsAreSignedWithTheLocalServicesCredential)
{
    const std::string key(64, 'k');
    CCDLocalCredential_Set(key);
    sync_fakes::Set().localHttpPort = 1;
    fake_catalog::SetQueryAnswer(mm::DB_FILTER_PHOTO_ITEM, {WithPhoto(Item("o", "c"), "p.jpg", "p.png")});
    ccd::MCAQueryMetadataObjectsOutput out;
    ASSERT_EQ(0, Query(1, mm::DB_FILTER_PHOTO_ITEM, out));
    CCDLocalCredential_Clear();
    ASSERT_EQ(1, out.objects_size());
    const std::string paths[] = {"/mm/0000000000000001/c/bw==/bw==.jpg", "/mm/0000000000000001/t/bw==/Yw==/png"};
    const std::string urls[] = {out.objects(0).content_url(), out.objects(0).thumbnail_url()};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(SignedUrl(key, 1, paths[i]), urls[i]);
    }
}

TEST_F(McaQueryTest, AnObjectWhoseUrlFailsComesBackWithoutItAndTheQueryStillAnswers)
{
    // The last photo lacks its collection id, so its thumbnail URL cannot be
    // built; that is no failure of the query.
    fake_catalog::SetQueryAnswer(mm::DB_FILTER_PHOTO_ITEM, {WithPhoto(Item("a", "c1"), "a.jpg", "a.png"),
                                                            WithPhoto(Item("b", ""), "b.jpg", "b.png")});
    sync_fakes::Set().localHttpPort = 4;
    ccd::MCAQueryMetadataObjectsOutput out;
    EXPECT_EQ(0, Query(1, mm::DB_FILTER_PHOTO_ITEM, out));
    ASSERT_EQ(2, out.objects_size());
    EXPECT_TRUE(out.objects(0).has_thumbnail_url());
    EXPECT_FALSE(out.objects(1).has_thumbnail_url());
    EXPECT_EQ("http://127.0.0.1:4/mm/0000000000000001/c/Yg==/Yg==.jpg", out.objects(1).content_url());
}

// A list's objects each get their own ids in their URLs, whatever the
// object before them had: ids ending in each length of Base64 group, and runs
// of one collection broken by another and by an object without one.
TEST_F(McaQueryTest, EachObjectOfAListGetsItsOwnIdsInItsUrls)
{
    struct Row {
        const char* objectId;
        const char* collectionId;
        const char* encodedObject;
        const char* encodedCollection; // null: no thumbnail URL
    };
    const Row rows[] = {
        {"abcd", "c1", "YWJjZA==", "YzE="}, {"ab", "c1", "YWI=", "YzE="},   {"abc", "c22", "YWJj", "YzIy"},
        {"a", "c1", "YQ==", "YzE="},        {"abcdef", "", "YWJjZGVm", nullptr}, {"xyz", "c1", "eHl6", "YzE="},
        {"xy", "c22", "eHk=", "YzIy"},
    };
    std::vector<mm::MCAMetadataQueryObject> objects;
    for (const Row& row : rows) {
        objects.push_back(WithPhoto(Item(row.objectId, row.collectionId), "p.jpg", "t.png"));
    }
    fake_catalog::SetQueryAnswer(mm::DB_FILTER_PHOTO_ITEM, objects);
    sync_fakes::Set().localHttpPort = 4;
    ccd::MCAQueryMetadataObjectsOutput out;
    ASSERT_EQ(0, Query(1, mm::DB_FILTER_PHOTO_ITEM, out));
    ASSERT_EQ(static_cast<int>(std::size(rows)), out.objects_size());
    const std::string base = "http://127.0.0.1:4/mm/0000000000000001/";
    for (int i = 0; i < out.objects_size(); i++) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.objectId);
        const std::string id = row.encodedObject;
        EXPECT_EQ(base + "c/" + id + "/" + id + ".jpg", out.objects(i).content_url());
        if (row.encodedCollection == nullptr) {
            EXPECT_FALSE(out.objects(i).has_thumbnail_url());
        } else {
            EXPECT_EQ(base + "t/" + id + "/" + row.encodedCollection + "/png", out.objects(i).thumbnail_url());
        }
    }
}

// A long list's URLs are made on several threads, while the catalogue reads
// the objects it tells of and after the query for the others: every object,
// the first and last of each piece included, gets its own URLs signed under
// the one credential, and a collection's run crossing from one piece into
// the next keeps its encoding right. Work whose threads cannot be made is
// done on the caller's thread.
TEST_F(McaQueryTest, EveryObjectOfALongListGetsItsOwnSignedUrls)
{
    const std::string key(32, 'q');
    sync_fakes::Set().localHttpPort = 6;
    constexpr int kObjects = 40000;
    std::vector<mm::MCAMetadataQueryObject> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; i++) {
        // Collections of 777 objects, so their runs straddle any cut; every
        // 1000th object lacks its collection, and so its thumbnail URL.
        const std::string collection = i % 1000 == 999 ? "" : "c" + std::to_string(i / 777);
        objects.push_back(WithPhoto(Item("o" + std::to_string(i), collection), "p.jpg", "t.png"));
    }
    fake_catalog::SetQueryAnswer(mm::DB_FILTER_PHOTO_ITEM, objects);
    const auto base64 = [](const std::string& text) {
        std::string encoded(4 * ((text.size() + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        // The URL-safe alphabet.
        for (char& c : encoded) {
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        }
        return encoded;
    };
    struct Row {
        const char* name;
        bool told;         // the catalogue tells of its objects as it reads them
        int failedThreads; // the first thread creations that fail
    };
    const Row rows[] = {
        {"made while read, every helper on a thread of its own", true, 0},
        {"made while read, the first helper's thread cannot be made", true, 1},
        {"made while read, no thread can be made", true, 1000},
        {"made after the query, every run on a thread of its own", false, 0},
        {"made after the query, the first helper's thread cannot be made", false, 1},
        {"made after the query, no thread can be made", false, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_catalog::SetTellsObjects(row.told);
        CCDLocalCredential_Set(key);
        ccd::MCAQueryMetadataObjectsOutput out;
        {
            zaz::faults::Faults faults;
            if (row.failedThreads > 0) {
                faults.FailNth("pthread_create", 1, EAGAIN, row.failedThreads);
            }
            ASSERT_EQ(0, Query(1, mm::DB_FILTER_PHOTO_ITEM, out));
        }
        CCDLocalCredential_Clear();
        ASSERT_EQ(kObjects, out.objects_size());
        int mismatches = 0;
        for (int i = 0; i < kObjects; i++) {
            const mm::MCAMetadataQueryObject& got = out.objects(i);
            const std::string id = base64(objects[i].cdo().object_id());
            const std::string content = SignedUrl(key, 6, "/mm/0000000000000001/c/" + id + "/" + id + ".jpg");
            const std::string& collection = objects[i].collection_id();
            const std::string thumbnail =
                collection.empty()
                    ? ""
                    : SignedUrl(key, 6, "/mm/0000000000000001/t/" + id + "/" + base64(collection) + "/png");
            if ((got.content_url() != content || got.thumbnail_url() != thumbnail ||
                 got.has_thumbnail_url() == collection.empty()) &&
                ++mismatches <= 3) {
                ADD_FAILURE() << "object " << i << ": " << got.content_url() << " " << got.thumbnail_url();
            }
        }
        EXPECT_EQ(0, mismatches);
    }
}

TEST_F(McaQueryTest, FailuresOfTheCatalogueAndThePortLookupAreTheResult)
{
    fake_catalog::SetQueryAnswer(mm::DB_FILTER_PHOTO_ITEM, {WithPhoto(Item("a", "c1"), "a.jpg", "a.png")});

    // The port lookup fails (the cache has stopped): the objects come back
    // without URLs.
    Cache_Quit();
    ccd::MCAQueryMetadataObjectsOutput out;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Query(1, mm::DB_FILTER_PHOTO_ITEM, out));
    ASSERT_EQ(1, out.objects_size());
    EXPECT_FALSE(out.objects(0).has_content_url());
    EXPECT_FALSE(out.objects(0).has_thumbnail_url());

    // The catalogue fails: nothing is asked of the system state.
    sync_fakes::Reset();
    fake_catalog::Fail("getPhotos", -9004);
    ccd::MCAQueryMetadataObjectsOutput none;
    EXPECT_EQ(-9004, Query(1, mm::DB_FILTER_PHOTO_ITEM, none));
    EXPECT_EQ(0, none.objects_size());
    EXPECT_TRUE(sync_fakes::Calls().empty());

    // The catalogue fails at a damaged row after telling of a long list read
    // before it: those objects come back as it read them, without URLs.
    fake_catalog::Fail("getPhotos", 0);
    std::vector<mm::MCAMetadataQueryObject> objects;
    for (int i = 0; i < 20000; i++) {
        objects.push_back(WithPhoto(Item("o" + std::to_string(i), "c1"), "p.jpg", "t.png"));
    }
    fake_catalog::SetQueryAnswer(mm::DB_FILTER_PHOTO_ITEM, objects);
    fake_catalog::FailAfterAnswer("getPhotos", -17111);
    CCDLocalCredential_Set(std::string(32, 'q'));
    ccd::MCAQueryMetadataObjectsOutput partial;
    EXPECT_EQ(-17111, Query(1, mm::DB_FILTER_PHOTO_ITEM, partial));
    CCDLocalCredential_Clear();
    ASSERT_EQ(20000, partial.objects_size());
    int withUrls = 0;
    for (const mm::MCAMetadataQueryObject& object : partial.objects()) {
        withUrls += object.has_content_url() || object.has_thumbnail_url() ? 1 : 0;
    }
    EXPECT_EQ(0, withUrls);
    EXPECT_TRUE(sync_fakes::Calls().empty());
}

} // namespace
