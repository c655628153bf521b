// Lookups in the cached lists of a signed-in user and the comparison of
// storage-node records after a directory-service refresh.
#include "ccd_util.h"

using rudiz::vsDirectory::DatasetDetail;
using rudiz::vsDirectory::DeviceInfo;
using rudiz::vsDirectory::StorageAccess;
using rudiz::vsDirectory::StorageAccessPort;
using rudiz::vsDirectory::UserStorage;

const DatasetDetail* Util_FindDatasetByNameAndType(const Util_CachedDatasets& datasets, const std::string& name,
                                                   rudiz::vsDirectory::DatasetType type)
{
    for (const ccd::CachedDataset& dataset : datasets) {
        const DatasetDetail& detail = dataset.details();
        if (detail.datasetname() == name && detail.datasettype() == type) {
            return &detail;
        }
    }
    return nullptr;
}

const DatasetDetail* Util_FindQuilletDataset(const Util_CachedDatasets& datasets)
{
    for (const ccd::CachedDataset& dataset : datasets) {
        const DatasetDetail& detail = dataset.details();
        if (detail.datasettype() == rudiz::vsDirectory::QUILLET && detail.archivestoragedeviceid_size() > 0) {
            return &detail;
        }
    }
    return nullptr;
}

const DeviceInfo* Util_FindLinkedDevice(uint64_t deviceId, const Util_LinkedDevices& devices)
{
    for (const DeviceInfo& device : devices) {
        if (device.deviceid() == deviceId) {
            return &device;
        }
    }
    return nullptr;
}

const UserStorage* Util_FindStorageNode(uint64_t deviceId, const Util_StorageNodes& nodes)
{
    for (const UserStorage& node : nodes) {
        if (node.storageclusterid() == deviceId) {
            return &node;
        }
    }
    return nullptr;
}

namespace {

// Equal presence and, when present, equal value.
#define SAME_OPTIONAL(a, b, field) ((a).has_##field() == (b).has_##field() && (a).field() == (b).field())

bool samePort(const StorageAccessPort& a, const StorageAccessPort& b)
{
    return SAME_OPTIONAL(a, b, port) && SAME_OPTIONAL(a, b, porttype);
}

bool sameAccess(const StorageAccess& a, const StorageAccess& b)
{
    if (!SAME_OPTIONAL(a, b, routetype) || !SAME_OPTIONAL(a, b, protocol) || !SAME_OPTIONAL(a, b, server) ||
        a.ports_size() != b.ports_size()) {
        return false;
    }
    for (int i = 0; i < a.ports_size(); i++) {
        if (!samePort(a.ports(i), b.ports(i))) {
            return false;
        }
    }
    return true;
}

#undef SAME_OPTIONAL

} // namespace

bool Util_StorageNodeEquals(const UserStorage& a, const UserStorage& b)
{
    if (a.storageclusterid() != b.storageclusterid() || a.storagename() != b.storagename() ||
        a.storagetype() != b.storagetype() || a.usagelimit() != b.usagelimit() ||
        a.accesshandle() != b.accesshandle() || a.accessticket() != b.accessticket() ||
        a.featuremediaserverenabled() != b.featuremediaserverenabled() ||
        a.featurevirtdriveenabled() != b.featurevirtdriveenabled() ||
        a.featureremotefileaccessenabled() != b.featureremotefileaccessenabled() ||
        a.featurefsdatasettypeenabled() != b.featurefsdatasettypeenabled() ||
        a.featurevirtsyncenabled() != b.featurevirtsyncenabled() ||
        a.featuremystorageserverenabled() != b.featuremystorageserverenabled() ||
        a.storageaccess_size() != b.storageaccess_size()) {
        return false;
    }
    for (int i = 0; i < a.storageaccess_size(); i++) {
        if (!sameAccess(a.storageaccess(i), b.storageaccess(i))) {
            return false;
        }
    }
    return true;
}
