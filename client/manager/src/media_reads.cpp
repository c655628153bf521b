// Photos, albums, videos and songs of the media server's catalogue, the
// object id of an uploaded photo and the two media uploads.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string_view>

#include "catalogue_literal.h"
#include "client_log.h"
#include "vq_ccd_manager.h"
#include "vq_media_records.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdlh_commander.h"
#include "yub_utility.h"

namespace {

// The catalogue's tables that a media query reads, with their columns: a
// sort field must name one of these.
struct CatalogueTable {
    std::string_view name;
    std::vector<std::string_view> columns;
};

const std::array<CatalogueTable, 6>& catalogueTables()
{
    static const std::array<CatalogueTable, 6> tables{{
        {"photos",
         {"object_id", "cloud_pc_id_ref", "collection_id_ref", "media_source", "absolute_path", "title", "thumbnail",
          "album_name", "file_size", "date_time", "file_format", "date_time_updated", "dimensions", "orientation",
          "comp_id", "special_format_flag"}},
        {"photo_albums",
         {"object_id", "cloud_pc_id_ref", "collection_id_ref", "media_source", "album_name", "album_thumbnail",
          "timestamp"}},
        {"photos_albums_relation", {"object_id", "album_id_ref", "cloud_pc_id_ref"}},
        {"videos",
         {"object_id", "cloud_pc_id_ref", "collection_id_ref", "media_source", "absolute_path", "title", "thumbnail",
          "album_name", "duration_sec", "file_size", "date_time", "file_format", "date_time_updated"}},
        {"music_tracks",
         {"object_id",    "cloud_pc_id_ref", "collection_id_ref", "media_source", "absolute_path",     "title",
          "artist",       "album_id_ref",    "album_name",        "album_artist", "track_number",      "genre",
          "duration_sec", "file_size",       "date_time",         "file_format",  "date_time_updated", "checksum",
          "length",       "composer",        "disk_number",       "year"}},
        {"music_albums",
         {"object_id", "cloud_pc_id_ref", "collection_id_ref", "media_source", "album_name", "album_artist",
          "album_thumbnail"}},
    }};
    return tables;
}

bool isColumnOf(const CatalogueTable& table, std::string_view column)
{
    return std::find(table.columns.begin(), table.columns.end(), column) != table.columns.end();
}

bool endsWithWord(std::string_view text, std::string_view word)
{
    if (text.size() <= word.size() || text[text.size() - word.size() - 1] != ' ') {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - word.size());
    return std::equal(tail.begin(), tail.end(), word.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// "column" or "table.column" of the catalogue, then optionally one blank and
// "ASC" or "DESC" (any case).
bool isCatalogueSortField(std::string_view field)
{
    for (const std::string_view order : {"ASC", "DESC"}) {
        if (endsWithWord(field, order)) {
            field.remove_suffix(order.size() + 1);
            break;
        }
    }
    const size_t dot = field.find('.');
    for (const CatalogueTable& table : catalogueTables()) {
        const bool named = dot == std::string_view::npos
                               ? isColumnOf(table, field)
                               : field.substr(0, dot) == table.name && isColumnOf(table, field.substr(dot + 1));
        if (named) {
            return true;
        }
    }
    return false;
}

uint64_t deviceIdOf(const std::shared_ptr<const VQDevice>& device)
{
    return device ? device->deviceId() : 0;
}

} // namespace

uint64_t VQCCDManager::mediaServerForRead()
{
    if (deviceIdOf(mediaServer()) == 0 && isAutoSyncEnabled()) {
        YUBLOG("media server is nil. Need to update devices.");
        updateDevicesWithCache(true);
    }
    return deviceIdOf(mediaServer());
}

int32_t VQCCDManager::readPhotoAlbumsFromCCD(MediaList* albums)
{
    return readCatalogue(albums, VQMediaTypePhotoAlbum, std::nullopt, "Failed to get photo albums, error = ");
}

int32_t VQCCDManager::readPhotosFromCCD(MediaList* photos)
{
    return readCatalogue(photos, VQMediaTypePhotoItem, std::nullopt, "Failed to get photos, photo error = ");
}

int32_t VQCCDManager::readPhotosFromCCD(MediaList* photos, const std::string& albumId)
{
    const auto literal = catalogueTextLiteral(albumId);
    if (!literal) {
        YUBLOG("The album id is no catalogue value.");
        return kErrorMissingArgument;
    }
    return readCatalogue(photos, VQMediaTypePhotoItem, "photos_albums_relation.album_id_ref = " + *literal,
                         "Failed to get photos, photo error = ");
}

int32_t VQCCDManager::readCatalogue(MediaList* list, int32_t type, std::optional<std::string> search,
                                    const char* failure)
{
    const uint64_t server = mediaServerForRead();
    const int32_t code = ccdiCommander_->getMetadataObjects(list, type, server, std::move(search), std::nullopt);
    if (code != 0) {
        YUBLOG("%s%li", failure, static_cast<long>(code));
    }
    return code;
}

int32_t VQCCDManager::readVideoObjects(MediaList* list, int32_t type, const std::optional<std::string>& condition,
                                       const std::optional<std::string>& sortField)
{
    if (!isCCDStarted()) {
        return kErrorNotStarted;
    }
    if (!isCCDSetupComplete()) {
        return kErrorSetupNotComplete;
    }
    if (sortField && !sortField->empty() && !isCatalogueSortField(*sortField)) {
        YUBLOG("Refused sort field of %zu bytes: no catalogue column.", sortField->size());
        return kErrorMissingArgument;
    }
    return ccdiCommander_->getMetadataObjects(list, type, deviceIdOf(mediaServer()), condition, sortField);
}

int32_t VQCCDManager::readVideos(MediaList* videos)
{
    return readVideos(videos, std::nullopt, std::nullopt);
}

int32_t VQCCDManager::readVideos(MediaList* videos, const std::optional<std::string>& condition,
                                 const std::optional<std::string>& sortField)
{
    return readVideoObjects(videos, VQMediaTypeVideoItem, condition, sortField);
}

int32_t VQCCDManager::readVideoAlbums(MediaList* albums)
{
    return readVideoAlbums(albums, std::nullopt, std::nullopt);
}

int32_t VQCCDManager::readVideoAlbums(MediaList* albums, const std::optional<std::string>& condition,
                                      const std::optional<std::string>& sortField)
{
    return readVideoObjects(albums, VQMediaTypeVideoAlbum, condition, sortField);
}

int32_t VQCCDManager::readSongs(MediaList* songs)
{
    const uint64_t server = mediaServerForRead();
    const auto serverId = static_cast<unsigned long long>(server);
    YUBLOG("read music albums for device id %llu", serverId);
    MediaList albums;
    int32_t code =
        ccdiCommander_->getMetadataObjects(&albums, VQMediaTypeMusicAlbum, server, std::nullopt, std::nullopt);
    if (code != 0) {
        YUBLOG("failed to read music albums, error: %li", static_cast<long>(code));
        return code;
    }
    YUBLOG("read songs for device id %llu", serverId);
    MediaList tracks;
    code = ccdiCommander_->getMetadataObjects(&tracks, VQMediaTypeMusicTrack, server, std::nullopt, std::nullopt);
    if (code != 0) {
        YUBLOG("failed to read songs, error: %li", static_cast<long>(code));
        return code;
    }
    if (albums.empty()) {
        return 0;
    }
    // Collection id -> the album's thumbnail (none: the album has none); the
    // later of two albums of one collection wins.
    std::map<std::string, std::optional<fw::URL>> thumbnails;
    for (const auto& object : albums) {
        if (const auto album = std::dynamic_pointer_cast<VQMusicAlbum>(object)) {
            thumbnails[album->collection_id.value_or("")] = album->thumbnailUrl;
        }
    }
    for (const auto& object : tracks) {
        const auto song = std::dynamic_pointer_cast<VQMusic>(object);
        if (!song) {
            continue;
        }
        const auto found = thumbnails.find(song->collection_id.value_or(""));
        if (found == thumbnails.end()) {
            YUBLOG("The metadata of album: %s isn't ready. Skip the song: %s", song->albumName.value_or("").c_str(),
                   song->title.value_or("").c_str());
            continue;
        }
        if (found->second) {
            song->thumbnailUrl = found->second;
        }
        if (songs != nullptr) {
            songs->push_back(song);
        }
    }
    return 0;
}

std::string VQCCDManager::getObjectIdForPhoto(const std::string& photoPath,
                                              const std::optional<std::string>& collectionId,
                                              const std::string& albumName)
{
    const auto account = userAccount();
    const auto local = localDevice();
    const std::string folder = "pelna/upload/" + std::to_string(account ? account->userId() : 0) + "/" +
                               std::to_string(local ? local->deviceId() : 0) + "/Photo/" +
                               collectionId.value_or("none") + "/" + albumName;
    std::string_view name = photoPath;
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1) {
        name.remove_prefix(slash + 1);
    }
    return MD5String("[LOCALAPPDATA]/" + folder + "/" + std::string(name));
}

fw::ErrorPtr VQCCDManager::uploadPhoto(const std::string& photoPath, const std::optional<std::string>& collectionId,
                                       const std::string& albumName, int64_t* requestId)
{
    return ccdlhCommander_->uploadPhoto(photoPath, collectionId, albumName, requestId);
}

fw::ErrorPtr VQCCDManager::uploadMusic(const std::string& musicPath, int64_t* requestId)
{
    return ccdlhCommander_->uploadMusic(musicPath, requestId);
}
