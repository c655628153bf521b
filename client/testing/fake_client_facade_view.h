// The client facade's view for tests: started and signed in as set.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "client_views.h"

class FakeClientFacadeView final : public ClientFacadeView {
public:
    bool isStarted() const override { return started_.load(); }
    bool isLoggedIn() const override { return loggedIn_.load(); }
    std::shared_ptr<YUBCloudFileAccess> getCloudFileAccess() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cloudFileAccess_;
    }
    void setStarted(bool started) { started_.store(started); }
    void setLoggedIn(bool loggedIn) { loggedIn_.store(loggedIn); }
    void setCloudFileAccess(std::shared_ptr<YUBCloudFileAccess> access)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cloudFileAccess_ = std::move(access);
    }
    std::shared_ptr<YUBFileShare> getFileShare() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fileShare_;
    }
    void setFileShare(std::shared_ptr<YUBFileShare> share)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fileShare_ = std::move(share);
    }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> loggedIn_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<YUBCloudFileAccess> cloudFileAccess_;
    std::shared_ptr<YUBFileShare> fileShare_;
};
