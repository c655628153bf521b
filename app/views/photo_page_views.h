// The two views the photo data source draws into: a grid cell's thumbnail
// view and a viewer page. The grid's cell and the viewer's zoomable page
// implement them; every call is made on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "fw_ui_geometry.h"

class VQLPhoto;

// A grid cell's picture with its download-status button and corner badge.
class PhotoThumbnailView {
public:
    virtual ~PhotoThumbnailView() = default;
    // The row the cell shows now; set by the grid.
    virtual int64_t tag() const = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual void setStatusButtonEnabled(bool enabled) = 0;
    virtual void setStatusButtonHidden(bool hidden) = 0;
    virtual void setPhoto(const std::shared_ptr<VQLPhoto>& photo) = 0;
    // Shows the photo's download status.
    virtual void setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo) = 0;
    // Shows the placeholder picture.
    virtual void resetDefaultImage() = 0;
    // The corner badge: multi-picture, video, none.
    virtual void showMPOIcon() = 0;
    virtual void showVideoIcon() = 0;
    virtual void hideVideoIcon() = 0;
    // 2 portrait layout, 3 landscape layout.
    virtual void setImageLayoutStyle(int32_t style) = 0;
    virtual void setDispalyThumbnail(const std::optional<fw::ui::Image>& image) = 0;
    // 1 aspect fit, 2 aspect fill.
    virtual void setImageViewContentMode(int32_t mode) = 0;
};

// A viewer page: a new image (none shows a black page) with the media code,
// 0 still photo, 4 video.
class PhotoPageView {
public:
    virtual ~PhotoPageView() = default;
    virtual void setImage(const std::optional<fw::ui::Image>& image, int32_t mediaCode) = 0;
};
