// The layer's front for the engine's data-access calls: the user's
// endpoints and their attributes, time-series sessions and data, and named
// stores. It adds the layer's preconditions (client started, an account
// signed in) and turns the engine's outcome into the layer's errors; bodies
// pass through unparsed. Every call blocks for one exchange with the local
// service, so callers run it off the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_value.h"

class YUBDataAccessService {
public:
    YUBDataAccessService() = default;
    virtual ~YUBDataAccessService() = default;
    YUBDataAccessService(const YUBDataAccessService&) = delete;
    YUBDataAccessService& operator=(const YUBDataAccessService&) = delete;

    // The process-wide instance, made on first use. The facade makes its own.
    static std::shared_ptr<YUBDataAccessService> sharedInstance();

    // Reads: the body as the service sent it, with none in `error` (which
    // may be null); else none with -50003 (not started), -50005 (signed out)
    // or -50000 over the engine's error (its code the HTTP status) in
    // `error`. Only status 200 is success.
    virtual std::optional<fw::Data> getEndpointListsWithError(fw::ErrorPtr* error);
    virtual std::optional<fw::Data> getEndpointAttributesWithEndpointId(const std::string& endpointId,
                                                                        fw::ErrorPtr* error);
    virtual std::optional<fw::Data> getSessionAttributesWithEndpointId(const std::string& endpointId,
                                                                       const std::string& sessionId,
                                                                       fw::ErrorPtr* error);
    // A limit of 0 and no session id are not sent.
    virtual std::optional<fw::Data> getSessionDataWithEndpointId(const std::string& endpointId,
                                                                 const std::string& event, double startTime,
                                                                 double duration, uint32_t limit,
                                                                 const std::optional<std::string>& sessionId,
                                                                 fw::ErrorPtr* error);
    virtual std::optional<fw::Data> getStoreContentsWithStoreId(const std::string& storeId, fw::ErrorPtr* error);

    // Writes: none on success, else the error as for the reads.
    virtual fw::ErrorPtr setEndpointAttributesWithEndpointId(const std::string& endpointId,
                                                             const std::string& attributes);
    virtual fw::ErrorPtr setSessionAttributesWithEndpointId(const std::string& endpointId,
                                                            const std::string& sessionId,
                                                            const std::string& attributes);
    // No session id and a current clock of 0 are not sent.
    virtual fw::ErrorPtr setSessionDataWithEndpointId(const std::string& endpointId,
                                                      const std::optional<std::string>& sessionId, double currClock,
                                                      double startClock, const std::string& tsType,
                                                      const std::string& tsData);
    // A time to live of 0 sends no expiry.
    virtual fw::ErrorPtr setStoreContentsWithStoreId(const std::string& storeId, double timeToLiveSec,
                                                     const std::string& parameters);
};
