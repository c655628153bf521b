// The real engine in this process, started by the command object on a
// private application root against the family-services stand-in over HTTPS.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine_ccdi.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "identity_stand_in.h"
#include "ops_services.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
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

    // Signs the stand-in's account alice in through the engine (the engine
    // must run); answers the engine's code and gives her user id.
    int32_t signInAlice(uint64_t* userId = nullptr);
    static constexpr uint64_t kAliceUserId = 42;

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
