// The daemon's console lines about what the engine does, as a person follows
// it, worked out from what the engine reported:
//   "photos synced down: N"      N: the photo thumbnails on this device
//   "documents synced down: N"   N: the documents brought down since start
//   "tunnel route up: device D direct" (or "relay", "peer-to-peer", "direct
//   external"; "devices D, E" when several came up of one kind meanwhile)
// At most one line of a kind in any second (each route kind is a kind of its
// own); a count line only when its count differs from the one shown last.
// Not thread-safe; the caller passes the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ccd {
class CcdiEvent;
}

class ConsoleLines {
public:
    using Clock = std::chrono::steady_clock;

    // An event of the engine's queue: the photo thumbnails' sync in sync,
    // or a document brought down and put in its place; others are ignored.
    void Take(const ccd::CcdiEvent& event);
    // The photos may have changed (their sync reached its end, or the
    // reporter has just started): counted when a line may be printed.
    void PhotosChanged() { photosChanged_ = true; }
    void RouteUp(uint64_t deviceId, const std::string& kind) { routesUp_[kind].insert(deviceId); }

    // The lines due at now, each without its line end. countPhotos gives
    // the count, or a negative value when it cannot be read.
    std::vector<std::string> Due(Clock::time_point now, const std::function<long()>& countPhotos);

private:
    // Whether a line of the kind may come at now; if so, now is its time.
    bool take(const std::string& kind, Clock::time_point now);

    std::map<std::string, Clock::time_point> last_;
    bool photosChanged_ = false;
    long photosShown_ = 0;
    long documents_ = 0;
    long documentsShown_ = 0;
    std::map<std::string, std::set<uint64_t>> routesUp_;
};
