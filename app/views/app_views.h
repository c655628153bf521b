// One process-wide slot per application singleton that other libraries
// call: the class's own issue installs it, and until then the getter answers
// a stand-in that logs "not built yet" once per member and answers a
// negative code, an error or an empty value. The same slots hold the ports
// to the client layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app_ports.h"
#include "fw_date.h"
#include "later_views.h"

// The application delegate's state as the rest of the application reads it.
class AppShellView {
public:
    virtual ~AppShellView() = default;
    // 0 no network, 1 mobile only and not allowed, 2 mobile allowed, 3 Wi-Fi.
    virtual int32_t networkStatus() const = 0;
    // Status 2 or 3: transfers may run now.
    virtual bool canUseMobileNetwork() const = 0;
    // The PC's connection state: 1 offline or no PC, 2 online, 3 standby.
    virtual int32_t cloudPCConnectionStatus() const = 0;
    // The system version as a float (7.1 is 7.1).
    virtual float osVersion() const = 0;
    virtual bool debugFlag() const = 0;
    virtual void setDebugFlag(bool on) = 0;
    virtual void startMonitoringSignificantLocationChanges() = 0;
    virtual void stopMonitoringSignificantLocationChanges() = 0;
};

// The automatic backup's manager, as the preference keys reach it.
class VistrelManagerView {
public:
    virtual ~VistrelManagerView() = default;
    // Stores the backup start time (none removes it).
    virtual void setVistrelInitialTime(std::optional<fw::Date> date) = 0;
};

// The photo store, as the sign-out clean-up reaches it.
class PhotoStoreView {
public:
    virtual ~PhotoStoreView() = default;
    // Forgets every saved rotation and the backup's known assets.
    virtual void removeAllObjects() = 0;
};

// The photo catalogue; its members come with their first callers.
class CloudPhotoManagerView {
public:
    virtual ~CloudPhotoManagerView() = default;
};

class AppViews {
public:
    AppViews() = delete;

    static std::shared_ptr<AppFacadePort> facade();
    static void installFacade(std::shared_ptr<AppFacadePort> facade);
    static std::shared_ptr<AppEngineManagerPort> engineManager();
    static void installEngineManager(std::shared_ptr<AppEngineManagerPort> manager);

    static std::shared_ptr<AppShellView> appShell();
    static void installAppShell(std::shared_ptr<AppShellView> view);
    static std::shared_ptr<VistrelManagerView> vistrelManager();
    static void installVistrelManager(std::shared_ptr<VistrelManagerView> view);

    static std::shared_ptr<PhotoStoreView> photoStore();
    static void installPhotoStore(std::shared_ptr<PhotoStoreView> view);
    static std::shared_ptr<CloudPhotoManagerView> cloudPhotoManager();
    static void installCloudPhotoManager(std::shared_ptr<CloudPhotoManagerView> view);

    static std::shared_ptr<DownloadManagerView> downloadManager();
    static void installDownloadManager(std::shared_ptr<DownloadManagerView> view);
    static std::shared_ptr<UploadManagerView> uploadManager();
    static void installUploadManager(std::shared_ptr<UploadManagerView> view);
    static std::shared_ptr<ShareManagerView> shareManager();
    static void installShareManager(std::shared_ptr<ShareManagerView> view);
    static std::shared_ptr<EmailShareManagerView> emailShareManager();
    static void installEmailShareManager(std::shared_ptr<EmailShareManagerView> view);
    static std::shared_ptr<CastManagerView> castManager();
    static void installCastManager(std::shared_ptr<CastManagerView> view);
    static std::shared_ptr<PlayToManagerView> playToManager();
    static void installPlayToManager(std::shared_ptr<PlayToManagerView> view);

    // Empties every slot and forgets which stand-in members were logged.
    static void resetForTesting();
};
