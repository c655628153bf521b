// The client facade's view for tests: started and signed in as set.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_views.h"
#include "fw_thread.h"
#include "yub_data_classes.h"

// Answers the facade's calls from values a test sets beforehand, and keeps counts or arguments of
// some of them for the test to read afterwards. The two state flags are atomics, while everything
// else sits under one mutex, so a test can set and read on its own thread while other threads call
// in. The profile and sign-out calls run an optional hold with that mutex free and only then pick
// their answer, so what a test sets during a hold decides that very call. Nothing here links the
// values: signing out, for example, leaves the signed-in flag as it was.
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
        // An absent locale or name is kept as an empty string, so the kept calls do not tell none
        // from "".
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

    // The device ids set (none: the error set).
    std::optional<std::vector<uint64_t>> getDeviceIdsError(fw::ErrorPtr* error) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only an unset list is a failure: an empty list that was set comes back as a valid answer
        // and leaves the error alone.
        if (!deviceIds_) {
            fw::setError(error, fw::Error::make(fw::kFoundationErrorDomain, 0, std::string("No devices.")));
        }
        return deviceIds_;
    }
    void setDeviceIds(std::optional<std::vector<uint64_t>> ids)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deviceIds_ = std::move(ids);
    }

    // The devices set (none: the error set); each call is counted.
    std::optional<std::vector<std::shared_ptr<YUBDeviceInfo>>> getDevicesError(fw::ErrorPtr* error) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the answer is looked at, so failed calls count too.
        ++devicesCalls_;
        if (!devices_) {
            fw::setError(error, fw::Error::make(fw::kFoundationErrorDomain, 0, std::string("No devices.")));
        }
        return devices_;
    }
    void setDevices(std::optional<std::vector<std::shared_ptr<YUBDeviceInfo>>> devices)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_ = std::move(devices);
    }
    int devicesCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return devicesCalls_;
    }

    std::optional<std::string> getUserName() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return userName_;
    }
    void setUserName(std::optional<std::string> name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        userName_ = std::move(name);
    }
    // The profile set (none: the error set); a hold set is run first, off
    // the caller's lock, so a test can keep the answer back.
    std::shared_ptr<YUBUserProfile> getUserProfileWithError(fw::ErrorPtr* error) override
    {
        // The hold is copied under the lock and run after its release. The mutex is not recursive,
        // so a hold that called a setter here with the lock taken would deadlock, and a waiting
        // hold would block the other locked calls.
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the hold runs: profileCalls can already give 1 while the first call
            // is still held, which lets a test wait for its arrival.
            ++profileCalls_;
            hold = profileHold_;
        }
        if (hold) {
            hold();
        }
        // Locked again, because the profile is read only now; a setProfile made during the hold
        // takes effect for this call.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!profile_ && error) {
            *error = fw::Error::make("YUBErrorDomain", -50008, "no profile");
        }
        return profile_;
    }
    void setProfile(std::shared_ptr<YUBUserProfile> profile)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        profile_ = std::move(profile);
    }
    void setProfileHold(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        profileHold_ = std::move(hold);
    }
    int profileCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return profileCalls_;
    }
    // The scripted results in turn, then success; each call is counted with
    // the thread it ran on.
    fw::ErrorPtr logout() override
    {
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold = logoutHold_;
        }
        if (hold) {
            hold();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted after the hold, unlike the profile calls, so a sign-out still being held does
        // not show in logoutCalls yet.
        ++logoutCalls_;
        // Sticky: one sign-out on the main thread keeps this true, whatever thread later ones run
        // on.
        logoutOnMain_ = logoutOnMain_ || fw::isMainThread();
        if (logoutResults_.empty()) {
            return nullptr;
        }
        // A scripted null is a success that uses up its turn. With {error, null, error} the calls
        // give the error, success, the error, then success from there on.
        auto result = logoutResults_.front();
        logoutResults_.pop_front();
        return result;
    }
    void scriptLogout(std::vector<fw::ErrorPtr> results)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces whatever an earlier script had left over; the call count and the main-thread
        // flag stay.
        logoutResults_.assign(results.begin(), results.end());
    }
    // Run before each sign-out answers, off the caller's lock.
    void setLogoutHold(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        logoutHold_ = std::move(hold);
    }
    int logoutCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return logoutCalls_;
    }
    bool logoutRanOnMain() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return logoutOnMain_;
    }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> loggedIn_{false};
    // Guards the fields below it; mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::optional<std::vector<uint64_t>> deviceIds_;
    std::optional<std::vector<std::shared_ptr<YUBDeviceInfo>>> devices_;
    int devicesCalls_ = 0;
    std::shared_ptr<YUBCloudFileAccess> cloudFileAccess_;
    std::shared_ptr<YUBFileShare> fileShare_;
    std::string resetPasswordBase_ = "https://reset.test/resetPassword";
    std::vector<std::pair<std::string, std::string>> resetPasswordCalls_;
    std::optional<std::string> userName_;
    std::shared_ptr<YUBUserProfile> profile_;
    std::function<void()> profileHold_;
    int profileCalls_ = 0;
    std::deque<fw::ErrorPtr> logoutResults_;
    std::function<void()> logoutHold_;
    int logoutCalls_ = 0;
    bool logoutOnMain_ = false;
};
