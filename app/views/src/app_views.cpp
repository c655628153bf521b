#include "app_views.h"

#include "app_log.h"
#include "not_built_views.h"

namespace {

// Code of a call answered by a stand-in.
constexpr int64_t kNotBuiltYetCode = -50008;

class NotBuiltFacade final : public AppFacadePort {
public:
    std::shared_ptr<const VQDevice> getMediaServer() override
    {
        app_log::notBuiltYet("AppFacadePort", "getMediaServer");
        return nullptr;
    }
    fw::ErrorPtr sendEventWithEventType(const std::string&, const std::string&,
                                        const std::optional<fw::Dictionary>&) override
    {
        app_log::notBuiltYet("AppFacadePort", "sendEventWithEventType");
        return fw::Error::make("AppViews", kNotBuiltYetCode, std::string("not built yet"));
    }
};

class NotBuiltEngineManager final : public AppEngineManagerPort {
public:
    std::optional<fw::URL> getLocalHostUrl() override
    {
        app_log::notBuiltYet("AppEngineManagerPort", "getLocalHostUrl");
        return std::nullopt;
    }
    fw::HTTPHeaderFields getLocalHttpHeaders() override
    {
        app_log::notBuiltYet("AppEngineManagerPort", "getLocalHttpHeaders");
        return {};
    }
    // The application's own title until the engine manager exists.
    int32_t serviceType() override
    {
        app_log::notBuiltYet("AppEngineManagerPort", "serviceType");
        return 1;
    }
};

// Until the delegate exists: no network, the PC offline, nothing monitored.
class NotBuiltAppShell final : public AppShellView {
public:
    int32_t networkStatus() const override { return answer("networkStatus", 0); }
    bool canUseMobileNetwork() const override { return answer("canUseMobileNetwork", false); }
    int32_t cloudPCConnectionStatus() const override { return answer("cloudPCConnectionStatus", 1); }
    float osVersion() const override { return answer("osVersion", 0.0f); }
    bool debugFlag() const override { return answer("debugFlag", false); }
    void setDebugFlag(bool) override { app_log::notBuiltYet("AppShellView", "setDebugFlag"); }
    void startMonitoringSignificantLocationChanges() override
    {
        app_log::notBuiltYet("AppShellView", "startMonitoringSignificantLocationChanges");
    }
    void stopMonitoringSignificantLocationChanges() override
    {
        app_log::notBuiltYet("AppShellView", "stopMonitoringSignificantLocationChanges");
    }

private:
    template <class T>
    static T answer(const char* member, T value)
    {
        app_log::notBuiltYet("AppShellView", member);
        return value;
    }
};

class NotBuiltVistrelManager final : public VistrelManagerView {
public:
    void setVistrelInitialTime(std::optional<fw::Date>) override
    {
        app_log::notBuiltYet("VistrelManagerView", "setVistrelInitialTime");
    }
};

class NotBuiltPhotoStore final : public PhotoStoreView {
public:
    void removeAllObjects() override { app_log::notBuiltYet("PhotoStoreView", "removeAllObjects"); }
};

class NotBuiltCloudPhotoManager final : public CloudPhotoManagerView {};

// One view's slot: the installed object, else the one stand-in.
template <class View, class StandIn>
class Slot {
public:
    std::shared_ptr<View> get()
    {
        if (std::shared_ptr<View> view = installed_.get()) {
            return view;
        }
        static const std::shared_ptr<View> standIn = std::make_shared<StandIn>();
        return standIn;
    }
    void install(std::shared_ptr<View> view) { installed_.set(std::move(view)); }

private:
    fw::Atomic<std::shared_ptr<View>> installed_;
};

template <class View, class StandIn>
Slot<View, StandIn>& slot()
{
    static Slot<View, StandIn>* instance = new Slot<View, StandIn>(); // read until the process ends
    return *instance;
}

} // namespace

#define APP_VIEW_SLOT(View, StandIn, getter, installer)                                                              \
    std::shared_ptr<View> AppViews::getter() { return slot<View, StandIn>().get(); }                                  \
    void AppViews::installer(std::shared_ptr<View> view) { slot<View, StandIn>().install(std::move(view)); }

APP_VIEW_SLOT(AppFacadePort, NotBuiltFacade, facade, installFacade)
APP_VIEW_SLOT(AppEngineManagerPort, NotBuiltEngineManager, engineManager, installEngineManager)
APP_VIEW_SLOT(AppShellView, NotBuiltAppShell, appShell, installAppShell)
APP_VIEW_SLOT(VistrelManagerView, NotBuiltVistrelManager, vistrelManager, installVistrelManager)
APP_VIEW_SLOT(PhotoStoreView, NotBuiltPhotoStore, photoStore, installPhotoStore)
APP_VIEW_SLOT(CloudPhotoManagerView, NotBuiltCloudPhotoManager, cloudPhotoManager, installCloudPhotoManager)
APP_VIEW_SLOT(DownloadManagerView, NotBuiltDownloadManager, downloadManager, installDownloadManager)
APP_VIEW_SLOT(UploadManagerView, NotBuiltUploadManager, uploadManager, installUploadManager)
APP_VIEW_SLOT(ShareManagerView, NotBuiltShareManager, shareManager, installShareManager)
APP_VIEW_SLOT(EmailShareManagerView, NotBuiltEmailShareManager, emailShareManager, installEmailShareManager)
APP_VIEW_SLOT(CastManagerView, NotBuiltCastManager, castManager, installCastManager)
APP_VIEW_SLOT(PlayToManagerView, NotBuiltPlayToManager, playToManager, installPlayToManager)

#undef APP_VIEW_SLOT

void AppViews::resetForTesting()
{
    installFacade(nullptr);
    installEngineManager(nullptr);
    installAppShell(nullptr);
    installVistrelManager(nullptr);
    installPhotoStore(nullptr);
    installCloudPhotoManager(nullptr);
    installDownloadManager(nullptr);
    installUploadManager(nullptr);
    installShareManager(nullptr);
    installEmailShareManager(nullptr);
    installCastManager(nullptr);
    installPlayToManager(nullptr);
    app_log::resetNotBuiltForTesting();
}
