// Shared files and dataset creation of a signed-in user against the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "ccd_error.h"
#include "dataset_manager.h"
#include "shared_files.h"
#include "signed_in_engine.h"
#include "test_support.h"

namespace {

using namespace shared_files_test;
using familysvc::SharedFile;

const uint64_t kSbm = 9007199254770001ULL;
const uint64_t kSwm = 9007199254770002ULL;

class SharedFilesTest : public SignedInEngine {
protected:
    void SetUp() override
    {
        SignedInEngine::SetUp();
        // The shared storage outlives the case too: a file an earlier round
        // stored and shared would still carry its recipients.
        shared().ForgetFiles(kSbm);
        shared().ForgetFiles(kSwm);
    }
    familysvc::SharedStorageServices& shared() { return TheServices().shared; }
    size_t Requests() { return TheServices().standIn.server.requestCount(); }
};

TEST_F(SharedFilesTest, StoreShareUnshareAndDelete)
{
    CacheDataset(kSbm, SHARED_FILES_SBM_NAME, SHARED_FILES_SBM_TYPE);
    CacheDataset(kSwm, SHARED_FILES_SWM_NAME, SHARED_FILES_SWM_TYPE);
    std::string file = root_.file("beach.jpg");
    zaz::test::WriteFile(file, "beach photo");
    std::string preview = root_.file("beach-small.jpg");
    zaz::test::WriteFile(preview, "small");

    struct Case {
        const char* what;
        std::string name;
        std::string preview;
    };
    const Case cases[] = {
        {"with a preview", "beach.jpg", preview},
        {"a missing preview still stores the file", "beach.jpg", root_.file("no-such-preview.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t compId = 0;
        std::string name;
        ASSERT_EQ(
            0, SharedFiles_StoreFile(activationId_, file, "{\"note\":\"sea \\\"view\\\"\"}", c.preview, compId, name));
        EXPECT_EQ(name, c.name);
        SharedFile stored = shared().files(kSbm).at(name);
        EXPECT_EQ(stored.compId, compId);
        EXPECT_EQ(stored.content, "beach photo");
        EXPECT_EQ(stored.opaqueMetadata, "{\"note\":\"sea \\\"view\\\"\"}");
        EXPECT_EQ(stored.updateDevice, kDeviceGuid);
        EXPECT_FALSE(stored.hasContentHash);
        EXPECT_EQ(stored.hasPreview, c.preview == preview);
        EXPECT_EQ(stored.preview, c.preview == preview ? "small" : "");
    }
    // The storage request went to alice's cluster.
    EXPECT_EQ(TheServices().standIn.server.requests().back().header("Host").rfind("www-c7.orvo.com", 0), 0u);

    uint64_t compId = shared().files(kSbm).at("beach.jpg").compId;
    const std::vector<std::string> recipients = {"bob@example.com", "\"eve\\\"@example.com"};
    ASSERT_EQ(0, SharedFiles_ShareFile(activationId_, "beach.jpg", compId, recipients, true));
    EXPECT_EQ(shared().files(kSbm).at("beach.jpg").recipients, recipients);
    EXPECT_TRUE(shared().files(kSbm).at("beach.jpg").mailed);
    ASSERT_EQ(0, SharedFiles_UnshareFile(activationId_, "beach.jpg", compId, {"bob@example.com"}));
    EXPECT_EQ(shared().files(kSbm).at("beach.jpg").recipients, std::vector<std::string>{recipients[1]});
    // A component the service does not know is its error.
    EXPECT_EQ(-35352, SharedFiles_ShareFile(activationId_, "beach.jpg", compId + 1, recipients, false));

    uint64_t theirs = shared().AddFile(kSwm, "from carol.jpg", "c");
    ASSERT_EQ(0, SharedFiles_DeleteFile(activationId_, "from carol.jpg", theirs));
    EXPECT_EQ(shared().files(kSwm).count("from carol.jpg"), 0u);

    // A file that cannot be read stores nothing.
    size_t before = Requests();
    uint64_t id = 5;
    std::string name = "kept";
    EXPECT_NE(0, SharedFiles_StoreFile(activationId_, root_.file("gone.jpg"), "", "", id, name));
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(Requests(), before);
}

TEST_F(SharedFilesTest, AMissingSharedDatasetIsRefusedBeforeAnyRequest)
{
    // Only "Shared with Me" is cached, and a dataset named "Shared by Me"
    // of another type does not count.
    CacheDataset(kSwm, SHARED_FILES_SWM_NAME, SHARED_FILES_SWM_TYPE);
    CacheDataset(kSbm, SHARED_FILES_SBM_NAME, SHARED_FILES_SWM_TYPE);
    std::string file = root_.file("f.jpg");
    zaz::test::WriteFile(file, "f");
    uint64_t id = 0;
    std::string name;
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"store", [&] { return SharedFiles_StoreFile(activationId_, file, "", "", id, name); },
         CCD_ERROR_DATASET_MISSING},
        {"share", [&] { return SharedFiles_ShareFile(activationId_, "f.jpg", 1, {"a@b"}, false); },
         CCD_ERROR_DATASET_MISSING},
        {"unshare", [&] { return SharedFiles_UnshareFile(activationId_, "f.jpg", 1, {"a@b"}); },
         CCD_ERROR_DATASET_MISSING},
        {"a user who is gone", [&] { return SharedFiles_DeleteFile(activationId_ + 1, "f.jpg", 1); },
         CCD_ERROR_NOT_SIGNED_IN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = Requests();
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(Requests(), before);
    }
    // Deleting needs only "Shared with Me": it reaches the service.
    uint64_t theirs = shared().AddFile(kSwm, "x.jpg", "x");
    EXPECT_EQ(0, SharedFiles_DeleteFile(activationId_, "x.jpg", theirs));
    // The datasets were brought up to date before each look-up.
    EXPECT_EQ(MonitorCalls().front(), "UpdateIfNeeded(7,100000)");
}

TEST_F(SharedFilesTest, DatasetCreation)
{
    familysvc::IdentityDirectory& identity = TheServices().standIn.identity;
    CacheDataset(3, "Cached", 7);

    // Cached already: nothing is sent, nothing marked.
    size_t before = identity.calls("AddDataSet").size();
    uint64_t id = 99;
    EXPECT_EQ(CCD_ERROR_ALREADY_PRESENT, DatasetManager_CreateDataset(activationId_, "Cached", 7, nullptr, id));
    EXPECT_EQ(identity.calls("AddDataSet").size(), before);
    EXPECT_TRUE(MonitorCalls().empty());

    // Created: the new id, version sent only when given, datasets marked.
    ASSERT_EQ(0, DatasetManager_CreateDataset(activationId_, "Notes", 7, "3.0", id));
    std::vector<familysvc::Dataset> datasets = identity.datasets(kAlice);
    ASSERT_FALSE(datasets.empty());
    EXPECT_EQ(datasets.back().datasetId, id);
    EXPECT_EQ(datasets.back().name, "Notes");
    EXPECT_NE(identity.calls("AddDataSet").back().body.find("<version>3.0</version>"), std::string::npos);
    EXPECT_EQ(MonitorCalls(), std::vector<std::string>{"MarkDirty(42,100000)"});

    // The service has it although the cache does not: after the refresh,
    // the existing dataset's id; a refresh that still lacks it gives the
    // service's error.
    struct Case {
        const char* what;
        bool refreshBringsIt;
        int result;
    };
    const Case cases[] = {{"still missing", false, -32285}, {"found after the refresh", true, 0}};
    const uint64_t existing = id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMonitorRefresh([&] {
            if (c.refreshBringsIt) {
                CacheStandInDatasets();
            }
            return 0;
        });
        uint64_t got = 77;
        EXPECT_EQ(c.result, DatasetManager_CreateDataset(activationId_, "Notes", 7, nullptr, got));
        EXPECT_EQ(got, c.result == 0 ? existing : 0u);
        EXPECT_EQ(MonitorCalls().back(), "UpdateIfNeeded(7,100000)");
    }
    EXPECT_EQ(identity.calls("AddDataSet").back().errorCode, 2285);

    // An invalid type is refused before anything is sent.
    EXPECT_EQ(CCD_ERROR_PARAMETER, DatasetManager_CreateDataset(activationId_, "X", 9999, nullptr));
}

TEST_F(SharedFilesTest, TheDirectoryRequestRunsWithoutTheCacheHold)
{
    familysvc::IdentityDirectory& identity = TheServices().standIn.identity;
    // While the service holds its answer, a writer elsewhere gets the cache.
    bool writerGotIn = false;
    identity.BeforeNextAnswer("AddDataSet", [&] {
        // A writer blocked by a hold would stay blocked past the limit, so
        // it runs on a thread of its own that the test does not wait for.
        auto done = std::make_shared<std::promise<int>>();
        std::future<int> result = done->get_future();
        std::thread([done] {
            int rv = Cache_LockWrite();
            if (rv == 0) {
                Cache_Unlock();
            }
            done->set_value(rv);
        }).detach();
        writerGotIn = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready && result.get() == 0;
    });
    uint64_t id = 0;
    EXPECT_EQ(0, DatasetManager_CreateDataset(activationId_, "Photos", 7, nullptr, id));
    EXPECT_TRUE(writerGotIn);
}

} // namespace
