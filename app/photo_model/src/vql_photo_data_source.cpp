/*
 * Keeps the photos a browse screen shows, either as one current list or as lists grouped by month,
 * and fills cells and pages with their pictures. One mutex guards the lists, the month order, the
 * stored count and the reachability flag. Selecting a month makes its list the current one, so the
 * calls that take a plain index then act on that month. Pictures are asked from VQLPhotoManager
 * with a request code that comes back with the answer. Views are changed on the main thread, while
 * full pictures are asked for on the source's own serial queue after the thumbnail step. Pending
 * answers hold the source weakly, so they do not keep it alive.
 */
#include "vql_photo_data_source.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "app_log.h"
#include "fw_graphics.h"
#include "fw_thread.h"
#include "shell_functions.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"

namespace {

constexpr const char* kQueueLabel = "datasource.queue";

// At once on the main thread, else queued to it.
void onMain(std::function<void()> block)
{
    // A caller already on the main thread sees the effect before this returns. From any other
    // thread the block runs later, so it has to own everything it uses.
    if (fw::isMainThread()) {
        block();
        return;
    }
    fw::dispatch::mainQueue().async(std::move(block));
}

// 4 for videos, 0 for every other kind.
int32_t mediaCodeOf(const VQLPhotoPtr& photo)
{
    // A missing photo counts as the undefined type and so gets 0.
    const int32_t type = photo ? photo->type() : VQLPhotoTypeUndefined;
    return type == VQLPhotoTypeAssetsVideo || type == VQLPhotoTypeCloudVideo ? 4 : 0;
}

// Copies the image out of its shared pointer and turns a null pointer into an empty optional, the
// form reoriented() takes.
std::optional<fw::ui::Image> unshared(const std::shared_ptr<fw::ui::Image>& image)
{
    return image ? std::optional<fw::ui::Image>(*image) : std::nullopt;
}

// The bitmap at scale 1 in that orientation; none without pixels.
std::optional<fw::ui::Image> reoriented(const std::optional<fw::ui::Image>& image, int32_t orientation)
{
    // Just the bitmap is carried over: the scale and orientation the image had before are
    // replaced, not combined with the new ones.
    std::optional<fw::cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, 1.0, orientation);
}

// The sign is tested before the cast to unsigned. With 3 entries, 0 to 2 pass while -1 and 3 fail;
// with a count of 0 nothing passes.
bool inRange(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

VQLPhotoDataSource::VQLPhotoDataSource(fw::dispatch::Queue queue) : queue_(std::move(queue)) {}

// The source has to be owned by a shared_ptr, because the picture requests call weak_from_this().
// Without such an owner that pointer is empty and their answers would be dropped.
std::shared_ptr<VQLPhotoDataSource> VQLPhotoDataSource::init()
{
    return std::make_shared<VQLPhotoDataSource>(fw::dispatch::createSerial(kQueueLabel));
}

// The copy gets list objects of its own with the same photo pointers in them, and shares the
// queue. If a month was selected here, the copy's current list and that month's list are two
// separate lists, so removing from one leaves the other as it is.
std::shared_ptr<VQLPhotoDataSource> VQLPhotoDataSource::copy() const
{
    auto made = std::make_shared<VQLPhotoDataSource>(queue_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (images_) {
        made->images_ = std::make_shared<PhotoList>(*images_);
    }
    for (const auto& [key, list] : groupImages_) {
        made->groupImages_[key] = std::make_shared<PhotoList>(*list);
    }
    made->hasGroups_ = hasGroups_;
    made->months_ = months_;
    made->counts_ = counts_;
    made->cloudPCReachability_ = cloudPCReachability_;
    return made;
}

// Hands out a copy made under the lock, so the caller can walk it while other threads remove
// photos. An empty optional means no list is held, which differs from a list with no photos.
std::optional<VQLPhotoDataSource::PhotoList> VQLPhotoDataSource::images() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return images_ ? std::optional<PhotoList>(*images_) : std::nullopt;
}

// Without a list this sets the stored count to 0 and leaves the held list alone; removeImages() is
// the call that lets the list go.
void VQLPhotoDataSource::setImages(const std::optional<PhotoList>& images)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!images) {
        counts_ = 0;
        return;
    }
    // A new list is made instead of writing into the held one, which may be a month's own list
    // after selectSection(); assigning into it would overwrite that month.
    images_ = std::make_shared<PhotoList>(*images);
    counts_ = static_cast<int32_t>(images->size());
}

// Drops this source's current pointer. A month's list that was selected lives on in its group, and
// the stored count stays, so numberOfPhotos() falls back to it.
void VQLPhotoDataSource::removeImages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    images_.reset();
}

int32_t VQLPhotoDataSource::counts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

void VQLPhotoDataSource::setCounts(int32_t counts)
{
    std::lock_guard<std::mutex> lock(mutex_);
    counts_ = counts;
}

bool VQLPhotoDataSource::cloudPCReachability() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cloudPCReachability_;
}

void VQLPhotoDataSource::setCloudPCReachability(bool reachable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cloudPCReachability_ = reachable;
}

// A held list decides even when it is empty. With a stored count of 40 and a list of 3 the answer
// is 3; the 40 is used when there is no list.
int32_t VQLPhotoDataSource::numberOfPhotos() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return images_ ? static_cast<int32_t>(images_->size()) : counts_;
}

// Null stands for no list and for an index outside it. An entry of the list may itself be null, so
// callers test the result in either case.
VQLPhotoPtr VQLPhotoDataSource::photoAtIndex(int32_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!images_ || !inRange(index, images_->size())) {
        return nullptr;
    }
    return (*images_)[static_cast<size_t>(index)];
}

// Searches a copy, so the comparisons run without the mutex held. The first match in list order
// wins, and null entries are passed over.
VQLPhotoPtr VQLPhotoDataSource::getPhotoByObjectId(const std::string& objectId) const
{
    std::optional<PhotoList> list = images();
    for (const VQLPhotoPtr& photo : list.value_or(PhotoList())) {
        if (photo && photo->isEqual(objectId)) {
            return photo;
        }
    }
    return nullptr;
}

// Library items answer with the URL of their default representation and cloud items with their
// local URL. Other types, VQLPhotoTypeVistrel among them, have no URL here.
std::optional<fw::URL> VQLPhotoDataSource::getMediaURLByIndex(int32_t index) const
{
    VQLPhotoPtr photo = photoAtIndex(index);
    if (!photo) {
        return std::nullopt;
    }
    switch (photo->type()) {
    case VQLPhotoTypeAssetsPhoto:
    case VQLPhotoTypeAssetsVideo: {
        fw::assets::AssetPtr asset = photo->asset();
        return asset ? std::optional<fw::URL>(asset->defaultRepresentation().url()) : std::nullopt;
    }
    case VQLPhotoTypeCloudPhoto:
    case VQLPhotoTypeCloudVideo:
        return photo->localURL();
    default:
        return std::nullopt;
    }
}

// Has to be called off the main thread: VQLPhotoHandler::imageWithURL refuses there and the result
// is empty.
std::optional<fw::ui::Image> VQLPhotoDataSource::imageWithURLString(const std::optional<fw::URL>& url)
{
    return VQLPhotoHandler::imageWithURL(url);
}

// Takes the entry out of the current list without deleting the photo itself. After a month was
// selected this is that month's own list, so the photo leaves the group too. An index outside the
// list changes nothing, and the stored count is not adjusted.
void VQLPhotoDataSource::removeThumbsAtIndex(int32_t index)
{
    VQLLOG("index=%d", index);
    std::lock_guard<std::mutex> lock(mutex_);
    if (images_ && inRange(index, images_->size())) {
        images_->erase(images_->begin() + index);
    }
}

void VQLPhotoDataSource::removeThumbsByPhoto(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!images_) {
        return;
    }
    // Removes each equal entry, not just the first, and keeps null ones. The comparison runs with
    // the mutex held, so it must not call back into this source: the mutex is not recursive.
    std::erase_if(*images_, [&photo](const VQLPhotoPtr& held) { return held && held->isEqual(*photo); });
}

// Asks the manager to delete the photo and leaves the list as it is; the removeThumbs calls take
// the entry out. With no photo at the index the completion is not called.
void VQLPhotoDataSource::removeImageAtIndex(int32_t index, const std::function<void(bool deleted)>& completion)
{
    VQLPhotoPtr photo = photoAtIndex(index);
    if (!photo) {
        return;
    }
    VQLPhotoManager::defaultPhotoManager()->deletePhoto(photo, completion);
}

std::optional<VQLPhotoDataSource::GroupImages> VQLPhotoDataSource::groupImages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag tells groups that were never set from groups set to an empty map; the latter gives
    // back an empty map.
    if (!hasGroups_) {
        return std::nullopt;
    }
    GroupImages groups;
    for (const auto& [key, list] : groupImages_) {
        groups[key] = *list;
    }
    return groups;
}

// An empty optional keeps the groups as they are; an empty map clears them. The current list is
// not touched, and if it came from an old group its shared pointer keeps it alive.
void VQLPhotoDataSource::setGroupImages(const std::optional<GroupImages>& groups)
{
    if (!groups) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    groupImages_.clear();
    months_.clear();
    for (const auto& [key, list] : *groups) {
        groupImages_[key] = std::make_shared<PhotoList>(list);
        months_.push_back(key);
    }
    // Sorted in descending order, so section 0 is the greatest key. Keys a < b < c become sections
    // c, b, a.
    std::sort(months_.begin(), months_.end(), std::greater<>());
    hasGroups_ = true;
}

std::vector<VQLPhotoDataSource::SectionKey> VQLPhotoDataSource::months() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return months_;
}

// Joins the months' lists into one, keeping the order within each month. getPhotoLibraryIndex()
// computes positions in this joined list, so the two have to keep the same order.
VQLPhotoDataSource::PhotoList VQLPhotoDataSource::getAllPhotosOfMonthGroupAtIndex() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    PhotoList all;
    // The map runs oldest month first, the reverse of the months.
    for (const auto& [key, list] : groupImages_) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

// Turns a section and row into a position in the joined list. Older months come first there, so
// the sizes of the sections after this one are added to the row. With sections of 2, 3 and 4
// photos, row 1 of section 0 is 1 + 3 + 4 = 8.
int32_t VQLPhotoDataSource::getPhotoLibraryIndex(int32_t row, int32_t section) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t index = row;
    for (size_t i = 0; i < months_.size(); ++i) {
        // A section outside the months counts every section's photos.
        if (section < 0 || static_cast<size_t>(section) >= months_.size() || i > static_cast<size_t>(section)) {
            // The lookup finds its key because months_ is filled from the same keys as
            // groupImages_, under the same lock.
            index += static_cast<int32_t>(groupImages_.at(months_[i])->size());
        }
    }
    return index;
}

// Makes the month's list the current one and returns that same list, not a copy, so the caller may
// read it only with mutex_ held. A section that does not exist, or groups not set yet, give null
// and leave the current list in place.
VQLPhotoDataSource::SharedList VQLPhotoDataSource::selectSection(int32_t section)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasGroups_ || !inRange(section, months_.size())) {
        return nullptr;
    }
    // The pointer is shared on purpose of later edits: a removal through images_ shows up in the
    // group as well.
    images_ = groupImages_.at(months_[static_cast<size_t>(section)]);
    return images_;
}

VQLPhotoPtr VQLPhotoDataSource::getPhotoOfMonthGroupAtIndex(int32_t row, int32_t section)
{
    // Selecting takes the mutex itself, so it has to come before the lock below; the other order
    // would lock a non-recursive mutex twice. The list may shrink between the two locks, which is
    // why the row is checked only after the second. The section stays selected even when the row
    // is out of range.
    SharedList list = selectSection(section);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!list || !inRange(row, list->size())) {
        return nullptr;
    }
    return (*list)[static_cast<size_t>(row)];
}

VQLPhotoPtr VQLPhotoDataSource::photoAtIndexForSection(int32_t row, int32_t section)
{
    return getPhotoOfMonthGroupAtIndex(row, section);
}

// Fills a cell of a sectioned grid. The row goes out as the request code, so the cell's tag must
// hold the same row for the answer to be shown. The section also becomes the current list.
void VQLPhotoDataSource::thumbImageAtIndex(const std::shared_ptr<PhotoThumbnailView>& view, int32_t row,
                                           int32_t section)
{
    VQLPhotoPtr photo = getPhotoOfMonthGroupAtIndex(row, section);
    if (!photo || !view) {
        return;
    }
    photo->setSection(section);
    view->setPhoto(photo);
    checkThumbStates(photo, view);
    // Put in before the request, so a reused cell does not keep its former picture while the
    // answer is pending or when none comes.
    view->resetDefaultImage();
    askThumbnail(photo, view, row, true, true);
}

void VQLPhotoDataSource::thumbImageAtIndex(int32_t index, const std::shared_ptr<PhotoThumbnailView>& view,
                                           bool padStyle)
{
    VQLPhotoPtr photo = photoAtIndex(index);
    if (!photo || !view) {
        return;
    }
    view->setPhoto(photo);
    photo->setSection(0);
    checkThumbStates(photo, view);
    view->resetDefaultImage();
    // Asked with 0: only a cell whose tag is 0 shows the answer.
    askThumbnail(photo, view, 0, padStyle, false);
}

// The source is held weakly and the cell strongly until the answer arrives. If the source is gone
// by then, nothing is drawn. The two flags choose the layout and the wording of the log.
void VQLPhotoDataSource::askThumbnail(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoThumbnailView>& view,
                                      int32_t requestCode, bool iPad, bool sectioned)
{
    std::weak_ptr<VQLPhotoDataSource> weak = weak_from_this();
    const auto hash = static_cast<unsigned long long>(std::hash<const void*>()(this));
    VQLPhotoManager::defaultPhotoManager()->getThumbnailByPhoto(
        photo, requestCode,
        [weak, view, iPad, sectioned, hash](const VQLPhotoPtr& answered, int32_t code,
                                            std::shared_ptr<fw::ui::Image> thumbnail) {
            // The cell keeps the default image its caller has just set.
            if (!thumbnail) {
                if (sectioned) {
                    VQLLOG("requestCode=%d(hash=%llu) thumbnail==nil", code, hash);
                } else {
                    VQLLOG("cannot not get thumbnail, requestCode=%d", code);
                }
                return;
            }
            // The tag is the cell's, read where the cell lives: a cell that
            // scrolled to another row drops the late answer.
            onMain([weak, view, iPad, answered, code, image = *thumbnail] {
                // Locked inside the main-thread block, so the source stays alive for the whole of
                // the drawing call.
                std::shared_ptr<VQLPhotoDataSource> self = weak.lock();
                if (!self || view->tag() != code) {
                    return;
                }
                self->setThumbnailView(view, answered, image, iPad);
            });
        });
}

// Sets the cell's state afresh from the photo. Cells are reused, so alpha, button and icon are
// written each time instead of only when they differ from a default.
void VQLPhotoDataSource::checkThumbStates(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoThumbnailView>& view)
{
    if (!photo || !view) {
        return;
    }
    view->setAlpha(1.0);
    view->setStatusButtonEnabled(true);
    if (photo->downloadStatus() == 3) {
        view->setStatusButtonHidden(true);
    } else {
        if (!cloudPCReachability()) {
            // Written to the photo itself, so other holders of this photo see it too, and before
            // the view is handed the photo, so that the view reads 4.
            photo->setDownloadStatus(4);
        }
        view->setDownloadStatus(photo);
    }
    const int32_t type = photo->type();
    // Tested before the type, so an MPO item gets its own icon whatever its type is.
    if (photo->isMPO()) {
        view->showMPOIcon();
    } else if (type == VQLPhotoTypeAssetsVideo || type == VQLPhotoTypeCloudVideo) {
        view->showVideoIcon();
    } else {
        view->hideVideoIcon();
    }
}

void VQLPhotoDataSource::getDownloadStatus(const VQLPhotoPtr& photo)
{
    VQLPhotoManager::defaultPhotoManager()->getDownloadStatus(photo);
}

// Must run on the main thread. Without iPad the rotation is just recorded on the image; with it
// the picture goes through the manager's rotation, and the layout style and content mode follow
// from its shape.
void VQLPhotoDataSource::setThumbnailView(const std::shared_ptr<PhotoThumbnailView>& view, const VQLPhotoPtr& photo,
                                          const std::optional<fw::ui::Image>& thumbnail, bool iPad)
{
    if (!view || !photo) {
        return;
    }
    const int32_t rotation = photo->rotation();
    if (!iPad) {
        view->setDispalyThumbnail(getRotateImage(thumbnail, rotation));
        view->setImageViewContentMode(2);
        return;
    }
    std::optional<fw::ui::Image> oriented;
    if (rotation != 0 && thumbnail) {
        oriented = VQLPhotoManager::rotateImage(*thumbnail, rotation);
    } else {
        oriented = getRotateImage(thumbnail, 0);
    }
    // Stays 0 x 0 for a library item without an asset or when there is no picture. That is not
    // portrait, and 0 < 0 / 3 is false, so it ends with style 3 and mode 2.
    fw::ui::Size size{0, 0};
    const int32_t type = photo->type();
    // Library items are measured by their representation, not by the thumbnail, whose proportions
    // need not be the same.
    if (type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeAssetsVideo) {
        if (fw::assets::AssetPtr asset = photo->asset()) {
            size = asset->defaultRepresentation().dimensions();
        }
    } else if (oriented) {
        size = oriented->size();
    }
    if (isImagePortrait(size)) {
        view->setImageLayoutStyle(2);
        view->setDispalyThumbnail(oriented);
        view->setImageViewContentMode(2);
        return;
    }
    // Square pictures come here as well. At 1200 x 300 the height is below 1200 / 3 = 400, which
    // gives mode 1; at 1200 x 400 it is not, which gives mode 2.
    view->setImageLayoutStyle(3);
    view->setDispalyThumbnail(oriented);
    // A strip much wider than high is shown whole.
    view->setImageViewContentMode(size.height < size.width / 3 ? 1 : 2);
}

bool VQLPhotoDataSource::isImagePortrait(fw::ui::Size size)
{
    return size.width < size.height;
}

// The rotation is used directly as an image orientation value. No picture, or one without a
// bitmap, gives none.
std::optional<fw::ui::Image> VQLPhotoDataSource::getRotateImage(const std::optional<fw::ui::Image>& image,
                                                                int32_t rotation)
{
    return reoriented(image, rotation);
}

// Shows the thumbnail on the page first, then fetches the full picture for the callback. Without a
// callback or a photo nothing is asked for, the thumbnail included.
void VQLPhotoDataSource::imageAtIndex(int32_t index, const std::shared_ptr<PhotoPageView>& page,
                                      const PhotoImageCallback& callback)
{
    if (!callback) {
        return;
    }
    VQLPhotoPtr photo = photoAtIndex(index);
    if (!photo) {
        return;
    }
    const int32_t media = mediaCodeOf(photo);
    std::weak_ptr<VQLPhotoDataSource> weak = weak_from_this();
    // Copied so that the main-thread block can post to the queue without reaching through a source
    // that may be gone.
    fw::dispatch::Queue queue = queue_;
    VQLPhotoManager::defaultPhotoManager()->getThumbnailByPhoto(
        photo, index,
        [weak, queue, page, media, callback](const VQLPhotoPtr& answered, int32_t code,
                                             std::shared_ptr<fw::ui::Image> thumbnail) {
            fw::dispatch::mainQueue().async([weak, queue, page, media, callback, answered, code, thumbnail] {
                if (page && thumbnail) {
                    page->setImage(getRotateImage(unshared(thumbnail), answered->rotation()), media);
                }
                // Posted from inside the main-thread block, so the thumbnail is on the page before
                // the full picture is asked for and cannot replace it later. A missing page or
                // thumbnail does not stop this step, but if the source is gone the callback is not
                // called.
                queue.async([weak, callback, answered, code] {
                    if (std::shared_ptr<VQLPhotoDataSource> self = weak.lock()) {
                        self->getFullScreenImage(code, answered, callback);
                    }
                });
            });
        });
}

// Does the same two steps as imageAtIndex() for a photo that need not be in the list. The request
// code is 0, and the photo passed in is used throughout instead of the one in the answer.
void VQLPhotoDataSource::imageAtIndex2(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoPageView>& page,
                                       const PhotoImageCallback& callback)
{
    if (!callback || !photo) {
        return;
    }
    const int32_t media = mediaCodeOf(photo);
    std::weak_ptr<VQLPhotoDataSource> weak = weak_from_this();
    fw::dispatch::Queue queue = queue_;
    VQLPhotoManager::defaultPhotoManager()->getThumbnailByPhoto(
        photo, 0,
        [weak, queue, photo, page, media, callback](const VQLPhotoPtr&, int32_t,
                                                    std::shared_ptr<fw::ui::Image> thumbnail) {
            fw::dispatch::mainQueue().async([weak, queue, photo, page, media, callback, thumbnail] {
                std::optional<fw::ui::Image> shown = unshared(thumbnail);
                const int32_t source = photo->sourceType();
                // The meaning of the rotation depends on the source: cloud photos store an image
                // orientation, shared ones a value that has to be converted first. For any other
                // source the thumbnail keeps the orientation it came with.
                if (source == VQLSourceTypeCloud) {
                    shown = reoriented(shown, photo->rotation());
                } else if (source == VQLSourceTypeSWM || source == VQLSourceTypeSBM) {
                    shown = reoriented(shown, VQLPhotoHandler::getCloudImageOrientation(photo->rotation()));
                }
                if (page && shown) {
                    page->setImage(shown, media);
                }
                queue.async([weak, callback, photo] {
                    if (std::shared_ptr<VQLPhotoDataSource> self = weak.lock()) {
                        self->getFullScreenImage(0, photo, callback);
                    }
                });
            });
        });
}

// A cached picture is handed over on the calling thread before this returns; otherwise the manager
// calls back with its answer. The callback may be empty. The request does not capture the source,
// so it finishes without it.
void VQLPhotoDataSource::getFullScreenImage(int32_t requestCode, const VQLPhotoPtr& photo,
                                            const PhotoImageCallback& callback)
{
    std::shared_ptr<VQLPhotoManager> facade = VQLPhotoManager::defaultPhotoManager();
    PhotoImageObject cached = facade->getCachedImageByPhoto(photo);
    // The empty alternative of the variant means that nothing is cached.
    if (!std::holds_alternative<std::monostate>(cached)) {
        if (callback) {
            callback(requestCode, photo, std::move(cached));
        }
        return;
    }
    facade->getImageByPhoto(photo, requestCode,
                            [callback](const VQLPhotoPtr& answered, int32_t code, PhotoImageObject image) {
                                if (callback) {
                                    callback(code, answered, std::move(image));
                                }
                            });
}

// Shows the full picture only if it is cached already and asks for nothing otherwise, so the page
// keeps what it has.
void VQLPhotoDataSource::setFullScreenImage(const VQLPhotoPtr& photo, const std::shared_ptr<PhotoPageView>& page)
{
    if (!photo || !page) {
        return;
    }
    PhotoImageObject cached = VQLPhotoManager::defaultPhotoManager()->getCachedImageByPhoto(photo);
    // The cached object may hold another alternative than an image; that, like a null image
    // pointer, leaves the page unchanged.
    const auto* image = std::get_if<std::shared_ptr<fw::ui::Image>>(&cached);
    if (!image || !*image) {
        return;
    }
    std::optional<fw::ui::Image> shown = reoriented(**image, photo->rotation());
    onMain([page, shown] { page->setImage(shown, 0); });
}

void VQLPhotoDataSource::imageResizeDidFinish(int32_t requestCode, const VQLPhotoPtr& photo, PhotoImageObject image,
                                              const PhotoImageCallback& callback)
{
    // The notice does not end the call: the picture is still delivered below.
    if (VQLGetNetworkStatus() < 2) {
        AppViews::appShell()->showYourConnectionIsLost();
    }
    if (callback) {
        callback(requestCode, photo, std::move(image));
    }
}

uint32_t VQLPhotoDataSource::optionalMethods() const
{
    return kRemoveThumbsByPhoto | kRemoveThumbsAtIndex | kPhotoAtIndex | kImageAtIndex2 | kImageAtIndex |
           kRemoveImageAtIndex;
}
