/*
 * Keeps one process-wide in-memory catalogue behind McaControlDB, so that tests can prepare rows,
 * make calls fail and check what was called. Apart from opening, closing and setRowSink, a
 * database method enters through FAKE_CALL, which locks the shared State, records the call,
 * returns a set failure or refuses while closed, and only then touches the maps. Listing and
 * reading collection files use the same lock and failures but work on real files in the format
 * WriteCollection writes, with no open database needed. Queries append prepared answers instead of
 * searching the maps. State outlives each McaControlDB object, so Reset is what separates tests.
 */
#include "fake_media_catalog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace fake_catalog {
namespace {

// Codes of the fake's own refusals.
constexpr int kNotOpen = -14499;
constexpr int kTransactionState = -14498;
// Returned when a catalogue folder cannot be listed or a collection file cannot be opened;
// kBadFile is for a file that opens but does not hold what the reader expects.
constexpr int kNoSuchFile = -9024;
constexpr int kBadFile = -14497;

// Everything the fake knows, shared by all McaControlDB objects and the free functions.
struct State {
    // Recursive because Answer calls the sink with the lock held; a sink that calls back into the
    // fake on the same thread would deadlock on a plain mutex.
    std::recursive_mutex mutex;
    Database db;
    bool open = false;
    // The database as it was when the open transaction began.
    std::unique_ptr<Database> before;
    std::vector<std::string> calls;
    // Keyed by the operation name as passed to Record, without arguments, so a failure hits the
    // operation for every device, type and collection.
    std::map<std::string, int> failures;
    // Keyed by collection id alone: a failure for "trip" applies to that id under every device and
    // type.
    std::map<std::string, int> readFailures;
    std::map<int, std::vector<media_metadata::MCAMetadataQueryObject>> answers;
    std::map<std::string, int> failuresAfterAnswer;
    bool tells = true;
    // Not owned. Whoever registers a sink must keep it alive while queries can run, or register
    // null first.
    McaRowSink* sink = nullptr;
};

State& S()
{
    // Built on first use, so code that runs during static initialisation can already reach it.
    static State s;
    return s;
}

// Records the call; the failure set for the operation, or 0.
int Record(const std::string& operation, const std::string& args)
{
    // The caller must hold the mutex. The call is stored before the failure is looked up, so
    // refused calls show up in Calls and CountCalls too.
    State& s = S();
    s.calls.push_back(operation + "(" + args + ")");
    auto it = s.failures.find(operation);
    return it != s.failures.end() ? it->second : 0;
}

// Lower-case hexadecimal without prefix or padding: 0x1a becomes "1a". A 64-bit id needs at most
// 16 digits, well within the buffer.
std::string Dev(uint64_t deviceId)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%llx", (unsigned long long)deviceId);
    return buf;
}

// The common start of the recorded arguments: device 0x1a, type 2 and collection "trip" give
// "1a,2,trip". An empty collection id leaves a trailing comma, "1a,2,", which expected texts in
// tests must include.
std::string Args(uint64_t deviceId, int type, const std::string& collectionId)
{
    return Dev(deviceId) + "," + std::to_string(type) + "," + collectionId;
}

} // namespace

Database& Db()
{
    return S().db;
}

bool IsOpen()
{
    return S().open;
}

// Returns a copy made under the lock, so a caller can walk it while other threads go on recording.
std::vector<std::string> Calls()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return S().calls;
}

// The match is on plain text, so "deleteCollection" also counts deleteCollectionEntries calls.
// Ending the prefix with the bracket, "deleteCollection(", counts the one operation, and
// "deleteCollection(1a,2," narrows it to one device and type.
int CountCalls(const std::string& prefix)
{
    int n = 0;
    for (const std::string& call : Calls()) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            n++;
        }
    }
    return n;
}

void Reset()
{
    State& s = S();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Assigned in place, so a reference obtained earlier from Db() stays valid and now shows an
    // empty database with the default version.
    s.db = Database();
    s.open = false;
    s.before.reset();
    s.calls.clear();
    s.failures.clear();
    s.readFailures.clear();
    s.answers.clear();
    s.failuresAfterAnswer.clear();
    s.tells = true;
}

// Setting a code again replaces the earlier one. Zero erases the entry rather than storing it, and
// Record then reports 0 for the operation.
void Fail(const std::string& operation, int code)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (code == 0) {
        S().failures.erase(operation);
    } else {
        S().failures[operation] = code;
    }
}

void FailRead(const std::string& collectionId, int code)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (code == 0) {
        S().readFailures.erase(collectionId);
    } else {
        S().readFailures[collectionId] = code;
    }
}

void SetQueryAnswer(int queryType, const std::vector<media_metadata::MCAMetadataQueryObject>& objects)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().answers[queryType] = objects;
}

void SetTellsObjects(bool tells)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().tells = tells;
}

void FailAfterAnswer(const std::string& operation, int code)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (code == 0) {
        S().failuresAfterAnswer.erase(operation);
    } else {
        S().failuresAfterAnswer[operation] = code;
    }
}

// The folder name is "ca" and 16 padded hexadecimal digits, the 18 characters that
// parseMetadataCatalogDirname insists on: device 0x1a gives "ca000000000000001a". The type must be
// 1 to 3, since formMetadataFormatDir returns an empty path for others.
std::string CatalogDir(const std::string& mmDir, int type, uint64_t deviceId)
{
    char name[32];
    snprintf(name, sizeof(name), "ca%016llx", (unsigned long long)deviceId);
    return formMetadataFormatDir(mmDir, type, MCA_FORMAT_INDEX) + "/" + name;
}

void WriteCollection(const std::string& mmDir, int type, uint64_t deviceId, const std::string& collectionId,
                     uint64_t timestamp, const std::vector<media_metadata::ContentDirectoryObject>& objects)
{
    std::string dir = CatalogDir(mmDir, type, deviceId);
    std::filesystem::create_directories(dir);
    std::string content = std::to_string(timestamp) + "\n";
    for (const auto& object : objects) {
        // The partial form serialises objects even if required fields are unset; the reader parses
        // with the partial form as well, so the two must change together.
        std::string bytes = object.SerializePartialAsString();
        char length[16];
        // Eight digits padded with zeros, because the reader cuts exactly eight characters: 26
        // bytes give "0000001a".
        snprintf(length, sizeof(length), "%08zx", bytes.size());
        content += length + bytes;
    }
    // Binary mode keeps the bytes unchanged, so the lengths stay true. The temporary stream is
    // closed at the end of the statement, so the file is complete when the function returns.
    std::ofstream(dir + "/" + collectionId, std::ios::binary | std::ios::trunc) << content;
}

} // namespace fake_catalog

using fake_catalog::Args;
using fake_catalog::Dev;
using fake_catalog::kBadFile;
using fake_catalog::kNoSuchFile;
using fake_catalog::Record;
using fake_catalog::S;

// ---- the collection files --------------------------------------------------

// The media handler's collection look-up: this fake caches no collection
// files for it.
std::string formCollectionFilePath(const std::string&, int, int, uint64_t, const std::string&, bool, uint64_t)
{
    return std::string();
}

std::string formMetadataFormatDir(const std::string& cacheDir, int catalogType, int format)
{
    // Indexed by catalogue type minus one and by format: type 2 with format 0 below "/c" gives
    // "/c/ph/i". The range check below must follow any change to these tables.
    static const char* const kTypes[] = {"mu", "ph", "vi"};
    static const char* const kFormats[] = {"i", "t", "replay"};
    if (catalogType < 1 || catalogType > 3 || format < 0 || format > 2) {
        return std::string();
    }
    return cacheDir + "/" + kTypes[catalogType - 1] + "/" + kFormats[format];
}

int parseMetadataCatalogDirname(const std::string& dirname, uint64_t& deviceId)
{
    // Checking length and digits first means stoull cannot throw: 16 hexadecimal digits always fit
    // into 64 bits. On refusal deviceId is left as it was.
    if (dirname.size() != 18 || dirname.compare(0, 2, "ca") != 0 ||
        dirname.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
        return -14101;
    }
    deviceId = std::stoull(dirname.substr(2), nullptr, 16);
    return 0;
}

int listCollections(const std::string& cacheDir, int catalogType, uint64_t deviceId,
                    media_metadata::ListCollectionsOutput& out)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    int rv = Record("listCollections", Args(deviceId, catalogType, ""));
    if (rv != 0) {
        return rv;
    }
    std::string dir = fake_catalog::CatalogDir(cacheDir, catalogType, deviceId);
    std::error_code ec;
    // Sorted by collection id, so the output does not depend on the order in which the file system
    // lists the folder.
    std::map<std::string, uint64_t> found;
    // With an error code passed in, a missing folder gives an end iterator instead of an
    // exception: the loop body never runs and the check after it reports the failure.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        // Reading stops at the line break after the timestamp, so the objects behind it are not
        // parsed here. A file that does not start with a number is listed with timestamp 0.
        uint64_t timestamp = 0;
        in >> timestamp;
        found[entry.path().filename().string()] = timestamp;
    }
    if (ec) {
        return kNoSuchFile;
    }
    // Ids and timestamps are parallel lists: entry i of one belongs to entry i of the other. They
    // are appended, so a caller that reuses its output keeps the older entries.
    for (const auto& [id, timestamp] : found) {
        out.add_collection_id(id);
        out.add_timestamp(timestamp);
    }
    return 0;
}

int MediaMetadataCache_readCollectionFile(std::map<std::string, media_metadata::ContentDirectoryObject>& objects,
                                          const std::string& cacheDir, const std::string& collectionId,
                                          uint64_t timestamp, int catalogType, uint64_t deviceId)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    int rv = Record("readCollectionFile", Args(deviceId, catalogType, collectionId));
    // A failure set for this collection wins over one set for the whole operation, and both leave
    // the file unopened. The call has been recorded by then either way.
    auto failure = S().readFailures.find(collectionId);
    if (failure != S().readFailures.end()) {
        return failure->second;
    }
    if (rv != 0) {
        return rv;
    }
    std::ifstream in(fake_catalog::CatalogDir(cacheDir, catalogType, deviceId) + "/" + collectionId, std::ios::binary);
    if (!in) {
        return kNoSuchFile;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string content = buffer.str();
    size_t pos = content.find('\n');
    // The caller's timestamp must equal the one in the file: a file that starts with 101 is
    // refused when 102 is asked for.
    if (pos == std::string::npos || std::stoull(content.substr(0, pos)) != timestamp) {
        return kBadFile;
    }
    pos++;
    // Each turn consumes one record, eight digits and then that many bytes, so a 26-byte object
    // moves pos by 34. A file that ends after its timestamp line is a valid empty collection.
    while (pos < content.size()) {
        if (content.size() - pos < 8) {
            return kBadFile;
        }
        size_t length = std::stoul(content.substr(pos, 8), nullptr, 16);
        pos += 8;
        media_metadata::ContentDirectoryObject object;
        // The length is compared before the cut, since substr would silently return fewer bytes
        // for a truncated file. pos never exceeds the size here, so the subtraction cannot wrap.
        if (content.size() - pos < length || !object.ParsePartialFromString(content.substr(pos, length))) {
            return kBadFile;
        }
        pos += length;
        // The last record wins when an object id occurs twice. Objects read before a damaged
        // record stay in the map although the call then returns kBadFile.
        objects[object.object_id()] = object;
    }
    return 0;
}

// ---- the database ----------------------------------------------------------

struct McaControlDB::Impl {};

// The object carries no data of its own; a second one sees the same rows, transaction and open
// flag through S().
McaControlDB::McaControlDB() : impl_(nullptr) {}

// Leaves the database open; closing takes a closeDB call.
McaControlDB::~McaControlDB() {}

// Replaces the one sink used for every McaControlDB object; null stops the telling. The call is
// not recorded and works on a closed database.
void McaControlDB::setRowSink(McaRowSink* sink)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().sink = sink;
}

// The lock is declared outside the do block so that it lasts until the end of the method using the
// macro. A set failure is returned before the open check, so a test gets its own code even on a
// closed database. The macro returns from the enclosing method, so nothing placed after it runs
// for a refused call.
#define FAKE_CALL(operation, args)                                                                                     \
    std::lock_guard<std::recursive_mutex> lock(S().mutex);                                                             \
    do {                                                                                                               \
        int rv_ = Record(operation, args);                                                                             \
        if (rv_ != 0) {                                                                                                \
            return rv_;                                                                                                \
        }                                                                                                              \
        if (!S().open) {                                                                                               \
            return fake_catalog::kNotOpen;                                                                             \
        }                                                                                                              \
    } while (0)

// Does not use FAKE_CALL, which would refuse it on a closed database. The three flags are written
// only when no failure is set for the operation.
int McaControlDB::createOrOpenMetadataDB(const std::string& directory, uint64_t userId, bool& populate,
                                         bool& needPhotoUpdate, bool& needAlbumUpdate)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    int rv = Record("createOrOpenMetadataDB", directory + "," + Dev(userId));
    if (rv != 0) {
        return rv;
    }
    fake_catalog::Database& db = S().db;
    populate = needPhotoUpdate = needAlbumUpdate = false;
    if (!db.exists) {
        // Rows that a test prepared through Db() without setting exists are dropped here, as a
        // missing file has no content.
        db = fake_catalog::Database();
        db.exists = true;
        populate = true;
    } else if (!db.initialized) {
        // Tested before the version: a database of version 10 that was never marked initialised
        // asks for all three, not just the photo and album updates. A database opened, closed and
        // reopened without setMcaDbInitialized(1) lands here too.
        populate = needPhotoUpdate = needAlbumUpdate = true;
    } else if (db.version == 10) {
        needPhotoUpdate = needAlbumUpdate = true;
    } else if (db.version == 11) {
        needAlbumUpdate = true;
    }
    S().open = true;
    return 0;
}

// Closes even when a failure is set, and returns that failure afterwards. Closing an already
// closed database is accepted, and the rows stay for the next open.
int McaControlDB::closeDB()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    int rv = Record("closeDB", "");
    S().open = false;
    S().before.reset();
    return rv;
}

int McaControlDB::beginTransaction()
{
    FAKE_CALL("beginTransaction", "");
    // A copy that exists means a transaction is running; refusing a second one keeps the first
    // starting point from being overwritten.
    if (S().before) {
        return fake_catalog::kTransactionState;
    }
    // Copies the whole database, so later writes go straight to db and are visible to reads at
    // once.
    S().before = std::make_unique<fake_catalog::Database>(S().db);
    return 0;
}

// Committing just drops the copy. A failure set for this operation returns before that, so the
// transaction stays open and can still be rolled back.
int McaControlDB::commitTransaction()
{
    FAKE_CALL("commitTransaction", "");
    if (!S().before) {
        return fake_catalog::kTransactionState;
    }
    S().before.reset();
    return 0;
}

int McaControlDB::rollbackTransaction()
{
    FAKE_CALL("rollbackTransaction", "");
    if (!S().before) {
        return fake_catalog::kTransactionState;
    }
    // Puts back all of Database, including the version and the initialised mark, not only the
    // maps.
    S().db = *S().before;
    S().before.reset();
    return 0;
}

// Adds to the caller's map without clearing it; ids already in it get the stored timestamp.
int McaControlDB::getCollections(uint64_t deviceId, int catalogType, std::map<std::string, uint64_t>& collections)
{
    FAKE_CALL("getCollections", Args(deviceId, catalogType, ""));
    for (const auto& [key, timestamp] : S().db.collections) {
        if (std::get<0>(key) == deviceId && std::get<1>(key) == catalogType) {
            collections[std::get<2>(key)] = timestamp;
        }
    }
    return 0;
}

int McaControlDB::updateCollection(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                   uint64_t timestamp)
{
    FAKE_CALL("updateCollection", Args(deviceId, catalogType, collectionId) + "," + std::to_string(timestamp));
    S().db.collections[{deviceId, catalogType, collectionId}] = timestamp;
    return 0;
}

// Removes the collection row and its objects but leaves albums and photo-to-album entries alone.
// Deleting something that is not there also returns 0.
int McaControlDB::deleteCollection(uint64_t deviceId, int catalogType, const std::string& collectionId)
{
    FAKE_CALL("deleteCollection", Args(deviceId, catalogType, collectionId));
    fake_catalog::Database& db = S().db;
    db.collections.erase({deviceId, catalogType, collectionId});
    for (auto it = db.objects.begin(); it != db.objects.end();) {
        const auto& key = it->first;
        bool match =
            std::get<0>(key) == deviceId && std::get<1>(key) == catalogType && std::get<2>(key) == collectionId;
        // erase returns the next valid iterator; advancing an erased one would be undefined
        // behaviour.
        it = match ? db.objects.erase(it) : std::next(it);
    }
    return 0;
}

int McaControlDB::getCollectionEntriesKey(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                          std::vector<McaCollectionEntryKey>& entries)
{
    FAKE_CALL("getCollectionEntriesKey", Args(deviceId, catalogType, collectionId));
    for (const auto& entry : S().db.objects) {
        const auto& key = entry.first;
        if (std::get<0>(key) == deviceId && std::get<1>(key) == catalogType && std::get<2>(key) == collectionId) {
            entries.push_back({std::get<3>(key), deviceId, collectionId});
        }
    }
    return 0;
}

// The type comes last in the parameters but second in the key and in the recorded text:
// "deleteCollectionEntries(1a,2,trip,p1)".
int McaControlDB::deleteCollectionEntries(uint64_t deviceId, const std::string& collectionId,
                                          const std::string& objectId, int catalogType)
{
    FAKE_CALL("deleteCollectionEntries", Args(deviceId, catalogType, collectionId) + "," + objectId);
    S().db.objects.erase({deviceId, catalogType, collectionId, objectId});
    return 0;
}

int McaControlDB::getCloudPcIds(std::vector<uint64_t>& deviceIds)
{
    FAKE_CALL("getCloudPcIds", "");
    // Ids come from the collection rows alone, so a device that has only objects is not reported.
    // The set removes the repeats of a device with several collections and yields ascending order.
    std::set<uint64_t> ids;
    for (const auto& entry : S().db.collections) {
        ids.insert(std::get<0>(entry.first));
    }
    deviceIds.assign(ids.begin(), ids.end());
    return 0;
}

int McaControlDB::deleteCatalog(uint64_t deviceId)
{
    FAKE_CALL("deleteCatalog", Dev(deviceId));
    fake_catalog::Database& db = S().db;
    // The device is the first part of the key in all four maps, but the first two use tuples and
    // the last two pairs, hence the different access.
    std::erase_if(db.collections, [&](const auto& e) { return std::get<0>(e.first) == deviceId; });
    std::erase_if(db.objects, [&](const auto& e) { return std::get<0>(e.first) == deviceId; });
    std::erase_if(db.albumOfPhoto, [&](const auto& e) { return e.first.first == deviceId; });
    std::erase_if(db.albums, [&](const auto& e) { return e.first.first == deviceId; });
    return 0;
}

// Inserts or replaces the row. It does not look for a collection row, so objects may be stored
// before updateCollection is called.
int McaControlDB::updateContentDirectoryObject(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                               const media_metadata::ContentDirectoryObject& object)
{
    FAKE_CALL("updateContentDirectoryObject", Args(deviceId, catalogType, collectionId) + "," + object.object_id());
    S().db.objects[{deviceId, catalogType, collectionId, object.object_id()}] = object;
    return 0;
}

int McaControlDB::updatePhotoAlbumRelation(uint64_t deviceId, const std::string& objectId, const std::string& albumId)
{
    FAKE_CALL("updatePhotoAlbumRelation", Dev(deviceId) + "," + objectId + "," + albumId);
    // One album for each photo of a device: a later call replaces the earlier album.
    S().db.albumOfPhoto[{deviceId, objectId}] = albumId;
    return 0;
}

int McaControlDB::updatePhotoAlbum(uint64_t deviceId, const std::string& collectionId,
                                   const media_metadata::ContentDirectoryObject& album)
{
    FAKE_CALL("updatePhotoAlbum", Dev(deviceId) + "," + collectionId + "," + album.object_id());
    // Keyed by the device and the album's own id; the collection id only appears in the recorded
    // call.
    S().db.albums[{deviceId, album.object_id()}] = album;
    return 0;
}

int McaControlDB::generatePhotoAlbum2Db(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                        const std::string& albumName, const std::string& thumbnail, uint64_t timestamp)
{
    FAKE_CALL("generatePhotoAlbum2Db", Args(deviceId, catalogType, collectionId) + "," + albumName + "," + thumbnail +
                                           "," + std::to_string(timestamp));
    media_metadata::ContentDirectoryObject album;
    // The generated album takes the collection's id as its own, which is also what the photos
    // below are pointed to.
    album.set_object_id(collectionId);
    album.mutable_image_album()->set_album_name(albumName);
    album.mutable_image_album()->set_album_thumbnail(thumbnail);
    album.mutable_image_album()->set_timestamp(timestamp);
    fake_catalog::Database& db = S().db;
    db.albums[{deviceId, collectionId}] = album;
    // With collection "trip" holding p1 with album id "a1" and p4 without one, only p4 gets an
    // entry, pointing to "trip". The type is recorded but not compared; the image item check is
    // what picks out photos.
    for (const auto& entry : db.objects) {
        const auto& key = entry.first;
        // A photo that names its own album keeps it.
        if (std::get<0>(key) == deviceId && std::get<2>(key) == collectionId && entry.second.has_image_item() &&
            !entry.second.image_item().has_album_id()) {
            db.albumOfPhoto[{deviceId, std::get<3>(key)}] = collectionId;
        }
    }
    return 0;
}

// The stored version decides which updates the next createOrOpenMetadataDB asks for; the user id
// is only recorded.
int McaControlDB::insertMcaDbVersion(uint64_t userId, uint64_t version)
{
    FAKE_CALL("insertMcaDbVersion", Dev(userId) + "," + std::to_string(version));
    S().db.version = version;
    return 0;
}

int McaControlDB::setMcaDbInitialized(int initialized)
{
    FAKE_CALL("setMcaDbInitialized", std::to_string(initialized));
    S().db.initialized = initialized != 0;
    return 0;
}

namespace {

// Appends a query's answer, telling the sink of it in runs as the catalogue
// does (the album queries tell of nothing); then the failure set to follow
// the answer, or 0.
int Answer(const char* method, int queryType, McaQueryObjects* out)
{
    auto& s = S();
    const bool tells = s.tells && s.sink != nullptr && queryType != 2 && queryType != 6;
    std::vector<media_metadata::MCAMetadataQueryObject*> run;
    // A type with no prepared answer yields an empty list, so the query succeeds and appends
    // nothing.
    for (const auto& object : s.answers[queryType]) {
        media_metadata::MCAMetadataQueryObject* added = out->Add();
        *added = object;
        // The sink gets pointers to the elements inside out, not to the prepared objects, so
        // anything it changes through them shows up in the caller's result.
        if (tells) {
            run.push_back(added);
            // Full runs go out at once and the rest after the loop: 650 objects are told as 300,
            // 300 and 50.
            if (run.size() == 300) {
                s.sink->objectsRead(run.data(), run.size());
                run.clear();
            }
        }
    }
    if (!run.empty()) {
        s.sink->objectsRead(run.data(), run.size());
    }
    auto failure = s.failuresAfterAnswer.find(method);
    return failure != s.failuresAfterAnswer.end() ? failure->second : 0;
}

} // namespace

// The method's name, turned into text, is the key for both kinds of failure: Fail refuses the
// query before anything is appended, FailAfterAnswer lets the answer through first. The search and
// sort texts are recorded but do not filter or order the answer.
#define FAKE_QUERY(method, queryType)                                                                                  \
    int McaControlDB::method(uint64_t deviceId, const std::string& search, const std::string& sort,                    \
                             McaQueryObjects* out)                                                                     \
    {                                                                                                                  \
        FAKE_CALL(#method, Dev(deviceId) + "," + search + "," + sort);                                                 \
        return Answer(#method, queryType, out);                                                                        \
    }
// The numbers are the keys that SetQueryAnswer takes, and Answer singles out 2 and 6, so
// renumbering has to cover both.
FAKE_QUERY(getMusicTracks, 1)
FAKE_QUERY(getMusicAlbums, 2)
FAKE_QUERY(getMusicArtist, 3)
FAKE_QUERY(getMusicGenre, 4)
FAKE_QUERY(getPhotos, 5)
FAKE_QUERY(getPhotoAlbums, 6)
FAKE_QUERY(getVideos, 7)
FAKE_QUERY(getVideoAlbums, 8)
