// Codes the catalogue stores that come from other parts of the application.
#pragma once

#include <cstdint>
#include <optional>

namespace catalogue_codes {

// DOWNLOAD_STATUS of a photo (0 not on the device, 1 queued or downloading,
// 3 downloaded) from the status of its download-queue item: 0 waiting,
// 1 complete, 2 failed, 3 downloading, 4 cancelled, 5 paused; none when the
// queue holds no item for the photo.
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
