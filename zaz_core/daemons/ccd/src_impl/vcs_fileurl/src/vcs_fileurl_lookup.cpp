// Which device serves a user's files through the tunnel, read from the
// user's cached records alone, so the rules are the same whoever holds them.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ccd_error.h"
#include "ccd_util.h"
#include "log.h"
#include "vcs_fileurl_ts.h"

namespace {

const int kDeviceOnline = 2;
const char kMediaMetadataDataset[] = "Media MetaData VCS";
const int kMediaMetadataDatasetType = 18;
// Media servers serve single file versions from protocol version 5 on.
const unsigned long long kFirstVirtualSyncProtocol = 5;

} // namespace

int VcsFileUrl_FindQuilletArchiveStorage(uint64_t userId, const ccd::CachedUserDetails& details,
                                         const VcsDeviceStateFn& stateOf, VcsTunnelTarget& out)
{
    out = VcsTunnelTarget();
    out.userId = userId;
    const rudiz::vsDirectory::DatasetDetail* dataset = Util_FindQuilletDataset(details.datasets());
    if (!dataset || dataset->archivestoragedeviceid_size() == 0)
        return CCD_ERROR_NO_ARCHIVE_DATASET;
    out.datasetId = dataset->datasetid();
    out.deviceId = dataset->archivestoragedeviceid(0);
    out.online = stateOf && stateOf(out.deviceId) == kDeviceOnline;
    return 0;
}

int VcsFileUrl_FindMediaServerArchiveStorage(uint64_t userId, const ccd::CachedUserDetails& details,
                                             const VcsDeviceStateFn& stateOf, VcsTunnelTarget& out)
{
    out = VcsTunnelTarget();
    const rudiz::vsDirectory::DatasetDetail* dataset = Util_FindDatasetByNameAndType(
        details.datasets(), kMediaMetadataDataset, (rudiz::vsDirectory::DatasetType)kMediaMetadataDatasetType);
    if (!dataset) {
        LOG_INFO("Media metadata dataset not found");
        return CCD_ERROR_DATASET_MISSING;
    }
    for (const auto& storage : details.user_storage()) {
        if (!storage.ismediaserver())
            continue;
        const rudiz::vsDirectory::DeviceInfo* device =
            Util_FindLinkedDevice(storage.storageclusterid(), details.linked_devices());
        if (!device)
            continue;
        out.userId = userId;
        out.deviceId = device->deviceid();
        out.datasetId = dataset->datasetid();
        const std::string& text = device->protocolversion();
        errno = 0;
        char* end = nullptr;
        unsigned long long version = strtoull(text.c_str(), &end, 10);
        if (errno != 0 || end == text.c_str())
            LOG_WARN("Failed to parse protocol version \"%s\": %s", text.c_str(),
                     strerror(errno != 0 ? errno : EINVAL));
        if (errno != 0 || end == text.c_str() || version < kFirstVirtualSyncProtocol)
            return 0;
        out.supportsVirtualSync = true;
        out.online = stateOf && stateOf(out.deviceId) == kDeviceOnline;
        return 0;
    }
    return CCD_ERROR_NO_ARCHIVE_DATASET;
}
