/*
 * Writes small files through the writer, reads them back through the reader, and checks results
 * against what is on disk. Two helpers carry a status in opposite directions and share one layout:
 * a four-byte version, a varint length, then the message. A change to that layout in one needs the
 * same change in the other. The failure cases use an injected write error, a missing file, a
 * directory as the target and files cut short.
 */
#include "protobuf_file_reader.h"
#include "protobuf_file_writer.h"

#include "file_utils.h"
#include "rpc.pb.h"
#include "faults.h"
#include "test_support.h"
#include "vpl_error.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

bool isDir(const std::string& p)
{
    struct stat st;
    // A failed stat ends the test before st, which is then unset, is looked at; a missing path
    // therefore gives false.
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a version word and one length-prefixed status, as the engine's own
// message files do.
int writeStatus(const std::string& path, const RpcStatus& st)
{
    ProtobufFileWriter w;
    int rc = w.open(path.c_str(), 0600);
    if (rc != 0) {
        return rc;
    }
    {
        // The inner block destroys the coded stream before the release below. Its destructor hands
        // the unused part of the buffer back, and without that the flush would not know where the
        // data ends.
        CodedOutputStream out(w.getOutputStream());
        out.WriteLittleEndian32(3);
        // ByteSizeLong also stores the sizes of the message's parts, which
        // SerializeWithCachedSizes relies on, so this line has to come before the next.
        out.WriteVarint32(static_cast<uint32_t>(st.ByteSizeLong()));
        st.SerializeWithCachedSizes(&out);
    }
    return w.releaseResources();
}

// Needs an open reader, since the coded stream is built directly on its input stream. Returns true
// only if the version is 3 and the message fills exactly the length announced for it.
bool readStatus(ProtobufFileReader& r, RpcStatus* st)
{
    CodedInputStream in(r.getInputStream());
    uint32_t version = 0;
    uint32_t size = 0;
    if (!in.ReadLittleEndian32(&version) || version != 3 || !in.ReadVarint32(&size)) {
        return false;
    }
    CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(size));
    // A file that ends between two fields can look like a normal end of message to the parser. The
    // bytes still left until the limit give it away: with a length of 104 and 50 bytes present, 54
    // remain and the result is false.
    bool ok = st->ParseFromCodedStream(&in) && in.ConsumedEntireMessage() && in.BytesUntilLimit() == 0;
    in.PopLimit(limit);
    return ok;
}

TEST(ProtobufFileTest, RoundTripOfAStatus)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.path() + "/new/dir/status.bin";
    RpcStatus st;
    st.set_status(RpcStatus::OK);
    st.set_error_detail("none");
    st.set_app_status(-9096);
    ASSERT_EQ(0, writeStatus(path, st));

    struct stat sb;
    ASSERT_EQ(0, stat(path.c_str(), &sb));
    // 0600 has no group or other bits, so a usual umask such as 022 leaves it unchanged and the
    // exact comparison holds.
    EXPECT_EQ(0600u, sb.st_mode & 0777);

    ProtobufFileReader r;
    ASSERT_EQ(0, r.open(path.c_str(), true));
    RpcStatus back;
    ASSERT_TRUE(readStatus(r, &back));
    EXPECT_EQ("none", back.error_detail());
    EXPECT_EQ(-9096, back.app_status());
    EXPECT_TRUE(back.IsInitialized());
}

TEST(ProtobufFileTest, BytesAreOnDiskAfterRelease)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("f");
    // The old text is longer than the new on purpose. Without truncation only its first three
    // bytes would be replaced, and the file would read "new content that is longer".
    ASSERT_TRUE(zaz::test::WriteFile(path, "old content that is longer"));
    ProtobufFileWriter w;
    ASSERT_EQ(0, w.open(path.c_str(), 0600));
    {
        CodedOutputStream out(w.getOutputStream());
        out.WriteRaw("new", 3);
    }
    EXPECT_EQ(0, w.releaseResources());
    EXPECT_EQ(nullptr, w.getOutputStream());
    EXPECT_EQ("new", zaz::test::ReadFile(path));
    // Released twice, or never opened: nothing happens.
    EXPECT_EQ(0, w.releaseResources());
    ProtobufFileReader idle;
    idle.releaseResources();
    EXPECT_EQ(nullptr, idle.getInputStream());
}

TEST(ProtobufFileTest, ReleaseReportsBytesThatNeverReachedTheFile)
{
    // Every write fails as on a full disk. The bytes sit in the stream's
    // buffer until the release, so only the release can tell.
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("state.bin");
    zaz::faults::Faults faults;
    faults.FailNth("write", 1, ENOSPC, 100);
    ProtobufFileWriter w;
    ASSERT_EQ(0, w.open(path.c_str(), 0600));
    {
        CodedOutputStream out(w.getOutputStream());
        out.WriteRaw("lost", 4);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(UTIL_ERR_FWRITE, w.releaseResources());
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Flush() failed: " + std::to_string(VPL_ERR_NOSPC)));
    EXPECT_EQ(nullptr, w.getOutputStream());
    // A single call shows that the failed write is not repeated: the adapter gives up on the first
    // hard error, and deleting the stream after its failed flush does not try the bytes again.
    EXPECT_EQ(faults.Calls("write"), 1);
}

TEST(ProtobufFileTest, MissingFileCreatesParentsAndFails)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.path() + "/p/q/missing.bin";
    ProtobufFileReader r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UTIL_ERR_FOPEN, r.open(path.c_str(), false));
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStdout().find("open("));
    // The parents exist although the open failed and was for reading only, because they are
    // created before the file is opened.
    EXPECT_TRUE(isDir(tmp.path() + "/p/q"));
    EXPECT_EQ(nullptr, r.getInputStream());

    testing::internal::CaptureStdout();
    EXPECT_EQ(UTIL_ERR_FOPEN, r.open(path.c_str(), true));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("open(" + path + ") returned -9024"));

    ProtobufFileWriter w;
    // The target is the temporary directory itself, which cannot be opened for writing.
    EXPECT_EQ(UTIL_ERR_FOPEN, w.open(tmp.path().c_str(), 0600));
    EXPECT_EQ(nullptr, w.getOutputStream());
}

TEST(ProtobufFileTest, TruncatedFileDoesNotParse)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("status.bin");
    RpcStatus st;
    st.set_status(RpcStatus::OK);
    st.set_error_detail(std::string(100, 'd'));
    ASSERT_EQ(0, writeStatus(path, st));
    const std::string whole = zaz::test::ReadFile(path);
    ASSERT_GT(whole.size(), 50u);
    // Sizes 0 and 2 cut into the version, 4 leaves no length, and 5 leaves the length but no
    // message, as a length under 128 takes one varint byte. The last two cut into the message
    // itself, down to a single missing byte.
    for (size_t keep : {size_t(0), size_t(2), size_t(4), size_t(5), whole.size() / 2, whole.size() - 1}) {
        ASSERT_TRUE(zaz::test::WriteFile(path, whole.substr(0, keep)));
        ProtobufFileReader r;
        ASSERT_EQ(0, r.open(path.c_str(), true));
        RpcStatus back;
        EXPECT_FALSE(readStatus(r, &back)) << keep;
    }
}

TEST(ProtobufFileTest, ReopenReleasesThePreviousFile)
{
    zaz::test::TempDir tmp;
    RpcStatus a;
    a.set_status(RpcStatus::OK);
    a.set_app_status(1);
    RpcStatus b = a;
    b.set_app_status(2);
    ASSERT_EQ(0, writeStatus(tmp.file("a"), a));
    ASSERT_EQ(0, writeStatus(tmp.file("b"), b));
    ProtobufFileReader r;
    ASSERT_EQ(0, r.open(tmp.file("a").c_str(), true));
    // No release in between: the open itself must drop the first file's stream along with its
    // buffer. Reading 1 instead of 2 below would mean that the first file was still being read.
    ASSERT_EQ(0, r.open(tmp.file("b").c_str(), true));
    RpcStatus back;
    ASSERT_TRUE(readStatus(r, &back));
    EXPECT_EQ(2, back.app_status());
}

} // namespace
