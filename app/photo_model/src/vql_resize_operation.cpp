/*
 * Answers one photo's image request: the operation looks in the photo facade's cache and, on a
 * miss, asks the facade for the image. A cached still image and a requested one both go through
 * deliver(), which prefers the delegate and falls back to the callback. Cancellation is checked
 * before and after the cache lookup, not once a request is under way.
 */
#include "vql_resize_operation.h"

#include <utility>

#include "app_log.h"
#include "shell_functions.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"

void VQLResizeOperation::initObject(int32_t index, VQLPhotoPtr photo, std::weak_ptr<ImageResizeDoneDelegate> delegate,
                                    PhotoImageCallback callback)
{
    index_ = index;
    photo_ = std::move(photo);
    delegate_ = std::move(delegate);
    callback_ = std::move(callback);
}

std::shared_ptr<VQLResizeOperation> VQLResizeOperation::make(int32_t index, VQLPhotoPtr photo,
                                                             std::weak_ptr<ImageResizeDoneDelegate> delegate,
                                                             PhotoImageCallback callback)
{
    auto operation = std::make_shared<VQLResizeOperation>();
    operation->initObject(index, std::move(photo), std::move(delegate), std::move(callback));
    return operation;
}

void VQLResizeOperation::main()
{
    if (isCancelled()) {
        return;
    }
    std::shared_ptr<VQLPhotoManager> facade = VQLPhotoManager::defaultPhotoManager();
    PhotoImageObject cached = facade->getCachedImageByPhoto(photo_);
    if (const auto* pictures = std::get_if<std::shared_ptr<VQLMultiPictureObject>>(&cached); pictures && *pictures) {
        // The viewer's multi-picture page takes these itself.
        if (callback_) {
            callback_(index_, photo_, std::move(cached));
        }
        return;
    }
    if (const auto* image = std::get_if<std::shared_ptr<fw::ui::Image>>(&cached); image && *image) {
        // A cache hit reports index_ as its code, while a requested image reports the code the
        // facade answers with.
        deliver(index_, std::move(cached));
        return;
    }
    // A null picture or image pointer also ends up here; it is logged and then handled as a miss.
    if (!std::holds_alternative<std::monostate>(cached)) {
        VQLLOG("something wrong.");
    }
    if (isCancelled()) {
        return;
    }
    const int32_t network = VQLGetNetworkStatus();
    // With any other status a remote photo ends here, and neither delegate nor callback hears of
    // it.
    if (network != 2 && network != 3 && !VQLPhotoHandler::isLocalAssetUrl(photo_)) {
        return;
    }
    // The answer holds the operation until it comes.
    auto self = std::static_pointer_cast<VQLResizeOperation>(shared_from_this());
    facade->getImageByPhoto(photo_, index_, [self](const VQLPhotoPtr&, int32_t code, PhotoImageObject image) {
        self->deliver(code, std::move(image));
    });
}

void VQLResizeOperation::deliver(int32_t requestCode, PhotoImageObject image)
{
    if (std::shared_ptr<ImageResizeDoneDelegate> delegate = delegate_.lock()) {
        // The callback travels along as an argument, so it is not called here as well.
        delegate->imageResizeDidFinish(requestCode, photo_, std::move(image), callback_);
        return;
    }
    if (callback_) {
        callback_(requestCode, photo_, std::move(image));
    }
}
