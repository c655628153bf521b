// The list the full-screen viewer pages through, and through which a grid
// shows photos in month sections with a thumbnail per cell. It holds photo
// objects shared with the screen (status changes made here are seen by every
// holder) and asks the photo facade for thumbnails, full-screen images and
// deletions. The list and the sections are read and changed on the main
// thread; full-screen requests run one after another on the data source's
// own serial queue, so the facade's cache lookup never runs on the main
// thread. Views are touched on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_queue.h"
#include "photo_data_source.h"
#include "vql_photo.h"

class VQLPhotoDataSource final : public PhotoDataSource,
                                 public ImageResizeDoneDelegate,
                                 public std::enable_shared_from_this<VQLPhotoDataSource> {
public:
    static constexpr const char* kLogClass = "VQLPhotoDataSource";
    using PhotoList = std::vector<VQLPhotoPtr>;
    // Month sections by their stamp yyyyMM; newest first is descending.
    using SectionKey = int32_t;
    using GroupImages = std::map<SectionKey, PhotoList>;

    // Made with its serial queue "datasource.queue"; no list, no groups,
    // counts 0, the PC not reachable.
    static std::shared_ptr<VQLPhotoDataSource> init();
    // Own copies of the list, the groups and the months over the same photo
    // objects, the same counts and reachability, and the same queue, so the
    // two's full-screen requests run one after another.
    std::shared_ptr<VQLPhotoDataSource> copy() const;
    std::shared_ptr<VQLPhotoDataSource> mutableCopy() const { return copy(); }

    // ---- The list ----------------------------------------------------------
    std::optional<PhotoList> images() const;
    // Takes the list as its own (the removals shorten it) and counts it; none
    // keeps the stored list and sets counts to 0.
    void setImages(const std::optional<PhotoList>& images);
    void removeImages();
    int32_t counts() const;
    void setCounts(int32_t counts);
    bool cloudPCReachability() const;
    void setCloudPCReachability(bool reachable);
    const fw::dispatch::Queue& dataSourceQueue() const { return queue_; }

    // The list's count when one is stored, else counts.
    int32_t numberOfPhotos() const override;
    // None for an index out of range, a negative one included.
    VQLPhotoPtr photoAtIndex(int32_t index) const override;
    // The first photo whose object id or component id is the id.
    VQLPhotoPtr getPhotoByObjectId(const std::string& objectId) const;
    // A camera-roll item's asset URL, a cloud item's local file; none for
    // any other.
    std::optional<fw::URL> getMediaURLByIndex(int32_t index) const;
    // A file URL read directly or a local-service URL through its request;
    // none for any other URL and on the main thread.
    static std::optional<fw::ui::Image> imageWithURLString(const std::optional<fw::URL>& url);

    void removeThumbsAtIndex(int32_t index) override;
    void removeThumbsByPhoto(const VQLPhotoPtr& photo) override;
    // The facade deletes the photo; it stays in the list. Nothing, and no
    // completion, for an index out of range.
    void removeImageAtIndex(int32_t index, const std::function<void(bool deleted)>& completion) override;

    // ---- Sections ------------------------------------------------------------
    std::optional<GroupImages> groupImages() const;
    // None is ignored; the months become the keys newest first.
    void setGroupImages(const std::optional<GroupImages>& groups);
    std::vector<SectionKey> months() const;
    // Every section's photos, oldest section first.
    PhotoList getAllPhotosOfMonthGroupAtIndex() const;
    // The row's position in that list.
    int32_t getPhotoLibraryIndex(int32_t row, int32_t section) const;
    // The section becomes the current list; its row's photo, or none.
    VQLPhotoPtr getPhotoOfMonthGroupAtIndex(int32_t row, int32_t section);
    VQLPhotoPtr photoAtIndexForSection(int32_t row, int32_t section);

    // ---- Grid cells --------------------------------------------------------
    // The one-index form is not offered (optionalMethods() does not name it).
    using PhotoDataSource::thumbImageAtIndex;
    // A sectioned cell asks with its row as request code, a pad-style one
    // with 0; an answer is shown only while the cell's tag equals the code.
    void thumbImageAtIndex(const std::shared_ptr<PhotoThumbnailView>& view, int32_t row, int32_t section);
    void thumbImageAtIndex(int32_t index, const std::shared_ptr<PhotoThumbnailView>& view, bool padStyle);
    void checkThumbStates(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoThumbnailView>& view);
    void getDownloadStatus(const VQLPhotoPtr& photo);
    void setThumbnailView(const std::shared_ptr<PhotoThumbnailView>& view, const VQLPhotoPtr& photo,
                          const std::optional<fw::ui::Image>& thumbnail, bool iPad);
    static bool isImagePortrait(fw::ui::Size size);
    // The bitmap at scale 1 with the rotation as its orientation.
    static std::optional<fw::ui::Image> getRotateImage(const std::optional<fw::ui::Image>& image, int32_t rotation);

    // ---- Viewer pages --------------------------------------------------------
    // The thumbnail into the page first (on the main queue), then the
    // full-screen image to the callback (asked on the queue).
    void imageAtIndex(int32_t index, const std::shared_ptr<PhotoPageView>& page,
                      const PhotoImageCallback& callback) override;
    void imageAtIndex2(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoPageView>& page,
                       const PhotoImageCallback& callback) override;
    // An image already on the device reaches the callback before this
    // returns; else the facade's answer does.
    void getFullScreenImage(int32_t requestCode, const VQLPhotoPtr& photo, const PhotoImageCallback& callback);
    void setFullScreenImage(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoPageView>& page);
    // A network that may not be used is reported first; the image is
    // delivered in every case.
    void imageResizeDidFinish(int32_t requestCode, const VQLPhotoPtr& photo, PhotoImageObject image,
                              const PhotoImageCallback& callback) override;

    uint32_t optionalMethods() const override;

    explicit VQLPhotoDataSource(fw::dispatch::Queue queue);

private:
    using SharedList = std::shared_ptr<PhotoList>;
    // The section's array made the current list; none out of range.
    SharedList selectSection(int32_t section);
    void askThumbnail(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoThumbnailView>& view, int32_t requestCode,
                      bool iPad, bool sectioned);

    mutable std::mutex mutex_;
    SharedList images_;
    std::map<SectionKey, SharedList> groupImages_;
    bool hasGroups_ = false;
    int32_t counts_ = 0;
    bool cloudPCReachability_ = false;
    fw::dispatch::Queue queue_;
    std::vector<SectionKey> months_;
};
