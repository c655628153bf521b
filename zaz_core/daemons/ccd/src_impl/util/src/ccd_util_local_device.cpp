// Whether this device keeps an archive copy of a dataset.
#include "ccd_util.h"
#include "virtual_device.h"

bool Util_IsLocalDeviceArchiveStorage(const rudiz::vsDirectory::DatasetDetail& detail)
{
    const uint64_t localDeviceId = VirtualDevice_GetDeviceId();
    for (uint64_t deviceId : detail.archivestoragedeviceid()) {
        if (deviceId == localDeviceId) {
            return true;
        }
    }
    return false;
}
