// The sharing half of the e-mail share manager: one file and one preview
// per photo, the metadata stored with it, the store and the shares to every
// recipient, reported through the share callback. Recipients are logged by
// their count and place in the list, never by address.
#include <cstring>
#include <functional>
#include <set>

#include "app_log.h"
#include "fw_assets.h"
#include "fw_crypto.h"
#include "fw_imageio.h"
#include "fw_json.h"
#include "fw_sync.h"
#include "fw_ui_geometry.h"
#include "share_folder.h"
#include "vql_event_reporter.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

namespace {

// Keys of the stored metadata, matched to values by position: shareMetadata pairs key i with value
// i from getJsonValuesFromPhoto. A key added, dropped or moved here needs the same change there,
// since a longer value list would read past this array and a changed order would file values under
// the wrong keys.
constexpr const char* kShareMetaKeys[] = {
    "SharerAccount",  "FileName", "AlbumName",  "ShareAlbumId", "CloudObjectId", "CloudAlbumId", "Format",
    "ExternalFormat", "Date",     "Resolution", "FileSize",     "Orientation",   "Duration"};

// True for photos of source type 0 and for those with a local asset URL. getJsonValuesFromPhoto
// writes orientation 0 for them; prepareCameraRollPhoto has already turned the pixels of asset-URL
// photos upright, so another value would turn them twice.
bool isCameraRoll(const VQLPhotoPtr& photo)
{
    return photo->sourceType() == 0 || VQLPhotoHandler::isLocalAssetUrl(photo);
}

// JPEG bytes of the pixels at the quality (0...1); empty on failure.
fw::Data jpegOf(const fw::cg::Bitmap& bitmap, double quality)
{
    auto destination = fw::imageio::ImageDestination::toData(fw::imageio::UniformType::jpeg(), 1);
    if (!destination) {
        return {};
    }
    destination->addImage(bitmap, {{fw::imageio::kImageDestinationLossyCompressionQuality, fw::Value(quality)}});
    return destination->finalize() ? destination->data() : fw::Data();
}

// Writes the bytes to a new file in the share folder and returns its path, or nothing on failure.
// Empty bytes are turned away before a name is taken, so a failed encode in jpegOf leaves no empty
// file.
std::optional<std::string> writeShareFile(const std::string& nameHint, const fw::Data& bytes)
{
    if (bytes.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> path = ShareFolder::createUniqueFile(nameHint);
    if (!path) {
        return std::nullopt;
    }
    if (!ShareFolder::writeFile(*path, bytes)) {
        // The path is not returned after a failed write, so no caller could clean it up later; it
        // has to be removed here.
        ShareFolder::remove(*path);
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> pathOf(const std::optional<fw::URL>& url)
{
    return url ? std::optional<std::string>(url->path()) : std::nullopt;
}

} // namespace

// ---- Album id and metadata ------------------------------------------------------------

std::string VQLOrvoShareManager::getShareAlbumId(const std::optional<std::string>& albumName)
{
    // checkStringEmpty answers true for text that can be used, the reverse of its name: albumName
    // is dereferenced below only after a true answer. A missing or unusable name gets the fixed id
    // ScrapBook.
    if (!checkStringEmpty(albumName)) {
        return "ScrapBook";
    }
    // The time in milliseconds is mixed in so that the same user sharing the same album name again
    // gets another id; name and user alone would hash to the same value. The id itself is the MD5
    // hex of that hash, 32 characters whatever the name's length.
    const double millis = fw::Date::now().timeIntervalSince1970() * 1000.0;
    const std::string joined = *albumName + AppViews::facade()->getUserName().value_or("") + fw::format("%f", millis);
    const uint64_t hash = std::hash<std::string>{}(joined);
    return fw::crypto::md5Hex(fw::format("%llu", static_cast<unsigned long long>(hash)));
}

// Collects the metadata values as text in the order of kShareMetaKeys. It has to read the item's
// copy after preparation, because getSharePhotosUrl may have set the rotation that ends up under
// Orientation.
std::vector<std::string> VQLOrvoShareManager::getJsonValuesFromPhoto(const VQLPhotoPtr& photo,
                                                                     const std::optional<std::string>& albumName,
                                                                     const std::string& shareAlbumId)
{
    const bool backupStream = photo->sourceType() == 2;
    const std::optional<std::string> account = AppViews::facade()->getUserName();
    const std::optional<fw::Date> date = photo->dateTime();
    static const fw::DateFormatter kDateFormat("yyyy.MM.dd.HH.mm.ss");
    // A value with no default that is missing is written empty: the
    // catalogue reads every member as text.
    std::vector<std::string> values = {
        account.value_or(""),
        (backupStream ? photo->vistrelTitle() : photo->title()).value_or(""),
        albumName.value_or(""),
        shareAlbumId,
        (backupStream ? photo->compId() : photo->objectID()).value_or(""),
        photo->albumObjectId().value_or(""),
        photo->fileFormat().value_or(""),
        photo->getExternalFormat(),
        kDateFormat.toString(date.value_or(fw::Date::now())),
        photo->dimensions().value_or("Unknown"),
        fw::format("%llu", static_cast<unsigned long long>(photo->fileSize())),
        fw::format("%d", isCameraRoll(photo) ? 0 : photo->rotation()),
        fw::format("%d", photo->durationSec()),
    };
    VQLLOG("metadata made for album id %@", shareAlbumId);
    return values;
}

std::optional<std::string> VQLOrvoShareManager::shareMetadata(const VQLPhotoPtr& photo,
                                                              const std::optional<std::string>& albumName,
                                                              const std::string& shareAlbumId)
{
    const std::vector<std::string> values = getJsonValuesFromPhoto(photo, albumName, shareAlbumId);
    fw::JSON::Object object;
    for (size_t i = 0; i < values.size(); ++i) {
        object.add(kShareMetaKeys[i], fw::Value(values[i]));
    }
    fw::ErrorPtr error;
    std::optional<std::string> text = fw::JSON::write(object, fw::JSON::Style::pretty, &error);
    if (!text) {
        VQLLOG("share metadata could not be made");
    }
    return text;
}

// ---- Orientation -------------------------------------------------------------------------

std::optional<fw::cg::Bitmap> VQLOrvoShareManager::rotationImage(const fw::cg::Bitmap& image, int32_t orientation)
{
    // Eight orientations exist, 0 to 7. Anything else gives no picture instead of an unturned one,
    // and the item is then left without a file path.
    if (orientation < 0 || orientation > 7) {
        VQLLOG("Invalid image orientation");
        return std::nullopt;
    }
    return fw::ui::uprightPixels(image, orientation);
}

// ---- Preparation ----------------------------------------------------------------------------

VQLOrvoShareItem VQLOrvoShareManager::prepareCameraRollPhoto(const VQLPhotoPtr& copy)
{
    VQLOrvoShareItem item;
    item.copy = copy;
    std::optional<fw::URL> url = copy->assetUrl();
    if (!url) {
        return item;
    }
    // The library answers on its own thread, maybe never: the answer is
    // only handed over, and the work is done here within the wait.
    struct Answer {
        std::mutex mutex;
        fw::assets::AssetPtr asset;
        fw::dispatch::Semaphore done{0};
    };
    // Shared by this function and both callbacks. After a timeout this function returns while the
    // library may still answer; the late answer then writes to an object its callback keeps alive,
    // not to a dead stack frame.
    auto answer = std::make_shared<Answer>();
    auto library = fw::assets::PhotoLibrary::create();
    library->assetForURL(
        *url,
        [answer](const fw::assets::AssetPtr& asset) {
            {
                std::lock_guard<std::mutex> lock(answer->mutex);
                answer->asset = asset;
            }
            answer->done.signal();
        },
        [answer](const fw::ErrorPtr&) { answer->done.signal(); });
    // Blocks the calling thread for at most kAssetWaitSeconds. Both callbacks signal, so an error
    // ends the wait at once and shows up below as a null asset, while silence ends it at the
    // deadline.
    if (!answer->done.wait(fw::dispatch::Deadline::in(kAssetWaitSeconds))) {
        VQLLOG("the photo library did not answer in time: the photo is missing");
        return item;
    }
    fw::assets::AssetPtr asset;
    {
        std::lock_guard<std::mutex> lock(answer->mutex);
        asset = answer->asset;
    }
    if (!asset) {
        VQLLOG("the photo library has no such asset");
        return item;
    }
    const fw::assets::Representation representation = asset->defaultRepresentation();
    const std::string stem = fw::path::lastPathComponent(representation.filename());
    // Only the last extension goes: "a.b.png" gives "a.b", hence "a.b.jpg" and "a.b_thumb.jpg". A
    // name without a dot is used whole.
    const size_t dot = stem.rfind('.');
    const std::string base = dot == std::string::npos ? stem : stem.substr(0, dot);
    // Set before either file is written, so that removeItemFiles also clears up when just one of
    // the two could be made.
    item.madeCopies = true;
    {
        // One full-resolution picture at a time: it is gone before the
        // next photo starts.
        std::optional<fw::ui::Image> full = representation.fullResolutionImage();
        std::optional<fw::cg::Bitmap> pixels = full ? full->cgImage() : std::nullopt;
        // The pixels are turned here because the metadata says orientation 0 for these photos. A
        // missing picture or an orientation outside 0 to 7 leaves filePath empty.
        std::optional<fw::cg::Bitmap> upright =
            pixels ? rotationImage(*pixels, representation.orientation()) : std::nullopt;
        if (upright) {
            item.filePath = writeShareFile(base + ".jpg", jpegOf(*upright, 0.8));
        }
    }
    std::optional<fw::ui::Image> thumbnail = asset->aspectRatioThumbnail();
    std::optional<fw::cg::Bitmap> thumbPixels = thumbnail ? thumbnail->cgImage() : std::nullopt;
    if (thumbPixels) {
        item.previewPath = writeShareFile(base + "_thumb.jpg", jpegOf(*thumbPixels, 0.7));
    }
    return item;
}

void VQLOrvoShareManager::getSharePhotosUrl(const PhotoList& photos,
                                            const std::function<void(const ItemList& items)>& completion)
{
    struct Collect {
        std::mutex mutex;
        ItemList items;
        size_t expected = 0;
        bool completed = false;
    };
    auto collect = std::make_shared<Collect>();
    collect->expected = photos.size();
    // The list, its count test and the one call of the completion are
    // serialised: the last item may come from any download's thread.
    auto append = [collect, completion](VQLOrvoShareItem item) {
        ItemList done;
        {
            std::lock_guard<std::mutex> lock(collect->mutex);
            if (collect->completed) {
                return;
            }
            collect->items.push_back(std::move(item));
            // With three photos the first two items return here and the third goes on. Each photo
            // must therefore append exactly one item, whatever went wrong with it: one too few and
            // the count is not reached. Items stand in the order they arrived, not in the order of
            // the photos.
            if (collect->items.size() < collect->expected) {
                return;
            }
            collect->completed = true;
            done = collect->items;
        }
        static constexpr const char* kLogClass = "VQLOrvoShareManager";
        VQLLOG("get url done");
        if (completion) {
            // Called outside the lock, on the thread that brought the last item. When every item
            // is ready at once, that is the caller's own thread, still inside getSharePhotosUrl.
            completion(done);
        }
    };
    // With no photos nothing would ever call append, so the completion is called from here with an
    // empty list.
    if (photos.empty()) {
        collect->completed = true;
        if (completion) {
            completion({});
        }
        return;
    }
    std::shared_ptr<PhotoManagerView> photoManager = AppViews::photoManager();
    std::shared_ptr<DownloadManagerView> downloads = AppViews::downloadManager();
    for (const VQLPhotoPtr& photo : photos) {
        if (!photo) {
            append(VQLOrvoShareItem{});
            continue;
        }
        // The work is done on a copy, since the rotation may be overwritten below and the caller's
        // photo keeps its own.
        VQLPhotoPtr copy = photo->copy();
        if (VQLPhotoHandler::isLocalAssetUrl(copy)) {
            append(prepareCameraRollPhoto(copy));
        } else if (VQLPhotoHandler::checkVistrelUrl(copy) || copy->sourceType() == 3) {
            photoManager->getVistrelFullResolutionUrl(
                copy, [append, photoManager, downloads](const VQLPhotoPtr& answered, std::optional<fw::URL> fileURL) {
                    VQLOrvoShareItem item;
                    item.copy = answered;
                    item.filePath = pathOf(fileURL);
                    if (item.filePath) {
                        // The orientation comes from the file itself: the first image's
                        // Orientation property replaces the photo's rotation, and an image without
                        // one gives 0. A file that cannot be read as an image leaves the rotation
                        // as it was.
                        std::optional<fw::imageio::ImageSource> source = fw::imageio::ImageSource::fromURL(*fileURL);
                        if (source && source->count() > 0) {
                            const fw::Dictionary properties = source->propertiesAtIndex(0);
                            auto orientation = properties.find("Orientation");
                            answered->setRotation(orientation != properties.end() ? orientation->second.intValue() : 0);
                        }
                    }
                    const std::optional<std::string> thumbnailId = answered->thumbnailObjectID();
                    std::optional<fw::URL> held =
                        thumbnailId ? downloads->isFileDownloadedByObjectId(*thumbnailId) : std::nullopt;
                    if (held) {
                        item.previewPath = held->path();
                        append(std::move(item));
                        return;
                    }
                    photoManager->getVistrelThumbnailUrl(
                        answered, [append, item](const VQLPhotoPtr&, std::optional<fw::URL> thumbnailURL) mutable {
                            item.previewPath = pathOf(thumbnailURL);
                            append(std::move(item));
                        });
                });
        } else {
            VQLLOG("share type, cloud pc");
            VQLOrvoShareItem item;
            item.copy = copy;
            // No transfer is requested in this branch: a file or preview that is not among the
            // downloads leaves its path empty.
            if (const std::optional<std::string> id = copy->objectID()) {
                item.filePath = pathOf(downloads->isFileDownloadedByObjectId(*id));
            }
            // The rotation is converted from the UIImage numbering to the EXIF one before
            // getJsonValuesFromPhoto reads it.
            copy->setRotation(VQLPhotoHandler::getExifOrientationFromUIimageOrientation(copy->rotation()));
            if (const std::optional<std::string> id = copy->thumbnailObjectID()) {
                item.previewPath = pathOf(downloads->isFileDownloadedByObjectId(*id));
            }
            append(std::move(item));
        }
    }
}

void VQLOrvoShareManager::removeImage(const std::optional<std::string>& path)
{
    if (path && !ShareFolder::remove(*path) && ShareFolder::owns(*path)) {
        VQLLOG("Could not delete a share file");
    }
}

void VQLOrvoShareManager::removeItemFiles(const VQLOrvoShareItem& item)
{
    // Only camera-roll items carry files written for the share. The paths of other items point at
    // files that the photo and download managers handed out, which must outlive the run.
    if (item.madeCopies) {
        removeImage(item.filePath);
        removeImage(item.previewPath);
    }
}

// ---- Sharing ----------------------------------------------------------------------------------

bool VQLOrvoShareManager::sharePhotos(const std::optional<PhotoList>& photos,
                                      const std::optional<std::vector<std::string>>& emails, bool createAlbum,
                                      const std::optional<std::string>& albumName,
                                      const std::optional<std::string>& albumId, const ShareCallback& callback)
{
    // A false return means that nothing began: the callback is not called and cancel_ is
    // untouched. True means only that preparation was started; the outcome comes through the
    // callback.
    if (!photos || !emails) {
        return false;
    }
    if (!acceptsRecipients(*emails)) {
        VQLLOG("share refused: %zu recipients, not all of them addresses or too many", emails->size());
        return false;
    }
    // Cleared before the Started report, because the callback gets the flag's address and may set
    // it at once; clearing it afterwards would lose that cancel.
    cancel_.store(false);
    if (callback) {
        callback(&cancel_, nullptr, VQLOrvoShareStatusStarted);
    }
    const std::string shareAlbumId = createAlbum ? getShareAlbumId(albumName) : albumId.value_or("");
    // Preparation can outlast the manager, so the completion holds it weakly and does nothing when
    // the manager is gone. weak_from_this works only while a shared_ptr owns the manager.
    std::weak_ptr<VQLOrvoShareManager> weak = weak_from_this();
    const std::vector<std::string> recipients = *emails;
    getSharePhotosUrl(*photos, [weak, recipients, albumName, shareAlbumId, callback](const ItemList& items) {
        if (auto self = weak.lock()) {
            self->runShare(items, recipients, albumName, shareAlbumId, callback);
        }
    });
    return true;
}

// Runs on the thread that completed the preparation. For each photo it makes the metadata, stores
// the file, removes the temporary copies and then shares with one recipient after another. The
// first failure or cancel ends the run, and what was shared before it stays shared. Each photo
// that gets through has its own Succeeded report.
void VQLOrvoShareManager::runShare(const ItemList& items, const std::vector<std::string>& emails,
                                   const std::optional<std::string>& albumName, const std::string& shareAlbumId,
                                   const ShareCallback& callback)
{
    auto report = [&](const VQLPhotoPtr& photo, int32_t status) {
        if (callback) {
            callback(&cancel_, photo, status);
        }
    };
    // Every ending, whichever it is, leaves no copy of this run behind, and
    // its report is the run's last.
    auto end = [&](const VQLPhotoPtr& photo, int32_t status) {
        for (const VQLOrvoShareItem& item : items) {
            removeItemFiles(item);
        }
        cancel_.store(true);
        report(photo, status);
    };
    if (items.empty()) {
        VQLLOG("nothing to share");
        end(nullptr, VQLOrvoShareStatusFailed);
        return;
    }
    // Counts pairs of photo and recipient: 2 photos for 3 recipients start at 6, and the sixth
    // successful share brings it to 0.
    size_t remaining = items.size() * emails.size();
    std::set<std::string> mailed;
    VQLLOG("sharing %u photos with %u recipients", static_cast<unsigned>(items.size()),
           static_cast<unsigned>(emails.size()));
    for (const VQLOrvoShareItem& item : items) {
        // Without this check a photo would be stored although there is nobody to share it with.
        if (emails.empty()) {
            end(nullptr, VQLOrvoShareStatusSucceeded);
            return;
        }
        if (!item.complete()) {
            VQLLOG("some error occurred: a photo could not be prepared");
            end(nullptr, VQLOrvoShareStatusFailed);
            return;
        }
        std::optional<std::string> metadata = shareMetadata(item.copy, albumName, shareAlbumId);
        if (!metadata) {
            end(item.copy, VQLOrvoShareStatusFailed);
            return;
        }
        if (cancel_.load()) {
            VQLLOG("photo share cancel before the store");
            end(item.copy, VQLOrvoShareStatusCancelled);
            return;
        }
        uint64_t compId = 0;
        std::optional<std::string> name;
        fw::ErrorPtr error =
            AppViews::facade()->photoSharingStoreFile(item.filePath, metadata, item.previewPath, &compId, &name);
        VQLLOG("photoSharingStoreFile, error code = %lld", static_cast<long long>(error ? error->code() : 0));
        // The copies are finished with once the store call returns, whatever its result: the share
        // calls below identify the photo by compId and name.
        removeItemFiles(item);
        if (error) {
            end(item.copy, VQLOrvoShareStatusFailed);
            return;
        }
        for (size_t index = 0; index < emails.size(); ++index) {
            if (cancel_.load()) {
                VQLLOG("photo share cancel before recipient %u", static_cast<unsigned>(index));
                end(item.copy, VQLOrvoShareStatusCancelled);
                return;
            }
            const std::string& address = emails[index];
            // insert reports true only for an address not yet seen in this run, so a recipient is
            // mailed with the first photo and gets the later ones without another mail.
            const bool mail = mailed.insert(address).second;
            error = AppViews::facade()->photoSharingShareFileByCompId(compId, name, address, mail);
            VQLLOG("photoSharingShareFileByCompId, recipient %u of %u, error code = %lld", static_cast<unsigned>(index),
                   static_cast<unsigned>(emails.size()), static_cast<long long>(error ? error->code() : 0));
            if (error) {
                end(item.copy, VQLOrvoShareStatusFailed);
                return;
            }
            VQLEventReporter::sendReport(
                "orvo_share", fw::Dictionary{{"orvoShareVolume", fw::Value(1)},
                                             {"orvoShareAccountName", fw::Value(address)},
                                             {"fileFormat", fw::Value(item.copy->fileFormat().value_or(""))}});
            // The flag goes up before the last photo's Succeeded report below, so a callback can
            // tell from it that no more reports follow.
            if (--remaining == 0) {
                cancel_.store(true);
                VQLLOG("photo share done");
            }
        }
        report(item.copy, VQLOrvoShareStatusSucceeded);
    }
}

// Shares photos the engine already holds, so there is no preparation and no store: each photo goes
// to each recipient by compId and name before the call returns. A cancel reports Cancelled and
// returns true, an engine error reports Failed and returns false, and refused recipients return
// false with no report.
bool VQLOrvoShareManager::shareStoredPhotos(const PhotoList& photos, const std::vector<std::string>& emails,
                                            const StoredShareCallback& callback)
{
    auto report = [&](int32_t status) {
        cancel_.store(true);
        if (callback) {
            callback(&cancel_, status);
        }
    };
    if (!acceptsRecipients(emails)) {
        VQLLOG("share refused: %zu recipients, not all of them addresses or too many", emails.size());
        return false;
    }
    cancel_.store(false);
    // Each new recipient is mailed once in the run, with its first photo.
    std::set<std::string> mailed;
    for (const VQLPhotoPtr& photo : photos) {
        if (!photo) {
            continue;
        }
        for (size_t index = 0; index < emails.size(); ++index) {
            if (cancel_.load()) {
                VQLLOG("sharePhotos cancel");
                report(VQLOrvoShareStatusCancelled);
                return true;
            }
            uint64_t compId = 0;
            const std::string text = photo->compId().value_or("");
            // Only text of 1 to 20 digits is converted, as the largest 64-bit number has 20.
            // strtoull alone would read "12x" as 12 and wrap "-5" to a huge number; here both
            // leave compId at 0, and the engine is asked with 0 and the name.
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 20) {
                compId = std::strtoull(text.c_str(), nullptr, 10);
            }
            const bool mail = mailed.insert(emails[index]).second;
            fw::ErrorPtr error =
                AppViews::facade()->photoSharingShareFileByCompId(compId, photo->shareFileName(), emails[index], mail);
            if (error) {
                VQLLOG("share of a stored photo failed for recipient %u: code %lld", static_cast<unsigned>(index),
                       static_cast<long long>(error->code()));
                report(VQLOrvoShareStatusFailed);
                return false;
            }
        }
    }
    report(VQLOrvoShareStatusSucceeded);
    return true;
}
