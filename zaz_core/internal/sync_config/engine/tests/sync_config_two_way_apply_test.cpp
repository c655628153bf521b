// Two-way sync applying its change logs against the stand-in's cloud storage
// over HTTPS (files put and fetched through the data path): conflicts that
// keep every local edit, the answers an upload or delete can get, and the
// files of the apply step on their own (conflict names, content and hash
// comparisons, the staging metadata file).
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "crash_runner.h"
#include "faults.h"
#include "family_services.h"
#include "sqlite_faults.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_two_way_apply_fixture.h"
#include "sync_config_two_way_files.h"
#include "vcs_file_url.h"
#include "vpl_time.h"
#include "vpl_syscall.h"
#include "vplhttp2.h"

namespace two_way_apply_test {

using familysvc::FamilyServices;
using familysvc::StorageFault;
using familysvc::StorageServices;
using namespace sync_config_test;
namespace fs = std::filesystem;

namespace {

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) {
        out += text;
    }
    return out;
}

TEST(TwoWayFiles, ConflictCopyNames) {
    VPLTime_CalendarTime_t t{};
    t.year = 2014;
    t.month = 3;
    t.day = 7;
    t.hour = 9;
    t.min = 5;
    t.sec = 2;
    t.msec = 123;
    const std::string stamp = "-2014-03-07-09.05.02.123)";
    const struct {
        std::string path;
        std::string device;
        std::string expected;
    } cases[] = {
        {"/r/a/photo.jpg", "Kitchen", "/r/a/photo_CONFLICT_(Kitchen" + stamp + ".jpg"},
        {"/r/a/.profile", "Kitchen", "/r/a/_CONFLICT_(Kitchen" + stamp + ".profile"},
        {"/r/v1.2/README", "Kitchen", "/r/v1.2/README_CONFLICT_(Kitchen" + stamp},
        {"/r/a.tar.gz", "", "/r/a.tar_CONFLICT_(Unknown" + stamp + ".gz"},
        // The device name stays one harmless part of the file name.
        {"/r/x", "../../etc/passwd", "/r/x_CONFLICT_(.._.._etc_passwd" + stamp},
        {"/r/x", std::string("a\0b\x01\x7f\\c", 7), "/r/x_CONFLICT_(a_b___c" + stamp},
        {"/r/x", std::string(100, 'd'), "/r/x_CONFLICT_(" + std::string(64, 'd') + stamp},
        {"/r/x", std::string(63, 'd') + "\xc3\xa9", "/r/x_CONFLICT_(" + std::string(63, 'd') + stamp},
        // A long name's stem gives way (never inside a character), so that
        // the copy's name fits in 255 bytes with its marker and extension.
        {"/r/" + std::string(240, 'n') + ".jpg", "Kitchen",
         "/r/" + std::string(208, 'n') + "_CONFLICT_(Kitchen" + stamp + ".jpg"},
        {"/r/a" + Repeat("\xc3\xa9", 120) + ".jpg", "Kitchen",
         "/r/a" + Repeat("\xc3\xa9", 103) + "_CONFLICT_(Kitchen" + stamp + ".jpg"},
        {"/r/" + std::string(251, 'n'), "Kitchen", "/r/" + std::string(212, 'n') + "_CONFLICT_(Kitchen" + stamp},
        {"/r/." + std::string(254, 'e'), "Kitchen",
         "/r/_CONFLICT_(Kitchen" + stamp + "." + std::string(211, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.device);
        EXPECT_EQ(c.expected, conflictCopyPath(c.path, c.device, t));
        EXPECT_LE(c.expected.size() - c.expected.rfind('/') - 1, 255u);
    }
}

TEST(TwoWayFiles, StagingMetadataFile) {
    EXPECT_EQ(std::string("\x00" "a/b.jpg", 8), WriteMeta(false, 0, 0, "a/b.jpg"));
    EXPECT_EQ(std::string("\x01\x05\x03" "a/b.jpg", 10), WriteMeta(true, 5, 3, "a/b.jpg"));
    EXPECT_EQ(std::string("\x01\xac\x02\x01" "x", 5), WriteMeta(true, 300, 1, "x"));

    const struct {
        std::string bytes;
        int rc;
        bool known;
        uint64_t compId, revision;
        std::string path;
    } cases[] = {
        {WriteMeta(true, 9, 4, "d/f"), 0, true, 9, 4, "d/f"},
        {WriteMeta(false, 0, 0, "d/f"), 0, false, 0, 0, "d/f"},
        {std::string("\x02" "d/f", 4), 0, false, 0, 0, "d/f"}, // only exactly 1 means known
        {"\x01\x09" + std::string(2000, 'p'), 0, true, 9, 'p', std::string(1024, 'p')}, // at most 1024 bytes
        {std::string("\x01\x09", 2), -1, true, 9, 0, ""},
        {"", -1, false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        google::protobuf::io::ArrayInputStream raw(c.bytes.data(), static_cast<int>(c.bytes.size()));
        google::protobuf::io::CodedInputStream in(&raw);
        bool known = false;
        uint64_t compId = 0, revision = 0;
        std::string path;
        EXPECT_EQ(c.rc, readStagingMetadataFile(in, known, compId, revision, path));
        if (c.rc == 0) {
            EXPECT_EQ(c.known, known);
            EXPECT_EQ(c.compId, compId);
            EXPECT_EQ(c.revision, revision);
            EXPECT_EQ(c.path, path);
        }
    }
}

TEST(TwoWayFiles, ContentsAreEqualOnlyWhenEveryByteWasCompared) {
    zaz::test::TempDir tmp;
    std::string big(10000, 'x');
    std::string other = big;
    other[9000] = 'y';
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("a"), big));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("b"), big));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("c"), other));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("short"), big.substr(1)));
    fs::create_directories(tmp.file("dir"));
    EXPECT_TRUE(isFileContentsEqual(tmp.file("a"), tmp.file("b")));
    EXPECT_FALSE(isFileContentsEqual(tmp.file("a"), tmp.file("c")));
    EXPECT_FALSE(isFileContentsEqual(tmp.file("a"), tmp.file("short")));
    EXPECT_FALSE(isFileContentsEqual(tmp.file("a"), tmp.file("missing")));
    EXPECT_FALSE(isFileContentsEqual(tmp.file("dir"), tmp.file("dir")));
    {
        // Both files fail to read the same way: nothing was compared.
        zaz::faults::Faults faults;
        faults.FailNth("read", 1, EIO, 2);
        EXPECT_FALSE(isFileContentsEqual(tmp.file("a"), tmp.file("b")));
    }

    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("abc"), "abc"));
    std::string md5;
    ASSERT_EQ(0, computeMD5(tmp.file("abc"), md5));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5);
    EXPECT_EQ(0, compareHash(3, md5, 3, tmp.file("abc")));
    EXPECT_EQ(-1, compareHash(4, md5, 3, tmp.file("abc")));
    EXPECT_EQ(-1, compareHash(3, "", 3, tmp.file("abc")));
    EXPECT_EQ(-1, compareHash(3, "900150983cd24fb0d6963f7d28e17f73", 3, tmp.file("abc")));
    EXPECT_EQ(-1, computeMD5(tmp.file("missing"), md5));
}

// ---- against the stand-in ------------------------------------------------------

using TwoWayApply = TwoWayApplyFixture;

// Edits on both sides of one file keep both; identical edits and an edit of
// a file deleted locally need no copy.
TEST_F(TwoWayApply, ConflictsKeepEveryLocalEdit) {
    storage_->PutFile("sync/edit.txt", "v1");
    storage_->PutFile("sync/same.txt", "s1");
    storage_->PutFile("sync/gone.txt", "g1");
    Write("A", "mine.txt", "made here", 1600000000);
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    ASSERT_EQ(CloudFiles(), LocalFiles("A"));
    ASSERT_EQ(4u, CloudFiles().size());

    Write("A", "edit.txt", "local edit", 1600000100);
    storage_->PutFile("sync/edit.txt", "remote edit");
    Write("A", "same.txt", "same new", 1600000100);
    storage_->PutFile("sync/same.txt", "same new");
    storage_->PutFile("sync/gone.txt", "g2");
    fs::remove(tmp_.file("A") + "/gone.txt");
    ASSERT_TRUE(Cycle(a, true));
    ASSERT_TRUE(Cycle(a)); // the conflict copy goes up in the next cycle

    std::map<std::string, std::string> local = LocalFiles("A");
    EXPECT_EQ("remote edit", local["edit.txt"]);
    EXPECT_EQ("same new", local["same.txt"]);
    EXPECT_EQ("g2", local["gone.txt"]);
    std::vector<SyncConfigEvent> conflicts = ConflictEvents();
    ASSERT_EQ(1u, conflicts.size());
    std::string copy = fs::relative(conflicts[0].downloadHistory.absPath, tmp_.file("A")).string();
    EXPECT_EQ(0u, copy.rfind("edit_CONFLICT_(Kitchen_2-", 0)) << copy;
    EXPECT_EQ(".txt", copy.substr(copy.size() - 4));
    EXPECT_EQ(tmp_.file("A") + "/edit.txt", conflicts[0].downloadHistory.formerPath);
    EXPECT_EQ("local edit", local[copy]);
    EXPECT_EQ(5u, local.size());
    EXPECT_EQ(CloudFiles(), local);
}

// A conflict on a name near the longest a folder holds is resolved like any
// other: both edits are kept, and nothing is fetched again afterwards.
TEST_F(TwoWayApply, AConflictOnALongNameIsResolved) {
    const std::string name = std::string(240, 'n') + ".txt";
    storage_->PutFile("sync/" + name, "v1");
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    Write("A", name, "local edit", 1600000100);
    storage_->PutFile("sync/" + name, "remote edit");
    ASSERT_TRUE(Cycle(a, true));
    ASSERT_TRUE(Cycle(a)); // the conflict copy goes up in the next cycle

    std::map<std::string, std::string> local = LocalFiles("A");
    EXPECT_EQ("remote edit", local[name]);
    std::vector<SyncConfigEvent> conflicts = ConflictEvents();
    ASSERT_EQ(1u, conflicts.size());
    std::string copy = fs::relative(conflicts[0].downloadHistory.absPath, tmp_.file("A")).string();
    EXPECT_EQ("local edit", local[copy]);
    EXPECT_EQ(".txt", copy.substr(copy.size() - 4));
    EXPECT_EQ(2u, local.size());
    EXPECT_EQ(CloudFiles(), local);
    const unsigned fetches = storage_->RequestCount("data");
    ASSERT_TRUE(Cycle(a));
    EXPECT_EQ(fetches, storage_->RequestCount("data"));
}

// The answers an applied row can get, and what becomes of the row.
TEST_F(TwoWayApply, AnswersSettleTheirRows) {
    storage_->PutFile("sync/del.txt", "d");
    storage_->PutFile("sync/dir2file/inner.txt", "i");
    SyncPolicy policy = ConflictCopies();
    policy.max_error_count = 1;
    SyncConfigTwoWayImpl* a = Start("A", policy);
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));

    // A delete answered "no such revision" (5325): the row goes, nothing is
    // retried.
    StorageFault gone;
    gone.route = "file";
    gone.method = "DELETE";
    gone.path = "sync/del.txt";
    gone.errcode = 5325;
    gone.times = 1;
    storage_->AddFault(gone);
    fs::remove(tmp_.file("A") + "/del.txt");
    // A folder replaced by a file: the folder goes, the same row makes the file.
    fs::remove_all(tmp_.file("A") + "/dir2file");
    Write("A", "dir2file", "now a file", 1600000000);
    // A new file whose first post is refused as deleted during upload (5303):
    // posted again as new.
    StorageFault deleted;
    deleted.route = "filemetadata";
    deleted.method = "POST";
    deleted.path = "sync/new.txt";
    deleted.errcode = 5303;
    deleted.times = 1;
    storage_->AddFault(deleted);
    Write("A", "new.txt", "n", 1600000000);
    // A post refused as a revision conflict (5302): dropped, not retried.
    StorageFault conflict;
    conflict.route = "filemetadata";
    conflict.method = "POST";
    conflict.path = "sync/refused.txt";
    conflict.errcode = 5302;
    conflict.times = 1;
    storage_->AddFault(conflict);
    Write("A", "refused.txt", "r", 1600000000);
    ASSERT_TRUE(Cycle(a, true));
    std::map<std::string, std::string> cloud = CloudFiles();
    EXPECT_EQ("d", cloud["del.txt"]); // the refused delete is not retried
    EXPECT_EQ("now a file", cloud["dir2file"]);
    EXPECT_EQ(0u, cloud.count("dir2file/inner.txt"));
    EXPECT_EQ("n", cloud["new.txt"]);
    EXPECT_EQ(0u, cloud.count("refused.txt"));

    // Access info busy for good: a row failing with a count equal to
    // max_error_count (1) is still queued again, one above it is abandoned:
    // three tries of three attempts for each row (refused.txt is queued again
    // by the scan).
    StorageFault busy;
    busy.route = "accessinfo";
    busy.errcode = 5760;
    busy.times = 0;
    storage_->AddFault(busy);
    Write("A", "busy.txt", "b", 1600000000);
    unsigned before = storage_->RequestCount("accessinfo");
    ASSERT_TRUE(Cycle(a, true));
    EXPECT_EQ(18u, storage_->RequestCount("accessinfo") - before);
    storage_->ClearFaults();
    cloud = CloudFiles();
    EXPECT_EQ(0u, cloud.count("busy.txt"));
    EXPECT_EQ(0u, cloud.count("refused.txt"));
}

// A bare 409 explains nothing: the refused access request, metadata post,
// folder or deletion is asked again with the error retry, and a refusal for
// good ends after three tries with the configuration at rest.
TEST_F(TwoWayApply, UnexplainedRefusalsAreTriedAgainAFewTimes) {
    storage_->PutFile("sync/gone.txt", "g");
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));

    const auto refuse = [&](const char* route, const char* method, const char* path, unsigned times) {
        StorageFault f;
        f.route = route;
        f.method = method;
        f.path = path;
        f.status = 409;
        f.times = times;
        storage_->AddFault(f);
    };
    refuse("accessinfo", "", "", 1);
    refuse("filemetadata", "POST", "sync/posted.txt", 1);
    refuse("dir", "POST", "sync/made", 1);
    refuse("file", "DELETE", "sync/gone.txt", 1);
    Write("A", "asked.txt", "a", 1600000000);
    Write("A", "posted.txt", "p", 1600000000);
    Write("A", "made/inner.txt", "i", 1600000000);
    fs::remove(tmp_.file("A") + "/gone.txt");
    ASSERT_TRUE(Cycle(a, true));
    std::map<std::string, std::string> cloud = CloudFiles();
    EXPECT_EQ("a", cloud["asked.txt"]);
    EXPECT_EQ("p", cloud["posted.txt"]);
    EXPECT_EQ("i", cloud["made/inner.txt"]);
    EXPECT_EQ(0u, cloud.count("gone.txt"));

    refuse("filemetadata", "POST", "sync/never.txt", 0);
    unsigned before = storage_->RequestCount("filemetadata");
    Write("A", "never.txt", "n", 1600000000);
    ASSERT_TRUE(Cycle(a, true));
    EXPECT_EQ(3u, storage_->RequestCount("filemetadata") - before);
    EXPECT_EQ(0u, CloudFiles().count("never.txt"));
}

} // namespace
} // namespace two_way_apply_test

namespace two_way_apply_test {
namespace {

// The archive device's own configuration looks through its staging folder
// once at its start: a staged file whose revision is superseded, or whose
// revision is no longer served from the staging area, goes with its metadata
// file; anything it cannot judge stays.
TEST_F(TwoWayApply, StagedFilesNobodyWillTakeOverAreRemoved) {
    storage_->PutFile("sync/a.txt", "old");
    uint64_t compId = storage_->PutFile("sync/a.txt", "new");
    uint64_t latest = storage_->RevisionOf("sync/a.txt");
    std::string staging = tmp_.file("staging");
    fs::create_directories(staging);
    auto stage = [&](const std::string& name, const std::string* meta) {
        ASSERT_TRUE(zaz::test::WriteFile(staging + "/" + name, "staged " + name));
        if (meta != nullptr) {
            ASSERT_TRUE(zaz::test::WriteFile(staging + "/" + name + ".meta", *meta));
        }
    };
    const std::string superseded = WriteMeta(true, compId, latest - 1, "a.txt");
    const std::string servedElsewhere = WriteMeta(true, compId, latest, "a.txt");
    const std::string unknownPath = WriteMeta(false, 0, 0, "missing.txt");
    const std::string outside = WriteMeta(false, 0, 0, "../../a.txt");
    const std::string garbage = "\x01";
    const struct {
        const char* name;
        const std::string* meta;
        bool removed;
    } cases[] = {
        {"superseded", &superseded, true},
        {"elsewhere", &servedElsewhere, true}, // its access URL is not in the staging area
        {"nometa", nullptr, false},
        {"unknown", &unknownPath, false},
        {"outside", &outside, false},
        {"garbage", &garbage, false},
        {"meta", &superseded, true}, // a name without a dot is not a metadata file
    };
    for (const auto& c : cases) {
        stage(c.name, c.meta);
    }
    stage("lonely.meta", nullptr); // a metadata file is never judged itself

    SyncConfigTwoWayImpl* device = StartDevice(77, &fileUrl_, staging, "orvo-ts://dev/stage/");
    ASSERT_NE(nullptr, device);
    ASSERT_TRUE(Eventually([&] {
        for (const auto& c : cases) {
            if (c.removed && fs::exists(staging + "/" + c.name)) {
                return false;
            }
        }
        return true;
    }));
    ASSERT_TRUE(Rests(device));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.removed, !fs::exists(staging + "/" + c.name));
        EXPECT_EQ(c.removed || c.meta == nullptr, !fs::exists(staging + "/" + c.name + ".meta"));
    }
    EXPECT_TRUE(fs::exists(staging + "/lonely.meta"));
}

} // namespace
} // namespace two_way_apply_test

namespace two_way_apply_test {
namespace {

// A local file written while a download is being put in place: set before
// the engine stamps the fetched file's time, just after its conflict check.
std::atomic<bool> gRaceArmed{false};
std::string* gRacePath = new std::string;

int racingUtimes(const char* path, const struct timeval* times) {
    if (strstr(path, "tmpDown") != nullptr && gRaceArmed.exchange(false)) {
        zaz::test::WriteFile(*gRacePath, "racing local edit");
    }
    auto real = reinterpret_cast<VPLSyscall_utimes_t>(VPLSyscall_GetSystem("utimes"));
    return real(path, times);
}

// Nothing was at the path when the download was checked; what appears there
// before the rename is kept as a conflict copy, never replaced.
TEST_F(TwoWayApply, AFileWrittenBeforeTheRenameIsNotReplaced) {
    storage_->PutFile("sync/race.txt", "remote");
    *gRacePath = tmp_.file("A") + "/race.txt";
    gRaceArmed = true;
    ASSERT_EQ(0, VPLSyscall_Set("utimes", reinterpret_cast<VPLSyscall_fn_t>(&racingUtimes)));
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    bool rested = Cycle(a);
    VPLSyscall_Set("utimes", nullptr);
    ASSERT_TRUE(rested);
    ASSERT_FALSE(gRaceArmed);
    std::map<std::string, std::string> local = LocalFiles("A");
    EXPECT_EQ("remote", local["race.txt"]);
    ASSERT_EQ(1u, ConflictEvents().size());
    std::string copy = fs::relative(ConflictEvents()[0].downloadHistory.absPath, tmp_.file("A")).string();
    EXPECT_EQ("racing local edit", local[copy]);
    EXPECT_EQ(2u, local.size());
}

} // namespace
} // namespace two_way_apply_test

namespace two_way_apply_test {
namespace {

std::string FileBody(int i, const std::string& tag) {
    std::string s = tag + " of f" + std::to_string(i) + "\n";
    while (s.size() < 300 + 41u * static_cast<unsigned>(i)) {
        s += static_cast<char>('a' + (s.size() * 7 + static_cast<unsigned>(i)) % 26);
    }
    return s;
}

std::string FilePath(int i) { return "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt"; }

// Two roots on one cloud folder of 100 files, both edited while downloads
// and uploads meet full disks, short writes, refused renames, cut
// connections and kills. After a clean final cycle both roots hold exactly
// the cloud's files, nothing anywhere is a partial file, and every local
// edit that lost is kept as a conflict copy.
// What a kill during downloads leaves in the state folder (a partial
// fetch, a fetched file whose row is gone) is removed when the worker
// starts again; the folder's own files stay.
// A local scan that the state database cuts short, or whose batch of
// decisions a failed commit loses, is made again once errors are retried: a
// new local file still reaches the cloud without another scan being asked.
TEST_F(TwoWayApply, ALocalScanCutShortByTheDatabaseIsMadeAgain) {
    for (int firstFailing : {1, 2, 3, 5}) {
        SCOPED_TRACE("database writes fail from the " + std::to_string(firstFailing) + "th on");
        const std::string name = "A" + std::to_string(firstFailing);
        const std::string file = "new" + std::to_string(firstFailing) + ".txt";
        SyncConfigTwoWayImpl* a = Start(name, ConflictCopies());
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(Cycle(a));
        Write(name, file, "local bytes", 1700000000);
        {
            zaz::faults::Faults faults;
            faults.FailNth("pwrite", firstFailing, ENOSPC, 1 << 30);
            a->RequestFullLocalScan();
            ASSERT_TRUE(Eventually([&] { return faults.Calls("pwrite") >= firstFailing && NoWorkToDo(a); }));
        }
        EXPECT_TRUE(Eventually([&] { return CloudFiles().count(file) == 1; }));
        EXPECT_TRUE(Rests(a));
        EXPECT_EQ("local bytes", CloudFiles()[file]);
        CloseAll();
    }
}

// A pass over the upload change log that the state database cuts short (a
// done row that cannot be removed, a new folder's or file's history row that
// cannot be written) leaves changes that no later pass would carry out: the
// scan is made again once errors are retried. Whichever single sync of the
// state database fails while a new file deep in new folders is scanned and
// uploaded, the file reaches the cloud and nothing is left queued.
TEST_F(TwoWayApply, AnUploadPassCutShortByTheDatabaseIsMadeAgain) {
    zaz::faults::InstallSqliteFaultVfs();
    struct DefaultVfsAgain {
        ~DefaultVfsAgain() { zaz::faults::RestoreSqliteDefaultVfs(); }
    } restore;
    for (int failing = 1; failing <= 10; failing++) {
        const std::string name = "A" + std::to_string(failing);
        SCOPED_TRACE("the database's sync #" + std::to_string(failing) + " fails");
        SyncConfigTwoWayImpl* a = Start(name, ConflictCopies());
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(Cycle(a));
        Write(name, "a/b/f.txt", "local bytes", 1700000000);
        {
            zaz::faults::Faults faults;
            faults.FailNth("fsync", failing, ENOSPC);
            a->RequestFullLocalScan();
            ASSERT_TRUE(Eventually([&] { return NoWorkToDo(a); }));
        }
        EXPECT_TRUE(Rests(a));
        EXPECT_EQ((std::map<std::string, std::string>{{"a/b/f.txt", "local bytes"}}), CloudFiles());
        CloseAll();
        for (const char* path : {"sync/a/b/f.txt", "sync/a/b", "sync/a"}) {
            storage_->Remove(path);
        }
    }
}

// A folder moved out of the root is deleted in the cloud with everything in
// it; whichever single sync of the state database fails meanwhile (a file's
// deletion done in the cloud whose history row then stays), the folder moved
// back goes up again whole: nothing of it reads as synced already.
TEST_F(TwoWayApply, AFolderMovedAwayAndBackGoesUpWholeThroughAFailedWrite) {
    zaz::faults::InstallSqliteFaultVfs();
    struct DefaultVfsAgain {
        ~DefaultVfsAgain() { zaz::faults::RestoreSqliteDefaultVfs(); }
    } restore;
    const std::map<std::string, std::string> files = {
        {"c/f.txt", "f bytes"}, {"c/g.txt", "g bytes"}, {"c/d/h.txt", "h bytes"}};
    for (int failing = 1; failing <= 14; failing++) {
        const std::string name = "A" + std::to_string(failing);
        SCOPED_TRACE("the database's sync #" + std::to_string(failing) + " fails");
        for (const auto& f : files) {
            Write(name, f.first, f.second, 1700000000);
        }
        SyncConfigTwoWayImpl* a = Start(name, ConflictCopies());
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(Cycle(a));
        ASSERT_EQ(files, CloudFiles());
        const std::string away = tmp_.file("away" + std::to_string(failing));
        ASSERT_EQ(0, rename((tmp_.file(name) + "/c").c_str(), away.c_str()));
        {
            zaz::faults::Faults faults;
            faults.FailNth("fsync", failing, ENOSPC);
            a->RequestFullLocalScan();
            ASSERT_TRUE(Eventually([&] { return CloudFiles().empty() && NoWorkToDo(a); }));
        }
        ASSERT_TRUE(Rests(a));
        ASSERT_EQ((std::map<std::string, std::string>{}), CloudFiles());
        ASSERT_EQ(0, rename(away.c_str(), (tmp_.file(name) + "/c").c_str()));
        EXPECT_TRUE(Cycle(a));
        EXPECT_EQ(files, CloudFiles());
        CloseAll();
        for (const char* path : {"sync/c/d/h.txt", "sync/c/d", "sync/c/f.txt", "sync/c/g.txt", "sync/c"}) {
            storage_->Remove(path);
        }
    }
}

// A remote scan that cannot record what it decided (a download to queue, a
// new folder's or file's history row, a sub-folder to list, a row seen)
// leaves the dataset's new version unseen: the scan is made again once
// errors are retried. From whichever write of the state database on the
// disk is full while the cloud's edit, new file and deletion are scanned,
// once it has room again the folder holds the cloud's files.
TEST_F(TwoWayApply, ARemoteScanTheDatabaseCutShortIsMadeAgain) {
    for (int firstFailing = 1; firstFailing <= 12; firstFailing++) {
        SCOPED_TRACE("database writes fail from the " + std::to_string(firstFailing) + "th on");
        const std::string name = "A" + std::to_string(firstFailing);
        storage_->PutFile("sync/d/f.txt", "first");
        storage_->PutFile("sync/d/old.txt", "old");
        SyncConfigTwoWayImpl* a = Start(name, ConflictCopies());
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(Cycle(a));
        ASSERT_EQ(CloudFiles(), LocalFiles(name));
        storage_->PutFile("sync/d/f.txt", "the cloud's edit");
        storage_->PutFile("sync/d/e/new.txt", "new in the cloud");
        ASSERT_TRUE(storage_->Remove("sync/d/old.txt"));
        {
            zaz::faults::Faults faults;
            faults.FailNth("pwrite", firstFailing, ENOSPC, 1 << 30);
            a->ReportRemoteChange();
            ASSERT_TRUE(Eventually([&] { return faults.Calls("pwrite") >= firstFailing && NoWorkToDo(a); }));
        }
        EXPECT_TRUE(Rests(a));
        EXPECT_EQ((std::map<std::string, std::string>{{"d/f.txt", "the cloud's edit"},
                                                      {"d/e/new.txt", "new in the cloud"}}),
                  LocalFiles(name));
        CloseAll();
        for (const char* path : {"sync/d/e/new.txt", "sync/d/e", "sync/d/f.txt", "sync/d"}) {
            storage_->Remove(path);
        }
    }
}

// A root whose listing failed once while the configuration was made (its
// identity then unread) is taken for the folder that holds the configuration's
// state database: it syncs, rather than reading as unavailable for as long
// as the configuration runs.
TEST_F(TwoWayApply, ARootListingThatFailedAtCreationDoesNotStopTheSync) {
    Write("A", "local.txt", "local bytes", 1700000000);
    SyncConfigTwoWayImpl* a = nullptr;
    {
        zaz::faults::Faults faults;
        faults.FailNth("opendir", 1, ENOSPC);
        a = Start("A", ConflictCopies());
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(Eventually([&] { return faults.Calls("opendir") >= 2; }));
    }
    EXPECT_TRUE(Cycle(a));
    EXPECT_EQ((std::map<std::string, std::string>{{"local.txt", "local bytes"}}), CloudFiles());
}

// A local deletion whose file is gone from the cloud already (a delete whose
// record a kill lost) completes: the file put back at its path, with its old
// bytes and times, is uploaded again rather than taken as synced.
TEST_F(TwoWayApply, ADeletionOfAFileGoneFromTheCloudCompletes) {
    Write("A", "c/f.txt", "kept bytes", 1700000000);
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    ASSERT_EQ(1u, CloudFiles().count("c/f.txt"));
    const std::string away = tmp_.file("away.txt");
    ASSERT_EQ(0, rename((tmp_.file("A") + "/c/f.txt").c_str(), away.c_str()));
    ASSERT_TRUE(storage_->Remove("sync/c/f.txt"));
    a->RequestFullLocalScan();
    ASSERT_TRUE(Rests(a, true));
    ASSERT_EQ(0, rename(away.c_str(), (tmp_.file("A") + "/c/f.txt").c_str()));
    EXPECT_TRUE(Cycle(a));
    EXPECT_EQ((std::map<std::string, std::string>{{"c/f.txt", "kept bytes"}}), CloudFiles());
    EXPECT_EQ((std::map<std::string, std::string>{{"c/f.txt", "kept bytes"}}), LocalFiles("A"));
}

// The same for a folder: its local deletion, answered "no such path" by a
// cloud that lost the folder already, completes and drops the folder's row,
// so the folder put back is created again and its file goes up inside it.
TEST_F(TwoWayApply, ADeletionOfAFolderGoneFromTheCloudCompletes) {
    Write("A", "c/d/f.txt", "kept bytes", 1700000000);
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    ASSERT_EQ(1u, CloudFiles().count("c/d/f.txt"));
    const std::string away = tmp_.file("away");
    ASSERT_EQ(0, rename((tmp_.file("A") + "/c/d").c_str(), away.c_str()));
    ASSERT_TRUE(storage_->Remove("sync/c/d/f.txt"));
    ASSERT_TRUE(storage_->Remove("sync/c/d"));
    a->RequestFullLocalScan();
    ASSERT_TRUE(Rests(a, true));
    ASSERT_EQ(0, rename(away.c_str(), (tmp_.file("A") + "/c/d").c_str()));
    EXPECT_TRUE(Cycle(a));
    EXPECT_EQ((std::map<std::string, std::string>{{"c/d/f.txt", "kept bytes"}}), CloudFiles());
    EXPECT_EQ((std::map<std::string, std::string>{{"c/d/f.txt", "kept bytes"}}), LocalFiles("A"));
}

TEST_F(TwoWayApply, TemporaryDownloadsAKillLeftAreRemovedAtStart) {
    storage_->PutFile("sync/a.txt", "remote");
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    CloseAll();
    const std::string temp = tmp_.file("A") + "/.sync_temp";
    std::vector<std::string> kept = zaz::test::ListFolder(temp);
    const uint64_t compId = storage_->CompIdOf("sync/a.txt");
    for (const std::string& left : {"tmpDown" + std::to_string(compId) + "_9.part", std::string("tmpDown12_3")}) {
        ASSERT_TRUE(zaz::test::WriteFile(temp + "/" + left, std::string(4096, 'p')));
    }

    a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    std::vector<std::string> now = zaz::test::ListFolder(temp);
    for (const std::string& f : now) {
        EXPECT_NE(0u, f.rfind("tmpDown", 0)) << f;
    }
    for (const std::string& f : kept) {
        EXPECT_NE(now.end(), std::find(now.begin(), now.end(), f)) << f;
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "remote"}}), LocalFiles("A"));
}

TEST_F(TwoWayApply, TwoRootsAndTheCloudAgreeThroughFaultsKillsAndConflicts) {
    constexpr int kFiles = 100;
    std::set<std::string> whole; // every content someone wrote in one piece
    for (int i = 0; i < kFiles; i++) {
        whole.insert(FileBody(i, "cloud"));
        storage_->PutFile("sync/" + FilePath(i), FileBody(i, "cloud"));
    }
    SyncPolicy policy = ConflictCopies();
    policy.max_error_count = 50; // a fault lasting a while never abandons a row here
    auto stop = [&](const std::string& name) {
        SyncConfigTwoWayImpl* c = configs_[name];
        configs_.erase(name);
        CloseJoinDestroy(c, ("the stop of " + name).c_str());
    };
    auto noTemporaries = [&](const std::string& name) {
        for (const std::string& f : zaz::test::ListFolder(tmp_.file(name) + "/.sync_temp")) {
            EXPECT_NE(0u, f.rfind("tmpDown", 0)) << name << ": " << f;
        }
    };

    // A's first sync: one download cut short, one copy-back refused. The cut
    // one is fetched again; the refused one is put in place from the file
    // already fetched.
    StorageFault cut;
    cut.route = "data";
    cut.method = "GET";
    cut.cutAfter = 100;
    storage_->AddFault(cut);
    SyncConfigTwoWayImpl* a = nullptr;
    {
        zaz::faults::Faults faults;
        faults.FailNth("renameat2", 1, EIO);
        a = Start("A", policy);
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(Cycle(a, true));
    }
    ASSERT_TRUE(Cycle(a));
    EXPECT_EQ(CloudFiles(), LocalFiles("A"));
    EXPECT_EQ(kFiles + 1u, storage_->RequestCount("data"));

    // Cloud updates fetched while the disk is full or writes come up short:
    // the local file stays as it was until a whole download replaces it.
    const struct {
        const char* what;
        bool neverPlaced;
        std::function<void(zaz::faults::Faults&)> arm;
    } diskFaults[] = {
        {"disk full", true, [](zaz::faults::Faults& f) { f.FailNth("write", 1, ENOSPC, 1 << 30); }},
        {"short writes", false, [](zaz::faults::Faults& f) { f.ShortWrites(7); }},
    };
    int first = 40;
    for (const auto& fault : diskFaults) {
        SCOPED_TRACE(fault.what);
        std::map<std::string, std::string> before = LocalFiles("A");
        for (int i = first; i < first + 5; i++) {
            whole.insert(FileBody(i, fault.what));
            storage_->PutFile("sync/" + FilePath(i), FileBody(i, fault.what));
        }
        unsigned fetches = storage_->RequestCount("data");
        {
            zaz::faults::Faults faults;
            fault.arm(faults);
            a->ReportRemoteChange();
            // Each file fetched twice, or all of them placed.
            ASSERT_TRUE(Eventually([&] {
                bool placed = true;
                for (int i = first; i < first + 5; i++) {
                    placed = placed && zaz::test::ReadFile(tmp_.file("A") + "/" + FilePath(i)) == FileBody(i, fault.what);
                }
                return placed || storage_->RequestCount("data") >= fetches + 10;
            }));
            for (int i = first; i < first + 5; i++) {
                std::string now = zaz::test::ReadFile(tmp_.file("A") + "/" + FilePath(i));
                if (fault.neverPlaced || now != FileBody(i, fault.what)) {
                    EXPECT_EQ(before[FilePath(i)], now) << FilePath(i);
                }
            }
        }
        ASSERT_TRUE(Cycle(a));
        EXPECT_EQ(CloudFiles(), LocalFiles("A"));
        first += 5;
    }

    // B's first sync, then B is stopped with twenty cloud updates waiting
    // and killed at sampled write points while it takes them: each restart
    // completes them.
    SyncConfigTwoWayImpl* b = Start("B", policy);
    ASSERT_NE(nullptr, b);
    ASSERT_TRUE(Cycle(b));
    stop("B");
    for (int i = 60; i < 80; i++) {
        whole.insert(FileBody(i, "killed"));
        storage_->PutFile("sync/" + FilePath(i), FileBody(i, "killed"));
    }
    const std::string rootB = tmp_.file("B");
    const std::string saved = tmp_.file("B-saved");
    // Copied with their times: a changed time reads as a local edit.
    auto copyTree = [](const std::string& from, const std::string& to) {
        return std::system(("cp -a '" + from + "' '" + to + "'").c_str()) == 0;
    };
    ASSERT_TRUE(copyTree(rootB, saved));
    zaz::faults::CrashSweep sweep;
    sweep.argv = CrashHelperArgv(server_->baseUrl(), tmp_.file("ca.pem"), rootB, storage_->session(),
                                 StorageServices::kDatasetId, SYNC_TYPE_TWO_WAY, ApplyCategory());
    sweep.reset = [&] {
        fs::remove_all(rootB);
        ASSERT_TRUE(copyTree(saved, rootB));
    };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        SyncConfigTwoWayImpl* again = Start("B", policy);
        ASSERT_NE(nullptr, again);
        EXPECT_TRUE(Cycle(again));
        EXPECT_EQ(CloudFiles(), LocalFiles("B"));
        noTemporaries("B"); // a download the kill cut short is swept
        stop("B");
    };
    sweep.maxPoints = 3;
    zaz::faults::CrashSweepResult swept = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_TRUE(swept.failures.empty()) << (swept.failures.empty() ? "" : swept.failures.front());
    EXPECT_GT(swept.crashes, 0);
    b = Start("B", policy);
    ASSERT_NE(nullptr, b);
    ASSERT_TRUE(Cycle(b));

    // Both edit: A files 0-9, B files 5-14 (5-9 on both sides, differently),
    // both 20-22 alike; A deletes file 30 while the cloud updates it. The
    // first PUT is cut short on its way to the cloud.
    std::vector<std::string> edits;
    auto edit = [&](const std::string& name, int i, const std::string& tag) {
        Write(name, FilePath(i), FileBody(i, tag), 1600000100);
        whole.insert(FileBody(i, tag));
        edits.push_back(FileBody(i, tag));
    };
    for (int i = 0; i < 10; i++) {
        edit("A", i, "A edit");
    }
    for (int i = 5; i < 15; i++) {
        edit("B", i, "B edit");
    }
    for (int i = 20; i < 23; i++) {
        edit("A", i, "same edit");
        edit("B", i, "same edit");
    }
    whole.insert(FileBody(30, "cloud edit"));
    storage_->PutFile("sync/" + FilePath(30), FileBody(30, "cloud edit"));
    fs::remove(tmp_.file("A") + "/" + FilePath(30));
    StorageFault cutPut;
    cutPut.route = "data";
    cutPut.method = "PUT";
    cutPut.cutAfter = 50;
    storage_->AddFault(cutPut);
    // Conflict copies made in one cycle go up in the next.
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(Cycle(a, true));
        ASSERT_TRUE(Cycle(b, true));
    }
    // The clean final cycle.
    ASSERT_TRUE(Cycle(a));
    ASSERT_TRUE(Cycle(b));

    std::map<std::string, std::string> cloud = CloudFiles();
    EXPECT_EQ(cloud, LocalFiles("A"));
    EXPECT_EQ(cloud, LocalFiles("B"));
    noTemporaries("A");
    noTemporaries("B");
    std::multiset<std::string> held;
    size_t copies = 0;
    for (const auto& f : cloud) {
        EXPECT_EQ(1u, whole.count(f.second)) << "partial or unknown content at " << f.first;
        held.insert(f.second);
        copies += f.first.find("_CONFLICT_(") != std::string::npos;
    }
    for (const std::string& e : edits) {
        EXPECT_GT(held.count(e), 0u) << e.substr(0, e.find('\n'));
    }
    EXPECT_EQ(5u, copies); // only files 5-9 differed on both sides
    EXPECT_EQ(FileBody(30, "cloud edit"), cloud[FilePath(30)]);
}

} // namespace
} // namespace two_way_apply_test

namespace two_way_apply_test {
namespace {

// With content hashes kept, a file whose recorded size and hash still match
// is never transferred: a new cloud revision of the same bytes is taken as
// a modification in place, a local time-only change settles without a PUT.
TEST_F(TwoWayApply, AHashMatchSkipsTheTransfer) {
    zaz::test::TempDir scratch;
    auto hashOf = [&](const std::string& content) {
        EXPECT_TRUE(zaz::test::WriteFile(scratch.file("h"), content));
        std::string md5;
        EXPECT_EQ(0, computeMD5(scratch.file("h"), md5));
        return md5;
    };
    storage_->PutFile("sync/down.txt", "cloud bytes");
    storage_->SetHash("sync/down.txt", hashOf("cloud bytes"));
    storage_->PutFile("sync/up.txt", "local bytes");
    storage_->SetHash("sync/up.txt", hashOf("local bytes"));
    SyncPolicy policy = ConflictCopies();
    policy.file_compare_policy = 2;
    SyncConfigTwoWayImpl* a = Start("A", policy);
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    ASSERT_EQ(CloudFiles(), LocalFiles("A"));
    const std::string down = tmp_.file("A") + "/down.txt";
    struct stat placed{};
    ASSERT_EQ(0, stat(down.c_str(), &placed));

    // Another device posts the same bytes again, and up.txt is touched here.
    const uint64_t oldRevision = storage_->RevisionOf("sync/down.txt");
    storage_->PutFile("sync/down.txt", "cloud bytes");
    storage_->SetHash("sync/down.txt", hashOf("cloud bytes"));
    ASSERT_NE(oldRevision, storage_->RevisionOf("sync/down.txt"));
    struct utimbuf touched{1600000500, 1600000500};
    ASSERT_EQ(0, utime((tmp_.file("A") + "/up.txt").c_str(), &touched));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        events_.events.clear();
    }
    const unsigned data = storage_->RequestCount("data");
    const unsigned access = storage_->RequestCount("accessinfo");
    ASSERT_TRUE(Cycle(a));
    EXPECT_EQ(data, storage_->RequestCount("data"));
    EXPECT_EQ(access, storage_->RequestCount("accessinfo"));
    std::vector<SyncConfigEvent> downloads;
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        for (const SyncConfigEvent& e : events_.events) {
            if (e.type == SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY || e.type == SYNC_CONFIG_EVENT_UPLOAD_HISTORY) {
                downloads.push_back(e);
            }
        }
    }
    ASSERT_EQ(1u, downloads.size());
    EXPECT_EQ(SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, downloads[0].type);
    EXPECT_EQ(SYNC_HISTORY_FILE_MODIFIED, downloads[0].downloadHistory.historyKind);
    EXPECT_NE(std::string::npos, downloads[0].downloadHistory.relPath.find("down.txt"));
    struct stat now{};
    ASSERT_EQ(0, stat(down.c_str(), &now));
    EXPECT_EQ(placed.st_ino, now.st_ino); // left in place, not replaced
    EXPECT_EQ(placed.st_mtim.tv_nsec, now.st_mtim.tv_nsec);

    // Both settled: the next cycle has nothing to transfer either.
    ASSERT_TRUE(Cycle(a));
    EXPECT_EQ(data, storage_->RequestCount("data"));
    EXPECT_EQ(access, storage_->RequestCount("accessinfo"));
    EXPECT_EQ(CloudFiles(), LocalFiles("A"));
}

// The moment a just-written file is given before its upload waits where a
// close is seen: closing then ends the upload at once, keeping its row.
std::atomic<bool> gStampRefused{false};

int refusingOpen(const char* path, int flags, mode_t mode) {
    if (strstr(path, "touch_timestamp") != nullptr) {
        gStampRefused = true;
        errno = EACCES;
        return -1;
    }
    auto real = reinterpret_cast<VPLSyscall_open_t>(VPLSyscall_GetSystem("open"));
    return real(path, flags, mode);
}

TEST_F(TwoWayApply, AClosePendingDuringTheStabilityPauseEndsTheUpload) {
    // The timestamp file is the owner's alone.
    Write("A", "first.txt", "first", 1600000000);
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    ASSERT_EQ("first", CloudFiles()["first.txt"]);
    struct stat stamp{};
    ASSERT_EQ(0, stat((tmp_.file("A") + "/.sync_temp/touch_timestamp").c_str(), &stamp));
    EXPECT_EQ(0600u, stamp.st_mode & 0777);

    // A pause far longer than the test: only the close can end it.
    SyncConfigTimings timings = SyncConfig_Timings();
    timings.stabilitySleep = 3600ull * 1000 * 1000;
    SyncConfig_SetTimings(timings);
    gStampRefused = false;
    ASSERT_EQ(0, VPLSyscall_Set("open", reinterpret_cast<VPLSyscall_fn_t>(&refusingOpen)));
    Write("A", "second.txt", "second", 1600000000);
    a->RequestFullLocalScan();
    bool paused = Eventually([&] { return gStampRefused.load(); });
    const unsigned access = storage_->RequestCount("accessinfo");
    CloseAll();
    VPLSyscall_Set("open", nullptr);
    ASSERT_TRUE(paused);
    EXPECT_EQ(access, storage_->RequestCount("accessinfo"));
    EXPECT_EQ(0u, CloudFiles().count("second.txt"));

    // The kept row is uploaded by the next start.
    timings.stabilitySleep = 1000;
    SyncConfig_SetTimings(timings);
    a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    EXPECT_EQ("second", CloudFiles()["second.txt"]);
}

} // namespace
} // namespace two_way_apply_test

namespace two_way_apply_test {
namespace {

// The device's cleanup queue, taken in row order up to the first row not yet
// due: due staged files go with their metadata files, a deletion that fails
// is queued again a staging delay later, and a row whose name is not a plain
// file name of the staging folder ("..") is dropped without a delete.
TEST_F(TwoWayApply, TheCleanupQueueDeletesWhatIsDueInRowOrder) {
    const std::string staging = tmp_.file("staging");
    fs::create_directories(staging);
    const std::string prefix = "orvo-ts://dev/stage/";
    storage_->MakeFolder("sync");
    SyncConfigTwoWayImpl* device = StartDevice(77, &fileUrl_, staging, prefix);
    ASSERT_NE(nullptr, device);
    ASSERT_TRUE(Rests(device));

    const uint64_t now = VPLTime_GetWallClockTime();
    const uint64_t past = now - 1000;
    const uint64_t later = now + 3600ull * 1000 * 1000;
    const struct {
        const char* name;
        bool content, meta;
        uint64_t due;
        bool contentAfter, metaAfter;
    } cases[] = {
        {"s1", true, true, past, false, false},
        {"s2", false, true, past, false, false}, // content gone already: the metadata file still goes
        {"s3", true, false, past, false, false},
        {"s4", true, true, past, true, true},    // its content cannot be deleted: queued again
        {"s5", true, true, later, true, true},   // not yet due: the pass ends here
        {"s6", true, true, past, true, true},    // due, but behind s5
    };
    for (const auto& c : cases) {
        if (c.content && std::string(c.name) == "s4") {
            fs::create_directories(staging + "/s4/inside"); // a folder: its delete fails
        } else if (c.content) {
            ASSERT_TRUE(zaz::test::WriteFile(staging + "/" + c.name, "staged"));
        }
        if (c.meta) {
            ASSERT_TRUE(zaz::test::WriteFile(staging + "/" + c.name + ".meta", WriteMeta(false, 0, 0, c.name)));
        }
    }
    {
        SyncConfigDb db(tmp_.file("device") + "/.sync_temp", SYNC_DB_FAMILY_TWO_WAY, storage_->session().userId,
                        StorageServices::kDatasetId, "1", false);
        ASSERT_EQ(0, db.openDb());
        ASSERT_EQ(0, db.asdStagingAreaCleanUp_add(prefix + "..", "..", past));
        for (const auto& c : cases) {
            ASSERT_EQ(0, db.asdStagingAreaCleanUp_add(prefix + c.name, c.name, c.due));
        }
    }
    device->ReportLocalChange("");
    ASSERT_TRUE(Eventually([&] { return !fs::exists(staging + "/s3") && !fs::exists(staging + "/s1.meta"); }));
    ASSERT_TRUE(Rests(device));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.contentAfter, fs::exists(staging + "/" + c.name));
        EXPECT_EQ(c.metaAfter, fs::exists(staging + "/" + c.name + ".meta"));
    }

    CloseAll();
    SyncConfigDb db(tmp_.file("device") + "/.sync_temp", SYNC_DB_FAMILY_TWO_WAY, storage_->session().userId,
                    StorageServices::kDatasetId, "1", false);
    ASSERT_EQ(0, db.openDbReadOnly());
    std::vector<std::string> queued;
    AsdStagingAreaCleanupRow row;
    for (const char* name : {"..", "s1", "s2", "s3", "s4", "s5", "s6"}) {
        if (db.asdStagingAreaCleanUp_getRow(name, row) == 0) {
            queued.push_back(name);
            if (std::string(name) == "s4") {
                EXPECT_EQ(prefix + "s4", row.access_url);
                EXPECT_GE(row.cleanup_time, now + SyncConfig_Timings().stagingDelay);
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"s4", "s5", "s6"}), queued);
    // The rows left keep their order: s5 first, and s4 queued behind s6.
    ASSERT_EQ(0, db.asdStagingAreaCleanUp_get(row));
    EXPECT_EQ("s5", row.filename);
}

} // namespace
} // namespace two_way_apply_test

namespace two_way_apply_test {
namespace {

// Rows the scans never queue (a name that is no entry of the folder, an
// upload action outside 1-4) found in the change logs are settled and
// logged: nothing is fetched, put or deleted for them, and the engine goes
// on.
TEST_F(TwoWayApply, RowsNoScanQueuesAreSettledNotObeyed) {
    storage_->PutFile("sync/kept.txt", "k");
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));
    const uint64_t compId = storage_->CompIdOf("sync/kept.txt");
    const uint64_t revision = storage_->RevisionOf("sync/kept.txt");
    auto openDb = [&] {
        return SyncConfigDb(tmp_.file("A") + "/.sync_temp", SYNC_DB_FAMILY_TWO_WAY, storage_->session().userId,
                            StorageServices::kDatasetId, "1", false);
    };
    const std::map<std::string, std::string> cloud = CloudFiles();
    const unsigned data = storage_->RequestCount("data");
    const unsigned deletes = storage_->RequestCount("file");
    {
        // Put in behind the resting engine; a full local scan would clear
        // the upload rows, a remote change only applies them.
        SyncConfigDb db = openDb();
        ASSERT_EQ(0, db.openDb());
        for (const char* name : {"..", ".sync_temp", "a:b"}) {
            ASSERT_EQ(0, db.downloadChangeLog_add("", name, false, DOWNLOAD_ACTION_GET, compId, revision, 0, true, "",
                                                  std::nullopt));
            ASSERT_EQ(0, db.uploadChangeLog_add("", name, false, UPLOAD_ACTION_DELETE, compId, revision, "",
                                                std::nullopt));
        }
        ASSERT_EQ(0, db.uploadChangeLog_add("", "kept.txt", false, 9, compId, revision, "", std::nullopt));
    }
    SyncConfigDb db = openDb();
    ASSERT_EQ(0, db.openDbReadOnly());
    auto rowsLeft = [&] {
        uint64_t down = 1, up = 1;
        EXPECT_EQ(0, db.downloadChangeLog_getRowCount(down));
        EXPECT_EQ(0, db.uploadChangeLog_getRowCount(up));
        return down + up;
    };
    ASSERT_EQ(7u, rowsLeft());
    a->ReportRemoteChange();
    ASSERT_TRUE(Eventually([&] { return rowsLeft() == 0; }));
    ASSERT_TRUE(Rests(a, true));
    EXPECT_EQ(data, storage_->RequestCount("data"));
    EXPECT_EQ(deletes, storage_->RequestCount("file"));
    EXPECT_EQ(cloud, CloudFiles());
    EXPECT_EQ("k", zaz::test::ReadFile(tmp_.file("A") + "/kept.txt"));
    // Still at work.
    storage_->PutFile("sync/later.txt", "l");
    ASSERT_TRUE(Cycle(a));
    EXPECT_EQ("l", zaz::test::ReadFile(tmp_.file("A") + "/later.txt"));
}

} // namespace
} // namespace two_way_apply_test
