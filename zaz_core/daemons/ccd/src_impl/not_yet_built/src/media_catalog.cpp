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

// The catalogue database itself is zaz_media_catalogue_db; its queries are
// still to come.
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
