// A social sign-in manager that records the calls the facade and the
// screens make (none of them reaches a kit) and answers the URL handlers as
// the test sets.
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
    void setAccountType(const std::optional<std::string>& accountType) override
    {
        add("setAccountType " + accountType.value_or("(none)"));
    }
    std::string kitVersions() override { return "kit one 1, kit two 2"; }
    void setDataDictionary(const fw::Dictionary& dataDictionary,
                           std::weak_ptr<YUBSocialSignInDelegate> delegate) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("setDataDictionary");
        dataDictionary_ = dataDictionary;
        delegate_ = std::move(delegate);
    }
    void loginKitOne(const std::shared_ptr<fw::ui::ViewController>&) override { add("loginKitOne"); }
    void initKitTwo(const fw::Dictionary&, const std::shared_ptr<fw::ui::ViewController>&) override
    {
        add("initKitTwo");
    }
    void sendKitOneProfileRequest() override { add("sendKitOneProfileRequest"); }
    void getKitTwoProfileUrl() override { add("getKitTwoProfileUrl"); }
    void setKitTwoAccountType() override { add("setKitTwoAccountType"); }
    // What the last setDataDictionary kept.
    fw::Dictionary dataDictionary() const
    {
        std::lock_guard lock(mutex_);
        return dataDictionary_;
    }
    std::shared_ptr<YUBSocialSignInDelegate> delegate() const
    {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }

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
    fw::Dictionary dataDictionary_;
    std::weak_ptr<YUBSocialSignInDelegate> delegate_;
};
