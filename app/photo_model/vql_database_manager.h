// The photo store: one record per photo the application has something to
// remember about beyond the photo catalogue, above all the rotation the user
// gave it. Store "Photo.sqlite" in the caches folder over the model
// "Photo.momd" (entities Photo, Vistrel, VistrelThumbnail); the base gives
// each thread its own context and brings background commits into the main
// one. The records of the store are also kept in `photos`, which lookups by
// object id search; removals take them out of it too, so a removed rotation
// (and, after sign-out, the previous user's) is not found any more.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_coredata.h"
#include "vq_thread_safe_database_manager.h"
#include "vql_photo.h"

class VQLDatabaseManager : public VQThreadSafeDatabaseManager {
public:
    static constexpr const char* kLogClass = "VQLDatabaseManager";
    static constexpr const char* kPhotoEntity = "Photo";
    static constexpr const char* kVistrelEntity = "Vistrel";
    static constexpr const char* kVistrelThumbnailEntity = "VistrelThumbnail";

    using Record = fw::coredata::ManagedObjectPtr;
    using Records = std::vector<Record>;

    // The process's store, made once; lives for the whole run.
    static VQLDatabaseManager& defaultManager();
    // Installs the store's view into AppViews; the store itself is made at
    // the view's first use.
    static void installAppView();
    // Takes the process's store down, so that the next use makes it anew in
    // the folders of the day; for tests, while no thread uses it.
    static void resetForTesting();

    VQLDatabaseManager() = default;
    // Opens the store and loads `photos` with its records.
    void init();

    Records getPhotos();
    // Records of the type (0: all), sorted by the attribute of the sort code.
    Records getPhotosByType(int32_t type, int32_t sortBy, bool ascending);
    // Photos of the type's records (0: all), newest first.
    std::vector<VQLPhotoPtr> getPhotosByType(int32_t type);
    std::vector<VQLPhotoPtr> getAlbumPhotos(const std::string& albumName);
    Record getPhotoByURL(const std::string& localURL);
    Record getPhotoByObjectID(const std::string& objectID);
    // The saved rotation of the photo; 0 when it has no record.
    int32_t getPhotoRotation(VQLPhoto& photo);
    int32_t getPhotoRotation(const std::string& objectID);

    bool addPhotos(const std::vector<VQLPhotoPtr>& photos);
    bool addPhoto(VQLPhoto& photo, int32_t rotation);
    bool addPhoto(VQLPhoto& photo);
    // Both answer whether the change was saved.
    bool updatePhotoRotation(VQLPhoto& photo, int32_t rotation);
    bool updatePhoto(VQLPhoto& photo);
    // updatePhoto for each photo, saved together: one save for a selection
    // instead of one per photo. Whether the save succeeded.
    bool updatePhotos(const std::vector<VQLPhotoPtr>& photos);
    // The commit's error; none on success or when the photo has no record.
    fw::ErrorPtr removePhoto(VQLPhoto& photo);
    void removeAllObjects();
    bool removeAllVistrels();
    bool removeAllPhotos();
    Records getAllVistrels();
    Records getAllVistrelThumbnails();

    static std::vector<VQLPhotoPtr> copyFromCoreToPhotoArray(const Records& records);
    static void copyCore(const fw::coredata::ManagedObject& core, VQLPhoto& photo);
    static void copyPhoto(VQLPhoto& photo, fw::coredata::ManagedObject& core);
    // The attribute of a sort code; an unknown code sorts by albumTrackCount.
    static std::string getPhotoColumnName(int32_t code);

private:
    std::optional<Records> fetch(const std::string& entity, std::optional<fw::coredata::Predicate> predicate,
                                 std::vector<fw::coredata::SortDescriptor> sort);
    bool addRecord(VQLPhoto& photo, const std::optional<int32_t>& rotation);
    void forget(const Records& removed);

    std::mutex photosMutex_;
    Records photos_;
};
