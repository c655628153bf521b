#include "vq_thread_safe_database_manager.h"

#include <stdio.h>

#include "client_log.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_log.h"
#include "fw_thread.h"
#include "vq_file_path_manager.h"

using fw::coredata::ManagedObjectContext;
using fw::coredata::ManagedObjectContextPtr;
using fw::coredata::ManagedObjectModel;
using fw::coredata::ManagedObjectModelPtr;
using fw::coredata::PersistentStoreCoordinator;
using fw::coredata::PersistentStoreCoordinatorPtr;

namespace {

std::string describe(const fw::ErrorPtr& error)
{
    return error ? error->localizedDescription() : std::string("(none)");
}

std::string describeUserInfo(const fw::ErrorPtr& error)
{
    return error ? yubMaskedDescription(error->userInfo()) : std::string("{}");
}

// Moves from to to when from exists, replacing to; removes a leftover to
// when from does not exist, so that no stale journal sits beside the copy.
void moveAside(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) != 0) {
        remove(to.c_str());
    }
}

// The store's own verdict that its file is malformed or not a store of the
// model: the only failures that move a file aside.
bool isDamage(const fw::ErrorPtr& error)
{
    return error && error->domain() == fw::kFoundationErrorDomain &&
           error->code() == fw::coredata::kIncompatibleStoreError;
}

// The store file and its journal files, kept aside (the last ones only).
void moveStoreAside(const std::string& path)
{
    const std::string broken = path + ".broken";
    moveAside(path, broken);
    moveAside(path + "-wal", broken + "-wal");
    moveAside(path + "-shm", broken + "-shm");
}

} // namespace

VQThreadSafeDatabaseManager::~VQThreadSafeDatabaseManager()
{
    if (center_) {
        center_->removeObserver(this);
    }
}

void VQThreadSafeDatabaseManager::initWithDatabaseName(const std::string& name)
{
    setDatabaseName(name);
    center_ = fw::NotificationCenter::defaultCenter();
    center_->addObserver(this, fw::ThreadWillExitNotification, nullptr,
                         [this](const fw::Notification& n) { threadExit(n); });
}

std::string VQThreadSafeDatabaseManager::databaseName() const
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    return databaseName_;
}

void VQThreadSafeDatabaseManager::setDatabaseName(std::string name)
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    databaseName_ = std::move(name);
}

std::string VQThreadSafeDatabaseManager::storePath() const
{
    return VQFilePathManager::getCachesDirectory() + "/" + databaseName() + ".sqlite";
}

std::string VQThreadSafeDatabaseManager::contextKey(uint64_t threadKey)
{
    char key[48];
    snprintf(key, sizeof(key), "threadKey : %llu", (unsigned long long)threadKey);
    return key;
}

ManagedObjectModelPtr VQThreadSafeDatabaseManager::managedObjectModel()
{
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (modelLoaded_) {
        return model_;
    }
    modelLoaded_ = true;
    const std::string name = databaseName();
    fw::SystemLog("database name %s", name.c_str());
    std::shared_ptr<fw::Bundle> bundle = fw::Bundle::mainBundle();
    if (!bundle || !bundle->pathForResource(name, "momd")) {
        bundle = YUBBundle::bundle();
    }
    if (bundle && bundle->pathForResource(name, "momd")) {
        model_ = ManagedObjectModel::modelNamed(*bundle, name);
    }
    if (model_) {
        fw::SystemLog("managedObjectModel %s", model_->canonicalText().c_str());
    } else {
        YUBLOG("No object model \"%s.momd\": the store %s serves no request", name.c_str(), name.c_str());
    }
    return model_;
}

PersistentStoreCoordinatorPtr VQThreadSafeDatabaseManager::persistentStoreCoordinator()
{
    std::lock_guard<std::mutex> lock(storeMutex_);
    const std::string path = storePath();
    if (broken_.exchange(false) && coordinator_) {
        YUBLOG("The store %s was found damaged: it is moved aside and replaced.", path.c_str());
        dropStoreLocked();
        moveStoreAside(path);
        recreated_.store(true);
    }
    if (coordinator_) {
        return coordinator_;
    }
    ManagedObjectModelPtr model = managedObjectModel();
    if (!model) {
        return nullptr;
    }
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    fw::ErrorPtr error;
    if (coordinator->addSQLiteStore(path, {.migrateAutomatically = true, .inferMapping = true}, &error)) {
        coordinator_ = coordinator;
        return coordinator_;
    }
    if (isDamage(error)) {
        // A damaged store, or one of a model that migration cannot reach: it
        // is kept aside (the last one only) and an empty store replaces it.
        YUBLOG("Cannot create persisten store:%s. Remove the old sqlite file and try again.", path.c_str());
        moveStoreAside(path);
        recreated_.store(true);
        coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        error.reset();
        if (coordinator->addSQLiteStore(path, {}, &error)) {
            coordinator_ = coordinator;
            return coordinator_;
        }
    }
    // Kept as it is (a full disk or a held lock passes): the next use tries
    // again.
    YUBLOG("Unresolved error %s, %s", describe(error).c_str(), describeUserInfo(error).c_str());
    return nullptr;
}

void VQThreadSafeDatabaseManager::dropStoreLocked()
{
    ManagedObjectContextPtr main;
    std::map<std::string, ManagedObjectContextPtr> others;
    {
        std::lock_guard<std::mutex> lock(contextsMutex_);
        main = std::move(mainContext_);
        mainContext_.reset();
        others.swap(contexts_);
    }
    // Released here, so that the file is closed before it is moved (a
    // request still running on another thread keeps its own until it ends).
    main.reset();
    others.clear();
    coordinator_.reset();
}

void VQThreadSafeDatabaseManager::noteStoreFailure(const fw::ErrorPtr& error)
{
    if (isDamage(error) && !broken_.exchange(true)) {
        YUBLOG("The store %s is damaged: it is replaced at its next use.", databaseName().c_str());
    }
}

ManagedObjectContextPtr VQThreadSafeDatabaseManager::managedObjectContext()
{
    if (broken_.load()) {
        persistentStoreCoordinator(); // replaces the damaged store
    }
    const bool onMain = fw::isMainThread();
    const std::string key = onMain ? std::string() : contextKey(fw::Thread::currentThread()->threadKey());
    {
        std::lock_guard<std::mutex> lock(contextsMutex_);
        if (onMain && mainContext_) {
            return mainContext_;
        }
        if (!onMain) {
            auto found = contexts_.find(key);
            if (found != contexts_.end()) {
                return found->second;
            }
        }
    }
    PersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        return nullptr;
    }
    auto context = std::make_shared<ManagedObjectContext>(coordinator);
    context->setMergePolicy(fw::coredata::MergePolicy::ObjectTrump);
    std::lock_guard<std::mutex> lock(contextsMutex_);
    // Only this thread makes its own context, so no other can have come first.
    if (onMain) {
        mainContext_ = context;
    } else {
        contexts_[key] = context;
    }
    return context;
}

bool VQThreadSafeDatabaseManager::commit(fw::ErrorPtr* error)
{
    ManagedObjectContextPtr context = managedObjectContext();
    if (!context) {
        fw::ErrorPtr failure = fw::Error::make(fw::kFoundationErrorDomain, fw::coredata::kStoreIOError,
                                               "The store " + databaseName() + " cannot be opened.");
        YUBLOG("Failed to commit to %s, error = %s", databaseName().c_str(), describe(failure).c_str());
        if (error) {
            *error = failure;
        }
        return false;
    }
    const bool onMain = fw::isMainThread();
    fw::ObserverToken token;
    if (!onMain && center_) {
        token = center_->addObserver(this, fw::coredata::ContextDidSaveNotification, context,
                                     [this](const fw::Notification& n) { contextDidSave(n); });
    }
    fw::ErrorPtr saveError;
    const bool saved = context->save(&saveError);
    if (!saved) {
        YUBLOG("Failed to commit to %p, error = %s", (void*)context.get(), describe(saveError).c_str());
        noteStoreFailure(saveError);
        if (error) {
            *error = saveError;
        }
    }
    if (token) {
        center_->removeObserver(token);
    }
    return saved;
}

void VQThreadSafeDatabaseManager::contextDidSave(const fw::Notification& notification)
{
    ManagedObjectContextPtr main;
    {
        std::lock_guard<std::mutex> lock(contextsMutex_);
        main = mainContext_;
    }
    // No main context yet: it reads the saved rows from the store once made.
    if (main && main != notification.object) {
        main->mergeChangesFromContextDidSave(notification);
    }
}

void VQThreadSafeDatabaseManager::threadExit(const fw::Notification& notification)
{
    auto thread = std::static_pointer_cast<fw::Thread>(notification.object);
    if (!thread) {
        return;
    }
    ManagedObjectContextPtr released;
    {
        std::lock_guard<std::mutex> lock(contextsMutex_);
        auto found = contexts_.find(contextKey(thread->threadKey()));
        if (found == contexts_.end()) {
            return;
        }
        released = std::move(found->second);
        contexts_.erase(found);
    }
    // The context goes outside the table's lock.
}
