// The photo and album model every screen reads. A photo wraps a camera-roll
// asset, or an engine media item read from the photo catalogue, or fields
// copied from a catalogue row of a shared photo; most of its fields are
// derived on their first read from whichever it holds and then kept (a
// derivation that finds nothing stays empty and runs again at the next read).
// `type` and `mediaType` are derived again and stored at every read,
// `downloadStatus` and `rotation` derived at every read without storing.
//
// Photos are shared by the screens and the background queues, so each one
// derives and reads its fields under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_assets.h"
#include "fw_date.h"
#include "fw_ui_geometry.h"
#include "fw_url.h"
#include "vq_media_records.h"

// Source types.
enum : int32_t {
    VQLSourceTypeCameraRoll = 0,
    VQLSourceTypeCloud = 1,
    VQLSourceTypeVistrel = 2,
    VQLSourceTypeSWM = 3,
    VQLSourceTypeSBM = 4,
};

// Photo types.
enum : int32_t {
    VQLPhotoTypeUndefined = 0,
    VQLPhotoTypeAssetsPhoto = 1,
    VQLPhotoTypeAssetsVideo = 2,
    VQLPhotoTypeCloudPhoto = 3,
    VQLPhotoTypeCloudVideo = 4,
    VQLPhotoTypeVistrel = 5,
};

// Media types.
enum : int32_t {
    VQLMediaTypeVideo = 0,
    VQLMediaTypePhoto = 1,
    VQLMediaTypeMultiAngle = 2,
    VQLMediaTypeFreeFocus = 3,
    VQLMediaTypeSoundPhoto = 4,
};

class VQLPhoto;
using VQLPhotoPtr = std::shared_ptr<VQLPhoto>;

class VQLPhoto {
public:
    using Text = std::optional<std::string>;
    using OptURL = std::optional<fw::URL>;

    VQLPhoto() = default;
    VQLPhoto(const VQLPhoto&) = delete;
    VQLPhoto& operator=(const VQLPhoto&) = delete;

    static VQLPhotoPtr init() { return std::make_shared<VQLPhoto>(); }
    static VQLPhotoPtr initWithImageURL(OptURL remoteURL, OptURL thumbnailURL = std::nullopt);

    // Where a photo without its own rotation finds the one the user saved
    // for it (the photo store answers by object id; 0 when none is saved).
    static void setSavedRotationLookup(std::function<int32_t(const std::string& objectID)> lookup);

    // Derived when empty.
    uint64_t fileSize();
    Text objectID();
    Text thumbnailObjectID();
    OptURL remoteURL();
    Text title();
    Text albumName();
    Text albumObjectId();
    std::optional<fw::Date> dateTime();
    OptURL thumbnailURL();
    Text fileFormat();
    Text dimensions();
    OptURL localURL();
    int32_t durationSec();
    Text compId();
    // Derived at every read.
    int32_t type();
    int32_t mediaType();
    int32_t downloadStatus();
    int32_t rotation();

    void setFileSize(uint64_t v);
    void setObjectID(Text v);
    void setThumbnailObjectID(Text v);
    void setType(int32_t v);
    void setRemoteURL(OptURL v);
    void setTitle(Text v);
    void setAlbumName(Text v);
    void setAlbumObjectId(Text v);
    void setDateTime(std::optional<fw::Date> v);
    void setThumbnailURL(OptURL v);
    void setFileFormat(Text v);
    void setDimensions(Text v);
    void setDownloadStatus(int32_t v);
    void setLocalURL(OptURL v);
    void setDurationSec(int32_t v);
    void setRotation(int32_t v);
    void setCompId(Text v);
    void setMediaType(int32_t v);

    // Plain stored fields.
    int32_t downloadProgress() const;
    void setDownloadProgress(int32_t v);
    int32_t sourceType() const;
    void setSourceType(int32_t v);
    int32_t albumItemCount() const;
    void setAlbumItemCount(int32_t v);
    int32_t albumTrackSize() const;
    void setAlbumTrackSize(int32_t v);
    std::optional<fw::Date> dateTimeUpdated() const;
    void setDateTimeUpdated(std::optional<fw::Date> v);
    fw::assets::AssetPtr asset() const;
    void setAsset(fw::assets::AssetPtr v);
    std::shared_ptr<VQPhoto> vqPhoto() const;
    void setVqPhoto(std::shared_ptr<VQPhoto> v);
    int32_t thumbnailIndex() const;
    void setThumbnailIndex(int32_t v);
    int32_t section() const;
    void setSection(int32_t v);
    int32_t index() const;
    void setIndex(int32_t v);
    Text vistrelTitle() const;
    void setVistrelTitle(Text v);
    Text shareAccount() const;
    void setShareAccount(Text v);
    Text sharesCloudObjId() const;
    void setSharesCloudObjId(Text v);
    Text sharesCloudAlbumId() const;
    void setSharesCloudAlbumId(Text v);
    Text shareFileName() const;
    void setShareFileName(Text v);
    bool isUnread() const;
    void setIsUnread(bool v);
    OptURL assetUrl() const;
    void setAssetUrl(OptURL v);
    Text vistrelThumbnailURL() const;
    void setVistrelThumbnailURL(Text v);
    Text vistrelFullResolutionURL() const;
    void setVistrelFullResolutionURL(Text v);
    Text vistrelLowResolutionURL() const;
    void setVistrelLowResolutionURL(Text v);
    Text recipientList() const;
    void setRecipientList(Text v);

    bool isVideo();
    bool isMPO();
    bool isSpeicalFormat();
    // The special format as the album share reports it: "MA", "FC", "PS" or "".
    std::string getExternalFormat();
    int32_t getPlayToOrientation();
    // Bytes downloaded so far, from the stored size and the progress.
    float downloadingFileFize();

    // Decided by this photo: a shared photo compares component ids, a
    // camera-roll photo its asset, any other its object id; so the answer
    // may differ when the two are swapped.
    bool isEqual(const VQLPhoto& other);
    // The object id or, failing that, the component id equals the text.
    bool isEqual(const std::string& text);

    // Derived values materialised, the engine item shared, the thumbnail id
    // left to derive again.
    VQLPhotoPtr copy();
    std::string describe();

private:
    mutable std::recursive_mutex mutex_;

    uint64_t fileSize_ = 0;
    int32_t downloadProgress_ = 0;
    Text objectID_;
    int32_t sourceType_ = 0;
    Text thumbnailObjectID_;
    int32_t type_ = 0;
    OptURL remoteURL_;
    Text title_;
    Text albumName_;
    Text albumObjectId_;
    std::optional<fw::Date> dateTime_;
    OptURL thumbnailURL_;
    Text fileFormat_;
    Text dimensions_;
    int32_t downloadStatus_ = 0;
    OptURL localURL_;
    int32_t durationSec_ = 0;
    int32_t rotation_ = 0;
    Text compId_;
    int32_t mediaType_ = 0;
    int32_t albumItemCount_ = 0;
    int32_t albumTrackSize_ = 0;
    std::optional<fw::Date> dateTimeUpdated_;
    fw::assets::AssetPtr asset_;
    std::shared_ptr<VQPhoto> vqPhoto_;
    int32_t thumbnailIndex_ = 0;
    int32_t section_ = 0;
    int32_t index_ = 0;
    Text vistrelTitle_;
    Text shareAccount_;
    Text sharesCloudObjId_;
    Text sharesCloudAlbumId_;
    Text shareFileName_;
    bool isUnread_ = false;
    OptURL assetUrl_;
    Text vistrelThumbnailURL_;
    Text vistrelFullResolutionURL_;
    Text vistrelLowResolutionURL_;
    Text recipientList_;
};

// Album types.
enum : int32_t {
    AlbumTypeALAssetsGroup = 0,
    AlbumTypeALAssetsAll = 1,
    AlbumTypeCloud = 2,
    AlbumTypePhotoLibrary = 3,
    AlbumTypeVistrel = 4,
    AlbumTypeEvents = 5,
    AlbumTypeShareWithMe = 6,
    AlbumTypeShareByMe = 7,
    AlbumTypeUndefined = 8,
};

class VQLAlbum;
using VQLAlbumPtr = std::shared_ptr<VQLAlbum>;

// An album of any kind: plain fields; the name is read decoded.
class VQLAlbum {
public:
    using Text = std::optional<std::string>;

    virtual ~VQLAlbum() = default;

    // The delivered name with its percent escapes decoded, at every read.
    Text albumName() const;
    void setAlbumName(Text v) { albumName_ = std::move(v); }

    Text id;
    // The album's identity.
    Text collectionID;
    int32_t albumType = 0;
    int32_t itemCount = 0;
    int64_t itemTotalSize = 0;
    Text dateAndTime;
    std::optional<fw::URL> thumbnailURL;
    fw::assets::GroupPtr alassetsGroup;
    int32_t videoCount = 0;
    int32_t photoCount = 0;
    int32_t mpoCount = 0;
    std::shared_ptr<fw::ui::Image> posterImage;
    Text albumThumbnailObjectId;
    int32_t albumThumbnailOrientation = 0;
    std::vector<VQLPhotoPtr> photos;
    int32_t photoDownloadCount = 0;
    int32_t videoDownloadCount = 0;
    int32_t downloadCount = 0;
    int32_t downloadingCount = 0;
    Text shareAccount;
    std::vector<std::string> recipientList;
    int32_t unreadCount = 0;

    // Same collection id; an album without one equals none, itself included.
    bool isEqual(const VQLAlbum& other) const;
    // The identity, counts and thumbnail; not the photos, the share's
    // account and recipients, nor the MPO and per-kind download counts.
    virtual VQLAlbumPtr copy() const;
    std::string describe() const;

protected:
    virtual std::string className() const { return "VQLAlbum"; }
    // Fills a new album of the receiver's class.
    void copyInto(VQLAlbum& album) const;

private:
    Text albumName_;
};
