#include "mca.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "log.h"
#include "media_catalog.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_th.h"
#include "vpl_trace.h"

namespace {

// The version a catalogue has once this agent has opened and upgraded it.
constexpr uint64_t kMcaDbVersion = 12;
const int kCatalogTypes[] = {MCA_CATALOG_MUSIC, MCA_CATALOG_PHOTO, MCA_CATALOG_VIDEO};

struct McaAgent {
    McaAgent() { VPLMutex_Init(&mutex); }

    // Recursive: the population of MCAInit re-enters it through
    // MCAUpdateMetadataDB.
    VPLMutex__t mutex;
    // Guarded by mutex.
    uint64_t userId = 0;
    std::string mcaDownloadPath; // the collection files
    std::string mcaDbDirectory;  // the catalogue database
    McaControlDB mcaControlDB;
    // Written under mutex; the lazy start reads it without.
    std::atomic<bool> initialised{false};
};

McaAgent& Agent()
{
    static McaAgent agent;
    return agent;
}

// A caller holding the cache lock could deadlock against a thread that holds
// the agent's mutex and waits for the cache: a programming error, so stop.
void checkDeadlock()
{
    if (Cache_ThreadHasLock()) {
        LOG_CRITICAL("Possible deadlock condition!  Don't call MCA with cache lock held!");
        FAILED_ASSERT("Possible deadlock condition!  Don't call MCA with cache lock held!");
    }
}

// Opens the stored user's catalogue on first use. The flag is tested again
// under the mutex so that two first calls at once open it once, and neither
// fails because the other was quicker.
int lazyStart()
{
    McaAgent& a = Agent();
    if (a.initialised.load()) {
        return 0;
    }
    checkDeadlock();
    MutexAutoLock lock(&a.mutex);
    if (a.initialised.load()) {
        return 0;
    }
    int rv = MCAInit(a.userId);
    if (rv != 0) {
        LOG_ERROR("MCAInit:%d", rv);
    }
    return rv;
}

// The media servers that have a catalogue folder of any type. False when a
// type's index folder exists but could not be listed: the set may then lack
// servers whose catalogues are still there.
bool getMediaServerDeviceIdFromMetadataFolders(std::set<uint64_t>& deviceIds)
{
    McaAgent& a = Agent();
    deviceIds.clear();
    bool complete = true;
    for (int type : kCatalogTypes) {
        std::string dir = formMetadataFormatDir(a.mcaDownloadPath, type, MCA_FORMAT_INDEX);
        VPLFS_dir__t handle = nullptr;
        int rv = dir.empty() ? VPL_ERR_INVALID : VPLFS_Opendir(dir.c_str(), &handle);
        if (rv == VPL_ERR_NOENT) {
            continue;
        }
        if (rv != VPL_OK) {
            LOG_ERROR("VPLFS_Opendir(%s) err=%d", dir.c_str(), rv);
            complete = false;
            continue;
        }
        VPLFS_dirent__t entry;
        while ((rv = VPLFS_Readdir(&handle, &entry)) == VPL_OK) {
            std::string name = entry.filename;
            if (entry.type != VPLFS_TYPE_DIR || name == "." || name == "..") {
                continue;
            }
            uint64_t deviceId = 0;
            if (parseMetadataCatalogDirname(name, deviceId) != 0) {
                continue;
            }
            if (deviceIds.insert(deviceId).second) {
                LOG_INFO("Found new mediaServer %llu at %s,%s", (unsigned long long)deviceId, dir.c_str(),
                         name.c_str());
            }
        }
        if (rv != VPL_ERR_MAX) {
            LOG_ERROR("VPLFS_Readdir(%s) err=%d", dir.c_str(), rv);
            complete = false;
        }
        rv = VPLFS_Closedir(&handle);
        if (rv != VPL_OK) {
            LOG_ERROR("VPLFS_Closedir(%s):%d", dir.c_str(), rv);
        }
    }
    return complete;
}

// Ends a transaction whose changes must not stay.
void rollBack(McaControlDB& db)
{
    int rv = db.rollbackTransaction();
    if (rv != 0) {
        LOG_ERROR("mcaControlDB rollback transaction:%d", rv);
    }
}

// Mirrors one changed collection inside its own transaction; returns the
// first error remembered (the collection's other steps still run).
int updateCollectionFromFile(uint64_t deviceId, int type, const std::string& collectionId, uint64_t timestamp)
{
    McaAgent& a = Agent();
    McaControlDB& db = a.mcaControlDB;
    int err = 0;
    // Without the rows it holds or the file's objects the collection cannot
    // be mirrored. Committing then would record the new timestamp over the
    // old rows, and the collection would not be read again until the server
    // changed it once more; rolled back, the next update tries it again. So
    // the collection's row is written last, and only when every object of
    // the file was stored.
    std::vector<McaCollectionEntryKey> held;
    int rv = db.getCollectionEntriesKey(deviceId, type, collectionId, held);
    if (rv != 0) {
        LOG_ERROR("getCollectionEntriesKey %s,%llx,type:%d:%d", collectionId.c_str(), (unsigned long long)deviceId,
                  type, rv);
        rollBack(db);
        return rv;
    }
    std::map<std::string, media_metadata::ContentDirectoryObject> objects;
    rv = MediaMetadataCache_readCollectionFile(objects, a.mcaDownloadPath, collectionId, timestamp, type, deviceId);
    if (rv != 0) {
        LOG_ERROR("Error getCollection:%d,%s,type:%d from %s:%llx", rv, collectionId.c_str(), type,
                  a.mcaDownloadPath.c_str(), (unsigned long long)deviceId);
        rollBack(db);
        return rv;
    }

    bool albumSeen = false;
    bool photoSeen = false;
    std::string albumName;
    std::string thumbnail;
    int lastStore = 0;
    for (const auto& [objectId, object] : objects) {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->objectId == objectId && it->deviceId == deviceId && it->collectionId == collectionId) {
                held.erase(it);
                break;
            }
        }
        if (object.has_image_album()) {
            albumSeen = true;
        }
        if (object.has_image_item()) {
            photoSeen = true;
            albumName = object.image_item().album_name();
            if (thumbnail.empty()) {
                thumbnail = object.image_item().thumbnail();
            }
        }
        lastStore = db.updateContentDirectoryObject(deviceId, type, collectionId, object);
        if (lastStore != 0) {
            LOG_ERROR("updateContentDirectoryObject for %s:%d", objectId.c_str(), lastStore);
            // An object of no kind the catalogue holds is passed over; a
            // store that failed leaves the collection to load again.
            if (lastStore != CCD_ERROR_MCA_BAD_OBJECT) {
                err = err != 0 ? err : lastStore;
            }
        }
    }
    if (lastStore == 0 && photoSeen && !albumSeen) {
        // Photo files of version 11 and before list no album: the collection
        // is the album.
        LOG_INFO("photo metadata file (v.11 and before): %s timestamp:%llu", collectionId.c_str(),
                 (unsigned long long)timestamp);
        rv = db.generatePhotoAlbum2Db(deviceId, type, collectionId, albumName, thumbnail, timestamp);
        if (rv != 0) {
            LOG_ERROR("generatePhotoAlbum2Db %s:%d", collectionId.c_str(), rv);
            err = err != 0 ? err : rv;
        }
    }
    for (const McaCollectionEntryKey& gone : held) {
        rv = db.deleteCollectionEntries(deviceId, gone.collectionId, gone.objectId, type);
        if (rv != 0) {
            LOG_ERROR("deleteCollectionEntries %s,%s:%d", gone.collectionId.c_str(), gone.objectId.c_str(), rv);
            err = err != 0 ? err : rv;
        }
    }
    if (err == 0) {
        err = db.updateCollection(deviceId, type, collectionId, timestamp);
        if (err != 0) {
            LOG_ERROR("updateCollection %s,%llx,type:%d:%d", collectionId.c_str(), (unsigned long long)deviceId, type,
                      err);
        }
    }
    if (err != 0) {
        rollBack(db);
        return err;
    }
    rv = db.commitTransaction();
    if (rv != 0) {
        LOG_ERROR("commit transaction failed %s:%d", collectionId.c_str(), rv);
        // A commit that failed leaves the transaction open, and the next
        // collection's could not begin.
        rollBack(db);
        err = err != 0 ? err : rv;
    }
    return err;
}

// One device's collections of one type; 0 or the device's first error.
int updateMetadataDB(uint64_t deviceId, int type)
{
    McaAgent& a = Agent();
    McaControlDB& db = a.mcaControlDB;
    media_metadata::ListCollectionsOutput listed;
    int rv = listCollections(a.mcaDownloadPath, type, deviceId, listed);
    if (rv != 0) {
        LOG_ERROR("MSAListCollections %d:%s,deviceId:%llx", rv, a.mcaDownloadPath.c_str(),
                  (unsigned long long)deviceId);
        return 0;
    }
    std::map<std::string, uint64_t> held;
    rv = db.getCollections(deviceId, type, held);
    if (rv != 0) {
        LOG_ERROR("getCollections:%d", rv);
        return 0;
    }

    int err = 0;
    int count =
        listed.collection_id_size() < listed.timestamp_size() ? listed.collection_id_size() : listed.timestamp_size();
    for (int i = 0; i < count; i++) {
        const std::string& collectionId = listed.collection_id(i);
        uint64_t timestamp = listed.timestamp(i);
        auto it = held.find(collectionId);
        if (it != held.end() && it->second == timestamp) {
            held.erase(it);
            continue;
        }
        // Whatever happens below, a collection still listed is not one to
        // delete.
        held.erase(collectionId);
        rv = db.beginTransaction();
        if (rv != 0) {
            LOG_ERROR("mcaControlDB begin transaction:%d, skipping %s", rv, collectionId.c_str());
            continue;
        }
        rv = updateCollectionFromFile(deviceId, type, collectionId, timestamp);
        if (rv != 0) {
            err = rv;
        }
    }

    // What the database still holds is gone from the device.
    if (!held.empty()) {
        rv = db.beginTransaction();
        bool begun = rv == 0;
        if (!begun) {
            LOG_ERROR("mcaControlDB for delete begin transaction:%d", rv);
            err = rv;
        }
        for (const auto& entry : held) {
            rv = db.deleteCollection(deviceId, type, entry.first);
            if (rv != 0) {
                LOG_ERROR("deleteCollection:%s@%llx,type:%d, %d", entry.first.c_str(), (unsigned long long)deviceId,
                          type, rv);
                err = rv;
            }
        }
        if (begun) {
            rv = db.commitTransaction();
            if (rv != 0) {
                LOG_ERROR("mcaControlDB commit transaction:%d", rv);
                rollBack(db);
            }
        }
    }
    return err;
}

// Removes the catalogues of devices that no longer have a folder.
void deleteRemovedCatalogs(const std::set<uint64_t>& present)
{
    McaControlDB& db = Agent().mcaControlDB;
    std::vector<uint64_t> ids;
    int rv = db.getCloudPcIds(ids);
    if (rv != 0) {
        LOG_ERROR("getCloudPcIds:%d", rv);
        return;
    }
    bool any = false;
    bool begun = false;
    for (uint64_t id : ids) {
        if (present.count(id) != 0) {
            continue;
        }
        if (!any) {
            any = true;
            rv = db.beginTransaction();
            begun = rv == 0;
            if (!begun) {
                LOG_ERROR("beginTransaction:%d", rv);
            }
        }
        LOG_INFO("Removing mediaMetadataCatalog device_id:%llu", (unsigned long long)id);
        rv = db.deleteCatalog(id);
        if (rv != 0) {
            LOG_ERROR("deleteCatalog(%llu):%d", (unsigned long long)id, rv);
        }
    }
    if (begun) {
        rv = db.commitTransaction();
        if (rv != 0) {
            LOG_ERROR("commitTransaction:%d", rv);
            rollBack(db);
        }
    }
}

// One device's photo collections brought up to the current version inside
// one transaction; 0 or the device's first error.
int upgradePhotoDBforVersion10to12(uint64_t deviceId, bool needPhotoUpdate, bool needAlbumUpdate)
{
    McaAgent& a = Agent();
    McaControlDB& db = a.mcaControlDB;
    const int type = MCA_CATALOG_PHOTO;
    LOG_INFO("Update MCA Database, serviceDeviceId: %llu", (unsigned long long)deviceId);
    media_metadata::ListCollectionsOutput listed;
    int rv = listCollections(a.mcaDownloadPath, type, deviceId, listed);
    if (rv != 0) {
        LOG_ERROR("MSAListCollections %d:%s,deviceId:%llx", rv, a.mcaDownloadPath.c_str(),
                  (unsigned long long)deviceId);
        return 0;
    }
    rv = db.beginTransaction();
    if (rv != 0) {
        LOG_ERROR("mcaControlDB begin transaction:%d", rv);
        return rv;
    }
    int err = 0;
    auto remember = [&err](int code) {
        if (code != 0 && err == 0) {
            err = code;
        }
    };
    int count =
        listed.collection_id_size() < listed.timestamp_size() ? listed.collection_id_size() : listed.timestamp_size();
    for (int i = 0; i < count; i++) {
        const std::string& collectionId = listed.collection_id(i);
        uint64_t timestamp = listed.timestamp(i);
        std::map<std::string, media_metadata::ContentDirectoryObject> objects;
        rv = MediaMetadataCache_readCollectionFile(objects, a.mcaDownloadPath, collectionId, timestamp, type, deviceId);
        if (rv != 0) {
            LOG_ERROR("Error getCollection:%d,%s,type:%d from %s:%llx", rv, collectionId.c_str(), type,
                      a.mcaDownloadPath.c_str(), (unsigned long long)deviceId);
            continue;
        }
        bool albumSeen = false;
        std::string albumName;
        std::string thumbnail;
        for (const auto& [objectId, object] : objects) {
            if (object.has_image_item()) {
                const media_metadata::ImageItemFields& photo = object.image_item();
                if (needPhotoUpdate && (photo.has_special_format_flag() || photo.has_comp_id())) {
                    rv = db.updateContentDirectoryObject(deviceId, type, collectionId, object);
                    if (rv != 0) {
                        LOG_ERROR("updateContentDirectoryObject for %s:%d", objectId.c_str(), rv);
                        remember(rv);
                    } else {
                        LOG_INFO("Update ObjId: %s compId:%s special_format_flag: %u", objectId.c_str(),
                                 photo.has_comp_id() ? photo.comp_id().c_str() : "N/A",
                                 photo.has_special_format_flag() ? photo.special_format_flag() : 0u);
                    }
                }
                if (needAlbumUpdate) {
                    if (photo.has_album_id()) {
                        remember(db.updatePhotoAlbumRelation(deviceId, objectId, photo.album_id()));
                    } else {
                        remember(db.updatePhotoAlbumRelation(deviceId, objectId, collectionId));
                        albumName = photo.album_name();
                        thumbnail = photo.thumbnail();
                    }
                }
            } else if (needAlbumUpdate && object.has_image_album()) {
                remember(db.updatePhotoAlbum(deviceId, collectionId, object));
                albumSeen = true;
            } else {
                LOG_WARN("Not photo item! GetCollection:%d,%s,type:%d from %s:%llx object id:%s", 0,
                         collectionId.c_str(), type, a.mcaDownloadPath.c_str(), (unsigned long long)deviceId,
                         objectId.empty() ? "N/A" : objectId.c_str());
            }
        }
        if (!albumSeen) {
            remember(db.generatePhotoAlbum2Db(deviceId, type, collectionId, albumName, thumbnail, timestamp));
        }
    }
    rv = db.commitTransaction();
    if (rv != 0) {
        LOG_ERROR("commit transaction failed :%d", rv);
        rollBack(db);
        remember(rv);
    }
    return err;
}

} // namespace

int MCASetUser(uint64_t userId)
{
    McaAgent& a = Agent();
    MutexAutoLock lock(&a.mutex);
    a.userId = userId;
    return 0;
}

int MCAInit(uint64_t userId)
{
    checkDeadlock();
    McaAgent& a = Agent();
    MutexAutoLock lock(&a.mutex);
    if (a.initialised.load()) {
        LOG_ERROR("MCAInit already init with user:%llu mcaDownloadPath:%s mcaDbDirectory:%s",
                  (unsigned long long)a.userId, a.mcaDownloadPath.c_str(), a.mcaDbDirectory.c_str());
        return CCD_ERROR_MCA_ALREADY_INIT;
    }
    a.userId = userId;
    char path[1024];
    CCDStorage_GetUserMmDir(userId, sizeof(path), path);
    a.mcaDownloadPath = path;
    LOG_INFO("Metadata path set to \"%s\"", path);
    CCDStorage_GetMcaUserDir(userId, sizeof(path), path);
    a.mcaDbDirectory = path;
    LOG_INFO("MCA DB path set to \"%s\"", path);

    bool populate = false;
    bool needPhotoUpdate = false;
    bool needAlbumUpdate = false;
    int rv =
        a.mcaControlDB.createOrOpenMetadataDB(a.mcaDbDirectory, userId, populate, needPhotoUpdate, needAlbumUpdate);
    if (rv != 0) {
        LOG_ERROR("Opening db: %s, user:%llu", a.mcaDbDirectory.c_str(), (unsigned long long)userId);
        return rv;
    }
    a.initialised.store(true);

    if (populate) {
        LOG_INFO("Populating MCA categories");
        for (int type : kCatalogTypes) {
            MCAUpdateMetadataDB(type);
        }
        rv = a.mcaControlDB.setMcaDbInitialized(1);
        if (rv != 0) {
            LOG_ERROR("setMcaDbInitialized:%d", rv);
        }
    }
    int result = 0;
    if (needPhotoUpdate || needAlbumUpdate) {
        MCAUpgradePhotoDBforVersion10to12(needPhotoUpdate, needAlbumUpdate);
        rv = a.mcaControlDB.insertMcaDbVersion(userId, kMcaDbVersion);
        if (rv != 0) {
            LOG_ERROR("Cannot set DB file to version %llu, err:%d", (unsigned long long)kMcaDbVersion, rv);
            result = rv;
        }
        rv = a.mcaControlDB.setMcaDbInitialized(1);
        if (rv != 0) {
            LOG_ERROR("setMcaDbInitialized:%d", rv);
        }
    }
    return result;
}

int MCAUpdateMetadataDB(int catalogType)
{
    int rv = lazyStart();
    if (rv != 0) {
        return rv;
    }
    checkDeadlock();
    McaAgent& a = Agent();
    MutexAutoLock lock(&a.mutex);
    if (!a.initialised.load()) {
        return CCD_ERROR_MCA_NOT_INIT;
    }
    std::set<uint64_t> deviceIds;
    bool complete = getMediaServerDeviceIdFromMetadataFolders(deviceIds);
    int result = 0;
    for (uint64_t deviceId : deviceIds) {
        rv = updateMetadataDB(deviceId, catalogType);
        if (rv != 0) {
            LOG_ERROR("updateMetadataDB:cloudId:%llu, type:%d, %d", (unsigned long long)deviceId, catalogType, rv);
            result = rv;
        }
    }
    if (complete) {
        deleteRemovedCatalogs(deviceIds);
    } else {
        // A server missing from an incomplete scan may only have been
        // unreadable: its catalogue stays until a scan sees all folders.
        LOG_WARN("deleteRemovedCatalogs skipped: not every catalogue folder could be read");
    }
    return result;
}

int MCAUpgradePhotoDBforVersion10to12(bool& needPhotoUpdate, bool& needAlbumUpdate)
{
    checkDeadlock();
    McaAgent& a = Agent();
    MutexAutoLock lock(&a.mutex);
    if (!a.initialised.load()) {
        return CCD_ERROR_MCA_NOT_INIT;
    }
    std::set<uint64_t> deviceIds;
    getMediaServerDeviceIdFromMetadataFolders(deviceIds);
    int result = 0;
    for (uint64_t deviceId : deviceIds) {
        int rv = upgradePhotoDBforVersion10to12(deviceId, needPhotoUpdate, needAlbumUpdate);
        if (rv != 0) {
            LOG_ERROR("updateMetadataDB:cloudId:%llu, error: %d", (unsigned long long)deviceId, rv);
            result = rv;
        }
    }
    return result;
}

int MCAQueryMetadataObjects(uint64_t cloudPcId, int queryType, const std::string& search, const std::string& sort,
                            google::protobuf::RepeatedPtrField<media_metadata::MCAMetadataQueryObject>* out,
                            McaRowSink* sink)
{
    int rv = lazyStart();
    if (rv != 0) {
        return rv;
    }
    checkDeadlock();
    McaAgent& a = Agent();
    MutexAutoLock lock(&a.mutex);
    if (!a.initialised.load()) {
        return CCD_ERROR_MCA_NOT_INIT;
    }
    // Each query type reads one kind of the catalogue's collections.
    using Reader = int (McaControlDB::*)(uint64_t, const std::string&, const std::string&, McaQueryObjects*);
    static const struct {
        int queryType;
        Reader read;
    } kKinds[] = {
        {media_metadata::DB_FILTER_MUSIC_TRACK, &McaControlDB::getMusicTracks},
        {media_metadata::DB_FILTER_MUSIC_ALBUM, &McaControlDB::getMusicAlbums},
        {media_metadata::DB_FILTER_MUSIC_ARTIST, &McaControlDB::getMusicArtist},
        {media_metadata::DB_FILTER_MUSIC_GENRE, &McaControlDB::getMusicGenre},
        {media_metadata::DB_FILTER_PHOTO_ITEM, &McaControlDB::getPhotos},
        {media_metadata::DB_FILTER_PHOTO_ALBUM, &McaControlDB::getPhotoAlbums},
        {media_metadata::DB_FILTER_VIDEO_ITEM, &McaControlDB::getVideos},
        {media_metadata::DB_FILTER_VIDEO_ALBUM, &McaControlDB::getVideoAlbums},
    };
    rv = CCD_ERROR_MCA_QUERY_TYPE;
    for (const auto& kind : kKinds) {
        if (kind.queryType == queryType) {
            a.mcaControlDB.setRowSink(sink);
            rv = (a.mcaControlDB.*kind.read)(cloudPcId, search, sort, out);
            a.mcaControlDB.setRowSink(nullptr);
            break;
        }
    }
    if (rv != 0) {
        LOG_ERROR("MCAQueryMetadataObjects:%d", rv);
    }
    return rv;
}

int MCALogout(void)
{
    checkDeadlock();
    McaAgent& a = Agent();
    int rv;
    {
        MutexAutoLock lock(&a.mutex);
        rv = a.mcaControlDB.closeDB();
        if (rv != 0) {
            LOG_ERROR("mcaControlDB.closeDB:%d", rv);
        }
        a.initialised.store(false);
        a.mcaDownloadPath.clear();
        a.mcaDbDirectory.clear();
    }
    LOG_INFO("MCALogout complete");
    return rv;
}
