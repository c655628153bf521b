#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "file_share_fixture.h"
#include "fw_json.h"
#include "fw_operation.h"
#include "manual_clock.h"

namespace file_share_test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string pattern(uint64_t size)
{
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    }
    return bytes;
}

class FileShareTest : public FileShareFixture {
protected:
    // A block answer whose body waits for the gate. It is a 200: an upload
    // goes on to its next block once the body has ended, while a 201 would
    // let it go on as soon as the status arrives, before the gate opens.
    static familysvc::Reply heldBlock(const familysvc::Gate& gate)
    {
        familysvc::Reply reply;
        reply.status = 200;
        reply.body = "stored";
        reply.beforePiece = [gate](size_t) { gate.wait(60000); };
        return reply;
    }
    void waitForBlocks(size_t n) const
    {
        for (int i = 0; i < 6000 && service_.blocks().size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(service_.blocks().size(), n);
    }
};

TEST_F(FileShareTest, RestCallsSendTheirMethodPathBodyAndCredentialOnly)
{
    fw::ErrorPtr error;
    const auto created = share_->createWithFileName(std::string("holiday.jpg"), &error);
    ASSERT_FALSE(error) << error->localizedDescription();
    ASSERT_TRUE(created);
    const std::string id = created->fileId.stringValue();
    EXPECT_EQ(created->fileName.stringValue(), "holiday.jpg");

    const auto listed = share_->listWithError(&error);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].createDate.timeIntervalSince1970(), 1797465600);
    EXPECT_EQ((*listed)[0].expirationTime.timeIntervalSince1970(), 1797552000); // numeric text

    const auto metadata = share_->readFileMetadataByFileId(id, &error);
    ASSERT_TRUE(metadata);
    ASSERT_TRUE(metadata->url);
    EXPECT_EQ(share_->deleteByFileId(id), nullptr);
    EXPECT_TRUE(service_.files().empty());

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/storefile");
    EXPECT_NE(requests[0].body.find('\n'), std::string::npos); // indented
    const auto body = fw::JSON::parse(requests[0].body);
    ASSERT_TRUE(body && body->asDictionary());
    EXPECT_EQ(body->asDictionary()->at("userid").stringValue(), "18446744073709551615");
    EXPECT_EQ(body->asDictionary()->at("partnerid").stringValue(), "partner 7");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/storefile/user/partner%207/18446744073709551615");
    EXPECT_EQ(requests[2].target, "/api/storefile/" + id + "/metadata");
    EXPECT_EQ(requests[3].method, "DELETE");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("x-vql-credential"), "cred-1");
        EXPECT_EQ(request.header("content-type"), "");
    }
    EXPECT_EQ(manager_->infraHttpInfoUser(), 18446744073709551615ull);
}

TEST_F(FileShareTest, AnswersThatAreNotJsonReadAsEmpty)
{
    familysvc::Reply text;
    text.body = "<html>";
    for (int i = 0; i < 3; ++i) {
        service_.ScriptNextApi(text);
    }
    fw::ErrorPtr error;
    const auto listed = share_->listWithError(&error);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    const auto created = share_->createWithFileName(std::string("new.jpg"), &error);
    const auto info = share_->readFileMetadataByFileId(std::string("x"), &error);
    for (const auto& read : {created, info}) {
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->fileId.isNull());
        EXPECT_TRUE(read->fileName.isNull());
        EXPECT_EQ(read->createDate.timeIntervalSince1970(), 0);
        EXPECT_EQ(read->expirationTime.timeIntervalSince1970(), 0);
        EXPECT_FALSE(read->url);
    }
    EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(FileShareTest, CredentialAndOriginRules)
{
    fw::ErrorPtr error;
    // An id travels as one encoded segment, and an id of dots alone stays
    // that segment instead of stepping to another of the service's paths
    // with the credential.
    const std::string small = dir_.file("small");
    std::ofstream(small) << "abc";
    const struct {
        const char* id;
        const char* segment;
        bool lastOfAUrl; // also the last segment of a download address
    } ids[] = {{"a/b?c", "a%2Fb%3Fc", false}, {".", "%2E", true}, {"..", "%2E%2E", true}};
    for (const auto& c : ids) {
        const std::string id = c.id;
        const std::string path = "/api/storefile/" + std::string(c.segment);
        const size_t first = server_.requestCount();
        share_->readFileMetadataByFileId(id, &error);
        share_->deleteByFileId(id);
        // A transfer that starts is let finish, so its requests come after.
        if (const auto upload = share_->uploadAsyncByFileId(id, small, events_, &error)) {
            events_->result(*upload);
        }
        const auto download = c.lastOfAUrl ? fw::URL::fromString(server_.baseUrl() + "/dl/" + c.segment) : std::nullopt;
        if (download) {
            if (const auto started = share_->downloadAsyncByUrl(download, dir_.file("copy"), events_, &error)) {
                events_->result(*started);
            }
        }
        const auto requests = server_.requests();
        ASSERT_GE(requests.size(), first + (download ? 4 : 3)) << c.id;
        EXPECT_EQ(requests[first].target, path + "/metadata") << c.id;
        EXPECT_EQ(requests[first + 1].method, "DELETE");
        EXPECT_EQ(requests[first + 1].target, path) << c.id;
        EXPECT_EQ(requests[first + 2].target, path + "/upload_info") << c.id;
        if (download) {
            EXPECT_EQ(requests[first + 3].target, path + "/metadata") << c.id;
        }
    }
    size_t sent = server_.requestCount();

    // No user information: no X-vql headers at all.
    manager_->setVqlInfo(std::nullopt);
    share_->listWithError(&error);
    ASSERT_EQ(server_.requestCount(), sent + 1);
    EXPECT_EQ(server_.requests()[sent].header("x-vql-userid"), "");
    EXPECT_EQ(server_.requests()[sent].header("x-vql-credential"), "");
    ++sent;

    // A failing infrastructure query: empty protocol-and-host.
    manager_->setVqlInfo(fw::Dictionary{{"vqlCredentialHeader", fw::Value(std::string("cred-1"))}});
    manager_->setInfraHttpInfo({}, -1);
    share_->listWithError(&error);
    ASSERT_EQ(server_.requestCount(), sent + 1);
    EXPECT_EQ(server_.requests()[sent].header("x-vql-credential"), "cred-1");
    EXPECT_EQ(server_.requests()[sent].header("x-vql-protocolandhostname"), "");
    ++sent;

    // An unknown infrastructure domain sends nothing.
    manager_->setInfraDomain(std::string("elsewhere.example"));
    EXPECT_FALSE(share_->listWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50000);
    EXPECT_EQ(server_.requestCount(), sent);
}

TEST_F(FileShareTest, GuardsAndArguments)
{
    struct Case {
        bool started, loggedIn;
        int64_t code;
    };
    for (const Case& c : {Case{false, true, -50003}, Case{true, false, -50005}}) {
        facade_->setStarted(c.started);
        facade_->setLoggedIn(c.loggedIn);
        fw::ErrorPtr error;
        EXPECT_FALSE(share_->listWithError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(share_->deleteByFileId(std::string("x"))->code(), c.code);
    }
    facade_->setStarted(true);
    facade_->setLoggedIn(true);
    fw::ErrorPtr error;
    EXPECT_FALSE(share_->createWithFileName(std::string(), &error));
    EXPECT_EQ(error->code(), -50009);
    EXPECT_FALSE(share_->uploadAsyncByFileId(std::nullopt, std::string("/x"), events_, &error));
    EXPECT_EQ(error->code(), -50009);
    EXPECT_FALSE(share_->downloadAsyncByUrl(std::nullopt, "/x", events_, &error));
    EXPECT_EQ(error->code(), -50009);
    EXPECT_EQ(share_->cancelAsyncTransferRequest(std::string())->code(), -50001);
    EXPECT_EQ(share_->cancelAsyncTransferRequest(std::string("nobody"))->code(), -50013);
    EXPECT_EQ(server_.requestCount(), 0u);
}

struct UploadCase {
    uint64_t size;
    std::vector<size_t> blocks;
};

class UploadSizes : public FileShareFixture, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadSizes, BlocksCommittedInOrder)
{
    const UploadCase c = GetParam();
    const std::string id = "file-" + std::to_string(c.size);
    service_.AddFile(id, "f.bin", "");
    const std::string path = dir_.file("f.bin");
    const std::string content = pattern(c.size);
    ASSERT_TRUE(zaz::test::WriteFile(path, content));
    fw::ErrorPtr error;
    ASSERT_EQ(share_->uploadAsyncByFileId(id, path, events_, &error), id);
    EXPECT_EQ(events_->result(id), 3);

    const auto blocks = service_.blocks();
    ASSERT_EQ(blocks.size(), c.blocks.size());
    std::vector<std::string> ids;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].size, c.blocks[i]);
        EXPECT_EQ(blocks[i].blockId.size(), 24u);
        EXPECT_TRUE(blocks[i].credentialHeaders); // the service's own origin
        ids.push_back(blocks[i].blockId);
    }
    ASSERT_EQ(service_.commits().size(), 1u);
    EXPECT_EQ(service_.commits()[0], ids);
    EXPECT_EQ(service_.files().at(id).content, content);
    uint64_t last = 0;
    for (const auto& event : events_->all()) {
        if (event.kind == 's') {
            EXPECT_EQ(event.value, c.size);
        }
        if (event.kind == 'p') {
            EXPECT_GE(event.value, last);
            last = event.value;
        }
    }
    EXPECT_LE(last, c.size);
    EXPECT_TRUE(share_->listAsyncTransferRequest().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadSizes,
                         ::testing::Values(UploadCase{4 * kMiB, {4 * kMiB}},
                                           UploadCase{4 * kMiB + 1, {4 * kMiB, 1}},
                                           UploadCase{9 * kMiB, {4 * kMiB, 4 * kMiB, 1 * kMiB}}));

TEST_F(FileShareTest, UploadRefusals)
{
    service_.AddFile("f", "f.bin", "");
    const std::string empty = dir_.file("empty");
    ASSERT_TRUE(zaz::test::WriteFile(empty, ""));
    const std::string small = dir_.file("small");
    ASSERT_TRUE(zaz::test::WriteFile(small, "abc"));
    fw::ErrorPtr error;
    EXPECT_FALSE(share_->uploadAsyncByFileId(std::string("f"), empty, events_, &error));
    EXPECT_EQ(error->code(), -50011);
    EXPECT_FALSE(share_->uploadAsyncByFileId(std::string("f"), dir_.file("missing"), events_, &error));
    EXPECT_EQ(error->code(), -50011);
    EXPECT_EQ(server_.requestCount(), 0u);

    service_.SetUploadAddress("http://127.0.0.1:9/upload?blockid=");
    EXPECT_FALSE(share_->uploadAsyncByFileId(std::string("f"), small, events_, &error));
    EXPECT_EQ(error->code(), -50000);
    EXPECT_TRUE(share_->listAsyncTransferRequest().empty());

    // Another https origin gets the block, but not the credential: another
    // port, or another host on the same scheme and port.
    familysvc::FamilyServices::Options samePort;
    samePort.host = "127.0.0.2";
    samePort.port = server_.port();
    familysvc::CertificateOptions samePortLeaf;
    samePortLeaf.commonName = "127.0.0.2";
    samePortLeaf.ipAddresses = {"127.0.0.2"};
    const struct {
        const char* id;
        familysvc::FamilyServices::Options options;
        familysvc::CertificateOptions leaf;
    } others[] = {
        {"f", familysvc::FamilyServices::Options(), familysvc::CertificateOptions()},
        {"g", samePort, samePortLeaf},
    };
    service_.AddFile("g", "g.bin", "");
    for (const auto& o : others) {
        familysvc::FamilyServices other(o.options, server_.authority().issue(o.leaf));
        familysvc::FileShareServices otherService(other);
        ASSERT_TRUE(other.Start()) << o.options.host;
        service_.SetUploadAddress(other.baseUrl() + "/fileshare/upload?fileid=" + o.id + "&blockid=");
        ASSERT_TRUE(share_->uploadAsyncByFileId(std::string(o.id), small, events_, &error)) << o.options.host;
        events_->result(o.id);
        ASSERT_EQ(otherService.blocks().size(), 1u) << o.options.host;
        EXPECT_FALSE(otherService.blocks()[0].credentialHeaders) << o.options.host;
    }
}

// Reading a block and looking up its credential (local-service calls that can
// take a minute each) leave the upload lock free: while an upload prepares its
// next block, the other calls answer.
TEST_F(FileShareTest, CallsAnswerWhileAnUploadPreparesItsBlock)
{
    const std::string path = dir_.file("f");
    ASSERT_TRUE(zaz::test::WriteFile(path, pattern(5 * kMiB)));
    service_.AddFile("a", "a", "");
    std::mutex mutex;
    std::vector<bool> answered; // one per credential lookup
    manager_->setVqlInfoHook([&] {
        auto listed = std::make_shared<std::promise<void>>();
        std::thread([share = share_, listed] {
            share->listAsyncTransferRequest();
            listed->set_value();
        }).detach();
        // A bound only so that a held lock fails the test instead of hanging it.
        const bool ready = listed->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(ready);
    });
    fw::ErrorPtr error;
    ASSERT_TRUE(share_->uploadAsyncByFileId(std::string("a"), path, events_, &error));
    EXPECT_EQ(events_->result("a"), 3);
    manager_->setVqlInfoHook(nullptr);
    EXPECT_EQ(service_.blocks().size(), 2u);
    std::lock_guard<std::mutex> lock(mutex);
    // The upload address, both blocks and the commit.
    EXPECT_EQ(answered, std::vector<bool>(4, true));
}

TEST_F(FileShareTest, BlockFailureAndCommitFailureEndAsFour)
{
    const std::string path = dir_.file("f");
    ASSERT_TRUE(zaz::test::WriteFile(path, pattern(5 * kMiB)));
    service_.AddFile("a", "a", "");
    familysvc::Reply forbidden;
    forbidden.status = 403;
    service_.ScriptNextBlock(forbidden);
    fw::ErrorPtr error;
    ASSERT_TRUE(share_->uploadAsyncByFileId(std::string("a"), path, events_, &error));
    EXPECT_EQ(events_->result("a"), 4);
    EXPECT_TRUE(service_.commits().empty());
    EXPECT_EQ(service_.blocks().size(), 1u);

    // Every block stored, the commit refused.
    const std::string small = dir_.file("small");
    ASSERT_TRUE(zaz::test::WriteFile(small, "abc"));
    service_.AddFile("b", "b", "");
    familysvc::Reply refused;
    refused.status = 500;
    familysvc::Gate gate;
    service_.ScriptNextBlock(heldBlock(gate));
    ASSERT_TRUE(share_->uploadAsyncByFileId(std::string("b"), small, events_, &error));
    waitForBlocks(2);
    service_.ScriptNextApi(refused); // the commit
    gate.open();
    EXPECT_EQ(events_->result("b"), 4);

    // The file shrinks while its first block is on the way: its second block
    // cannot be read whole, so nothing more is sent and nothing committed.
    const std::string shrinking = dir_.file("shrinking");
    ASSERT_TRUE(zaz::test::WriteFile(shrinking, pattern(5 * kMiB)));
    service_.AddFile("s", "s", "");
    familysvc::Gate shrunk;
    service_.ScriptNextBlock(heldBlock(shrunk));
    const size_t blocksBefore = service_.blocks().size();
    const size_t commitsBefore = service_.commits().size();
    ASSERT_TRUE(share_->uploadAsyncByFileId(std::string("s"), shrinking, events_, &error));
    waitForBlocks(blocksBefore + 1);
    ASSERT_EQ(::truncate(shrinking.c_str(), 4 * kMiB + 10), 0);
    shrunk.open();
    EXPECT_EQ(events_->result("s"), 4);
    EXPECT_EQ(service_.blocks().size(), blocksBefore + 1);
    EXPECT_EQ(service_.commits().size(), commitsBefore);
}

TEST_F(FileShareTest, CancelDuringTheCommitFindsNothingQueued)
{
    const std::string small = dir_.file("small");
    ASSERT_TRUE(zaz::test::WriteFile(small, "abc"));
    service_.AddFile("c", "c", "");
    familysvc::Gate gate;
    familysvc::Reply held;
    held.body = "{}";
    held.beforePiece = [gate](size_t) { gate.wait(60000); };
    familysvc::Gate blockGate;
    service_.ScriptNextBlock(heldBlock(blockGate));
    fw::ErrorPtr error;
    ASSERT_TRUE(share_->uploadAsyncByFileId(std::string("c"), small, events_, &error));
    waitForBlocks(1);
    service_.ScriptNextApi(held); // the commit
    blockGate.open();
    ASSERT_TRUE(server_.waitForRequests(3, 30000));
    const fw::ErrorPtr cancel = share_->cancelAsyncTransferRequest(std::string("c"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->code(), -50013);
    gate.open();
    EXPECT_EQ(events_->result("c"), 3);
    EXPECT_EQ(service_.files().count("c"), 1u); // nothing deleted
}

TEST_F(FileShareTest, LargeSparseUploadCancelledDuringItsFirstBlock)
{
    const std::string path = dir_.file("sparse");
    ASSERT_TRUE(zaz::test::WriteFile(path, ""));
    ASSERT_EQ(::truncate(path.c_str(), 4294967297ll), 0);
    service_.AddFile("big", "big", "");
    familysvc::Gate gate;
    familysvc::Reply held;
    held.body = std::string(64, 'x');
    held.pieceSize = 16;
    held.beforePiece = [gate](size_t index) {
        if (index == 1) {
            gate.wait(60000);
        }
    };
    service_.ScriptNextBlock(held);
    fw::ErrorPtr error;
    ASSERT_EQ(share_->uploadAsyncByFileId(std::string("big"), path, events_, &error), "big");
    ASSERT_FALSE(share_->uploadAsyncByFileId(std::string("big"), path, events_, &error));
    EXPECT_EQ(error->code(), -50009);
    const auto listed = share_->listAsyncTransferRequest();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status(), 2);

    waitForBlocks(1);
    EXPECT_EQ(share_->cancelAsyncTransferRequest(std::string("big")), nullptr);
    EXPECT_EQ(events_->result("big"), 5);
    gate.open();
    ASSERT_FALSE(events_->all().empty());
    EXPECT_EQ(events_->all()[0].kind, 's');
    EXPECT_EQ(events_->all()[0].value, 4294967297ull);
    ASSERT_EQ(service_.blocks().size(), 1u);
    EXPECT_EQ(service_.blocks()[0].size, 4 * kMiB);
    EXPECT_EQ(service_.files().count("big"), 0u); // the entry was deleted
    EXPECT_TRUE(service_.commits().empty());
}

TEST_F(FileShareTest, StandingClockStillGivesDistinctBlockIds)
{
    zaz::faults::ManualClock clock;
    YUBFSUploadInfo info;
    const std::string a = YUBFileShare::getBlockIdWithRequestId(info);
    const std::string b = YUBFileShare::getBlockIdWithRequestId(info);
    clock.SetWall(zaz::faults::ManualClock::kDefaultWall - 5000000);
    const std::string c = YUBFileShare::getBlockIdWithRequestId(info);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    for (const auto& id : {a, b, c}) {
        EXPECT_EQ(id.size(), 24u);
    }
    EXPECT_EQ(fw::Data::fromBase64(a)->bytes(), "1797465600.000000");
    EXPECT_EQ(fw::Data::fromBase64(c)->bytes(), "1797465600.000002");
}

TEST_F(FileShareTest, DownloadReplacesTheFileOnlyWhenComplete)
{
    const std::string content = pattern(300000);
    service_.AddFile("d1", "d1", content);
    const std::string target = dir_.file("photo.jpg");
    struct Case {
        const char* name;
        bool scripted;
        familysvc::Reply reply;
        bool replaced;
    };
    familysvc::Reply cut;
    cut.body = content;
    cut.contentType = "application/octet-stream";
    cut.cutAfter = 1000;
    familysvc::Reply shortBody;
    shortBody.body = content.substr(0, 100);
    shortBody.contentType = "application/octet-stream";
    familysvc::Reply missing;
    missing.status = 404;
    const std::vector<Case> cases = {{"complete", false, {}, true},
                                     {"cut", true, cut, false},
                                     {"short of its total", true, shortBody, false},
                                     {"404", true, missing, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zaz::test::WriteFile(target, "old"));
        if (c.scripted) {
            service_.ScriptDownload("d1", c.reply);
        }
        auto events = std::make_shared<Events>();
        fw::ErrorPtr error;
        ASSERT_EQ(share_->downloadAsyncByUrl(fw::URL::fromString(service_.DownloadUrl("d1")), target, events, &error),
                  "d1");
        EXPECT_EQ(events->result("d1"), c.replaced ? 3 : 4);
        EXPECT_EQ(zaz::test::ReadFile(target), c.replaced ? content : "old");
        EXPECT_EQ(zaz::test::ListFolder(dir_.path()), (std::vector<std::string>{"ca.pem", "photo.jpg"}));
        for (const auto& event : events->all()) {
            EXPECT_EQ(event.sender, share_.get());
        }
    }
}

TEST_F(FileShareTest, CancelledDownloadLeavesTheOldFileAndIsListedFirst)
{
    const std::string content = pattern(100000);
    service_.AddFile("d3", "d3", content);
    const std::string target = dir_.file("kept.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(target, "old"));
    familysvc::Gate gate;
    familysvc::Reply held;
    held.body = content;
    held.contentType = "application/octet-stream";
    held.pieceSize = 50000;
    held.beforePiece = [gate](size_t index) {
        if (index == 1) {
            gate.wait(60000);
        }
    };
    service_.ScriptDownload("d3", held);
    fw::ErrorPtr error;
    ASSERT_TRUE(share_->downloadAsyncByUrl(fw::URL::fromString(service_.DownloadUrl("d3")), target, events_, &error));
    // An upload in progress beside it.
    const std::string small = dir_.file("small");
    ASSERT_TRUE(zaz::test::WriteFile(small, "abc"));
    service_.AddFile("u3", "u3", "");
    familysvc::Gate blockGate;
    service_.ScriptNextBlock(heldBlock(blockGate));
    ASSERT_TRUE(share_->uploadAsyncByFileId(std::string("u3"), small, events_, &error));
    const auto listed = share_->listAsyncTransferRequest();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].requestId(), "d3");
    EXPECT_EQ(listed[0].totalSize(), 100000u);
    EXPECT_EQ(listed[1].requestId(), "u3");
    EXPECT_EQ(listed[1].status(), 2);

    EXPECT_EQ(share_->cancelAsyncTransferRequest(std::string("d3")), nullptr);
    EXPECT_EQ(events_->result("d3"), 5);
    gate.open();
    blockGate.open();
    events_->result("u3");
    EXPECT_EQ(zaz::test::ReadFile(target), "old");
    EXPECT_EQ(service_.files().count("d3"), 1u); // a cancelled download deletes nothing
    for (const auto& name : zaz::test::ListFolder(dir_.path())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

// Holds the one slot of its queue until the gate opens.
class GatedOperation final : public fw::Operation {
public:
    explicit GatedOperation(familysvc::Gate gate) : gate_(std::move(gate)) {}
    void main() override { gate_.wait(60000); }

private:
    familysvc::Gate gate_;
};

TEST_F(FileShareTest, DownloadCancelledWhileQueuedNeverStarts)
{
    const std::string content = "queued content";
    service_.AddFile("q1", "q1", content);
    const std::string target = dir_.file("queued.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(target, "old"));
    const std::vector<std::string> before = zaz::test::ListFolder(dir_.path());
    const size_t requests = server_.requestCount();

    familysvc::Gate gate;
    fw::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    ASSERT_TRUE(queue.addOperation(std::make_shared<GatedOperation>(gate)));
    auto download = std::make_shared<YUBAsyncDownloadFSOperation>(
        "q1", events_, *fw::URL::fromString(service_.DownloadUrl("q1")), target, content.size());
    ASSERT_TRUE(queue.addOperation(download));
    EXPECT_EQ(download->requestStatus().status(), 1); // waiting, with its total
    EXPECT_EQ(download->requestStatus().totalSize(), content.size());

    download->cancel();
    gate.open();
    EXPECT_EQ(events_->result("q1"), 5);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(60)));
    const std::vector<Events::Event> heard = events_->all();
    ASSERT_EQ(heard.size(), 1u); // the cancel only, once
    EXPECT_EQ(heard[0].kind, 'f');
    EXPECT_EQ(heard[0].sender, share_.get());
    EXPECT_EQ(server_.requestCount(), requests);
    EXPECT_EQ(zaz::test::ReadFile(target), "old");
    EXPECT_EQ(zaz::test::ListFolder(dir_.path()), before);
}

TEST_F(FileShareTest, DownloadChecksFreeSpaceAndMetadata)
{
    service_.AddFile("d2", "d2", "12345");
    const std::string target = dir_.file("t");
    for (uint64_t free : {5ull, 4ull}) {
        share_->setFreeSpaceProviderForTesting([free] { return free; });
        auto events = std::make_shared<Events>();
        fw::ErrorPtr error;
        const size_t before = server_.requestCount();
        ASSERT_TRUE(share_->downloadAsyncByUrl(fw::URL::fromString(service_.DownloadUrl("d2")), target, events, &error));
        EXPECT_EQ(events->result("d2"), free == 5 ? 3 : 4);
        EXPECT_EQ(server_.requestCount() - before, free == 5 ? 2u : 1u); // metadata, then the file
    }
    fw::ErrorPtr error;
    EXPECT_FALSE(share_->downloadAsyncByUrl(fw::URL::fromString(service_.DownloadUrl("unknown")), target, events_,
                                            &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50000);
    EXPECT_TRUE(share_->listAsyncTransferRequest().empty());
}

} // namespace
} // namespace file_share_test
