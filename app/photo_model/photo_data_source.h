// What the photo viewer and the grids ask of a list of photos, and what the
// resize operation hands its result to. Every image answer carries the
// request code it was asked with, the photo and the image object: a still
// image, a multi-picture photo's pictures, or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app_views.h"
#include "vql_photo.h"

class PhotoPageView;
class PhotoThumbnailView;

using PhotoImageObject = PhotoManagerView::ImageObject;
using PhotoImageCallback = std::function<void(int32_t requestCode, const VQLPhotoPtr& photo, PhotoImageObject image)>;

// The list the viewer pages through. Only numberOfPhotos is required; a
// caller asks optionalMethods() before calling any other.
class PhotoDataSource {
public:
    enum OptionalMethod : uint32_t {
        kThumbURLAtIndex = 1u << 0,
        kThumbImageAtIndex = 1u << 1,
        kRemoveThumbsByPhoto = 1u << 2,
        kRemoveThumbsAtIndex = 1u << 3,
        kPhotoAtIndex = 1u << 4,
        kImageAtIndex2 = 1u << 5,
        kImageAtIndex = 1u << 6,
        kRemoveImageAtIndex = 1u << 7,
    };
    virtual ~PhotoDataSource() = default;
    virtual int32_t numberOfPhotos() const = 0;
    virtual std::optional<fw::URL> thumbURLAtIndex(int32_t /*index*/) { return std::nullopt; }
    virtual std::shared_ptr<fw::ui::Image> thumbImageAtIndex(int32_t /*index*/) { return nullptr; }
    virtual void removeThumbsByPhoto(const VQLPhotoPtr& /*photo*/) {}
    virtual void removeThumbsAtIndex(int32_t /*index*/) {}
    virtual VQLPhotoPtr photoAtIndex(int32_t /*index*/) const { return nullptr; }
    virtual void imageAtIndex2(const VQLPhotoPtr& /*photo*/, const std::shared_ptr<PhotoPageView>& /*page*/,
                               const PhotoImageCallback& /*callback*/)
    {
    }
    virtual void imageAtIndex(int32_t /*index*/, const std::shared_ptr<PhotoPageView>& /*page*/,
                              const PhotoImageCallback& /*callback*/)
    {
    }
    virtual void removeImageAtIndex(int32_t /*index*/, const std::function<void(bool deleted)>& /*completion*/) {}
    virtual uint32_t optionalMethods() const { return 0; }
};

// Receives the resize operation's still images.
class ImageResizeDoneDelegate {
public:
    virtual ~ImageResizeDoneDelegate() = default;
    virtual void imageResizeDidFinish(int32_t requestCode, const VQLPhotoPtr& photo, PhotoImageObject image,
                                      const PhotoImageCallback& callback) = 0;
};
