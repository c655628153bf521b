// The media catalogue as the engine's media metadata agent drives it: the
// user's catalogue database (McaControlDB), the collection files that the
// media-metadata download leaves in the user's cache folder, and the names of
// that folder's catalogue folders. Results are 0 or a negative engine code.
//
// The catalogue database is one SQLite file per user; it records, per media
// server device and catalogue type, the collections it holds with their
// timestamps and the objects of each collection. One thread at a time uses an
// McaControlDB object (the agent serialises its calls).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "media_metadata_types.pb.h"

// Catalogue types and their folders in the media-metadata cache.
enum MediaMetadataCatalogType {
    MCA_CATALOG_MUSIC = 1, // "mu"
    MCA_CATALOG_PHOTO = 2, // "ph"
    MCA_CATALOG_VIDEO = 3, // "vi"
};
// Format folders below a type's folder.
enum MediaMetadataFormat {
    MCA_FORMAT_INDEX = 0,     // "i": the catalogue folders with the collection files
    MCA_FORMAT_THUMBNAIL = 1, // "t"
    MCA_FORMAT_REPLAY = 2,    // "replay"
};

// The folder of one format of one catalogue type below the user's
// media-metadata cache folder; empty for an unknown type or format.
std::string formMetadataFormatDir(const std::string& cacheDir, int catalogType, int format);
// A catalogue folder's name is "ca" followed by the media server's device id
// as 16 hexadecimal digits: 0 and the id, or a negative code for any other
// name.
int parseMetadataCatalogDirname(const std::string& dirname, uint64_t& deviceId);
// The collections that a media server's catalogue folder of one type holds,
// with their timestamps.
int listCollections(const std::string& cacheDir, int catalogType, uint64_t deviceId,
                    media_metadata::ListCollectionsOutput& out);
// Reads one collection file: its objects by object id.
int MediaMetadataCache_readCollectionFile(std::map<std::string, media_metadata::ContentDirectoryObject>& objects,
                                          const std::string& cacheDir, const std::string& collectionId,
                                          uint64_t timestamp, int catalogType, uint64_t deviceId);

// One object of a collection as the database keys it.
struct McaCollectionEntryKey {
    std::string objectId;
    uint64_t deviceId = 0;
    std::string collectionId;
};

typedef google::protobuf::RepeatedPtrField<media_metadata::MCAMetadataQueryObject> McaQueryObjects;

// Told of a query's objects while the query still reads, on the querying
// thread, in runs that follow each other from the first object of the
// answer: an object told of is complete, and the query neither moves nor
// touches it again. The album queries, which complete their objects only
// after reading them all, tell of none.
class McaRowSink {
public:
    virtual void objectsRead(media_metadata::MCAMetadataQueryObject* const* objects, size_t count) = 0;

protected:
    ~McaRowSink() = default;
};

class McaControlDB {
public:
    McaControlDB();
    ~McaControlDB();
    McaControlDB(const McaControlDB&) = delete;
    McaControlDB& operator=(const McaControlDB&) = delete;

    // Opens the user's database file (directory + "/" + user id in lower-case
    // hexadecimal + ".metadb2"), creating or replacing it when it cannot be
    // used. populate: the file is new or was never marked initialised;
    // needPhotoUpdate: the file is of version 10 (its version-11 photo
    // columns were added on opening); needAlbumUpdate: version 10 or 11.
    int createOrOpenMetadataDB(const std::string& directory, uint64_t userId, bool& populate, bool& needPhotoUpdate,
                               bool& needAlbumUpdate);
    int closeDB();

    // One immediate write transaction at a time. A transaction rolled back
    // leaves the database as it was before beginTransaction.
    int beginTransaction();
    int commitTransaction();
    int rollbackTransaction();

    // Collections of a device and type: id -> timestamp.
    int getCollections(uint64_t deviceId, int catalogType, std::map<std::string, uint64_t>& collections);
    int updateCollection(uint64_t deviceId, int catalogType, const std::string& collectionId, uint64_t timestamp);
    // Deletes the collection and its objects.
    int deleteCollection(uint64_t deviceId, int catalogType, const std::string& collectionId);
    // The objects the database holds for one collection.
    int getCollectionEntriesKey(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                std::vector<McaCollectionEntryKey>& entries);
    int deleteCollectionEntries(uint64_t deviceId, const std::string& collectionId, const std::string& objectId,
                                int catalogType);
    // Every device id the database holds, and the removal of all of one.
    int getCloudPcIds(std::vector<uint64_t>& deviceIds);
    int deleteCatalog(uint64_t deviceId);

    // Stores one object of a collection.
    int updateContentDirectoryObject(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                     const media_metadata::ContentDirectoryObject& object);
    // Relates a photo to its album.
    int updatePhotoAlbumRelation(uint64_t deviceId, const std::string& objectId, const std::string& albumId);
    // Stores a photo album object of a collection.
    int updatePhotoAlbum(uint64_t deviceId, const std::string& collectionId,
                         const media_metadata::ContentDirectoryObject& album);
    // Stores the album of a collection that lists none of its own: its object
    // id is the collection id, and the collection's photos are related to it.
    int generatePhotoAlbum2Db(uint64_t deviceId, int catalogType, const std::string& collectionId,
                              const std::string& albumName, const std::string& thumbnail, uint64_t timestamp);

    int insertMcaDbVersion(uint64_t userId, uint64_t version);
    int setMcaDbInitialized(int initialized);

    // The queries: rows of one device, narrowed by the search over the
    // table's columns and ordered by the sort; each result carries its
    // catalogue object and collection id, appended to out. Caller text never
    // becomes statement text.
    int getMusicTracks(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getMusicAlbums(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getMusicArtist(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getMusicGenre(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getPhotos(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getPhotoAlbums(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getVideos(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);
    int getVideoAlbums(uint64_t deviceId, const std::string& search, const std::string& sort, McaQueryObjects* out);

    // The sink the queries tell of their objects (none: null) until it is
    // set again; the caller keeps it alive meanwhile.
    void setRowSink(McaRowSink* sink);

    // The implementation's state; owned.
    struct Impl;

private:
    Impl* impl_;
};
