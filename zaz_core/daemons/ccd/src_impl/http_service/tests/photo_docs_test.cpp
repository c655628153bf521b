// Backup-stream photos (/vistrel) and cloud documents (/clouddoc) through a
// real engine's local service, alice signed in with a "Vistrel" and a
// "Cloud Doc" dataset on the storage proxy stand-in, item rows written
// through the download engine's own table operations and the real
// document request queue.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpStringStream.h"
#include "InStringStream.h"
#include "ado_docpondra.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_player.h"
#include "ccd_storage.h"
#include "config.h"
#include "db_query_text.h"
#include "family_services.h"
#include "http_svc.h"
#include "local_service_fixture.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_jobs.h"
#include "storage_proxy_services.h"
#include "vpl_http_uri.h"

namespace photo_docs_test {
namespace {

using http_test::Answer;
using http_test::Client;
using http_test::Request;

constexpr uint64_t kVistrelDs = 8001;
constexpr uint64_t kDocDs = 8002;
const std::string kVistrel = std::to_string(kVistrelDs);
const std::string kDoc = std::to_string(kDocDs);

// Encodes a value for use inside a request's path or query. Without it the ampersand of an album
// such as Al'b &/x would end the query parameter early.
std::string Enc(const std::string& text)
{
    return VPLHttp_EncodeUri(text, nullptr);
}

class PhotoDocsTest : public LocalServiceTest {
protected:
    void PrepareStandIn() override { proxy_ = std::make_unique<familysvc::StorageProxyServices>(standIn_->server); }

    void SetUp() override
    {
        // The configuration is one global for the whole process. The old roots are kept so that
        // TearDown can put them back; otherwise this test's folders would stay allowed in the
        // tests that run after it.
        savedRoots_ = ccdConfig.localFileRoots;
        home_ = dir_.path() + "/home";
        download_ = dir_.path() + "/download";
        outside_ = dir_.path() + "/outside";
        // The folder outside_ is created like the others but never enters the roots, so a file
        // there exists and can still be refused. That separates a refusal from a file that is
        // merely missing.
        for (const std::string& d : {home_, download_ + "/A", outside_}) {
            std::filesystem::create_directories(d);
        }
        LocalServiceTest::SetUp();
        // After the engine read its configuration: the home folder and the
        // engine's own folders below the test folder.
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s:%s", home_.c_str(),
                 appData().c_str());
        SignIn();
    }

    void TearDown() override
    {
        // The roots are a plain character buffer written without a lock, so they are restored only
        // after the base fixture has finished its own teardown.
        LocalServiceTest::TearDown();
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", savedRoots_.c_str());
    }

    void SignIn()
    {
        Answer in = PostApps(AliceBody());
        ASSERT_EQ(200, in.status) << in.body;
        ASSERT_EQ(0, Cache_LockWrite());
        // Slot 0 is taken to be alice, who has just signed in. It may be changed only between the
        // write lock and the unlock.
        CachePlayer& user = ActivePlayerList[0];
        auto* details = user.cachedData.mutable_details();
        details->clear_datasets();
        for (auto [id, name] : {std::pair<uint64_t, const char*>{kVistrelDs, "Vistrel"}, {kDocDs, "Cloud Doc"}}) {
            rudiz::vsDirectory::DatasetDetail* d = details->add_datasets()->mutable_details();
            d->set_datasetid(id);
            d->set_datasetname(name);
            d->set_datasettype(rudiz::vsDirectory::USER);
            d->set_datasetlocation("<protocol>VCS</protocol>");
            d->set_clusterid(7);
            d->set_storageclusterhostname(std::string("www-c7.") + familysvc::InfraServices::kDefaultDomain);
            d->set_storageclusterport(443);
        }
        details->set_enable_clouddoc_sync(true);
        details->set_enable_index_syncdown(true);
        // The result is checked only after the unlock. An ASSERT here would return at once on
        // failure and leave the cache locked for writing.
        int added = user.add_camera_download_full_res_dir(download_, false, 0, 0, 0, 0);
        Cache_Unlock();
        ASSERT_EQ(0, added);

        VsdsSessionInfo session;
        // The session exists only once sign-in has succeeded, so the caller's identity is read
        // back from the cache rather than fixed in the test.
        ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
        familysvc::ProxyCaller caller;
        caller.userId = std::to_string(kAlice);
        // Printed as a signed number, so a handle with its top bit set appears with a minus sign.
        // The ticket is turned into Base64 text in the same way, because the caller's fields are
        // strings.
        caller.sessionHandle = std::to_string((int64_t)session.sessionHandle);
        caller.serviceTicket = familysvc::Base64(session.serviceTicket);
        caller.deviceId = std::to_string(HttpSvc_Utils_GetLocalDeviceId());
        proxy_->SetCaller(caller);
    }

    // Adds both the local credential and the session to the request, so the answer comes from the
    // handler under test and not from the caller check in front of it.
    Answer Send(const std::string& method, const std::string& uri, const std::string& body = "")
    {
        return Exchange(Request(method, uri, Local() + Session(), body));
    }

    // A backup-stream row through the download engine's own operation.
    static void AddItem(uint64_t compId, const std::string& title, const std::string& album, uint64_t fileType,
                        const std::string& identifier = "", const std::string& lpath = "", uint64_t origCompId = 0,
                        const std::string& name = "")
    {
        VistrelItemRow row;
        row.compId = compId;
        // Without a name, comp id 303 becomes photos/303.jpg. Tests that call CachePath must pass
        // this same name, or they write the cached copy where the service does not look.
        row.name = name.empty() ? "photos/" + std::to_string(compId) + ".jpg" : name;
        // The revision turns up again in the storage request for a delete, as revision=1.
        row.rev = 1;
        // Ties a low-resolution row (file type 1) to the comp id of its full-resolution row (file
        // type 0); zero means no such tie.
        row.origCompId = origCompId;
        row.originDev = 99;
        row.identifier = identifier;
        row.title = title;
        row.albumName = album;
        row.fileType = fileType;
        // Fixed, whatever the file really holds. The text ident402 has 8 bytes, and the file test
        // expects a Content-Length of 8, so the length must come from the file and not from this
        // column.
        row.fileSize = 9;
        row.takenTime = 1700000000;
        row.lpath = lpath;
        uint64_t rowId = 0;
        bool bySyncUp = false;
        // On failure this leaves AddItem only; the calling test goes on without the row.
        ASSERT_EQ(0, SyncDown_AddVistrelItem(row, rowId, bySyncUp));
    }

    // Counts the rows with a comp id, which is bound as a value and not written into the SQL.
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    static size_t RowsOf(uint64_t compId)
    {
        DbQueryCondition condition;
        condition.sql = "comp_id=?";
        condition.values.push_back((int64_t)compId);
        std::vector<VistrelItem> items;
        EXPECT_EQ(0, SyncDown_QueryVistrelItemsInternal(condition, DbOrder(), items));
        return items.size();
    }

    // Waits (generously) for the engine's next cycles to carry out deletions.
    static bool WaitRowsGone(uint64_t compId)
    {
        // At most 1200 rounds of 50 ms, so about 60 seconds besides the queries, but it ends as
        // soon as the rows are gone. The query after the loop decides the result, so a deletion
        // during the last sleep still counts.
        for (int i = 0; i < 1200 && RowsOf(compId) != 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return RowsOf(compId) == 0;
    }

    // The cached copy's place for an item.
    static std::string CachePath(uint64_t compId, uint64_t type, const std::string& name)
    {
        std::string relative;
        EXPECT_TRUE(SyncDown_FormDoDCachePath(kVistrelDs, compId, type, name, relative));
        char dir[1024];
        CCDStorage_GetUserSyncDownDir(kAlice, sizeof(dir), dir);
        // The two parts are joined without a separator, so the slash between them has to come from
        // one of the parts.
        return std::string(dir) + relative;
    }

    // Creates the parent folders first, since a cached copy may belong in a folder that nothing
    // has made yet.
    static void Write(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(path, content));
    }

    // The target of the last stand-in request since `from` whose path starts
    // with prefix (empty when none).
    static std::string LastTarget(size_t from, const std::string& prefix)
    {
        // The caller takes requestCount() before its own request and passes it as the start, so
        // requests from sign-in or from earlier cases are not mistaken for the one being checked.
        std::vector<familysvc::Request> all = standIn_->server.requests();
        std::string last;
        for (size_t i = from; i < all.size(); i++) {
            if (all[i].target.compare(0, prefix.size(), prefix) == 0) {
                last = all[i].target;
            }
        }
        return last;
    }

    // Listed in localFileRoots: files here may be named as an identifier or as a document to
    // upload.
    std::string home_;
    // Registered as alice's camera download folder, which is what makes an lpath below it
    // acceptable.
    std::string download_;
    std::string outside_;
    std::string savedRoots_;
    // On the test's stand-in; its routes stay in the server's table, so it
    // goes after the server.
    std::unique_ptr<familysvc::StorageProxyServices> proxy_;
};

// Runs three faulty callers against each prefix: without the local credential (401), with a
// session made from "x" (401), and with no session at all (400). The unchanged request count shows
// that each was turned away before anything was asked of the storage.
TEST_F(PhotoDocsTest, EveryPrefixChecksTheCallerFirst)
{
    for (const char* uri : {"/vistrel/fileinfo/?albumname=A&type=0", "/vistrel/file/a.jpg?compId=1&type=0",
                            "/clouddoc/dir", "/clouddoc/async"}) {
        SCOPED_TRACE(uri);
        size_t before = standIn_->server.requestCount();
        EXPECT_EQ(401, Exchange(Request("GET", uri, Session())).status);
        EXPECT_EQ(401, Exchange(Request("GET", uri, Local() + Session("x"))).status);
        EXPECT_EQ(400, Exchange(Request("GET", uri, Local())).status);
        EXPECT_EQ(before, standIn_->server.requestCount());
    }
}

TEST_F(PhotoDocsTest, AlbumListsMatchValuesLiterallyAndAreValidJson)
{
    // Both values hold a single quote, double quotes, an ampersand and a slash, so an error in
    // quoting for SQL, JSON or the URI shows up as a wrong or unreadable list.
    const std::string album = "Al'b \"u\"&m/x";
    const std::string title = "o'k \"q\"&a/b.jpg";
    // Rows 301 and 302 share title and album and differ in type, so a filter that ignored the type
    // would list the photo twice. Row 304 must stay out of each list because its album differs.
    AddItem(301, title, album, 0);
    AddItem(302, title, album, 1, "", "", 301);
    AddItem(303, "second.jpg", album, 0);
    AddItem(304, "third.jpg", "Other", 0);

    // A missing parameter gets exactly one answer (after which a 400 ends
    // the connection).
    for (auto [query, body] : {std::pair<const char*, const char*>{"?albumname=A", "type"}, {"/?type=0", "albumname"}}) {
        Client c(port_);
        ASSERT_TRUE(c.Send(Request("GET", std::string("/vistrel/fileinfo") + query, Local() + Session())));
        Answer a = c.Next();
        EXPECT_EQ(400, a.status);
        EXPECT_EQ(std::string("{\"errMsg\": \"query parameter: ") + body + " is required.\"}", a.body);
        EXPECT_EQ("", c.UntilClose());
    }

    EXPECT_EQ(405, Send("POST", "/vistrel/fileinfo/?albumname=A&type=0").status);
    // An album nobody has is no error: the answer is 200 with an empty list.
    Answer empty = Send("GET", "/vistrel/fileinfo/?albumname=None&type=0");
    EXPECT_EQ(200, empty.status);
    EXPECT_EQ("{\"PhotoList\":[], \"numOfPhotos\":0}", empty.body);

    struct Case {
        std::string uri;
        std::vector<std::string> titles;
    };
    // With type 0 the album holds rows 301 and 303, in that order; adding the title narrows it to
    // 301, and type 1 finds 302. In the last two cases the value contains an OR condition. Pasted
    // into the SQL it would match rows; taken literally it matches none, so the list must be
    // empty.
    const Case cases[] = {
        {"/vistrel/fileinfo/?albumname=" + Enc(album) + "&type=0", {title, "second.jpg"}},
        {"/vistrel/fileinfo/" + Enc(title) + "?albumname=" + Enc(album) + "&type=0", {title}},
        {"/vistrel/fileinfo/?albumname=" + Enc(album) + "&type=1", {title}},
        {"/vistrel/fileinfo/?albumname=" + Enc("x' OR '1'='1") + "&type=0", {}},
        {"/vistrel/fileinfo/?albumname=" + Enc(album) + "&type=" + Enc("0' OR '1'='1"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Answer a = Send("GET", c.uri);
        ASSERT_EQ(200, a.status);
        // Parsing without exceptions turns bad JSON into a discarded value that the next check can
        // report with its text. The ordered variant keeps the members as they were sent, which the
        // comparison of their order below depends on.
        nlohmann::ordered_json list = nlohmann::ordered_json::parse(a.body, nullptr, false);
        ASSERT_FALSE(list.is_discarded()) << a.body;
        ASSERT_EQ(c.titles.size(), list["numOfPhotos"].get<size_t>());
        for (size_t i = 0; i < c.titles.size(); i++) {
            const auto& item = list["PhotoList"][i];
            EXPECT_EQ(c.titles[i], item["title"]);
            EXPECT_EQ(album, item["albumname"]);
            std::vector<std::string> members;
            for (const auto& m : item.items()) {
                members.push_back(m.key());
            }
            // The last member's name depends on the type: low_res_url for type 1, full_res_url for
            // type 0.
            const bool low = c.uri.find("type=1") != std::string::npos;
            EXPECT_EQ((std::vector<std::string>{"name", "originDevice", "identifier", "title", "albumname",
                                                "date_time", "file_size", low ? "low_res_url" : "full_res_url"}),
                      members);
        }
    }
    // The layout: a blank after the name's comma and between items only.
    Answer one = Send("GET", "/vistrel/fileinfo/second.jpg?albumname=" + Enc(album) + "&type=0");
    // Position 0 means that the body starts with this text. The parsed checks above cannot see
    // blanks, so the exact layout is compared here.
    EXPECT_EQ(0u, one.body.find("{\"PhotoList\":[{\"name\":\"photos/303.jpg\", \"originDevice\":99,\"identifier\":\"\","))
        << one.body;
}

// Sets up one row for each way a photo can be found, with different text in each file, so the body
// alone tells which source was used. The order is cached copy, identifier, lpath, then a download
// from the storage.
TEST_F(PhotoDocsTest, AFileComesFromTheFirstLocalSourceThatPassesTheCheck)
{
    // cached copy first, even with an identifier present
    AddItem(401, "c.jpg", "A", 0, home_ + "/i401.jpg");
    Write(CachePath(401, 0, "photos/401.jpg"), "cached401");
    Write(home_ + "/i401.jpg", "ident401");
    // the identifier, by its extension's type in any case
    AddItem(402, "i.JPG", "A", 0, home_ + "/i402.JPG", download_ + "/A/l402.jpg");
    Write(home_ + "/i402.JPG", "ident402");
    Write(download_ + "/A/l402.jpg", "lpath402");
    // an identifier outside the client folders is skipped for the lpath
    AddItem(403, "l.jpg", "A", 0, outside_ + "/o403.jpg", download_ + "/A/l403.jpg");
    Write(outside_ + "/o403.jpg", "outside403");
    Write(download_ + "/A/l403.jpg", "lpath403");
    // an lpath that is a link out of its folder is skipped: on demand
    const uint64_t remote = proxy_->AddFile(kVistrelDs, "photos/A/x.jpg", "remote404");
    // The row takes the id and name the storage gave the file, since a download has to ask for
    // exactly that file. The identifier names nothing and the lpath is a link to outside_, so both
    // local sources drop out and remote404 is expected instead of outside404.
    AddItem(remote, "x.jpg", "A", 0, home_ + "/missing.jpg", download_ + "/A/link.jpg", 0, "photos/A/x.jpg");
    Write(outside_ + "/o404.jpg", "outside404");
    ASSERT_EQ(0, symlink((outside_ + "/o404.jpg").c_str(), (download_ + "/A/link.jpg").c_str()));
    // a low-resolution item found by its full-resolution comp id
    AddItem(405, "c.jpg", "A", 1, home_ + "/low405.jpg", "", 401);
    Write(home_ + "/low405.jpg", "low405");
    // an lpath in the storage root is no download folder
    AddItem(406, "s.jpg", "A", 0, "", appData() + "/cc/iotk");

    struct Case {
        std::string uri;
        int status;
        std::string body;
        std::string type;
    };
    const std::string r = std::to_string(remote);
    // The fifth case asks for comp id 401 with type 1 and gets row 405 through its original comp
    // id. After it come the refusals: a title that does not fit the row, a missing comp id, a
    // missing type, a missing title, and an unknown word after the prefix.
    const Case cases[] = {
        {"/vistrel/file/c.jpg?compId=401&type=0", 200, "cached401", "image/jpeg"},
        {"/vistrel/file/i.JPG?compId=402&type=0", 200, "ident402", "image/jpeg"},
        {"/vistrel/file/l.jpg?compId=403&type=0", 200, "lpath403", "image/jpeg"},
        {"/vistrel/file/x.jpg?compId=" + r + "&type=0", 200, "remote404", "image/jpeg"},
        {"/vistrel/file/c.jpg?compId=401&type=1", 200, "low405", "image/jpeg"},
        {"/vistrel/file/other.jpg?compId=401&type=0", 400, "", ""},
        {"/vistrel/file/c.jpg?type=0", 400, "", ""},
        {"/vistrel/file/c.jpg?compId=401", 400, "", ""},
        {"/vistrel/file/?compId=401&type=0", 400, "", ""},
        {"/vistrel/nothing/c.jpg?compId=401&type=0", 400, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Answer a = Send("GET", c.uri);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.body, a.body);
        // An empty type marks a refused case, for which the headers are not looked at.
        if (!c.type.empty()) {
            EXPECT_EQ(c.type, a.headers["Content-Type"]);
            EXPECT_EQ(std::to_string(c.body.size()), a.headers["Content-Length"]);
        }
    }
    EXPECT_EQ(400, Send("PUT", "/vistrel/file/c.jpg?compId=401&type=0").status);
    // The storage-root lpath is refused and the on-demand download finds
    // nothing for it: no byte of the credential goes out.
    Answer s = Send("GET", "/vistrel/file/s.jpg?compId=406&type=0");
    // The status is left open on purpose; what counts is that the local credential does not appear
    // in the body.
    EXPECT_EQ(std::string::npos, s.body.find(local_));
}

// The client's end of an in-memory exchange that cuts the served file down
// once the reply has begun.
class CuttingOutput : public OutStream {
public:
    explicit CuttingOutput(std::string path) : path_(std::move(path)) {}
    // Shortens the file before it takes the first bytes, when the service has already begun its
    // reply. Each write is reported as complete, so a failure of the exchange has to come from the
    // file and not from this end.
    ssize_t Write(const char* buf, size_t len) override
    {
        if (!cut_) {
            cut_ = true;
            EXPECT_EQ(0, truncate(path_.c_str(), 1000));
        }
        written_.append(buf, len);
        return (ssize_t)len;
    }
    // Together with the next method this keeps the client present throughout, so the service
    // cannot end early because its output was stopped.
    void StopIo() override {}
    bool IsIoStopped() override { return false; }

private:
    std::string path_;
    bool cut_ = false;
    std::string written_;
};

// Calls Dispatch directly with in-memory streams, so its return value can be seen. Once the header
// is out, an error status can no longer be sent; the only honest ending is a non-zero result and
// fewer bytes than the full file.
TEST_F(PhotoDocsTest, ACachedCopyThatFailsAfterTheHeaderEndsTheConnection)
{
    AddItem(411, "big.jpg", "A", 0);
    const std::string cached = CachePath(411, 0, "photos/411.jpg");
    // The file must be larger than what the service reads before its first write; otherwise
    // cutting it to 1000 bytes would come too late to be noticed.
    Write(cached, std::string(300000, 'x'));
    InStringStream in(Request("GET", "/vistrel/file/big.jpg?compId=411&type=0", Local() + Session()));
    CuttingOutput out(cached);
    HttpStringStream hs(&in, &out);
    hs.SetUserId(kAlice); // as the connection's thread does
    EXPECT_NE(0, HttpSvc::Ccd::Dispatch(&hs));
    EXPECT_LT(hs.GetBytesOut(), 300000u);
}

TEST_F(PhotoDocsTest, ADeleteGoesToTheStorageEncodedAndRemovesOnlyThatPhoto)
{
    const std::string album = "Al'b &/x";
    const std::string title = "d'q\"&/1.jpg";
    // Row 501 has the awkward characters. Rows 502 and 503 have the same title and album and
    // differ only in comp id, so a delete by name would take both. Rows 504 and 505 are the full
    // and low resolution of one photo.
    AddItem(501, title, album, 0);
    proxy_->AddFile(kVistrelDs, "photos/" + album + "/" + title, "photo");
    AddItem(502, "same.jpg", "A", 0);
    AddItem(503, "same.jpg", "A", 0);
    AddItem(504, "gone.jpg", "A", 0);
    AddItem(505, "gone.jpg", "A", 1, "", "", 504);

    // A refusal that still counts as a delete: with this status code header, the storage's 400
    // becomes a 200 for the client and the row is removed.
    familysvc::Reply withCode;
    withCode.status = 400;
    withCode.body = "already gone";
    withCode.headers.push_back({"x-vq-status-code", "5316"});
    // A reply that breaks off before its end. The client gets 502 and the row has to stay, because
    // the outcome at the storage is unknown.
    familysvc::Reply cut;
    cut.body = "never complete";
    cut.cutAfter = 2;

    size_t before = standIn_->server.requestCount();
    // Row 504 has no file at the storage, whose 404 and text reach the client. The row is kept, as
    // the count at the end confirms.
    Answer notFound = Send("DELETE", "/vistrel/file/gone.jpg?compId=504");
    EXPECT_EQ(404, notFound.status);
    EXPECT_EQ("no such file", notFound.body);
    proxy_->ScriptRoute("DELETE", "file", cut);
    EXPECT_EQ(502, Send("DELETE", "/vistrel/file/gone.jpg?compId=504").status);
    // A low-resolution row cannot be deleted by its own comp id, and a delete without a comp id is
    // refused as well.
    EXPECT_EQ(400, Send("DELETE", "/vistrel/file/gone.jpg?compId=505").status);
    EXPECT_EQ(400, Send("DELETE", "/vistrel/file/gone.jpg").status);

    Answer deleted = Send("DELETE", "/vistrel/file/" + Enc(title) + "?compId=501");
    EXPECT_EQ(200, deleted.status);
    EXPECT_EQ("", deleted.body);
    EXPECT_EQ("text/plain", deleted.headers["Content-Type"]);
    // The path is built from album and title, not from the row's name photos/501.jpg. A slash
    // inside either one becomes %2F, while the slashes between the parts stay plain; otherwise the
    // storage would see additional folders.
    EXPECT_EQ("/vcs/file/" + kVistrel + "/photos/Al%27b%20%26%2Fx/d%27q%22%26%2F1.jpg?compId=501&revision=1",
              LastTarget(before, "/vcs/file/" + kVistrel + "/photos/Al"));
    EXPECT_FALSE(proxy_->Exists(kVistrelDs, "photos/" + album + "/" + title));

    proxy_->ScriptRoute("DELETE", "file", withCode);
    EXPECT_EQ(200, Send("DELETE", "/vistrel/file/same.jpg?compId=502").status);

    // The client has its answer before the engine removes the row, so the test has to wait. The
    // rows that must survive are counted only afterwards, when the engine has demonstrably carried
    // out deletions.
    EXPECT_TRUE(WaitRowsGone(501));
    EXPECT_TRUE(WaitRowsGone(502));
    EXPECT_EQ(1u, RowsOf(503));
    EXPECT_EQ(1u, RowsOf(504));
    EXPECT_EQ(1u, RowsOf(505));
}

// Each case names a client request, its answer and the storage request it should turn into.
TEST_F(PhotoDocsTest, DocumentRequestsBecomeTheStorageRequestsOfTheirTable)
{
    const uint64_t doc = proxy_->AddFile(kDocDs, "a.txt", "doc text");
    const std::string id = std::to_string(doc);
    struct Case {
        std::string method;
        std::string uri;
        int status;
        std::string body;   // expected, when not empty
        std::string target; // the last /vcs/ target; empty: nothing reached the storage
    };
    // The cases share one storage and depend on their order: a.txt is read first, then moved to
    // b.txt, then b.txt is deleted. In the first case the path after dir is dropped, index=0 is
    // kept and prefixServiceName is added. Reading a file ends with an accessinfo request as the
    // last one below /vcs/, although the body is the document's text. Deletes carry no
    // prefixServiceName.
    const Case cases[] = {
        {"GET", "/clouddoc/dir/anything?index=0", 200, "", "/vcs/dir/" + kDoc + "/?index=0&prefixServiceName=clouddoc"},
        {"GET", "/clouddoc/dir", 200, "", "/vcs/dir/" + kDoc + "/?prefixServiceName=clouddoc"},
        {"POST", "/clouddoc/dir", 405, "", ""},
        {"GET", "/clouddoc/preview/a.jpg?compId=7", 404, "", "/vcs/preview/a.jpg?compId=7"},
        {"GET", "/clouddoc/preview/a.jpg", 400, "", ""},
        {"GET", "/clouddoc/filemetadata/a.txt?compId=" + id, 200, "",
         "/vcs/filemetadata/" + kDoc + "/a.txt?compId=" + id + "&prefixServiceName=clouddoc"},
        {"GET", "/clouddoc/file/a.txt?compId=" + id, 400, "", ""},
        {"GET", "/clouddoc/file/a.txt?compId=" + id + "&revision=0", 400, "", ""},
        {"GET", "/clouddoc/file/a.txt?compId=" + id + "&revision=1", 200, "doc text",
         "/vcs/accessinfo/" + kDoc + "/a.txt?compId=" + id + "&revision=1&method=GET"},
        {"GET", "/clouddoc/file/a%2Ftxt?compId=" + id + "&revision=1", 400, "", ""},
        {"GET", "/clouddoc/file/a%00.txt?compId=" + id + "&revision=1", 400, "", ""},
        {"DELETE", "/clouddoc/file/a.txt?compId=0", 400, "", ""},
        {"DELETE", "/clouddoc/file/a.txt", 400, "", ""},
        {"PUT", "/clouddoc/file/a.txt?compId=" + id, 400, "", ""},
        {"GET", "/clouddoc/conflict/x?compId=1", 200, "{\"conflict\":false}", ""},
        {"GET", "/clouddoc/conflict/x", 400, "", ""},
        {"POST", "/clouddoc/file/b.txt?compId=" + id + "&moveFrom=a.txt", 200, "",
         "/vcs/filemetadata/" + kDoc + "/b.txt?compId=" + id + "&moveFrom=a.txt&prefixServiceName=clouddoc"},
        {"DELETE", "/clouddoc/file/q%3Fx.txt?compId=3", 404, "", "/vcs/file/" + kDoc + "/q%3Fx.txt?compId=3"},
        {"DELETE", "/clouddoc/file/b.txt?compId=" + id, 200, "", "/vcs/file/" + kDoc + "/b.txt?compId=" + id},
        {"POST", "/clouddoc/copyback", 200, "{\"numOfRequests\":1}", ""},
        {"GET", "/clouddoc/copyback", 405, "", ""},
        {"GET", "/clouddoc/nothing", 400, "", ""},
        // A name that is not a plain one never reaches the storage, where
        // its dots would lead into another dataset.
        {"DELETE", "/clouddoc/file/../1002/a.txt?compId=3", 400, "", ""},
        {"DELETE", "/clouddoc/file/%2e%2e/1002/a.txt?compId=3", 400, "", ""},
        {"GET", "/clouddoc/file/x/%2E%2E/a.txt?compId=" + id + "&revision=1", 400, "", ""},
        {"GET", "/clouddoc/filemetadata/./a.txt?compId=" + id, 400, "", ""},
        {"GET", "/clouddoc/preview/%2e/../a.jpg?compId=7", 400, "", ""},
        {"POST", "/clouddoc/file/../b.txt?compId=" + id + "&moveFrom=a.txt", 400, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        // Counted anew for each case, so an empty expected target really demands that this request
        // sent nothing below /vcs/.
        size_t before = standIn_->server.requestCount();
        Answer a = Send(c.method, c.uri);
        EXPECT_EQ(c.status, a.status) << a.body;
        if (!c.body.empty()) {
            EXPECT_EQ(c.body, a.body);
        }
        EXPECT_EQ(c.target, LastTarget(before, "/vcs/"));
    }
    // The move took away the first name and the delete the second, so neither may be left.
    EXPECT_FALSE(proxy_->Exists(kDocDs, "a.txt"));
    EXPECT_FALSE(proxy_->Exists(kDocDs, "b.txt"));
    // The document download engine off: the change cannot be taken.
    ASSERT_EQ(0, DocSyncDown_Stop(0));
    EXPECT_EQ(503, Send("POST", "/clouddoc/copyback").status);
}

// The same copyback request is answered with 200 while the dataset is active. Here the sole
// document dataset is suspended, which leaves none to work on, and the answer is 500.
TEST_F(PhotoDocsTest, CopybackPassesOverASuspendedDocumentDataset)
{
    ASSERT_EQ(0, Cache_LockWrite());
    // Changed directly in the cached details, under the write lock. Nothing between lock and
    // unlock may return early, or the cache would stay locked.
    for (auto& d : *ActivePlayerList[0].cachedData.mutable_details()->mutable_datasets()) {
        if (d.details().datasetname() == "Cloud Doc") {
            d.mutable_details()->set_suspendedflag(true);
        }
    }
    Cache_Unlock();
    EXPECT_EQ(500, Send("POST", "/clouddoc/copyback").status);
}

TEST_F(PhotoDocsTest, QueuedDocumentRequestsAreCheckedAndFilledFromTheBody)
{
    const std::string doc = home_ + "/doc.txt";
    const std::string preview = home_ + "/prev.jpg";
    Write(doc, "content");
    Write(preview, "preview");
    // Starts from a valid upload and lets the case add or replace members: passing contentPath
    // overrides the default, passing revision adds to it. So each refused body built here differs
    // from a good one only in the members shown.
    auto body = [&](nlohmann::json extra) {
        nlohmann::json b = {{"name", "/d.txt"}, {"contentPath", doc}};
        b.update(extra);
        return b.dump();
    };
    struct Case {
        std::string body;
        int status;
        std::string errMsg; // when not empty
    };
    // The first five are accepted, and their order is relied on when the list is read below. A
    // missing file gives 404, with one message per missing file joined together, while a forbidden
    // path gives 400. The folder of appData() is among the configured roots, yet its cc/iotk is
    // still refused. Zero is no valid revision, base revision or comp id, and a comp id must be a
    // number, not "5".
    const Case cases[] = {
        {body(nlohmann::json::object()), 201, ""},
        {body({{"op", "upload"}, {"previewPath", preview}, {"revision", 4}, {"baseRevision", 9}}), 201, ""},
        {body({{"baseRevision", 9}, {"lastChanged", 77}, {"compId", 5}}), 201, ""},
        {R"({"op":"rename","name":"new.doc","moveFrom":"old.doc"})", 201, ""},
        {R"({"op":"delete","name":"gone.doc","compId":3})", 201, ""},
        {body({{"contentPath", "C:\\docs\\d.txt"}}), 400, ""},
        {body({{"previewPath", "C:\\p.jpg"}}), 400, ""},
        {body({{"contentPath", home_ + "/none.txt"}}), 404, "Can not find upload file. "},
        {body({{"contentPath", home_ + "/none.txt"}, {"previewPath", home_ + "/none.jpg"}}), 404,
         "Can not find upload file. Can not find preview file. "},
        {body({{"contentPath", "/etc/passwd"}}), 400, "Path not allowed. "},
        {body({{"contentPath", appData() + "/cc/iotk"}}), 400, "Path not allowed. "},
        {body({{"previewPath", appData() + "/cc/iotk"}}), 400, "Path not allowed. "},
        {body({{"revision", 0}}), 400, ""},
        {body({{"compId", 0}}), 400, ""},
        {body({{"baseRevision", 0}}), 400, ""},
        {body({{"compId", "5"}}), 400, ""},
        {body({{"op", "copy"}}), 400, ""},
        {R"({"op":"rename","name":"new.doc"})", 400, ""},
        {R"({"op":"delete"})", 400, ""},
        {R"({"name":"x"})", 400, ""},
        {"not json", 400, ""},
    };
    std::vector<uint64_t> queued;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Answer a = Send("POST", "/clouddoc/async", c.body);
        EXPECT_EQ(c.status, a.status) << a.body;
        if (!c.errMsg.empty()) {
            EXPECT_EQ(c.errMsg, nlohmann::json::parse(a.body, nullptr, false).value("errMsg", ""));
        }
        if (a.status == 201) {
            // The new request's id is given only in the Location header; the body stays empty.
            EXPECT_EQ("", a.body);
            const std::string location = a.headers["Location"];
            ASSERT_EQ(0u, location.find("/clouddoc/async/"));
            // The prefix /clouddoc/async/ is 16 characters long, so a location of
            // /clouddoc/async/12 yields 12.
            queued.push_back(std::stoull(location.substr(16)));
        }
    }
    Answer list = Send("GET", "/clouddoc/async");
    ASSERT_EQ(200, list.status);
    nlohmann::json l = nlohmann::json::parse(list.body);
    // Exactly the five accepted bodies are listed; the refused ones must have left nothing in the
    // queue.
    ASSERT_EQ(5u, l["numOfRequests"].get<size_t>());
    const auto& r = l["requestList"];
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(queued[i], r[i]["id"].get<uint64_t>());
        EXPECT_EQ(kAlice, r[i]["userId"].get<uint64_t>());
        EXPECT_EQ(kDocDs, r[i]["datasetId"].get<uint64_t>());
    }
    // The base revision has two possible sources. Request 0 gave neither, so the member is absent;
    // request 1 gave revision 4 and baseRevision 9, and revision wins; request 2 gave only
    // baseRevision, so 9 is used.
    EXPECT_FALSE(r[0].contains("baseRev"));
    EXPECT_EQ(4u, r[1]["baseRev"].get<uint64_t>());
    EXPECT_EQ(9u, r[2]["baseRev"].get<uint64_t>());
    EXPECT_EQ(77u, r[2]["lastChanged"].get<uint64_t>());
    EXPECT_EQ(5u, r[2]["compId"].get<uint64_t>());
    EXPECT_EQ("rename", r[3]["type"]);
    // A rename swaps the roles of the names: the body's moveFrom is listed as name, and the body's
    // name as newName.
    EXPECT_EQ("old.doc", r[3]["name"]);
    EXPECT_EQ("new.doc", r[3]["newName"]);
    EXPECT_EQ("delete", r[4]["type"]);
}

TEST_F(PhotoDocsTest, TheQueueShowsEachUserOnlyTheirOwnRequests)
{
    Write(home_ + "/doc.txt", "content");
    Answer mine = Send("POST", "/clouddoc/async",
                       nlohmann::json{{"name", "/d.txt"}, {"contentPath", home_ + "/doc.txt"}}.dump());
    ASSERT_EQ(201, mine.status);
    const std::string own = mine.headers["Location"].substr(16);

    // Another user's request in the same queue.
    char dir[1024];
    // The folder and the file name are joined without a separator, so the folder must end in a
    // slash.
    CCDStorage_GetDocPondraDir(sizeof(dir), dir);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((std::string(dir) + "db").c_str(), &db));
    // The service works on the same database, so this second connection waits up to 60 seconds for
    // a lock instead of failing at once.
    sqlite3_busy_timeout(db, 60000);
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db, "INSERT INTO request (uid, did, type, docname) VALUES (7, 9, 3, 'x/o')", 0, 0, 0));
    // The row id serves as the request id in the URIs below. SQLite keeps it per connection, so it
    // has to be read before the close.
    const std::string other = std::to_string(sqlite3_last_insert_rowid(db));
    sqlite3_close(db);

    Answer list = Send("GET", "/clouddoc/async");
    ASSERT_EQ(200, list.status);
    nlohmann::json l = nlohmann::json::parse(list.body);
    ASSERT_EQ(1u, l["numOfRequests"].get<size_t>());
    EXPECT_EQ(own, std::to_string(l["requestList"][0]["id"].get<uint64_t>()));

    // Another user's request is answered like one that does not exist, with the same 404 that
    // alice's own id gives after its deletion.
    EXPECT_EQ(404, Send("GET", "/clouddoc/async/" + other).status);
    EXPECT_EQ(400, Send("DELETE", "/clouddoc/async/" + other).status);
    EXPECT_EQ(200, Send("GET", "/clouddoc/async/" + own).status);
    // Anything after the id is refused, and so is a delete without an id, which therefore cannot
    // empty the whole queue.
    EXPECT_EQ(400, Send("GET", "/clouddoc/async/" + own + "/x").status);
    EXPECT_EQ(400, Send("DELETE", "/clouddoc/async").status);
    EXPECT_EQ(400, Send("PUT", "/clouddoc/async").status);
    EXPECT_EQ(200, Send("DELETE", "/clouddoc/async/" + own).status);
    EXPECT_EQ(404, Send("GET", "/clouddoc/async/" + own).status);
}

} // namespace
} // namespace photo_docs_test
