// The storage proxy against the storage stand-in over HTTPS: each test
// checks the whole request target the service received and what the
// caller gets back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VcsTransaction.h"
#include "ccd_json.h"
#include "docpondra_ticket.h"
#include "http_request.h"
#include "vcs_proxy.h"
#include "vcs_proxy_test_util.h"
#include "vpl_fs.h"

using namespace proxy_test;
using familysvc::Reply;
using familysvc::Request;

namespace {

const std::string kHandleText = "-7000000000000000001";
const std::string kTicketText = "dGlja2V0AP8QIGJ5dGVz";
const std::string kDeviceText = "9223372036854775927";
const std::string P = std::to_string(kPhotosId);

Reply withStatus(int status, const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    Reply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

uint64_t compIdOf(const std::string& answer)
{
    JSON_Node root;
    int64_t value = 0;
    if (JSON_Parse(answer, root) != 0 || JSON_getInt64(&root, "compId", value) != 0)
        return 0;
    return (uint64_t)value;
}

} // namespace

TEST_F(ProxyTest, DatasetsAreFoundByExactNameAndById)
{
    const std::string server = "127.0.0.1:" + std::to_string(server_->port());
    const struct {
        const char* name;
        int rv;
        uint64_t id;
        bool found;
    } cases[] = {
        {"Cloud Doc", 0, kCloudDocId, true},
        {"Photos", 0, kPhotosId, true},
        // A suspended dataset is reported, and its id still given.
        {"Old", -14182, kSuspendedId, true},
        {"Missing", -14174, 0, false},
        {"cloud doc", -14174, 0, false},
    };
    for (const auto& c : cases) {
        uint64_t id = 99;
        EXPECT_EQ(VCS_getDatasetID(kUserId, c.name, id), c.rv) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        std::string address = "stale";
        VCS_getServer(address, kUserId, c.name);
        EXPECT_EQ(address, c.found ? server : "") << c.name;
    }
    std::string address;
    VCS_getServer(address, kUserId, kPhotosId);
    EXPECT_EQ(address, server);
    VCS_getServer(address, kUserId, (uint64_t)5);
    EXPECT_EQ(address, "");
    // The cached list answered every time: no refresh was asked for.
    for (const ListCall& call : ListCalls()) {
        EXPECT_EQ(call.userId, kUserId);
        EXPECT_TRUE(call.skipRefresh);
    }
}

TEST_F(ProxyTest, TheListIsRefreshedOnlyWhenTheCacheCannotGiveOne)
{
    const struct {
        int first, second;
        int rv;
        std::vector<bool> skipFlags;
    } cases[] = {
        {0, 0, 0, {true}},
        {-14118, 0, 0, {true, false}},
        {-14118, -14129, -14129, {true, false}},
    };
    for (const auto& c : cases) {
        SetListResults(c.first, c.second);
        uint64_t id = 0;
        EXPECT_EQ(VCS_getDatasetID(kUserId, "Photos", id), c.rv);
        std::vector<bool> flags;
        for (const ListCall& call : ListCalls())
            flags.push_back(call.skipRefresh);
        EXPECT_EQ(flags, c.skipFlags) << c.first << " " << c.second;
    }
}

TEST(ProxyStatus, TranslationTable)
{
    const std::pair<int, int> cases[] = {{200, 0},      {204, 0},      {299, 0},      {401, -14179}, {500, -14179},
                                         {599, -14179}, {400, -14105}, {404, -14105}, {499, -14105}, {302, -14143},
                                         {100, -14143}, {600, -14143}, {0, -14143}};
    for (const auto& c : cases)
        EXPECT_EQ(translateHttpStatusCode(c.first), c.second) << c.first;
}

TEST_F(ProxyTest, CredentialsComeFromTheCacheOnlyWhenBothTextsAreEmpty)
{
    std::string handle = "x", ticket = "y";
    ASSERT_EQ(getCredential(kUserId, handle, ticket), 0);
    // A handle with the top bit set goes out signed.
    EXPECT_EQ(handle, kHandleText);
    EXPECT_EQ(ticket, kTicketText);

    handle = "x";
    ticket = "y";
    EXPECT_EQ(getCredential(999, handle, ticket), -1);
    EXPECT_EQ(handle, "");
    EXPECT_EQ(ticket, "");

    // Texts given by the caller go out as they are, an empty one left out.
    std::string answer;
    int status = -1;
    EXPECT_EQ(VCSdeleteFile(kUserId, "-5", "", "Notes/a.txt?compId=1", answer, status), -14179);
    EXPECT_EQ(status, 401);
    auto sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-vq-sessionHandle"), "-5");
    EXPECT_EQ(sent[0].headers.count("x-vq-serviceticket"), 0u);
    EXPECT_EQ(sent[0].header("X-vq-userId"), std::to_string(kUserId));
    EXPECT_EQ(sent[0].header("X-vq-deviceId"), kDeviceText);

    // A user whose ticket is empty: nothing is sent for any operation.
    SetSession(42, "");
    status = -1;
    EXPECT_EQ(VCSdeleteFile(kUserId, "", "", "Notes/a.txt", answer, status), -1);
    EXPECT_EQ(VCSmoveFile(kUserId, "", "", "Notes/a.txt", answer, status), -1);
    EXPECT_EQ(status, -1);
    std::string url;
    std::vector<std::string> names, values;
    EXPECT_EQ(VCSgetAccessInfoForFile(kUserId, kPhotosId, "", "", "GET", "a", "", url, names, values, ""), -1);
    EXPECT_EQ(VCSreadFile_helper(kUserId, "", "", 1, "/vcs/file/" + P + "/a", answer), -1);
    EXPECT_EQ(VCSgetDatasetChanges(kUserId, "", "", kPhotosId, 0, 0, 0, status, answer), -1);
    EXPECT_TRUE(TakeRequests().empty());
    // The caller's own texts still work without the cache.
    EXPECT_EQ(
        VCSreadFile_helper(kUserId, kPhotosId, kHandleText, kTicketText, 1, "/vcs/x/" + P + "/a", nullptr, answer),
        -14105);
    EXPECT_EQ(TakeRequests().size(), 1u);
}

TEST_F(ProxyTest, MetadataReadRewritesTheLocalUri)
{
    uint64_t photo = proxy_->AddFile(kPhotosId, "Photos/a.jpg", "abc");
    uint64_t note = proxy_->AddFile(kCloudDocId, "Notes/a.txt", "n");
    proxy_->AddFile(kCloudDocId, "a.txt", "x");
    const struct {
        std::string uri;
        int rv;
        std::string target; // empty: nothing may be sent
        uint64_t compId;
    } cases[] = {
        {"/vcs/filemetadata/" + P + "/Photos/a.jpg?compId=9", 0, "/vcs/filemetadata/" + P + "/Photos/a.jpg?compId=9",
         photo},
        {"/vcs/file/" + P + "/Photos/a.jpg", 0, "/vcs/filemetadata/" + P + "/Photos/a.jpg", photo},
        {"/clouddoc/file/Notes/a.txt", 0, "/vcs/filemetadata/77/Notes/a.txt?prefixServiceName=clouddoc", note},
        {"/clouddoc/file/a.txt?x=1", 0, "/vcs/filemetadata/77/a.txt?x=1&prefixServiceName=clouddoc", 0},
        {"/vcs/file/" + P + "/Photos/b.jpg", -14105, "/vcs/filemetadata/" + P + "/Photos/b.jpg", 0},
        {"/clouddoc/file", -1, "", 0},
        {"/vcs/file/", -1, "", 0},
        {"/vcs/file", -1, "", 0},
        {"/photos/" + P + "/a.jpg", -1, "", 0},
        // Dot segments would be folded into another path on the way out.
        {"/vcs/file/" + P + "/Photos/../../accessinfo/1/x", -1, "", 0},
        {"/vcs/file/" + P + "/Photos/a b.jpg", -1, "", 0},
    };
    for (const auto& c : cases) {
        std::string answer;
        EXPECT_EQ(VCSreadFile_helper(kUserId, "", "", 5, c.uri, answer), c.rv) << c.uri;
        auto sent = TakeRequests();
        if (c.target.empty()) {
            EXPECT_TRUE(sent.empty()) << c.uri;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.uri;
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, c.target);
        if (c.compId != 0) {
            EXPECT_EQ(compIdOf(answer), c.compId) << c.uri;
        }
    }

    // A dataset id that no owned dataset has leaves the address empty: the
    // request object refuses the URL and nothing reaches a server.
    std::string answer;
    int rv = VCSreadFile_helper(kUserId, "", "", 5, "/vcs/file/abc/x", answer);
    EXPECT_LT(rv, 0);
    EXPECT_NE(rv, -1);
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(ProxyTest, DeleteAndMoveWorkOnTheCloudDocDataset)
{
    proxy_->AddFile(kCloudDocId, "Notes/a.txt", "n");
    std::string answer;
    int status = -1;
    EXPECT_EQ(VCSdeleteFile(kUserId, "", "", "Notes/a.txt?compId=5&revision=3", answer, status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "Notes/a.txt"));
    auto sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].target, "/vcs/file/77/Notes/a.txt?compId=5&revision=3");
    EXPECT_EQ(sent[0].header("X-vq-sessionHandle"), kHandleText);
    EXPECT_EQ(sent[0].header("X-vq-serviceTicket"), kTicketText);

    // The answer of a refused request still reaches the caller.
    EXPECT_EQ(VCSdeleteFile(kUserId, "", "", "Notes/a.txt?compId=5", answer, status), -14105);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(answer, "no such file");
    TakeRequests();

    uint64_t comp = proxy_->AddFile(kCloudDocId, "Notes/a.txt", "n");
    EXPECT_EQ(VCSmoveFile(kUserId, "", "", "Notes/b.txt?moveFrom=Notes/a.txt&compId=5", answer, status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(compIdOf(answer), comp);
    EXPECT_TRUE(proxy_->Exists(kCloudDocId, "Notes/b.txt"));
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "Notes/a.txt"));
    sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target,
              "/vcs/filemetadata/77/Notes/b.txt?moveFrom=Notes/a.txt&compId=5&prefixServiceName=clouddoc");
    EXPECT_EQ(sent[0].body, "{\"updateDevice\":" + kDeviceText + "}");
    EXPECT_EQ(0u, sent[0].headers.count("content-type"));

    const std::pair<std::string, std::string> moveTargets[] = {
        {"", "/vcs/filemetadata/77/?prefixServiceName=clouddoc"},
        // Without a query of its own the parameter starts one.
        {"Notes/c.txt", "/vcs/filemetadata/77/Notes/c.txt?prefixServiceName=clouddoc"},
    };
    for (const auto& m : moveTargets) {
        VCSmoveFile(kUserId, "", "", m.first, answer, status);
        sent = TakeRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, m.second);
    }

    // A suspended cloud-document dataset: nothing is sent.
    SetDatasets(true);
    status = -1;
    EXPECT_EQ(VCSdeleteFile(kUserId, "", "", "Notes/b.txt", answer, status), -14182);
    EXPECT_EQ(VCSmoveFile(kUserId, "", "", "Notes/c.txt?moveFrom=Notes/b.txt", answer, status), -14182);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(ProxyTest, AccessInfoRequestsAndAnswers)
{
    proxy_->AddFile(kCloudDocId, "Notes/a.txt", "n");
    const struct {
        const char* category;
        const char* version;
        const char* method;
        const char* path;
        const char* contentType;
        const char* target;
    } cases[] = {
        {"", "", "PUT", "", "text/plain", "/vcs/accessinfo/77/?method=PUT"},
        {"", "", "GET", "Notes/a.txt?compId=5", "", "/vcs/accessinfo/77/Notes/a.txt?compId=5&method=GET"},
        {"", "", "GET", "Notes/a.txt", "", "/vcs/accessinfo/77/Notes/a.txt?method=GET"},
        {"dd", "3", "PUT", "", "", "/vcs/dd/accessinfo/77/?method=PUT"},
        {"dd", "", "PUT", "", "", "/vcs/dd/accessinfo/77/?method=PUT"},
    };
    for (const auto& c : cases) {
        std::string url;
        std::vector<std::string> names, values;
        EXPECT_EQ(VCSgetAccessInfo(kUserId, kCloudDocId, "", "", c.method, c.path, c.contentType, c.category, c.version,
                                   url, names, values, "loc"),
                  0)
            << c.target;
        EXPECT_EQ(url.rfind(Base() + "/vqr/px/", 0), 0u) << url;
        EXPECT_EQ(names, (std::vector<std::string>{"x-px-token", "x-px-location"}));
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[1], "loopback");
        auto sent = TakeRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(sent[0].header("contentType"), c.contentType);
        EXPECT_EQ(sent[0].header("X-vq-version"), c.version);
    }

    const struct {
        Reply reply;
        int rv;
        std::vector<std::string> names, values;
    } answers[] = {
        {withStatus(500, "", {{"x-vq-status-code", "2022"}}), -32022, {}, {}},
        // A code that maps to no failure leaves the status to decide.
        {withStatus(403, "{}", {{"x-vq-status-code", "0"}}), -14105, {}, {}},
        {withStatus(500, "", {{"x-vq-status-code", "99999"}}), -9605, {}, {}},
        {withStatus(500, ""), -14179, {}, {}},
        {withStatus(200, "{\"accessUrl\":\"u\"}"), -1, {}, {}},
        {withStatus(200, "{\"accessUrl\":5,\"header\":{}}"), -1, {}, {}},
        {withStatus(204, ""), -1, {}, {}},
        {withStatus(200, "{\"accessUrl\":\"u\",\"header\":{\"A\":\"1\",\"B\":\"2\"}}"), 0, {"A", "B"}, {"1", "2"}},
        {withStatus(200, "{\"accessUrl\":\"u\",\"header\":{\"A\":1,\"B\":\"2\"}}"), 0, {"B"}, {"2"}},
    };
    for (const auto& a : answers) {
        proxy_->ScriptNext(a.reply);
        std::string url = "kept";
        std::vector<std::string> names, values;
        EXPECT_EQ(
            VCSgetAccessInfoForFile(kUserId, kCloudDocId, "", "", "GET", "Notes/a.txt", "", url, names, values, ""),
            a.rv)
            << a.reply.status << " " << a.reply.body;
        EXPECT_EQ(names, a.names);
        EXPECT_EQ(values, a.values);
        if (a.names.empty() && a.rv != 0) {
            EXPECT_EQ(url, "kept");
        }
    }
}

TEST_F(ProxyTest, AccessHeaderValuesStayOutOfTheLog)
{
    proxy_->AddFile(kCloudDocId, "Notes/a.txt", "n");
    std::string url;
    std::vector<std::string> names, values;
    ASSERT_EQ(VCSgetAccessInfoForFile(kUserId, kCloudDocId, "", "", "GET", "Notes/a.txt", "", url, names, values, ""),
              0);
    ASSERT_EQ(values.size(), 2u);
    std::string log = LogText();
    EXPECT_NE(log.find("x-px-token"), std::string::npos);
    EXPECT_EQ(log.find(values[0]), std::string::npos);
}

TEST_F(ProxyTest, DatasetChangesQuery)
{
    const struct {
        uint64_t since;
        int max;
        int deleted;
        std::string target;
    } cases[] = {
        {0, 500, 0, "/vcs/datasetchanges/" + P + "?max=500"},
        {12, 0, 1, "/vcs/datasetchanges/" + P + "?changeSince=12&includeDeleted=true"},
        {12, 500, 1, "/vcs/datasetchanges/" + P + "?changeSince=12&max=500&includeDeleted=true"},
        {0, 0, 0, "/vcs/datasetchanges/" + P},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string answer;
        EXPECT_EQ(VCSgetDatasetChanges(kUserId, "", "", kPhotosId, c.since, c.max, c.deleted, status, answer), 0);
        EXPECT_EQ(status, 200);
        EXPECT_NE(answer.find("currentVersion"), std::string::npos);
        auto sent = TakeRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, c.target);
    }
    proxy_->ScriptNext(withStatus(503, "busy"));
    int status = 0;
    std::string answer;
    EXPECT_EQ(VCSgetDatasetChanges(kUserId, "", "", kPhotosId, 0, 500, 0, status, answer), -14179);
    EXPECT_EQ(status, 503);
}

// Every dataset's change list is asked of that dataset's own storage host.
TEST_F(ProxyTest, DatasetChangesGoToTheDatasetsOwnHost)
{
    familysvc::FamilyServices other(familysvc::FamilyServices::Options(),
                                    server_->authority().issue(familysvc::CertificateOptions()));
    familysvc::StorageProxyServices otherProxy(other);
    ASSERT_TRUE(other.Start());
    constexpr uint64_t kElsewhereId = 901;
    AddDataset(kElsewhereId, "Elsewhere", 1, false, other.port());
    otherProxy.AddFile(kElsewhereId, "photos/a.jpg", "x");
    TakeRequests();

    int status = 0;
    std::string answer;
    EXPECT_EQ(VCSgetDatasetChanges(kUserId, "", "", kElsewhereId, 0, 500, 1, status, answer), 0);
    EXPECT_EQ(status, 200);
    EXPECT_NE(answer.find("photos/a.jpg"), std::string::npos);
    EXPECT_TRUE(TakeRequests().empty()) << "asked of the cloud-document dataset's host";
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/vcs/datasetchanges/901?max=500&includeDeleted=true");
    other.Stop();
}

TEST_F(ProxyTest, UploadRecordBodies)
{
    std::string url;
    std::vector<std::string> names, values;
    ASSERT_EQ(VCSgetAccessInfoForFile(kUserId, kCloudDocId, "", "", "PUT", "", "", url, names, values, ""), 0);
    uint64_t comp = proxy_->AddFile(kCloudDocId, "Notes/old.txt", "old");
    TakeRequests();
    const std::string C = std::to_string(comp);
    const std::string T = "1700000000123";
    const std::string head = "{\"size\":5,\"updateDevice\":" + kDeviceText + ",\"accessUrl\":\"" + url + "\"";
    const struct {
        const char* what;
        std::string path;
        uint64_t time;
        int hasBase;
        uint64_t base;
        uint64_t compId;
        std::string target;
        std::string body;
    } cases[] = {
        {"new file", "Notes/new.txt", 1700000000123ULL, 0, 0, 0, "/vcs/filemetadata/77/Notes/new.txt",
         head + ",\"createDate\":" + T + ",\"lastChanged\":" + T + "}"},
        {"replaced file", "Notes/old.txt", 1700000000123ULL, 1, 7, comp,
         "/vcs/filemetadata/77/Notes/old.txt?baseRevision=7&compId=" + C, head + ",\"lastChanged\":" + T + "}"},
        {"component only", "Notes/old.txt", 1700000000123ULL, 0, 0, comp,
         "/vcs/filemetadata/77/Notes/old.txt?compId=" + C, head + ",\"lastChanged\":" + T + "}"},
        {"no time", "Notes/timeless.txt", 0, 0, 0, 0, "/vcs/filemetadata/77/Notes/timeless.txt", head + "}"},
    };
    for (const auto& c : cases) {
        std::string answer;
        EXPECT_EQ(
            VCSpostUpload("vcs", c.path, c.time, kUserId, kCloudDocId, c.hasBase, c.base, c.compId, answer, url, 5), 0)
            << c.what;
        EXPECT_NE(compIdOf(answer), 0u) << c.what;
        auto sent = TakeRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, c.target) << c.what;
        EXPECT_EQ(sent[0].body, c.body) << c.what;
        EXPECT_EQ(0u, sent[0].headers.count("content-type")) << c.what;
    }

    // The ticket form passes the request's values through.
    DocPondraTicket ticket;
    ticket.uid = kUserId;
    ticket.did = kCloudDocId;
    ticket.docname = "Notes/old.txt";
    ticket.mtime = 9;
    ticket.compid = comp;
    ticket.hasBaserev = true;
    ticket.baserev = 7;
    std::string answer;
    EXPECT_EQ(VCSpostUploadForTicket(ticket, answer, url, 5), 0);
    auto sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/vcs/filemetadata/77/Notes/old.txt?baseRevision=7&compId=" + C);

    // An access URL with characters JSON must escape still gives a valid body.
    const std::string odd = "https://h/\"q\\";
    EXPECT_EQ(VCSpostUpload("vcs", "Notes/x.txt", 0, kUserId, kCloudDocId, 0, 0, 0, answer, odd, 5), -14105);
    sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    auto body = nlohmann::json::parse(sent[0].body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << sent[0].body;
    EXPECT_EQ(body["accessUrl"], odd);

    // A 2xx answer that is not JSON is a failure, its text kept for the caller.
    proxy_->ScriptNext(withStatus(200, "ERRCODE(5302)"));
    EXPECT_EQ(VCSpostUpload("vcs", "Notes/y.txt", 0, kUserId, kCloudDocId, 0, 0, 0, answer, url, 5), -1);
    EXPECT_EQ(answer, "ERRCODE(5302)");
}

TEST_F(ProxyTest, PreviewUploadUsesTheHighestRevision)
{
    uint64_t comp = proxy_->AddFile(kCloudDocId, "Notes/p.txt", "content");
    uint64_t rev = proxy_->RevisionOf(kCloudDocId, "Notes/p.txt");
    ASSERT_TRUE(zaz::test::WriteFile(root_.file("preview.jpg"), "picture bytes"));
    DocPondraTicket ticket;
    ticket.uid = kUserId;
    ticket.did = kCloudDocId;
    ticket.docname = "Notes/p.txt";
    ticket.tpath = root_.file("preview.jpg");
    const std::string C = std::to_string(comp);
    const std::string R = std::to_string(rev);

    EXPECT_EQ(VCSuploadPreview(ticket, "{\"compId\":" + C + ",\"revisionList\":[{\"revision\":3},{\"revision\":" + R +
                                           "},{\"revision\":4}]}"),
              0);
    EXPECT_EQ(proxy_->PreviewOf(kCloudDocId, "Notes/p.txt"), "picture bytes");
    auto sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].target, "/vcs/preview/77/Notes/p.txt?compId=" + C + "&revision=" + R);

    EXPECT_EQ(VCSuploadPreview(ticket, "{\"compId\":" + C + ",\"revisionList\":[]}"), -14105);
    sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/vcs/preview/77/Notes/p.txt?compId=" + C + "&revision=0");

    const char* refused[] = {
        "{\"compId\":\"5\",\"revisionList\":[]}",
        "{\"compId\":5}",
        "{\"compId\":5,\"revisionList\":[{\"revision\":3},{\"rev\":4}]}",
        "not json",
    };
    for (const char* answer : refused) {
        EXPECT_EQ(VCSuploadPreview(ticket, answer), -1) << answer;
        EXPECT_TRUE(TakeRequests().empty()) << answer;
    }
}

TEST_F(ProxyTest, PreviewDownloadIntoTheTransactionFile)
{
    proxy_->SetPreview(kPhotosId, "a.jpg", "preview!");
    const struct {
        std::string uri;
        int fullPath;
        int rv;
        std::string target;
    } cases[] = {
        {"/preview/" + P + "/a.jpg?r=2", 0, 0, "/vcs/preview/" + P + "/a.jpg?r=2"},
        {"/vcs/preview/" + P + "/a.jpg", 1, 0, "/vcs/preview/" + P + "/a.jpg"},
        {"/preview/" + P + "/b.jpg", 0, -14105, "/vcs/preview/" + P + "/b.jpg"},
        {"/thumb/" + P + "/a.jpg", 0, -14101, ""},
        {"/preview", 0, -14101, ""},
        // A stored URL goes after the server's address with the user's
        // session: one that would name another host or leave the path is
        // never requested.
        {"@127.0.0.2:8443/x", 1, -14101, ""},
        {"//127.0.0.2/x", 1, -14101, ""},
        {":8443/x", 1, -14101, ""},
        {"/vcs/preview/../../x", 1, -14101, ""},
    };
    for (const auto& c : cases) {
        VcsTransaction t(1);
        t.uid = kUserId;
        t.request->set_uri(c.uri);
        std::string path = root_.file("p.jpg");
        t.file = VPLFile_Open(path.c_str(),
                              VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_TRUNCATE, 0600);
        ASSERT_TRUE(VPLFile_IsValidHandle(t.file));
        EXPECT_EQ(VCSgetPreview(t, kPhotosId, c.fullPath), c.rv) << c.uri;
        auto sent = TakeRequests();
        if (c.target.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, c.target);
        // An error answer leaves nothing in the file.
        EXPECT_EQ(zaz::test::ReadFile(path), c.rv == 0 ? "preview!" : "") << c.uri;
    }
}
