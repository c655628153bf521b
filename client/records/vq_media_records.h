// The client layer's media records: what the media server's catalogue holds
// (photos, albums, videos, songs, artists, genres), shared photos, and the
// files and drives of a linked PC. Plain data with public fields, filled by
// the reader that creates them and then shared by whoever holds them; no
// record is locked, compared or archived.
//
// An object-typed field is unset (none) until a reader sets it, and unset is
// not the same as empty: the media query stores "" for a text the catalogue
// lacks and leaves a field it does not fill unset. Plain integer fields
// start at 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_date.h"
#include "fw_url.h"

// The media types of the catalogue query, one per catalogue record class.
enum VQMediaType : int32_t {
    VQMediaTypeMusicTrack = 1,
    VQMediaTypeMusicAlbum = 2,
    VQMediaTypeMusicArtist = 3,
    VQMediaTypeMusicGenre = 4,
    VQMediaTypePhotoItem = 5,
    VQMediaTypePhotoAlbum = 6,
    VQMediaTypeVideoItem = 7,
    VQMediaTypeVideoAlbum = 8,
};

// The common base of the catalogue records, so that one list holds any of
// them; a caller takes the class of the type it asked for with
// std::dynamic_pointer_cast.
class VQMediaObject {
public:
    virtual ~VQMediaObject() = default;
    VQMediaObject(const VQMediaObject&) = delete;
    VQMediaObject& operator=(const VQMediaObject&) = delete;

protected:
    VQMediaObject() = default;
};

using VQText = std::optional<std::string>;
using VQNumber = std::optional<uint64_t>;

// One photo. Times are yyyyMMddHHmmss as a decimal number, 0 when unknown;
// the URLs stay text.
class VQPhoto final : public VQMediaObject {
public:
    VQText id;
    VQText collection_id;
    VQText title;
    VQNumber index;
    VQText albumID;
    VQText albumName;
    VQNumber albumTotalCount;
    VQNumber albumTotalSize;
    uint64_t dateTime = 0;
    uint64_t dateTimeUpdate = 0;
    VQText dimension;
    VQNumber fileSize;
    VQText fileFormat;
    VQText thumbnailUrl;
    VQText lowResolutioinUrl;
    VQText url;
    VQNumber orientation;
    VQText compId;
    VQText identifier;
    uint64_t originalDeviceId = 0;
    // 0 ordinary, 1 with a sound stream, 2 free focus, 4 multi-angle; any
    // other value is an ordinary photo.
    int32_t specialFormatFlag = 0;
};

// One photo album; its URLs stay text.
class VQPhotoAlbum final : public VQMediaObject {
public:
    VQText id;
    VQText collection_id;
    VQText name;
    VQNumber totalCount;
    VQNumber photoCount;
    VQNumber videoCount;
    VQNumber totalSize;
    VQText thumbnailUrl;
    VQText url;
    VQText thumbnailObjectId;
    VQNumber thumbnailOrientation;
    std::optional<std::vector<std::shared_ptr<VQPhoto>>> photos;
};

class VQVideo final : public VQMediaObject {
public:
    VQText id;
    VQText collection_id;
    VQText title;
    VQNumber index;
    VQText albumID;
    VQText albumName;
    std::optional<fw::Date> dateTime;
    std::optional<fw::Date> dateTimeUpdate;
    VQNumber durationSec;
    VQNumber fileSize;
    VQText fileFormat;
    VQText path;
    std::optional<fw::URL> thumbnailUrl;
    std::optional<fw::URL> url;
};

class VQVideoAlbum final : public VQMediaObject {
public:
    VQText id;
    VQText collection_id;
    VQText name;
    VQNumber totalCount;
    VQNumber totalSize;
    std::optional<fw::URL> thumbnailUrl;
    std::optional<fw::URL> url;
};

// One song. Its times are yyyyMMddHHmmss numbers; the track number keeps its
// sign.
class VQMusic final : public VQMediaObject {
public:
    VQText id;
    VQText collection_id;
    VQText title;
    VQNumber index;
    VQText albumID;
    VQText albumName;
    VQText albumArtist;
    VQText albumRef;
    VQText artist;
    VQText checksum;
    VQNumber dateTime;
    VQNumber dateTimeUpdate;
    VQNumber durationSec;
    VQNumber fileSize;
    VQText fileFormat;
    VQText genre;
    VQText path;
    std::optional<int64_t> trackNumber;
    std::optional<fw::URL> thumbnailUrl;
    std::optional<fw::URL> url;
    VQNumber length;
    VQText year;
    VQText composer;
    VQText discNumber;
};

class VQMusicAlbum final : public VQMediaObject {
public:
    VQText id;
    VQText collection_id;
    VQText name;
    VQText artist;
    VQNumber trackCount;
    VQNumber trackSize;
    VQText thumbnail;
    std::optional<fw::URL> thumbnailUrl;
    std::optional<fw::URL> url;
    std::optional<std::vector<std::shared_ptr<VQMusic>>> songs;
    int32_t totalDuration = 0;

    // A new album with this one's values (unset stays unset); its song list
    // is a list of its own holding the same song records.
    std::shared_ptr<VQMusicAlbum> copy() const;
};

class VQMusicArtist final : public VQMediaObject {
public:
    VQText id;
    VQText artist;
    VQNumber albumCount;
    VQNumber itemTotalSize;
    VQNumber trackCount;
    VQText albumCollectionId;
    std::optional<fw::URL> thumbnailUrl;
    std::optional<std::vector<std::shared_ptr<VQMusicAlbum>>> albums;
};

class VQMusicGenre final : public VQMediaObject {
public:
    VQText id;
    VQText genre;
    VQNumber albumCount;
    VQNumber itemTotalSize;
    VQNumber trackCount;
    std::optional<std::vector<std::shared_ptr<VQMusic>>> songs;
};

// A playlist; created with an empty song list.
class VQMusicPlayList final {
public:
    std::vector<std::shared_ptr<VQMusic>> musics;
    VQNumber ver;
    VQText id;
    VQText name;
    VQNumber systemPreserved;
    VQNumber source;
    VQNumber mediaType;
    VQNumber count;

    // Appends the song to `musics`.
    void addMusic(std::shared_ptr<VQMusic> music);
};

// One shared photo of an e-mail album share.
class VQPhotoSharingObject final {
public:
    uint64_t compId = 0;
    uint64_t revision = 0;
    VQText name;
    VQText contentUrl;
    VQText previewUrl;
    VQText metadata;
    std::optional<std::vector<std::string>> recipients;
};

// One file or folder on a linked PC.
class VQFile final {
public:
    // Values of fileType.
    static constexpr int32_t kFile = 0;
    static constexpr int32_t kFolder = 1;
    static constexpr int32_t kFileShortcut = 2;
    static constexpr int32_t kFolderShortcut = 3;

    VQText objectId;
    VQNumber createdTime;
    VQNumber deviceId;
    VQText deviceName;
    VQText entryName;
    VQText fileName;
    int32_t fileType = kFile;
    std::optional<fw::URL> remoteUrl;
    VQNumber size;
    std::optional<fw::URL> thumbnailUrl;
    // Seconds since 1970.
    VQNumber updatedTime;
    VQText path;
    VQText shortcutTargetPath;
};

// One drive of a linked PC.
class VQDrive final {
public:
    VQText entryName;
    VQText driveType;
    VQText path;
};
