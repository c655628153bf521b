// The receivers a local-information object keeps for the tunnel: the
// incoming-client and device-online receivers and the network-connected
// callbacks by key, with the reports that call them. One recursive mutex
// serialises registrations and calls; a receiver runs with it held, so it
// may register or report again on its thread but must not wait for another
// thread that does.
#pragma once

#include <map>

#include "LocalInfo.h"
#include "log.h"
#include "vpl_th.h"

namespace Ts2 {

class LocalInfoReceivers {
public:
    LocalInfoReceivers() { VPLMutex_Init(&mutex_); }
    ~LocalInfoReceivers() { VPLMutex_Destroy(&mutex_); }
    LocalInfoReceivers(const LocalInfoReceivers&) = delete;
    LocalInfoReceivers& operator=(const LocalInfoReceivers&) = delete;

    // (null, null) unregisters.
    void SetAnsCallback(LocalInfo_AnsCallback callback, void* context)
    {
        MutexAutoLock lock(&mutex_);
        ansCallback_ = callback;
        ansContext_ = context;
    }
    // The context is the receiver's own and may be null.
    void NotifyIncomingClient(const char* buffer, uint32_t length)
    {
        MutexAutoLock lock(&mutex_);
        if (ansCallback_ == nullptr) {
            LOG_ERROR("ANS notification callback is NULL");
            return;
        }
        ansCallback_(buffer, length, ansContext_);
    }
    void RegisterNetworkConnected(void* key, LocalInfo_NetworkConnectedCallback callback)
    {
        MutexAutoLock lock(&mutex_);
        networkCallbacks_[key] = callback;
    }
    void UnregisterNetworkConnected(void* key)
    {
        MutexAutoLock lock(&mutex_);
        networkCallbacks_.erase(key);
    }
    // Every callback in key order, with its key.
    void ReportNetworkConnected()
    {
        MutexAutoLock lock(&mutex_);
        for (const auto& entry : networkCallbacks_) {
            if (entry.second == nullptr) {
                LOG_ERROR("Network connected callback is NULL, instance %p", entry.first);
                continue;
            }
            entry.second(entry.first);
        }
    }
    // (null, null) unregisters; nothing is called without both.
    void SetDeviceOnlineCallback(void* context, LocalInfo_DeviceOnlineCallback callback)
    {
        MutexAutoLock lock(&mutex_);
        deviceOnlineContext_ = context;
        deviceOnlineCallback_ = callback;
    }
    void ReportDeviceOnline(uint64_t deviceId)
    {
        MutexAutoLock lock(&mutex_);
        if (deviceOnlineCallback_ != nullptr && deviceOnlineContext_ != nullptr) {
            deviceOnlineCallback_(deviceOnlineContext_, deviceId);
        }
    }

    bool HasAnsCallback()
    {
        MutexAutoLock lock(&mutex_);
        return ansCallback_ != nullptr;
    }
    bool HasDeviceOnlineCallback()
    {
        MutexAutoLock lock(&mutex_);
        return deviceOnlineCallback_ != nullptr;
    }
    size_t NetworkConnectedCount()
    {
        MutexAutoLock lock(&mutex_);
        return networkCallbacks_.size();
    }

private:
    VPLMutex__t mutex_;
    LocalInfo_AnsCallback ansCallback_ = nullptr;
    void* ansContext_ = nullptr;
    std::map<void*, LocalInfo_NetworkConnectedCallback> networkCallbacks_;
    LocalInfo_DeviceOnlineCallback deviceOnlineCallback_ = nullptr;
    void* deviceOnlineContext_ = nullptr;
};

} // namespace Ts2
