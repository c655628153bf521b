/*
 * Passes reads and writes of endpoint, session and store data to the engine's commander on behalf
 * of the signed-in account. The public methods only bind their arguments into a lambda; readWith()
 * and writeWith() check the layer, supply the commander and the user id, run the lambda at once on
 * the caller's thread and translate the engine's status. A refused precondition returns before the
 * engine is called. The service itself keeps no data between calls.
 */
#include "yub_data_access_service.h"

#include "client_views.h"
#include "device_layer.h"
#include "engine_manager_view.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_error_manager.h"

namespace {

// Where a call goes: the manager's local-service client and the signed-in
// account's id.
struct Target {
    // Shared ownership keeps the commander alive until the call has returned, even if the manager
    // lets go of it meanwhile.
    std::shared_ptr<YUBCCDLHCommander> commander;
    uint64_t userId = 0;
};

// The layer's precondition error, or none with `target` filled.
fw::ErrorPtr checkLayer(Target& target)
{
    if (fw::ErrorPtr refused = device_layer::checkLayer()) {
        return refused;
    }
    const auto manager = ClientViews::engineManager();
    // A missing manager and a manager without a commander look the same to the caller: both give
    // -50003, the code for a facade that has not started.
    target.commander = manager ? manager->ccdlhCommander() : nullptr;
    if (!target.commander) {
        return YUBErrorManager::errorWithErrorCode(device_layer::kNotStarted);
    }
    const auto account = manager->userAccount();
    // A missing account does not refuse the call; it goes to the engine with user id 0.
    // checkLayer() has by then only asked the facade whether someone is logged in.
    target.userId = account ? account->userId() : 0;
    return nullptr;
}

// None for the engine's 200; else the engine's error wrapped (a missing one
// stands for no reply, code 0).
fw::ErrorPtr layerError(const fw::ErrorPtr& engine)
{
    // Success comes as an object too, with code 200, so testing the pointer alone would take every
    // good reply for a failure.
    if (engine && engine->code() == 200) {
        return nullptr;
    }
    return YUBErrorManager::errorWithError(engine ? engine : fw::Error::make(kCcdErrorDomain, 0));
}

// Runs a read whose lambda returns the body and leaves the engine's status in a separate out
// parameter. That raw status stays local: the caller's error gets only the layer's own refusal or
// the result of layerError().
template <class Call>
std::optional<fw::Data> readWith(fw::ErrorPtr* error, Call call)
{
    Target target;
    if (fw::ErrorPtr refused = checkLayer(target)) {
        fw::setError(error, std::move(refused));
        return std::nullopt;
    }
    fw::ErrorPtr engine;
    std::optional<fw::Data> body = call(*target.commander, target.userId, &engine);
    fw::ErrorPtr failure = layerError(engine);
    const bool ok = failure == nullptr;
    fw::setError(error, std::move(failure));
    // The status decides, not the body: bytes that come with a code other than 200 are discarded.
    // A 200 without a body gives no data and a null error, so callers must look at the error to
    // tell an empty reply from a failure.
    return ok ? body : std::nullopt;
}

// The write counterpart of readWith(): the lambda returns the engine's status directly, as there
// is no body to hand back, and a null result means that the engine answered 200.
template <class Call>
fw::ErrorPtr writeWith(Call call)
{
    Target target;
    if (fw::ErrorPtr refused = checkLayer(target)) {
        return refused;
    }
    return layerError(call(*target.commander, target.userId));
}

} // namespace

std::shared_ptr<YUBDataAccessService> YUBDataAccessService::sharedInstance()
{
    static const std::shared_ptr<YUBDataAccessService> instance = std::make_shared<YUBDataAccessService>();
    return instance;
}

std::optional<fw::Data> YUBDataAccessService::getEndpointListsWithError(fw::ErrorPtr* error)
{
    return readWith(error, [](YUBCCDLHCommander& engine, uint64_t user, fw::ErrorPtr* status) {
        return engine.getEndpointListsWithUserId(user, status);
    });
}

std::optional<fw::Data> YUBDataAccessService::getEndpointAttributesWithEndpointId(const std::string& endpointId,
                                                                                  fw::ErrorPtr* error)
{
    // The lambda holds the arguments by reference, which works because readWith() runs it before
    // returning. Putting the call on a queue would need copies.
    return readWith(error, [&](YUBCCDLHCommander& engine, uint64_t user, fw::ErrorPtr* status) {
        return engine.getEndpointAttributesWithUserId(user, endpointId, status);
    });
}

std::optional<fw::Data> YUBDataAccessService::getSessionAttributesWithEndpointId(const std::string& endpointId,
                                                                                 const std::string& sessionId,
                                                                                 fw::ErrorPtr* error)
{
    return readWith(error, [&](YUBCCDLHCommander& engine, uint64_t user, fw::ErrorPtr* status) {
        return engine.getSessionAttributesWithUserId(user, endpointId, sessionId, status);
    });
}

std::optional<fw::Data> YUBDataAccessService::getSessionDataWithEndpointId(
    const std::string& endpointId, const std::string& event, double startTime, double duration, uint32_t limit,
    const std::optional<std::string>& sessionId, fw::ErrorPtr* error)
{
    // The time range, the limit and an absent session id go to the commander as given; nothing is
    // checked or converted here.
    return readWith(error, [&](YUBCCDLHCommander& engine, uint64_t user, fw::ErrorPtr* status) {
        return engine.getSessionDataWithUserId(user, endpointId, event, startTime, duration, limit, sessionId,
                                               status);
    });
}

std::optional<fw::Data> YUBDataAccessService::getStoreContentsWithStoreId(const std::string& storeId,
                                                                          fw::ErrorPtr* error)
{
    return readWith(error, [&](YUBCCDLHCommander& engine, uint64_t user, fw::ErrorPtr* status) {
        return engine.getStoreContentsWithUserId(user, storeId, status);
    });
}

fw::ErrorPtr YUBDataAccessService::setEndpointAttributesWithEndpointId(const std::string& endpointId,
                                                                       const std::string& attributes)
{
    return writeWith([&](YUBCCDLHCommander& engine, uint64_t user) {
        return engine.setEndpointAttributesWithUserId(user, endpointId, attributes);
    });
}

fw::ErrorPtr YUBDataAccessService::setSessionAttributesWithEndpointId(const std::string& endpointId,
                                                                      const std::string& sessionId,
                                                                      const std::string& attributes)
{
    return writeWith([&](YUBCCDLHCommander& engine, uint64_t user) {
        return engine.setSessionAttributesWithUserId(user, endpointId, sessionId, attributes);
    });
}

fw::ErrorPtr YUBDataAccessService::setSessionDataWithEndpointId(const std::string& endpointId,
                                                                const std::optional<std::string>& sessionId,
                                                                double currClock, double startClock,
                                                                const std::string& tsType, const std::string& tsData)
{
    // As with the reads, an absent session id is passed on as it is and not refused here.
    return writeWith([&](YUBCCDLHCommander& engine, uint64_t user) {
        return engine.setSessionDataWithUserId(user, endpointId, sessionId, currClock, startClock, tsType, tsData);
    });
}

fw::ErrorPtr YUBDataAccessService::setStoreContentsWithStoreId(const std::string& storeId, double timeToLiveSec,
                                                               const std::string& parameters)
{
    return writeWith([&](YUBCCDLHCommander& engine, uint64_t user) {
        return engine.setStoreContentsWithUserId(user, storeId, timeToLiveSec, parameters);
    });
}
