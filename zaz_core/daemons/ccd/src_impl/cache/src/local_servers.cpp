#include "local_servers.h"

#include <mutex>

#include "LocalInfo.h"
#include "log.h"

namespace {

// Guards the pointer only; the object is called outside the lock so that a
// callback into the engine cannot deadlock against an install.
std::mutex s_localInfoMutex;
std::shared_ptr<Ts2::LocalInfo> s_localInfo;

} // namespace

LocalServers* LocalServers_GetState(void)
{
    return LocalServers_Get();
}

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
