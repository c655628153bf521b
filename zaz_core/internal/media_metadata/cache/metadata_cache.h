// Names within the user's media-metadata cache folder beyond those the
// catalogue's callers use (media_catalog.h): the folders of a type and of a
// media server's catalogue, a collection's thumbnail folder and the names of
// collection files.
#pragma once

#include <cstdint>
#include <string>

// root + "/" + "mu", "ph" or "vi" (no leading "/" for an empty root); empty
// for another type.
std::string formMetadataTypeDir(const std::string& root, int catalogType);
// The format folder + "/ca" + the device id as 16 lower-case hexadecimal
// digits; empty for an unknown type or format.
std::string formMetadataCatalogDir(const std::string& root, int catalogType, int format, uint64_t deviceId);
// The catalogue folder + "/co" + collection id (+ "_" and the time stamp as
// 16 hexadecimal digits when withTimestamp). The collection id comes from
// outside: one that does not make a single safe path component gives an
// empty path, which callers treat as not found.
std::string formCollectionFilePath(const std::string& root, int catalogType, int format, uint64_t deviceId,
                                   const std::string& collectionId, bool withTimestamp, uint64_t timestamp);
// The file name of one thumbnail in its collection's folder: the object
// id's bytes in URL-safe Base64 (with "=" padding), ".", the extension (the
// dot stays when the extension is empty). 0; the encoder's code (-14901 out
// of memory); -14101 when the extension, which comes from outside, would
// not leave a single safe path component. out is empty on a failure.
int formThumbnailFilename(const std::string& objectId, const std::string& extension, std::string& out);
// "m_" + collection id + "_" + 16 hexadecimal digits of the time stamp: 0;
// -1 without "m_", -2 without a second "_", -3 with a third, -4 when the
// time stamp is not 16 characters long. Outputs emptied first.
int parseMetadataCollectionFilename(const std::string& name, std::string& collectionId, uint64_t& timestamp);
