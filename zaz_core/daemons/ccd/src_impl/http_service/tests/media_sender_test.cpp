// Media files and their sender in memory: Range headers of every form on a
// 1000-byte file and an empty one, multipart replies, a file that shrinks
// during the reply, and images transcoded from generated pictures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HttpSocketStream.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "http_test_client.h"
#include "image_fixtures.h"
#include "media_file.h"
#include "media_file_sender.h"
#include "test_support.h"
#include "vpl_error.h"

namespace media_sender_test {
namespace {

using HttpSvc::Ccd::MediaFile;
using HttpSvc::Ccd::MediaFileSender;
using HttpSvc::Ccd::MediaFsFile;

struct Sent {
    int rv = 0;
    std::string wire;
    http_test::Answer answer;
    bool parsed = false;
    bool closes = false;
};

Sent SendMedia(MediaFile& file, const std::string& method, const std::string& range, const std::string& type)
{
    InStringStream in(http_test::Request(method, "/mm/x", range.empty() ? "" : "Range: " + range + "\r\n"));
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    Sent s;
    s.rv = MediaFileSender(&file, type, &hs).Send();
    s.wire = out.GetOutput();
    s.parsed = http_test::ParseAnswer(s.wire, s.answer, nullptr, method == "HEAD");
    s.closes = hs.RespClosesConnection();
    return s;
}

// The same over a connected socket pair, as a client's connection is served:
// there the file's bytes may go from the file itself. The other end is read
// meanwhile, so a reply larger than the pair's buffer goes through.
Sent SendMediaOnSocket(MediaFile& file, const std::string& method, const std::string& range, const std::string& type)
{
    Sent s;
    int fds[2];
    const std::string request = http_test::Request(method, "/mm/x", range.empty() ? "" : "Range: " + range + "\r\n");
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 ||
        send(fds[1], request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        ADD_FAILURE() << "no socket pair";
        return s;
    }
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = recv(fds[1], buf, sizeof(buf), 0)) > 0) {
            s.wire.append(buf, (size_t)n);
        }
    });
    {
        SocketStream ss(fds[0]);
        HttpSocketStream hs(&ss);
        s.rv = MediaFileSender(&file, type, &hs).Send();
        s.closes = hs.RespClosesConnection();
    }
    shutdown(fds[0], SHUT_RDWR);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    s.parsed = http_test::ParseAnswer(s.wire, s.answer, nullptr, method == "HEAD");
    return s;
}

// The reply's text without its Date line, which names the second it went.
std::string WithoutDate(const std::string& wire)
{
    const size_t at = wire.find("\r\nDate: ");
    const size_t end = at == std::string::npos ? at : wire.find("\r\n", at + 2);
    return end == std::string::npos ? wire : wire.substr(0, at) + wire.substr(end);
}

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ccdConfig.localFileRoots;
        home_ = dir_.path() + "/home";
        std::filesystem::create_directories(home_);
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", home_.c_str());
        CCDStorage_Init((dir_.path() + "/app").c_str());
    }
    void TearDown() override
    {
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", saved_.c_str());
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = home_ + "/" + name;
        EXPECT_TRUE(zaz::test::WriteFile(path, bytes));
        return path;
    }

    zaz::test::TempDir dir_;
    std::string home_;
    std::string saved_;
};

std::string Bytes1000()
{
    std::string s;
    for (int i = 0; i < 1000; i++) {
        s.push_back((char)('a' + i % 26));
    }
    return s;
}

TEST_F(MediaTest, TheSenderAnswersEveryRangeFormAsHttpSays)
{
    const std::string data = Bytes1000();
    MediaFsFile file(Write("a.mp4", data));
    MediaFsFile empty(Write("empty.mp4", ""));
    std::string seventeen = "bytes=0-0";
    for (int i = 1; i < 17; i++) {
        seventeen += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
    }
    // The same byte asked a thousand times goes out once.
    std::string repeated = "bytes=0-0";
    for (int i = 0; i < 1000; i++) {
        repeated += ",0-0";
    }
    struct Case {
        MediaFile* file;
        std::string method;
        std::string range;
        int status;
        std::string body; // "*": checked below
        std::string contentRange;
        bool closes;
    };
    const Case cases[] = {
        {&file, "GET", "", 200, data, "", true},
        {&file, "GET", "bytes=0-0", 206, "a", "bytes 0-0/1000", true},
        {&file, "GET", "bytes=-300", 206, data.substr(700), "bytes 700-999/1000", true},
        {&file, "GET", "bytes=500-", 206, data.substr(500), "bytes 500-999/1000", true},
        {&file, "GET", "bytes=900-5000", 206, data.substr(900), "bytes 900-999/1000", true},
        {&file, "GET", "bytes=-5000", 206, data, "bytes 0-999/1000", true},
        {&file, "GET", "bytes=5-3", 416, "", "bytes */1000", false},
        {&file, "GET", "bytes=abc", 416, "", "bytes */1000", false},
        // A unit other than bytes is no Range at all; units compare in any case.
        {&file, "GET", "items=0-5", 200, data, "", true},
        {&file, "GET", "Bytes=0-0", 206, "a", "bytes 0-0/1000", true},
        {&file, "GET", "bytes=1000-", 416, "", "bytes */1000", false},
        {&file, "GET", "bytes=5-3,0-0", 206, "a", "bytes 0-0/1000", true},
        {&file, "GET", "bytes=0-99,50-149", 206, data.substr(0, 150), "bytes 0-149/1000", true},
        {&file, "GET", "bytes=100-199,0-99", 206, data.substr(0, 200), "bytes 0-199/1000", true},
        {&file, "GET", "bytes=200-299,0-99,50-250", 206, data.substr(0, 300), "bytes 0-299/1000", true},
        {&file, "GET", repeated, 206, "a", "bytes 0-0/1000", true},
        {&file, "GET", seventeen, 416, "", "bytes */1000", false},
        {&file, "HEAD", "", 200, "", "", true},
        {&file, "HEAD", "bytes=0-9", 200, "", "", true},
        {&file, "HEAD", "bytes=x", 416, "", "bytes */1000", false},
        {&empty, "GET", "", 200, "", "", true},
        {&empty, "GET", "bytes=0-", 416, "", "bytes */0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.range.substr(0, 60));
        Sent s = SendMedia(*c.file, c.method, c.range, "video/mp4");
        ASSERT_TRUE(s.parsed) << s.wire;
        EXPECT_EQ(0, s.rv);
        EXPECT_EQ(c.status, s.answer.status);
        EXPECT_EQ(c.body, s.answer.body);
        EXPECT_EQ(c.contentRange, s.answer.headers["Content-Range"]);
        EXPECT_EQ(c.closes, s.closes);
        if (c.status == 416) {
            EXPECT_EQ("0", s.answer.headers["Content-Length"]);
            continue;
        }
        const size_t length = c.method == "HEAD" ? (c.file == &file ? 1000 : 0) : c.body.size();
        EXPECT_EQ(std::to_string(length), s.answer.headers["Content-Length"]);
        EXPECT_EQ("video/mp4", s.answer.headers["Content-Type"]);
        EXPECT_EQ("Streaming", s.answer.headers["transferMode.dlna.org"]);
        EXPECT_EQ("DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00100000000000000000000000000000",
                  s.answer.headers["contentFeatures.dlna.org"]);
    }
    // 16 disjoint ranges are still served, as one multipart reply.
    std::string sixteen = seventeen.substr(0, seventeen.rfind(','));
    Sent s = SendMedia(file, "GET", sixteen, "video/mp4");
    EXPECT_EQ(206, s.answer.status);
    EXPECT_EQ(0u, s.answer.headers["Content-Type"].find("multipart/byteranges; boundary="));
}

TEST_F(MediaTest, SeveralRangesMakeOneMultipartBodyOfTheAnnouncedLength)
{
    const std::string data = Bytes1000();
    MediaFsFile file(Write("a.jpg", data));
    Sent s = SendMedia(file, "GET", "bytes=200-299,0-99", "image/jpeg");
    ASSERT_TRUE(s.parsed) << s.wire;
    EXPECT_EQ(0, s.rv);
    EXPECT_EQ(206, s.answer.status);
    EXPECT_EQ("463", s.answer.headers["Content-Length"]);
    EXPECT_EQ(463u, s.answer.body.size());
    EXPECT_FALSE(s.closes);
    EXPECT_TRUE(s.answer.headers["transferMode.dlna.org"].empty());
    const std::string type = s.answer.headers["Content-Type"];
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(0u, type.find(prefix));
    const std::string mark = type.substr(prefix.size());
    EXPECT_EQ(40u, mark.size());
    // In the order asked.
    const std::string expected = "\r\n--" + mark +
                                 "\r\nContent-Type: image/jpeg\r\nContent-Range: bytes 200-299/1000\r\n\r\n" +
                                 data.substr(200, 100) + "\r\n--" + mark +
                                 "\r\nContent-Type: image/jpeg\r\nContent-Range: bytes 0-99/1000\r\n\r\n" +
                                 data.substr(0, 100) + "\r\n--" + mark + "--\r\n";
    EXPECT_EQ(expected, s.answer.body);
}

// Over a socket, where the bytes go from the file itself, each reply is the
// one the buffered copy gives, byte for byte: the header block before the
// body, every range and part from its own place.
TEST_F(MediaTest, ASocketGetsTheSameRepliesAsTheBufferedCopy)
{
    std::string data;
    for (int i = 0; i < 300000; i++) {
        data.push_back((char)(i * 7 + i / 251));
    }
    MediaFsFile file(Write("a.mp4", data));
    MediaFsFile empty(Write("empty.mp4", ""));
    const struct {
        MediaFile* file;
        const char* method;
        const char* range;
    } cases[] = {
        {&file, "GET", ""},
        {&file, "GET", "bytes=70000-70000"},
        {&file, "GET", "bytes=65530-200000"},
        {&file, "GET", "bytes=-100"},
        {&file, "GET", "bytes=299990-,0-9,100000-231071"},
        {&file, "GET", "bytes=1-1,3-3"},
        {&file, "GET", "bytes=300000-"},
        {&file, "HEAD", "bytes=0-9"},
        {&empty, "GET", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.range);
        Sent buffered = SendMedia(*c.file, c.method, c.range, "video/mp4");
        Sent socket = SendMediaOnSocket(*c.file, c.method, c.range, "video/mp4");
        ASSERT_TRUE(buffered.parsed && socket.parsed) << socket.wire.substr(0, 400);
        EXPECT_EQ(0, socket.rv);
        EXPECT_EQ(buffered.closes, socket.closes);
        EXPECT_EQ(buffered.answer.body.size(), socket.answer.body.size());
        EXPECT_TRUE(WithoutDate(buffered.wire) == WithoutDate(socket.wire)) << socket.wire.substr(0, 400);
    }
}

// A file cut short once the reply has begun.
class ShrinkingFile : public MediaFsFile {
public:
    explicit ShrinkingFile(const std::string& path) : MediaFsFile(path), path_(path) {}
    int64_t ReadAt(uint64_t offset, char* buf, uint32_t len) override
    {
        if (!cut_) {
            cut_ = true;
            EXPECT_EQ(0, truncate(path_.c_str(), 70000));
        }
        return MediaFsFile::ReadAt(offset, buf, len);
    }

private:
    std::string path_;
    bool cut_ = false;
};

TEST_F(MediaTest, AFileThatShrinksEndsTheReplyAndTheConnection)
{
    for (const std::string range : {"", "bytes=0-99,65536-199999"}) {
        SCOPED_TRACE(range);
        ShrinkingFile file(Write("big.mp4", std::string(200000, 'x')));
        Sent s = SendMedia(file, "GET", range, "");
        EXPECT_EQ(VPL_ERR_IO, s.rv);
        EXPECT_LT(s.wire.size(), 200000u);
    }
}

// A file that another writer replaces (a new version renamed over it) once
// its size has been read.
class ReplacedAfterItsSize : public MediaFsFile {
public:
    ReplacedAfterItsSize(const std::string& path, std::string next)
        : MediaFsFile(path), path_(path), next_(std::move(next))
    {
    }
    int64_t GetSize() override
    {
        const int64_t size = MediaFsFile::GetSize();
        if (!replaced_) {
            replaced_ = true;
            const std::string staged = path_ + ".new";
            EXPECT_TRUE(zaz::test::WriteFile(staged, next_));
            EXPECT_EQ(0, rename(staged.c_str(), path_.c_str()));
        }
        return size;
    }

private:
    std::string path_;
    std::string next_;
    bool replaced_ = false;
};

// The bytes sent are those of the file whose size the header announced,
// whichever version the path names by the time the body goes.
TEST_F(MediaTest, AReplyIsTheFileItsSizeWasTakenFrom)
{
    const std::string first = Bytes1000();
    const std::string second(4000, '#');
    for (const std::string range : {"", "bytes=100-199", "bytes=0-9,500-599"}) {
        SCOPED_TRACE(range);
        ReplacedAfterItsSize file(Write("versioned.mp4", first), second);
        Sent s = SendMedia(file, "GET", range, "video/mp4");
        ASSERT_EQ(0, s.rv);
        ASSERT_TRUE(s.parsed) << s.wire.substr(0, 400);
        if (range.empty()) {
            EXPECT_EQ(first, s.answer.body);
        } else if (range == "bytes=100-199") {
            EXPECT_EQ(first.substr(100, 100), s.answer.body);
        } else {
            EXPECT_NE(std::string::npos, s.answer.body.find("\r\n\r\n" + first.substr(500, 100) + "\r\n--"));
        }
        EXPECT_EQ(std::string::npos, s.answer.body.find('#'));
    }
}

TEST_F(MediaTest, AFileReplacedByALinkOutsideTheRootsIsNotServed)
{
    const std::string outside = dir_.path() + "/secret.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(outside, "secret"));
    const std::string path = Write("pinned.jpg", "photo");
    MediaFsFile file(path);
    ASSERT_EQ(5, file.GetSize());
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), path.c_str()));
    Sent s = SendMedia(file, "GET", "", "image/jpeg");
    EXPECT_NE(0, s.rv);
    EXPECT_TRUE(s.wire.empty());
    EXPECT_EQ(-1, file.Open());
    EXPECT_NE(0, file.Transcode(10, 10, 0));
}

TEST_F(MediaTest, ATranscodedImageIsServedInItsOwnSizeAndType)
{
    const std::string jpeg = zaz::test::EncodeJpeg(zaz::test::Quarters(640, 480));
    const std::string path = Write("photo.jpg", jpeg);

    MediaFsFile png(path);
    ASSERT_EQ(0, png.Transcode(160, 160, 1));
    EXPECT_TRUE(png.isTranscoded());
    EXPECT_EQ(0, png.Open());
    EXPECT_EQ(0, png.Close());
    Sent whole = SendMedia(png, "GET", "", "image/png");
    ASSERT_EQ(200, whole.answer.status);
    zaz::test::Picture picture;
    ASSERT_EQ(zaz::test::Format::Png, zaz::test::Decode(whole.answer.body, &picture));
    EXPECT_EQ(160u, picture.width);
    EXPECT_EQ(120u, picture.height);
    const int64_t size = png.GetSize();
    EXPECT_EQ(std::to_string(size), whole.answer.headers["Content-Length"]);
    EXPECT_NE((int64_t)jpeg.size(), size);
    // Ranges are answered against the transcoded size.
    Sent tail = SendMedia(png, "GET", "bytes=-10", "image/png");
    EXPECT_EQ(206, tail.answer.status);
    EXPECT_EQ(whole.answer.body.substr((size_t)size - 10), tail.answer.body);
    EXPECT_EQ("bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + std::to_string(size),
              tail.answer.headers["Content-Range"]);
    char byte = 0;
    EXPECT_EQ(0, png.ReadAt((uint64_t)size, &byte, 1));

    // A box beyond any screen is clamped; the picture is never enlarged.
    MediaFsFile huge(path);
    ASSERT_EQ(0, huge.Transcode(65535, 65535, 0));
    Sent big = SendMedia(huge, "GET", "", "image/jpeg");
    ASSERT_EQ(zaz::test::Format::Jpeg, zaz::test::Decode(big.answer.body, &picture));
    EXPECT_EQ(640u, picture.width);
    EXPECT_EQ(480u, picture.height);
}

TEST_F(MediaTest, AnImageThatCannotBeTranscodedStaysAPlainFile)
{
    const std::string jpeg = zaz::test::EncodeJpeg(zaz::test::Quarters(64, 64));
    const std::string whole = Write("whole.jpg", jpeg);
    const std::string truncated = Write("cut.jpg", jpeg.substr(0, jpeg.size() / 3));
    struct Case {
        std::string path;
        int32_t width;
        int32_t height;
        int result; // 1: any transcoder failure
    };
    const Case cases[] = {
        {truncated, 32, 32, 1},
        {whole, 0, 32, CCD_ERROR_PARAMETER},
        {whole, 32, -1, CCD_ERROR_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        MediaFsFile file(c.path);
        int rv = file.Transcode(c.width, c.height, 0);
        if (c.result == 1) {
            EXPECT_LT(rv, 0);
        } else {
            EXPECT_EQ(c.result, rv);
        }
        EXPECT_FALSE(file.isTranscoded());
        Sent s = SendMedia(file, "GET", "", "image/jpeg");
        EXPECT_EQ(200, s.answer.status);
        EXPECT_EQ(zaz::test::ReadFile(c.path), s.answer.body);
    }
}

} // namespace
} // namespace media_sender_test
