/*
 * Answers the library's calls for groups, assets and new pictures. Enumeration, lookup and writing
 * run on the store's queue, check access first, and answer through deliver(), on the main queue
 * unless tests set another. Readers work from one Snapshot, and the groups and assets handed out
 * share ownership of its records, so a later rescan does not pull them away. Writers put a new
 * file in the folder, rescan, and look the file up by its path to learn its URL. The access answer
 * and the test overrides are process-wide state behind one mutex.
 */
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>

#include "file_utils_safe.h"
#include "fw_assets.h"
#include "fw_imageio.h"
#include "media.h"
#include "store.h"

namespace fw::assets {

using detail::AssetRecord;
using detail::GroupRecord;
using detail::Snapshot;
using detail::Store;

namespace {

// State shared by every library in the process. The mutex guards the other members; code here
// copies values out or sets them under it, and runs no caller's block while holding it.
struct Switches {
    std::mutex mutex;
    // Empty means the main queue.
    std::optional<dispatch::Queue> delivery;
    // While true, deliver() drops what it is given, so neither results nor failures arrive.
    bool neverAnswers = false;
    // Takes the place of the ZAZ_PHOTO_ACCESS setting while it holds a value.
    std::optional<AuthorizationStatus> forTesting;
    // What the access question was answered with, once asked.
    std::optional<AuthorizationStatus> answered;
};

Switches& switches()
{
    // Built at the first call, which C++ makes thread-safe, so no static initialisation order
    // matters.
    static Switches s;
    return s;
}

// The match is exact and case-sensitive: "Denied" gives no value, which statusSetting() then logs.
std::optional<AuthorizationStatus> statusFromText(const std::string& text)
{
    if (text == "authorized") {
        return AuthorizationStatus::authorized;
    }
    if (text == "denied") {
        return AuthorizationStatus::denied;
    }
    if (text == "restricted") {
        return AuthorizationStatus::restricted;
    }
    if (text == "notDetermined") {
        return AuthorizationStatus::notDetermined;
    }
    return std::nullopt;
}

// An unset or empty variable gives the fallback. Text that names no status is logged and gives
// authorized, whatever the fallback is.
AuthorizationStatus statusSetting(const char* name, AuthorizationStatus fallback)
{
    const char* raw = getenv(name);
    if (raw == nullptr || *raw == '\0') {
        return fallback;
    }
    std::optional<AuthorizationStatus> status = statusFromText(raw);
    if (!status) {
        SystemLog("%s \"%s\" is none of authorized, denied, restricted, notDetermined; authorized is used", name, raw);
        return AuthorizationStatus::authorized;
    }
    return *status;
}

// The status in force, turning "not determined" into the answer at the
// first access.
AuthorizationStatus accessNow()
{
    // This takes the switches' mutex itself, so it has to run before the lock below; std::mutex
    // cannot be locked twice by one thread. It also returns an earlier answer, so getting past the
    // next test means none was found yet.
    AuthorizationStatus status = PhotoLibrary::authorizationStatus();
    if (status != AuthorizationStatus::notDetermined) {
        return status;
    }
    AuthorizationStatus answer = statusSetting("ZAZ_PHOTO_ACCESS_ANSWER", AuthorizationStatus::authorized);
    // The question has to end in a real answer. Were notDetermined stored, the status would stay
    // open after being asked, so it becomes denied.
    if (answer == AuthorizationStatus::notDetermined) {
        answer = AuthorizationStatus::denied;
    }
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Two threads can both find the question open. The first to get the lock stores its answer and
    // the other returns that same one.
    if (!s.answered) {
        s.answered = answer;
    }
    return *s.answered;
}

// Any status other than restricted gets the denied texts and code, so call it only once access is
// known to be refused.
ErrorPtr accessError(AuthorizationStatus status)
{
    const bool restricted = status == AuthorizationStatus::restricted;
    Dictionary info;
    info[kLocalizedDescriptionKey] = std::string(restricted ? "Access to the photo library is restricted."
                                                            : "The user denied access to the photo library.");
    info[kLocalizedFailureReasonErrorKey] =
        std::string(restricted ? "This device does not allow the application to use the photo library."
                               : "The application is not allowed to use the photo library.");
    info[kLocalizedRecoverySuggestionErrorKey] =
        std::string(restricted ? "Ask whoever manages this device to allow access to photos."
                               : "Allow the application to use photos in the privacy settings.");
    return Error::make(kErrorDomain, restricted ? kErrorAccessRestricted : kErrorAccessDenied, std::move(info));
}

// An error when access is refused, none when it is allowed.
ErrorPtr refusal()
{
    // This may settle an open question as a side effect, and later calls then see the stored
    // answer.
    const AuthorizationStatus status = accessNow();
    return status == AuthorizationStatus::authorized ? nullptr : accessError(status);
}

// Copies the queue under the lock and dispatches after releasing it, so the block can itself call
// functions that lock the switches.
void deliver(dispatch::Block block)
{
    std::optional<dispatch::Queue> queue;
    {
        Switches& s = switches();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The block is discarded, not held back: clearing the switch later does not bring it out.
        if (s.neverAnswers) {
            return;
        }
        queue = s.delivery;
    }
    (queue ? *queue : dispatch::mainQueue()).async(std::move(block));
}

// The view to answer from, or none once the failure is on its way (access
// refused, folder unreadable).
std::shared_ptr<const Snapshot> viewOrFailure(Store& store, const PhotoLibrary::FailureBlock& failure)
{
    ErrorPtr error = refusal();
    // With access refused the store is not touched at all. Otherwise ensureSnapshot() gets the
    // same error variable, so one delivery below serves both failures.
    std::shared_ptr<const Snapshot> snapshot = error ? nullptr : store.ensureSnapshot(&error);
    if (!snapshot) {
        // The block captures copies, since it runs after this function has returned. An empty
        // failure block is allowed and simply ignored.
        deliver([failure, error] {
            if (failure) {
                failure(error);
            }
        });
    }
    return snapshot;
}

// The id of an asset URL: "assets-library://asset/asset.JPG?id=<UUID>&ext=JPG".
std::optional<std::string> idOfAssetURL(const URL& url)
{
    if (url.scheme() != "assets-library" || url.host() != "asset" || !url.query()) {
        return std::nullopt;
    }
    const std::string query = url.query().value_or("");
    size_t start = 0;
    // The bound is <= because start may equal the size when the query ends in '&', leaving an
    // empty last item. For "a=1" (size 3) end becomes 3 and start 4, which ends the loop.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string item = query.substr(start, end - start);
        // rfind() at position 0 is a prefix test, so "uuid=..." does not match. The first item
        // starting with "id=" decides: if its value is no UUID, later items are not tried.
        if (item.rfind("id=", 0) == 0) {
            std::optional<UUID> uuid = UUID::fromString(item.substr(3));
            if (uuid) {
                // Writing the parsed UUID out again gives the lookup key the form UUIDString()
                // produces, not the spelling used in the URL.
                return uuid->UUIDString();
            }
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Whether the record's file is still there as the same file.
bool stillThere(const std::string& folder, const AssetRecord& record)
{
    VPLFS_stat__t st;
    const std::string full = folder + "/" + record.path;
    // Device and inode are compared with what the scan recorded, so another file put under the
    // same path counts as gone. A symbolic link, a folder or a failed stat does too.
    return VPLFS_Stat(full.c_str(), &st) == VPL_OK && !st.isSymLink && st.type == VPLFS_TYPE_FILE &&
           st.device == record.device && st.inode == record.inode;
}

} // namespace

// ---- Representation ---------------------------------------------------------------

uint64_t Representation::size() const
{
    return record_->size;
}

// Returns how many bytes were copied, which is fewer than length when the file ends first. With
// 1000 bytes, offset 900 and length 200, one or more reads give 100, the next gives 0, and 100 is
// returned. A result of 0 can mean a failure, the end of the file or an empty request; only
// failures fill in error.
size_t Representation::getBytes(uint8_t* buffer, uint64_t offset, size_t length, ErrorPtr* error) const
{
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    const int fd = detail::openRecordFile(store_->folder(), *record_, error);
    if (fd < 0) {
        return 0;
    }
    size_t done = 0;
    while (done < length) {
        // One read may bring less than asked, so each round continues at offset + done for the
        // remaining length.
        const ssize_t n = VPLFile_ReadAt(fd, buffer + done, length - done, VPLFile_offset_t(offset + done));
        // Tested ahead of the general error case, so an interruption repeats the read and does not
        // end it.
        if (n == VPL_ERR_INTR) {
            continue;
        }
        if (n < 0) {
            setError(error, Error::posix(EIO, store_->folder() + "/" + record_->path));
            // Bytes already copied no longer count after a failure, so the caller gets 0 and an
            // error, not a partial length.
            done = 0;
            break;
        }
        if (n == 0) {
            break;
        }
        done += size_t(n);
    }
    // Errors leave the loop by break, not return, so that the descriptor is closed here on every
    // path.
    VPLFile_Close(fd);
    return done;
}

const URL& Representation::url() const
{
    return record_->url;
}

std::string Representation::filename() const
{
    return record_->name;
}

int Representation::orientation() const
{
    return record_->orientation;
}

ui::Size Representation::dimensions() const
{
    return record_->dimensions;
}

Dictionary Representation::metadata() const
{
    // Reads and parses the file at each call, so keep the result if it is needed repeatedly.
    // Videos, other files and unreadable pictures give an empty dictionary.
    std::optional<imageio::ImageSource> source = detail::sourceOf(store_->folder(), *record_);
    return source ? source->propertiesAtIndex(0) : Dictionary{};
}

std::optional<ui::Image> Representation::fullResolutionImage() const
{
    std::optional<imageio::ImageSource> source = detail::sourceOf(store_->folder(), *record_);
    std::optional<cg::Bitmap> bitmap = source ? source->imageAtIndex(0) : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    // The image is marked as up (0); the recorded turn is not passed along and stays available
    // from orientation().
    return ui::Image::withBitmap(*bitmap, 1.0, 0);
}

std::optional<ui::Image> Representation::fullScreenImage() const
{
    // Limits the long side: a 4000 by 3000 picture comes out at about 1280 by 960. It is decoded
    // again at each call.
    constexpr uint32_t kFullScreenPixels = 1280;
    return detail::thumbnailOf(store_->folder(), *record_, kFullScreenPixels, false);
}

// ---- Asset ------------------------------------------------------------------------

AssetType Asset::type() const
{
    return record_->type;
}

Date Asset::date() const
{
    return record_->date;
}

double Asset::duration() const
{
    return record_->duration;
}

int Asset::orientation() const
{
    return record_->orientation;
}

ui::Size Asset::dimensions() const
{
    return record_->dimensions;
}

const URL& Asset::url() const
{
    return record_->url;
}

std::optional<ui::Image> Asset::thumbnail() const
{
    return detail::keptThumbnailOf(*store_, *record_, detail::ThumbnailKind::square);
}

std::optional<ui::Image> Asset::aspectRatioThumbnail() const
{
    return detail::keptThumbnailOf(*store_, *record_, detail::ThumbnailKind::aspectRatio);
}

Representation Asset::defaultRepresentation() const
{
    // The representation shares the record and the store, so it stays valid after this asset is
    // gone.
    return Representation(record_, store_);
}

bool Asset::operator==(const Asset& other) const
{
    // Assets are compared by URL, so objects made from different snapshots are equal when they
    // stand for the same asset.
    return record_->url == other.record_->url;
}

// ---- Group ------------------------------------------------------------------------

Group::Group(std::shared_ptr<const GroupRecord> record, std::shared_ptr<const Snapshot> snapshot,
             std::shared_ptr<Store> store)
    : record_(std::move(record)), snapshot_(std::move(snapshot)), store_(std::move(store))
{
}

const std::string& Group::name() const
{
    return record_->name;
}

uint32_t Group::type() const
{
    return record_->type;
}

const std::string& Group::persistentID() const
{
    return record_->id;
}

const URL& Group::url() const
{
    return record_->url;
}

void Group::setAssetsFilter(AssetsFilter filter)
{
    // Takes effect at the next count, poster or enumeration. An enumeration already running keeps
    // the list it took at its start.
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = filter;
}

// Builds a new list at each call. The lock covers only the copy of the filter, since the record's
// list is const and needs none.
detail::AssetList Group::filtered() const
{
    AssetsFilter filter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filter = filter_;
    }
    if (filter == AssetsFilter::allAssets) {
        return record_->assets;
    }
    // Files of type other match neither filter and appear only under allAssets.
    const AssetType wanted = filter == AssetsFilter::allPhotos ? AssetType::photo : AssetType::video;
    detail::AssetList out;
    for (const auto& r : record_->assets) {
        if (r->type == wanted) {
            out.push_back(r);
        }
    }
    return out;
}

size_t Group::numberOfAssets() const
{
    {
        // The unfiltered count needs no copy of the list. The lock has to end before filtered() is
        // called below, because that locks the same mutex and would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (filter_ == AssetsFilter::allAssets) {
            return record_->assets.size();
        }
    }
    return filtered().size();
}

std::optional<ui::Image> Group::posterImage() const
{
    const detail::AssetList assets = filtered();
    if (assets.empty()) {
        return std::nullopt;
    }
    // The poster is the last asset that passes the filter, so it can change with
    // setAssetsFilter().
    return Asset(assets.back(), store_).thumbnail();
}

// Runs on the caller's thread and returns only when done. The block may change the filter, since
// no lock is held while it runs.
void Group::enumerateAssets(EnumerationOptions options, const AssetBlock& block) const
{
    if (!block) {
        return;
    }
    const detail::AssetList assets = filtered();
    bool stop = false;
    for (size_t i = 0; i < assets.size() && !stop; ++i) {
        // The index is the position in the filtered list in either direction: three assets in
        // reverse are given as 2, 1, 0.
        const size_t index = options.reverse ? assets.size() - 1 - i : i;
        block(std::make_shared<const Asset>(assets[index], store_), index, &stop);
    }
    stop = false;
    // A null asset with kNotFound marks the end. It comes after an early stop and for an empty
    // group as well, and what the block writes to stop here has no effect.
    block(nullptr, kNotFound, &stop);
}

// ---- PhotoLibrary -----------------------------------------------------------------

std::shared_ptr<PhotoLibrary> PhotoLibrary::create()
{
    // The asynchronous calls use shared_from_this(), so a library has to be owned by a shared_ptr,
    // as it is here.
    auto library = std::make_shared<PhotoLibrary>(Store::current());
    library->store_->addLibrary(library);
    return library;
}

PhotoLibrary::PhotoLibrary(std::shared_ptr<Store> store) : store_(std::move(store)) {}

PhotoLibrary::~PhotoLibrary() = default;

// Reports the status without asking the question. The test value comes before the environment
// setting, and a stored answer counts only when the result of those is notDetermined: a setting of
// "denied" wins over an earlier answer of authorized.
AuthorizationStatus PhotoLibrary::authorizationStatus()
{
    std::optional<AuthorizationStatus> forTesting;
    std::optional<AuthorizationStatus> answered;
    {
        Switches& s = switches();
        std::lock_guard<std::mutex> lock(s.mutex);
        forTesting = s.forTesting;
        answered = s.answered;
    }
    const AuthorizationStatus status =
        forTesting ? *forTesting : statusSetting("ZAZ_PHOTO_ACCESS", AuthorizationStatus::authorized);
    return status == AuthorizationStatus::notDetermined && answered ? *answered : status;
}

void PhotoLibrary::setAuthorizationStatusForTesting(std::optional<AuthorizationStatus> status)
{
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forTesting = status;
    // Forgetting the answer lets a test that sets notDetermined see the question asked anew.
    s.answered.reset();
}

// The setting is read at each call; unset or empty, the folder lies under the application root.
std::string PhotoLibrary::folderPath()
{
    const char* setting = getenv("ZAZ_PHOTO_LIBRARY");
    if (setting != nullptr && *setting != '\0') {
        return path::standardizingPath(setting);
    }
    return FileManager::applicationRoot() + "/PhotoLibrary";
}

void PhotoLibrary::enumerateGroups(uint32_t types, GroupBlock block, FailureBlock failure)
{
    // The blocks hold this reference, so the caller may drop the library before the answer
    // arrives.
    std::shared_ptr<PhotoLibrary> self = shared_from_this();
    store_->queue().async([self, types, block = std::move(block), failure = std::move(failure)] {
        std::shared_ptr<const Snapshot> snapshot = viewOrFailure(*self->store_, failure);
        if (!snapshot) {
            return;
        }
        // The second hop runs the caller's block on the delivery queue. Capturing the snapshot
        // keeps the whole enumeration on one view, even if a rescan replaces the store's view
        // meanwhile.
        deliver([self, types, block, snapshot] {
            if (!block) {
                return;
            }
            bool stop = false;
            for (const auto& g : snapshot->groups) {
                // types is a bit mask and one shared bit is enough. With 0 no group matches and
                // only the closing call is made.
                if ((g->type & types) == 0) {
                    continue;
                }
                block(std::make_shared<Group>(g, snapshot, self->store_), &stop);
                if (stop) {
                    break;
                }
            }
            stop = false;
            // A null group marks the end, also after the block asked to stop.
            block(nullptr, &stop);
        });
    });
}

void PhotoLibrary::assetForURL(const URL& url, AssetResultBlock result, FailureBlock failure)
{
    std::shared_ptr<PhotoLibrary> self = shared_from_this();
    store_->queue().async([self, url, result = std::move(result), failure = std::move(failure)] {
        std::shared_ptr<const Snapshot> snapshot = viewOrFailure(*self->store_, failure);
        if (!snapshot) {
            return;
        }
        // Stays null for a malformed URL, an unknown id or a vanished file. That is delivered as a
        // result; the failure block is for refused access or an unreadable folder.
        AssetPtr asset;
        if (std::optional<std::string> id = idOfAssetURL(url)) {
            auto it = snapshot->assetsById.find(*id);
            // The snapshot may be older than the folder's present state, so the file itself is
            // checked before an asset is handed out.
            if (it != snapshot->assetsById.end() && stillThere(self->store_->folder(), *it->second)) {
                asset = std::make_shared<const Asset>(it->second, self->store_);
            }
        }
        deliver([result, asset] {
            if (result) {
                result(asset);
            }
        });
    });
}

namespace {

// Writers pass either a URL or an error. An empty completion is accepted, and the write has still
// taken place.
void finishWrite(const PhotoLibrary::WriteCompletion& completion, std::optional<URL> url, ErrorPtr error)
{
    deliver([completion, url = std::move(url), error = std::move(error)] {
        if (completion) {
            completion(url, error);
        }
    });
}

ErrorPtr invalidImage(const char* reason)
{
    return Error::make(kErrorDomain, kErrorUnavailable, std::string("The image was not saved."), std::string(reason));
}

// Writes the new file, rescans so that it has its id, and answers with its
// URL.
void saveAndAnswer(Store& store, const Data& bytes, const std::string& extension,
                   const PhotoLibrary::WriteCompletion& completion)
{
    ErrorPtr error;
    std::optional<std::string> rel = store.saveNewPhoto(bytes, extension, &error);
    if (!rel) {
        finishWrite(completion, std::nullopt, error);
        return;
    }
    // The id and URL come from the scan, so the new file has none until this has run.
    std::shared_ptr<const Snapshot> snapshot = store.rescanNow(&error);
    // Without a snapshot there is no map to take an iterator from, so a default one stands in. The
    // test below checks the snapshot first and so does not compare that iterator.
    auto it = snapshot ? snapshot->assetsByPath.find(*rel) : decltype(snapshot->assetsByPath.end()){};
    if (!snapshot || it == snapshot->assetsByPath.end()) {
        // A scan can succeed and still miss the file, for instance when another program removed
        // it; error is then null and a reason is supplied.
        finishWrite(completion, std::nullopt, error ? error : invalidImage("The saved file is gone."));
        return;
    }
    finishWrite(completion, it->second->url, nullptr);
}

} // namespace

void PhotoLibrary::writeImageToSavedPhotosAlbum(const std::optional<ui::Image>& image, const Dictionary& metadata,
                                                WriteCompletion completion)
{
    std::shared_ptr<PhotoLibrary> self = shared_from_this();
    // The image and metadata are captured by copy, because the caller's references may be gone
    // when the block runs.
    store_->queue().async([self, image, metadata, completion = std::move(completion)] {
        if (ErrorPtr error = refusal()) {
            finishWrite(completion, std::nullopt, error);
            return;
        }
        std::optional<cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
        std::unique_ptr<imageio::ImageDestination> destination =
            imageio::ImageDestination::toData(imageio::UniformType::jpeg(), 1);
        if (!bitmap || !destination) {
            finishWrite(completion, std::nullopt, invalidImage("There is no picture to save."));
            return;
        }
        // The picture's own turn goes into the file unless the caller says
        // otherwise.
        Dictionary properties = metadata;
        // image can be dereferenced here because a bitmap exists only if it held a value. An image
        // turned right (3) is written as EXIF 6. An orientation key in the caller's metadata is
        // kept as given.
        if (properties.count(imageio::kImagePropertyOrientation) == 0 && image->imageOrientation() != 0) {
            properties[imageio::kImagePropertyOrientation] = Value(detail::exifOrientationOf(image->imageOrientation()));
        }
        destination->addImage(*bitmap, properties);
        if (!destination->finalize()) {
            finishWrite(completion, std::nullopt, invalidImage("The picture could not be encoded."));
            return;
        }
        saveAndAnswer(*self->store_, destination->data(), "JPG", completion);
    });
}

// Stores the given bytes unchanged, with no loss from encoding again, unless the data is JPEG and
// metadata was passed.
void PhotoLibrary::writeImageDataToSavedPhotosAlbum(const Data& data, const Dictionary& metadata,
                                                    WriteCompletion completion)
{
    std::shared_ptr<PhotoLibrary> self = shared_from_this();
    store_->queue().async([self, data, metadata, completion = std::move(completion)] {
        if (ErrorPtr error = refusal()) {
            finishWrite(completion, std::nullopt, error);
            return;
        }
        std::optional<imageio::ImageSource> source = imageio::ImageSource::fromData(data);
        // The type is taken from the data itself, as there is no file name to go by. Data that
        // cannot be parsed has none and is turned down.
        std::optional<imageio::UniformType> type = source ? source->type() : std::nullopt;
        if (!type || (*type != imageio::UniformType::jpeg() && *type != imageio::UniformType::png() &&
                      *type != imageio::UniformType::mpo())) {
            finishWrite(completion, std::nullopt, invalidImage("The data is no JPEG or PNG picture."));
            return;
        }
        Data bytes = data;
        if (!metadata.empty() && *type == imageio::UniformType::jpeg()) {
            // The given properties over the picture's own, key by key.
            std::unique_ptr<imageio::ImageDestination> destination = imageio::ImageDestination::toData(*type, 1);
            if (!destination) {
                finishWrite(completion, std::nullopt, invalidImage("The picture could not be encoded."));
                return;
            }
            destination->addImageFromSource(*source, 0, metadata);
            if (!destination->finalize()) {
                finishWrite(completion, std::nullopt, invalidImage("The picture could not be encoded."));
                return;
            }
            bytes = destination->data();
        }
        // MPO data is also named JPG.
        const std::string extension = *type == imageio::UniformType::png() ? "PNG" : "JPG";
        saveAndAnswer(*self->store_, bytes, extension, completion);
    });
}

void PhotoLibrary::rescan(std::function<void()> done)
{
    // Holds the store, not the library, so the scan goes on if the library is released.
    std::shared_ptr<Store> store = store_;
    store->queue().async([store, done = std::move(done)] {
        store->rescanNow(nullptr);
        // Runs directly on the store's queue, not through deliver(), so neither the delivery queue
        // nor neverAnswers affects it. It is called whether or not the scan succeeded.
        if (done) {
            done();
        }
    });
}

void PhotoLibrary::setDeliveryQueueForTesting(std::optional<dispatch::Queue> queue)
{
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.delivery = std::move(queue);
}

uint64_t PhotoLibrary::picturesDecodedForTesting()
{
    return detail::picturesDecodedSoFar();
}

void PhotoLibrary::forgetKeptThumbnailsForTesting()
{
    Store::current()->thumbnails().forgetAll();
}

void PhotoLibrary::setNeverAnswersForTesting(bool never)
{
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.neverAnswers = never;
}

void PhotoLibrary::resetForTesting()
{
    {
        // The inner scope releases the mutex before the store is reset, so the store's code does
        // not run under it.
        Switches& s = switches();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.delivery.reset();
        s.neverAnswers = false;
        s.forTesting.reset();
        s.answered.reset();
    }
    Store::resetForTesting();
}

} // namespace fw::assets

namespace fw::assets::detail {

// Returns the new file's name relative to the folder, which saveAndAnswer() uses as the key into
// assetsByPath.
std::optional<std::string> Store::saveNewPhoto(const Data& bytes, const std::string& extension, ErrorPtr* error)
{
    // The next number after the highest one in use, and on a name taken
    // meanwhile (by another program) the one after that: the write never
    // replaces a file.
    unsigned next = 1;
    // If the folder cannot be listed, numbering starts at 1 and the loop below steps past names
    // already taken.
    if (std::optional<std::vector<std::string>> names = FileManager::defaultManager()->contentsOfDirectory(folder_)) {
        for (const std::string& name : *names) {
            unsigned n = 0;
            int used = 0;
            // %n stores how many characters were read and is not counted in the result, so 1 means
            // a number was found. "IMG_0041.PNG" gives n 41 and used 8, name[8] is '.', and next
            // becomes 42. "IMG_0041_b.JPG" is skipped because '_' follows the number. The
            // extension plays no part, so all kinds share one numbering.
            if (std::sscanf(name.c_str(), "IMG_%u%n", &n, &used) == 1 && name[size_t(used)] == '.' && n >= next &&
                n < 99999999) {
                next = n + 1;
            }
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt, ++next) {
        char name[64];
        // The number is padded to at least four digits: 7 gives IMG_0007, and 12345 keeps its
        // five.
        std::snprintf(name, sizeof name, "IMG_%04u.%s", next, extension.c_str());
        const std::string full = folder_ + "/" + name;
        // Cleared so that a value left by an earlier call is not reported as the cause of this
        // failure.
        errno = 0;
        const int rc = Util_WriteNewFileAtomic(full.c_str(), bytes.data(), bytes.length(), 0600);
        if (rc == 0) {
            return std::string(name);
        }
        // Only a taken name is tried again, with the next number. Any other failure ends the save
        // at once.
        if (rc == VPL_ERR_EXIST) {
            continue;
        }
        const int errnum = errno != 0 ? errno : EIO;
        setError(error, Error::posix(errnum, full));
        return std::nullopt;
    }
    // A hundred names in a row were taken; the error names the folder, as no single file is to
    // blame.
    setError(error, Error::posix(EEXIST, folder_));
    return std::nullopt;
}

} // namespace fw::assets::detail
