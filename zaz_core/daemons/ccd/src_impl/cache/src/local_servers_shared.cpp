// The parts of the local servers' record that the cache hands out: the IoT
// notifier and the tunnel layer's local-information object.
#include <mutex>

#include "LocalInfo.h"
#include "iot_notifier.h"
#include "local_servers.h"
#include "log.h"

IotNotifier* LocalServers_GetIotNotifier(void)
{
    return &IotNotifier_Get();
}

namespace {

// Guards the pointer only; the object is called outside the lock so that a
// callback into the engine cannot deadlock against an install.
std::mutex s_localInfoMutex;
std::shared_ptr<Ts2::LocalInfo> s_localInfo;

} // namespace

std::shared_ptr<Ts2::LocalInfo> LocalServers_GetLocalInfo(void)
{
    std::lock_guard<std::mutex> lock(s_localInfoMutex);
    return s_localInfo;
}

void LocalServers_SetLocalInfo(std::shared_ptr<Ts2::LocalInfo> info)
{
    std::shared_ptr<Ts2::LocalInfo> old;
    {
        std::lock_guard<std::mutex> lock(s_localInfoMutex);
        old.swap(s_localInfo);
        s_localInfo = std::move(info);
    }
    // The old object goes when its last user lets go, outside the lock.
}

void LocalServers_ReportNetworkConnected(void)
{
    std::shared_ptr<Ts2::LocalInfo> info = LocalServers_GetLocalInfo();
    if (!info) {
        LOG_INFO("LocalInfo obj is null");
        return;
    }
    info->ReportNetworkConnected();
}

void LocalServers_ReportDeviceOnline(void)
{
    std::shared_ptr<Ts2::LocalInfo> info = LocalServers_GetLocalInfo();
    if (!info) {
        LOG_INFO("LocalInfo obj is null");
        return;
    }
    info->ReportDeviceOnline(info->GetDeviceId());
}
