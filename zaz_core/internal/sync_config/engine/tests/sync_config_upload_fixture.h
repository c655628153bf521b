// The upload tests' fixture: the stand-in's cloud storage over HTTPS on
// loopback and one upload configuration on a fresh local folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "family_services.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "vplhttp2.h"

namespace sync_config_test {

// The dataset record keeps a reference to its category.
inline const std::string& UploadCategory() {
    static const std::string* category = new std::string("up");
    return *category;
}

// A fault of the folder route.
inline familysvc::StorageFault FolderFault(const std::string& method, const std::string& path) {
    familysvc::StorageFault f;
    f.route = "dir";
    f.method = method;
    f.path = path;
    return f;
}

// One queued decision: path, action, is_dir.
using Decision = std::tuple<std::string, int64_t, bool>;

class UploadSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<familysvc::FamilyServices>();
        storage_ = std::make_unique<familysvc::StorageServices>(*server_);
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_->file("ca.pem")));
        ASSERT_TRUE(server_->Start());
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        root_ = tmp_->file("root");
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
        SyncConfigTimings timings;
        timings.retryWait = 1000;
        SyncConfig_SetTimings(timings);
    }

    void TearDown() override {
        Stop();
        server_->Stop();
        SyncConfig_SetTimings(SyncConfigTimings());
    }

    // The kind and pool of the next Start.
    int type_ = SYNC_TYPE_ONE_WAY_UPLOAD;
    SyncConfigThreadPool* pool_ = nullptr;

    SyncConfigImpl* Start(const std::string& serverDir = "sync", bool resume = true) {
        dataset_access_info info;
        info.urlPrefix = server_->baseUrl();
        info.sessionHandle = static_cast<uint64_t>(storage_->session().sessionHandle);
        info.serviceTicket = storage_->session().serviceTicket;
        info.deviceId = 77;
        SyncPolicy policy = Policy();
        policy.error_retry_interval = 20000;
        policy.file_compare_policy = 1; // equal size counts as synced
        int rc = -1;
        SyncConfig* config =
            CreateSyncConfig(storage_->session().userId, VcsDataset{familysvc::StorageServices::kDatasetId, UploadCategory()},
                             type_, policy, root_, serverDir, info, pool_, false, RecordEvent,
                             &events_, rc, true, false);
        EXPECT_EQ(0, rc);
        config_ = static_cast<SyncConfigImpl*>(config);
        if (config_ != nullptr && resume) {
            config_->Resume();
        }
        return config_;
    }

    // A fresh stand-in and folder for the next case of a table.
    void Reset() {
        TearDown();
        storage_.reset();
        server_.reset();
        tmp_ = std::make_unique<zaz::test::TempDir>();
        SetUp();
    }

    void Stop() {
        if (config_ != nullptr) {
            CloseJoinDestroy(config_, "the fixture's stop");
            config_ = nullptr;
        }
    }

    struct Status {
        int status = -1;
        bool hasError = false;
        bool workToDo = true;
    };
    Status GetStatus() {
        Status s;
        uint32_t up = 0;
        uint32_t down = 0;
        bool pending = false;
        config_->GetStatus(s.status, s.hasError, s.workToDo, up, down, pending);
        return s;
    }
    // At rest with no error, or with one.
    bool Rests(bool withError) {
        return Eventually([&] {
            Status s = GetStatus();
            return s.hasError == withError && !s.workToDo && s.status == SYNC_CONFIG_STATUS_DONE;
        });
    }

    // A file in the cloud (mtime 0: the size decides) and the same locally.
    void Both(const std::string& path, const std::string& content) {
        storage_->PutFile("sync/" + path, content, 0);
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/" + path, content));
    }

    std::set<std::string> Cloud() const {
        std::set<std::string> files;
        for (const auto& f : storage_->Files()) {
            if (f.first.rfind("sync/", 0) == 0) {
                files.insert(f.first.substr(5));
            }
        }
        return files;
    }

    // Read while the configuration is stopped or at rest.
    SyncConfigDb OpenStateDb() {
        return SyncConfigDb(root_ + "/.sync_temp", SYNC_DB_FAMILY_UPLOAD, storage_->session().userId,
                            familysvc::StorageServices::kDatasetId, "1", false);
    }
    std::vector<Decision> Queued() {
        SyncConfigDb db = OpenStateDb();
        EXPECT_EQ(0, db.openDbReadOnly());
        std::vector<Decision> out;
        UploadChangeLogRow row;
        for (uint64_t after = 0; db.uploadChangeLog_getAfterRowId(after, UPLOAD_FILTER_ALL, row) == 0;
             after = row.row_id) {
            out.emplace_back(getRelPath(row).str(), row.upload_action, row.is_dir);
        }
        return out;
    }
    std::map<std::string, SyncHistoryTreeRow> History() {
        SyncConfigDb db = OpenStateDb();
        EXPECT_EQ(0, db.openDbReadOnly());
        return HistoryRows(db);
    }

    // Ten folders of twenty files, in the cloud and locally alike.
    void SyncedTree200() {
        for (int d = 0; d < 10; d++) {
            for (int f = 0; f < 20; f++) {
                Both("d" + std::to_string(d) + "/f" + std::to_string(f), std::string(1 + d * 20 + f, 'x'));
            }
        }
    }

    std::unique_ptr<zaz::test::TempDir> tmp_ = std::make_unique<zaz::test::TempDir>();
    std::unique_ptr<familysvc::FamilyServices> server_;
    std::unique_ptr<familysvc::StorageServices> storage_;
    EventLog events_;
    std::string root_;
    SyncConfigImpl* config_ = nullptr;
};

} // namespace sync_config_test
