#include "download_test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "family_services.h"
#include "faults.h"

namespace download_test {
namespace {

class DownloadQueueTest : public DownloadFixture {
protected:
    VQDownloadRequestItem request(const std::string& id, int32_t priority, const std::string& target = "/none")
    {
        VQDownloadRequestItem r;
        r.url = service_.baseUrl() + target + "?id=" + id;
        r.objectId = id;
        r.priority = priority;
        r.fileName = id + ".jpg";
        return r;
    }
    void suspendAll()
    {
        for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
            manager()->getOperationQ(p)->setSuspended(true);
        }
    }
    std::vector<std::string> queuedIds(int32_t priority)
    {
        std::vector<std::string> ids;
        for (const auto& op : manager()->getOperationQ(priority)->operations()) {
            ids.push_back(std::static_pointer_cast<QXDownloadOperation>(op)->getObjectId());
        }
        return ids;
    }
    // A request for `bytes` served at a path of the object's own.
    VQDownloadRequestItem served(const std::string& id, int32_t priority, bool offline, const std::string& bytes)
    {
        service_.ServeFile("/" + id, bytes);
        VQDownloadRequestItem r = request(id, priority, "/" + id);
        r.offline = offline;
        return r;
    }
    // Where the queue keeps the file of an object asked for under `name`.
    static std::string fileOf(const std::string& id, const std::string& name, bool offline)
    {
        return (offline ? QXDownloadManager::offlinePath() : QXDownloadManager::cachePath()) + "/" +
               QXDownloadManager::localFileName(id, name);
    }
    void storeRow(const std::string& id, int32_t priority, int32_t status = 3)
    {
        manager()->saveDataURL("/none?id=" + id, id, status, 0, id + ".jpg", false, priority);
    }
};

TEST_F(DownloadQueueTest, ARequestRefusedBecauseAnotherQueueHoldsTheIdAnswersNoAndCallsNoBlock)
{
    suspendAll();
    auto queue = manager();
    ASSERT_TRUE(queue->downloadURL(serviceURL("/p"), std::string("same"), std::string("p.jpg"), false, 0,
                                   kQXPriorityNormal, std::nullopt, std::nullopt));
    std::atomic<int> blocks{0};
    EXPECT_FALSE(queue->downloadURLWithBlocks(
        serviceURL("/p"), std::string("same"), std::string("p.jpg"), false, 0, kQXPriorityHigh, std::nullopt,
        [&](int32_t) { ++blocks; }, [&](std::optional<fw::URL>) { ++blocks; }));
    EXPECT_EQ(queue->getOperationQ(kQXPriorityHigh)->operationCount(), 0u);
    EXPECT_EQ(blocks.load(), 0);
    // The same queue refuses it as before.
    EXPECT_FALSE(queue->downloadURL(serviceURL("/p"), std::string("same"), std::string("p.jpg"), false, 0,
                                    kQXPriorityNormal, std::nullopt, std::nullopt));
}

// Through the application's view: the request's text URL is fetched and its
// completion gets the file; asked again, the complete file answers at once
// on the caller's thread; a request without a URL is refused unanswered.
TEST_F(DownloadQueueTest, TheViewsRequestAnswersWithTheFileAndAHeldFileAtOnce)
{
    const std::string source = pattern(5000);
    service_.ServeFile("/t", source);
    std::shared_ptr<DownloadManagerView> view = manager();
    VQDownloadRequestItem r = request("thumbnail-1", kQXPriorityNormal, "/t");
    std::promise<std::optional<fw::URL>> first;
    ASSERT_TRUE(view->downloadURL(r, [&](std::optional<fw::URL> file) { first.set_value(std::move(file)); }));
    std::future<std::optional<fw::URL>> done = first.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::optional<fw::URL> file = done.get();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), objectFile("thumbnail-1", "thumbnail-1.jpg"));
    EXPECT_EQ(view->isFileDownloadedByObjectId("thumbnail-1"), file);
    std::ifstream in(file->path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), source);

    std::optional<fw::URL> again;
    view->downloadURL(r, [&](std::optional<fw::URL> held) { again = std::move(held); });
    EXPECT_EQ(again, file);

    VQDownloadRequestItem none = r;
    none.url.reset();
    none.objectId = "thumbnail-2";
    bool answered = false;
    EXPECT_FALSE(view->downloadURL(none, [&](std::optional<fw::URL>) { answered = true; }));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(view->isFileDownloadedByObjectId("thumbnail-2"));
}

TEST_F(DownloadQueueTest, TheResumePassSkipsARowThatCannotStartAndQueuesTheRest)
{
    suspendAll();
    for (const char* id : {"first", "second", "third"}) {
        storeRow(id, kQXPriorityLow);
    }
    auto queue = manager();
    ASSERT_TRUE(queue->addOperationWithObjectId("first", "/none?id=first", "first.jpg", false, std::nullopt, 0,
                                                std::nullopt, kQXPriorityLow));
    EXPECT_TRUE(queue->resumeDownloadWithPriority(kQXPriorityLow, true));
    EXPECT_EQ(queuedIds(kQXPriorityLow), (std::vector<std::string>{"first", "second", "third"}));
}

// A full queue ends the pass for its own priority only: the rows of the
// other queues that come after its last one are still queued.
TEST_F(DownloadQueueTest, TheResumePassFillsEachQueueAndGoesOnPastOneThatIsFull)
{
    suspendAll();
    for (int i = 0; i < 70; ++i) {
        storeRow("low-" + std::to_string(i), kQXPriorityLow);
    }
    storeRow("done", kQXPriorityNormal, 1);
    for (const char* id : {"normal-1", "normal-2"}) {
        storeRow(id, kQXPriorityNormal);
    }
    storeRow("high-1", kQXPriorityHigh, 5);
    EXPECT_TRUE(manager()->resumeDownloadIncludingErrorStatusItem(true));
    EXPECT_EQ(queuedIds(kQXPriorityLow).size(), 64u);
    EXPECT_EQ(queuedIds(kQXPriorityLow).back(), "low-63");
    EXPECT_EQ(queuedIds(kQXPriorityNormal), (std::vector<std::string>{"normal-1", "normal-2"}));
    EXPECT_EQ(queuedIds(kQXPriorityHigh), (std::vector<std::string>{"high-1"}));
}

// A request for an object that the resume pass has read but not queued yet
// waits for the pass: the pass's operation is the only one, one GET fetches
// the file, the caller hears it, the store keeps one row for it and the
// item loaded at start (or made by the pass for a row stored since) tells
// the file is there.
TEST_F(DownloadQueueTest, ARequestMeetingTheResumePassJoinsTheOperationItQueues)
{
    struct Case {
        const char* name;
        bool itemLoaded; // the row was there when the queue started, else stored since
    };
    const Case cases[] = {
        {"a row stored since the queue started", false},
        {"a row whose item the start loaded", true},
    };
    const std::string source = pattern(64 * 1024);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "resumed-" + std::to_string(++n);
        const std::string target = "/resumed" + std::to_string(n);
        service_.ServeFile(target, source);
        manager()->saveDataURL(target + "?id=" + id, id, 3, 0, id + ".jpg", false, kQXPriorityLow);
        if (c.itemLoaded) {
            ASSERT_EQ(QXDownloadManager::resetForTesting(), std::vector<std::string>());
        }
        auto queue = manager();

        std::promise<void> read;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        queue->setResumeRowHookForTesting([&read, released, id](const VQDownloadItem& row) {
            if (row.objectId == id) {
                read.set_value();
                released.wait();
            }
        });
        std::thread resume([&] { queue->resumeDownloadWithPriority(kQXPriorityLow, false); });
        read.get_future().wait();

        auto answers = std::make_shared<std::vector<std::optional<fw::URL>>>();
        auto answersMutex = std::make_shared<std::mutex>();
        std::atomic<bool> asked{false};
        std::thread request([&] {
            queue->downloadURLWithBlocks(serviceURL(target + "?id=" + id), id, id + ".jpg", false, 0,
                                         kQXPriorityLow, std::nullopt, nullptr,
                                         [answers, answersMutex](std::optional<fw::URL> file) {
                                             std::lock_guard<std::mutex> lock(*answersMutex);
                                             answers->push_back(std::move(file));
                                         });
            asked = true;
        });
        // The request has either gone through beside the held pass or waits
        // for its turn (behind the pass, or behind the store it holds).
        EXPECT_TRUE(main_.drainUntil([&] {
            return asked.load() || queue->requestsWaitingForTesting() == 1 ||
                   queue->databaseQueue()->callersForTesting() == 2;
        }));
        release.set_value();
        resume.join();
        request.join();
        queue->setResumeRowHookForTesting(nullptr);

        ASSERT_TRUE(main_.drainUntil([&] {
            std::lock_guard<std::mutex> lock(*answersMutex);
            return !answers->empty();
        })) << "the caller never heard of the file";
        std::optional<fw::URL> file;
        {
            std::lock_guard<std::mutex> lock(*answersMutex);
            EXPECT_EQ(answers->size(), 1u);
            file = answers->front();
        }
        ASSERT_TRUE(file);
        EXPECT_TRUE(readAll(file->path()) == source);
        size_t gets = 0;
        for (const familysvc::Request& r : service_.requests()) {
            gets += r.method == "GET" && r.path == target ? 1 : 0;
        }
        EXPECT_EQ(gets, 1u) << "more than one download fetched the object";
        size_t rows = 0;
        for (const auto& row : rowsIn(queue->databaseQueue(), "SELECT ZOBJECTID FROM ZDOWNLOAD")) {
            rows += row.front() == id ? 1 : 0;
        }
        EXPECT_EQ(rows, 1u);
        // Also the row stored since the start has an item that tells it.
        ASSERT_TRUE(main_.drainUntil([&] { return queue->isFileDownloadedByObjectId(id).has_value(); }))
            << "the resumed row has no item that tells its file is there";
        EXPECT_EQ(queue->isFileDownloadedByObjectId(id), file);
    }
}

TEST_F(DownloadQueueTest, ABulkOfAThousandWritesRowsForTheNewOnesAndRequestsEveryOne)
{
    suspendAll();
    // The first low request opens the low queue (nothing of its priority is
    // unfinished yet): the one download it runs is held at its first byte.
    familysvc::Gate gate;
    service_.ServeFile("/none", "x", 1, [gate](size_t) { gate.wait(); });
    auto queue = manager();
    std::vector<VQDownloadRequestItem> items;
    for (int i = 0; i < 1000; ++i) {
        items.push_back(request("bulk-" + std::to_string(i), i % 2 == 0 ? kQXPriorityLow : kQXPriorityHigh));
    }
    // Ten of them are already known to a table (they get no row).
    for (int i = 0; i < 10; ++i) {
        const VQDownloadRequestItem& r = items[static_cast<size_t>(i) * 100];
        ASSERT_TRUE(queue->downloadURL(fw::URL::fromString(*r.url), r.objectId, r.fileName, false, 0, kQXPriorityNormal,
                                       std::nullopt, std::nullopt, false));
    }
    queue->downloadVQDownloadRequestItems(items);
    EXPECT_EQ(rows("SELECT Z_PK FROM ZDOWNLOAD").size(), 990u);
    size_t withKeys = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const VQDownloadRequestItem& r = items[i];
        auto item = queue->getVQDownloadItemByObjectId(r.objectId, r.priority);
        if (i % 100 == 0) {
            // Running in the normal queue: refused, and no stray item of
            // its own priority hides the running one.
            EXPECT_FALSE(item) << r.objectId;
            EXPECT_TRUE(queue->getVQDownloadItemByObjectId(r.objectId, kQXPriorityNormal)) << r.objectId;
            continue;
        }
        ASSERT_TRUE(item) << r.objectId; // every other one was requested
        withKeys += item->primaryKey.has_value() ? 1 : 0;
    }
    EXPECT_EQ(withKeys, 990u);
    // Each queue takes at most 64.
    EXPECT_EQ(queue->getOperationQ(kQXPriorityLow)->operationCount(), 64u);
    EXPECT_EQ(queue->getOperationQ(kQXPriorityHigh)->operationCount(), 64u);
    queue->cancelAllDownloads();
    gate.open();
}

TEST_F(DownloadQueueTest, AStoredLocalURLIsFetchedFromTheServicesNewPortAfterARestart)
{
    const std::string source = pattern(100000);
    // A low request resumes the idle low queue, so this download starts at
    // once against the old service: that service holds its answer, and
    // nothing of it arrives before the restart cancels the download.
    familysvc::Gate gate;
    struct OpenAtEnd {
        familysvc::Gate gate;
        ~OpenAtEnd() { gate.open(); }
    } openAtEnd{gate};
    auto answers = std::make_shared<std::atomic<int>>(0);
    service_.ServeFile("/x", source, 64 * 1024, [gate, answers](size_t index) {
        if (index == 0 && ++*answers == 1) {
            gate.wait();
        }
    });
    auto queue = manager();
    queue->setSuspended(true, kQXPriorityLow);
    ASSERT_TRUE(queue->downloadURL(fw::URL::fromString(service_.baseUrl() + "/x?path=IMG_0001.JPG"), std::string("img"),
                                   std::nullopt, false, 0, kQXPriorityLow, std::nullopt, std::nullopt));
    auto stored = rows("SELECT ZURL, ZFILEPATH FROM ZDOWNLOAD WHERE ZOBJECTID = 'img'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], "/x?path=IMG_0001.JPG");
    EXPECT_EQ(stored[0][1], QXDownloadManager::localFileName("img", "IMG_0001.JPG"));

    // The application and the service start again, the service on a new port.
    QXDownloadManager::resetForTesting();
    gate.open(); // the cancelled download's answer goes nowhere
    const int oldPort = service_.port();
    ASSERT_TRUE(service_.restart());
    ASSERT_NE(service_.port(), oldPort);
    pointEngineAtService();
    Heard complete(QXNotificationOnComplete);
    queue = manager();
    queue->resumeDownloadWithPriority(kQXPriorityLow, true);
    ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == 1; }));
    EXPECT_FALSE(errorIn(complete.infos().front()));
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(service_.requests().front().header("x-zaz-local"), service_.credential());
    EXPECT_EQ(readAll(objectFile("img", "IMG_0001.JPG")), source);
    EXPECT_EQ(queue->getStatusByObjectId("img"), 1);
    EXPECT_EQ(rows("SELECT ZSTATUS FROM ZDOWNLOAD WHERE ZOBJECTID = 'img'")[0][0], "1");
}

TEST_F(DownloadQueueTest, SuspendingTheLowQueuePausesItsDownloadAndResumingGoesOnFromTheBytesOnDisk)
{
    const std::string source = pattern(1 << 20);
    familysvc::Gate gate;
    service_.ServeFile("/video", source, 64 * 1024, holdFirstAnswer(gate));
    auto queue = manager();
    Heard complete(QXNotificationOnComplete);
    ASSERT_TRUE(queue->downloadURL(serviceURL("/video"), std::string("v"), std::string("v.mp4"), false,
                                   int64_t(source.size()), kQXPriorityLow, std::nullopt, std::nullopt));
    auto op = queue->getOperationByObjectId("v", queue->getOperationQ(kQXPriorityLow));
    ASSERT_TRUE(op);
    ASSERT_TRUE(main_.drainUntil([&] { return op->getRangeStart() > 0; }));

    queue->setSuspended(true, kQXPriorityLow);
    EXPECT_TRUE(queue->isSuspended(kQXPriorityLow));
    EXPECT_EQ(op->getDownloadStatus(), 2);
    EXPECT_EQ(queue->getVQDownloadItemByObjectId("v", kQXPriorityLow)->status, 2);
    EXPECT_EQ(rows("SELECT ZSTATUS FROM ZDOWNLOAD WHERE ZOBJECTID = 'v'")[0][0], "2");
    gate.open(); // the closed connection's rest goes nowhere
    const int64_t onDisk = static_cast<int64_t>(readAll(objectFile("v", "v.mp4"))->size());
    EXPECT_GT(onDisk, 0);
    EXPECT_LT(onDisk, int64_t(source.size()));

    // Resumed: asked again from the bytes on disk, and whole in the end.
    queue->setSuspended(false, kQXPriorityLow);
    EXPECT_FALSE(queue->isSuspended(kQXPriorityLow));
    ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == 1; }));
    const familysvc::Request again = service_.requests().back();
    EXPECT_EQ(again.header("range"), "bytes=" + std::to_string(onDisk) + "-");
    EXPECT_FALSE(errorIn(complete.infos().front()));
    EXPECT_EQ(readAll(objectFile("v", "v.mp4")), source);
    EXPECT_EQ(queue->getVQDownloadItemByObjectId("v", kQXPriorityLow)->status, 1);
}

TEST_F(DownloadQueueTest, CancelEndsTheDownloadBeforeItsFileIsDeletedAndNothingIsWrittenAfter)
{
    const std::string source = pattern(1 << 20);
    familysvc::Gate gate;
    service_.ServeFile("/c", source, 64 * 1024, holdFirstAnswer(gate));
    auto queue = manager();
    Heard complete(QXNotificationOnComplete);
    ASSERT_TRUE(queue->downloadURL(serviceURL("/c"), std::string("c"), std::string("c.jpg"), false,
                                   int64_t(source.size()), kQXPriorityNormal, std::nullopt, std::nullopt));
    auto op = queue->getOperationByObjectId("c", queue->getOperationQ(kQXPriorityNormal));
    ASSERT_TRUE(op);
    ASSERT_TRUE(main_.drainUntil([&] { return op->getRangeStart() > 0; }));

    EXPECT_TRUE(queue->cancelDownloadForObjectId("c"));
    // Ended, its file closed, and only then deleted.
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(objectFile("c", "c.jpg")));
    EXPECT_FALSE(queue->getVQDownloadItemByObjectID("c"));
    gate.open();
    ASSERT_TRUE(main_.drainUntil([&] { return queue->getOperationQ(kQXPriorityNormal)->operationCount() == 0; }));
    main_.drain();
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(objectFile("c", "c.jpg")));
    EXPECT_EQ(complete.count(), 0u);
}

// A request for an object that already runs, from whatever queue, leaves
// that download alone: its file keeps its bytes, no item of the asking
// priority hides the running one, and the download ends whole; a caller
// waiting for the file hears it when that download ends, never before.
TEST_F(DownloadQueueTest, ARequestForAnObjectRunningInAnyQueueLeavesItsDownloadAlone)
{
    struct Case {
        const char* name;
        int32_t running;
        int32_t asked;
        bool keptFilesInBulk; // the catalogue's form: no name, no size
    };
    const Case cases[] = {
        {"the viewer asks for what the normal queue fetches", kQXPriorityNormal, kQXPriorityHigh, false},
        {"a kept file asked at high while the low queue fetches it", kQXPriorityLow, kQXPriorityHigh, true},
        {"the same queue asked again with another size", kQXPriorityNormal, kQXPriorityNormal, false},
    };
    const std::string source = pattern(1 << 20);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "running-" + std::to_string(++n);
        const std::string target = "/run" + std::to_string(n);
        familysvc::Gate gate;
        service_.ServeFile(target, source, 64 * 1024, holdFirstAnswer(gate));
        auto queue = manager();
        Heard complete(QXNotificationOnComplete);
        // The joined caller's blocks outlive the asking step.
        auto progressCalls = std::make_shared<std::atomic<int>>(0);
        auto answers = std::make_shared<std::vector<std::optional<fw::URL>>>();
        auto answersMutex = std::make_shared<std::mutex>();
        const auto ask = [&](int32_t priority, int64_t size) {
            if (c.keptFilesInBulk) {
                VQDownloadRequestItem r;
                r.url = service_.baseUrl() + target;
                r.objectId = id;
                r.offline = true;
                r.priority = priority;
                const size_t before = queue->getOperationQ(priority)->operationCount();
                queue->downloadVQDownloadRequestItems({r});
                return queue->getOperationQ(priority)->operationCount() > before;
            }
            const bool made = queue->downloadURLWithBlocks(
                serviceURL(target), id, std::string("p.jpg"), false, size, priority, std::nullopt,
                [progressCalls](int32_t) { ++*progressCalls; },
                [answers, answersMutex](std::optional<fw::URL> file) {
                    std::lock_guard<std::mutex> lock(*answersMutex);
                    answers->push_back(std::move(file));
                });
            std::lock_guard<std::mutex> lock(*answersMutex);
            EXPECT_TRUE(answers->empty()) << "answered before the running download ended";
            return made;
        };
        if (c.keptFilesInBulk) {
            ask(c.running, 0);
        } else {
            ASSERT_TRUE(queue->downloadURL(serviceURL(target), id, std::string("p.jpg"), false, int64_t(source.size()),
                                           c.running, std::nullopt, std::nullopt));
        }
        auto op = queue->getOperationByObjectId(id, queue->getOperationQ(c.running));
        ASSERT_TRUE(op);
        ASSERT_TRUE(main_.drainUntil([&] { return op->getRangeStart() > 0; }));
        const std::string file = op->getDownloadFilePath();
        const std::optional<std::string> before = readAll(file);
        ASSERT_TRUE(before && !before->empty());

        EXPECT_FALSE(ask(c.asked, c.keptFilesInBulk ? 0 : int64_t(source.size()) - 1));
        // Still the running download's bytes (more may have come in).
        const std::optional<std::string> after = readAll(file);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->size() >= before->size() && after->compare(0, before->size(), *before) == 0)
            << after->size() << " bytes left of " << before->size();
        if (c.asked != c.running) {
            EXPECT_EQ(queue->getOperationQ(c.asked)->operationCount(), 0u);
            EXPECT_FALSE(queue->getVQDownloadItemByObjectId(id, c.asked));
        }

        gate.open();
        ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == 1; })) << "the running download never ended";
        EXPECT_FALSE(errorIn(complete.infos().front()));
        EXPECT_TRUE(readAll(file) == source);
        EXPECT_EQ(queue->isFileDownloadedByObjectId(id), fw::URL::fileURL(file));
        if (!c.keptFilesInBulk) {
            ASSERT_TRUE(main_.drainUntil([&] {
                std::lock_guard<std::mutex> lock(*answersMutex);
                return !answers->empty();
            })) << "the joined caller never heard of the file";
            std::lock_guard<std::mutex> lock(*answersMutex);
            EXPECT_EQ(*answers, std::vector<std::optional<fw::URL>>{fw::URL::fileURL(file)});
        }
        EXPECT_EQ(progressCalls->load(), 0);
    }
}

// The grid asks for a thumbnail that another caller is fetching already
// (the thumbnail prefetch, or another screen with its own completion): the
// grid's completion hears the file once that download is in, the first
// caller's too, and only one download ran. A download that fails answers
// every caller with none.
TEST_F(DownloadQueueTest, ARequestForAnObjectBeingFetchedHearsThatDownloadsOutcome)
{
    struct Case {
        const char* name;
        bool firstWithCompletion; // else the prefetch's bulk request, without one
        bool fails;
    };
    const Case cases[] = {
        {"the prefetch fetches it", false, false},
        {"another caller with a completion fetches it", true, false},
        {"the prefetch's download fails", false, true},
    };
    const std::string source = pattern(256 * 1024);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "thumbnail-joined-" + std::to_string(++n);
        const std::string target = "/joined" + std::to_string(n);
        familysvc::Gate gate;
        if (c.fails) {
            // The held answer is cut short once let go.
            familysvc::Reply cut;
            cut.contentType = "image/jpeg";
            cut.body = source;
            cut.pieceSize = 64 * 1024;
            cut.beforePiece = holdFirstAnswer(gate);
            cut.cutAfter = 100 * 1024;
            service_.Script("GET", target, cut);
        } else {
            service_.ServeFile(target, source, 64 * 1024, holdFirstAnswer(gate));
        }
        std::shared_ptr<DownloadManagerView> view = manager();
        auto heard = std::make_shared<std::vector<std::pair<int, std::optional<fw::URL>>>>();
        auto heardMutex = std::make_shared<std::mutex>();
        const auto caller = [heard, heardMutex](int who) {
            return [heard, heardMutex, who](std::optional<fw::URL> file) {
                std::lock_guard<std::mutex> lock(*heardMutex);
                heard->emplace_back(who, std::move(file));
            };
        };
        const VQDownloadRequestItem r = request(id, kQXPriorityNormal, target);
        if (c.firstWithCompletion) {
            ASSERT_TRUE(view->downloadURL(r, caller(1)));
        } else {
            view->downloadVQDownloadRequestItems({r});
        }
        // The case's own operations (the one before may still be leaving its queue).
        const auto operationsFor = [&] {
            size_t count = 0;
            for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
                for (const auto& op : manager()->getOperationQ(p)->operations()) {
                    count += std::static_pointer_cast<QXDownloadOperation>(op)->getObjectId() == id ? 1 : 0;
                }
            }
            return count;
        };
        ASSERT_EQ(operationsFor(), 1u);
        EXPECT_FALSE(view->downloadURL(r, caller(2))) << "a second download was made";
        EXPECT_EQ(operationsFor(), 1u);

        gate.open();
        const size_t callers = c.firstWithCompletion ? 2 : 1;
        ASSERT_TRUE(main_.drainUntil([&] {
            std::lock_guard<std::mutex> lock(*heardMutex);
            return heard->size() == callers;
        })) << "a caller never heard of the download";
        const std::optional<fw::URL> want =
            c.fails ? std::nullopt : std::optional<fw::URL>(fw::URL::fileURL(objectFile(id, id + ".jpg")));
        std::lock_guard<std::mutex> lock(*heardMutex);
        for (const auto& [who, file] : *heard) {
            EXPECT_EQ(file, want) << "caller " << who;
        }
        const auto requests = service_.requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const familysvc::Request& q) { return q.path == target; }),
                  1);
        if (!c.fails) {
            EXPECT_TRUE(readAll(want->path()) == source);
        }
    }
}

// Two photos of one title (two phones, a reset camera counter) each answer
// their own bytes, with the size given or not, also after a restart; the
// title stays in the file's name.
TEST_F(DownloadQueueTest, TwoObjectsOfOneTitleEachAnswerTheirOwnBytesAlsoAfterARestart)
{
    struct Photo {
        std::string id;
        std::string bytes;
    };
    std::vector<Photo> photos;
    for (int64_t size : {int64_t(0), int64_t(1)}) {
        photos.push_back({"full-a" + std::to_string(size), pattern(1000, 1)});
        photos.push_back({"full-b" + std::to_string(size), pattern(2000, 2)});
    }
    auto queue = manager();
    Heard complete(QXNotificationOnComplete);
    for (size_t i = 0; i < photos.size(); ++i) {
        const Photo& photo = photos[i];
        service_.ServeFile("/" + photo.id, photo.bytes);
        const int64_t size = i < 2 ? 0 : int64_t(photo.bytes.size());
        ASSERT_TRUE(queue->downloadURL(serviceURL("/" + photo.id), photo.id, std::string("full-IMG_0001.JPG"), false,
                                       size, kQXPriorityNormal, std::nullopt, std::nullopt));
        ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == i + 1; })) << photo.id << " never completed";
    }
    const auto answers = [&](const char* when) {
        for (const Photo& photo : photos) {
            std::optional<fw::URL> file = manager()->isFileDownloadedByObjectId(photo.id);
            ASSERT_TRUE(file) << photo.id << " " << when;
            EXPECT_TRUE(fw::path::lastPathComponent(file->path()).starts_with("full-IMG_0001-"));
            EXPECT_TRUE(readAll(file->path()) == photo.bytes) << photo.id << " answers other bytes " << when;
        }
    };
    answers("after the downloads");
    QXDownloadManager::resetForTesting();
    answers("after a restart");
}

// Clearing the cache ends every queue's downloads into it before the
// folder goes: none goes on to report a file that is not there.
TEST_F(DownloadQueueTest, ClearingTheCacheEndsTheDownloadsOfEveryQueueFirst)
{
    const std::string source = pattern(1 << 20);
    familysvc::Gate gate;
    service_.ServeFile("/held", source, 64 * 1024, holdFirstAnswer(gate));
    auto queue = manager();
    Heard complete(QXNotificationOnComplete);
    ASSERT_TRUE(queue->downloadURL(serviceURL("/held"), std::string("n"), std::string("n.jpg"), false,
                                   int64_t(source.size()), kQXPriorityNormal, std::nullopt, std::nullopt));
    auto op = queue->getOperationByObjectId("n", queue->getOperationQ(kQXPriorityNormal));
    ASSERT_TRUE(op);
    ASSERT_TRUE(main_.drainUntil([&] { return op->getRangeStart() > 0; }));
    // A later request of the low queue makes it the current queue.
    queue->setSuspended(true, kQXPriorityLow);
    ASSERT_TRUE(queue->downloadURL(serviceURL("/held"), std::string("l"), std::string("l.jpg"), false, 0,
                                   kQXPriorityLow, std::nullopt, std::nullopt));

    queue->removeAllCache(false);
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(QXDownloadManager::cachePath()));
    gate.open();
    ASSERT_TRUE(main_.drainUntil([&] { return queue->getOperationQ(kQXPriorityNormal)->operationCount() == 0; }));
    main_.drain();
    EXPECT_EQ(complete.count(), 0u);
    EXPECT_FALSE(queue->isFileDownloadedByObjectId("n"));
    EXPECT_TRUE(rows("SELECT Z_PK FROM ZDOWNLOAD WHERE ZSTATUS = 1").empty());
}

// A full disk fails the download without keeping its partial file, which
// would keep every later write failing, and the failure is stored.
TEST_F(DownloadQueueTest, AFullDiskFailsTheDownloadDropsItsPartAndRecordsTheFailure)
{
    const std::string source = pattern(1 << 20);
    familysvc::Gate gate;
    service_.ServeFile("/big", source, 64 * 1024, holdFirstAnswer(gate));
    auto queue = manager();
    Heard complete(QXNotificationOnComplete);
    ASSERT_TRUE(queue->downloadURL(serviceURL("/big"), std::string("big"), std::string("big.mov"), false, 0,
                                   kQXPriorityLow, std::nullopt, std::nullopt));
    auto op = queue->getOperationByObjectId("big", queue->getOperationQ(kQXPriorityLow));
    ASSERT_TRUE(op);
    ASSERT_TRUE(main_.drainUntil([&] { return op->getRangeStart() > 0; }));
    {
        zaz::faults::Faults faults;
        faults.FailNth("write", 1, ENOSPC, 1 << 30);
        gate.open();
        ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == 1; })) << "the download never ended";
    }
    fw::ErrorPtr error = errorIn(complete.infos().front());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kQXErrorWrite);
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(op->getDownloadFilePath()));
    EXPECT_EQ(queue->getStatusByObjectId("big", kQXPriorityLow), 5);
    EXPECT_EQ(rows("SELECT ZSTATUS FROM ZDOWNLOAD WHERE ZOBJECTID = 'big'"),
              (std::vector<std::vector<std::string>>{{"5"}}));
}

// Cancelling a queue's downloads deletes their partial files, never a file
// that the same photo's complete item of another queue holds.
TEST_F(DownloadQueueTest, CancellingAQueueKeepsAFileThatAnotherQueuesCompleteItemHolds)
{
    const std::string source = pattern(5000);
    service_.ServeFile("/photo", source);
    auto queue = manager();
    Heard complete(QXNotificationOnComplete);
    ASSERT_TRUE(queue->downloadURL(serviceURL("/photo"), std::string("photo"), std::string("p.jpg"), false, 0,
                                   kQXPriorityNormal, std::nullopt, std::nullopt));
    // Ended, and gone from its queue (it leaves after its completion).
    ASSERT_TRUE(main_.drainUntil([&] {
        return complete.count() == 1 && queue->getOperationQ(kQXPriorityNormal)->operationCount() == 0;
    })) << "the normal download never ended";
    const std::optional<fw::URL> held = queue->isFileDownloadedByObjectId("photo");
    ASSERT_TRUE(held);
    // The same photo asked again at another priority waits in its suspended
    // queue, and that queue is cancelled.
    for (int32_t priority : {kQXPriorityLow, kQXPriorityHigh}) {
        queue->getOperationQ(priority)->setSuspended(true);
        ASSERT_TRUE(queue->downloadURL(serviceURL("/photo"), std::string("photo"), std::string("p.jpg"), false, 0,
                                       priority, std::nullopt, std::nullopt));
        ASSERT_EQ(queue->getOperationQ(priority)->operationCount(), 1u);
        queue->cancelAllDownloadsWithPriority(priority);
        EXPECT_EQ(queue->isFileDownloadedByObjectId("photo"), held) << priority;
        EXPECT_TRUE(readAll(held->path()) == source) << priority;
    }
}

// A download that is complete is not queued again by a resume: not a bulk
// download of the normal or high queue, whose first row stays behind its
// completion's row, and not one of a store an older version wrote that way.
// Without this every resume (each start, each device change, half a minute
// after a queue empties) asked the service again for every prefetched
// thumbnail and stored one more row for each.
TEST_F(DownloadQueueTest, AResumeQueuesNoDownloadThatIsCompleteAlready)
{
    struct Case {
        const char* name;
        int32_t priority;
        bool offline;
        bool olderStore; // the two rows written as an older version left them
    };
    const Case cases[] = {
        {"a prefetched thumbnail", kQXPriorityNormal, false, false},
        {"a kept copy asked for at high priority", kQXPriorityHigh, true, false},
        {"an older store's bulk row beside its completion's row", kQXPriorityNormal, false, true},
    };
    const std::string source = pattern(5000);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "done-" + std::to_string(++n);
        const VQDownloadRequestItem r = served(id, c.priority, c.offline, source);
        const std::string name = QXDownloadManager::localFileName(id, *r.fileName);
        const std::string file = fileOf(id, *r.fileName, c.offline);
        if (c.olderStore) {
            writeAll(file, source);
            manager()->saveDataURL(*r.url, id, 3, 0, name, c.offline, c.priority);
            manager()->saveDataURL(*r.url, id, 1, int64_t(source.size()), name, c.offline, c.priority);
            ASSERT_EQ(QXDownloadManager::resetForTesting(), std::vector<std::string>());
        } else {
            Heard complete(QXNotificationOnComplete);
            manager()->downloadVQDownloadRequestItems({r});
            ASSERT_TRUE(main_.drainUntil([&] {
                return complete.count() == 1 && manager()->getOperationQ(c.priority)->operationCount() == 0;
            })) << "the download never ended";
        }
        const auto rowsOfId = [&] {
            size_t count = 0;
            for (const auto& row : rows("SELECT ZOBJECTID FROM ZDOWNLOAD")) {
                count += row.front() == id ? 1 : 0;
            }
            return count;
        };
        const auto unfinishedRows = [&] {
            size_t count = 0;
            for (const auto& row : rows("SELECT ZOBJECTID FROM ZDOWNLOAD WHERE ZSTATUS <> 1")) {
                count += row.front() == id ? 1 : 0;
            }
            return count;
        };
        if (!c.olderStore) {
            EXPECT_EQ(unfinishedRows(), 0u) << "a row of the complete download is left unfinished";
        }
        const size_t storedRows = rowsOfId();
        const size_t getsBefore = service_.requests().size();
        for (const char* when : {"as it runs", "after a restart"}) {
            SCOPED_TRACE(when);
            auto queue = manager();
            suspendAll(); // what a resume queues stays in its queue to be seen
            queue->resumeDownloadIncludingErrorStatusItem(true);
            queue->resumeDownloadWithPriority(c.priority, true);
            for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
                EXPECT_EQ(queuedIds(p), std::vector<std::string>()) << "queued again at " << p;
            }
            EXPECT_EQ(queue->isFileDownloadedByObjectId(id), fw::URL::fileURL(file));
            ASSERT_EQ(QXDownloadManager::resetForTesting(), std::vector<std::string>());
        }
        EXPECT_EQ(service_.requests().size(), getsBefore) << "the service was asked again";
        EXPECT_EQ(rowsOfId(), storedRows) << "more rows were stored";
        EXPECT_EQ(unfinishedRows(), 0u) << "the row behind the complete download is still unfinished";
    }
}

// A row that the resume pass queues while its queue holds no item for it
// (its item went with a cancel of its queue, as the slideshow cancels the
// high queue's kept copies) gets the item a start would load from it: the
// download shows in its queue's list, its completion marks it, and the next
// request for it answers the file instead of deleting and fetching it again.
TEST_F(DownloadQueueTest, ADownloadResumedWithoutAnItemGetsOneAndIsHeldWhenItEnds)
{
    struct Case {
        const char* name;
        int32_t priority;
        bool offline;
    };
    const Case cases[] = {
        {"a kept copy whose high queue was cancelled", kQXPriorityHigh, true},
        {"a prefetched thumbnail whose normal queue was cancelled", kQXPriorityNormal, false},
    };
    const std::string source = pattern(5000);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "itemless-" + std::to_string(++n);
        const VQDownloadRequestItem r = served(id, c.priority, c.offline, source);
        auto queue = manager();
        queue->getOperationQ(c.priority)->setSuspended(true);
        queue->downloadVQDownloadRequestItems({r});
        queue->cancelAllDownloadsWithPriority(c.priority);
        ASSERT_FALSE(queue->getVQDownloadItemByObjectID(id));
        ASSERT_TRUE(main_.drainUntil([&] { return queue->getOperationQ(c.priority)->operationCount() == 0; }));
        queue->getOperationQ(c.priority)->setSuspended(false);

        Heard complete(QXNotificationOnComplete);
        queue->resumeDownloadWithPriority(c.priority, true);
        auto listed = [&] {
            for (const auto& item : queue->getVQDownloadItemsByPriority(c.priority)) {
                if (item->objectId == id) {
                    return item;
                }
            }
            return std::shared_ptr<const VQDownloadItem>();
        };
        EXPECT_TRUE(listed()) << "the running download is not in its queue's list";
        ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == 1; })) << "the resumed download never ended";
        EXPECT_FALSE(errorIn(complete.infos().front()));
        ASSERT_TRUE(listed());
        EXPECT_EQ(listed()->status, 1);
        const std::string file = fileOf(id, *r.fileName, c.offline);
        EXPECT_EQ(queue->isFileDownloadedByObjectId(id), fw::URL::fileURL(file));

        ASSERT_TRUE(main_.drainUntil([&] { return queue->getOperationQ(c.priority)->operationCount() == 0; }));
        const size_t getsBefore = service_.requests().size();
        std::optional<std::optional<fw::URL>> answer;
        EXPECT_FALSE(queue->downloadURLWithBlocks(fw::URL::fromString(*r.url), id, r.fileName, c.offline, 0, c.priority,
                                                  std::nullopt, nullptr,
                                                  [&](std::optional<fw::URL> held) { answer = held; }));
        EXPECT_EQ(answer, std::optional<std::optional<fw::URL>>(fw::URL::fileURL(file)));
        EXPECT_EQ(service_.requests().size(), getsBefore) << "the file was fetched again";
        EXPECT_TRUE(readAll(file) == source);
    }
}

// A kept copy removed while it comes down: the delete cancels nothing, so
// the download runs on into a file that is gone. Asked for again meanwhile
// (by the bulk request of "keep offline" or by the viewer), the copy is
// fetched by a download of its own: it is there at the end, listed,
// complete, and still so after a restart. Not asked for again, it stays
// removed and nothing fetches it, also after a restart.
TEST_F(DownloadQueueTest, AKeptCopyRemovedWhileItDownloadsAndAskedForAgainIsThereInTheEnd)
{
    enum class Again { none, bulk, viewer };
    struct Case {
        const char* name;
        Again again;
    };
    const Case cases[] = {
        {"removed only", Again::none},
        {"removed, then kept offline again", Again::bulk},
        {"removed, then opened in the viewer", Again::viewer},
    };
    const std::string source = pattern(1 << 20);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "kept-" + std::to_string(++n);
        familysvc::Gate gate;
        service_.ServeFile("/" + id, source, 64 * 1024, holdFirstAnswer(gate));
        VQDownloadRequestItem r = request(id, kQXPriorityHigh, "/" + id);
        r.offline = true;
        const std::string file = fileOf(id, *r.fileName, true);
        auto queue = manager();
        Heard complete(QXNotificationOnComplete);
        queue->downloadVQDownloadRequestItems({r});
        auto first = queue->getOperationByObjectId(id, queue->getOperationQ(kQXPriorityHigh));
        ASSERT_TRUE(first);
        ASSERT_TRUE(main_.drainUntil([&] { return first->getRangeStart() > 0; }));

        queue->deleteFileByObjectIds({id});
        EXPECT_FALSE(first->isCancelled()) << "the delete cancelled the download";
        std::optional<std::optional<fw::URL>> answer;
        if (c.again == Again::bulk) {
            queue->downloadVQDownloadRequestItems({r});
        } else if (c.again == Again::viewer) {
            queue->downloadURLWithBlocks(fw::URL::fromString(*r.url), id, r.fileName, true, 0, kQXPriorityHigh,
                                         std::nullopt, nullptr, [&](std::optional<fw::URL> got) { answer = got; });
        }
        gate.open();
        ASSERT_TRUE(main_.drainUntil([&] {
            return complete.count() == 1 && queue->getOperationQ(kQXPriorityHigh)->operationCount() == 0;
        })) << "the download never ended";
        EXPECT_FALSE(errorIn(complete.infos().front()));

        const bool wanted = c.again != Again::none;
        const auto listedComplete = [&] {
            for (const auto& item : manager()->getVQDownloadItemsByPriority(kQXPriorityHigh)) {
                if (item->objectId == id && item->status == 1) {
                    return true;
                }
            }
            return false;
        };
        const std::optional<fw::URL> held = wanted ? std::optional<fw::URL>(fw::URL::fileURL(file)) : std::nullopt;
        if (c.again == Again::viewer) {
            EXPECT_EQ(answer, std::optional<std::optional<fw::URL>>(held)) << "the viewer heard another file";
        }
        for (const char* when : {"at the end", "after a restart"}) {
            SCOPED_TRACE(when);
            EXPECT_TRUE(readAll(file) == (wanted ? std::optional<std::string>(source) : std::nullopt))
                << (readAll(file) ? "a file of other bytes, or one that should be gone" : "no file");
            EXPECT_EQ(manager()->isFileDownloadedByObjectId(id), held);
            EXPECT_EQ(listedComplete(), wanted);
            // Nothing is left to fetch: a resume asks the service for nothing.
            const size_t getsBefore = service_.requests().size();
            manager()->resumeDownloadIncludingErrorStatusItem(true);
            ASSERT_TRUE(
                main_.drainUntil([&] { return manager()->getOperationQ(kQXPriorityHigh)->operationCount() == 0; }));
            EXPECT_EQ(service_.requests().size(), getsBefore) << "fetched again by the resume";
            ASSERT_EQ(QXDownloadManager::resetForTesting(), std::vector<std::string>());
        }
    }
}

} // namespace
} // namespace download_test
