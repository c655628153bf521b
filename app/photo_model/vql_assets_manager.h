// The application's one access to the device's photo library: its groups
// and assets as albums and photos of the photo model, one asset by its URL,
// and the library's change notification passed on as the application's own.
//
// Answers arrive on the thread the library delivers on; the assets of one
// group are enumerated on the default global queue and answered there.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app_views.h"
#include "fw_assets.h"
#include "fw_notification.h"
#include "fw_value.h"
#include "vql_photo.h"

class VQLAssetsManager : public std::enable_shared_from_this<VQLAssetsManager> {
public:
    static constexpr const char* kLogClass = "VQLAssetsManager";
    // The collection id of the camera roll's album.
    static constexpr const char* kCameraRollCollectionID = "100001";

    using AlbumCallback = std::function<void(bool success, VQLAlbumPtr album)>;
    using PhotosCallback = std::function<void(bool* stop, std::vector<VQLPhotoPtr> photos)>;
    using AlbumsCallback = std::function<void(std::vector<VQLAlbumPtr>& albums)>;
    using AssetsCallback = std::function<void(fw::assets::GroupPtr group, std::vector<fw::assets::AssetPtr> assets)>;
    using AssetCallback = std::function<void(fw::assets::AssetPtr asset)>;

    // The process's wrapper, made at the first call.
    static std::shared_ptr<VQLAssetsManager> defaultAssetsManager();
    // A wrapper over a new library, observing every library's changes.
    static std::shared_ptr<VQLAssetsManager> init();
    ~VQLAssetsManager();
    VQLAssetsManager(const VQLAssetsManager&) = delete;
    VQLAssetsManager& operator=(const VQLAssetsManager&) = delete;

    // Installs the wrapper's view (reaching the default wrapper at each
    // call) into AppViews.
    static void installAppView();
    // The next defaultAssetsManager() makes a new wrapper.
    static void resetForTesting();

    // The camera roll's album with its photo and video counts; on the
    // library's failure, false and an album named by STRING_CAMERA_ROLL.
    void enumAllAssetsCameraRoll(AlbumCallback callback);
    // The camera roll's photos (no videos), at the end of its assets.
    void getAllPhotosFromCameraRoll(PhotosCallback callback);
    // Every asset of the camera roll, at the end of the groups; on failure
    // with no stop pointer.
    void enumAllAssets(PhotosCallback callback);
    // Once per accepted group (an empty library group is skipped), with the
    // albums so far. The library's failure is only logged.
    void enumAllAssetsGroup(AlbumsCallback callback);
    // On the default global queue; the callback (when given) gets every
    // asset, videos left out when asked.
    void enumAssetsFromGroup(fw::assets::GroupPtr group, bool skipVideo, fw::assets::EnumerationOptions options,
                             AssetsCallback callback);
    void enumAssetsFromGroup(fw::assets::GroupPtr group, fw::assets::EnumerationOptions options,
                             AssetsCallback callback);
    // The asset, or none for a URL the library does not know. The library's
    // failure is only logged.
    void getAssetByURL(const fw::URL& url, AssetCallback callback);
    // Posts VQLNotificationRefreshCameraRoll with the same user information
    // on the delivering thread, then logs the four change keys.
    void alassetsLibraryChangedNotification(const fw::Notification& notification);

    std::shared_ptr<fw::assets::PhotoLibrary> library() const { return library_.get(); }
    void setLibrary(std::shared_ptr<fw::assets::PhotoLibrary> library) { library_.set(std::move(library)); }

    // Made by init() only; public for make_shared.
    VQLAssetsManager() = default;

private:
    fw::Atomic<std::shared_ptr<fw::assets::PhotoLibrary>> library_;
    fw::ObserverToken observer_;
};
