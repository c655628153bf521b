// The sync engine's two-way uploads and the archive storage device's own
// configuration, with their transfers through the tunnel operation to a
// stand-in device and the cloud storage of the family's stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_tunnel.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_two_way_apply_fixture.h"
#include "test_support.h"
#include "vcs_file_url.h"

using familysvc::StorageFault;
using familysvc::StorageServices;
using vcs_fileurl_testing::FakeTunnel;
using namespace sync_config_test;
namespace fs = std::filesystem;

namespace {

// The two-way fixture whose configurations may be given the tunnel: its URLs
// lead to the stand-in, idle unless a test sets it up.
class TwoWayApply : public TwoWayApplyFixture {
protected:
    FakeTunnel tunnel_;
    VCSFileUrlAccessBasicImpl tunnelUrl_{CreateVCSFileUrlOperation_HttpImpl, FakeTunnel::CreateOperation};
};

// Uploads whose access info leads through the tunnel to the archive storage
// device: each puts its staging metadata file first and its content only
// once that is in place; the device's own configuration takes the staged
// files over, posts their archive URLs and removes the staged copies when
// they fall due.
TEST_F(TwoWayApply, UploadsGoThroughTheArchiveDevicesStagingArea) {
    SyncConfigTimings timings = SyncConfig_Timings();
    timings.stagingDelay = 0; // staged copies are due as soon as they are taken over
    SyncConfig_SetTimings(timings);
    const std::string staging = tmp_.file("staging");
    fs::create_directories(staging);
    const std::string prefix = "orvo-ts://12345/5/9/stage/";
    FakeTunnel& tunnel = tunnel_;
    tunnel.setMode(FakeTunnel::ArchiveDevice);
    tunnel.setStagingDir(staging);
    tunnel.setTarget(VcsTunnelTarget{storage_->session().userId, 5, StorageServices::kDatasetId, true, false}, 77);
    storage_->SetTunnelPuts(prefix);

    // A first post refused as deleted during the upload (5303) is posted
    // again as a new file with the same staged content.
    StorageFault deleted;
    deleted.route = "filemetadata";
    deleted.method = "POST";
    deleted.path = "sync/again.jpg";
    deleted.errcode = 5303;
    storage_->AddFault(deleted);
    Write("A", "photo.jpg", "photo bytes", 1600000000);
    Write("A", "again.jpg", "again bytes", 1600000000);
    SyncConfigTwoWayImpl* a = Start("A", ConflictCopies(), &tunnelUrl_);
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Cycle(a));

    std::map<std::string, std::string> staged; // cloud path -> staged name
    for (const char* path : {"photo.jpg", "again.jpg"}) {
        SCOPED_TRACE(path);
        std::string url = storage_->AccessUrlOf(std::string("sync/") + path);
        ASSERT_EQ(0u, url.rfind(prefix, 0)) << url;
        staged[path] = url.substr(prefix.size());
    }
    EXPECT_NE(staged["photo.jpg"], staged["again.jpg"]);
    // Each metadata file went before its content, and each held what the
    // device needs to judge the staged copy: a new file and its path.
    std::vector<std::string> lines = tunnel.requestLines();
    for (const auto& f : staged) {
        SCOPED_TRACE(f.first);
        auto meta = std::find(lines.begin(), lines.end(), "PUT /stage/" + f.second + ".meta HTTP/1.1");
        auto content = std::find(lines.begin(), lines.end(), "PUT /stage/" + f.second + " HTTP/1.1");
        ASSERT_TRUE(meta != lines.end() && content != lines.end());
        EXPECT_LT(meta - lines.begin(), content - lines.begin());
        EXPECT_EQ(WriteMeta(false, 0, 0, f.first), zaz::test::ReadFile(staging + "/" + f.second + ".meta"));
    }
    EXPECT_EQ("photo bytes", zaz::test::ReadFile(staging + "/" + staged["photo.jpg"]));
    EXPECT_EQ("again bytes", zaz::test::ReadFile(staging + "/" + staged["again.jpg"]));
    // No local metadata file is left behind.
    EXPECT_TRUE(fs::is_empty(tmp_.file("A") + "/.sync_temp/tmpQuillet"));

    // The device refuses every PUT: no content follows a metadata file that
    // did not arrive.
    tunnel.setMode(FakeTunnel::Answer);
    tunnel.setAnswer(vcs_fileurl_testing::RawAnswer(507, ""));
    tunnel.clearSeen();
    Write("A", "late.jpg", "late bytes", 1600000000);
    ASSERT_TRUE(Cycle(a, true));
    lines = tunnel.requestLines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(".meta HTTP/1.1", line.substr(line.size() - 14)) << line;
    }
    EXPECT_EQ(0u, CloudFiles().count("late.jpg"));
    tunnel.setMode(FakeTunnel::ArchiveDevice);
    ASSERT_TRUE(Cycle(a));
    ASSERT_EQ(0u, storage_->AccessUrlOf("sync/late.jpg").rfind(prefix, 0));
    staged["late.jpg"] = storage_->AccessUrlOf("sync/late.jpg").substr(prefix.size());

    // The archive device's configuration fetches each file from its staging
    // area through the tunnel, posts its archive URL and removes the staged
    // content with its metadata file.
    SyncConfigTwoWayImpl* device = StartDevice(5, &tunnelUrl_, staging, prefix);
    ASSERT_NE(nullptr, device);
    const std::string root = tmp_.file("device");
    ASSERT_TRUE(Eventually([&] { return fs::is_empty(staging); }));
    ASSERT_TRUE(Rests(device));
    EXPECT_EQ("photo bytes", zaz::test::ReadFile(root + "/photo.jpg"));
    EXPECT_EQ("again bytes", zaz::test::ReadFile(root + "/again.jpg"));
    EXPECT_EQ("late bytes", zaz::test::ReadFile(root + "/late.jpg"));
    for (const auto& f : staged) {
        EXPECT_TRUE(storage_->ArchivedOf("sync/" + f.first)) << f.first;
    }
}

} // namespace
