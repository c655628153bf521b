// The HTTP service relay offered to applications: register an HTTP service
// of the application with the engine, and call commands or open I/O streams
// of the user's other devices through the engine's local service. Every
// operation needs a started layer (-50003) and a signed-in user (-50005);
// only status 200 counts as success, anything else is -50000 wrapping the
// status error.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_urlloading.h"
#include "fw_value.h"

class EngineManagerView;

// The engine manager the relay objects forward to.
class YUBHttpRelay {
public:
    // An empty manager stands for the process-wide one at each call.
    explicit YUBHttpRelay(std::shared_ptr<EngineManagerView> ccdManager) : ccdManager_(std::move(ccdManager)) {}

    std::shared_ptr<EngineManagerView> ccdManager() const { return ccdManager_.get(); }
    void setCcdManager(std::shared_ptr<EngineManagerView> manager) { ccdManager_.set(std::move(manager)); }

private:
    fw::Atomic<std::shared_ptr<EngineManagerView>> ccdManager_;
};

class YUBHttpService : public YUBHttpRelay {
public:
    using Headers = fw::HTTPHeaderFields;

    // The process-wide instance, created once.
    static std::shared_ptr<YUBHttpService> sharedInstance();
    explicit YUBHttpService(std::shared_ptr<EngineManagerView> ccdManager = nullptr)
        : YUBHttpRelay(std::move(ccdManager))
    {
    }

    // The command id of the registration, or none (the error in *error).
    std::optional<fw::Value> registerHttpServiceWithIp(const std::optional<std::string>& address, int64_t port,
                                                       fw::ErrorPtr* error);
    fw::ErrorPtr unregisterHttpServiceWithServiceId(const std::string& serviceId);
    fw::ErrorPtr getWithDeviceId(uint64_t deviceId, const std::string& command, const Headers* headers,
                                 const std::optional<std::string>& body, std::optional<fw::Data>* result);
    fw::ErrorPtr putWithDeviceId(uint64_t deviceId, const std::string& command, const Headers* headers,
                                 const std::optional<std::string>& body, std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> getStreamWithDeviceId(uint64_t deviceId, const std::string& command,
                                                             const Headers* headers,
                                                             const std::optional<std::string>& body,
                                                             std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                             fw::ErrorPtr* error);
    std::shared_ptr<fw::URLConnection> putStreamWithDeviceId(uint64_t deviceId, const std::string& command,
                                                             const Headers* headers,
                                                             const std::optional<std::string>& body,
                                                             std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                             fw::ErrorPtr* error);
};

class YUBHttpServiceIOStream : public YUBHttpRelay {
public:
    using Headers = fw::HTTPHeaderFields;

    static std::shared_ptr<YUBHttpServiceIOStream> sharedInstance();
    explicit YUBHttpServiceIOStream(std::shared_ptr<EngineManagerView> ccdManager = nullptr)
        : YUBHttpRelay(std::move(ccdManager))
    {
    }

    fw::ErrorPtr getWithDeviceId(uint64_t deviceId, const std::string& command, const Headers* headers,
                                 const std::optional<std::string>& body, std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> getStreamWithDeviceId(uint64_t deviceId, const std::string& command,
                                                             const Headers* headers,
                                                             const std::optional<std::string>& body,
                                                             std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                             fw::ErrorPtr* error);
};
