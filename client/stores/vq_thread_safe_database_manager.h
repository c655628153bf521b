// The base of the client layer's object stores: one object model, one
// coordinator over one SQLite file "<name>.sqlite" in the caches folder, and
// one context per thread (the main thread's, and one for each other thread
// that uses the store, released when that thread ends). A commit on another
// thread brings what it saved into the main context before it returns.
//
// A store file that is damaged or belongs to another model is moved aside to
// "<name>.sqlite.broken" (with its journal files) and a new, empty store takes
// its place; any other failure to open keeps the file and fails the request,
// and the next use tries again. Damage found only after the store opened (a
// fetch or a commit that finds the file malformed) fails that request and has
// the store moved aside and replaced the same way at its next use. Without a
// model every request fails.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "fw_coredata.h"
#include "fw_error.h"
#include "fw_notification.h"

class VQThreadSafeDatabaseManager {
public:
    static constexpr const char* kLogClass = "VQThreadSafeDatabaseManager";

    VQThreadSafeDatabaseManager() = default;
    virtual ~VQThreadSafeDatabaseManager();
    VQThreadSafeDatabaseManager(const VQThreadSafeDatabaseManager&) = delete;
    VQThreadSafeDatabaseManager& operator=(const VQThreadSafeDatabaseManager&) = delete;

    // Once, after the subclass's own set-up: names the store (its model
    // resource and its file) and starts watching thread exits. Opens nothing.
    void initWithDatabaseName(const std::string& name);

    // The calling thread's context, made on its first use; none when the
    // store cannot be opened.
    fw::coredata::ManagedObjectContextPtr managedObjectContext();
    // The model "<name>.momd" of the main bundle, else of the layer's bundle;
    // none when neither has it.
    fw::coredata::ManagedObjectModelPtr managedObjectModel();
    // The coordinator with its store open; none when it cannot be opened.
    fw::coredata::PersistentStoreCoordinatorPtr persistentStoreCoordinator();

    // Saves the calling thread's context. On failure the error goes to the
    // out-parameter (when given), which is left alone on success.
    bool commit(fw::ErrorPtr* error = nullptr);
    // Brings a background context's save into the main context, on the
    // saving thread.
    void contextDidSave(const fw::Notification& notification);
    // Handler of the thread-exit notification, on the exiting thread:
    // releases that thread's context (the notification names the thread).
    void threadExit(const fw::Notification& notification);

    std::string databaseName() const;
    void setDatabaseName(std::string name);
    // True once a damaged or foreign store file was moved aside and replaced.
    bool storeWasRecreated() const { return recreated_.load(); }
    // The store file's path.
    std::string storePath() const;

protected:
    // Called with the error of a failed fetch or save: a store found damaged
    // is replaced at its next use.
    void noteStoreFailure(const fw::ErrorPtr& error);

private:
    static std::string contextKey(uint64_t threadKey);
    // Forgets the open store and every context on it (under storeMutex_).
    void dropStoreLocked();

    mutable std::mutex nameMutex_;
    std::string databaseName_;

    std::mutex modelMutex_;
    bool modelLoaded_ = false;
    fw::coredata::ManagedObjectModelPtr model_;

    std::mutex storeMutex_; // the coordinator's creation and the store's opening
    fw::coredata::PersistentStoreCoordinatorPtr coordinator_;
    std::atomic<bool> recreated_{false};
    // Set when a request found the open store damaged.
    std::atomic<bool> broken_{false};

    std::mutex contextsMutex_;
    fw::coredata::ManagedObjectContextPtr mainContext_;
    std::map<std::string, fw::coredata::ManagedObjectContextPtr> contexts_;

    std::shared_ptr<fw::NotificationCenter> center_; // where thread exits are watched
};
