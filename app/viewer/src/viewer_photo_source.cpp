/*
 * Forwards the viewer's photo requests to the default photo manager, deletion to VQLPhotoHandler
 * and scaling to VQLResizeOperation. Callers get the object through shared(), which builds a plain
 * ViewerPhotoSource on first use unless install() has put another one in place. One mutex guards
 * that shared pointer. The forwarding methods take no lock and check nothing, so a null photo or
 * an empty list reaches the target as it is.
 */
#include "viewer_photo_source.h"

#include <mutex>

#include "vql_photo_handler.h"
#include "vql_photo_manager.h"
#include "vql_resize_operation.h"

namespace {
// Guards gSource alone. It is not recursive, so code that holds it must not call shared() or
// install().
std::mutex gSourceMutex;
std::shared_ptr<ViewerPhotoSource> gSource;
} // namespace

void ViewerPhotoSource::getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ThumbnailBlock& block)
{
    VQLPhotoManager::defaultPhotoManager()->getThumbnailByPhoto(photo, requestCode, block);
}

std::shared_ptr<fw::Operation> ViewerPhotoSource::makeResizeOperation(int32_t index, const VQLPhotoPtr& photo,
                                                                      PhotoImageCallback callback)
{
    // The delegate pointer is empty, so the callback is the only receiver this method supplies for
    // the result.
    return VQLResizeOperation::make(index, photo, std::weak_ptr<ImageResizeDoneDelegate>(), std::move(callback));
}

void ViewerPhotoSource::getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block)
{
    VQLPhotoManager::defaultPhotoManager()->getAssetByPhoto(photo, block);
}

PhotoImageObject ViewerPhotoSource::getCachedImageByPhoto(const VQLPhotoPtr& photo)
{
    return VQLPhotoManager::defaultPhotoManager()->getCachedImageByPhoto(photo);
}

void ViewerPhotoSource::removeLocalAssetFromDB(const VQLPhotoPtr& photo)
{
    VQLPhotoManager::defaultPhotoManager()->removeLocalAssetFromDB(photo);
}

void ViewerPhotoSource::removeAssetURLDataFromDB(const VQLPhotoPtr& photo)
{
    VQLPhotoManager::defaultPhotoManager()->removeAssetURLDataFromDB(photo);
}

bool ViewerPhotoSource::makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority)
{
    return VQLPhotoManager::defaultPhotoManager()->makeAvailableOfflineForPhoto(photo, highPriority);
}

bool ViewerPhotoSource::makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority)
{
    return VQLPhotoManager::defaultPhotoManager()->makeAvailableOfflineForPhotos(photos, highPriority);
}

void ViewerPhotoSource::cancelDownloadPhoto(const VQLPhotoPtr& photo)
{
    VQLPhotoManager::defaultPhotoManager()->cancelDownloadPhoto(photo);
}

int32_t ViewerPhotoSource::isDownloadedPhoto(const VQLPhotoPtr& photo)
{
    return VQLPhotoManager::defaultPhotoManager()->isDownloadedPhoto(photo);
}

bool ViewerPhotoSource::saveRotation(int32_t rotation, const VQLPhotoPtr& photo)
{
    return VQLPhotoManager::defaultPhotoManager()->saveRotation(rotation, photo);
}

bool ViewerPhotoSource::deletePhotos(const PhotoList& photos, const std::function<void(int32_t deleted)>& completion)
{
    return VQLPhotoHandler::deletePhotos(photos, completion);
}

std::shared_ptr<ViewerPhotoSource> ViewerPhotoSource::shared()
{
    std::lock_guard<std::mutex> lock(gSourceMutex);
    if (!gSource) {
        // Created under the lock, so two threads that both arrive first still get the same object.
        gSource = std::make_shared<ViewerPhotoSource>();
    }
    return gSource;
}

void ViewerPhotoSource::install(std::shared_ptr<ViewerPhotoSource> source)
{
    std::lock_guard<std::mutex> lock(gSourceMutex);
    // Callers that kept the old pointer go on using the old source. If nobody did, its destructor
    // runs here with the lock held.
    gSource = std::move(source);
}

void ViewerPhotoSource::resetForTesting()
{
    // Null is a valid state: the next shared() call finds it and builds a default source.
    install(nullptr);
}
