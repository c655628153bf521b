#include "media_catalog.h"
#include "not_yet_built.h"

#define MCA_STAND_IN(name)                                                                                             \
    do {                                                                                                               \
        CCD_NOT_YET_BUILT(name);                                                                                       \
        return CCD_ERROR_NOT_RUNNING;                                                                                  \
    } while (0)

// The catalogue database (zaz_media_catalogue_db) and the collection files
// (zaz_media_metadata_cache) are built; the catalogue's queries are still to
// come.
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
