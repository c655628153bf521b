// The device's photo library, kept as a folder: its own files are the saved
// photos, each subfolder one level down an album, every file an asset with a
// stable URL. Enumerations work on the folder as it was when they began;
// rescans compare the folder with what was seen last and announce changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw_dispatch.h"
#include "fw_foundation.h"
#include "fw_ui_geometry.h"

namespace fw::assets {

// Group types, as bits.
inline constexpr uint32_t kGroupLibrary = 1;
inline constexpr uint32_t kGroupAlbum = 2;
inline constexpr uint32_t kGroupSavedPhotos = 16;
inline constexpr uint32_t kGroupAll = 0xFFFFFFFFu;

inline constexpr const char* kSavedPhotosGroupName = "Camera Roll";

// Posted after a rescan found the folder changed, once for each live
// library object, with that library as the object. The four keys hold
// arrays of URLs (each URL once); above kMaxChangesWithUserInfo changed
// assets the notification carries no user information at all, which tells
// observers to reload everything.
inline constexpr const char* AssetsLibraryChangedNotification = "ALAssetsLibraryChangedNotification";
inline constexpr const char* UpdatedAssetsKey = "ALAssetLibraryUpdatedAssetsKey";
inline constexpr const char* UpdatedAssetGroupsKey = "ALAssetLibraryUpdatedAssetGroupsKey";
inline constexpr const char* InsertedAssetGroupsKey = "ALAssetLibraryInsertedAssetGroupsKey";
inline constexpr const char* DeletedAssetGroupsKey = "ALAssetLibraryDeletedAssetGroupsKey";
inline constexpr size_t kMaxChangesWithUserInfo = 1000;

inline constexpr const char* kErrorDomain = "fw.assets";
inline constexpr int64_t kErrorAccessDenied = -1;
inline constexpr int64_t kErrorAccessRestricted = -2;
inline constexpr int64_t kErrorUnavailable = -3;
inline constexpr const char* kLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";

enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

enum class AssetType { photo, video, other };
enum class AssetsFilter { allPhotos, allVideos, allAssets };

struct EnumerationOptions {
    // Newest first.
    bool reverse = false;
};

// The index handed with the final call of an enumeration.
inline constexpr size_t kNotFound = SIZE_MAX;

class Asset;
class Group;
class PhotoLibrary;
using AssetPtr = std::shared_ptr<const Asset>;
using GroupPtr = std::shared_ptr<Group>;

namespace detail {
struct AssetRecord;
struct GroupRecord;
struct Snapshot;
class Store;
} // namespace detail

// How an asset's file is read: its bytes, and its pictures decoded on demand.
class Representation {
public:
    uint64_t size() const;
    // Copies at most `length` bytes from `offset` into buffer: the count,
    // 0 at the end, or 0 with the error set once the file is gone or is no
    // longer the one the asset names.
    size_t getBytes(uint8_t* buffer, uint64_t offset, size_t length, ErrorPtr* error = nullptr) const;
    const URL& url() const;
    // The file's own name.
    std::string filename() const;
    double scale() const { return 1.0; }
    // As an image orientation, 0-7 (up, down, left, right, then mirrored).
    int orientation() const;
    // Pixels as stored, before any turn.
    ui::Size dimensions() const;
    // The picture's properties (sizes, orientation, {Exif}, {TIFF}); empty
    // for a file that is no picture.
    Dictionary metadata() const;
    // As stored: the caller applies orientation().
    std::optional<ui::Image> fullResolutionImage() const;
    // The long side 1280 pixels (never enlarged), upright.
    std::optional<ui::Image> fullScreenImage() const;

private:
    friend class Asset;
    Representation(std::shared_ptr<const detail::AssetRecord> record, std::shared_ptr<detail::Store> store)
        : record_(std::move(record)), store_(std::move(store))
    {
    }
    std::shared_ptr<const detail::AssetRecord> record_;
    std::shared_ptr<detail::Store> store_;
};

class Asset {
public:
    AssetType type() const;
    // The EXIF capture time when it is a real date, else the file's
    // modification time.
    Date date() const;
    // Seconds, for movies whose header tells; 0 otherwise.
    double duration() const;
    // As an image orientation, 0-7.
    int orientation() const;
    ui::Size dimensions() const;
    const URL& url() const;
    // Square, 150 pixels, upright; none for a file that is no picture.
    std::optional<ui::Image> thumbnail() const;
    // The long side 256 pixels, upright.
    std::optional<ui::Image> aspectRatioThumbnail() const;
    Representation defaultRepresentation() const;

    bool operator==(const Asset& other) const;

    // Made by the library only; public for make_shared.
    Asset(std::shared_ptr<const detail::AssetRecord> record, std::shared_ptr<detail::Store> store)
        : record_(std::move(record)), store_(std::move(store))
    {
    }

private:
    std::shared_ptr<const detail::AssetRecord> record_;
    std::shared_ptr<detail::Store> store_;
};

// One group of the folder as it was when the group was delivered.
class Group {
public:
    using AssetBlock = std::function<void(const AssetPtr& asset, size_t index, bool* stop)>;

    const std::string& name() const;
    uint32_t type() const;
    const std::string& persistentID() const;
    const URL& url() const;
    size_t numberOfAssets() const;
    // The newest asset's square thumbnail (under the filter).
    std::optional<ui::Image> posterImage() const;
    void setAssetsFilter(AssetsFilter filter);
    // On the calling thread, in library order (date ascending, then file
    // name; reverse: newest first), then once more without an asset.
    void enumerateAssets(EnumerationOptions options, const AssetBlock& block) const;

    // Made by the library only; public for make_shared.
    Group(std::shared_ptr<const detail::GroupRecord> record, std::shared_ptr<const detail::Snapshot> snapshot,
          std::shared_ptr<detail::Store> store);

private:
    std::vector<std::shared_ptr<const detail::AssetRecord>> filtered() const;

    std::shared_ptr<const detail::GroupRecord> record_;
    std::shared_ptr<const detail::Snapshot> snapshot_;
    std::shared_ptr<detail::Store> store_;
    mutable std::mutex mutex_;
    AssetsFilter filter_ = AssetsFilter::allAssets; // guarded by mutex_
};

// The library of the folder named by the setting ZAZ_PHOTO_LIBRARY (default
// "<application root>/PhotoLibrary", made 0700). Every object of one folder
// shares one scanner: its serial queue "fw.assets.scan", its last view of
// the folder, the index of asset ids beside the preferences, and a watch on
// the folder (changes rescan after a second of quiet on the platform clock;
// so does the application becoming active).
class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
public:
    using GroupBlock = std::function<void(const GroupPtr& group, bool* stop)>;
    using FailureBlock = std::function<void(const ErrorPtr& error)>;
    using AssetResultBlock = std::function<void(const AssetPtr& asset)>;
    using WriteCompletion = std::function<void(const std::optional<URL>& url, const ErrorPtr& error)>;

    static std::shared_ptr<PhotoLibrary> create();
    ~PhotoLibrary();
    PhotoLibrary(const PhotoLibrary&) = delete;
    PhotoLibrary& operator=(const PhotoLibrary&) = delete;

    // From the setting ZAZ_PHOTO_ACCESS ("authorized" by default, "denied",
    // "restricted", "notDetermined"); not determined turns into the answer
    // of ZAZ_PHOTO_ACCESS_ANSWER (default authorized) at the first access.
    static AuthorizationStatus authorizationStatus();
    // None: back to the setting (and to not asked yet).
    static void setAuthorizationStatusForTesting(std::optional<AuthorizationStatus> status);
    static std::string folderPath();

    // Returns at once. Each group of the types, then once without a group,
    // on the delivery queue; refused access or a folder that cannot be read
    // calls failure there instead.
    void enumerateGroups(uint32_t types, GroupBlock block, FailureBlock failure);
    // The asset, or none for an unknown or vanished one, on the delivery
    // queue.
    void assetForURL(const URL& url, AssetResultBlock result, FailureBlock failure);
    // Saves a new file into the saved photos under a name of its own
    // (IMG_<n>.JPG), whole or not at all, mode 0600, then rescans; the
    // completion gets the new asset's URL or an error, on the delivery queue.
    void writeImageToSavedPhotosAlbum(const std::optional<ui::Image>& image, const Dictionary& metadata,
                                      WriteCompletion completion);
    void writeImageDataToSavedPhotosAlbum(const Data& data, const Dictionary& metadata, WriteCompletion completion);
    // Compares the folder with the last view on the scan queue and posts the
    // change notification when it differs; `done` runs on the scan queue
    // after that.
    void rescan(std::function<void()> done = nullptr);

    // Where answers go (default: the main queue); none puts the default back.
    static void setDeliveryQueueForTesting(std::optional<dispatch::Queue> queue);
    // Thumbnails and full-screen pictures decoded from the photos' files
    // since the process began (a kept thumbnail read back is no decode).
    static uint64_t picturesDecodedForTesting();
    // Removes every kept thumbnail of the current folder, as on a device
    // that never showed its photos.
    static void forgetKeptThumbnailsForTesting();
    // While set, no answer is delivered at all.
    static void setNeverAnswersForTesting(bool never);
    // Forgets the scanner (its view, watch and queue), the answers of the
    // access question and the test switches.
    static void resetForTesting();

    // Made by create() only; public for make_shared.
    explicit PhotoLibrary(std::shared_ptr<detail::Store> store);

private:
    std::shared_ptr<detail::Store> store_;
};

} // namespace fw::assets
