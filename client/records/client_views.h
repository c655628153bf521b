// What the local-service layer reads of the client facade, and the
// process-wide views of the facade and the engine manager. The facade and
// the manager install themselves when they are created; until then the
// views are empty, and an empty facade reads as not started.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"

class EngineManagerView;
class YUBCloudFileAccess;
class YUBDataAccessService;
class YUBDeviceInfo;
class YUBEventReportManager;
class YUBFileShare;
class YUBUserProfile;

class ClientFacadeView {
public:
    virtual ~ClientFacadeView() = default;
    virtual bool isStarted() const = 0;
    virtual bool isLoggedIn() const = 0;
    // The facade's cloud-file access (the sender of its transfers' events).
    virtual std::shared_ptr<YUBCloudFileAccess> getCloudFileAccess() const = 0;
    // The facade's file-share object (the sender of its downloads' events).
    virtual std::shared_ptr<YUBFileShare> getFileShare() const = 0;
    // The family's reset-password page for the user name in the locale's
    // language.
    virtual std::string getResetPasswordUrlWithLocale(const std::optional<std::string>& locale,
                                                      const std::optional<std::string>& username) = 0;
    // The signed-in user's name, or none.
    virtual std::optional<std::string> getUserName() const = 0;
    // The signed-in user's profile from the account service; none with the
    // failure in `error` (when given). Blocks: callers run it off the main
    // thread.
    virtual std::shared_ptr<YUBUserProfile> getUserProfileWithError(fw::ErrorPtr* error) = 0;
    // Signs the user out; the failure, or none. Blocks.
    virtual fw::ErrorPtr logout() = 0;
    // The event reports the facade sends its own events through; none
    // where the facade keeps none.
    virtual std::shared_ptr<YUBEventReportManager> eventReports() const { return nullptr; }
    // The facade's data access service (device messaging keeps its stores
    // through it); none where the facade keeps none.
    virtual std::shared_ptr<YUBDataAccessService> getDataAccessService() const { return nullptr; }
    // The user's linked devices after a refresh, with their connection
    // states (the device bridge reports one); none with the failure in
    // `error`. Blocks.
    virtual std::optional<std::vector<std::shared_ptr<YUBDeviceInfo>>> getDevicesError(fw::ErrorPtr* error)
    {
        (void)error;
        return std::nullopt;
    }
    // The ids of the user's devices (the search for unread messages walks
    // them); none with the failure in `error`. Blocks.
    virtual std::optional<std::vector<uint64_t>> getDeviceIdsError(fw::ErrorPtr* error)
    {
        (void)error;
        return std::nullopt;
    }
};

class ClientViews {
public:
    ClientViews() = delete;

    static std::shared_ptr<EngineManagerView> engineManager();
    static std::shared_ptr<ClientFacadeView> facade();
    static void installEngineManager(std::shared_ptr<EngineManagerView> manager);
    static void installFacade(std::shared_ptr<ClientFacadeView> facade);
    // Both at once (empty pointers put the empty views back).
    static void installForTesting(std::shared_ptr<EngineManagerView> manager,
                                  std::shared_ptr<ClientFacadeView> facade);
};
