// The mini media server through a real engine's local service, alice signed
// in with a cloud PC and a phone in her cached devices: pins of files inside
// and outside the allowed roots, content URLs and their signatures, and the
// device information relayed through the in-process tunnel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "cache.h"
#include "cache_internal.h"
#include "cache_player.h"
#include "ccd_storage.h"
#include "collection_file_writer.h"
#include "config.h"
#include "http_svc.h"
#include "local_service_fixture.h"
#include "mca.h"
#include "media_catalog.h"
#include "ccd_util.h"
#include "pin_manager.h"
#include "tunnel_fake.h"
#include "vpl_http_uri.h"

namespace minidms_test {
namespace {

using http_test::Answer;
using http_test::Request;

constexpr uint64_t kCloudPc = 0x1234;
constexpr uint64_t kPhone = 77;

class MinidmsTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        tunnel_fake::Reset();
        savedRoots_ = ccdConfig.localFileRoots;
        home_ = dir_.path() + "/home";
        std::filesystem::create_directories(home_ + "/a");
        LocalServiceTest::SetUp();
        // After the engine read its configuration.
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", dir_.path().c_str());
    }

    void TearDown() override
    {
        LocalServiceTest::TearDown();
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", savedRoots_.c_str());
        tunnel_fake::Reset();
    }

    void SignIn()
    {
        Answer in = PostApps(AliceBody());
        ASSERT_EQ(200, in.status) << in.body;
        yub_ = nlohmann::json::parse(in.body)["yubCredentialHeader"];
        ASSERT_EQ(0, Cache_LockWrite());
        auto* details = ActivePlayerList[0].cachedData.mutable_details();
        for (uint64_t id : {kCloudPc, kPhone}) {
            auto* d = details->add_linked_devices();
            d->set_deviceid(id);
            d->set_deviceclass(id == kCloudPc ? "PC" : "Phone");
        }
        auto* node = details->add_user_storage();
        node->set_storageclusterid(kCloudPc);
        node->set_usagelimit(0);
        node->set_featuremediaserverenabled(true);
        Cache_Unlock();
    }

    Answer Pin(const std::string& method, const std::string& encodedPath, const std::string& body = "")
    {
        return Exchange(Request(method, "/minidms/pin/" + encodedPath, Local() + Session(), body));
    }

    std::string home_;
    std::string savedRoots_;
    std::string yub_;
};

TEST_F(MinidmsTest, EveryRequestNeedsTheLocalCredential)
{
    SignIn();
    for (const char* path : {"/minidms/protocolinfo", "/minidms/pin/a.jpg", "/minidms/deviceinfo/1", "/minidms"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(401, Exchange(Request("GET", path, Session())).status);
    }
    Answer info = Exchange(Request("POST", "/minidms/protocolinfo", Local() + Session()));
    EXPECT_EQ(200, info.status);
    EXPECT_EQ("DLNA.ORG_FLAGS=00100000000000000000000000000000", nlohmann::json::parse(info.body)["paramFlags"]);
}

TEST_F(MinidmsTest, PinsAreStoredByNormalisedPathAndAnsweredWithASignedUrl)
{
    SignIn();
    const std::string file = home_ + "/a/b.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(file, "photo"));
    const std::string rel = file.substr(1); // without its leading "/"
    std::string backslashed = rel;
    for (char& c : backslashed) {
        if (c == '/') {
            c = '\\';
        }
    }
    const std::string linked = "{\"sourceDeviceId\":" + std::to_string(kCloudPc) + "}";
    struct Case {
        std::string method;
        std::string encodedPath;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"PUT", VPLHttp_EncodeUri(backslashed, ""), linked, 200},
        {"PUT", "%2F" + rel + "?x=%2Fetc", linked, 200},
        {"PUT", rel, "{\"sourceDeviceId\":999}", 400},
        {"PUT", rel, "{\"sourceObjectId\":\"x\"}", 400},
        {"PUT", rel, "not json", 400},
        {"PUT", rel + ".missing", linked, 404},
        {"PUT", dir_.path().substr(1) + "/app/cc/iotk", linked, 403},
        {"PUT", "etc/passwd", linked, 403},
        {"POST", rel, linked, 400},
        {"GET", "no/such.jpg", "", 404},
        {"DELETE", "no/such.jpg", "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.encodedPath + " " + c.body);
        Answer a = Pin(c.method, c.encodedPath, c.body);
        EXPECT_EQ(c.status, a.status) << a.body;
        if (c.method == "GET") {
            EXPECT_EQ("{\"errMsg\":\"Media not found.\"}", a.body);
        }
    }
    // Without an object id the pin's id is the SHA-1 of its path.
    PinnedMediaItem item;
    ASSERT_EQ(0, PinnedMediaManager_GetPinnedMediaItem(file, item));
    std::string sha;
    ASSERT_EQ(0, Util_CalcHash(file.c_str(), sha));
    EXPECT_EQ(sha, item.object_id);
    EXPECT_EQ(kCloudPc, item.device_id);

    Answer got = Pin("GET", rel);
    ASSERT_EQ(200, got.status);
    const std::string url = nlohmann::json::parse(got.body)["url"];
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port_) + "/mm/0000000000001234/c/";
    ASSERT_EQ(0u, url.find(prefix)) << url;
    const std::string target = url.substr(std::string("http://127.0.0.1:").size() + std::to_string(port_).size());
    EXPECT_NE(std::string::npos, target.find(".jpg?zazsig=")) << target;
    // The signed URL passes the credential gate (the media handler answers
    // it), and nothing else does: another path, another query.
    EXPECT_NE(401, Exchange(Request("GET", target)).status);
    std::string otherPath = target;
    otherPath[5] = otherPath[5] == '0' ? '1' : '0';
    EXPECT_EQ(401, Exchange(Request("GET", otherPath)).status);
    EXPECT_EQ(401, Exchange(Request("GET", target + "&x=1")).status);
    EXPECT_EQ(401, Exchange(Request("PUT", target)).status);

    EXPECT_EQ(200, Pin("DELETE", rel).status);
    EXPECT_EQ(404, Pin("GET", rel).status);
    // The signature dies with the launch.
    StopEngine();
    StartEngine();
    EXPECT_EQ(401, Exchange(Request("GET", target)).status);
}

// Pins outlive the launch, and the database is opened only by a pin
// request: a sign-out in a launch that made none still clears them. The
// sign-out says nothing at error level (the document download engine, woken
// by its stop, no longer looks up a dataset the user may have lost).
TEST_F(MinidmsTest, ASignOutClearsPinsNoRequestOfTheLaunchOpened)
{
    SignIn();
    const std::string file = home_ + "/a/kept.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(file, "photo"));
    ASSERT_EQ(200, Pin("PUT", file.substr(1), "{\"sourceDeviceId\":" + std::to_string(kCloudPc) + "}").status);
    // As at the start of a later launch: the database is closed.
    ASSERT_EQ(0, PinnedMediaManager_Destroy());

    testing::internal::CaptureStdout();
    EXPECT_EQ(200, DeleteApps(yub_).status);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, log.find("##ERR##")) << log;

    ASSERT_EQ(0, PinnedMediaManager_Init());
    PinnedMediaItem item;
    EXPECT_NE(0, PinnedMediaManager_GetPinnedMediaItem(file, item));
    EXPECT_EQ(0, PinnedMediaManager_Destroy());
}

// One object of the catalogue type: a photo in album "a1", a track, a video.
media_metadata::ContentDirectoryObject CatalogueObject(int type, const std::string& id)
{
    media_metadata::ContentDirectoryObject o;
    o.set_object_id(id);
    o.set_media_source(media_metadata::MEDIA_SOURCE_1);
    if (type == MCA_CATALOG_PHOTO) {
        auto* p = o.mutable_image_item();
        p->set_absolute_path("/p/x");
        p->set_title(id);
        p->set_album_name("trip");
        p->set_date_time(1);
        p->set_album_id("a1");
    } else if (type == MCA_CATALOG_MUSIC) {
        auto* t = o.mutable_music_track();
        t->set_absolute_path("/m/x");
        t->set_title(id);
        t->set_artist("a");
        t->set_album_id("al");
    } else {
        auto* v = o.mutable_video_item();
        v->set_absolute_path("/v/x");
        v->set_title(id);
        v->set_album_name("clips");
    }
    return o;
}

TEST_F(MinidmsTest, AnObjectIdMustBeInTheSourceDevicesCatalogueLiterally)
{
    SignIn();
    char mm[1024];
    ASSERT_LT(CCDStorage_GetUserMmDir(kAlice, sizeof(mm), mm), (int)sizeof(mm));
    media_metadata::ContentDirectoryObject album;
    album.set_object_id("a1");
    album.set_media_source(media_metadata::MEDIA_SOURCE_1);
    album.mutable_image_album()->set_album_name("trip");
    mm_testing::PutCollectionFile(mm, MCA_CATALOG_PHOTO, kPhone, "trip", 1,
                                  mm_testing::CollectionFileBytes({CatalogueObject(MCA_CATALOG_PHOTO, "it's"), album}));
    mm_testing::PutCollectionFile(mm, MCA_CATALOG_MUSIC, kPhone, "songs", 1,
                                  mm_testing::CollectionFileBytes({CatalogueObject(MCA_CATALOG_MUSIC, "t1")}));
    mm_testing::PutCollectionFile(mm, MCA_CATALOG_VIDEO, kPhone, "clips", 1,
                                  mm_testing::CollectionFileBytes({CatalogueObject(MCA_CATALOG_VIDEO, "v1")}));
    int rc = MCAInit(kAlice);
    ASSERT_TRUE(rc == 0 || rc == -14402) << rc;
    for (int type : {MCA_CATALOG_MUSIC, MCA_CATALOG_PHOTO, MCA_CATALOG_VIDEO}) {
        ASSERT_EQ(0, MCAUpdateMetadataDB(type));
    }
    const std::string file = home_ + "/a/b.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(file, "photo"));
    struct Case {
        std::string objectId;
        int status;
    };
    const Case cases[] = {
        {"it's", 200}, {"t1", 200}, {"v1", 200}, {"it", 404}, {"x' OR '1'='1", 404}, {"t1' --", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectId);
        nlohmann::json body = {{"sourceDeviceId", kPhone}, {"sourceObjectId", c.objectId}};
        EXPECT_EQ(c.status, Pin("PUT", file.substr(1), body.dump()).status);
        PinnedMediaItem item;
        if (c.status == 200) {
            ASSERT_EQ(0, PinnedMediaManager_GetPinnedMediaItem(file, item));
            EXPECT_EQ(c.objectId, item.object_id);
        }
    }
    // On a cloud PC with its media server on, the id is the application's
    // to vouch for.
    ASSERT_EQ(0, Cache_LockWrite());
    auto* node = ActivePlayerList[0].cachedData.mutable_details()->add_user_storage();
    node->set_storageclusterid(HttpSvc_Utils_GetLocalDeviceId());
    node->set_usagelimit(0);
    node->set_featuremediaserverenabled(true);
    Cache_Unlock();
    nlohmann::json body = {{"sourceDeviceId", kPhone}, {"sourceObjectId", "it"}};
    EXPECT_EQ(200, Pin("PUT", file.substr(1), body.dump()).status);
    MCALogout();
}

TEST_F(MinidmsTest, TheUrlKeepsAnyExtensionInsideOneJsonString)
{
    SignIn();
    ASSERT_EQ(0, PinnedMediaManager_Init());
    struct Case {
        std::string path;
        std::string tail; // what follows the encoded object id, signature left out
    };
    const Case cases[] = {
        {"/p/photo.JPG", "/b2Jq.JPG"},
        {"/p.d/photo", ""},
        {"/p/x.j\"pg", "/b2Jq.j\"pg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem(c.path, "obj", kPhone));
        Answer got = Pin("GET", VPLHttp_EncodeUri(c.path.substr(1), "/"));
        ASSERT_EQ(200, got.status) << got.body;
        nlohmann::json body = nlohmann::json::parse(got.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << got.body;
        const std::string url = body["url"];
        const std::string head = "/mm/000000000000004d/c/b2Jq" + c.tail + "?zazsig=";
        EXPECT_NE(std::string::npos, url.find(head)) << url;
    }
}

TEST_F(MinidmsTest, DeviceInfoGoesToTheCloudPcWithoutCredentials)
{
    SignIn();
    tunnel_fake::Answer answer;
    answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    tunnel_fake::ScriptAnswer(answer);
    Answer a = Exchange(Request("GET", "/minidms/deviceinfo/" + std::to_string(kCloudPc) + "zz",
                                Local() + Session() + "X-yub-credential: yub\r\n"));
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("ok", a.body);
    std::vector<tunnel_fake::Opened> opened = tunnel_fake::Tunnels();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(kCloudPc, opened[0].params.deviceId);
    const std::string sent = opened[0].written;
    for (const char* h : {"X-zaz-local", "X-vq-sessionHandle", "X-vq-serviceTicket", "X-yub-credential"}) {
        EXPECT_EQ(std::string::npos, sent.find(h)) << sent;
    }
    EXPECT_EQ(400, Exchange(Request("GET", "/minidms/deviceinfo/ab", Local() + Session())).status);
    EXPECT_EQ(404, Exchange(Request("GET", "/minidms/deviceinfo/77", Local() + Session())).status);
    EXPECT_EQ(400, Exchange(Request("GET", "/minidms/nothing", Local() + Session())).status);
}

TEST_F(MinidmsTest, AManagerThatCannotStartAnswers503UntilItCan)
{
    SignIn();
    // A file where the pin folder goes: the database cannot be made.
    const std::string pinDir = appData() + "/cc/pin";
    ASSERT_TRUE(zaz::test::WriteFile(pinDir, "in the way"));
    EXPECT_EQ(503, Exchange(Request("GET", "/minidms/protocolinfo", Local() + Session())).status);
    ASSERT_EQ(0, unlink(pinDir.c_str()));
    EXPECT_EQ(200, Exchange(Request("GET", "/minidms/protocolinfo", Local() + Session())).status);
}

} // namespace
} // namespace minidms_test
