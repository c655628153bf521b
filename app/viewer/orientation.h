// Turning the viewer's pictures upright. A photo's rotation code is 0 up,
// 1 down (180 degrees), 2 left (a quarter turn counter-clockwise), 3 right
// (90 degrees clockwise), the same numbers as the image orientations; a
// cloud photo stores the EXIF orientation instead (1, 3, 8, 6), every other
// type the code. Safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "fw_ui_geometry.h"

class VQLPhoto;

// The picture turned upright for the image orientation (0-7: up, down, left,
// right, then their mirrors) at scale 1 of the source's pixel size, the
// sides swapped for 2, 3, 6 and 7; nothing is scaled and every pixel keeps
// its value. Upright (0) shares the source's pixels, any other turn makes a
// new bitmap. Never throws: any other value gives the picture upright as it
// is stored, with one log line. None for an image without pixels, or when
// memory runs out.
std::optional<fw::ui::Image> scaleAndRotateImage(const fw::ui::Image& image, int32_t orientation);

// The code after a quarter turn to the left or to the right; a code outside
// 1-3 counts as 0.
int32_t getOrientationLeft(int32_t code);
int32_t getOrientationRight(int32_t code);
// The EXIF orientation of a code (1, 3, 8, 6); a code outside 0-3 gives 0.
int32_t getExifOrientationFromUIImageOrientation(int32_t code);

// A page's or a slide's picture turned upright for its photo: the image
// orientation follows the photo's source and type (a shared item's stored
// EXIF value mapped to an image orientation; a cloud photo's rotation is
// mapped already); a multi-picture photo is read afresh from its local file.
// None when nothing could be drawn.
std::optional<fw::ui::Image> getCorrectRotationByType(const std::shared_ptr<VQLPhoto>& photo,
                                                      const std::optional<fw::ui::Image>& image);
// The image orientation getCorrectRotationByType draws `image` with (for a
// photo that is not a multi-picture file).
int32_t correctOrientationForPhoto(const std::shared_ptr<VQLPhoto>& photo, const fw::ui::Image& image);
