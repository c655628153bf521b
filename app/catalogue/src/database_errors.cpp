#include <mutex>
#include <set>

#include "catalogue_internal.h"
#include "fw_sync.h"
#include "vql_cloud_photo_manager2.h"

namespace database_errors {
namespace {

// SQLite's codes for a damaged file and for a file that is no database.
constexpr int kCorrupt = 11;
constexpr int kNotADatabase = 26;

// How long a rebuild waits for the readers of the old file to close their
// connections (the longest read is the batched read of every photo).
constexpr double kRebuildWaitSeconds = 60;

std::mutex& damageMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& damagedFiles()
{
    static std::set<std::string> files;
    return files;
}

} // namespace
} // namespace database_errors

namespace catalogue_internal {

void noteDamage(const std::string& path)
{
    VQLLOG("rebuild database");
    std::lock_guard<std::mutex> lock(database_errors::damageMutex());
    database_errors::damagedFiles().insert(path);
}

void noteDamage(fw::db::Database& db)
{
    int code = db.lastErrorCode();
    if (code == database_errors::kCorrupt || code == database_errors::kNotADatabase) {
        noteDamage(db.path());
    }
}

bool isDamaged(const std::string& path)
{
    std::lock_guard<std::mutex> lock(database_errors::damageMutex());
    return database_errors::damagedFiles().count(path) != 0;
}

bool takeDamage(const std::string& path)
{
    std::lock_guard<std::mutex> lock(database_errors::damageMutex());
    return database_errors::damagedFiles().erase(path) > 0;
}

} // namespace catalogue_internal

std::shared_ptr<fw::Thread> VQLCloudPhotoManager2::refreshMetadataAndVistrelThread() const
{
    return refreshSlots_[static_cast<size_t>(RefreshKind::MetadataAndVistrel)].thread.get();
}
void VQLCloudPhotoManager2::setRefreshMetadataAndVistrelThread(std::shared_ptr<fw::Thread> thread)
{
    slot(RefreshKind::MetadataAndVistrel).thread.set(std::move(thread));
}
std::shared_ptr<fw::Thread> VQLCloudPhotoManager2::refreshMetadataThread() const
{
    return refreshSlots_[static_cast<size_t>(RefreshKind::Metadata)].thread.get();
}
void VQLCloudPhotoManager2::setRefreshMetadataThread(std::shared_ptr<fw::Thread> thread)
{
    slot(RefreshKind::Metadata).thread.set(std::move(thread));
}
std::shared_ptr<fw::Thread> VQLCloudPhotoManager2::refreshVistrelThread() const
{
    return refreshSlots_[static_cast<size_t>(RefreshKind::Vistrel)].thread.get();
}
void VQLCloudPhotoManager2::setRefreshVistrelThread(std::shared_ptr<fw::Thread> thread)
{
    slot(RefreshKind::Vistrel).thread.set(std::move(thread));
}
std::shared_ptr<fw::Thread> VQLCloudPhotoManager2::refreshShareWithMeThread() const
{
    return refreshSlots_[static_cast<size_t>(RefreshKind::ShareWithMe)].thread.get();
}
void VQLCloudPhotoManager2::setRefreshShareWithMeThread(std::shared_ptr<fw::Thread> thread)
{
    slot(RefreshKind::ShareWithMe).thread.set(std::move(thread));
}
std::shared_ptr<fw::Thread> VQLCloudPhotoManager2::refreshShareByMeThread() const
{
    return refreshSlots_[static_cast<size_t>(RefreshKind::ShareByMe)].thread.get();
}
void VQLCloudPhotoManager2::setRefreshShareByMeThread(std::shared_ptr<fw::Thread> thread)
{
    slot(RefreshKind::ShareByMe).thread.set(std::move(thread));
}

void VQLCloudPhotoManager2::dbErrorHandleWithDB(fw::db::Database& db)
{
    // Not rebuilt here: the failing transaction still runs on this thread
    // and holds its connection, and the file may only go once every
    // connection to it has closed. The writer rebuilds when its transaction
    // has returned.
    catalogue_internal::logDbError(db);
}

bool VQLCloudPhotoManager2::rebuildIfDue()
{
    if (!catalogue_internal::takeDamage(databaePath())) {
        return false;
    }
    rebuildDatabase();
    return true;
}

void VQLCloudPhotoManager2::rebuildDatabase()
{
    rebuildFiles(true);
}

bool VQLCloudPhotoManager2::rebuildFiles(bool startRefreshes)
{
    std::string path = databaePath();
    // The failing queue goes first: its connection is this thread's, and the
    // removal never waits for a connection the waiting thread holds.
    setQueue(nullptr);
    if (!fw::db::removeDatabaseFiles(path, fw::dispatch::Deadline::in(database_errors::kRebuildWaitSeconds))) {
        VQLLOG("rebuild database: %@ still open, tried again by the next writer", path);
        catalogue_internal::noteDamage(path);
        return false;
    }
    createTable();
    for (int32_t feature :
         {VQLSyncFeatureMetadata, VQLSyncFeatureVistrelDownload, VQLSyncFeatureShareByMe, VQLSyncFeatureShareWithMe}) {
        setUpdateTime(0, feature);
    }
    if (startRefreshes) {
        runRefreshMetadataThread();
        refreshShareByMe();
        refreshShareWithMe();
    }
    return true;
}
