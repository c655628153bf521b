// Fakes of the application's ports and recorders of its views. Each records
// every call with its arguments and the calling thread; the fakes answer the
// values the test scripted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_views.h"
#include "fw_queue.h"

namespace app_testing {

struct Call {
    std::string name;
    std::vector<fw::Value> arguments;
    std::thread::id thread;
};

// The calls one object received, in order.
class CallLog {
public:
    void record(std::string name, std::vector<fw::Value> arguments = {});
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& name) const;
    size_t count(const std::string& name) const;
    // Waits (real time, for calls made on other threads) until count(name)
    // reaches `count`; false when `realLimitMs` passed first.
    bool waitFor(const std::string& name, size_t count, int realLimitMs = 10000) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

class FakeAppFacade final : public AppFacadePort, public CallLog {
public:
    struct SentEvent {
        std::string eventType;
        std::string action;
        std::optional<fw::Dictionary> parameters;
        std::thread::id thread;
    };

    std::shared_ptr<const VQDevice> getMediaServer() override;
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override;

    void setMediaServer(std::shared_ptr<const VQDevice> device);
    void setSendEventError(fw::ErrorPtr error);
    // Runs at the start of every sendEventWithEventType, on the caller's
    // thread (a test holds the call there).
    void setOnSendEvent(std::function<void()> hook);
    std::vector<SentEvent> sentEvents() const;

private:
    mutable std::mutex fakeMutex_;
    std::shared_ptr<const VQDevice> mediaServer_;
    fw::ErrorPtr sendEventError_;
    std::function<void()> onSendEvent_;
    std::vector<SentEvent> sentEvents_;
};

class FakeAppEngineManager final : public AppEngineManagerPort, public CallLog {
public:
    std::optional<fw::URL> getLocalHostUrl() override;
    fw::HTTPHeaderFields getLocalHttpHeaders() override;
    // Not recorded: the alerts read it at every layout and drawing.
    int32_t serviceType() override { return serviceType_.load(); }

    void setLocalHostUrl(std::optional<fw::URL> url);
    void setLocalHttpHeaders(fw::HTTPHeaderFields headers);
    void setServiceType(int32_t type) { serviceType_ = type; }

private:
    std::atomic<int32_t> serviceType_{1};
    mutable std::mutex fakeMutex_;
    std::optional<fw::URL> localHostUrl_;
    fw::HTTPHeaderFields localHttpHeaders_;
};

// Answers the status values the test sets.
class RecordingAppShellView final : public AppShellView, public CallLog {
public:
    int32_t networkStatus() const override { return networkStatus_; }
    bool canUseMobileNetwork() const override { return canUseMobileNetwork_; }
    int32_t cloudPCConnectionStatus() const override { return cloudPCConnectionStatus_; }
    float osVersion() const override { return osVersion_; }
    bool debugFlag() const override { return debugFlag_; }
    void setDebugFlag(bool on) override;
    void startMonitoringSignificantLocationChanges() override;
    void stopMonitoringSignificantLocationChanges() override;

    std::atomic<int32_t> networkStatus_{0};
    std::atomic<bool> canUseMobileNetwork_{false};
    std::atomic<int32_t> cloudPCConnectionStatus_{1};
    std::atomic<float> osVersion_{8.0f};
    std::atomic<bool> debugFlag_{false};
};

class RecordingVistrelManagerView final : public VistrelManagerView, public CallLog {
public:
    // The argument: the date's seconds since 1970, or null.
    void setVistrelInitialTime(std::optional<fw::Date> date) override;
    // Runs inside every setVistrelInitialTime (to see what was stored then).
    std::function<void()> onSetVistrelInitialTime;
};

class RecordingDownloadManagerView final : public DownloadManagerView, public CallLog {
public:
    void setDownloadPriorityQueue(int32_t priority, int32_t policy) override;
    void resumeDownload() override;
    void removeAllCache(bool offline) override;
    void cleanAllData() override;
};

class RecordingCastManagerView final : public CastManagerView, public CallLog {
public:
    void startService() override;
};

class RecordingPlayToManagerView final : public PlayToManagerView, public CallLog {
public:
    void cloudPCDeviceChange() override;
};

class RecordingUploadManagerView final : public UploadManagerView, public CallLog {};
class RecordingShareManagerView final : public ShareManagerView, public CallLog {};
class RecordingEmailShareManagerView final : public EmailShareManagerView, public CallLog {};

} // namespace app_testing
