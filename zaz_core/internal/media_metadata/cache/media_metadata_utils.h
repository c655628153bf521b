// Media-metadata URLs: "/mm/<device>/<c|t>/<object>[/<extra>]" on the local
// HTTP service, naming a media server's object's content or thumbnail.
// Built for query results, taken apart by the service's media handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "media_metadata_types.pb.h"

// URL kinds.
enum MMUrlKind {
    MM_URL_CONTENT = 1,   // "c"
    MM_URL_THUMBNAIL = 2, // "t"
};

// Longest object or collection id a URL may carry, decoded.
constexpr size_t kMMMaxDecodedIdBytes = 1024;

// The text after the last "." of a path, unless a "/" follows that dot.
std::string MMGetFileExtension(const std::string& path);
// The extension of an object's content (first of music track, photo, video
// path) and of its thumbnail (music album, video, photo, photo album).
std::string MMGetContentExtension(const media_metadata::ContentDirectoryObject& object);
std::string MMGetThumbnailExtension(const media_metadata::ContentDirectoryObject& object);

// The path of an object's URL: "/mm/" device (%016llx) "/" c or t "/"
// Base64url(object id), then "/" tail when tail is not empty. 0, or the
// Base64 failure (logged), path untouched.
int MMFormUrlPath(uint64_t deviceId, const std::string& objectId, int kind, const std::string& tail,
                  std::string* path);
// The same in parts, for many URLs of one object: the id's Base64url text
// (0, or the Base64 failure, logged), and the path from an id already
// encoded, appended to `out`.
int MMEncodeUrlId(const std::string& id, std::string* encoded);
void MMAppendUrlPath(uint64_t deviceId, std::string_view encodedObjectId, int kind, std::string_view tail,
                     std::string* out);
// The tails: Base64url(object id) "." extension for content (empty without an
// extension); Base64url(collection id) "/" extension for a thumbnail.
int MMFormContentTail(const std::string& objectId, const std::string& extension, std::string* tail);
int MMFormThumbnailTail(const std::string& collectionId, const std::string& extension, std::string* tail);

// The device id of a request path that begins "/mm/" and 16 hexadecimal
// digits (not 0); device_id may be null. 0 or CCD_ERROR_BAD_URL.
int MMGetDeviceFromUrl(const std::string& uri, uint64_t* device_id);

// Takes a media-metadata URL (a path, or a full URL holding "/mm/") apart.
// Outputs of parts the URL lacks keep their values. raw == 1 keeps the
// object part in Base64. A query ("?...") after the path is not part of it.
// 0, CCD_ERROR_BAD_URL or CCD_ERROR_DECODE_NOMEM.
int MMParseUrl(const std::string& url, uint64_t& device_id, std::string& kind, std::string& object,
               std::string& collection, std::string& extension, int raw);

// The URL without its extra part: up to the slash that ends the object part.
int MMRemoveExtraInfoFromUrl(const std::string& url, std::string& out);
