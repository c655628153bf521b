#include "console_progress.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "EventManagerPb.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"

namespace {

FILE* g_lines = nullptr;
std::atomic<bool> g_stop{false};
std::thread g_thread;
uint64_t g_queue = 0;

uint64_t SignedInUser()
{
    CacheAutoLock lock;
    if (lock.LockForRead() < 0) {
        return 0;
    }
    const CachePlayer* user = cache_getTheUser();
    return user != nullptr ? user->user_id() : 0;
}

// The photo thumbnails the media-metadata sync placed for the user (the
// sync's own working folders left out).
long CountThumbnails(uint64_t userId)
{
    char dir[1024];
    const int n = CCDStorage_GetUserMmDir(userId, sizeof(dir), dir);
    if (n <= 0 || n >= (int)sizeof(dir)) {
        return -1;
    }
    std::error_code ec;
    long count = 0;
    std::filesystem::recursive_directory_iterator it(std::string(dir) + "/ph/t", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(".sync", 0) == 0) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file(ec)) {
            count++;
        }
    }
    return ec ? -1 : count;
}

void Run()
{
    // Once at the start: the engine may have synced (or restored) photos
    // before this queue existed.
    bool photosDirty = true;
    long photosShown = 0;
    auto lastPhotosLine = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (!g_stop.load()) {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        int rv = EventManagerPb_GetEvents(g_queue, 16, 250, &events);
        if (rv != 0) {
            return; // the engine's events have stopped
        }
        for (const ccd::CcdiEvent& e : events) {
            if (e.has_sync_feature_status_change()) {
                const ccd::EventSyncFeatureStatusChange& c = e.sync_feature_status_change();
                if (c.feature() == ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL &&
                    c.status().status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC) {
                    photosDirty = true;
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (photosDirty && now - lastPhotosLine >= std::chrono::seconds(1)) {
            photosDirty = false;
            lastPhotosLine = now;
            const uint64_t user = SignedInUser();
            const long count = user != 0 ? CountThumbnails(user) : -1;
            if (count >= 0 && count != photosShown) {
                photosShown = count;
                fprintf(g_lines, "photos synced down: %ld\n", count);
            }
        }
    }
}

} // namespace

bool ConsoleProgress_Start(FILE* lines)
{
    if (EventManagerPb_CreateQueue(&g_queue) != 0) {
        return false;
    }
    g_lines = lines;
    g_stop = false;
    g_thread = std::thread(Run);
    return true;
}

void ConsoleProgress_Stop()
{
    if (!g_thread.joinable()) {
        return;
    }
    g_stop = true;
    g_thread.join();
    EventManagerPb_DestroyQueue(g_queue);
}
