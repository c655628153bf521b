#include "yub_http_service.h"

#include "client_views.h"
#include "vq_utility.h"
#include "engine_manager_view.h"
#include "yub_ccdlh_commander.h"
#include "yub_error_manager.h"

namespace {

// The commander when the layer is started and signed in; else the refusal.
std::shared_ptr<YUBCCDLHCommander> admitted(const std::shared_ptr<EngineManagerView>& given, fw::ErrorPtr* refusal)
{
    std::shared_ptr<ClientFacadeView> facade = ClientViews::facade();
    std::shared_ptr<EngineManagerView> manager = given ? given : ClientViews::engineManager();
    std::shared_ptr<YUBCCDLHCommander> commander = manager ? manager->ccdlhCommander() : nullptr;
    if (!facade || !facade->isStarted() || !commander) {
        *refusal = YUBErrorManager::errorWithErrorCode(-50003);
        return nullptr;
    }
    if (!facade->isLoggedIn()) {
        *refusal = YUBErrorManager::errorWithErrorCode(-50005);
        return nullptr;
    }
    return commander;
}

fw::ErrorPtr outcome(const fw::ErrorPtr& status)
{
    if (status && status->domain() == kVQCCDManagerErrorDomain && status->code() == 200) {
        return nullptr;
    }
    return YUBErrorManager::errorWithError(status);
}

using Sync = fw::ErrorPtr (YUBCCDLHCommander::*)(uint64_t, const std::string&, const YUBCCDLHCommander::Headers*,
                                                 const std::optional<std::string>&, std::optional<fw::Data>*);
using Async = std::shared_ptr<fw::URLConnection> (YUBCCDLHCommander::*)(
    uint64_t, const std::string&, const YUBCCDLHCommander::Headers*, const std::optional<std::string>&,
    std::shared_ptr<fw::URLConnectionDelegate>, fw::ErrorPtr*);

fw::ErrorPtr relaySync(const std::shared_ptr<EngineManagerView>& manager, Sync call, uint64_t deviceId,
                       const std::string& command, const YUBCCDLHCommander::Headers* headers,
                       const std::optional<std::string>& body, std::optional<fw::Data>* result)
{
    fw::ErrorPtr refusal;
    std::shared_ptr<YUBCCDLHCommander> commander = admitted(manager, &refusal);
    if (!commander) {
        return refusal;
    }
    return outcome(((*commander).*call)(deviceId, command, headers, body, result));
}

std::shared_ptr<fw::URLConnection> relayAsync(const std::shared_ptr<EngineManagerView>& manager, Async call,
                                              uint64_t deviceId, const std::string& command,
                                              const YUBCCDLHCommander::Headers* headers,
                                              const std::optional<std::string>& body,
                                              std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                              fw::ErrorPtr* error)
{
    fw::ErrorPtr refusal;
    std::shared_ptr<YUBCCDLHCommander> commander = admitted(manager, &refusal);
    if (!commander) {
        fw::setError(error, refusal);
        return nullptr;
    }
    fw::ErrorPtr parameter;
    std::shared_ptr<fw::URLConnection> connection =
        ((*commander).*call)(deviceId, command, headers, body, std::move(delegate), &parameter);
    if (parameter) {
        fw::setError(error, YUBErrorManager::errorWithError(parameter));
    }
    return connection;
}

} // namespace

std::shared_ptr<YUBHttpService> YUBHttpService::sharedInstance()
{
    static const std::shared_ptr<YUBHttpService> instance = std::make_shared<YUBHttpService>();
    return instance;
}

std::optional<fw::Value> YUBHttpService::registerHttpServiceWithIp(const std::optional<std::string>& address,
                                                                   int64_t port, fw::ErrorPtr* error)
{
    fw::ErrorPtr refusal;
    std::shared_ptr<YUBCCDLHCommander> commander = admitted(ccdManager(), &refusal);
    if (!commander) {
        fw::setError(error, refusal);
        return std::nullopt;
    }
    fw::ErrorPtr status;
    std::optional<fw::Dictionary> answer = commander->registerHttpServiceWithIp(address, port, &status);
    if (!answer || YUBCCDLHCommander::statusCode(status) != 200 || status->domain() != kVQCCDManagerErrorDomain) {
        fw::setError(error, YUBErrorManager::errorWithError(status));
        return std::nullopt;
    }
    fw::setError(error, nullptr);
    auto id = answer->find("commandId");
    return id != answer->end() ? std::optional<fw::Value>(id->second) : std::nullopt;
}

fw::ErrorPtr YUBHttpService::unregisterHttpServiceWithServiceId(const std::string& serviceId)
{
    fw::ErrorPtr refusal;
    std::shared_ptr<YUBCCDLHCommander> commander = admitted(ccdManager(), &refusal);
    if (!commander) {
        return refusal;
    }
    return outcome(commander->unregisterHttpServiceWithServiceId(serviceId));
}

fw::ErrorPtr YUBHttpService::getWithDeviceId(uint64_t deviceId, const std::string& command, const Headers* headers,
                                             const std::optional<std::string>& body, std::optional<fw::Data>* result)
{
    return relaySync(ccdManager(), &YUBCCDLHCommander::getHttpServiceSynchronouslyWithDeviceId, deviceId, command,
                     headers, body, result);
}

fw::ErrorPtr YUBHttpService::putWithDeviceId(uint64_t deviceId, const std::string& command, const Headers* headers,
                                             const std::optional<std::string>& body, std::optional<fw::Data>* result)
{
    return relaySync(ccdManager(), &YUBCCDLHCommander::putHttpServiceSynchronouslyWithDeviceId, deviceId, command,
                     headers, body, result);
}

std::shared_ptr<fw::URLConnection> YUBHttpService::getStreamWithDeviceId(
    uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
    std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    return relayAsync(ccdManager(), &YUBCCDLHCommander::getHttpServiceAsynchronouslyWithDeviceId, deviceId, command,
                      headers, body, std::move(delegate), error);
}

std::shared_ptr<fw::URLConnection> YUBHttpService::putStreamWithDeviceId(
    uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
    std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    return relayAsync(ccdManager(), &YUBCCDLHCommander::putHttpServiceAsynchronouslyWithDeviceId, deviceId, command,
                      headers, body, std::move(delegate), error);
}

std::shared_ptr<YUBHttpServiceIOStream> YUBHttpServiceIOStream::sharedInstance()
{
    static const std::shared_ptr<YUBHttpServiceIOStream> instance = std::make_shared<YUBHttpServiceIOStream>();
    return instance;
}

fw::ErrorPtr YUBHttpServiceIOStream::getWithDeviceId(uint64_t deviceId, const std::string& command,
                                                     const Headers* headers, const std::optional<std::string>& body,
                                                     std::optional<fw::Data>* result)
{
    return relaySync(ccdManager(), &YUBCCDLHCommander::getIOStreamSynchronouslyWithDeviceId, deviceId, command,
                     headers, body, result);
}

std::shared_ptr<fw::URLConnection> YUBHttpServiceIOStream::getStreamWithDeviceId(
    uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
    std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    return relayAsync(ccdManager(), &YUBCCDLHCommander::getIOStreamAsynchronouslyWithDeviceId, deviceId, command,
                      headers, body, std::move(delegate), error);
}
