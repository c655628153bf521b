/*
 * Turns reported changes into console lines at a limited rate. Take and the header's inline
 * methods only note what changed; Due later makes the text, asking take whether each kind may
 * print yet. A kind refused then stays pending, so its line comes later with the newest state.
 */
#include "console_lines.h"

#include "ccdi_rpc.pb.h"

void ConsoleLines::Take(const ccd::CcdiEvent& e)
{
    if (e.has_sync_feature_status_change()) {
        const ccd::EventSyncFeatureStatusChange& c = e.sync_feature_status_change();
        if (c.feature() == ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL &&
            c.status().status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC) {
            photosChanged_ = true;
        }
    }
    if (e.has_sync_back_completion()) {
        documents_++;
    }
}

bool ConsoleLines::take(const std::string& kind, Clock::time_point now)
{
    auto it = last_.find(kind);
    // A refusal leaves last_ alone, so frequent asking delays nothing: after a line at 10.0 s,
    // 10.4 is refused and 11.0 passes.
    if (it != last_.end() && now - it->second < std::chrono::seconds(1)) {
        return false;
    }
    last_[kind] = now;
    return true;
}

std::vector<std::string> ConsoleLines::Due(Clock::time_point now, const std::function<long()>& countPhotos)
{
    std::vector<std::string> lines;
    // The photos are counted at most once a second: a count walks a folder.
    if (photosChanged_ && take("photos", now)) {
        photosChanged_ = false;
        const long count = countPhotos();
        // photosShown_ starts at 0, so a first count of 0 prints nothing.
        if (count >= 0 && count != photosShown_) {
            photosShown_ = count;
            lines.push_back("photos synced down: " + std::to_string(count));
        }
    }
    if (documents_ != documentsShown_ && take("documents", now)) {
        documentsShown_ = documents_;
        lines.push_back("documents synced down: " + std::to_string(documents_));
    }
    for (auto it = routesUp_.begin(); it != routesUp_.end();) {
        // The prefix keeps route kinds apart from photos and documents in last_.
        if (!take("route " + it->first, now)) {
            ++it;
            continue;
        }
        std::string devices;
        for (uint64_t device : it->second) {
            devices += (devices.empty() ? "" : ", ") + std::to_string(device);
        }
        lines.push_back(std::string("tunnel route up: device") + (it->second.size() > 1 ? "s " : " ") + devices + " " +
                        it->first);
        it = routesUp_.erase(it);
    }
    return lines;
}
