// Codes the catalogue stores that come from other parts of the application.
#pragma once

#include <cstdint>
#include <optional>

namespace catalogue_codes {

// DOWNLOAD_STATUS of a photo (0 not on the device, 1 queued or downloading,
// 3 downloaded) from the status of its download-queue item: -1 marked
// complete but its file is missing or short, 0 downloading, 1 complete,
// 2 paused, 3 queued, 5 failed (the queue makes no 4: a cancelled download
// loses its item); none when the queue holds no item for the photo. A
// paused download and a missing file read as not on the device, a failed
// one as still downloading.
constexpr int32_t downloadStatusForItemStatus(std::optional<int32_t> itemStatus)
{
    if (!itemStatus) {
        return 0;
    }
    switch (*itemStatus) {
    case 0:
    case 3:
    case 5:
        return 1;
    case 1:
        return 3;
    default:
        return 0;
    }
}

} // namespace catalogue_codes
