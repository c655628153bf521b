// The analytics tracker. Nothing leaves the machine: every hit goes into a
// bounded list (for tests) and to a sink, by default the system log while
// the log level is the most detailed one. The tracking id a tracker is made
// with is the application's setting and is never written anywhere.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_controller.h"

namespace fw::analytics {

struct Hit {
    enum class Type { screenView, event };
    Type type = Type::event;
    std::string screenName; // the tracker's screen name when sent
    std::string category;
    std::string action;
    std::optional<std::string> label;
    std::optional<int64_t> value;
    // One line naming the fields (never the tracking id).
    std::string describe() const;
};

class Tracker {
public:
    void setScreenName(const std::string& name);
    std::string screenName() const;
    void sendScreenView();
    void sendEvent(const std::string& category, const std::string& action,
                   const std::optional<std::string>& label = std::nullopt,
                   const std::optional<int64_t>& value = std::nullopt);

    // Made by Analytics; public for make_shared.
    explicit Tracker(std::string trackingId) : trackingId_(std::move(trackingId)) {}

private:
    mutable std::mutex mutex_;
    const std::string trackingId_; // kept, never logged
    std::string screenName_;
};

inline constexpr size_t kMaxKeptHits = 1000;
// The most detailed log level: hits reach the system log.
inline constexpr int kLogLevelVerbose = 4;

class Analytics {
public:
    static Analytics& shared();
    void resetForTesting();

    // The first call makes the default tracker; later calls with the same
    // id return it, with another id a new tracker (the default stays).
    std::shared_ptr<Tracker> trackerWithTrackingId(const std::string& trackingId);
    std::shared_ptr<Tracker> defaultTracker() const;

    void setTrackUncaughtExceptions(bool track);
    bool trackUncaughtExceptions() const;
    void setLogLevel(int level);
    int logLevel() const;

    // Receives every hit (none: back to the system log).
    using HitSink = std::function<void(const Hit&)>;
    void setHitSink(HitSink sink);
    // The last kMaxKeptHits hits, oldest first.
    std::vector<Hit> hits() const;

    void record(Hit hit);

private:
    Analytics() = default;
    mutable std::mutex mutex_;
    std::shared_ptr<Tracker> default_;
    std::vector<std::pair<std::string, std::shared_ptr<Tracker>>> trackers_;
    bool trackUncaught_ = false;
    int logLevel_ = 0;
    HitSink sink_;
    std::deque<Hit> hits_;
};

// A view controller that reports a screen view under its screen name each
// time it appears. A subclass that overrides viewDidAppear calls this one.
class TrackedViewController : public ui::ViewController {
public:
    void setScreenName(const std::string& name) { screenName_ = name; }
    const std::string& screenName() const { return screenName_; }
    void viewDidAppear(bool animated) override;

private:
    std::string screenName_;
};

} // namespace fw::analytics
