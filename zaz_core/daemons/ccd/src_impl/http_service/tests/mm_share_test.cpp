// The media URLs of the PC's catalogue and the shared photos through a real
// engine's local service, alice signed in: thumbnails from the cache, pinned
// files, the cloud storage stand-in or the PC through the in-process tunnel;
// shared photos from the rows the photo download engine keeps.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache.h"
#include "cache_internal.h"
#include "cache_player.h"
#include "ccd_local_credential.h"
#include "ccd_storage.h"
#include "http_svc.h"
#include "image_fixtures.h"
#include "media_file.h"
#include "config.h"
#include "DeviceStateCache.h"
#include "local_service_fixture.h"
#include "media_metadata_utils.h"
#include "metadata_cache.h"
#include "photo_sync_down_jobs.h"
#include "pin_manager.h"
#include "storage_services.h"
#include "tunnel_fake.h"
#include "vpl_syscall.h"

namespace mm_share_test {
namespace {

using familysvc::StorageServices;
using http_test::Answer;
using http_test::Request;

constexpr uint64_t kPc = 0x1f;
const std::string kObject = "object 1";
const std::string kCollection = "album 7";

std::string UserPath(int (*form)(uint64_t, int, char*))
{
    char path[1024];
    form(kAlice, sizeof(path), path);
    return path;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(zaz::test::WriteFile(path, content));
}

class MmTest : public LocalServiceTest {
protected:
    void PrepareStandIn() override
    {
        standIn_->identity.GiveDataset(kAlice, "Media MetaData VCS", "USER_CONTENT_METADATA");
    }

    void SetUp() override
    {
        tunnel_fake::Reset();
        savedRoots_ = ccdConfig.localFileRoots;
        LocalServiceTest::SetUp();
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", (dir_.path() + "/home").c_str());
        Answer in = PostApps(AliceBody());
        ASSERT_EQ(200, in.status) << in.body;
        VsdsSessionInfo session;
        ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
        familysvc::StorageSession s;
        s.userId = kAlice;
        s.sessionHandle = (int64_t)session.sessionHandle;
        s.serviceTicket = session.serviceTicket;
        storage().SetSession(s);
        for (const familysvc::Dataset& d : standIn_->identity.datasets(kAlice)) {
            storage().AddDataset(d.datasetId);
            if (d.name == "Media MetaData VCS") {
                mmDataset_ = d.datasetId;
            }
        }
        ASSERT_NE(0u, mmDataset_);
    }

    void TearDown() override
    {
        LocalServiceTest::TearDown();
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", savedRoots_.c_str());
        ccdConfig.useThumbnailCache = 1;
        ccdConfig.mediaMetadataThumbVirtDownload = 1;
        tunnel_fake::Reset();
    }

    static StorageServices& storage() { return CloudStorage(); }

    static std::string ThumbUrl(const std::string& extension = "jpg")
    {
        std::string tail, path;
        EXPECT_EQ(0, MMFormThumbnailTail(kCollection, extension, &tail));
        EXPECT_EQ(0, MMFormUrlPath(kPc, kObject, MM_URL_THUMBNAIL, tail, &path));
        return path;
    }

    static std::string ContentUrl(const std::string& query = "")
    {
        std::string tail, path;
        EXPECT_EQ(0, MMFormContentTail(kObject, "jpg", &tail));
        EXPECT_EQ(0, MMFormUrlPath(kPc, kObject, MM_URL_CONTENT, tail, &path));
        return path + query;
    }

    // The cached thumbnail of a media type (1 music, 2 photos, 3 videos).
    static std::string CacheFile(int type)
    {
        std::string name;
        EXPECT_EQ(0, MMFormContentTail(kObject, "jpg", &name));
        return formCollectionFilePath(UserPath(CCDStorage_GetUserMmDir), type, 1, kPc, kCollection, false, 0) + "/" +
               name;
    }

    // Waits (a guard of real time only) until the condition holds.
    template <class Condition>
    static bool Eventually(Condition condition)
    {
        for (int waited = 0; waited < 60000 && !condition(); waited += 20) {
            usleep(20 * 1000);
        }
        return condition();
    }

    // The PC as the engine's cached lists know it: one route, one state.
    static void SetPc(rudiz::vsDirectory::RouteType route, ccd::DeviceConnectionState_t state)
    {
        // Also a device of the account, so that a refresh of the list keeps it.
        familysvc::LinkedDevice pc;
        pc.deviceId = kPc;
        pc.deviceClass = "PC";
        pc.deviceName = "pc";
        standIn_->identity.PutDevice(kAlice, pc);
        ASSERT_EQ(0, Cache_LockWrite());
        auto* details = ActivePlayerList[0].cachedData.mutable_details();
        auto* device = details->add_linked_devices();
        device->set_deviceid(kPc);
        device->set_deviceclass("PC");
        auto* node = details->add_user_storage();
        node->set_storageclusterid(kPc);
        node->set_usagelimit(0);
        node->set_featuremediaserverenabled(true);
        auto* access = node->add_storageaccess();
        access->set_routetype(route);
        access->set_protocol(rudiz::vsDirectory::VS);
        access->set_server("pc.local");
        const auto devices = details->linked_devices();
        const auto nodes = details->user_storage();
        Cache_Unlock();
        // The device's state is kept for the devices of the state list only.
        DeviceStateCache_UpdateList(kAlice, devices, nodes);
        ccd::DeviceConnectionStatus status;
        status.set_state(state);
        DeviceStateCache_UpdateDeviceStatus(kPc, status);
    }

    // The PC's answer to the next forwarded request.
    static void ScriptPc()
    {
        tunnel_fake::Answer answer;
        answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\npc";
        tunnel_fake::ScriptAnswer(answer);
    }

    // A thumbnail in the cloud storage where the cache-less lookup finds it.
    uint64_t PutCloudThumbnail(const std::string& content)
    {
        std::string tail;
        EXPECT_EQ(0, MMFormContentTail(kObject, "jpg", &tail));
        char hex[17];
        snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)kPc);
        return storage().PutFile("ph/t/ca" + std::string(hex) + "/co" + kCollection + "/" + tail, content,
                                 1700000000000000ULL, mmDataset_);
    }

    Answer Get(const std::string& target, const std::string& headers = "")
    {
        return Exchange(Request("GET", target, Local() + headers));
    }

    std::string savedRoots_;
    uint64_t mmDataset_ = 0;
};

TEST_F(MmTest, EveryPrefixNeedsTheLocalCredential)
{
    for (const std::string& target : {ThumbUrl(), ContentUrl(), std::string("/share/file?feature=82&compId=7&type=1")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(401, Exchange(Request("GET", target, Session())).status);
    }
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

// A thumbnail kept under music and photos is served from music; Range
// requests on it, and on an empty one, as a file reply answers them.
TEST_F(MmTest, CachedThumbnailsAreServedWithRanges)
{
    const std::string music(5000, 'm');
    WriteFile(CacheFile(1), music);
    WriteFile(CacheFile(2), std::string(5000, 'p'));
    struct Case {
        const char* range;
        int status;
        std::string contentRange; // "" when none is expected
        std::string body;
    };
    const Case cases[] = {
        {"", 200, "", music},
        {"bytes=0-", 200, "", music},
        {"bytes=100-199", 206, "bytes 100-199/5000", music.substr(100, 100)},
        {"bytes=6000-", 416, "bytes */5000", ""},
        {"bytes=0-1,10-20", 206, "bytes 0-1/5000", "mm"},
        {"bytes=-10", 206, "bytes 4990-4999/5000", music.substr(4990)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Answer a = Get(ThumbUrl(), *c.range ? "Range: " + std::string(c.range) + "\r\n" : "");
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.body, a.body);
        EXPECT_EQ(c.contentRange, a.headers["Content-Range"]);
        if (c.status != 416) {
            EXPECT_EQ("image/jpeg", a.headers["Content-Type"]);
        }
    }
    WriteFile(CacheFile(1), "");
    Answer empty = Get(ThumbUrl(), "Range: bytes=0-\r\n");
    EXPECT_EQ(416, empty.status);
    EXPECT_EQ("bytes */0", empty.headers["Content-Range"]);
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

// One connection asks for the thumbnails of one object in other collections
// and of another PC, each kept in a folder of its own, and comes back to
// the first: every answer is the file of its own URL.
TEST_F(MmTest, ThumbnailsOfOtherCollectionsAndPcsOnOneConnectionAreTheirOwn)
{
    struct Thumb {
        uint64_t pc;
        std::string collection;
        std::string body;
    };
    const Thumb thumbs[] = {
        {kPc, kCollection, "first album"},
        {kPc, "album 8", "second album"},
        {kPc + 1, kCollection, "first album of another pc"},
        {kPc, kCollection, "first album"},
    };
    std::string name;
    ASSERT_EQ(0, MMFormContentTail(kObject, "jpg", &name));
    for (const Thumb& t : thumbs) {
        WriteFile(formCollectionFilePath(UserPath(CCDStorage_GetUserMmDir), 2, 1, t.pc, t.collection, false, 0) + "/" +
                      name,
                  t.body);
    }
    http_test::Client c(port_);
    for (const Thumb& t : thumbs) {
        SCOPED_TRACE(t.body);
        std::string tail, url;
        ASSERT_EQ(0, MMFormThumbnailTail(t.collection, "jpg", &tail));
        ASSERT_EQ(0, MMFormUrlPath(t.pc, kObject, MM_URL_THUMBNAIL, tail, &url));
        ASSERT_TRUE(c.Send(Request("GET", url, Local())));
        Answer a = c.Next();
        EXPECT_EQ(200, a.status);
        EXPECT_EQ(t.body, a.body);
    }
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

// A thumbnail the engine serves itself, from the cache or the cloud storage,
// is only read: HEAD brings its header and nothing after it, so the next
// request on the connection is answered in step (a signed URL the same
// way), and any other method is refused.
TEST_F(MmTest, AServedThumbnailAnswersHeadWithItsHeaderAndNoOtherMethod)
{
    std::string cached;
    while (cached.size() < 1614) {
        cached += "cached thumbnail\r\n";
    }
    const std::string cloud = "cloud thumbnail";
    ccdConfig.mediaMetadataThumbVirtDownload = 0;
    PutCloudThumbnail(cloud);
    std::string signedUrl = ThumbUrl();
    ASSERT_EQ(0, CCDLocalCredential_SignPath(signedUrl));
    struct Source {
        const char* what;
        std::string target, credential, content;
    };
    const Source sources[] = {
        {"cache", ThumbUrl(), Local(), cached},
        {"cache through a signed URL", signedUrl, "", cached},
        {"cloud storage", ThumbUrl(), Local(), cloud},
    };
    for (const Source& src : sources) {
        SCOPED_TRACE(src.what);
        if (src.content == cached) {
            WriteFile(CacheFile(2), cached);
        } else {
            std::filesystem::remove(CacheFile(2));
            SetPc(rudiz::vsDirectory::DIRECT_EXTERNAL, ccd::DEVICE_CONNECTION_STATE_ONLINE);
        }
        http_test::Client c(port_);
        ASSERT_TRUE(c.Send(Request("HEAD", src.target, src.credential) + Request("GET", src.target, src.credential)));
        Answer head = c.Next(true);
        EXPECT_EQ(200, head.status);
        EXPECT_EQ(std::to_string(src.content.size()), head.headers["Content-Length"]);
        EXPECT_EQ("image/jpeg", head.headers["Content-Type"]);
        Answer get = c.Next();
        EXPECT_EQ(200, get.status);
        EXPECT_EQ(src.content, get.body);
        if (src.credential.empty()) {
            continue;
        }
        for (const char* method : {"POST", "PUT", "DELETE", "FOO"}) {
            SCOPED_TRACE(method);
            Answer a = Exchange(Request(method, src.target, src.credential));
            EXPECT_EQ(405, a.status);
            EXPECT_EQ("GET, HEAD", a.headers["Allow"]);
            EXPECT_EQ("", a.body);
        }
    }
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

// Reads of one file fail from the second on (the first chunk of a reply goes
// out with its header); every other file reads as usual.
std::string s_failingFile;
std::atomic<int> s_failingReads{0};

ssize_t PreadFailingOneFile(int fd, void* buf, size_t count, off_t offset)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n > 0 && std::string(target, (size_t)n) == s_failingFile && s_failingReads.fetch_add(1) >= 1) {
        errno = EIO;
        return -1;
    }
    return reinterpret_cast<VPLSyscall_pread_t>(VPLSyscall_GetSystem("pread"))(fd, buf, count, offset);
}

// A cached thumbnail whose read fails once its header is out ends the
// connection: the client never takes the short body for the whole one.
TEST_F(MmTest, ACacheReadFailingAfterTheHeaderClosesTheConnection)
{
    const std::string big(200 * 1024, 'p');
    WriteFile(CacheFile(2), big);
    s_failingFile = std::filesystem::canonical(CacheFile(2)).string();
    s_failingReads = 0;
    ASSERT_EQ(0, VPLSyscall_Set("pread", reinterpret_cast<VPLSyscall_fn_t>(&PreadFailingOneFile)));
    const int fd = http_test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    // A guard only: a connection kept open ends the reads after it.
    const timeval guard{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    const std::string request = Request("GET", ThumbUrl(), Local());
    ASSERT_EQ((ssize_t)request.size(), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string got;
    char buf[16384];
    ssize_t n = 0;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
        got.append(buf, (size_t)n);
    }
    close(fd);
    VPLSyscall_Set("pread", nullptr);
    EXPECT_EQ(0, n) << "the connection stayed open";
    EXPECT_EQ(0u, got.find("HTTP/1.1 200")) << got.substr(0, 200);
    EXPECT_NE(std::string::npos, got.find("Content-Length: 204800\r\n"));
    EXPECT_LT(got.size() - got.find("\r\n\r\n") - 4, big.size());
    EXPECT_GE(s_failingReads.load(), 2);
}

// With the cache switched off, a cached thumbnail is not read: the PC, out
// of reach, leaves the cloud storage, which has no such thumbnail.
TEST_F(MmTest, TheCacheSwitchedOffIsNotRead)
{
    WriteFile(CacheFile(2), "cached");
    ccdConfig.useThumbnailCache = 0;
    Answer a = Get(ThumbUrl());
    EXPECT_EQ(400, a.status);
    EXPECT_NE("cached", a.body);
}

// A thumbnail of a PC without a usable route, or in standby, is fetched from
// the cloud storage through a temporary file that is gone afterwards.
TEST_F(MmTest, ThumbnailsOfAPcOutOfReachComeFromTheCloudStorage)
{
    ccdConfig.mediaMetadataThumbVirtDownload = 0;
    PutCloudThumbnail("cloud thumbnail");
    struct Case {
        const char* what;
        rudiz::vsDirectory::RouteType route;
        ccd::DeviceConnectionState_t state;
    };
    const Case cases[] = {
        {"external route only", rudiz::vsDirectory::DIRECT_EXTERNAL, ccd::DEVICE_CONNECTION_STATE_ONLINE},
        {"standby", rudiz::vsDirectory::DIRECT_INTERNAL, ccd::DEVICE_CONNECTION_STATE_STANDBY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPc(c.route, c.state);
        Answer a = Get(ThumbUrl(), "Range: bytes=6-\r\n");
        EXPECT_EQ(206, a.status);
        EXPECT_EQ("thumbnail", a.body);
        EXPECT_EQ("image/jpeg", a.headers["Content-Type"]);
        // Removed once the reply is out.
        EXPECT_TRUE(Eventually([] { return std::filesystem::is_empty(UserPath(CCDStorage_GetHttpThumbTempPath)); }));
    }
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

// Through the sync state, a thumbnail the state does not know is refused
// without any download.
TEST_F(MmTest, AThumbnailUnknownToTheSyncStateIsNotDownloaded)
{
    PutCloudThumbnail("cloud thumbnail");
    const unsigned before = storage().RequestCount("data") + storage().RequestCount("accessinfo");
    EXPECT_EQ(400, Get(ThumbUrl()).status);
    EXPECT_EQ(before, storage().RequestCount("data") + storage().RequestCount("accessinfo"));
}

// Files a crash left in the download folder go when the user's servers start.
TEST_F(MmTest, LeftOverThumbnailDownloadsGoAtTheNextStart)
{
    const std::string left = UserPath(CCDStorage_GetHttpThumbTempPath) + "/5_6_7_8";
    WriteFile(left, "half");
    StopEngine();
    StartEngine();
    // Signed in again unless the engine kept the user across the restart.
    if (GetCurrentUserId() != kAlice) {
        ASSERT_EQ(200, PostApps(AliceBody()).status);
    }
    EXPECT_TRUE(Eventually([&left] { return !std::filesystem::exists(left); }));
}

// Not cached, not pinned: the PC answers, asked with the URL cut after the
// object and the wishes as headers, never with this device's credentials.
TEST_F(MmTest, OtherRequestsGoToThePcWithoutCredentials)
{
    SetPc(rudiz::vsDirectory::DIRECT_INTERNAL, ccd::DEVICE_CONNECTION_STATE_ONLINE);
    const std::string content = ContentUrl();
    const std::string cut = content.substr(0, content.rfind('/'));
    struct Case {
        std::string target;
        std::string line;             // the request line the PC gets; "" when refused (400)
        std::vector<std::string> has; // header lines the PC gets
    };
    const std::vector<Case> cases = {
        {ContentUrl("?fmt=png&width=160&height=120"),
         "GET " + cut + " HTTP/1.1",
         {"act_xcode_fmt: png", "act_xcode_dimension: 160,120"}},
        {ContentUrl("?width=160"), "GET " + cut + " HTTP/1.1", {}},
        {ThumbUrl(), "GET " + ThumbUrl().substr(0, ThumbUrl().rfind('/', ThumbUrl().rfind('/') - 1)) + " HTTP/1.1",
         {}},
        {ContentUrl("?fmt=png%0D%0AX-A:%201"), "", {}},
        {ContentUrl("?fmt=abcdefghijklmnopq"), "", {}},
        {ContentUrl("?fmt=png&width=16a&height=120"), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The previous handler closes its tunnel after its answer: wait for
        // that before the reset, or the close could meet the next tunnel.
        EXPECT_TRUE(Eventually([] {
            for (const tunnel_fake::Opened& t : tunnel_fake::Tunnels()) {
                if (!t.closed) {
                    return false;
                }
            }
            return true;
        }));
        tunnel_fake::Reset();
        if (!c.line.empty()) {
            ScriptPc();
        }
        Answer a = Get(c.target, Session() + "X-yub-credential: yub\r\n");
        std::vector<tunnel_fake::Opened> opened = tunnel_fake::Tunnels();
        if (c.line.empty()) {
            EXPECT_EQ(400, a.status);
            EXPECT_TRUE(opened.empty());
            continue;
        }
        EXPECT_EQ(200, a.status);
        EXPECT_EQ("pc", a.body);
        ASSERT_EQ(1u, opened.size());
        EXPECT_EQ(kPc, opened[0].params.deviceId);
        const std::string& sent = opened[0].written;
        EXPECT_EQ(0u, sent.find(c.line + "\r\n")) << sent;
        for (const std::string& h : c.has) {
            EXPECT_NE(std::string::npos, sent.find(h + "\r\n")) << sent;
        }
        for (const char* h : {"X-zaz-local", "X-vq-sessionHandle", "X-vq-serviceTicket", "X-yub-credential"}) {
            EXPECT_EQ(std::string::npos, sent.find(h)) << sent;
        }
    }
}

// A pinned item is answered from its local file (and only while the file
// stays inside the client's roots); other methods end the connection.
TEST_F(MmTest, PinnedContentIsServedFromTheLocalFile)
{
    const std::string file = dir_.path() + "/home/a.jpg";
    WriteFile(file, "pinned bytes");
    ASSERT_EQ(0, PinnedMediaManager_Init());
    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem(file, kObject, kPc));

    Answer a = Get(ContentUrl());
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("pinned bytes", a.body);
    EXPECT_EQ("close", a.headers["Connection"]);
    EXPECT_FALSE(a.headers["contentFeatures.dlna.org"].empty());

    Answer gif = Get(ContentUrl("?fmt=gif"));
    EXPECT_EQ(415, gif.status);
    EXPECT_EQ("{\"errMsg\":\"Unsupported image type GIF.\"}", gif.body);

    http_test::Client post(port_);
    ASSERT_TRUE(post.Send(Request("POST", ContentUrl(), Local())));
    EXPECT_EQ(400, post.Next().status);
    EXPECT_TRUE(post.ClosedByService());
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

// A transcode past those that may run at once is answered 503 at once,
// without decoding; a place freed serves the next one.
TEST_F(MmTest, TranscodesPastThoseThatMayRunAtOnceAreAnswered503)
{
    const std::string file = dir_.path() + "/home/b.jpg";
    WriteFile(file, zaz::test::EncodeJpeg(zaz::test::Quarters(64, 48)));
    ASSERT_EQ(0, PinnedMediaManager_Init());
    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem(file, kObject, kPc));
    const std::string url = ContentUrl("?width=32&height=32");

    std::vector<std::unique_ptr<HttpSvc::Ccd::MediaFile_TranscodePlace>> running;
    for (int i = 0; i < HttpSvc::Ccd::MediaFile_TranscodePlace::Max(); i++) {
        running.push_back(std::make_unique<HttpSvc::Ccd::MediaFile_TranscodePlace>());
        ASSERT_TRUE(running.back()->taken()) << i;
    }
    EXPECT_EQ(503, Get(url).status);
    running.pop_back();
    Answer a = Get(url);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(0u, a.body.rfind("\xFF\xD8", 0)) << "a JPEG";
    EXPECT_NE(zaz::test::ReadFile(file), a.body) << "served untranscoded";
}

// ---- shared photos ------------------------------------------------------------

constexpr uint64_t kSharedDataset = 9007199254741001ULL;

class ShareTest : public MmTest {
protected:
    void SetUp() override
    {
        MmTest::SetUp();
        storage().AddDataset(kSharedDataset);
        char dir[1024];
        ASSERT_GT(CCDStorage_GetUserSyncDownDir(kAlice, sizeof(dir), dir), 0);
        jobs_ = std::make_unique<SyncDownJobs>(dir);
        ASSERT_EQ(0, jobs_->Check());
    }

    void TearDown() override
    {
        jobs_.reset();
        MmTest::TearDown();
    }

    // A row as the download engine writes it for a shared file.
    void AddRow(uint64_t feature, uint64_t compId, const std::string& name, uint64_t size, bool thumbDownloaded,
                const std::string& relThumbPath)
    {
        SharedFilesItem item;
        item.compId = compId;
        item.name = name;
        item.datasetId = kSharedDataset;
        item.feature = feature;
        item.thumbDownloaded = thumbDownloaded;
        item.revision = storage().RevisionOf(name, kSharedDataset);
        item.size = size;
        item.hasRelThumbPath = !relThumbPath.empty();
        item.relThumbPath = relThumbPath;
        ASSERT_EQ(0, jobs_->sharedFilesItemAdd(item));
    }

    std::unique_ptr<SyncDownJobs> jobs_;
};

TEST_F(ShareTest, ThumbnailsComeFromTheLocalCopyInsideItsFolder)
{
    WriteFile(UserPath(CCDStorage_GetUserSharedWithMeDir) + "/t/77.png", "thumb");
    WriteFile(dir_.path() + "/app/x", "outside");
    AddRow(82, 77, "p/77.png", 5, true, "t/77.png");
    AddRow(82, 78, "p/78.png", 5, false, "t/78.png");
    AddRow(82, 79, "p/79.png", 5, true, "../../../../../x");
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"feature=82&compId=77&type=1", 200, "thumb"},
        {"feature=82&compId=78&type=1", 404, ""},
        {"feature=82&compId=79&type=1", 404, ""},
        {"feature=81&compId=77&type=1", 400, ""},
        {"feature=80&compId=77&type=1", 400, ""},
        {"feature=82&compId=0&type=1", 400, ""},
        {"feature=82&compId=77&type=2", 400, ""},
        {"feature=82&compId=77", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = Get("/share/file?" + c.query);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.body, a.body);
    }
    Answer png = Get("/share/file?feature=82&compId=77&type=1");
    EXPECT_EQ("image/png", png.headers["Content-Type"]);
    EXPECT_EQ(400, Exchange(Request("POST", "/share/file?feature=82&compId=77&type=1", Local())).status);
}

// The photo streams from the cloud storage with the storage's status and
// length; an unknown size is learnt and kept in the row: from the file's
// metadata, or from the storage's length where the metadata has none.
TEST_F(ShareTest, PhotosStreamFromTheCloudStorageWithTrueStatuses)
{
    const std::string photo(70000, 'q');
    const uint64_t known = storage().PutFile("p/known.jpg", photo, 1700000000000000ULL, kSharedDataset);
    const uint64_t unknown = storage().PutFile("p/unknown.jpg", photo, 1700000000000000ULL, kSharedDataset);
    const uint64_t unsized = storage().PutFile("p/unsized.jpg", photo, 1700000000000000ULL, kSharedDataset);
    AddRow(81, known, "p/known.jpg", photo.size(), false, "");
    AddRow(81, unknown, "p/unknown.jpg", 0, false, "");
    AddRow(81, unsized, "p/unsized.jpg", 0, false, "");
    auto storedSize = [this](uint64_t compId) {
        SharedFilesItem row;
        return jobs_->sharedFilesItemGet(kSharedDataset, compId, row) == 0 ? row.size : UINT64_MAX;
    };

    // Sent without a length: only the metadata tells the size.
    familysvc::StorageFault chunked;
    chunked.route = "data";
    familysvc::Reply whole;
    whole.body = photo;
    whole.contentType = "image/jpeg";
    whole.chunked = true;
    chunked.reply = whole;
    storage().AddFault(chunked);
    const unsigned metadataBefore = storage().RequestCount("v1 filemetadata");
    Answer streamed = Get("/share/file?feature=81&compId=" + std::to_string(unsized) + "&type=0");
    EXPECT_EQ(200, streamed.status);
    EXPECT_EQ(photo, streamed.body);
    EXPECT_EQ("", streamed.headers["Content-Length"]);
    EXPECT_EQ(metadataBefore + 1, storage().RequestCount("v1 filemetadata"));
    EXPECT_TRUE(Eventually([&] { return storedSize(unsized) == photo.size(); }));

    storage().SetV1RevisionSizes(false);
    for (uint64_t compId : {known, unknown}) {
        SCOPED_TRACE(compId);
        Answer a = Get("/share/file?feature=81&compId=" + std::to_string(compId) + "&type=0");
        EXPECT_EQ(200, a.status);
        EXPECT_EQ(photo, a.body);
        EXPECT_EQ(std::to_string(photo.size()), a.headers["Content-Length"]);
        EXPECT_EQ("image/jpeg", a.headers["Content-Type"]);
    }
    // Stored once the reply is out.
    EXPECT_TRUE(Eventually([&] { return storedSize(unknown) == photo.size(); }));

    // An error page of the storage never reaches the client as the photo.
    familysvc::StorageFault forbidden;
    forbidden.route = "data";
    familysvc::Reply page;
    page.status = 403;
    page.body = "<html><body>Forbidden</body></html>";
    page.contentType = "text/html";
    forbidden.reply = page;
    storage().AddFault(forbidden);
    Answer refused = Get("/share/file?feature=81&compId=" + std::to_string(known) + "&type=0");
    EXPECT_EQ(502, refused.status);
    EXPECT_EQ("", refused.body);
}

// A client that goes away mid-stream ends the download and the connection.
// The photo is several times what the relay gathers for one write: a rest
// that fits one write goes into the socket whole (the first write after the
// client's close still succeeds), and only a later one can find it gone.
TEST_F(ShareTest, AClientClosingMidStreamEndsTheDownload)
{
    const std::string photo(4 * kHttpSvcRelayGathering, 'z');
    const uint64_t compId = storage().PutFile("p/big.jpg", photo, 1700000000000000ULL, kSharedDataset);
    AddRow(81, compId, "p/big.jpg", photo.size(), false, "");
    auto gate = std::make_shared<familysvc::Gate>();
    storage().SetDataMode(StorageServices::DataMode::SlowBody, gate);
    http_test::LogCapture log(dir_.file("log"));
    {
        http_test::Stream s(port_, Request("GET", "/share/file?feature=81&compId=" + std::to_string(compId) + "&type=0",
                                           Local()));
        ASSERT_TRUE(s.ReadUntil("zzzz"));
    }
    gate->open();
    EXPECT_TRUE(log.WaitFor("get_share_file_handleSharedRes(" + std::to_string(compId) + ",81):-14186"));
}

} // namespace
} // namespace mm_share_test
