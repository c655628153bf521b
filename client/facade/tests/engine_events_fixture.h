// The facade's tests of engine events and of the calls that need a signed-in
// user: a delegate that records the optional calls it implements, a launch
// with or without an account, and the push service's stand-in over TLS.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "facade_fixture.h"
#include "manager_settings.h"
#include "push_services.h"
#include "trusted_services.h"

namespace engine_events_test {

// Records the session changes and the optional calls it says it implements.
class ForwardingDelegate final : public YUBClientDelegate {
public:
    explicit ForwardingDelegate(uint32_t methods) : methods_(methods) {}

    void didFinishLaunchingWithError(YUBClientManager&, const fw::ErrorPtr&) override {}
    void didChangeUserSession(YUBClientManager&, const std::shared_ptr<YUBUserSession>& session) override
    {
        add("session " + std::to_string(session->userId()) + " " + std::to_string(session->status()) + "/" +
            std::to_string(session->reason()));
    }
    void didFindSdkUpdate(YUBClientManager&, int32_t) override {}
    void didChangeDriveConnectionState(YUBClientManager&, int32_t state, uint64_t id) override
    {
        add("drive connection " + std::to_string(state) + " " + std::to_string(id));
    }
    void didChangeDeviceConnectionState(YUBClientManager&, int32_t state, uint64_t id) override
    {
        add("device connection " + std::to_string(state) + " " + std::to_string(id));
    }
    void didChangeDriveStatus(YUBClientManager&, uint64_t id, int32_t type) override
    {
        add("drive status " + std::to_string(id) + " " + std::to_string(type));
    }
    void didChangeDeviceStatus(YUBClientManager&, uint64_t id, int32_t type) override
    {
        add("device status " + std::to_string(id) + " " + std::to_string(type));
    }
    void didChangeSyncStatus(YUBClientManager&, int32_t status, int32_t feature) override
    {
        add("sync " + std::to_string(status) + " " + std::to_string(feature));
    }
    void didChangeDatesetContent(YUBClientManager&, uint64_t id) override { add("dataset " + std::to_string(id)); }
    void didChangeCloudFilesContent(YUBClientManager&, uint64_t id) override
    {
        add("cloud files " + std::to_string(id));
    }
    void didReceiveEndpointMessage(YUBClientManager&, const std::string& message) override
    {
        add("message " + message);
    }
    uint32_t optionalMethods() const override { return methods_; }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    const uint32_t methods_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A check thread held until release(), which lets it end and waits for it.
class HeldThread {
public:
    // False when the facade's check-thread slot is taken.
    bool start(YUBClientManager& facade)
    {
        auto state = state_;
        if (!facade.startUpdateThreadIfIdle(
                [state] {
                    std::unique_lock lock(state->lock);
                    state->thread = fw::Thread::currentThread();
                    state->signal.notify_all();
                    state->signal.wait(lock, [&] { return state->open; });
                },
                0.5)) {
            return false;
        }
        std::unique_lock lock(state->lock);
        state->signal.wait(lock, [&] { return state->thread != nullptr; });
        return true;
    }
    void release()
    {
        {
            std::lock_guard lock(state_->lock);
            state_->open = true;
        }
        state_->signal.notify_all();
        state_->thread->join();
    }
    std::shared_ptr<fw::Thread> thread() const { return state_->thread; }

private:
    struct State {
        std::mutex lock;
        std::condition_variable signal;
        bool open = false;
        std::shared_ptr<fw::Thread> thread;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline constexpr uint32_t kAllOptionalMethods = 0xff;
// Service type 1 and 2 titles of the family's own partner.
inline constexpr const char* kTitleType1 = "6254532821138854";
inline constexpr const char* kTitleType2 = "0000000604000003";

class EngineEventsTest : public facade_test::FacadeTest {
protected:
    void TearDown() override
    {
        // The push routes use the server's threads: stop them first.
        services_.server.Stop();
        FacadeTest::TearDown();
        YUBSocialSignInManager::install(nullptr);
    }
    // A launch under the family's partner; with `userId`, that user is
    // signed in (the engine names it in every state query).
    void start(const std::shared_ptr<YUBClientDelegate>& delegate, const char* title = kTitleType1,
               uint64_t userId = 0)
    {
        YUBSocialSignInManager::install(social_);
        if (userId != 0) {
            scriptAccount(userId);
        }
        fw::ErrorPtr error;
        ASSERT_TRUE(launch(title, "orvo", delegate, &error));
        executor_->runAll();
        // The network observer is registered from the main queue.
        mainLoop_.drain();
        ASSERT_TRUE(facade()->isStarted());
        ASSERT_EQ(facade()->isLoggedIn(), userId != 0);
    }
    // The engine names `userId` ("ann@example.com") in its next state queries.
    void scriptAccount(uint64_t userId)
    {
        ccd::GetSystemStateOutput state;
        auto* player = state.mutable_players()->add_player();
        player->set_user_id(userId);
        player->set_username("ann@example.com");
        for (int i = 0; i < 32; ++i) {
            ccdi_->script("CCDIGetSystemState", 0, state);
        }
    }
    // The push service's stand-in as the production service of "www.orvo.com".
    void startPushService()
    {
        services_.start();
        ClientSettings::setForTesting(kPushProductionBaseUrl.key, fw::Value(services_.server.baseUrl()));
        ClientSettings::setForTesting(kPushProductionHost.key, fw::Value(std::string("www.orvo.com")));
    }
    // The infrastructure domain of the next `n` look-ups.
    void scriptInfraDomains(int n, const std::string& url = "https://www.orvo.com/ops/")
    {
        for (int i = 0; i < n; ++i) {
            scriptInfraDomain(url);
        }
    }
    static void post(const char* name, fw::Dictionary info = {})
    {
        fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, std::move(info));
    }
    size_t localRequests(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& request : service_.requests()) {
            n += request.target.starts_with(prefix) ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<RecordingSocialSignInManager> social_ = std::make_shared<RecordingSocialSignInManager>();
    client_testing::TrustedServices services_;
    familysvc::PushServices push_{services_.server};
};

} // namespace engine_events_test
