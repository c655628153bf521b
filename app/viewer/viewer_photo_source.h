// What the viewer asks of the photo facade for its pages and its current
// photo: thumbnails, the full-screen load as a queued operation, the asset
// check and the offline copies. The installed source forwards to the photo
// facade and its resize operation; tests install their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fw_assets.h"
#include "fw_operation.h"
#include "photo_data_source.h"
#include "vql_photo.h"

class ViewerPhotoSource {
public:
    using ThumbnailBlock =
        std::function<void(const VQLPhotoPtr& photo, int32_t requestCode, std::shared_ptr<fw::ui::Image> image)>;
    using AssetBlock = std::function<void(fw::assets::AssetPtr asset)>;
    using PhotoList = std::vector<VQLPhotoPtr>;

    virtual ~ViewerPhotoSource() = default;
    // The photo's thumbnail; the answer may come on any thread.
    virtual void getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ThumbnailBlock& block);
    // One full-screen load for the viewer's operation queue: the cached
    // picture, or a fetched one when the network allows; the callback runs
    // on the operation's thread.
    virtual std::shared_ptr<fw::Operation> makeResizeOperation(int32_t index, const VQLPhotoPtr& photo,
                                                               PhotoImageCallback callback);
    virtual void getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block);
    virtual void removeLocalAssetFromDB(const VQLPhotoPtr& photo);
    virtual void removeAssetURLDataFromDB(const VQLPhotoPtr& photo);
    virtual bool makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority);
    virtual bool makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority);
    virtual void cancelDownloadPhoto(const VQLPhotoPtr& photo);
    // 0 not downloaded, 1 queued, 2 downloading, 3 downloaded.
    virtual int32_t isDownloadedPhoto(const VQLPhotoPtr& photo);
    // What the device holds of the photo: a still, a multi-picture set or
    // nothing.
    virtual PhotoImageObject getCachedImageByPhoto(const VQLPhotoPtr& photo);
    // The photo's new rotation stored (an EXIF value for a cloud photo, a
    // rotation code for the others).
    virtual bool saveRotation(int32_t rotation, const VQLPhotoPtr& photo);
    // The photo handler's deletion: blocks, so it is called off the main
    // queue; false, with no completion, when it refused before deleting.
    virtual bool deletePhotos(const PhotoList& photos, const std::function<void(int32_t deleted)>& completion);

    static std::shared_ptr<ViewerPhotoSource> shared();
    static void install(std::shared_ptr<ViewerPhotoSource> source);
    // Back to the photo facade's.
    static void resetForTesting();
};
