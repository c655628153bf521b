#include "media_catalog.h"
#include "not_yet_built.h"

#define MCA_STAND_IN(name)                                                                                             \
    do {                                                                                                               \
        CCD_NOT_YET_BUILT(name);                                                                                       \
        return CCD_ERROR_NOT_RUNNING;                                                                                  \
    } while (0)

std::string formMetadataFormatDir(const std::string&, int, int)
{
    CCD_NOT_YET_BUILT("formMetadataFormatDir");
    return std::string();
}

int parseMetadataCatalogDirname(const std::string&, uint64_t&)
{
    MCA_STAND_IN("parseMetadataCatalogDirname");
}

int listCollections(const std::string&, int, uint64_t, media_metadata::ListCollectionsOutput&)
{
    MCA_STAND_IN("listCollections");
}

int MediaMetadataCache_readCollectionFile(std::map<std::string, media_metadata::ContentDirectoryObject>&,
                                          const std::string&, const std::string&, uint64_t, int, uint64_t)
{
    MCA_STAND_IN("MediaMetadataCache_readCollectionFile");
}

McaControlDB::McaControlDB() : impl_(nullptr) {}

McaControlDB::~McaControlDB() {}

int McaControlDB::createOrOpenMetadataDB(const std::string&, uint64_t, bool&, bool&, bool&)
{
    MCA_STAND_IN("McaControlDB::createOrOpenMetadataDB");
}

int McaControlDB::closeDB()
{
    return 0;
}

int McaControlDB::beginTransaction()
{
    MCA_STAND_IN("McaControlDB::beginTransaction");
}

int McaControlDB::commitTransaction()
{
    MCA_STAND_IN("McaControlDB::commitTransaction");
}

int McaControlDB::rollbackTransaction()
{
    MCA_STAND_IN("McaControlDB::rollbackTransaction");
}

int McaControlDB::getCollections(uint64_t, int, std::map<std::string, uint64_t>&)
{
    MCA_STAND_IN("McaControlDB::getCollections");
}

int McaControlDB::updateCollection(uint64_t, int, const std::string&, uint64_t)
{
    MCA_STAND_IN("McaControlDB::updateCollection");
}

int McaControlDB::deleteCollection(uint64_t, int, const std::string&)
{
    MCA_STAND_IN("McaControlDB::deleteCollection");
}

int McaControlDB::getCollectionEntriesKey(uint64_t, int, const std::string&, std::vector<McaCollectionEntryKey>&)
{
    MCA_STAND_IN("McaControlDB::getCollectionEntriesKey");
}

int McaControlDB::deleteCollectionEntries(uint64_t, const std::string&, const std::string&, int)
{
    MCA_STAND_IN("McaControlDB::deleteCollectionEntries");
}

int McaControlDB::getCloudPcIds(std::vector<uint64_t>&)
{
    MCA_STAND_IN("McaControlDB::getCloudPcIds");
}

int McaControlDB::deleteCatalog(uint64_t)
{
    MCA_STAND_IN("McaControlDB::deleteCatalog");
}

int McaControlDB::updateContentDirectoryObject(uint64_t, int, const std::string&,
                                               const media_metadata::ContentDirectoryObject&)
{
    MCA_STAND_IN("McaControlDB::updateContentDirectoryObject");
}

int McaControlDB::updatePhotoAlbumRelation(uint64_t, const std::string&, const std::string&)
{
    MCA_STAND_IN("McaControlDB::updatePhotoAlbumRelation");
}

int McaControlDB::updatePhotoAlbum(uint64_t, const std::string&, const media_metadata::ContentDirectoryObject&)
{
    MCA_STAND_IN("McaControlDB::updatePhotoAlbum");
}

int McaControlDB::generatePhotoAlbum2Db(uint64_t, int, const std::string&, const std::string&, const std::string&,
                                        uint64_t)
{
    MCA_STAND_IN("McaControlDB::generatePhotoAlbum2Db");
}

int McaControlDB::insertMcaDbVersion(uint64_t, uint64_t)
{
    MCA_STAND_IN("McaControlDB::insertMcaDbVersion");
}

int McaControlDB::setMcaDbInitialized(int)
{
    MCA_STAND_IN("McaControlDB::setMcaDbInitialized");
}

#define MCA_QUERY_STAND_IN(method)                                                                                     \
    int McaControlDB::method(uint64_t, const std::string&, const std::string&, McaQueryObjects*)                       \
    {                                                                                                                  \
        MCA_STAND_IN("McaControlDB::" #method);                                                                        \
    }
MCA_QUERY_STAND_IN(getMusicTracks)
MCA_QUERY_STAND_IN(getMusicAlbums)
MCA_QUERY_STAND_IN(getMusicArtist)
MCA_QUERY_STAND_IN(getMusicGenre)
MCA_QUERY_STAND_IN(getPhotos)
MCA_QUERY_STAND_IN(getPhotoAlbums)
MCA_QUERY_STAND_IN(getVideos)
MCA_QUERY_STAND_IN(getVideoAlbums)
