// The media catalogue query and the records it turns the engine's answer into.
#include "yub_ccdi_commander.h"

#include <google/protobuf/arena.h>

#include "client_log.h"

namespace {

using media_metadata::MCAMetadataQueryObject;

// A text field: its bytes as UTF-8; none when the field is missing or is not
// UTF-8 (such a field counts as missing).
std::optional<std::string> text(bool has, const std::string& bytes)
{
    if (!has || !fw::isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// A text field, or the empty text when it is missing.
std::string textOrEmpty(bool has, const std::string& bytes)
{
    return text(has, bytes).value_or("");
}

// The same, moved out of an answer that is read no further straight into
// the record's field, the text's one move. `field` is the field's mutable
// accessor, called only once its presence was read: that accessor marks the
// field present, so as an argument beside the presence test (whose order of
// evaluation is the compiler's choice) it would make a missing field read as
// an empty text.
template <class Field>
void take(VQText& to, bool has, Field field)
{
    std::string* bytes = has ? field() : nullptr;
    if (bytes == nullptr || !fw::isValidUtf8(*bytes)) {
        to.reset();
        return;
    }
    to.emplace(std::move(*bytes));
}

template <class Field>
void takeOrEmpty(VQText& to, bool has, Field field)
{
    take(to, has, field);
    if (!to) {
        to.emplace();
    }
}

std::optional<uint64_t> number(bool has, uint64_t value)
{
    return has ? std::optional<uint64_t>(value) : std::nullopt;
}

// A URL field; none when missing, not UTF-8 or not a URL.
std::optional<fw::URL> url(bool has, const std::string& bytes)
{
    const std::optional<std::string> value = text(has, bytes);
    return value ? fw::URL::fromString(*value) : std::nullopt;
}

// Reads the catalogue's yyyyMMddHHmmss numbers; one per parse.
class CatalogueDates {
public:
    explicit CatalogueDates(const fw::TimeZone& zone) : formatter_("yyyyMMddHHmmss", zone) {}

    // None for a missing field and for digits that are no valid time (0, a
    // month 13, more than fourteen digits).
    std::optional<fw::Date> date(bool has, uint64_t digits) const
    {
        return has ? formatter_.fromString(std::to_string(digits)) : std::nullopt;
    }

private:
    fw::DateFormatter formatter_;
};

std::shared_ptr<VQMusic> parseMusicTrack(const MCAMetadataQueryObject& item, size_t index)
{
    auto music = std::make_shared<VQMusic>();
    music->index = index;
    music->albumID = "";
    music->collection_id = textOrEmpty(item.has_collection_id(), item.collection_id());
    if (!item.has_cdo()) {
        music->id = "";
    } else {
        const media_metadata::ContentDirectoryObject& cdo = item.cdo();
        music->id = text(cdo.has_object_id(), cdo.object_id());
        if (cdo.has_music_track()) {
            const media_metadata::MusicTrackFields& track = cdo.music_track();
            music->title = textOrEmpty(track.has_title(), track.title());
            music->albumName = textOrEmpty(track.has_album_name(), track.album_name());
            music->albumArtist = textOrEmpty(track.has_album_artist(), track.album_artist());
            music->albumRef = textOrEmpty(track.has_album_id(), track.album_id());
            music->artist = textOrEmpty(track.has_artist(), track.artist());
            music->checksum = textOrEmpty(track.has_checksum(), track.checksum());
            music->dateTime = number(track.has_date_time(), track.date_time());
            music->dateTimeUpdate = number(track.has_date_time_updated(), track.date_time_updated());
            music->durationSec = number(track.has_duration_sec(), track.duration_sec());
            music->path = textOrEmpty(track.has_absolute_path(), track.absolute_path());
            music->fileFormat = textOrEmpty(track.has_file_format(), track.file_format());
            music->fileSize = track.has_file_size() ? track.file_size() : 0;
            music->genre = textOrEmpty(track.has_genre(), track.genre());
            music->length = track.has_length() ? track.length() : 0;
            music->trackNumber = track.has_track_number() ? track.track_number() : 0;
            music->year = textOrEmpty(track.has_year(), track.year());
            music->composer = textOrEmpty(track.has_composer(), track.composer());
            music->discNumber = textOrEmpty(track.has_disk_number(), track.disk_number());
        } else {
            music->title = music->albumName = music->albumArtist = music->albumRef = "";
            music->artist = music->checksum = music->path = music->fileFormat = music->genre = "";
            music->durationSec = music->fileSize = music->length = 0;
            music->trackNumber = 0;
        }
    }
    music->thumbnailUrl = url(item.has_thumbnail_url(), item.thumbnail_url());
    music->url = url(item.has_content_url(), item.content_url());
    return music;
}

// None when the album fields lack the track count: such an album is left out.
std::shared_ptr<VQMusicAlbum> parseMusicAlbum(const MCAMetadataQueryObject& item)
{
    auto album = std::make_shared<VQMusicAlbum>();
    album->collection_id = textOrEmpty(item.has_collection_id(), item.collection_id());
    if (!item.has_cdo()) {
        album->id = "";
    } else {
        const media_metadata::ContentDirectoryObject& cdo = item.cdo();
        album->id = textOrEmpty(cdo.has_object_id(), cdo.object_id());
        if (cdo.has_music_album()) {
            const media_metadata::MusicAlbumFields& fields = cdo.music_album();
            album->name = textOrEmpty(fields.has_album_name(), fields.album_name());
            album->artist = textOrEmpty(fields.has_album_artist(), fields.album_artist());
            album->thumbnail = textOrEmpty(fields.has_album_thumbnail(), fields.album_thumbnail());
            if (!fields.has_track_count()) {
                return nullptr;
            }
            album->trackCount = fields.track_count();
            album->trackSize = fields.has_total_size() ? fields.total_size() : 0;
        } else {
            album->name = album->artist = album->thumbnail = "";
            album->trackCount = album->trackSize = 0;
        }
    }
    album->thumbnailUrl = url(item.has_thumbnail_url(), item.thumbnail_url());
    album->url = url(item.has_content_url(), item.content_url());
    return album;
}

std::string objectIdOrEmpty(const MCAMetadataQueryObject& item)
{
    return item.has_cdo() ? textOrEmpty(item.cdo().has_object_id(), item.cdo().object_id()) : "";
}

std::shared_ptr<VQMusicArtist> parseMusicArtist(const MCAMetadataQueryObject& item)
{
    auto artist = std::make_shared<VQMusicArtist>();
    artist->id = objectIdOrEmpty(item);
    const media_metadata::MusicArtistFields& fields = item.music_artist();
    const bool has = item.has_music_artist();
    artist->artist = textOrEmpty(has && fields.has_artist(), fields.artist());
    artist->albumCount = has && fields.has_album_count() ? fields.album_count() : 0;
    artist->itemTotalSize = has && fields.has_total_size() ? fields.total_size() : 0;
    artist->trackCount = has && fields.has_track_count() ? fields.track_count() : 0;
    return artist;
}

// The genre message counts tracks in field 2 and albums in field 3.
std::shared_ptr<VQMusicGenre> parseMusicGenre(const MCAMetadataQueryObject& item)
{
    auto genre = std::make_shared<VQMusicGenre>();
    genre->id = objectIdOrEmpty(item);
    const media_metadata::MusicGenreFields& fields = item.music_genre();
    const bool has = item.has_music_genre();
    genre->genre = textOrEmpty(has && fields.has_genre(), fields.genre());
    genre->albumCount = has && fields.has_album_count() ? fields.album_count() : 0;
    genre->itemTotalSize = has && fields.has_total_size() ? fields.total_size() : 0;
    genre->trackCount = has && fields.has_track_count() ? fields.track_count() : 0;
    return genre;
}

// A photo list is the longest answer: its texts move into the records.
std::shared_ptr<VQPhoto> parsePhoto(MCAMetadataQueryObject& item, size_t index)
{
    auto photo = std::make_shared<VQPhoto>();
    photo->index = index;
    photo->albumID = "";
    takeOrEmpty(photo->collection_id, item.has_collection_id(), [&] { return item.mutable_collection_id(); });
    if (!item.has_cdo()) {
        photo->id = "";
    } else {
        media_metadata::ContentDirectoryObject& cdo = *item.mutable_cdo();
        take(photo->id, cdo.has_object_id(), [&] { return cdo.mutable_object_id(); });
        if (cdo.has_image_item()) {
            media_metadata::ImageItemFields& image = *cdo.mutable_image_item();
            takeOrEmpty(photo->title, image.has_title(), [&] { return image.mutable_title(); });
            photo->orientation = image.has_orientation() ? image.orientation() : 0;
            takeOrEmpty(photo->albumName, image.has_album_name(), [&] { return image.mutable_album_name(); });
            photo->dateTime = image.has_date_time() ? image.date_time() : 0;
            photo->dateTimeUpdate = image.has_date_time_updated() ? image.date_time_updated() : 0;
            takeOrEmpty(photo->dimension, image.has_dimensions(), [&] { return image.mutable_dimensions(); });
            takeOrEmpty(photo->fileFormat, image.has_file_format(), [&] { return image.mutable_file_format(); });
            photo->fileSize = image.has_file_size() ? image.file_size() : 0;
            photo->specialFormatFlag =
                image.has_special_format_flag() ? static_cast<int32_t>(image.special_format_flag()) : 0;
            takeOrEmpty(photo->albumID, image.has_album_id(), [&] { return image.mutable_album_id(); });
            take(photo->compId, image.has_comp_id(), [&] { return image.mutable_comp_id(); });
        } else {
            photo->title = photo->albumName = photo->dimension = photo->fileFormat = "";
            photo->albumTotalCount = photo->albumTotalSize = photo->fileSize = 0;
            photo->dateTime = photo->dateTimeUpdate = 0;
        }
    }
    take(photo->thumbnailUrl, item.has_thumbnail_url(), [&] { return item.mutable_thumbnail_url(); });
    take(photo->url, item.has_content_url(), [&] { return item.mutable_content_url(); });
    return photo;
}

std::shared_ptr<VQPhotoAlbum> parsePhotoAlbum(const MCAMetadataQueryObject& item)
{
    auto album = std::make_shared<VQPhotoAlbum>();
    album->collection_id = textOrEmpty(item.has_collection_id(), item.collection_id());
    if (!item.has_cdo()) {
        album->id = "";
    } else {
        const media_metadata::ContentDirectoryObject& cdo = item.cdo();
        album->id = text(cdo.has_object_id(), cdo.object_id());
        if (cdo.has_image_album()) {
            const media_metadata::ImageAlbumFields& fields = cdo.image_album();
            album->name = textOrEmpty(fields.has_album_name(), fields.album_name());
            album->totalCount = fields.has_photo_count() ? fields.photo_count() : 0;
            album->totalSize = fields.has_total_size() ? fields.total_size() : 0;
        }
    }
    album->thumbnailUrl = text(item.has_thumbnail_url(), item.thumbnail_url());
    album->url = text(item.has_content_url(), item.content_url());
    return album;
}

std::shared_ptr<VQVideo> parseVideo(const MCAMetadataQueryObject& item, size_t index, const CatalogueDates& dates)
{
    auto video = std::make_shared<VQVideo>();
    video->index = index;
    video->albumID = "";
    video->collection_id = textOrEmpty(item.has_collection_id(), item.collection_id());
    if (!item.has_cdo()) {
        video->id = "";
    } else {
        const media_metadata::ContentDirectoryObject& cdo = item.cdo();
        video->id = text(cdo.has_object_id(), cdo.object_id());
        if (cdo.has_video_item()) {
            const media_metadata::VideoItemFields& fields = cdo.video_item();
            video->title = textOrEmpty(fields.has_title(), fields.title());
            video->albumName = textOrEmpty(fields.has_album_name(), fields.album_name());
            video->dateTime = dates.date(fields.has_date_time(), fields.date_time());
            video->dateTimeUpdate = dates.date(fields.has_date_time_updated(), fields.date_time_updated());
            video->durationSec = number(fields.has_duration_sec(), fields.duration_sec());
            video->path = textOrEmpty(fields.has_absolute_path(), fields.absolute_path());
            video->fileFormat = textOrEmpty(fields.has_file_format(), fields.file_format());
            video->fileSize = fields.has_file_size() ? fields.file_size() : 0;
        } else {
            video->title = video->albumName = video->path = video->fileFormat = "";
            video->durationSec = video->fileSize = 0;
        }
    }
    video->thumbnailUrl = url(item.has_thumbnail_url(), item.thumbnail_url());
    video->url = url(item.has_content_url(), item.content_url());
    return video;
}

std::shared_ptr<VQVideoAlbum> parseVideoAlbum(const MCAMetadataQueryObject& item)
{
    auto album = std::make_shared<VQVideoAlbum>();
    album->collection_id = textOrEmpty(item.has_collection_id(), item.collection_id());
    album->id = item.has_cdo() ? text(item.cdo().has_object_id(), item.cdo().object_id()) : "";
    if (item.has_video_album()) {
        const media_metadata::VideoAlbumFields& fields = item.video_album();
        album->name = textOrEmpty(fields.has_album_name(), fields.album_name());
        album->totalCount = fields.has_video_count() ? fields.video_count() : 0;
        album->totalSize = fields.has_total_size() ? fields.total_size() : 0;
    }
    album->thumbnailUrl = url(item.has_thumbnail_url(), item.thumbnail_url());
    album->url = url(item.has_content_url(), item.content_url());
    return album;
}

} // namespace

int32_t YUBCCDICommander::getMetadataObjects(std::vector<std::shared_ptr<VQMediaObject>>* objects, int32_t type,
                                             uint64_t mediaServer, std::optional<std::string> search,
                                             std::optional<std::string> sort)
{
    YUBLOG("Begin testMCAQueryMetadataObjects for type: %i", type);
    if (objects == nullptr) {
        return kErrorMissingObject;
    }
    if (!media_metadata::DBFilterType_t_IsValid(type)) {
        YUBLOG("Unknown media type: %i", type);
        return kErrorParameter;
    }
    ccd::MCAQueryMetadataObjectsInput input;
    input.set_cloud_pc_id(mediaServer);
    input.set_filter_type(static_cast<media_metadata::DBFilterType_t>(type));
    input.set_search(search ? std::move(*search) : std::string());
    if (sort) {
        input.set_sort(std::move(*sort));
    }
    // The answer lives on an arena of its own: its many small messages are
    // made and dropped at the cost of a few blocks.
    google::protobuf::ArenaOptions options;
    options.start_block_size = 64 << 10;
    options.max_block_size = 4 << 20;
    google::protobuf::Arena arena(options);
    auto* output = google::protobuf::Arena::CreateMessage<ccd::MCAQueryMetadataObjectsOutput>(&arena);
    const int32_t code = port_->CCDIMCAQueryMetadataObjects(input, output);
    // A failed query still hands over what its output carried. The records
    // of an earlier answer go first, so the new ones reuse their memory.
    objects->clear();
    *objects = parseMediaObjects(std::move(*output), type);
    return code;
}

std::vector<std::shared_ptr<VQMediaObject>> YUBCCDICommander::parseMediaObjects(
    ccd::MCAQueryMetadataObjectsOutput&& output, int32_t type, const fw::TimeZone& zone)
{
    std::vector<std::shared_ptr<VQMediaObject>> objects;
    switch (type) {
    case VQMediaTypeMusicTrack:
        YUBLOG("VQMediaTypeMusicTrack:");
        break;
    case VQMediaTypeMusicAlbum:
        YUBLOG("VQMediaTypeMusicAlbum:");
        break;
    case VQMediaTypeMusicArtist:
        YUBLOG("VQMediaTypeMusicArtist:");
        break;
    case VQMediaTypeMusicGenre:
        YUBLOG("VQMediaTypeMusicGenre:");
        break;
    case VQMediaTypePhotoItem:
        YUBLOG("VQMediaTypePhotoItem:");
        break;
    case VQMediaTypePhotoAlbum:
        YUBLOG("VQMediaTypePhotoAlbum: count: %i", output.objects_size());
        break;
    case VQMediaTypeVideoItem:
        YUBLOG("VQMediaTypeVideoItem:");
        break;
    case VQMediaTypeVideoAlbum:
        YUBLOG("VQMediaTypeVideoAlbum:");
        break;
    default:
        return objects;
    }
    const CatalogueDates dates(zone);
    objects.reserve(static_cast<size_t>(output.objects_size()));
    for (int i = 0; i < output.objects_size(); ++i) {
        MCAMetadataQueryObject& item = *output.mutable_objects(i);
        const auto index = static_cast<size_t>(i);
        std::shared_ptr<VQMediaObject> object;
        switch (type) {
        case VQMediaTypeMusicTrack:
            object = parseMusicTrack(item, index);
            break;
        case VQMediaTypeMusicAlbum:
            object = parseMusicAlbum(item);
            break;
        case VQMediaTypeMusicArtist:
            object = parseMusicArtist(item);
            break;
        case VQMediaTypeMusicGenre:
            object = parseMusicGenre(item);
            break;
        case VQMediaTypePhotoItem:
            object = parsePhoto(item, index);
            break;
        case VQMediaTypePhotoAlbum:
            object = parsePhotoAlbum(item);
            break;
        case VQMediaTypeVideoItem:
            object = parseVideo(item, index, dates);
            break;
        default:
            object = parseVideoAlbum(item);
            break;
        }
        if (object) {
            objects.push_back(std::move(object));
        }
    }
    return objects;
}
