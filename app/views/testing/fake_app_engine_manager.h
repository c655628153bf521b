#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_ports.h"
#include "call_log.h"

namespace app_testing {

class FakeAppEngineManager final : public AppEngineManagerPort, public CallLog {
public:
    std::optional<fw::URL> getLocalHostUrl() override;
    fw::HTTPHeaderFields getLocalHttpHeaders() override;
    // Not recorded: the alerts read it at every layout and drawing.
    int32_t serviceType() override { return serviceType_.load(); }
    std::shared_ptr<const VQDevice> localDevice() override;
    void setLocalDevice(std::shared_ptr<const VQDevice> device);

    // Recorded as "executeRemoteProcessInDevice" with the device id, program
    // name, key, minimum version and parameters (null when none); answers
    // what the scripted answerer gives for the parameters, on the caller's
    // thread (an answerer may block there to hold the call), as the engine
    // manager would: the error's code is the status (its description the
    // body) or, for a transport failure, 0 with the failure's text.
    bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName, const std::string& appKey,
                                      const std::string& minVersion, const std::optional<std::string>& parameters,
                                      std::optional<fw::Data>* result, fw::ErrorPtr* error) override;
    // Not recorded. The engine manager's quoting rules in short: a value
    // with a control character or a leading "--" is refused; one with a
    // blank, tab or double quote, or empty, is wrapped in double quotes.
    std::optional<std::string> pcCommandLine(const std::string& pattern,
                                             const std::vector<std::string>& values) override;

    struct RemoteAnswer {
        bool transportFailed = false;
        // The local request's whole 60 s pass on the platform clock (a
        // sleep, so a ManualClock moves by it at once) before the call fails
        // as a time-out, as a PC that never answers would leave it.
        bool timedOut = false;
        int64_t status = 200;
        std::string body = R"({"ErrorCode":0})";
        // The result data when it differs from the body.
        std::optional<std::string> resultData;
    };
    // Without one every call answers 200 {"ErrorCode":0}.
    void setRemoteProcessAnswerer(std::function<RemoteAnswer(const std::string& parameters)> answerer);
    // The parameters of every remote process run so far, in order.
    std::vector<std::string> remoteCommandLines() const;

    void setLocalHostUrl(std::optional<fw::URL> url);
    void setLocalHttpHeaders(fw::HTTPHeaderFields headers);
    void setServiceType(int32_t type) { serviceType_ = type; }
    // Set-up and media server: not recorded.
    bool isCCDSetupComplete() override { return setupComplete_.load(); }
    // Recorded: each policy resume that asks is seen.
    bool isAutoSyncEnabled() override;
    std::shared_ptr<const VQDevice> mediaServer() override;
    void setCCDSetupComplete(bool complete) { setupComplete_ = complete; }
    void setAutoSyncEnabled(bool enabled) { autoSync_ = enabled; }
    void setMediaServer(std::shared_ptr<const VQDevice> device);
    // Recorded as "remoteWakeUpCloudPC" with the device id; answers what the
    // scripted waker gives on the caller's thread (it may block there to
    // hold the wake-up), false without one.
    bool remoteWakeUpCloudPC(const VQDevice& device) override;
    std::function<bool(const VQDevice&)> wakeUp;

    // Recorded as "readPhotoURL" with the URL text, format, width and
    // height; answers the URL with the rendition query appended.
    std::optional<fw::URL> readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                        int64_t height) override;
    // Recorded as "getPublicUrlWithContentUrl" with the content URL, the
    // local path and the content id (null for none); answers publicUrlFor
    // when set, else "http://192.168.0.2:8080" + the local path, else the
    // content URL, else none.
    std::optional<std::string> getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                          const std::optional<std::string>& localPath,
                                                          const std::optional<std::string>& contentId) override;
    std::function<std::optional<std::string>(const std::optional<std::string>& contentUrl,
                                             const std::optional<std::string>& localPath,
                                             const std::optional<std::string>& contentId)>
        publicUrlFor;

    // Not recorded; the account the test set (none at first).
    std::optional<AppEngineAccount> userAccount() override;
    void setUserAccount(std::optional<AppEngineAccount> account);
    // Recorded with their arguments; the set-up and the upload answer 0
    // and true.
    void updateNetworkStatus() override;
    int32_t setUseMobileNetwork(bool use) override;
    int32_t setupConfigWithCache(bool cache) override;
    bool logUpload(const std::string& description, bool shareData, bool notifyByMail, const std::string& email,
                   bool errorReport) override;

private:
    std::optional<AppEngineAccount> account_;
    std::atomic<int32_t> serviceType_{1};
    fw::Atomic<std::shared_ptr<const VQDevice>> localDevice_;
    std::atomic<bool> setupComplete_{true};
    std::atomic<bool> autoSync_{false};
    std::shared_ptr<const VQDevice> mediaServer_;
    mutable std::mutex fakeMutex_;
    std::optional<fw::URL> localHostUrl_;
    fw::HTTPHeaderFields localHttpHeaders_;
    std::function<RemoteAnswer(const std::string&)> answerer_;
};

} // namespace app_testing
