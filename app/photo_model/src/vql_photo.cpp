/*
 * Answers questions about one photo from values set by hand, an engine record (vqPhoto_) or a
 * device asset (asset_), in that order for most getters. A missing value is usually worked out on
 * the first read and kept in its field. The getters build on each other: fileFormat() decides
 * isVideo(), which feeds mediaType() and, when there is no asset, type(); type() then steers
 * localURL(), rotation() and downloadStatus(). Each photo guards its fields with its own recursive
 * mutex, while the saved-rotation lookup is shared by all photos under a separate one. The albums
 * at the end are plain values that take no lock here.
 */
#include "vql_photo.h"

#include <cstdio>

#include "fw_format.h"
#include "photo_codes.h"
#include "vq_file_format.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Guards the one lookup shared by all photos, which a photo's own mutex could not do. Being a
// function-local static, it is built on first use, so it is ready even if called while other
// globals are still being set up.
std::mutex& lookupMutex() {
    static std::mutex m;
    return m;
}

std::function<int32_t(const std::string&)>& lookupSlot() {
    static std::function<int32_t(const std::string&)> lookup;
    return lookup;
}

// The stored text with its percent escapes decoded; a text whose escapes
// are broken stays as it is.
std::optional<std::string> decoded(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto out = fw::percentDecode(*text);
    return out ? out : text;
}

// The pointer is borrowed from the argument, so the caller must keep the text in a named variable
// for as long as the pointer is used.
const char* orNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// The engine's dates spell yyyyMMddHHmmss in decimal digits, in the
// device's zone; the parser is made on the first read that needs it.
std::optional<fw::Date> engineDate(uint64_t value) {
    // The number's digits are read as text: 20240131235959 becomes "20240131235959", which is 31
    // January 2024, 23:59:59. The formatter is static, so one instance serves every photo.
    static const fw::DateFormatter formatter("yyyyMMddHHmmss");
    return formatter.fromString(std::to_string(value));
}

// Takes what follows the last dot, with its case kept: "a.b.JPG" gives "JPG". Both "name" and
// "name." give an empty string, which fileFormat() treats as no format.
std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace

// URLs given here win over the engine record. One passed as none is still filled from the record
// on the first read, if a record is set.
VQLPhotoPtr VQLPhoto::initWithImageURL(OptURL remoteURL, OptURL thumbnailURL) {
    auto photo = init();
    photo->remoteURL_ = std::move(remoteURL);
    photo->thumbnailURL_ = std::move(thumbnailURL);
    return photo;
}

// Replaces the lookup for every photo at once; an empty function makes rotation() fall back to 0.
// Since rotation() calls a copy, a call already under way may still be running the old lookup
// after this returns.
void VQLPhoto::setSavedRotationLookup(std::function<int32_t(const std::string&)> lookup) {
    std::lock_guard<std::mutex> lock(lookupMutex());
    lookupSlot() = std::move(lookup);
}

uint64_t VQLPhoto::fileSize() {
    Lock lock(mutex_);
    // Zero stands for "not known yet", so a source that reports 0 bytes is asked again on each
    // read.
    if (fileSize_ == 0) {
        if (vqPhoto_ && vqPhoto_->fileSize) {
            fileSize_ = *vqPhoto_->fileSize;
        } else if (asset_) {
            fileSize_ = asset_->defaultRepresentation().size();
        }
    }
    return fileSize_;
}

VQLPhoto::Text VQLPhoto::objectID() {
    Lock lock(mutex_);
    if (!objectID_) {
        // A record settles the matter by itself: its id, or its compId when it has no id. If it
        // has neither, the result stays empty and the asset is not tried.
        if (vqPhoto_) {
            objectID_ = vqPhoto_->id ? vqPhoto_->id : vqPhoto_->compId;
        } else if (sourceType_ == VQLSourceTypeSWM || sourceType_ == VQLSourceTypeSBM) {
            objectID_ = compId_;
        } else if (asset_) {
            objectID_ = asset_->defaultRepresentation().url().absoluteString();
        }
    }
    return objectID_;
}

VQLPhoto::Text VQLPhoto::thumbnailObjectID() {
    Lock lock(mutex_);
    if (!thumbnailObjectID_) {
        if (vqPhoto_) {
            // Vistrel photos build the thumbnail ID from compId, others from id, and here one does
            // not stand in for the other. Without the chosen ID the field stays empty and is tried
            // again on the next read.
            const Text& id = sourceType_ == VQLSourceTypeVistrel ? vqPhoto_->compId : vqPhoto_->id;
            if (id) {
                thumbnailObjectID_ = photo_codes::getThumbnailObjectId(*id);
            }
        } else if (sourceType_ == VQLSourceTypeSWM || sourceType_ == VQLSourceTypeSBM) {
            if (compId_) {
                thumbnailObjectID_ = photo_codes::getThumbnailObjectId(*compId_);
            }
        } else if (asset_) {
            // An asset has no separate thumbnail ID, so this is the same URL text that objectID()
            // gives for it.
            thumbnailObjectID_ = asset_->defaultRepresentation().url().absoluteString();
        }
    }
    return thumbnailObjectID_;
}

int32_t VQLPhoto::type() {
    Lock lock(mutex_);
    // Nothing here works out the Vistrel type, so it has to be set, and this early return is what
    // keeps it. Any other type is computed afresh on each call, which overwrites a value given to
    // setType().
    if (type_ == VQLPhotoTypeVistrel) {
        return type_;
    }
    if (asset_) {
        switch (asset_->type()) {
        case fw::assets::AssetType::photo:
            type_ = VQLPhotoTypeAssetsPhoto;
            break;
        case fw::assets::AssetType::video:
            type_ = VQLPhotoTypeAssetsVideo;
            break;
        default:
            type_ = VQLPhotoTypeUndefined;
        }
    } else {
        // Without an asset the file format decides. isVideo() goes through fileFormat(), which
        // locks the same mutex again; this works only because the mutex is recursive.
        type_ = isVideo() ? VQLPhotoTypeCloudVideo : VQLPhotoTypeCloudPhoto;
    }
    return type_;
}

VQLPhoto::OptURL VQLPhoto::remoteURL() {
    Lock lock(mutex_);
    // A URL set by hand is returned as it is; only one taken from the record goes through the
    // encoding step. The result is cached, so a record set later does not change it.
    if (!remoteURL_ && vqPhoto_) {
        remoteURL_ = photo_codes::getEncodingURL(vqPhoto_->url);
    }
    return remoteURL_;
}

VQLPhoto::OptURL VQLPhoto::thumbnailURL() {
    Lock lock(mutex_);
    if (!thumbnailURL_ && vqPhoto_) {
        thumbnailURL_ = photo_codes::getEncodingURL(vqPhoto_->thumbnailUrl);
    }
    return thumbnailURL_;
}

VQLPhoto::Text VQLPhoto::title() {
    Lock lock(mutex_);
    if (title_) {
        if (sourceType_ == VQLSourceTypeSWM || sourceType_ == VQLSourceTypeSBM) {
            title_ = decoded(title_);
        }
        return title_;
    }
    if (vqPhoto_ && vqPhoto_->title) {
        title_ = vqPhoto_->title;
    } else if (asset_) {
        // An empty file name is not stored, so the title stays none instead of becoming an empty
        // string.
        std::string name = asset_->defaultRepresentation().filename();
        if (!name.empty()) {
            title_ = name;
        }
    }
    return title_;
}

VQLPhoto::Text VQLPhoto::albumName() {
    Lock lock(mutex_);
    if (!albumName_ && vqPhoto_) {
        albumName_ = vqPhoto_->albumName;
    }
    // The field keeps its text as stored and only the returned copy is decoded, so repeated reads
    // do not decode the same text twice.
    return decoded(albumName_);
}

VQLPhoto::Text VQLPhoto::albumObjectId() {
    Lock lock(mutex_);
    if (!albumObjectId_ && vqPhoto_) {
        albumObjectId_ = vqPhoto_->collection_id;
    }
    return albumObjectId_;
}

std::optional<fw::Date> VQLPhoto::dateTime() {
    Lock lock(mutex_);
    if (!dateTime_) {
        // When a record is present its date is the only one used: if it does not parse, the
        // asset's date is not tried, and the next read parses it again.
        if (vqPhoto_) {
            dateTime_ = engineDate(vqPhoto_->dateTime);
        } else if (asset_) {
            dateTime_ = asset_->date();
        }
    }
    return dateTime_;
}

VQLPhoto::Text VQLPhoto::fileFormat() {
    Lock lock(mutex_);
    if (!fileFormat_) {
        if (vqPhoto_ && vqPhoto_->fileFormat) {
            fileFormat_ = vqPhoto_->fileFormat;
        } else if (asset_) {
            // A record without a format falls through to the asset's file name. The result matters
            // beyond display, because isVideo() and isMPO() both judge by it.
            std::string ext = extensionOf(asset_->defaultRepresentation().filename());
            if (!ext.empty()) {
                fileFormat_ = ext;
            }
        }
    }
    return fileFormat_;
}

VQLPhoto::Text VQLPhoto::dimensions() {
    Lock lock(mutex_);
    if (!dimensions_) {
        if (vqPhoto_ && vqPhoto_->dimension) {
            dimensions_ = vqPhoto_->dimension;
        } else if (asset_) {
            // Builds text such as "4000 x 3000", width first and without decimals. snprintf cuts
            // off anything beyond the buffer, so a huge size shortens the text but does not
            // overrun it.
            fw::ui::Size size = asset_->defaultRepresentation().dimensions();
            char text[64];
            std::snprintf(text, sizeof text, "%.0f x %.0f", size.width, size.height);
            dimensions_ = std::string(text);
        }
    }
    return dimensions_;
}

VQLPhoto::OptURL VQLPhoto::localURL() {
    Lock lock(mutex_);
    if (!localURL_) {
        // type() is called with the lock already held, which the recursive mutex allows. Cloud
        // photos and videos match neither branch, so they have a local URL only if one was set.
        int32_t t = type();
        if ((t == VQLPhotoTypeAssetsPhoto || t == VQLPhotoTypeAssetsVideo) && asset_) {
            localURL_ = asset_->defaultRepresentation().url();
        } else if (t == VQLPhotoTypeVistrel && vqPhoto_) {
            // For a Vistrel photo the record's url field is turned into a file URL; remoteURL()
            // encodes the same field for its own use.
            localURL_ = photo_codes::getFileURL(vqPhoto_->url);
        }
    }
    return localURL_;
}

int32_t VQLPhoto::durationSec() {
    Lock lock(mutex_);
    if (durationSec_ == 0 && asset_ && type() == VQLPhotoTypeAssetsVideo) {
        // The cast drops any part of a second, so 12.9 would become 12. A clip shorter than one
        // second gives 0, which counts as unset and is read from the asset again next time.
        durationSec_ = static_cast<int32_t>(asset_->duration());
    }
    return durationSec_;
}

VQLPhoto::Text VQLPhoto::compId() {
    Lock lock(mutex_);
    if (!compId_ && vqPhoto_) {
        compId_ = vqPhoto_->compId;
    }
    return compId_;
}

int32_t VQLPhoto::mediaType() {
    Lock lock(mutex_);
    // The video test comes first, so a video stays a video whatever special format flag its record
    // carries. With no video and no record, the value last set is returned.
    if (isVideo()) {
        mediaType_ = VQLMediaTypeVideo;
    } else if (vqPhoto_) {
        switch (vqPhoto_->specialFormatFlag) {
        case 2:
            mediaType_ = VQLMediaTypeFreeFocus;
            break;
        case 4:
            mediaType_ = VQLMediaTypeMultiAngle;
            break;
        case 1:
            mediaType_ = VQLMediaTypeSoundPhoto;
            break;
        // Any flag not listed above, zero included, counts as an ordinary photo.
        default:
            mediaType_ = VQLMediaTypePhoto;
        }
    }
    return mediaType_;
}

int32_t VQLPhoto::downloadStatus() {
    Lock lock(mutex_);
    int32_t t = type();
    // Photos and videos on the device report status 3 whatever was stored. The stored field is
    // left alone and shows through again if the type changes.
    return t == VQLPhotoTypeAssetsPhoto || t == VQLPhotoTypeAssetsVideo ? 3 : downloadStatus_;
}

// Tries the stored value, then the record's orientation, then the shared lookup. Do not call this
// from a method that holds the photo's lock: the mutex is recursive, so the inner release would
// not free it, and the lookup would run with the photo still locked. copy() and describe() hold no
// lock for this reason to matter.
int32_t VQLPhoto::rotation() {
    Text id;
    {
        Lock lock(mutex_);
        // Zero means both "no rotation" and "not set", so setting 0 does not stop the search
        // below.
        if (rotation_ != 0) {
            return rotation_;
        }
        int32_t t = type();
        // A cloud photo is settled by its record alone and gives 0 when no orientation is known.
        // Cloud videos and device assets go on to the lookup by object ID.
        if (t == VQLPhotoTypeCloudPhoto) {
            return vqPhoto_ && vqPhoto_->orientation
                       ? photo_codes::getCloudImageOrientation(static_cast<int32_t>(*vqPhoto_->orientation))
                       : 0;
        }
        if (t == VQLPhotoTypeVistrel) {
            return 0;
        }
        id = objectID();
    }
    // Asked outside the photo's lock: the store reads photos under its own.
    if (!id) {
        return 0;
    }
    std::function<int32_t(const std::string&)> lookup;
    {
        // Only the copy is made under this lock. The call itself comes after the release, so a
        // slow lookup does not block other photos, and one that installs a new lookup does not
        // deadlock.
        std::lock_guard<std::mutex> lock(lookupMutex());
        lookup = lookupSlot();
    }
    return lookup ? lookup(*id) : 0;
}

// A setter stores its value and nothing more: fields already derived from an old record or asset
// are not cleared. Set the record, asset and source type before the first read of anything that
// depends on them.
#define VQL_SETTER(Name, field, T)                                                                                   \
    void VQLPhoto::Name(T v) {                                                                                         \
        Lock lock(mutex_);                                                                                             \
        field = std::move(v);                                                                                          \
    }
// For fields that are never derived: the getter returns a copy made under the lock, so the
// caller's value does not change with later writes.
#define VQL_STORED(Getter, Setter, field, T)                                                                         \
    T VQLPhoto::Getter() const {                                                                                       \
        Lock lock(mutex_);                                                                                             \
        return field;                                                                                                  \
    }                                                                                                                  \
    VQL_SETTER(Setter, field, T)

// These fields have hand-written getters above. Where such a getter fills an empty field, setting
// none, or 0 for the size, duration and rotation, makes it work the value out again.
VQL_SETTER(setFileSize, fileSize_, uint64_t)
VQL_SETTER(setObjectID, objectID_, VQLPhoto::Text)
VQL_SETTER(setThumbnailObjectID, thumbnailObjectID_, VQLPhoto::Text)
VQL_SETTER(setType, type_, int32_t)
VQL_SETTER(setRemoteURL, remoteURL_, VQLPhoto::OptURL)
VQL_SETTER(setTitle, title_, VQLPhoto::Text)
VQL_SETTER(setAlbumName, albumName_, VQLPhoto::Text)
VQL_SETTER(setAlbumObjectId, albumObjectId_, VQLPhoto::Text)
VQL_SETTER(setDateTime, dateTime_, std::optional<fw::Date>)
VQL_SETTER(setThumbnailURL, thumbnailURL_, VQLPhoto::OptURL)
VQL_SETTER(setFileFormat, fileFormat_, VQLPhoto::Text)
VQL_SETTER(setDimensions, dimensions_, VQLPhoto::Text)
VQL_SETTER(setDownloadStatus, downloadStatus_, int32_t)
VQL_SETTER(setLocalURL, localURL_, VQLPhoto::OptURL)
VQL_SETTER(setDurationSec, durationSec_, int32_t)
VQL_SETTER(setRotation, rotation_, int32_t)
VQL_SETTER(setCompId, compId_, VQLPhoto::Text)
VQL_SETTER(setMediaType, mediaType_, int32_t)

VQL_STORED(downloadProgress, setDownloadProgress, downloadProgress_, int32_t)
VQL_STORED(sourceType, setSourceType, sourceType_, int32_t)
VQL_STORED(albumItemCount, setAlbumItemCount, albumItemCount_, int32_t)
VQL_STORED(albumTrackSize, setAlbumTrackSize, albumTrackSize_, int32_t)
VQL_STORED(dateTimeUpdated, setDateTimeUpdated, dateTimeUpdated_, std::optional<fw::Date>)
VQL_STORED(asset, setAsset, asset_, fw::assets::AssetPtr)
VQL_STORED(vqPhoto, setVqPhoto, vqPhoto_, std::shared_ptr<VQPhoto>)
VQL_STORED(thumbnailIndex, setThumbnailIndex, thumbnailIndex_, int32_t)
VQL_STORED(section, setSection, section_, int32_t)
VQL_STORED(index, setIndex, index_, int32_t)
VQL_STORED(vistrelTitle, setVistrelTitle, vistrelTitle_, VQLPhoto::Text)
VQL_STORED(shareAccount, setShareAccount, shareAccount_, VQLPhoto::Text)
VQL_STORED(sharesCloudObjId, setSharesCloudObjId, sharesCloudObjId_, VQLPhoto::Text)
VQL_STORED(sharesCloudAlbumId, setSharesCloudAlbumId, sharesCloudAlbumId_, VQLPhoto::Text)
VQL_STORED(shareFileName, setShareFileName, shareFileName_, VQLPhoto::Text)
VQL_STORED(isUnread, setIsUnread, isUnread_, bool)
VQL_STORED(assetUrl, setAssetUrl, assetUrl_, VQLPhoto::OptURL)
VQL_STORED(vistrelThumbnailURL, setVistrelThumbnailURL, vistrelThumbnailURL_, VQLPhoto::Text)
VQL_STORED(vistrelFullResolutionURL, setVistrelFullResolutionURL, vistrelFullResolutionURL_, VQLPhoto::Text)
VQL_STORED(vistrelLowResolutionURL, setVistrelLowResolutionURL, vistrelLowResolutionURL_, VQLPhoto::Text)
VQL_STORED(recipientList, setRecipientList, recipientList_, VQLPhoto::Text)

#undef VQL_STORED
#undef VQL_SETTER

bool VQLPhoto::isVideo() {
    // Anything the format table does not accept as a photo counts as a video, so the answer is
    // only as good as the format text.
    return !VQFileFormat::isPhotoForFormat(fileFormat());
}

bool VQLPhoto::isMPO() {
    Text format = fileFormat();
    // The length is tested first, so longer names are rejected without being scanned. Only a to z
    // are raised, independent of locale: "mpo" and "Mpo" both match.
    if (!format || format->size() != 3) {
        return false;
    }
    std::string upper;
    for (char c : *format) {
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return upper == "MPO";
}

bool VQLPhoto::isSpeicalFormat() {
    // isMPO() is tested separately because it looks at the file format, while mediaType() looks at
    // the record's flag. An MPO file can be special here and still get an empty
    // getExternalFormat().
    int32_t media = mediaType();
    return media == VQLMediaTypeMultiAngle || media == VQLMediaTypeFreeFocus || media == VQLMediaTypeSoundPhoto ||
           isMPO();
}

std::string VQLPhoto::getExternalFormat() {
    switch (mediaType()) {
    case VQLMediaTypeMultiAngle:
        return "MA";
    case VQLMediaTypeFreeFocus:
        return "FC";
    case VQLMediaTypeSoundPhoto:
        return "PS";
    default:
        return "";
    }
}

int32_t VQLPhoto::getPlayToOrientation() {
    Lock lock(mutex_);
    // Uses only the record's orientation. Unlike rotation(), it ignores a value set by hand and
    // does not ask the lookup.
    if (!vqPhoto_ || !vqPhoto_->orientation) {
        return 0;
    }
    return photo_codes::getOrientationForPlayto(static_cast<int32_t>(*vqPhoto_->orientation));
}

float VQLPhoto::downloadingFileFize() {
    Lock lock(mutex_);
    // Bytes received so far, from a progress in percent: 2,000,000 bytes at 25 gives 500,000. It
    // reads the stored size directly, so the result is 0 until fileSize() has been read or set. A
    // float holds about seven digits, so large sizes are approximate.
    return static_cast<float>(fileSize_) * static_cast<float>(downloadProgress_) / 100.0f;
}

bool VQLPhoto::isEqual(const VQLPhoto& other) {
    // The getters are not const because they fill cached fields, so comparing may also fill the
    // other photo's. Each getter releases its lock before the next one starts; the two photos are
    // never locked together here, and opposite comparisons on two threads cannot deadlock.
    VQLPhoto& peer = const_cast<VQLPhoto&>(other);
    int32_t source = sourceType();
    if (source == VQLSourceTypeSWM || source == VQLSourceTypeSBM) {
        Text mine = compId();
        return mine && mine == peer.compId();
    }
    // This photo's source type and asset choose the rule; the other photo only has to match under
    // it. A missing ID equals nothing, so a photo without one is not even equal to itself.
    if (auto mine = asset()) {
        auto theirs = peer.asset();
        return theirs && *mine == *theirs;
    }
    Text mine = objectID();
    return mine && mine == peer.objectID();
}

bool VQLPhoto::isEqual(const std::string& text) {
    // Either identifier may match, so a caller can pass an object ID or a compId without saying
    // which.
    Text id = objectID();
    if (id && *id == text) {
        return true;
    }
    Text comp = compId();
    return comp && *comp == text;
}

// Reads through the getters, so missing values are derived now and stored in the copy as if set by
// hand. Each getter locks on its own, so a change on another thread may land between two fields.
// The copy shares the same engine record and does not duplicate it.
VQLPhotoPtr VQLPhoto::copy() {
    auto c = init();
    c->setObjectID(objectID());
    c->setType(type());
    c->setRemoteURL(remoteURL());
    c->setTitle(title());
    c->setAlbumName(albumName());
    c->setAlbumObjectId(albumObjectId());
    c->setDateTime(dateTime());
    c->setSourceType(sourceType());
    c->setMediaType(mediaType());
    c->setAsset(asset());
    c->setVqPhoto(vqPhoto());
    c->setThumbnailURL(thumbnailURL());
    c->setAlbumItemCount(albumItemCount());
    c->setAlbumTrackSize(albumTrackSize());
    c->setFileSize(fileSize());
    c->setFileFormat(fileFormat());
    c->setDateTimeUpdated(dateTimeUpdated());
    c->setDimensions(dimensions());
    c->setDurationSec(durationSec());
    c->setDownloadStatus(downloadStatus());
    c->setLocalURL(localURL());
    // This may run the shared lookup, so a saved rotation is fixed in the copy unless it is 0, in
    // which case the copy asks again.
    c->setRotation(rotation());
    c->setDownloadProgress(downloadProgress());
    c->setThumbnailIndex(thumbnailIndex());
    c->setSection(section());
    c->setIndex(index());
    c->setCompId(compId());
    c->setVistrelTitle(vistrelTitle());
    c->setAssetUrl(assetUrl());
    c->setVistrelThumbnailURL(vistrelThumbnailURL());
    c->setVistrelFullResolutionURL(vistrelFullResolutionURL());
    c->setVistrelLowResolutionURL(vistrelLowResolutionURL());
    c->setShareAccount(shareAccount());
    c->setSharesCloudObjId(sharesCloudObjId());
    c->setSharesCloudAlbumId(sharesCloudAlbumId());
    c->setRecipientList(recipientList());
    c->setShareFileName(shareFileName());
    c->setIsUnread(isUnread());
    return c;
}

namespace {

const char* sourceTypeName(int32_t code) {
    static const char* const kNames[] = {"VQLSourceTypeCameraRoll", "VQLSourceTypeCloud", "VQLSourceTypeVistrel",
                                         "VQLSourceTypeSWM", "VQLSourceTypeSBM"};
    // The names are indexed by code, so their order must follow the VQLSourceType values. An
    // unknown code gives null here, whereas typeName() answers "Undefined".
    return code >= 0 && code <= 4 ? kNames[code] : nullptr;
}

const char* typeName(int32_t code) {
    static const char* const kNames[] = {"Undefined", "AssetsPhoto", "AssetsVideo", "CloudPhoto", "CloudVideo",
                                         "Vistrel"};
    return code >= 0 && code <= 5 ? kNames[code] : "Undefined";
}

const char* rotationName(int32_t code) {
    // The codes do not rise with the angle: 1 is 180 degrees, 2 is 270 and 3 is 90. Everything
    // else, 0 included, is printed as no rotation.
    switch (code) {
    case 1:
        return "Rotation180";
    case 2:
        return "oRotation270";
    case 3:
        return "Rotation90";
    default:
        return "Rotation0";
    }
}

} // namespace

std::string VQLPhoto::describe() {
    // The texts are held in locals because orNull() hands out pointers into them, which must last
    // until the format call is done.
    Text name = title();
    Text id = objectID();
    std::optional<fw::Date> date = dateTime();
    std::string dateText = date ? fw::DateFormatter("yyyy-MM-dd HH:mm:ss").toString(*date) : std::string("(null)");
    return fw::format("source type=%s, type=%s, title=%s, object ID=%s, datetime=%@ rotation=%s",
                      sourceTypeName(sourceType()), typeName(type()), orNull(name), orNull(id), dateText,
                      rotationName(rotation()));
}

VQLAlbum::Text VQLAlbum::albumName() const {
    return decoded(albumName_);
}

bool VQLAlbum::isEqual(const VQLAlbum& other) const {
    // Albums match by collection ID alone, whatever their names or counts. Two albums that both
    // lack an ID are not equal.
    return collectionID && collectionID == other.collectionID;
}

// Writes into an album the caller has already made, replacing what its fields held; copy() uses it
// on a new one. The name passes through albumName(), so the target receives the decoded text.
void VQLAlbum::copyInto(VQLAlbum& a) const {
    a.id = id;
    a.collectionID = collectionID;
    a.albumType = albumType;
    a.setAlbumName(albumName());
    a.itemCount = itemCount;
    a.itemTotalSize = itemTotalSize;
    a.dateAndTime = dateAndTime;
    a.photoCount = photoCount;
    a.videoCount = videoCount;
    a.downloadCount = downloadCount;
    a.downloadingCount = downloadingCount;
    a.thumbnailURL = thumbnailURL;
    a.posterImage = posterImage;
    a.albumThumbnailObjectId = albumThumbnailObjectId;
    a.albumThumbnailOrientation = albumThumbnailOrientation;
    a.alassetsGroup = alassetsGroup;
    a.unreadCount = unreadCount;
}

VQLAlbumPtr VQLAlbum::copy() const {
    auto album = std::make_shared<VQLAlbum>();
    copyInto(*album);
    return album;
}

std::string VQLAlbum::describe() const {
    static const char* const kTypeNames[] = {"AlbumTypeALAssetsGroup", "AlbumTypeALAssetsAll", "AlbumTypeCloud",
                                             "AlbumTypePhotoLibrary",  "AlbumTypeVistrel",     "AlbumTypeEvents"};
    // The table covers types 0 to 5 in order, so a new type needs its name at the matching place.
    // The undefined type is tested apart, and any other value gives null.
    const char* type = albumType >= 0 && albumType <= 5 ? kTypeNames[albumType]
                       : albumType == AlbumTypeUndefined ? "AlbumTypeUndefined"
                                                         : nullptr;
    Text name = albumName();
    // Declared outside the if so that the URL text outlives it; the format call below uses a
    // pointer into it.
    std::optional<std::string> url;
    if (thumbnailURL) {
        url = thumbnailURL->absoluteString();
    }
    return fw::format("VQLAlbum[%@], type=%s, name=%s, collectionID=%s, itemCount=%zd, photoCount=%zd/download "
                      "count=%zd, videoCount=%zd/download count=%zd, in download=%zd, downloadingCount=%zd, "
                      "itemTotalSize=%llu, albumThumbnailObjectId=%s, albumThumbnailOrientation=%zd, "
                      "thumbnailURL=%s",
                      className(), type, orNull(name), orNull(collectionID), int64_t(itemCount), int64_t(photoCount),
                      int64_t(photoDownloadCount), int64_t(videoCount), int64_t(videoDownloadCount),
                      int64_t(downloadCount), int64_t(downloadingCount), uint64_t(itemTotalSize),
                      orNull(albumThumbnailObjectId), int64_t(albumThumbnailOrientation), orNull(url));
}
