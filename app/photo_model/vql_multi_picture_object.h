// The pictures and free-focus data of one multi-picture photo, as the image
// file reader builds it. A plain value: no locks of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fw_ui_geometry.h"

class VQLMultiPictureObject {
public:
    bool isFreefocus = false;
    // Stands for the whole set; the file reader leaves it empty.
    std::shared_ptr<fw::ui::Image> thumbnail;
    // The individual pictures, scaled for the screen and drawn upright.
    std::vector<std::shared_ptr<fw::ui::Image>> images;
    int32_t freefocusImagesSize = 0;
    int32_t freefocusHorizontalBlockSize = 0;
    int32_t freefocusVerticalBlockSize = 0;
    int32_t freefocusBlockWidth = 0;
    int32_t freefocusBlockHeight = 0;
    // Per block, the picture in which that block is sharpest.
    std::vector<int32_t> freefocusBestShotIndex;
};
