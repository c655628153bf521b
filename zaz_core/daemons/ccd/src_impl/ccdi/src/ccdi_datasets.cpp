// The dataset, storage and linked-device calls.
#include "DeviceStateCache.h"
#include "LanDeviceInfoCache.h"
#include "cache_monitor.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "dataset_manager.h"
#include "esc_core.h"
#include "log.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "rudiz_vsds_client.h"

namespace {

namespace vsd = rudiz::vsDirectory;

// The user-storage item of a cache refresh.
const int kItemUserStorage = 3;
// This engine's own protocol version, as the linked-device list reports it.
const char kLocalProtocolVersion[] = "5";

// What each dataset kind of CCDIAddDataset needs: the storage type to put it
// on and the directory's dataset type. Kind 7 goes through the dataset
// manager without a storage.
struct DatasetKind {
    // Compared with the request's dataset type as an int.
    int kind;
    // Compared with the storage type in the directory's list. A negative value means no storage is
    // looked up and the dataset manager creates the dataset instead.
    int storageType;
    // Handed on as it is, to the directory or to the dataset manager, depending on storageType.
    vsd::DatasetType type;
};
// A kind that has no row here is refused by AddDataset as unsupported. Each kind must appear once,
// since the lookup there runs to the end and would take the last match.
const DatasetKind kDatasetKinds[] = {
    {ccd::NEW_DATASET_TYPE_MEDIA, 1, vsd::MEDIA},
    {ccd::NEW_DATASET_TYPE_USER, 1, vsd::USER},
    {ccd::NEW_DATASET_TYPE_CACHE, 0, vsd::CACHE},
    {ccd::NEW_DATASET_TYPE_FS, 1, vsd::FS},
    {ccd::NEW_DATASET_TYPE_USER_CONTENT_METADATA, 0, vsd::USER_CONTENT_METADATA},
    {ccd::NEW_DATASET_TYPE_CVR, -1, vsd::CVR},
};

// Converts the cached session into the message form that the directory inputs carry; only the
// handle and the ticket are copied.
vsd::SessionInfo ToSession(const VsdsSessionInfo& session)
{
    vsd::SessionInfo s;
    s.set_sessionhandle(session.sessionHandle);
    s.set_serviceticket(session.serviceTicket);
    return s;
}

// The id of the first storage of that type in the directory's order.
int FindFirstStorage(const VsdsSessionInfo& session, uint64_t userId, int storageType, uint64_t& storageId)
{
    vsd::ListUserStorageInput in;
    vsd::ListUserStorageOutput out;
    *in.mutable_session() = ToSession(session);
    in.set_userid(userId);
    int rv = Query_Vsds("findFirstStorage", VPLVsDirectory_ListUserStorage, in, out);
    if (rv != 0) {
        LOG_ERROR("VPLVsDirectory_ListUserStorage failed: %d, uid=%llu type=%d", rv, (unsigned long long)userId,
                  storageType);
        return rv;
    }
    // The first match ends the search: with assignments of types 0, 1, 1 and a wanted type of 1,
    // the second one is taken. storageId is written only on a match, so callers must check the
    // result before using it.
    for (const vsd::UserStorage& storage : out.storageassignments()) {
        if (storage.storagetype() == storageType) {
            // This is the storage's cluster id, the same value that AddDatasetToStorage sends as
            // the new dataset's storage.
            storageId = storage.storageclusterid();
            return 0;
        }
    }
    LOG_ERROR("Storage not found: uid=%llu type=%d", (unsigned long long)userId, storageType);
    // The directory answered, but the user has no storage of this type, so the code differs from
    // that of a failed query.
    return CCD_ERROR_NO_SUITABLE_STORAGE;
}

// Creates the dataset in the directory on a storage already chosen by FindFirstStorage. datasetId
// is written only on success.
int AddDatasetToStorage(const VsdsSessionInfo& session, uint64_t userId, const std::string& name, vsd::DatasetType type,
                        uint64_t storageId, uint64_t& datasetId)
{
    vsd::AddDataSetInput in;
    vsd::AddDataSetOutput out;
    *in.mutable_session() = ToSession(session);
    in.set_userid(userId);
    in.set_datasetname(name);
    in.set_datasettypeid(type);
    in.set_storageclusterid(storageId);
    int rv = Query_Vsds("addDatasetToStorage", VPLVsDirectory_AddDataSet, in, out);
    if (rv != 0) {
        LOG_ERROR("VPLVsDirectory_AddDataSet failed: %d, uid=%llu sid=%llx dname=%s dtype=%u", rv,
                  (unsigned long long)userId, (unsigned long long)storageId, name.c_str(), (unsigned)type);
        return rv;
    }
    datasetId = out.datasetid();
    return 0;
}

// The user of the request: its own id when it names one, else the user
// that syncs. The directory session is the same user's.
int ResolveUser(bool byUserId, uint64_t requestUserId, uint32_t& activationId, uint64_t& userId)
{
    // Fetched even when the request names the user, because AddDataset passes the activation id to
    // the dataset manager for kinds without a storage.
    int rv = Cache_GetActivationIdForSyncUser(&activationId, byUserId ? 1 : 0, requestUserId);
    if (rv != 0) {
        return rv;
    }
    // A named user's id is already known, so neither the lock nor the cached record is needed.
    if (byUserId) {
        userId = requestUserId;
        return 0;
    }
    // The activation id was obtained before this lock was taken, so the user may have signed out
    // in between. That is why the record is checked for null below.
    CacheAutoLock lock;
    rv = Ccdi_LockForRead(lock);
    if (rv < 0) {
        return rv;
    }
    CachePlayer* user = cache_getUserByActivationId(activationId);
    if (user == nullptr) {
        LOG_INFO("User is no longer logged in");
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    // Copied out while the lock is still held; the record must not be used after the return.
    userId = user->user_id();
    return 0;
}

// Picks the table row for the requested kind, creates the dataset by one of two routes, and
// reports the new id. `session` must belong to `userId`, because the directory route sends both
// together.
int AddDataset(const ccd::AddDatasetInput& request, uint32_t activationId, uint64_t userId,
               const VsdsSessionInfo& session, ccd::AddDatasetOutput* response)
{
    const DatasetKind* kind = nullptr;
    for (const DatasetKind& k : kDatasetKinds) {
        if (k.kind == (int)request.dataset_type()) {
            // The loop goes on after a match, which is harmless as long as the table's kinds are
            // unique.
            kind = &k;
        }
    }
    if (kind == nullptr) {
        LOG_ERROR("Unsupported type: %d", (int)request.dataset_type());
        return CCD_ERROR_UNSUPPORTED_VALUE;
    }
    uint64_t datasetId = 0;
    int rv = 0;
    // A CVR dataset, with storageType -1, goes this way; a MEDIA one, with 1, first finds a
    // storage of type 1 and is then added to it.
    if (kind->storageType < 0) {
        rv = DatasetManager_CreateDataset(activationId, request.dataset_name().c_str(), kind->type, "3.0", datasetId);
    } else {
        uint64_t storageId = 0;
        rv = FindFirstStorage(session, userId, kind->storageType, storageId);
        // Without a storage the add is skipped, and the lookup's code falls through to the common
        // check below.
        if (rv == 0) {
            rv = AddDatasetToStorage(session, userId, request.dataset_name(), kind->type, storageId, datasetId);
        }
    }
    if (rv != 0) {
        return rv;
    }
    response->set_dataset_id(datasetId);
    // Marked only after a successful creation, so that the cached dataset list is known to be out
    // of date.
    Ccdi_MarkDirty(userId, CCDI_DIRTY_DATASETS);
    return 0;
}

// The user a listing is for (the named one, or the user that syncs): its
// linked devices and storage refreshed first unless the cached copy will do,
// then its record under the caller's read hold.
int FindListedUser(bool byUserId, uint64_t userId, bool onlyUseCache, CacheAutoLock& lock, CachePlayer** user)
{
    uint32_t activationId = 0;
    // Resolved first, since both the refresh and the record lookup below go by the activation id.
    int rv = Cache_GetActivationIdForSyncUser(&activationId, byUserId ? 1 : 0, userId);
    if (rv != 0) {
        return rv;
    }
    if (!onlyUseCache) {
        CacheItemMask mask;
        // Both items are needed: the device listing also consults the user's storage to tell which
        // devices are storage nodes.
        mask.items[CCDI_DIRTY_LINKED_DEVICES] = true;
        mask.items[kItemUserStorage] = true;
        // The refresh comes before the read lock is taken, so this thread does not hold the cache
        // for reading while it is brought up to date. A failed refresh ends the call; there is no
        // fallback to the cached copy.
        rv = Ccdi_RefreshBeforeRead(activationId, mask);
        if (rv != 0) {
            return rv;
        }
    }
    // The lock object is the caller's, so it stays held after the return. The record handed back
    // may be used only for as long as that object holds it.
    rv = Ccdi_LockForRead(lock);
    if (rv < 0) {
        return rv;
    }
    *user = cache_getUserByActivationId(activationId);
    if (*user == nullptr) {
        LOG_INFO("User is no longer logged in");
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    return 0;
}

int ListUserStorage(const ccd::ListUserStorageInput& request, ccd::ListUserStorageOutput* response)
{
    // Declared before the pointer and kept to the end of the function, so the storage list is
    // copied into the response under the lock.
    CacheAutoLock lock;
    CachePlayer* user = nullptr;
    int rv = FindListedUser(request.has_user_id(), request.user_id(), request.only_use_cache(), lock, &user);
    if (rv != 0) {
        return rv;
    }
    *response->mutable_storage() = user->details().user_storage();
    return 0;
}

// Builds one entry from the directory's record, the cached storage list and the connection state
// known locally. The caller must hold the cache read lock, since `device` and `user` refer into
// the cache.
void FillLinkedDevice(const vsd::DeviceInfo& device, const CachePlayer& user, uint64_t localDeviceId,
                      ccd::LinkedDeviceInfo* info)
{
    info->set_device_id(device.deviceid());
    info->set_device_name(device.devicename());
    // Not a property of the device record: a device counts as a storage node if its id is found in
    // the user's storage list.
    info->set_is_storage_node(Util_FindStorageNode(device.deviceid(), user.details().user_storage()) != nullptr);
    DeviceStateCache_GetDeviceConnectionStatus(info->mutable_connection_status(), device.deviceid());
    info->set_device_class(device.deviceclass());
    info->set_is_orvo(device.isorvo());
    info->set_has_camera(device.hascamera());
    info->set_os_version(device.osversion());
    // Optional capabilities are copied only when the directory gave them, so the receiver can
    // still tell "not stated" from "false". The other optional fields below are treated alike.
    if (device.has_featuremediaservercapable()) {
        info->set_feature_media_server_capable(device.featuremediaservercapable());
    }
    if (device.has_featurevirtdrivecapable()) {
        info->set_feature_virt_drive_capable(device.featurevirtdrivecapable());
    }
    // This device reports the engine's own version, \"5\", whatever the directory holds. Another
    // device reports the directory's value, or \"0\" if there is none.
    if (device.deviceid() == localDeviceId) {
        info->set_protocol_version(kLocalProtocolVersion);
    } else {
        info->set_protocol_version(device.has_protocolversion() ? device.protocolversion() : "0");
    }
    if (device.has_featureremotefileaccesscapable()) {
        info->set_feature_remote_file_access_capable(device.featureremotefileaccesscapable());
    }
    if (device.has_featurefsdatasettypecapable()) {
        info->set_feature_fs_dataset_type_capable(device.featurefsdatasettypecapable());
    }
    if (device.has_buildinfo()) {
        info->set_build_info(device.buildinfo());
    }
    if (device.has_modelnumber()) {
        info->set_model_number(device.modelnumber());
    }
    if (device.has_featuremystorageservercapable()) {
        info->set_feature_my_storage_server_capable(device.featuremystorageservercapable());
    }
    ccd::LanDeviceInfo lan;
    // Only whether the device was found matters: 0 means online, and every other code is taken as
    // offline, not as an error. The details in `lan` are not used.
    bool onLan = LanDeviceInfoCache::GetInstance().getDiscoveredLanDevice(device.deviceid(), lan) == 0;
    info->mutable_lan_connection_status()->set_state(onLan ? ccd::DEVICE_CONNECTION_STATE_ONLINE
                                                           : ccd::DEVICE_CONNECTION_STATE_OFFLINE);
}

// Fills two lists: `devices`, a full copy of the cached directory records, and `linked_devices`,
// the entries built by FillLinkedDevice. The storage-node filter applies to the second one only.
int ListLinkedDevices(const ccd::ListLinkedDevicesInput& request, ccd::ListLinkedDevicesOutput* response)
{
    CacheAutoLock lock;
    CachePlayer* user = nullptr;
    int rv = FindListedUser(request.has_user_id(), request.user_id(), request.only_use_cache(), lock, &user);
    if (rv != 0) {
        return rv;
    }
    *response->mutable_devices() = user->details().linked_devices();
    uint64_t localDeviceId = 0;
    int guidRv = ESCore_GetDeviceGuid(&localDeviceId);
    // Not knowing the own device id does not fail the listing. With 0 in its place, a device with
    // a nonzero id is treated as a remote one and shows the directory's protocol version.
    if (guidRv != 0) {
        LOG_ERROR("ESCore_GetDeviceGuid failed: %d", guidRv);
        localDeviceId = 0;
    }
    for (const vsd::DeviceInfo& device : user->details().linked_devices()) {
        // The storage list is searched only when the filter is on, because of the short-circuit.
        if (request.storage_nodes_only() &&
            Util_FindStorageNode(device.deviceid(), user->details().user_storage()) == nullptr) {
            continue;
        }
        FillLinkedDevice(device, *user, localDeviceId, response->add_linked_devices());
    }
    return 0;
}

// Links the device through the user's session, marks the affected cache items dirty and, where the
// activation flag asks for it, records the link in the credential store. Only a missing session or
// a failed link request fails the call.
int LinkDevice(const ccd::LinkDeviceInput& request)
{
    ccd::UserSession session;
    int rv = Cache_GetSessionByUser(request.user_id(), session);
    if (rv != 0) {
        LOG_ERROR("Could not get session for user:%llu", (unsigned long long)request.user_id());
        return rv;
    }
    std::string name = request.has_device_name() ? request.device_name() : "";
    std::string deviceClass = request.has_device_class() ? request.device_class() : "DefaultIOS";
    vsd::LinkDeviceOutput out;
    rv = Query_LinkDevice(request.user_id(), session, name, deviceClass, request.is_orvo(), request.has_camera(), &out);
    if (rv != 0) {
        LOG_ERROR("Query_LinkDevice(user=%llu) failed: %d", (unsigned long long)request.user_id(), rv);
        return rv;
    }
    // Marked only once the link has succeeded. Subscriptions are marked along with the device
    // list, so both are refreshed.
    Ccdi_MarkDirty(request.user_id(), CCDI_DIRTY_LINKED_DEVICES);
    Ccdi_MarkDirty(request.user_id(), CCDI_DIRTY_SUBSCRIPTIONS);

    // Stays 0 if the lock below cannot be taken, and the credential markers are then left alone.
    uint8_t activationFlag = 0;
    {
        CacheAutoLock lock;
        // The device is already linked at this point, so a failed lock is only a warning and does
        // not change the result.
        int lockRv = lock.LockForRead();
        if (lockRv < 0) {
            LOG_WARN("LockForRead returned %d", lockRv);
        } else {
            // Copied out so that the lock is released before the credential items are written.
            activationFlag = cache_getActivationFlag();
        }
    }
    if (activationFlag == 1) {
        // Without the namespace the markers would land under another
        // partner's names: leave them.
        std::string nameSpace;
        int nsRv = Cache_GetNamespace(nameSpace);
        if (nsRv != 0) {
            LOG_ERROR("Cache_GetNamespace:%d", nsRv);
        } else {
            // The two markers change together: the device is noted as linked, and a leftover note
            // that it was being unlinked is removed.
            WriteCredentialItem(nameSpace.c_str(), "is_device_linked", "1");
            DeleteCredentialItem(nameSpace.c_str(), "is_device_unlinking");
        }
    }
    return 0;
}

} // namespace

// Creates a dataset for the named user, or for the user that syncs. Resolves the user, fetches
// that user's directory session and then calls AddDataset, making the request and response log
// calls itself instead of going through Ccdi_RunFrame.
int CCDIAddDataset(const ccd::AddDatasetInput& request, ccd::AddDatasetOutput* response)
{
    const char* name = "CCDIAddDataset";
    CCDProtobufRpcDebugRequestCallback(name, true, request);
    // Set before anything can fail, so a failed call answers with 0 and not with an unset id.
    response->set_dataset_id(0);
    uint32_t activationId = 0;
    uint64_t userId = 0;
    int rv = ResolveUser(request.has_user_id(), request.user_id(), activationId, userId);
    if (rv != 0) {
        LOG_ERROR("Failed to get ActivationId for user:%llu", (unsigned long long)request.user_id());
        return rv;
    }
    // The session is that of the user just resolved, so a request that names
    // no user acts for the user that syncs.
    VsdsSessionInfo session;
    rv = Ccdi_GetVsdsSession(userId, session);
    if (rv != 0) {
        return rv;
    }
    rv = AddDataset(request, activationId, userId, session, response);
    RpcStatus status;
    // The RPC status only says that the call was carried out; the outcome of the work travels in
    // app_status, which the response dump prints as the return code.
    status.set_status(RpcStatus::OK);
    status.set_app_status(rv);
    CCDProtobufRpcDebugResponseCallback(name, status, response);
    return rv;
}

// Deletes the dataset in the directory under the request's own user id; unlike CCDIAddDataset, it
// does not fall back to the user that syncs. There is no response message, hence the null given to
// the frame.
int CCDIDeleteDataset(const ccd::DeleteDatasetInput& request)
{
    return Ccdi_RunFrame(
        "CCDIDeleteDataset", request, nullptr, [] {},
        [&] {
            VsdsSessionInfo session;
            int rv = Ccdi_GetVsdsSession(request.user_id(), session);
            if (rv != 0) {
                return rv;
            }
            vsd::DeleteDataSetInput in;
            vsd::DeleteDataSetOutput out;
            *in.mutable_session() = ToSession(session);
            in.set_userid(request.user_id());
            in.set_datasetid(request.dataset_id());
            rv = Query_Vsds("Query_Vsds", VPLVsDirectory_DeleteDataSet, in, out);
            if (rv != 0) {
                LOG_ERROR("VPLVsDirectory_DeleteDataSet failed: %d, uid=%llu did=%llx", rv,
                          (unsigned long long)request.user_id(), (unsigned long long)request.dataset_id());
                return rv;
            }
            // Reached only after the directory has confirmed the deletion; a failed one leaves the
            // cached list as it is.
            Ccdi_MarkDirty(request.user_id(), CCDI_DIRTY_DATASETS);
            return 0;
        });
}

int CCDIListOwnedDatasets(const ccd::ListOwnedDatasetsInput& request, ccd::ListOwnedDatasetsOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIListOwnedDatasets", request, response, [] {},
        [&] {
            // The cache call fills the response directly and is told whether the cached copy will
            // do, so no lock or refresh is handled here.
            int rv = Cache_ListOwnedDatasets(request.user_id(), *response, request.only_use_cache());
            if (rv != 0) {
                LOG_ERROR("listOwnedDatasets failed %d", rv);
            }
            return rv;
        });
}

int CCDIListUserStorage(const ccd::ListUserStorageInput& request, ccd::ListUserStorageOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIListUserStorage", request, response, [] {}, [&] { return ListUserStorage(request, response); });
}

int CCDILinkDevice(const ccd::LinkDeviceInput& request)
{
    return Ccdi_RunFrame(
        "CCDILinkDevice", request, nullptr, [] {}, [&] { return LinkDevice(request); });
}

int CCDIListLinkedDevices(const ccd::ListLinkedDevicesInput& request, ccd::ListLinkedDevicesOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIListLinkedDevices", request, response, [] {}, [&] { return ListLinkedDevices(request, response); });
}
