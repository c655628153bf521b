// The download engine's change detection: a dataset's change list, page by
// page, turned into backup-stream item rows, download and delete jobs, or
// shared-files rows; the dataset's version advances after each page applied
// whole.
#include <climits>
#include <optional>
#include <set>
#include <vector>

#include "EventManagerPb.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "ccd_storage.h"
#include "file_utils_safe.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_features.h"
#include "vcs_proxy.h"
#include "vcs_v1.h"
#include "virtual_device.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"
#include "vplhttp2.h"

namespace {

using syncdown::kFeatureFullRes;
using syncdown::kFeatureLowRes;
using syncdown::kFeatureSharedByMe;
using syncdown::kFeatureSharedWithMe;
using syncdown::kFeatureThumbnail;
constexpr int kChangesPageSize = 500;
// The storage proxy's answer for an HTTP status outside 2xx, 4xx and 5xx.
constexpr int kUnexpectedHttpStatus = -14143;

// A URL as the log may show it: without its query, which can carry a
// signature.
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find('?'));
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// One element of a change list; false for one to skip (logged unless its
// type is one the engine does not handle).
bool readChange(const JSON_Node& element, VistrelChange& change)
{
    int64_t number = 0;
    const JSON_Node* member = nullptr;
    if (JSON_getJSONObject(&element, "isDeleted", member) != 0) {
        LOG_ERROR("isDeleted missing");
        return false;
    }
    if (member->type != JSON_TRUE && member->type != JSON_FALSE) {
        LOG_ERROR("isDeleted in unexpected format");
        return false;
    }
    change.isDeleted = member->type == JSON_TRUE;
    std::string type;
    int rv = JSON_getString(&element, "type", type);
    if (rv != 0) {
        LOG_ERROR(rv == -1 ? "type missing" : "type in unexpected format");
        return false;
    }
    if (type != "file" && type != "link") {
        return false;
    }
    if (JSON_getString(&element, "name", change.name) != 0) {
        LOG_ERROR("name missing");
        return false;
    }
    rv = JSON_getInt64(&element, "compId", number);
    if (rv != 0) {
        LOG_ERROR(rv == -1 ? "compId missing" : "compId in unexpected format");
        return false;
    }
    change.compId = (uint64_t)number;
    return true;
}

} // namespace

VistrelNameParts VistrelDown_ParseName(const std::string& name)
{
    VistrelNameParts parts;
    const size_t first = name.find('/');
    const size_t second = first == std::string::npos ? std::string::npos : name.find('/', first + 1);
    if (second == std::string::npos) {
        return parts;
    }
    parts.albumName = name.substr(first + 1, second - first - 1);
    parts.title = name.substr(second + 1);
    const size_t dot = parts.title.find('.');
    if (dot == std::string::npos) {
        return parts;
    }
    std::string base = parts.title.substr(0, dot);
    if (base.size() > 8) {
        base.erase(8, 1);
    }
    for (char c : base) {
        if (c < '0' || c > '9') {
            break;
        }
        parts.takenTime = parts.takenTime * 10 + (uint64_t)(c - '0');
    }
    return parts;
}

// What one getChanges call has seen so far.
struct SyncDown::ChangeScan {
    int result = 0;
    bool advance = true;      // the page's elements were all applied or skipped for good
    bool indexUpdated = false;
    std::set<uint64_t> reportedFeatures;
};

// What one backup-stream change of a page needs from outside the store,
// gathered before the page's rows are written.
struct SyncDown::VistrelPlan {
    static constexpr int kNotRead = INT_MIN;

    VistrelChange change;
    bool skip = false; // logged and passed over before any row
    int fileType = 0;
    uint64_t feature = 0;
    std::string localPath; // empty when the type has no folder
    // getLatestMetadata's answer, or kNotRead when the row was known and
    // the thumbnail needs none.
    int metadata = kNotRead;
    uint64_t originDevice = 0;
    uint64_t revision = 0;
    uint64_t size = 0;
    std::string downloadUrl;
    std::string previewUri;
    // The thumbnail folder's lookup (file type 0): its result, folder and
    // whether the name makes a path inside it.
    int thumbDirResult = 0;
    std::string thumbDir;
    bool thumbPathMade = false;
    std::string thumbPath;
};

int SyncDown::getChanges(uint64_t datasetId, uint64_t version)
{
    bool isVistrel = false, isSbm = false, isSwm = false;
    int rv = getDatasetInfo(datasetId, isVistrel, isSbm, isSwm);
    const bool known = rv == 0;
    if (rv != 0) {
        LOG_WARN("getDatasetInfo(%llu):%d, Continuing", (unsigned long long)datasetId, rv);
    }
    if (isVistrel && !GetIndexSyncDownEnabled()) {
        vistrelRecheckNeeded_ = true;
        LOG_WARN("Vistrel SyncDown is paused due to not be enabled. use CCDIUpdateSyncSettings with "
                 "set_enable_index_syncdown");
        return 0;
    }
    const uint64_t user = UserId();
    ChangeScan scan;
    // Ends the pages; the dataset comes again later when this page must be
    // read again.
    bool readAgain = false;
    for (uint64_t since = version; !stopping();) {
        int status = -1;
        std::string answer;
        rv = VCSgetDatasetChanges(user, "", "", datasetId, since, kChangesPageSize, 1, status, answer);
        if (rv != 0 && status <= 0) {
            LOG_ERROR("Failed to get changes from VCS: %d", rv);
            scan.result = rv;
            readAgain = true;
            break;
        }
        if (status != 200) {
            LOG_ERROR("VCS returned %d", status);
            readAgain = true;
            break;
        }
        LOG_DEBUG("did:%llu, response=%s", (unsigned long long)datasetId, answer.c_str());
        JSON_Node root;
        if (JSON_Parse(answer, root) != 0) {
            LOG_ERROR("Failed to parse response: %s", answer.c_str());
            scan.result = -1;
            readAgain = true;
            break;
        }
        if (isVistrel) {
            vistrelRecheckNeeded_ = false;
        }
        int64_t current = 0, next = 0;
        const JSON_Node* list = nullptr;
        rv = JSON_getInt64(&root, "currentVersion", current);
        if (rv != 0) {
            LOG_ERROR(rv == -1 ? "currentVersion missing" : "currentVersion in unexpected format");
            scan.result = -1;
            readAgain = true;
            break;
        }
        LOG_DEBUG("currentVersion = %llu", (unsigned long long)current);
        if (JSON_getJSONObject(&root, "changeList", list) != 0) {
            LOG_ERROR("changeList missing");
            scan.result = -1;
            readAgain = true;
            break;
        }
        if (list->type != JSON_ARRAY) {
            LOG_ERROR("changeList has unexpected value");
            scan.result = -1;
            readAgain = true;
            break;
        }
        rv = JSON_getInt64(&root, "nextVersion", next);
        if (rv == -1) {
            next = current;
        } else if (rv != 0) {
            LOG_ERROR("nextVersion in unexpected format");
            scan.result = -1;
            readAgain = true;
            break;
        }

        scan.advance = true;
        int ended = 0;
        // The rows and jobs of a page's backup-stream photos, four writes
        // each, go to the store in one transaction with the page's version,
        // so the page costs one sync to the disk, not one a write. A write
        // that fails rolls all of them back, and the page is read again from
        // the same version: nothing of it is lost or written twice. A
        // deletion's job is written alone, as it always was.
        std::optional<PhotoJobDb::Batch> batch;
        if (isVistrel) {
            std::vector<VistrelPlan> plans;
            std::set<std::string> named;
            for (const JSON_Node& element : list->children) {
                VistrelPlan plan;
                if (!readChange(element, plan.change)) {
                    continue;
                }
                if (!plan.change.isDeleted) {
                    planVistrelChange(datasetId, plan, named);
                }
                plans.push_back(std::move(plan));
            }
            for (const VistrelPlan& plan : plans) {
                if (plan.change.isDeleted) {
                    if (batch) {
                        ended = batch->commit();
                        batch.reset();
                    }
                    if (ended == 0) {
                        ended = handleVistrelDeletion(plan.change, scan);
                    }
                } else {
                    if (!batch) {
                        batch.emplace(*jobs_);
                    }
                    ended = applyVistrelChange(datasetId, plan, scan);
                    if (ended == 0 && batch->failed()) {
                        ended = batch->commit();
                    }
                }
                if (ended != 0) {
                    break;
                }
            }
        } else {
            for (const JSON_Node& element : list->children) {
                VistrelChange change;
                if (!readChange(element, change)) {
                    continue;
                }
                if (isSwm || isSbm) {
                    ended = handleSharedChange(datasetId, isSwm, change, scan);
                }
                if (ended != 0) {
                    break;
                }
            }
        }
        if (ended != 0) {
            LOG_ERROR("The page's changes are not stored: %d", ended);
            scan.result = ended;
            readAgain = true;
            break;
        }
        // A page not applied whole keeps what it applied but not its
        // version: it is read again.
        if (scan.advance && next != 0) {
            rv = jobs_->SetDatasetVersion(datasetId, (uint64_t)next);
            if (rv != 0) {
                LOG_ERROR("Failed to update last-checked version: %d", rv);
                scan.result = rv;
            }
        }
        rv = batch ? batch->commit() : 0;
        if (rv != 0) {
            LOG_ERROR("The page's changes are not stored: %d", rv);
            scan.result = rv;
            readAgain = true;
            break;
        }
        if (!scan.advance) {
            readAgain = true;
            break;
        }
        if ((uint64_t)next >= (uint64_t)current) {
            break;
        }
        since = (uint64_t)next;
    }
    if (readAgain && known) {
        examineLater(datasetId);
    }

    if (isVistrel) {
        rv = jobs_->MapFullLowResInDatabase();
        if (rv != 0) {
            LOG_ERROR("MapFullLowResInDatabase:%d", rv);
        }
        if (scan.indexUpdated) {
            auto* event = new ccd::CcdiEvent();
            event->mutable_vistreldb_updated()->set_dataset_id(datasetId);
            EventManagerPb_AddEvent(event);
        }
    }
    for (uint64_t feature : scan.reportedFeatures) {
        uint32_t pending = 0, failed = 0;
        rv = jobs_->GetJobCountByFeature(feature, cycleStartTime_, pending, failed);
        if (rv != 0) {
            LOG_ERROR("GetJobCountByFeature(%llu):%d", (unsigned long long)feature, rv);
            continue;
        }
        setSyncFeatureState((int)feature, stateFromCounts(pending, failed), pending, failed, false);
    }
    return scan.result;
}

int SyncDown::handleVistrelDeletion(const VistrelChange& change, ChangeScan& scan)
{
    LOG_INFO("received deletion for %s", change.name.c_str());
    VistrelItemRow row;
    int rv = jobs_->FindVistrelItemByCompId(change.compId, row);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_WARN("No item with compId=%llu exists in Vistrel DB! Count as success.", (unsigned long long)change.compId);
        return 0;
    }
    if (rv != 0) {
        LOG_ERROR("Read Vistrel items error. err=%d", rv);
        return rv;
    }
    LOG_INFO("Add Delete Item: name= %s, compId= %llu", row.name.c_str(), (unsigned long long)row.compId);
    uint64_t id = 0;
    rv = jobs_->AddDeleteJob(change.compId, change.name, VPLTime_GetWallClockTime(), id);
    if (rv != 0) {
        // Written again when the page is read again.
        LOG_ERROR("Failed to add delete job for %llu: %d", (unsigned long long)change.compId, rv);
        scan.result = rv;
        scan.advance = false;
    }
    return 0;
}

void SyncDown::planVistrelChange(uint64_t datasetId, VistrelPlan& plan, std::set<std::string>& named)
{
    const VistrelChange& change = plan.change;
    const char* label = nullptr;
    std::string prefix;
    if (startsWith(change.name, "photos/")) {
        plan.fileType = 0, plan.feature = kFeatureFullRes, label = "full-res", prefix = "photos/";
    } else if (startsWith(change.name, "lowres/")) {
        plan.fileType = 1, plan.feature = kFeatureLowRes, label = "low-res", prefix = "lowres/";
    } else {
        LOG_ERROR("Unexpected comppath %s", change.name.c_str());
        plan.skip = true;
        return;
    }
    VistrelDownloadDir folder;
    int rv = getVistrelDownloadDir(plan.fileType, folder);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_DEBUG("Skipping %s - no %s download dir set", change.name.c_str(), label);
        plan.feature = 0;
    } else if (rv != 0) {
        LOG_ERROR("Failed to get Vistrel %s download dir: %d", label, rv);
        plan.skip = true;
        return;
    } else if (Util_JoinPathSafe(folder.dir, change.name.substr(prefix.size()), plan.localPath) != 0) {
        // Names come from the cloud: the local place stays inside the folder.
        LOG_ERROR("Skipping %s: its name makes no local path in %s", change.name.c_str(), folder.dir.c_str());
        plan.skip = true;
        return;
    }
    // The metadata is read for a new row and for every photo's thumbnail;
    // a name met earlier in the page has its row by the time it is written.
    VistrelItemRow row;
    const bool known = named.count(change.name) != 0 || jobs_->FindVistrelItem(change.name, row) == 0;
    named.insert(change.name);
    if (known && plan.fileType != 0) {
        return;
    }
    plan.metadata = getLatestMetadata(change.name, change.compId, datasetId, plan.originDevice, plan.revision,
                                      plan.size, plan.downloadUrl, plan.previewUri);
    if (plan.fileType != 0) {
        return;
    }
    plan.thumbDirResult = getVistrelDownloadDir(2, folder);
    plan.thumbDir = folder.dir;
    plan.thumbPathMade = plan.thumbDirResult == 0 &&
                         Util_JoinPathSafe(folder.dir, change.name.substr(change.name.find('/') + 1), plan.thumbPath) == 0;
}

int SyncDown::applyVistrelChange(uint64_t datasetId, const VistrelPlan& plan, ChangeScan& scan)
{
    const VistrelChange& change = plan.change;
    if (plan.skip) {
        return 0;
    }
    const VistrelNameParts parts = VistrelDown_ParseName(change.name);
    const std::string& localPath = plan.localPath;
    bool metadataUsed = false;
    // The metadata read for the photo and its thumbnail. A file gone
    // meanwhile is skipped for good; any other failure, or a row that went
    // after the plan found it, leaves the page to be read again.
    auto metadata = [&]() {
        const int got = plan.metadata == VistrelPlan::kNotRead ? CCD_ERROR_NOT_FOUND : plan.metadata;
        if (got < 0 && !metadataUsed) {
            scan.advance = false;
        }
        metadataUsed = true;
        return got;
    };

    VistrelItemRow row;
    int rv = jobs_->FindVistrelItem(change.name, row);
    if (rv == 0) {
        LOG_WARN("Item: %s is already in Vistrel DB. Skip add to index DB.", change.name.c_str());
    } else {
        LOG_WARN("FindVistrelItem err:%d", rv);
        if (metadata() != 0) {
            return 0;
        }
        LOG_DEBUG("download URL=%s", withoutQuery(plan.downloadUrl).c_str());
        LOG_DEBUG("preview URL=%s", withoutQuery(plan.previewUri).c_str());
        row = VistrelItemRow();
        row.compId = change.compId;
        row.name = change.name;
        row.rev = plan.revision;
        row.originDev = plan.originDevice;
        row.title = parts.title;
        row.albumName = parts.albumName;
        row.fileType = (uint64_t)plan.fileType;
        row.fileSize = plan.size;
        row.takenTime = parts.takenTime;
        row.lpath = localPath;
        row.previewurl = plan.previewUri;
        uint64_t rowId = 0;
        bool bySyncUp = false;
        rv = jobs_->AddVistrelItem(row, rowId, bySyncUp);
        if (rv != 0) {
            LOG_ERROR("DB operation Failed!");
            return rv;
        }
        scan.indexUpdated = true;
    }
    const uint64_t jobRevision = row.rev;

    if (!localPath.empty()) {
        if (VPLFile_CheckAccess(localPath.c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0) {
            LOG_DEBUG("skip %s - local file exists", localPath.c_str());
        } else if (change.compId != 0 && !change.name.empty()) {
            uint64_t jobId = 0;
            rv = jobs_->AddJob(datasetId, change.name, change.compId, localPath, plan.feature, jobRevision, jobId);
            if (rv != 0) {
                // The job is asked for again when the page is read again.
                LOG_ERROR("Add SyncDown Job Error! name:%s localpath:%s syncFeature:%llu error:%d",
                          change.name.c_str(), localPath.c_str(), (unsigned long long)plan.feature, rv);
                scan.result = rv;
                scan.advance = false;
            }
        }
    }
    if (plan.fileType != 0) {
        return 0;
    }

    LOG_DEBUG("add thumbnail");
    const std::string thumbName = "thumbnail/" + change.name.substr(change.name.find('/') + 1);
    rv = metadata();
    if (rv != 0) {
        LOG_ERROR("Skip to insert this item to index DB and download job queue,because getfilemetadata error :%d",
                  rv);
        return 0;
    }
    if (plan.previewUri.empty()) {
        LOG_WARN("Skip to insert this item to index DB and download job queue, because previewUrl is empty");
        return 0;
    }
    if (plan.thumbDirResult == CCD_ERROR_NOT_FOUND) {
        LOG_DEBUG("Skipping %s - no thumbnail download dir set", thumbName.c_str());
    } else if (plan.thumbDirResult != 0) {
        LOG_ERROR("Failed to get Vistrel thumbnail download dir: %d", plan.thumbDirResult);
        return 0;
    } else if (!plan.thumbPathMade) {
        LOG_ERROR("Skipping %s: its name makes no local path in %s", thumbName.c_str(), plan.thumbDir.c_str());
        return 0;
    }
    const std::string& thumbPath = plan.thumbPath;
    VistrelItemRow thumb;
    thumb.compId = change.compId;
    thumb.name = thumbName;
    thumb.rev = plan.revision;
    thumb.origCompId = change.compId;
    thumb.originDev = plan.originDevice;
    thumb.title = parts.title;
    thumb.albumName = parts.albumName;
    thumb.fileType = 2;
    thumb.takenTime = parts.takenTime;
    thumb.lpath = thumbPath;
    thumb.previewurl = plan.previewUri;
    uint64_t rowId = 0;
    bool bySyncUp = false;
    rv = jobs_->AddVistrelItem(thumb, rowId, bySyncUp);
    if (rv != 0) {
        LOG_ERROR("DB operation Failed!");
        return rv;
    }
    scan.indexUpdated = true;
    if (thumbPath.empty()) {
        return 0;
    }
    if (VPLFile_CheckAccess(thumbPath.c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0) {
        LOG_DEBUG("skip %s - local file exists", thumbPath.c_str());
    } else if (change.compId != 0) {
        uint64_t jobId = 0;
        rv = jobs_->AddJob(datasetId, thumbName, change.compId, thumbPath, kFeatureThumbnail, plan.revision, jobId);
        if (rv != 0) {
            LOG_ERROR("Add SyncDown Job Error! name:%s localpath:%s syncFeature:%llu error:%d", thumbName.c_str(),
                      thumbPath.c_str(), (unsigned long long)kFeatureThumbnail, rv);
            scan.result = rv;
            scan.advance = false;
        }
    }
    return 0;
}

int SyncDown::handleSharedChange(uint64_t datasetId, bool isSwm, const VistrelChange& change, ChangeScan& scan)
{
    const uint64_t feature = isSwm ? kFeatureSharedWithMe : kFeatureSharedByMe;
    std::string dir;
    int rv = isSwm ? getSwmDownloadDir(dir) : getSbmDownloadDir(dir);
    if (rv != 0) {
        LOG_ERROR(isSwm ? "getSwmDownloadDir:%d" : "getSbmDownloadDir:%d", rv);
        return 0;
    }
    uint32_t pending = 0, failed = 0;
    rv = jobs_->GetJobCountByFeature(feature, cycleStartTime_, pending, failed);
    if (rv == 0) {
        setSyncFeatureState((int)feature, 2, pending, failed, true);
        scan.reportedFeatures.insert(feature);
    } else {
        LOG_ERROR("GetJobCountByFeature(%llu):%d", (unsigned long long)feature, rv);
    }
    // Shared-with-me names come from other users: every component must be
    // a plain name and the result stay inside the folder.
    std::string localPath;
    if (Util_JoinPathSafe(dir, change.name, localPath) != 0) {
        LOG_ERROR("Skipping shared file %llu: its name makes no local path in %s", (unsigned long long)change.compId,
                  dir.c_str());
        return 0;
    }
    if (change.isDeleted) {
        return handleSwmAndSbmDelete(change.compId, datasetId, feature, localPath);
    }

    const uint64_t user = UserId();
    VcsSession session;
    session.userId = user;
    session.deviceId = VirtualDevice_GetDeviceId();
    std::string server;
    VCS_getServer(server, user, datasetId);
    session.urlPrefix = "https://" + server;
    uint64_t handle = 0;
    rv = VCSGetCredentials(user, handle, session.serviceTicket);
    if (rv != 0) {
        LOG_ERROR("VCSGetCredentials(uid:%llu,did:%llu):%d", (unsigned long long)user, (unsigned long long)datasetId,
                  rv);
        return 0;
    }
    session.sessionHandle = (int64_t)handle;
    VcsV1FileMetadataResponse metadata;
    {
        VPLHttp2 http;
        rv = VcsV1_getFileMetadata(session, http, datasetId, change.name, change.compId, 0, metadata);
    }
    if (rv != 0) {
        LOG_ERROR("VcsV1_getFileMetadata(compId:%llu,%s,did:%llu):%d", (unsigned long long)change.compId,
                  change.name.c_str(), (unsigned long long)datasetId, rv);
        return 0;
    }
    if (metadata.revisionList.empty()) {
        LOG_ERROR("No revisions(compId:%llu,%s,did:%llu)", (unsigned long long)change.compId, change.name.c_str(),
                  (unsigned long long)datasetId);
        return 0;
    }
    const VcsV1Revision& latest = metadata.revisionList.back();
    SharedFilesItem item;
    rv = jobs_->sharedFilesItemGet(datasetId, change.compId, item);
    if (rv != 0) {
        if (rv != CCD_ERROR_NO_SHARED_FILE) {
            LOG_ERROR("sharedFilesItemGet(did:%llu,cid:%llu):%d", (unsigned long long)datasetId,
                      (unsigned long long)change.compId, rv);
        }
        item = SharedFilesItem();
    }
    const bool download = latest.revision != item.revision || !item.thumbDownloaded;
    item.compId = change.compId;
    item.name = change.name;
    item.datasetId = datasetId;
    item.feature = feature;
    item.recipientList.clear();
    for (const std::string& recipient : metadata.recipientList) {
        item.recipientList += (item.recipientList.empty() ? "" : ",") + recipient;
    }
    item.revision = latest.revision;
    item.size = latest.size;
    item.hasLastChanged = metadata.lastChangedNanoSecs != 0;
    item.lastChanged = metadata.lastChangedNanoSecs;
    item.hasCreateDate = metadata.createDateNanoSecs != 0;
    item.createDate = metadata.createDateNanoSecs;
    item.hasUpdateDevice = latest.updateDevice != 0;
    item.updateDevice = latest.updateDevice;
    item.hasOpaqueMetadata = !metadata.opaqueMetadata.empty();
    item.opaqueMetadata = metadata.opaqueMetadata;
    item.hasRelThumbPath = true;
    item.relThumbPath = change.name;
    if (download) {
        uint64_t jobId = 0;
        rv = jobs_->AddJob(datasetId, change.name, change.compId, localPath, feature, latest.revision, jobId);
        if (rv != 0) {
            LOG_ERROR("Unable to add job(%llu,%llu,%s,%s):%d", (unsigned long long)datasetId,
                      (unsigned long long)change.compId, change.name.c_str(), localPath.c_str(), rv);
            scan.result = rv;
            scan.advance = false;
            return 0;
        }
    }
    rv = jobs_->sharedFilesItemAdd(item);
    if (rv != 0) {
        LOG_ERROR("sharedFilesItemAdd(%llu,%llu,%s,%s):%d", (unsigned long long)datasetId,
                  (unsigned long long)change.compId, change.name.c_str(), localPath.c_str(), rv);
        scan.result = rv;
        scan.advance = false;
    }
    return 0;
}

int SyncDown::handleSwmAndSbmDelete(uint64_t compId, uint64_t datasetId, uint64_t feature,
                                    const std::string& localPath)
{
    LOG_INFO("SwmOrSbmDelete(compId:%llu,dset:%llu,feature:%llu,%s)", (unsigned long long)compId,
             (unsigned long long)datasetId, (unsigned long long)feature, localPath.c_str());
    for (;;) {
        SyncDownJob job;
        int rv = jobs_->getJobByCompIdAndDatasetId(compId, datasetId, job);
        if (rv == CCD_ERROR_NO_SHARED_FILE) {
            break;
        }
        if (rv != 0) {
            LOG_ERROR("getJobByCompIdAndDatasetId(%llu,%llu):%d", (unsigned long long)compId,
                      (unsigned long long)datasetId, rv);
            break;
        }
        rv = jobs_->RemoveJob(job.id);
        if (rv != 0) {
            LOG_ERROR("RemoveJob(%llu,%llu,%llu):%d", (unsigned long long)compId, (unsigned long long)datasetId,
                      (unsigned long long)job.id, rv);
            break; // the same job would be read again
        }
    }
    VPLFS_stat__t st;
    if (VPLFS_Stat(localPath.c_str(), &st) == 0 && st.type == VPLFS_TYPE_FILE) {
        int rv = VPLFile_Delete(localPath.c_str());
        if (rv != 0) {
            LOG_ERROR("VPLFile_Delete(%s):%d. Continuing", localPath.c_str(), rv);
        }
    }
    int rv = jobs_->sharedFilesEntryDelete(compId, datasetId);
    if (rv != 0) {
        LOG_ERROR("sharedFilesEntryDelete(%llu,%llu):%d. Continuing", (unsigned long long)compId,
                  (unsigned long long)datasetId, rv);
    }
    return 0;
}

namespace {

// The user's shared-with-me or shared-by-me folder.
int sharedDir(uint64_t user, bool swm, std::string& dir)
{
    dir.clear();
    if (user == 0) {
        return CCD_ERROR_NO_USER;
    }
    char path[1024];
    int len = swm ? CCDStorage_GetUserSharedWithMeDir(user, sizeof(path), path)
                  : CCDStorage_GetUserSharedByMeDir(user, sizeof(path), path);
    if (len <= 0 || len >= (int)sizeof(path)) {
        return CCD_ERROR_PARAMETER;
    }
    dir = path;
    return 0;
}

} // namespace

int SyncDown::getSwmDownloadDir(std::string& dir)
{
    return sharedDir(UserId(), true, dir);
}

int SyncDown::getSbmDownloadDir(std::string& dir)
{
    return sharedDir(UserId(), false, dir);
}

int SyncDown::getLatestMetadata(const std::string& name, uint64_t compId, uint64_t datasetId,
                                uint64_t& originDevice, uint64_t& revision, uint64_t& size, std::string& downloadUrl,
                                std::string& previewUri)
{
    revision = size = 0;
    downloadUrl.clear();
    previewUri.clear();
    const std::string uri = "/vcs/filemetadata/" + std::to_string(datasetId) + "/" + VPLHttp_EncodeUri(name, "/") +
                            "?compId=" + std::to_string(compId);
    std::string answer;
    int rv = VCSreadFile_helper(UserId(), datasetId, "", "", VirtualDevice_GetDeviceId(), uri, nullptr, answer);
    if (rv == kUnexpectedHttpStatus || rv == CCD_ERROR_HTTP_REQUEST) {
        LOG_WARN("File assumed expired:%s", name.c_str());
        return 1;
    }
    if (rv != 0) {
        LOG_ERROR("Failed to get file metadata from VCS: %d", rv);
        return rv;
    }
    // The body names storage URLs: not for the log at its usual level.
    LOG_DEBUG("=> %s", answer.c_str());
    JSON_Node root;
    if (JSON_Parse(answer, root) != 0) {
        LOG_ERROR("Failed to parse response: %s", answer.c_str());
        return 1;
    }
    const JSON_Node* list = nullptr;
    if (JSON_getJSONObject(&root, "revisionList", list) != 0) {
        LOG_ERROR("revisionList missing");
        return 1;
    }
    if (list->type != JSON_ARRAY) {
        LOG_ERROR("revisionList has unexpected value");
        return 1;
    }
    int64_t number = 0;
    rv = JSON_getInt64(&root, "originDevice", number);
    if (rv != 0) {
        LOG_ERROR(rv == -1 ? "originDevice attr missing" : "originDevice attr value has wrong type");
        return 1;
    }
    originDevice = (uint64_t)number;
    for (const JSON_Node& entry : list->children) {
        int64_t entryRevision = 0, entrySize = 0;
        std::string entryPreview, entryUrl;
        rv = JSON_getInt64(&entry, "revision", entryRevision);
        if (rv != 0) {
            LOG_ERROR(rv == -1 ? "revision attr missing" : "revision attr value has wrong type");
            return 1;
        }
        rv = JSON_getInt64(&entry, "size", entrySize);
        if (rv != 0) {
            LOG_ERROR(rv == -1 ? "size attr missing" : "size attr value has wrong type");
            return 1;
        }
        rv = JSON_getString(&entry, "previewUri", entryPreview);
        const bool hasPreview = rv == 0;
        if (rv == -2) {
            LOG_ERROR("previewUri in unexpected format");
            return 1;
        }
        if (rv == -1) {
            LOG_WARN("previewUri missing");
        }
        rv = JSON_getString(&entry, "downloadUrl", entryUrl);
        if (rv != 0) {
            LOG_ERROR(rv == -1 ? "downloadUrl missing" : "downloadUrl in unexpected format");
            return 1;
        }
        if ((uint64_t)entryRevision > revision) {
            revision = (uint64_t)entryRevision;
            size = (uint64_t)entrySize;
            downloadUrl = entryUrl;
            if (hasPreview) {
                previewUri = entryPreview;
            }
        }
    }
    LOG_DEBUG("Lastest version: %llu", (unsigned long long)revision);
    return 0;
}
