#include "download_test_support.h"

#include "family_services.h"

namespace download_test {
namespace {

constexpr size_t kSize = 3u << 20; // 3 MiB
constexpr size_t kPart = 1u << 20;

class DownloadOperationTest : public DownloadFixture {
protected:
    // Runs one operation to its end on a queue of its own; the completion's
    // user info, or none when no completion came.
    std::optional<fw::Dictionary> run(const std::shared_ptr<QXDownloadOperation>& op)
    {
        Heard complete(QXNotificationPreComplete);
        fw::OperationQueue queue;
        EXPECT_TRUE(queue.addOperation(op));
        EXPECT_TRUE(main_.drainUntil([&] { return op->isFinished(); }));
        auto infos = complete.infos();
        return infos.empty() ? std::nullopt : std::optional<fw::Dictionary>(infos.front());
    }
    std::shared_ptr<QXDownloadOperation> operation(const std::string& target, const std::string& path,
                                                   int64_t contentSize)
    {
        return QXDownloadOperation::initWithURL(serviceURL(target), "photo-1", path, contentSize, std::nullopt,
                                                std::nullopt, false, kQXPriorityNormal);
    }
};

// What the server answers and what is left on disk, one case per answer.
TEST_F(DownloadOperationTest, FileOnDiskIsExactlyTheSourceOrAFailureNamesWhy)
{
    const std::string source = pattern(kSize);
    const std::string junk(kPart, 'j');
    // Chunked, so the server library leaves the body whole for a range.
    familysvc::Reply whole;
    whole.body = source;
    whole.chunked = true;
    familysvc::Reply wrongRange;
    wrongRange.status = 206;
    wrongRange.body = source;
    wrongRange.chunked = true;
    wrongRange.headers = {{"Content-Range", "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize)}};
    // The server states its own length: it decides where the file ends,
    // whatever size the caller had.
    familysvc::Reply longer;
    longer.body = source + "extra";
    // Without a stated length, more bytes than the caller's size are wrong.
    familysvc::Reply tooLong;
    tooLong.body = source + "extra";
    tooLong.chunked = true;
    // The engine's media sender refuses a range from the end of the file
    // with the file's total; another total means the bytes on disk are not
    // this file's.
    familysvc::Reply refusedAtEnd;
    refusedAtEnd.status = 416;
    refusedAtEnd.headers = {{"Content-Range", "bytes */" + std::to_string(kSize)}};
    familysvc::Reply refusedShorter;
    refusedShorter.status = 416;
    refusedShorter.headers = {{"Content-Range", "bytes */" + std::to_string(kPart / 2)}};
    familysvc::Reply noLength;
    noLength.body = source;
    noLength.chunked = true;
    noLength.pieceSize = 64 * 1024;
    familysvc::Reply missing;
    missing.status = 404;

    struct Case {
        const char* name;
        std::optional<familysvc::Reply> script; // none: the file route with ranges
        std::optional<std::string> onDisk;       // before the download
        int64_t contentSize;
        std::optional<std::string> range;        // the Range header sent
        int64_t code;                            // 0 success
        std::optional<std::string> after;        // none: no file left
        bool asks = true;                        // whether a request goes out
    };
    const Case cases[] = {
        {"fresh", std::nullopt, std::nullopt, int64_t(kSize), std::nullopt, 0, source},
        {"resume", std::nullopt, source.substr(0, kPart), int64_t(kSize), "bytes=1048576-", 0, source},
        {"200 for a range", whole, junk, int64_t(kSize), "bytes=1048576-", 0, source},
        // Resumed from them, the next attempt would fail the same way: the
        // bytes on disk go.
        {"206 from elsewhere", wrongRange, junk, int64_t(kSize), "bytes=1048576-", kQXErrorReceivedSize, ""},
        {"more than the caller's size, no length", tooLong, std::nullopt, int64_t(kSize), std::nullopt,
         kQXErrorReceivedSize, ""},
        {"the server states more than the caller", longer, std::nullopt, int64_t(kSize), std::nullopt, 0,
         source + "extra"},
        {"the caller's size one byte short", std::nullopt, std::nullopt, int64_t(kSize) - 1, std::nullopt, 0, source},
        {"whole on disk, size known", std::nullopt, source, int64_t(kSize), std::nullopt, 0, source, false},
        {"whole on disk, caller's size short", refusedAtEnd, source, int64_t(kSize) - 1, "bytes=3145728-", 0, source},
        {"whole on disk, size unknown", refusedAtEnd, source, 0, "bytes=3145728-", 0, source},
        {"refused with another total", refusedShorter, junk, int64_t(kSize), "bytes=1048576-", 416, ""},
        {"no length, clean end", noLength, std::nullopt, 0, std::nullopt, 0, source},
        {"404, size unknown", missing, std::nullopt, 0, std::nullopt, 404, std::nullopt},
        {"404, size known", missing, junk, int64_t(kSize), "bytes=1048576-", 404, junk},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/photo/" + std::to_string(++n) + "/original";
        service_.ServeFile(target, source);
        if (c.script) {
            service_.Script("GET", target, *c.script);
        }
        const std::string path = cacheFile("file-" + std::to_string(n) + ".jpg");
        if (c.onDisk) {
            writeAll(path, *c.onDisk);
        } else {
            fw::FileManager::defaultManager()->createDirectory(QXDownloadManager::cachePath(), true);
        }
        const size_t before = service_.requests().size();
        auto op = operation(target, path, c.contentSize);
        if (!c.onDisk) {
            EXPECT_EQ(readAll(path), std::string()); // the empty file comes first
        }
        std::optional<fw::Dictionary> info = run(op);
        ASSERT_TRUE(info);
        ASSERT_EQ(service_.requests().size(), before + (c.asks ? 1 : 0));
        if (c.asks) {
            EXPECT_EQ(service_.requests().back().header("range"), c.range.value_or(""));
        }
        fw::ErrorPtr error = errorIn(*info);
        ASSERT_EQ(error ? error->code() : 0, c.code);
        if (c.code == 404 || c.code == 416) {
            EXPECT_EQ(error->domain(), "QXDownloadOperation");
            EXPECT_EQ(error->localizedDescription(), "HTTP Error: " + std::to_string(c.code));
        } else if (c.code != 0) {
            EXPECT_EQ(error->domain(), "Receive file data incorrect");
        }
        if (c.code == 0) {
            EXPECT_EQ(info->at("contentSize").longLongValue(), static_cast<long long>(c.after->size()));
        }
        std::optional<std::string> left = readAll(path);
        EXPECT_EQ(left.has_value(), c.after.has_value());
        if (left && c.after) {
            EXPECT_TRUE(*left == *c.after) << left->size() << " bytes";
        }
    }
}

TEST_F(DownloadOperationTest, ResumeStartsItsProgressAtTheBytesOnDisk)
{
    const std::string source = pattern(kSize);
    service_.ServeFile("/p", source);
    const std::string path = cacheFile("p.jpg");
    writeAll(path, source.substr(0, kPart));
    Heard progress(QXNotificationPreProgressUpdate);
    auto op = operation("/p", path, kSize);
    EXPECT_EQ(op->getDonwloadProgress(), 33);
    ASSERT_TRUE(run(op));
    auto infos = progress.infos();
    ASSERT_FALSE(infos.empty());
    // The first step reported is past a third; a fresh count would report 0-9.
    EXPECT_GE(infos.front().at("progress").intValue(), 33);
    EXPECT_EQ(infos.back().at("progress").stringValue(), "100");
    // Never two chunks in a row, at most one per tens step plus the last.
    EXPECT_LE(infos.size(), 12u);
}

// With the size given the space is looked at before the request; without
// it, against the length the server states, before a byte is written.
TEST_F(DownloadOperationTest, FreeSpaceEqualToTheSizeProceedsOneByteLessFails)
{
    const std::string source = pattern(4096);
    service_.ServeFile("/small", source);
    fw::FileManager::defaultManager()->createDirectory(QXDownloadManager::cachePath(), true);
    struct Case {
        int64_t contentSize;
        uint64_t free;
        int64_t code;
        size_t requests;
    };
    int n = 0;
    for (const Case& c : {Case{4096, 4096, 0, 1}, Case{4096, 4095, kQXErrorFreeSpace, 0}, Case{0, 4096, 0, 1},
                          Case{0, 4095, kQXErrorFreeSpace, 1}}) {
        SCOPED_TRACE(std::to_string(c.contentSize) + " bytes asked, " + std::to_string(c.free) + " free");
        QXDownloadOperation::setFreeSpaceProbeForTesting([free = c.free] { return std::optional<uint64_t>(free); });
        const std::string path = cacheFile("small-" + std::to_string(++n));
        const size_t before = service_.requests().size();
        std::optional<fw::Dictionary> info = run(operation("/small", path, c.contentSize));
        ASSERT_TRUE(info);
        fw::ErrorPtr error = errorIn(*info);
        EXPECT_EQ(error ? error->code() : 0, c.code);
        EXPECT_EQ(service_.requests().size(), before + c.requests);
        std::optional<std::string> left = readAll(path);
        EXPECT_EQ(left.value_or(""), c.code == 0 ? source : std::string());
    }
}

TEST_F(DownloadOperationTest, CountsSizesAndOffsetsPastFourGibibytes)
{
    constexpr int64_t kHuge = int64_t{5} << 30;
    constexpr int64_t kOnDisk = int64_t{4} << 30;
    const std::string path = cacheFile("video.mp4");
    fw::FileManager::defaultManager()->createDirectory(QXDownloadManager::cachePath(), true);
    {
        writeAll(path, "");
        auto sparse = fw::FileHandle::forUpdating(path);
        ASSERT_TRUE(sparse);
        ASSERT_TRUE(sparse->truncate(static_cast<uint64_t>(kOnDisk)));
        sparse->close();
    }
    familysvc::Gate stalled;
    familysvc::Reply reply;
    reply.status = 206;
    reply.body = std::string(1024, 'v');
    reply.pieceSize = 512;
    reply.headers = {{"Content-Range", "bytes 4294967296-5368709119/5368709120"}};
    reply.chunked = true; // left whole by the server library
    reply.beforePiece = [stalled](size_t index) {
        if (index > 0) {
            stalled.wait();
        }
    };
    service_.Script("GET", "/video", reply);
    auto op = operation("/video", path, kHuge);
    EXPECT_EQ(op->getRangeStart(), kOnDisk);
    EXPECT_EQ(op->getDonwloadProgress(), 80);
    fw::OperationQueue queue;
    ASSERT_TRUE(queue.addOperation(op));
    ASSERT_TRUE(service_.waitForRequests(1));
    EXPECT_EQ(service_.requests().back().header("range"), "bytes=4294967296-");
    // Offsets and the percentage are counted in 64 bits.
    ASSERT_TRUE(main_.drainUntil([&] { return op->getRangeStart() > kOnDisk; }));
    EXPECT_EQ(op->getContentSize(), kHuge);
    EXPECT_EQ(op->getRangeStart(), kOnDisk + 512);
    EXPECT_EQ(op->getDonwloadProgress(), 80);
    op->cancelDownload();
    stalled.open();
    EXPECT_TRUE(op->isFinished());
}

TEST_F(DownloadOperationTest, LocalServiceHeadersGoToTheLocalServiceOnly)
{
    localsvc::LocalServiceFake elsewhere; // another origin on this machine
    service_.ServeFile("/mine", "local");
    elsewhere.ServeFile("/theirs", "remote");
    fw::FileManager::defaultManager()->createDirectory(QXDownloadManager::cachePath(), true);

    ASSERT_TRUE(run(operation("/mine", cacheFile("mine"), 0)));
    const familysvc::Request local = service_.requests().back();
    EXPECT_EQ(local.header("x-zaz-local"), service_.credential());
    EXPECT_EQ(local.header("x-vq-serviceticket"), "ticket");

    auto remote = QXDownloadOperation::initWithURL(*fw::URL::fromString(elsewhere.baseUrl() + "/theirs"), "r",
                                                   cacheFile("theirs"), 0, std::nullopt, std::nullopt, false, 0);
    ASSERT_TRUE(run(remote));
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    const familysvc::Request sent = elsewhere.requests().front();
    for (const auto& [name, value] : sent.headers) {
        EXPECT_FALSE(name.starts_with("x-vq-")) << name;
        EXPECT_NE(name, "x-zaz-local");
    }
}

} // namespace
} // namespace download_test
