#include "two_way_apply_fake.h"

#include "ccd_error.h"
#include "sync_config_impl.h"
#include "vpl_fs.h"

namespace two_way_fake {

void Recorder::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    settleDownloads = true;
    stagingDelay = VPLTIME_INVALID;
    stagingCleanups = 0;
}

void Recorder::Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
}

std::vector<std::string> Recorder::Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

Recorder& Fakes() {
    static Recorder* recorder = new Recorder;
    return *recorder;
}

} // namespace two_way_fake

using two_way_fake::Fakes;

void SyncConfigTwoWayImpl::ApplyUploadChangeLog(int mode) { Fakes().Record("U" + std::to_string(mode)); }

void SyncConfigTwoWayImpl::ApplyDownloadChangeLog(int mode) {
    Fakes().Record("D" + std::to_string(mode));
    if (mode != 0 || !Fakes().settleDownloads) {
        return;
    }
    std::vector<DownloadChangeLogRow> rows;
    DownloadChangeLogRow row;
    for (uint64_t after = 0; localDb.downloadChangeLog_getAfterRowId(after, row) == 0; after = row.row_id) {
        rows.push_back(row);
    }
    for (const DownloadChangeLogRow& r : rows) {
        std::string local;
        VPLFS_stat__t st;
        if (!localPathOf(getRelPath(r), local) || VPLFS_Stat(local.c_str(), &st) != 0 ||
            st.type != VPLFS_TYPE_FILE) {
            continue;
        }
        localDb.syncHistoryTree_updateEntryInfo(r.parent_path, r.name, static_cast<uint64_t>(st.vpl_mtime),
                                                r.comp_id, r.revision, r.hash_value,
                                                r.file_size_exists ? std::optional<uint64_t>(r.file_size)
                                                                   : std::nullopt);
        if (localDb.downloadChangeLog_remove(r.row_id) == 0) {
            MutexAutoLock lock(&mutex);
            downloadRowsChanged(-1);
        }
    }
}

void SyncConfigTwoWayImpl::conflictResolutionDuringCopyBack(const RelPath& path, bool, const AbsPath&,
                                                            bool& proceed) {
    Fakes().Record("conflict " + path.str());
    proceed = false;
}

void SyncConfigTwoWayImpl::archiveStorageStagingAreaCleanup(uint64_t& nextWake) {
    Fakes().stagingCleanups++;
    uint64_t delay = Fakes().stagingDelay;
    if (delay != VPLTIME_INVALID) {
        nextWake = VPLTime_GetMonotonicTime() + delay;
    }
}
