#include "console_progress.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "EndPoint.h"
#include "EventManagerPb.h"
#include "RouteManager.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"
#include "console_lines.h"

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

// Routes the tunnel reported up, taken by the reporter's thread. The
// tunnel's threads only add to the list: nothing of theirs waits for the
// console.
std::mutex g_routesLock;
std::vector<std::pair<uint64_t, int>> g_routesUp;

void OnRouteUp(uint64_t deviceId, int routeType)
{
    std::lock_guard<std::mutex> guard(g_routesLock);
    g_routesUp.emplace_back(deviceId, routeType);
}

const char* RouteKind(int routeType)
{
    switch (routeType) {
    case Ts2::Link::ROUTE_TYPE_DIN:
        return "direct";
    case Ts2::Link::ROUTE_TYPE_DEX:
        return "direct external";
    case Ts2::Link::ROUTE_TYPE_P2P:
        return "peer-to-peer";
    case Ts2::Link::ROUTE_TYPE_PRX:
        return "relay";
    default:
        return "of an unknown kind";
    }
}

void Run()
{
    ConsoleLines lines;
    // Once at the start: the engine may have synced (or restored) photos
    // before this queue existed.
    lines.PhotosChanged();
    while (!g_stop.load()) {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        int rv = EventManagerPb_GetEvents(g_queue, 16, 250, &events);
        if (rv != 0) {
            return; // the engine's events have stopped
        }
        for (const ccd::CcdiEvent& e : events) {
            lines.Take(e);
        }
        std::vector<std::pair<uint64_t, int>> routes;
        {
            std::lock_guard<std::mutex> guard(g_routesLock);
            routes.swap(g_routesUp);
        }
        for (const auto& r : routes) {
            lines.RouteUp(r.first, RouteKind(r.second));
        }
        const auto due = lines.Due(std::chrono::steady_clock::now(), [] {
            const uint64_t user = SignedInUser();
            return user != 0 ? CountThumbnails(user) : -1;
        });
        for (const std::string& line : due) {
            fprintf(g_lines, "%s\n", line.c_str());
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
    try {
        g_thread = std::thread(Run);
    } catch (const std::system_error&) {
        // No progress lines then; the engine runs on.
        EventManagerPb_DestroyQueue(g_queue);
        g_queue = 0;
        return false;
    }
    Ts2::Network::SetRouteUpObserver(&OnRouteUp);
    return true;
}

void ConsoleProgress_Stop()
{
    if (!g_thread.joinable()) {
        return;
    }
    Ts2::Network::SetRouteUpObserver(nullptr);
    g_stop = true;
    g_thread.join();
    EventManagerPb_DestroyQueue(g_queue);
}
