// Two-way configurations against the stand-in's cloud storage over HTTPS:
// the fixture of the engine's own two-way tests, and of the tests of the
// transfers other modules give the engine (a test derives from it and adds
// its transfer's stand-in).
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_two_way_files.h"
#include "vcs_file_url.h"
#include "vplhttp2.h"

namespace sync_config_test {

// The bytes of a staging metadata file: of a known cloud file, or of a new
// one.
inline std::string WriteMeta(bool known, uint64_t compId, uint64_t revision, const std::string& path) {
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream raw(&bytes);
        google::protobuf::io::CodedOutputStream out(&raw);
        int rc = known ? writeStagingMetadataFile(out, compId, revision, path) : writeStagingMetadataFile(out, path);
        EXPECT_EQ(0, rc);
    }
    return bytes;
}

// The dataset category of the fixture's configurations.
inline const std::string& ApplyCategory() {
    static const std::string* category = new std::string("both");
    return *category;
}

// Starts the stand-in and its cloud storage, and the two-way configurations a
// test asks for (each over a root of its own below tmp_, closed at the end);
// reads both sides back for comparison.
class TwoWayApplyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<familysvc::FamilyServices>();
        storage_ = std::make_unique<familysvc::StorageServices>(*server_);
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_.file("ca.pem")));
        ASSERT_TRUE(server_->Start());
        VPLHttp2_SetCaFile(tmp_.file("ca.pem").c_str());
        storage_->SetRevisionChecks(true);
        SyncConfigTimings timings;
        timings.retryWait = 1000;
        timings.stabilitySleep = 1000;
        SyncConfig_SetTimings(timings);
    }
    void TearDown() override {
        CloseAll();
        server_->Stop();
        SyncConfig_SetTimings(SyncConfigTimings());
    }

    void CloseAll() {
        for (auto& c : configs_) {
            CloseJoinDestroy(c.second, ("the close of " + c.first + " at the end").c_str());
        }
        configs_.clear();
    }
    dataset_access_info AccessInfo(uint64_t deviceId, VCSFileUrlAccess* fileUrl) {
        dataset_access_info info;
        info.urlPrefix = server_->baseUrl();
        info.sessionHandle = static_cast<uint64_t>(storage_->session().sessionHandle);
        info.serviceTicket = storage_->session().serviceTicket;
        info.deviceId = deviceId;
        info.fileUrlAccess = fileUrl != nullptr ? fileUrl : &fileUrl_;
        return info;
    }
    SyncConfigTwoWayImpl* StartWith(const std::string& name, int type, SyncPolicy policy,
                                    const dataset_access_info& info) {
        std::string root = tmp_.file(name);
        std::filesystem::create_directories(root);
        int rc = -1;
        SyncConfig* config = CreateSyncConfig(
            storage_->session().userId, VcsDataset{familysvc::StorageServices::kDatasetId, ApplyCategory()}, type,
            policy, root, "sync", info, nullptr, false, RecordEvent, &events_, rc, true, false);
        EXPECT_EQ(0, rc);
        auto* c = static_cast<SyncConfigTwoWayImpl*>(config);
        if (c != nullptr) {
            configs_[name] = c;
            c->Resume();
        }
        return c;
    }
    SyncConfigTwoWayImpl* Start(const std::string& name, SyncPolicy policy, VCSFileUrlAccess* fileUrl = nullptr) {
        dataset_access_info info = AccessInfo(77, fileUrl);
        info.deviceName = "Kitchen/2";
        return StartWith(name, SYNC_TYPE_TWO_WAY, policy, info);
    }
    // The archive storage device's own configuration (root "device") over
    // its staging folder.
    SyncConfigTwoWayImpl* StartDevice(uint64_t deviceId, VCSFileUrlAccess* fileUrl, const std::string& staging,
                                      const std::string& prefix) {
        dataset_access_info info = AccessInfo(deviceId, fileUrl);
        info.stagingLocalDir = staging;
        info.stagingUrlPrefix = prefix;
        return StartWith("device", SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE, ConflictCopies(), info);
    }
    static SyncPolicy ConflictCopies() {
        SyncPolicy p = Policy();
        p.what_to_do_with_loser = SYNC_LOSER_CONFLICT_COPY;
        p.error_retry_interval = 20000;
        return p;
    }
    bool Rests(SyncConfigTwoWayImpl* c, bool allowError = false) {
        return Eventually([&] {
            int status = -1;
            bool hasError = false, workToDo = true, pending = false;
            uint32_t up = 0, down = 0;
            c->GetStatus(status, hasError, workToDo, up, down, pending);
            return (allowError || !hasError) && !workToDo && status == SYNC_CONFIG_STATUS_DONE && up == 0 && down == 0;
        });
    }
    // Done with its pass, nothing to do for now (an error waiting for its
    // retry is no work).
    static bool NoWorkToDo(SyncConfigTwoWayImpl* c) {
        int status = -1;
        bool hasError = false, workToDo = true, pending = false;
        uint32_t up = 0, down = 0;
        c->GetStatus(status, hasError, workToDo, up, down, pending);
        return !workToDo && status == SYNC_CONFIG_STATUS_DONE;
    }
    bool Cycle(SyncConfigTwoWayImpl* c, bool allowError = false) {
        c->RequestFullLocalScan();
        c->ReportRemoteChange();
        return Rests(c, allowError);
    }
    // Every file below a root (the state folder left out) with its content.
    std::map<std::string, std::string> LocalFiles(const std::string& name) {
        std::string base = tmp_.file(name);
        std::map<std::string, std::string> out;
        for (auto it = std::filesystem::recursive_directory_iterator(base);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            std::string rel = std::filesystem::relative(it->path(), base).string();
            if (rel.rfind(".sync_temp", 0) == 0) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) {
                out[rel] = zaz::test::ReadFile(it->path().string());
            }
        }
        return out;
    }
    std::map<std::string, std::string> CloudFiles() {
        std::map<std::string, std::string> out;
        for (const auto& f : storage_->Files()) {
            if (f.first.rfind("sync/", 0) == 0) {
                out[f.first.substr(5)] = f.second;
            }
        }
        return out;
    }
    void Write(const std::string& name, const std::string& path, const std::string& content, time_t mtime) {
        std::string full = tmp_.file(name) + "/" + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(full, content));
        struct utimbuf times {
            mtime, mtime
        };
        ASSERT_EQ(0, utime(full.c_str(), &times));
    }
    std::vector<SyncConfigEvent> ConflictEvents() {
        std::lock_guard<std::mutex> lock(events_.mutex);
        std::vector<SyncConfigEvent> out;
        for (const SyncConfigEvent& e : events_.events) {
            if (e.type == SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY && e.downloadHistory.historyKind == 6) {
                out.push_back(e);
            }
        }
        return out;
    }

    zaz::test::TempDir tmp_;
    std::unique_ptr<familysvc::FamilyServices> server_;
    std::unique_ptr<familysvc::StorageServices> storage_;
    VCSFileUrlAccessBasicImpl fileUrl_{CreateVCSFileUrlOperation_HttpImpl, nullptr};
    EventLog events_;
    std::map<std::string, SyncConfigTwoWayImpl*> configs_;
};

} // namespace sync_config_test
