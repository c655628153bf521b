// What the local-service tests share: a commander over the local-service
// stand-in in a fresh application root, and the client log's text.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client_log.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "test_support.h"
#include "yub_ccdlh_commander.h"

namespace local_service_test {

inline std::string clientLogText()
{
    return client_log::textForTesting();
}

inline familysvc::Reply reply(int status, std::string body, std::string type = "application/json")
{
    familysvc::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
}

class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override { client_log::resetForTesting(); }
    void TearDown() override { client_log::resetForTesting(); }

    fw::testing::TempAppRoot root_;
    FakeEngineManagerView view_;
    localsvc::LocalServiceFake service_;
    std::shared_ptr<YUBCCDLHCommander> commander_ =
        std::make_shared<YUBCCDLHCommander>(view_, service_.documentDirectory());
};

} // namespace local_service_test
