// A social sign-in manager that records its calls and answers the URL
// handlers as the test sets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "yub_social_sign_in_manager.h"

class RecordingSocialSignInManager final : public YUBSocialSignInManager {
public:
    void signOutKitOne() override { add("signOutKitOne"); }
    void signOutKitTwo() override { add("signOutKitTwo"); }
    bool handleKitOneURL(const fw::URL& url, const std::string&, const fw::Value&) override
    {
        add("handleKitOneURL " + url.absoluteString());
        return kitOneHandles;
    }
    bool handleKitTwoURL(const std::shared_ptr<fw::ui::Application>&, const fw::URL& url, const std::string&,
                         const fw::Value&) override
    {
        add("handleKitTwoURL " + url.absoluteString());
        return kitTwoHandles;
    }
    void setAccountType(const std::string& accountType) override { add("setAccountType " + accountType); }
    std::string kitVersions() override { return "kit one 1, kit two 2"; }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool kitOneHandles = false;
    bool kitTwoHandles = false;

private:
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};
