// One page's full-screen image for the viewer, as a queued operation: the
// image already on the device when there is one, else a fetched one, but
// only when the network may be used or the photo lives in this device's own
// library. Still images go to the delegate while one is alive when the
// result is delivered, else to the callback; multi-picture photos always go
// to the callback.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_operation.h"
#include "photo_data_source.h"
#include "vql_photo.h"

class VQLResizeOperation : public fw::Operation {
public:
    static constexpr const char* kLogClass = "VQLResizeOperation";

    VQLResizeOperation() = default;
    // Stores the four values; called before the operation is queued.
    void initObject(int32_t index, VQLPhotoPtr photo, std::weak_ptr<ImageResizeDoneDelegate> delegate,
                    PhotoImageCallback callback);
    static std::shared_ptr<VQLResizeOperation> make(int32_t index, VQLPhotoPtr photo,
                                                    std::weak_ptr<ImageResizeDoneDelegate> delegate,
                                                    PhotoImageCallback callback);

    // Cancelled before it runs, or before the fetch is decided, it delivers
    // nothing; a fetch once started still delivers its answer, and the
    // operation stays alive until then.
    void main() override;

    int32_t index() const { return index_; }
    const VQLPhotoPtr& photo() const { return photo_; }
    std::shared_ptr<ImageResizeDoneDelegate> delegate() const { return delegate_.lock(); }
    const PhotoImageCallback& callback() const { return callback_; }

private:
    void deliver(int32_t requestCode, PhotoImageObject image);

    // Set by initObject before the operation runs, read-only afterwards.
    int32_t index_ = 0;
    VQLPhotoPtr photo_;
    std::weak_ptr<ImageResizeDoneDelegate> delegate_;
    PhotoImageCallback callback_;
};
