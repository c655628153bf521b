// The real engine in this process, started by the command object on a
// private application root against the family-services stand-in over HTTPS.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine_ccdi.h"
#include "fake_engine_manager_view.h"
#include "fw_dispatch_testing.h"
#include "fw_sysconfig_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "identity_stand_in.h"
#include "ops_services.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
#include "yub_client_manager.h"
#include "yub_ccdi_commander.h"

class EngineFixture : public ::testing::Test {
public:
    // Stops and drops the program's stand-in (after the last test).
    static void releaseStandIn();

protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Starts the engine through the commander (service type 1) and checks 0.
    void startEngine();
    // Stops it through the commander, when started.
    void stopEngine();

    std::string documents() const;
    // Adds the stand-in's other service hosts to the engine's configuration
    // and to the process's connect-to list.
    void sendServiceHostsHere();

    // Signs the stand-in's account alice in through the engine (the engine
    // must run); answers the engine's code and gives her user id.
    int32_t signInAlice(uint64_t* userId = nullptr);
    static constexpr uint64_t kAliceUserId = 42;

    // One photo of a media server's catalogue for alice, left where the
    // engine's metadata sync leaves it (its album's collection file and its
    // thumbnail in her media-metadata folder) and taken in by the engine's
    // own catalogue update. Alice must be signed in; 0 or the engine's code.
    struct SeededPhoto {
        uint64_t mediaServer = 0;
        std::string objectId;
        std::string album;
        std::string title;
        std::string thumbnail; // the thumbnail's bytes (a JPEG by its name)
        std::string fileFormat = std::string(); // the catalogue's format ("JPG"); none when empty
    };
    int32_t seedPhoto(const SeededPhoto& photo);

    static familysvc::IdentityStandIn* standIn_;
    // The operations service on the same server (infrastructure requests).
    static familysvc::OpsServices* ops_;
    static zaz::test::TempDir* suiteDir_;

    fw::testing::TempAppRoot root_;
    FakeEngineManagerView view_;
    std::shared_ptr<EnginePort> port_ = std::make_shared<EngineCcdi>();
    std::shared_ptr<YUBCCDICommander> commander_;
    bool started_ = false;
};

// The engine manager wired to the real engine (its web-service clients the
// recording ones), made afresh for each case.
class ManagerEngineFixture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        VQCCDManager::Wiring wiring;
        wiring.engine = port_;
        VQCCDManager::resetForTesting(wiring);
    }
    void TearDown() override
    {
        VQCCDManager::resetForTesting();
        EngineFixture::TearDown();
    }
};

// The facade's delegate as a launching program has it: the launch's code (1
// until the launch ended) and the user of the last session that started.
class LaunchDelegate final : public YUBClientDelegate {
public:
    void didFinishLaunchingWithError(YUBClientManager&, const fw::ErrorPtr& error) override
    {
        launched.store(error ? static_cast<int>(error->code()) : 0);
    }
    void didChangeUserSession(YUBClientManager&, const std::shared_ptr<YUBUserSession>& session) override
    {
        if (session && session->status() == 0) {
            signedInUser.store(session->userId());
        }
    }
    void didFindSdkUpdate(YUBClientManager&, int32_t) override {}
    std::atomic<int> launched{1};
    std::atomic<uint64_t> signedInUser{0};
};

// The real facade launched over the manager and the engine, nobody signed
// in, with the main loop, a screen and the driver for what the user does.
class FacadeEngineFixture : public ManagerEngineFixture {
protected:
    void TearDown() override
    {
        YUBClientManager::resetForTesting();
        ManagerEngineFixture::TearDown();
    }
    // Runs the main queue (the screens' and the facade's main-queue work)
    // until `pred` holds, on real time: the engine answers on its own threads.
    bool runUntil(const std::function<bool()>& pred) { return mainLoop_.drainUntil(pred, std::chrono::seconds(60)); }
    // Launches the facade for the partner with no network (the launch then
    // skips the update checks), waits for the launch, then brings Wi-Fi up
    // for the user.
    void launchSignedOut(const std::shared_ptr<LaunchDelegate>& delegate, const std::string& partner = "orvo")
    {
        const auto facade = YUBClientManager::sharedInstance();
        fw::ErrorPtr error;
        ASSERT_TRUE(facade->launchYubClientWithTitleId(std::string("0000000604000002"), partner,
                                                       std::nullopt, std::string("partner-password"), delegate,
                                                       &error));
        ASSERT_TRUE(runUntil([&] { return delegate->launched.load() != 1; }));
        ASSERT_EQ(delegate->launched.load(), 0);
        ASSERT_FALSE(facade->isLoggedIn());
        network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
    }

    fw::testing::Screen screen_;
    fw::testing::MainLoop mainLoop_;
    fw::testing::FakeNetworkSource network_;
    fw::uidriver::UiDriver driver_;
};
