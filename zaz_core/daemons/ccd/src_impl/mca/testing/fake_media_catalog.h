// An in-memory media catalogue behind the catalogue's own declarations, for
// tests of the media metadata agent and of the calls above it. The database
// lives in memory across open and close (as its file would); the collection
// files are real files: <index folder of the type>/ca<device>/<collection
// id>, holding the timestamp on the first line and then each object as eight
// hexadecimal digits of length and its serialised bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "media_catalog.h"
#include "media_metadata_types.pb.h"

namespace fake_catalog {

// (device, type, collection id)
typedef std::tuple<uint64_t, int, std::string> CollectionKey;
// (device, type, collection id, object id)
typedef std::tuple<uint64_t, int, std::string, std::string> ObjectKey;
// (device, object or album id)
typedef std::pair<uint64_t, std::string> DeviceKey;

struct Database {
    bool exists = false;      // the file is there
    bool initialized = false; // setMcaDbInitialized(1) was called
    uint64_t version = 12;    // the version row (10, 11 or 12)
    std::map<CollectionKey, uint64_t> collections;
    std::map<ObjectKey, media_metadata::ContentDirectoryObject> objects;
    std::map<DeviceKey, std::string> albumOfPhoto;                      // photo -> album id
    std::map<DeviceKey, media_metadata::ContentDirectoryObject> albums; // album id -> album object
};

// The database; tests read and prepare it directly.
Database& Db();
// Whether the database is open.
bool IsOpen();
// Calls the catalogue saw since the last Reset, as "name(args)".
std::vector<std::string> Calls();
// Calls whose text starts with prefix.
int CountCalls(const std::string& prefix);
// Forgets the database, the calls, the failures and the query answers.
void Reset();
// Every later call of the named operation (e.g. "beginTransaction") returns
// code; 0 ends the failure.
void Fail(const std::string& operation, int code);
// Reading that collection's file returns code; 0 ends the failure.
void FailRead(const std::string& collectionId, int code);
// What the query of a type (1 to 8) appends.
void SetQueryAnswer(int queryType, const std::vector<media_metadata::MCAMetadataQueryObject>& objects);
// Whether the queries tell a sink of their objects while they answer, as the
// catalogue does (the default after Reset), or only answer.
void SetTellsObjects(bool tells);
// The named query appends (and tells of) its answer and then returns code,
// as the catalogue does when a later row is damaged; 0 ends the failure.
void FailAfterAnswer(const std::string& operation, int code);

// Writes (or replaces) one collection file below the media-metadata folder.
void WriteCollection(const std::string& mmDir, int type, uint64_t deviceId, const std::string& collectionId,
                     uint64_t timestamp, const std::vector<media_metadata::ContentDirectoryObject>& objects);
// The catalogue folder of a device and type.
std::string CatalogDir(const std::string& mmDir, int type, uint64_t deviceId);

} // namespace fake_catalog
