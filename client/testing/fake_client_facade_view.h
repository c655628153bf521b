// The client facade's view for tests: started and signed in as set.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

    // "<base>?locale=<locale>&username=<name>" (base
    // "https://reset.test/resetPassword" until set); each call is kept.
    std::string getResetPasswordUrlWithLocale(const std::optional<std::string>& locale,
                                              const std::optional<std::string>& username) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resetPasswordCalls_.emplace_back(locale.value_or(""), username.value_or(""));
        return resetPasswordBase_ + "?locale=" + locale.value_or("") + "&username=" + username.value_or("");
    }
    void setResetPasswordBase(std::string base)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resetPasswordBase_ = std::move(base);
    }
    std::vector<std::pair<std::string, std::string>> resetPasswordCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return resetPasswordCalls_;
    }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> loggedIn_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<YUBCloudFileAccess> cloudFileAccess_;
    std::shared_ptr<YUBFileShare> fileShare_;
    std::string resetPasswordBase_ = "https://reset.test/resetPassword";
    std::vector<std::pair<std::string, std::string>> resetPasswordCalls_;
};
