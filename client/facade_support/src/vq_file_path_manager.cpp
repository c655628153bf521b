/*
 * Works out the application's own folders below the platform's document, cache and temporary
 * directories and creates the ones that are missing. A path is computed at its first request, kept
 * in one process-wide record under a mutex, and answered from there afterwards. The YUB folder
 * builds on the document folder, so its getter reaches the shared helper with the lock already
 * held. The old cache location is neither locked nor remembered, which lets the cache getter call
 * it in the middle of its own work.
 */
#include "vq_file_path_manager.h"

#include <mutex>
#include <optional>

#include "client_log.h"
#include "fw_file.h"

namespace {

constexpr const char* kFolderName = "orvo";

// An empty optional means the path has not been asked for yet; the one mutex guards all four.
struct Remembered {
    std::mutex mutex;
    std::optional<std::string> document;
    std::optional<std::string> yub;
    std::optional<std::string> caches;
    std::optional<std::string> temporary;
};

Remembered& remembered()
{
    // Allocated once and never deleted, so a call made during process exit still finds a live
    // mutex.
    static Remembered* paths = new Remembered();
    return *paths;
}

bool exists(const std::string& path)
{
    return fw::FileManager::defaultManager()->fileExists(path);
}

void makeWhenMissing(const std::string& path)
{
    if (!exists(path)) {
        fw::FileManager::defaultManager()->createDirectory(path, true, 0700);
    }
}

} // namespace

namespace vq_paths {

constexpr const char* kLogClass = VQFilePathManager::kLogClass;

// Runs under the lock of the remembered paths.
std::string documentDirectoryLocked(Remembered& paths)
{
    // The caller must hold paths.mutex. The backup mark is set only when this call finds the
    // folder missing, and a refusal is logged without failing the call.
    if (!paths.document) {
        const std::string path = fw::FileManager::documentsDirectory() + "/" + kFolderName;
        if (!exists(path)) {
            auto files = fw::FileManager::defaultManager();
            files->createDirectory(path, true, 0700);
            if (!files->setExcludedFromBackup(path)) {
                YUBLOG("Error excluding %s from backup %s", kFolderName, "(refused)");
            }
        }
        paths.document = path;
    }
    return *paths.document;
}

} // namespace vq_paths

using vq_paths::documentDirectoryLocked;

std::string VQFilePathManager::getDocumentDirectory()
{
    Remembered& paths = remembered();
    std::lock_guard<std::mutex> lock(paths.mutex);
    return documentDirectoryLocked(paths);
}

std::string VQFilePathManager::getYubDirectory()
{
    Remembered& paths = remembered();
    std::lock_guard<std::mutex> lock(paths.mutex);
    if (!paths.yub) {
        // Calling getDocumentDirectory here would lock the same non-recursive mutex twice and
        // hang.
        const std::string path = documentDirectoryLocked(paths) + "/YUB";
        makeWhenMissing(path);
        paths.yub = path;
    }
    return *paths.yub;
}

std::string VQFilePathManager::getCachesDirectory()
{
    Remembered& paths = remembered();
    std::lock_guard<std::mutex> lock(paths.mutex);
    if (!paths.caches) {
        // Computed on its own: the document folder made on the way is not
        // marked excluded from backup.
        const std::string path = fw::FileManager::documentsDirectory() + "/" + kFolderName + "/Caches";
        if (!exists(path)) {
            auto files = fw::FileManager::defaultManager();
            const std::string old = getOldCachesDirectory();
            // Cuts the last component, so ".../orvo/Caches" gives ".../orvo". The parent has to
            // exist before the old folder can be moved to its new place.
            const std::string parent = path.substr(0, path.rfind('/'));
            if (exists(old) && files->createDirectory(parent, true, 0700)) {
                files->moveItem(old, path);
            }
            // Covers a move that was skipped or failed: the caller then gets a new, empty folder.
            makeWhenMissing(path);
            files->setExcludedFromBackup(path);
        }
        paths.caches = path;
    }
    return *paths.caches;
}

std::string VQFilePathManager::getOldCachesDirectory()
{
    const std::string path = fw::FileManager::cachesDirectory() + "/" + kFolderName;
    makeWhenMissing(path);
    return path;
}

std::string VQFilePathManager::getTemporaryDirectory()
{
    Remembered& paths = remembered();
    std::lock_guard<std::mutex> lock(paths.mutex);
    if (!paths.temporary) {
        const std::string path = fw::FileManager::temporaryDirectory() + "/" + kFolderName;
        makeWhenMissing(path);
        paths.temporary = path;
    }
    return *paths.temporary;
}

// Forgets the paths only; folders on disk stay. The next getter computes its path again, for
// instance under another root.
void VQFilePathManager::resetForTesting()
{
    Remembered& paths = remembered();
    std::lock_guard<std::mutex> lock(paths.mutex);
    paths.document.reset();
    paths.yub.reset();
    paths.caches.reset();
    paths.temporary.reset();
}

std::shared_ptr<fw::Bundle> YUBBundle::bundle()
{
    // The nested YubSdk.bundle is preferred, and the main bundle serves when it cannot be opened.
    std::shared_ptr<fw::Bundle> main = fw::Bundle::mainBundle();
    if (auto own = fw::Bundle::bundleWithPath(main->bundlePath() + "/YubSdk.bundle")) {
        return own;
    }
    return main;
}
