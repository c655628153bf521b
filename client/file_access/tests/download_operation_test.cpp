/*
 * Drives single download operations against a local service fake, without the transfer queue, and
 * checks the error, the events, the request and the file left behind. make() builds an operation
 * aimed at a local target, run() starts it and polls until it is finished, and a scripted reply
 * decides what the server does. Several tests hold the reply at a gate to stop a download at a
 * known point, act on it, then open the gate and let it end. The recurring rule is that an
 * existing file keeps its content unless the whole new one has arrived.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../src/connection_worker.h"
#include "client_views.h"
#include "fake_engine_manager_view.h"
#include "fw_file.h"
#include "faults.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "test_support.h"
#include "yub_async_download_operation.h"
#include "transfer_events.h"
#include "yub_ccdlh_commander.h"

namespace download_operation_test {
namespace {


// Returns no value for a file that cannot be opened and an empty string for an empty one, so the
// tests can tell an absent target from an empty one.
std::optional<std::string> contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

familysvc::Reply body(int status, const std::string& text)
{
    return cannedReply(status, text);
}

class DownloadOperationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto commander = std::make_shared<YUBCCDLHCommander>(*view_, service_.documentDirectory());
        // These headers belong to the commander and not to an operation; the first test checks
        // that they go out with its requests.
        commander->setHttpHeaders({{"X-Standing", "yes"}});
        view_->setCcdlhCommander(commander);
        view_->setRemoteURLBase(service_.baseUrl() + "/rf/file");
        ClientViews::installForTesting(view_, nullptr);
    }
    void TearDown() override
    {
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }

    std::shared_ptr<YUBAsyncDownloadOperation> make(uint64_t position, const std::string& target)
    {
        // The position is the count of bytes already kept, 0 for a whole download. The final 77 is
        // the number that appears in the request target, before the escaped path.
        return std::make_shared<YUBAsyncDownloadOperation>("5", events_, 12, "Photos/a b.jpg", target, position, 77);
    }
    // Some tests call this on an operation they have already started, just to wait for its end, so
    // they rely on a repeated start() doing no harm. The 30 second limit turns a hang into a
    // failure.
    static void run(const std::shared_ptr<YUBAsyncDownloadOperation>& operation)
    {
        operation->start();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!operation->isFinished() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(operation->isFinished());
    }
    std::vector<std::string> folder() const
    {
        return fw::FileManager::defaultManager()->contentsOfDirectory(files_.path()).value_or(std::vector<std::string>());
    }

    fw::testing::TempAppRoot root_;
    zaz::test::TempDir files_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    localsvc::LocalServiceFake service_;
    // The flag says whether progress events are recorded too. With false the list holds only start
    // and finish events and can be compared exactly, however the body was split. An operation
    // takes its delegate as a weak pointer, so the fixture has to keep this object alive until the
    // operation ends.
    std::shared_ptr<TransferEvents> events_ = std::make_shared<TransferEvents>(false);
};

TEST_F(DownloadOperationTest, AnswersAndTheFileTheyLeave)
{
    const std::string old(1000, 'o');
    const std::string fresh(1000, 'n');
    // The server slices a range out of the whole body itself.
    familysvc::Reply resumed = body(206, std::string(1000, 'x') + std::string(500, 'r'));
    // A partial answer from another place than the kept bytes' end.
    familysvc::Reply elsewhere = body(206, std::string(1500, 'r'));
    // The kept bytes end at 1000 but this range begins at 0. Appending it would corrupt the file,
    // so the download fails with 123 before any start event.
    elsewhere.headers.emplace_back("Content-Range", "bytes 0-499/1500");
    familysvc::Reply cut = body(200, fresh);
    cut.cutAfter = 600;
    // Without a declared length the start event says 0. As a 200 answer to a resume it also shows
    // that the whole body replaces the kept bytes and is not appended to them.
    familysvc::Reply chunked = body(200, fresh);
    chunked.chunked = true;
    struct Case {
        const char* name;
        std::optional<std::string> present; // the target before
        uint64_t position;
        familysvc::Reply reply;
        int32_t result;
        // 0 stands for no error. The cut cases differ in what stays: over an old file the old
        // content is kept whole, while a new file keeps the 600 bytes that arrived.
        int64_t errorCode;
        std::optional<std::string> after; // the target after; none: no file
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"resume answered 206", old, 1000, resumed, 3, 0, old + std::string(500, 'r'), {"5 start 1500", "5 finish 3"}},
        {"resume answered whole", old, 1000, chunked, 3, 0, fresh, {"5 start 0", "5 finish 3"}},
        {"resume answered from elsewhere", old, 1000, elsewhere, 4, 123, old, {"5 finish 4"}},
        {"whole file over an old one, cut", old, 0, cut, 4, -1005, old, {"5 start 1000", "5 finish 4"}},
        {"new file, cut", std::nullopt, 0, cut, 4, -1005, fresh.substr(0, 600), {"5 start 1000", "5 finish 4"}},
        {"resume refused", old, 1000, body(404, ""), 4, 404, old, {"5 finish 4"}},
        {"new file refused", std::nullopt, 0, body(404, ""), 4, 404, std::nullopt, {"5 finish 4"}},
        {"no declared length", std::nullopt, 0, chunked, 3, 0, fresh, {"5 start 0", "5 finish 3"}},
        {"resume past the end", old, 2000, body(200, fresh), 4, 416, old, {"5 finish 4"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events pile up in one recorder, so each case needs a new one, and it must be in place
        // before make() hands it to the operation.
        events_ = std::make_shared<TransferEvents>(false);
        // Earlier targets stay in the folder, so each case takes its own name; the shared first
        // letter is what the check for leftovers relies on.
        const std::string target = files_.file("t" + std::to_string(++n));
        if (c.present) {
            put(target, *c.present);
        }
        service_.Script("GET", "/rf/file/", c.reply);
        const size_t before = service_.requests().size();
        auto operation = make(c.position, target);
        run(operation);
        EXPECT_EQ(operation->getError() ? operation->getError()->code() : 0, c.errorCode);
        EXPECT_EQ(events_->all(), c.events);
        EXPECT_EQ(contents(target), c.after);
        // Nothing but targets in the folder: no temporary file left.
        for (const std::string& name : folder()) {
            EXPECT_EQ(name[0], 't') << name;
        }
        const auto requests = service_.requests();
        // A position of 2000 in a file of 1000 bytes is refused locally, so there is no request to
        // look at.
        if (c.errorCode == 416) {
            EXPECT_EQ(requests.size(), before);
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1);
        const familysvc::Request& sent = requests.back();
        EXPECT_EQ(sent.target, "/rf/file/77/Photos%2Fa%20b.jpg");
        // A whole download carries no range header, which reads back as an empty string.
        EXPECT_EQ(sent.header("range"), c.position ? "bytes=" + std::to_string(c.position) + "-" : "");
        EXPECT_EQ(sent.header("x-zaz-local"), service_.credential());
        EXPECT_EQ(sent.header("x-standing"), "yes");
    }
}

TEST_F(DownloadOperationTest, RefusedBeforeAnyWriteOrRequest)
{
    const std::string target = files_.file("t");
    put(target, "kept");
    service_.Script("GET", "/rf/file/", body(200, std::string(1000, 'n')));

    // Less room than the answer announces: nothing written.
    auto full = make(0, target);
    // One byte less than the 1000 the answer declares, so the boundary itself is tested.
    full->setFreeSpaceProvider([](const std::string&) { return std::optional<uint64_t>(999); });
    run(full);
    EXPECT_EQ(full->getError()->code(), 456);
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(folder(), std::vector<std::string>{"t"});

    // A service address other than 127.0.0.1 and its port: nothing sent.
    const size_t before = service_.requests().size();
    // The first address has the right port with another host name, the second the right host with
    // another port. Each difference alone must be enough for a refusal.
    for (const std::string& base : {"http://localhost:" + std::to_string(service_.port()) + "/rf/file",
                                    std::string("http://127.0.0.1:1/rf/file")}) {
        view_->setRemoteURLBase(base);
        auto elsewhere = make(0, target);
        run(elsewhere);
        EXPECT_EQ(elsewhere->getError()->code(), -9601);
    }
    EXPECT_EQ(service_.requests().size(), before);
    EXPECT_EQ(contents(target), "kept");
}

// A refused write, or a new file that cannot be flushed to disk before it
// takes the old one's name (a power cut would leave it empty or torn there),
// fails the download and keeps the old file.
TEST_F(DownloadOperationTest, RefusedWriteFailsAndKeepsTheFile)
{
    const std::string target = files_.file("t");
    service_.Script("GET", "/rf/file/", body(200, std::string(1000, 'n')));
    const struct {
        const char* call;
        int error;
    } cases[] = {{"write", ENOSPC}, {"fsync", EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Written again each round, while no fault is active, so both rounds start from the same
        // old file.
        put(target, "kept");
        events_ = std::make_shared<TransferEvents>(false);
        auto operation = make(0, target);
        {
            // The faults live only inside this block, so the checks after it read the folder with
            // ordinary file calls.
            zaz::faults::Faults faults;
            faults.FailNth(c.call, 1, c.error, 1 << 20);
            run(operation);
        }
        ASSERT_TRUE(operation->getError());
        EXPECT_EQ(operation->getError()->domain(), "File write failed");
        // The system's error number comes through unchanged as the code, so a full disk can be
        // told from a failed flush.
        EXPECT_EQ(operation->getError()->code(), c.error);
        EXPECT_EQ(events_->all().back(), "5 finish 4");
        EXPECT_EQ(contents(target), "kept");
        EXPECT_EQ(folder(), std::vector<std::string>{"t"});
    }
}

TEST_F(DownloadOperationTest, TheOldFileStaysWholeWhileTheNewOneIsHeldAndThenCut)
{
    const std::string target = files_.file("t");
    put(target, "kept");
    const familysvc::Gate gate;
    familysvc::Reply held = body(200, std::string(1000, 'n'));
    held.pieceSize = 500;
    held.cutAfter = 700;
    // The first piece of 500 bytes passes and the second waits. The gate is captured by value, and
    // the open() below has to reach that copy as well. Once open, 200 more bytes follow before the
    // cut at 700 of 1000.
    held.beforePiece = [gate](size_t index) {
        if (index > 0) {
            gate.wait();
        }
    };
    service_.Script("GET", "/rf/file/", held);
    // Progress events are needed here, because gotHalf looks for "5 progress 500" to know that the
    // first half has arrived.
    events_ = std::make_shared<TransferEvents>(true);
    auto operation = make(0, target);
    operation->start();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto gotHalf = [&] {
        const auto all = events_->all();
        return std::find(all.begin(), all.end(), "5 progress 500") != all.end();
    };
    while (!gotHalf() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(gotHalf());
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(folder().size(), 2u); // the target and the download's own file beside it
    gate.open();
    run(operation);
    EXPECT_EQ(events_->all().back(), "5 finish 4");
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(folder(), std::vector<std::string>{"t"});
}

// A transport can end a body cleanly short of the length its answer declared
// (the operation counts the bytes itself): such a download fails, and the old
// file stays with no part of the new one beside it.
TEST_F(DownloadOperationTest, ABodyShortOfItsDeclaredLengthFails)
{
    const std::string target = files_.file("t");
    put(target, "kept");
    const familysvc::Gate gate;
    familysvc::Reply held = body(200, std::string(1000, 'n'));
    // Holds even the first piece, so the operation sees the answer's head with its length of 1000
    // but no body byte from the server.
    held.beforePiece = [gate](size_t) { gate.wait(); };
    service_.Script("GET", "/rf/file/", held);
    auto operation = make(0, target);
    operation->start();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto started = [&] { return !events_->all().empty(); };
    while (!started() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(events_->all(), std::vector<std::string>{"5 start 1000"});

    // The rest of the exchange as such a transport reports it.
    file_access::ForwardingDelegate<YUBAsyncDownloadOperation> transport(operation);
    const auto connection = fw::URLConnection::connectionWithRequest(
        fw::URLRequest(*fw::URL::fromString(service_.baseUrl())), std::make_shared<fw::URLConnectionDelegate>(), false);
    transport.didReceiveData(*connection, fw::Data(std::string(600, 'n')));
    transport.didFinishLoading(*connection);
    // Opened only after the finish callback, so the server's real bytes come too late to complete
    // the count.
    gate.open();
    run(operation);
    ASSERT_TRUE(operation->getError());
    EXPECT_EQ(operation->getError()->domain(), YUBAsyncDownloadOperation::kSizeErrorDomain);
    EXPECT_EQ(operation->getError()->code(), YUBAsyncDownloadOperation::kSizeErrorCode);
    EXPECT_EQ(events_->all().back(), "5 finish 4");
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(folder(), std::vector<std::string>{"t"});
}

// A download cancelled in the middle of its body leaves the worker thread it
// ran on fit for the next transfer: each later download gets its answer.
TEST_F(DownloadOperationTest, ACancelInTheMiddleOfABodyLeavesLaterDownloadsAlone)
{
    // Repeated because damage to a worker thread may only show when that thread is used again.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const familysvc::Gate gate;
        familysvc::Reply held = body(200, std::string(1000, 'n'));
        held.beforePiece = [gate](size_t) { gate.wait(); };
        service_.Script("GET", "/rf/file/", held);
        events_ = std::make_shared<TransferEvents>(false);
        auto cancelled = make(0, files_.file("c" + std::to_string(round)));
        cancelled->start();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The start event shows that the answer's head has been handled, so the cancel lands
        // during the transfer and not before it.
        while (events_->all().empty() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(events_->all(), std::vector<std::string>{"5 start 1000"});
        // The cancel must come before the gate opens; the other way round the body could complete
        // and the download end with 3.
        cancelled->cancel();
        gate.open();
        run(cancelled);
        EXPECT_EQ(events_->all().back(), "5 finish 5");

        service_.Script("GET", "/rf/file/", body(200, "later"));
        events_ = std::make_shared<TransferEvents>(false);
        const std::string target = files_.file("t" + std::to_string(round));
        auto later = make(0, target);
        run(later);
        // The exact list shows that the later download got its own answer, five bytes long, and no
        // event of the cancelled one.
        EXPECT_EQ(events_->all(), (std::vector<std::string>{"5 start 5", "5 finish 3"}));
        EXPECT_EQ(contents(target), "later");
    }
}

TEST_F(DownloadOperationTest, StatusAndCancel)
{
    const std::string target = files_.file("t");
    auto operation = make(0, target);
    EXPECT_EQ(operation->getTransferStatus(), kYUBRequestWaiting);
    // The status changes at once, but the finish event is only told when start() runs, and no file
    // is created.
    operation->cancel();
    EXPECT_EQ(operation->getTransferStatus(), kYUBRequestCancelled);
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(events_->all(), std::vector<std::string>{"5 finish 5"});
    EXPECT_FALSE(contents(target));
    // Keeps the path and the query and drops the scheme, host and port.
    EXPECT_EQ(YUBAsyncDownloadOperation::modifyURL(*fw::URL::fromString("http://127.0.0.1:9/rf/file/1/a?x=1")),
              "/rf/file/1/a?x=1");
}

} // namespace
} // namespace download_operation_test
