// One store for the shared files: a share the user's storage host accepts
// becomes a file of the shared-by-me dataset that the storage proxy (where
// the engine's share sync reads) reports, with its recipients, opaque
// metadata and preview; withdrawing its last recipient removes it; and the
// host's share operations reach the shared files only the proxy holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccd_error.h"
#include "family_services.h"
#include "file_utils_vcs_category.h"
#include "shared_storage_services.h"
#include "storage_proxy_services.h"
#include "test_support.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vcs_share.h"
#include "vcs_v1.h"
#include "vplhttp2.h"

namespace {

using familysvc::FamilyServices;
using familysvc::SharedStorageServices;
using familysvc::StorageProxyServices;
using familysvc::StorageSession;

const uint64_t kSbm = 9007199254740997ULL;
const uint64_t kSwm = 9007199254740998ULL;
const uint64_t kDevice = 9007199254740999ULL;

class SharedStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_.reset(new FamilyServices());
        proxyServer_.reset(
            new FamilyServices(FamilyServices::Options(), host_->authority().issue(familysvc::CertificateOptions())));
        proxy_.reset(new StorageProxyServices(*proxyServer_));
        proxy_->SetCallerCheck(SharedStorageServices::Accept(StorageSession()));
        proxy_->AnswerSharedReadsOn(*host_);
        shared_.reset(new SharedStorageServices(*host_, SharedStorageServices::Accept(StorageSession())));
        shared_->KeepSharedFilesIn(proxy_.get());
        ASSERT_TRUE(host_->authority().writeCaFile(tmp_.file("ca.pem")));
        ASSERT_TRUE(host_->Start());
        ASSERT_TRUE(proxyServer_->Start());
        VPLHttp2_SetCaFile(tmp_.file("ca.pem").c_str());
        StorageSession s;
        hostSession_.userId = s.userId;
        hostSession_.deviceId = kDevice;
        hostSession_.sessionHandle = s.sessionHandle;
        hostSession_.serviceTicket = s.serviceTicket;
        hostSession_.urlPrefix = host_->baseUrl();
        proxySession_ = hostSession_;
        proxySession_.urlPrefix = proxyServer_->baseUrl();
    }
    void TearDown() override
    {
        host_->Stop();
        proxyServer_->Stop();
        shared_.reset();
        proxy_.reset();
        proxyServer_.reset();
        host_.reset();
    }

    // The engine's store of a file: access info, the bytes, the record and
    // the preview, all at the user's host. The component id.
    uint64_t store(const std::string& path, const std::string& content, const std::string& metadata,
                   const std::string& preview)
    {
        VcsAccessInfo access;
        {
            VPLHttp2 http;
            EXPECT_EQ(0, VcsV1_getAccessInfo(hostSession_, http, kSbm, 0, access));
        }
        zaz::test::WriteFile(tmp_.file("content"), content);
        {
            VPLHttp2 http;
            EXPECT_EQ(0, vcs_s3_putFileHelper(access, http, nullptr, nullptr, tmp_.file("content"), true));
        }
        VcsV1PostFileMetadataResponse posted;
        {
            VPLHttp2 http;
            EXPECT_EQ(0, VcsV1_share_postFileMetadata(hostSession_, http, kSbm, path, 1700000000000000ULL,
                                                      1690000000000000ULL, content.size(), 1, metadata, 0, "unused",
                                                      kDevice, access.accessUrl, 0, posted));
        }
        EXPECT_EQ(posted.revisionList.size(), 1u);
        if (posted.revisionList.empty()) {
            return 0;
        }
        zaz::test::WriteFile(tmp_.file("preview"), preview);
        VPLHttp2 http;
        EXPECT_EQ(0, VcsV1_putPreview(hostSession_, http, kSbm, path, posted.compId,
                                      posted.revisionList.back().revision, tmp_.file("preview"), 0));
        return posted.compId;
    }
    int share(uint64_t dataset, const std::string& path, uint64_t compId, const std::vector<std::string>& who)
    {
        VPLHttp2 http;
        return VcsShare_share(hostSession_, http, dataset, path, compId, who, 1, 0);
    }
    int unshare(uint64_t dataset, const std::string& path, uint64_t compId, const std::vector<std::string>& who)
    {
        VPLHttp2 http;
        return VcsShare_unshare(hostSession_, http, dataset, path, compId, who, 0);
    }
    // The latest change the proxy reports for the path, as the share sync
    // reads the dataset's changes; false when it reports none.
    bool latestChange(uint64_t dataset, const std::string& category, const std::string& path, VcsDatasetChange& out)
    {
        VcsGetDatasetChangesResponse page;
        VPLHttp2 http;
        EXPECT_EQ(0, vcs_get_dataset_changes(proxySession_, http, VcsDataset{dataset, category}, 0, 0, true, 0, page));
        bool found = false;
        for (const VcsDatasetChange& c : page.changeList) {
            if (c.name == path) {
                out = c;
                found = true;
            }
        }
        return found;
    }
    // The file's metadata as the share sync reads it from the proxy.
    int proxyMetadata(uint64_t dataset, const std::string& path, uint64_t compId, VcsV1FileMetadataResponse& out)
    {
        VPLHttp2 http;
        return VcsV1_getFileMetadata(proxySession_, http, dataset, path, compId, 0, out);
    }

    zaz::test::TempDir tmp_;
    std::unique_ptr<FamilyServices> host_;
    std::unique_ptr<FamilyServices> proxyServer_;
    std::unique_ptr<StorageProxyServices> proxy_;
    std::unique_ptr<SharedStorageServices> shared_;
    VcsSession hostSession_;
    VcsSession proxySession_;
};

TEST_F(SharedStoreTest, AShareTheHostAcceptsIsAFileOfTheProxyUntilItsLastRecipientIsWithdrawn)
{
    const std::string metadata = "{\"AlbumName\":\"Trip\"}";
    const uint64_t compId = store("beach.jpg", "photo bytes", metadata, "small picture");
    ASSERT_NE(compId, 0u);
    // Stored but shared with nobody yet: nothing for the share sync.
    VcsDatasetChange change;
    EXPECT_FALSE(latestChange(kSbm, VCS_CATEGORY_SHARED_BY_ME, "beach.jpg", change));

    ASSERT_EQ(0, share(kSbm, "beach.jpg", compId, {"bob@mail.test", "carol@mail.test"}));
    ASSERT_TRUE(latestChange(kSbm, VCS_CATEGORY_SHARED_BY_ME, "beach.jpg", change));
    EXPECT_EQ(change.compId, compId);
    EXPECT_FALSE(change.isDeleted);
    VcsV1FileMetadataResponse read;
    ASSERT_EQ(0, proxyMetadata(kSbm, "beach.jpg", compId, read));
    EXPECT_EQ(read.recipientList, (std::vector<std::string>{"bob@mail.test", "carol@mail.test"}));
    EXPECT_EQ(read.opaqueMetadata, metadata);
    ASSERT_EQ(read.revisionList.size(), 1u);
    EXPECT_EQ(read.revisionList[0].revision, shared_->files(kSbm).at("beach.jpg").revision);
    EXPECT_FALSE(read.revisionList[0].previewUri.empty());
    EXPECT_EQ(proxy_->PreviewOf(kSbm, "beach.jpg"), "small picture");
    EXPECT_EQ(proxy_->ContentOf(kSbm, "beach.jpg"), "photo bytes");

    // One recipient withdrawn: the other stays, and the change is reported.
    ASSERT_EQ(0, unshare(kSbm, "beach.jpg", compId, {"bob@mail.test"}));
    ASSERT_EQ(0, proxyMetadata(kSbm, "beach.jpg", compId, read));
    EXPECT_EQ(read.recipientList, std::vector<std::string>{"carol@mail.test"});
    // The last one withdrawn: the file leaves the dataset the sync reads.
    ASSERT_EQ(0, unshare(kSbm, "beach.jpg", compId, {"carol@mail.test"}));
    ASSERT_TRUE(latestChange(kSbm, VCS_CATEGORY_SHARED_BY_ME, "beach.jpg", change));
    EXPECT_TRUE(change.isDeleted);
    EXPECT_EQ(change.compId, compId);
    EXPECT_FALSE(proxy_->Exists(kSbm, "beach.jpg"));
    // The host's own record is as a host alone keeps it.
    EXPECT_TRUE(shared_->files(kSbm).at("beach.jpg").recipients.empty());
}

TEST_F(SharedStoreTest, TheHostsShareOperationsReachTheFilesOnlyTheProxyHolds)
{
    const uint64_t byMe = proxy_->Share(kSbm, "snowman.jpg", "snow", {"grandma@family.test"}, "{}", "thumb");
    const uint64_t withMe = proxy_->Share(kSwm, "cake.jpg", "cake", {"alice@family.test"}, "{}", "thumb");

    // A further recipient of a file shared before, then both withdrawn.
    ASSERT_EQ(0, share(kSbm, "snowman.jpg", byMe, {"bob@mail.test"}));
    VcsV1FileMetadataResponse read;
    ASSERT_EQ(0, proxyMetadata(kSbm, "snowman.jpg", byMe, read));
    EXPECT_EQ(read.recipientList, (std::vector<std::string>{"grandma@family.test", "bob@mail.test"}));
    // A component id the file does not have is no such file.
    EXPECT_NE(0, unshare(kSbm, "snowman.jpg", byMe + 1, {"bob@mail.test"}));
    ASSERT_EQ(0, unshare(kSbm, "snowman.jpg", byMe, {"bob@mail.test", "grandma@family.test"}));
    EXPECT_FALSE(proxy_->Exists(kSbm, "snowman.jpg"));

    // A file another user shared, removed from the shared-with-me dataset.
    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsShare_deleteFileSharedWithMe(hostSession_, http, kSwm, "cake.jpg", withMe, 0));
    }
    VcsDatasetChange change;
    ASSERT_TRUE(latestChange(kSwm, VCS_CATEGORY_SHARED_WITH_ME, "cake.jpg", change));
    EXPECT_TRUE(change.isDeleted);
    EXPECT_FALSE(proxy_->Exists(kSwm, "cake.jpg"));
}

TEST_F(SharedStoreTest, StoringAtAPathTheProxyHoldsMakesANewRevisionOfThatFile)
{
    const uint64_t before = proxy_->Share(kSbm, "snowman.jpg", "old snow", {"grandma@family.test"}, "{}", "old");
    const uint64_t compId = store("snowman.jpg", "new snow", "{\"new\":1}", "new");
    EXPECT_EQ(compId, before);
    ASSERT_EQ(0, share(kSbm, "snowman.jpg", compId, {"bob@mail.test"}));
    EXPECT_EQ(proxy_->ContentOf(kSbm, "snowman.jpg"), "new snow");
    EXPECT_EQ(proxy_->PreviewOf(kSbm, "snowman.jpg"), "new");
}

TEST_F(SharedStoreTest, WithoutTheLinkASharedFileStaysWithTheHost)
{
    shared_->KeepSharedFilesIn(nullptr);
    const uint64_t compId = store("beach.jpg", "photo bytes", "{}", "small picture");
    ASSERT_EQ(0, share(kSbm, "beach.jpg", compId, {"bob@mail.test"}));
    EXPECT_FALSE(proxy_->Exists(kSbm, "beach.jpg"));
    EXPECT_EQ(shared_->files(kSbm).at("beach.jpg").recipients, std::vector<std::string>{"bob@mail.test"});
}

} // namespace
