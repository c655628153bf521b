/*
 * Keeps photo records in a managed object context and converts them to VQLPhoto objects and back.
 * init loads the photo records into photos_, which serves lookups by object id, while queries by
 * type, album and local URL go to the store through fetch. Writes change records in the context
 * and then save; addRecord, updatePhotos and forget bring photos_ into line after a save that went
 * through. photosMutex_ guards that list, not the records in it. defaultManager makes the shared
 * instance on first use.
 */
#include "vql_database_manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "app_log.h"
#include "app_views.h"

using fw::Value;
using fw::coredata::FetchRequest;
using fw::coredata::ManagedObject;
using fw::coredata::Predicate;
using fw::coredata::SortDescriptor;

namespace {

// A sort code is a position in this list, so reordering it changes what callers sort by; code 5,
// for one, is dateTime. copyPhoto and copyCore spell out the same names, so a new column has to be
// added to both.
const std::array<const char*, 17> kColumns = {
    "objectId",     "type",          "remoteURL",       "title",      "albumName",   "dateTime",
    "thumbnailURL", "albumTrackCount", "albumTrackSize", "fileSize",   "fileFormat",  "dateTimeUpdated",
    "dimensions",   "durationSec",   "downloadStatus",  "localURL",   "rotation"};

// A missing text becomes an empty Value, so writing it replaces what the column held before
// instead of leaving old content in place.
Value text(const std::optional<std::string>& value) {
    return value ? Value(*value) : Value();
}

Value urlText(const std::optional<fw::URL>& url) {
    return url ? Value(url->absoluteString()) : Value();
}

Value date(const std::optional<fw::Date>& value) {
    return value ? Value(*value) : Value();
}

std::optional<fw::URL> urlOf(const ManagedObject& core, const char* key) {
    auto t = core.valueForKey(key).asString();
    return t ? fw::URL::fromString(*t) : std::nullopt;
}

// A column with no integer to give reads as 0, so a caller cannot tell it from a stored 0.
int32_t intOf(const ManagedObject& core, const char* key) {
    return static_cast<int32_t>(core.valueForKey(key).asInt64().value_or(0));
}

// Seconds on the steady clock, for the timing lines.
double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

namespace {

// A function's static is built on the first call, so mutex and slot are ready even when another
// static initialiser asks for the manager.
std::mutex& defaultMutex() {
    static std::mutex mutex;
    return mutex;
}

// Lives for the whole run, as the threads that use it may; only a test takes
// it down, when no thread uses it any more.
VQLDatabaseManager*& defaultSlot() {
    static VQLDatabaseManager* manager = nullptr;
    return manager;
}

} // namespace

// The lock is held through init and the hook's installation, so a second thread waits for the
// finished manager instead of getting one whose list is still being loaded.
VQLDatabaseManager& VQLDatabaseManager::defaultManager() {
    std::lock_guard<std::mutex> lock(defaultMutex());
    VQLDatabaseManager*& manager = defaultSlot();
    if (!manager) {
        manager = new VQLDatabaseManager();
        manager->init();
        VQLDatabaseManager* made = manager;
        // The hook locks photosMutex_ through getPhotoByObjectID, and that mutex is not recursive,
        // so nothing may run the hook while holding it. It captures a bare pointer, so it has to
        // be cleared before the manager is destroyed.
        VQLPhoto::setSavedRotationLookup([made](const std::string& id) { return made->getPhotoRotation(id); });
    }
    return *manager;
}

void VQLDatabaseManager::resetForTesting() {
    // Declared outside the locked block so that the manager is destroyed at return, after the lock
    // is released and the rotation hook is cleared.
    std::unique_ptr<VQLDatabaseManager> old;
    {
        std::lock_guard<std::mutex> lock(defaultMutex());
        old.reset(std::exchange(defaultSlot(), nullptr));
    }
    // No photo may read its rotation from the store that goes.
    VQLPhoto::setSavedRotationLookup(nullptr);
}

namespace {

class PhotoStoreAppView final : public PhotoStoreView {
public:
    // The manager is looked up on the call, so installing the view does not create the store, and
    // a view kept across resetForTesting reaches the new manager.
    void removeAllObjects() override { VQLDatabaseManager::defaultManager().removeAllObjects(); }
};

} // namespace

void VQLDatabaseManager::installAppView() {
    AppViews::installPhotoStore(std::make_shared<PhotoStoreAppView>());
}

void VQLDatabaseManager::init() {
    initWithDatabaseName("Photo");
    // The query runs before the lock is taken, so the mutex covers just the assignment. A fetch
    // that gives none leaves the list empty.
    auto all = fetch(kPhotoEntity, std::nullopt, {});
    std::lock_guard<std::mutex> lock(photosMutex_);
    photos_ = all.value_or(Records{});
}

// Codes outside 0 to 16 fall back to albumTrackCount, so a sort request gets a real column
// whatever number it carries.
std::string VQLDatabaseManager::getPhotoColumnName(int32_t code) {
    return code >= 0 && code < int32_t(kColumns.size()) ? kColumns[size_t(code)] : "albumTrackCount";
}

// The store queries here share this path. Without a context the answer is none, not an empty list,
// though callers such as getAllVistrels flatten the two with value_or. An error goes to
// noteStoreFailure and is not handed back.
std::optional<VQLDatabaseManager::Records>
VQLDatabaseManager::fetch(const std::string& entity, std::optional<Predicate> predicate,
                          std::vector<SortDescriptor> sort) {
    auto context = managedObjectContext();
    if (!context) {
        return std::nullopt;
    }
    fw::ErrorPtr error;
    auto found = context->executeFetchRequest(FetchRequest{entity, std::move(predicate), std::move(sort), 0}, &error);
    noteStoreFailure(error);
    return found;
}

// Gives a copy of the list, so the caller can walk it without the lock; the records in it are the
// same objects photos_ holds.
VQLDatabaseManager::Records VQLDatabaseManager::getPhotos() {
    std::lock_guard<std::mutex> lock(photosMutex_);
    return photos_;
}

// Type 0 means no filter; removeAllPhotos relies on that to get the photos of every type.
VQLDatabaseManager::Records VQLDatabaseManager::getPhotosByType(int32_t type, int32_t sortBy, bool ascending) {
    std::optional<Predicate> predicate;
    if (type != 0) {
        predicate = Predicate::equal("type", Value(int64_t(type)));
    }
    return fetch(kPhotoEntity, predicate, {{getPhotoColumnName(sortBy), ascending}}).value_or(Records{});
}

std::vector<VQLPhotoPtr> VQLDatabaseManager::getPhotosByType(int32_t type) {
    // Code 5 is dateTime, and descending order puts the latest photos first.
    return copyFromCoreToPhotoArray(getPhotosByType(type, 5, false));
}

std::vector<VQLPhotoPtr> VQLDatabaseManager::getAlbumPhotos(const std::string& albumName) {
    double start = seconds();
    auto records = fetch(kPhotoEntity, Predicate::equal("albumName", Value(albumName)), {{"objectId", true}});
    auto photos = copyFromCoreToPhotoArray(records.value_or(Records{}));
    VQLLOG("getAlbumPhotos: time consumed:%g", seconds() - start);
    return photos;
}

// Asks the store, not photos_. There is no sort order, so which of several records with the same
// URL comes first is not settled.
VQLDatabaseManager::Record VQLDatabaseManager::getPhotoByURL(const std::string& localURL) {
    auto records = fetch(kPhotoEntity, Predicate::equal("localURL", Value(localURL)), {});
    return records && !records->empty() ? records->front() : nullptr;
}

// The first live record wins when an id occurs twice, and updatePhotos builds its map by the same
// rule. A record without an objectId does not match, not even an empty id. The lock ends at
// return, so it does not protect later use of the record.
VQLDatabaseManager::Record VQLDatabaseManager::getPhotoByObjectID(const std::string& objectID) {
    std::lock_guard<std::mutex> lock(photosMutex_);
    for (const auto& record : photos_) {
        if (!record->isDeleted() && record->valueForKey("objectId").asString() == objectID) {
            return record;
        }
    }
    return nullptr;
}

// The answer 0 stands for an unknown photo as well as for an unrotated one.
int32_t VQLDatabaseManager::getPhotoRotation(const std::string& objectID) {
    auto record = getPhotoByObjectID(objectID);
    return record ? intOf(*record, "rotation") : 0;
}

int32_t VQLDatabaseManager::getPhotoRotation(VQLPhoto& photo) {
    auto id = photo.objectID();
    return id ? getPhotoRotation(*id) : 0;
}

// Writes all 17 columns, so updating from a half-filled photo empties the columns it has no value
// for. The item count is kept under albumTrackCount, and copyCore has to read it from there.
void VQLDatabaseManager::copyPhoto(VQLPhoto& photo, ManagedObject& core) {
    core.setValueForKey(Value(int64_t(photo.type())), "type");
    core.setValueForKey(text(photo.title()), "title");
    core.setValueForKey(urlText(photo.thumbnailURL()), "thumbnailURL");
    core.setValueForKey(Value(int64_t(photo.rotation())), "rotation");
    core.setValueForKey(urlText(photo.remoteURL()), "remoteURL");
    core.setValueForKey(text(photo.objectID()), "objectId");
    core.setValueForKey(urlText(photo.localURL()), "localURL");
    core.setValueForKey(text(photo.albumName()), "albumName");
    core.setValueForKey(date(photo.dateTime()), "dateTime");
    core.setValueForKey(date(photo.dateTimeUpdated()), "dateTimeUpdated");
    core.setValueForKey(Value(int64_t(photo.albumItemCount())), "albumTrackCount");
    core.setValueForKey(Value(int64_t(photo.albumTrackSize())), "albumTrackSize");
    core.setValueForKey(Value(uint64_t(photo.fileSize())), "fileSize");
    core.setValueForKey(text(photo.fileFormat()), "fileFormat");
    core.setValueForKey(text(photo.dimensions()), "dimensions");
    core.setValueForKey(Value(int64_t(photo.durationSec())), "durationSec");
    core.setValueForKey(Value(int64_t(photo.downloadStatus())), "downloadStatus");
}

// Undoes copyPhoto column by column. Missing numbers become 0, while missing texts, dates and URLs
// stay none.
void VQLDatabaseManager::copyCore(const ManagedObject& core, VQLPhoto& photo) {
    photo.setType(intOf(core, "type"));
    photo.setRotation(intOf(core, "rotation"));
    photo.setAlbumItemCount(intOf(core, "albumTrackCount"));
    photo.setAlbumTrackSize(intOf(core, "albumTrackSize"));
    photo.setDurationSec(intOf(core, "durationSec"));
    photo.setDownloadStatus(intOf(core, "downloadStatus"));
    photo.setFileSize(core.valueForKey("fileSize").asUInt64().value_or(0));
    photo.setTitle(core.valueForKey("title").asString());
    photo.setAlbumName(core.valueForKey("albumName").asString());
    photo.setFileFormat(core.valueForKey("fileFormat").asString());
    photo.setDimensions(core.valueForKey("dimensions").asString());
    photo.setDateTime(core.valueForKey("dateTime").asDate());
    photo.setDateTimeUpdated(core.valueForKey("dateTimeUpdated").asDate());
    photo.setObjectID(core.valueForKey("objectId").asString());
    photo.setThumbnailURL(urlOf(core, "thumbnailURL"));
    photo.setRemoteURL(urlOf(core, "remoteURL"));
    photo.setLocalURL(urlOf(core, "localURL"));
}

std::vector<VQLPhotoPtr> VQLDatabaseManager::copyFromCoreToPhotoArray(const Records& records) {
    std::vector<VQLPhotoPtr> photos;
    photos.reserve(records.size());
    for (const auto& record : records) {
        auto photo = VQLPhoto::init();
        copyCore(*record, *photo);
        photos.push_back(photo);
    }
    return photos;
}

bool VQLDatabaseManager::addRecord(VQLPhoto& photo, const std::optional<int32_t>& rotation) {
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    auto record = context->insertNewObjectForEntityForName(kPhotoEntity);
    if (!record) {
        return false;
    }
    copyPhoto(photo, *record);
    // Has to come after copyPhoto, which writes the photo's own rotation into the same column.
    if (rotation) {
        record->setValueForKey(Value(int64_t(*rotation)), "rotation");
    }
    fw::ErrorPtr error;
    if (!context->save(&error)) {
        noteStoreFailure(error);
        VQLLOG("%@", error ? error->localizedDescription() : std::string("save failed"));
        return false;
    }
    // Listed only now, so that getPhotoByObjectID does not find a photo whose save failed.
    std::lock_guard<std::mutex> lock(photosMutex_);
    photos_.push_back(record);
    return true;
}

bool VQLDatabaseManager::addPhoto(VQLPhoto& photo, int32_t rotation) {
    return addRecord(photo, rotation);
}

bool VQLDatabaseManager::addPhoto(VQLPhoto& photo) {
    return addRecord(photo, std::nullopt);
}

bool VQLDatabaseManager::addPhotos(const std::vector<VQLPhotoPtr>& photos) {
    double start = seconds();
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    for (const auto& photo : photos) {
        if (auto record = context->insertNewObjectForEntityForName(kPhotoEntity)) {
            copyPhoto(*photo, *record);
        }
    }
    // One save serves the whole batch, where addPhoto saves for each photo.
    fw::ErrorPtr error;
    bool saved = context->save(&error);
    if (!saved) {
        noteStoreFailure(error);
        VQLLOG("%@", error ? error->localizedDescription() : std::string("save failed"));
    }
    VQLLOG("addPhotos: time consumed:%g", seconds() - start);
    return saved;
}

// A photo found in photos_ has just its rotation column changed. One that is unknown or has no id
// is inserted whole, with this rotation in place of its own.
bool VQLDatabaseManager::updatePhotoRotation(VQLPhoto& photo, int32_t rotation) {
    auto id = photo.objectID();
    auto record = id ? getPhotoByObjectID(*id) : nullptr;
    if (!record) {
        return addPhoto(photo, rotation);
    }
    record->setValueForKey(Value(int64_t(rotation)), "rotation");
    // The viewer reports the rotation as saved only when it was.
    return commit();
}

bool VQLDatabaseManager::updatePhoto(VQLPhoto& photo) {
    auto id = photo.objectID();
    auto record = id ? getPhotoByObjectID(*id) : nullptr;
    if (!record) {
        return addPhoto(photo);
    }
    // photos_ holds this same record object, so the list shows the new values without being
    // touched.
    copyPhoto(photo, *record);
    return commit();
}

bool VQLDatabaseManager::updatePhotos(const std::vector<VQLPhotoPtr>& photos) {
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    // The records by object id once, as getPhotoByObjectID finds them (the
    // first live one), rather than one walk of the list per photo.
    std::map<std::string, Record> byId;
    {
        // The lock covers the building of the map only; inserting, copying and committing run
        // without it.
        std::lock_guard<std::mutex> lock(photosMutex_);
        for (const auto& record : photos_) {
            auto id = record->valueForKey("objectId").asString();
            if (id && !record->isDeleted()) {
                // emplace leaves a key that is already there alone, and that is what makes the
                // first live record win.
                byId.emplace(*id, record);
            }
        }
    }
    Records added;
    for (const auto& photo : photos) {
        if (!photo) {
            continue;
        }
        auto id = photo->objectID();
        auto found = id ? byId.find(*id) : byId.end();
        Record record = found != byId.end() ? found->second : nullptr;
        if (!record) {
            record = context->insertNewObjectForEntityForName(kPhotoEntity);
            if (!record) {
                continue;
            }
            added.push_back(record);
            if (id) {
                // Lets a later photo in the batch find this record: two new photos with id A give
                // one record, which ends up with the second one's values.
                byId.emplace(*id, record);
            }
        }
        copyPhoto(*photo, *record);
    }
    if (!commit()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(photosMutex_);
    photos_.insert(photos_.end(), added.begin(), added.end());
    return true;
}

// An entry goes when it is marked deleted, is one of the removed records, or shares an object id
// with one. The id test also catches an entry that is a different object for the same photo; an
// entry without an id can go only by the other two. The work grows with the list length times the
// number removed.
void VQLDatabaseManager::forget(const Records& removed) {
    std::lock_guard<std::mutex> lock(photosMutex_);
    photos_.erase(std::remove_if(photos_.begin(), photos_.end(),
                                 [&](const Record& r) {
                                     if (r->isDeleted()) {
                                         return true;
                                     }
                                     auto id = r->valueForKey("objectId").asString();
                                     for (const auto& gone : removed) {
                                         if (gone == r || (id && gone->valueForKey("objectId").asString() == id)) {
                                             return true;
                                         }
                                     }
                                     return false;
                                 }),
                  photos_.end());
}

// An error can come back only from a failed commit. Null also covers an id that was not found and
// a missing context, so it does not prove that a record was removed.
fw::ErrorPtr VQLDatabaseManager::removePhoto(VQLPhoto& photo) {
    auto id = photo.objectID();
    auto record = id ? getPhotoByObjectID(*id) : nullptr;
    if (!record) {
        return nullptr;
    }
    auto context = managedObjectContext();
    if (!context) {
        return nullptr;
    }
    context->deleteObject(record);
    fw::ErrorPtr error;
    if (commit(&error)) {
        forget({record});
        return nullptr;
    }
    return error;
}

bool VQLDatabaseManager::removeAllVistrels() {
    auto records = fetch(kVistrelEntity, std::nullopt, {});
    if (!records || records->empty()) {
        return true;
    }
    // Not tested again: records that came back mean that fetch had a context.
    auto context = managedObjectContext();
    for (const auto& record : *records) {
        context->deleteObject(record);
    }
    fw::ErrorPtr error;
    if (!commit(&error)) {
        VQLLOG("error: %@, %@", error ? fw::describe(Value(error->userInfo())) : std::string(),
               error ? error->localizedDescription() : std::string());
        return false;
    }
    return true;
}

bool VQLDatabaseManager::removeAllPhotos() {
    // Taken from the store and not from photos_, so stored photos that the list does not hold are
    // deleted too.
    auto records = getPhotosByType(0, 5, false);
    if (records.empty()) {
        return true;
    }
    auto context = managedObjectContext();
    for (const auto& record : records) {
        context->deleteObject(record);
    }
    fw::ErrorPtr error;
    if (!commit(&error)) {
        VQLLOG("error: %@", error ? error->localizedDescription() : std::string());
        return false;
    }
    forget(records);
    return true;
}

// These are two separate commits: the photos are still removed when the first step fails, and
// neither result reaches the caller.
void VQLDatabaseManager::removeAllObjects() {
    removeAllVistrels();
    removeAllPhotos();
}

VQLDatabaseManager::Records VQLDatabaseManager::getAllVistrels() {
    return fetch(kVistrelEntity, std::nullopt, {}).value_or(Records{});
}

VQLDatabaseManager::Records VQLDatabaseManager::getAllVistrelThumbnails() {
    return fetch(kVistrelThumbnailEntity, std::nullopt, {}).value_or(Records{});
}
