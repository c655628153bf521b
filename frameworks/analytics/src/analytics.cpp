// Trackers, the bounded list of hits and the tracked view controller.
#include "fw_analytics.h"
#include "fw_log.h"

namespace fw::analytics {

// An event's line leaves out its screen name, and absent fields show as "(none)": category c and
// action sunk alone give "event: category=c action=sunk label=(none) value=(none)".
std::string Hit::describe() const
{
    if (type == Type::screenView) {
        return "screen view: " + screenName;
    }
    std::string line = "event: category=" + category + " action=" + action;
    line += " label=" + (label ? *label : std::string("(none)"));
    line += " value=" + (value ? std::to_string(*value) : std::string("(none)"));
    return line;
}

void Tracker::setScreenName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    screenName_ = name;
}

std::string Tracker::screenName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return screenName_;
}

void Tracker::sendScreenView()
{
    Hit hit;
    hit.type = Hit::Type::screenView;
    // screenName() releases the tracker's lock before record() takes the one in Analytics, so the
    // two are not held together here.
    hit.screenName = screenName();
    Analytics::shared().record(std::move(hit));
}

void Tracker::sendEvent(const std::string& category, const std::string& action,
                        const std::optional<std::string>& label, const std::optional<int64_t>& value)
{
    Hit hit;
    hit.type = Hit::Type::event;
    hit.screenName = screenName();
    hit.category = category;
    hit.action = action;
    hit.label = label;
    hit.value = value;
    Analytics::shared().record(std::move(hit));
}

Analytics& Analytics::shared()
{
    static Analytics analytics;
    return analytics;
}

// Trackers already handed out stay usable, but their ids are forgotten: asking for the same id
// again makes a new tracker.
void Analytics::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    default_.reset();
    trackers_.clear();
    trackUncaught_ = false;
    logLevel_ = 0;
    sink_ = nullptr;
    hits_.clear();
}

std::shared_ptr<Tracker> Analytics::trackerWithTrackingId(const std::string& trackingId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, tracker] : trackers_) {
        if (id == trackingId) {
            return tracker;
        }
    }
    auto tracker = std::make_shared<Tracker>(trackingId);
    trackers_.emplace_back(trackingId, tracker);
    // Only an empty default is filled, so a second id leaves the first tracker in place.
    if (!default_) {
        default_ = tracker;
    }
    return tracker;
}

std::shared_ptr<Tracker> Analytics::defaultTracker() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return default_;
}

void Analytics::setTrackUncaughtExceptions(bool track)
{
    std::lock_guard<std::mutex> lock(mutex_);
    trackUncaught_ = track;
}

bool Analytics::trackUncaughtExceptions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return trackUncaught_;
}

void Analytics::setLogLevel(int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logLevel_ = level;
}

int Analytics::logLevel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logLevel_;
}

void Analytics::setHitSink(HitSink sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

std::vector<Hit> Analytics::hits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy made under the lock, so the caller can walk it while other threads record.
    return {hits_.begin(), hits_.end()};
}

// The list and the settings are handled under the lock, the delivery after it.
void Analytics::record(Hit hit)
{
    HitSink sink;
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied rather than moved, since the sink or the log still needs the hit below.
        hits_.push_back(hit);
        while (hits_.size() > kMaxKeptHits) {
            hits_.pop_front();
        }
        // Copied so that the sink runs without the lock. A sink that calls hits() or setLogLevel()
        // would otherwise deadlock, as the mutex is not recursive.
        sink = sink_;
        log = logLevel_ >= kLogLevelVerbose;
    }
    if (sink) {
        // A sink gets hits at any log level, and the log line is then left out.
        sink(hit);
    } else if (log) {
        SystemLog("analytics (debug): %s", hit.describe().c_str());
    }
}

void TrackedViewController::viewDidAppear(bool /*animated*/)
{
    if (auto tracker = Analytics::shared().defaultTracker()) {
        // The name stays on the default tracker, so events sent through it later carry this screen
        // until another name is set.
        tracker->setScreenName(screenName_);
        tracker->sendScreenView();
    }
}

} // namespace fw::analytics
