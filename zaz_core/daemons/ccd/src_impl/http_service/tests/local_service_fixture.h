// A real engine started on a temporary root for each test, its local
// service on loopback, against the identity and directory stand-in over
// HTTPS (one account, alice), with the local credential at hand. The
// application-side helpers sign in and exchange requests as a client would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cache.h"
#include "ccd_core.h"
#include "fw_security.h"
#include "http_service.h"
#include "http_test_client.h"
#include "identity_stand_in.h"
#include "local_servers.h"
#include "session_token.h"
#include "test_support.h"
#include "vpl_connect_to.h"

namespace familysvc {
class StorageServices;
}

constexpr uint64_t kAlice = 42;

class LocalServiceTest : public ::testing::Test {
protected:
    using Answer = http_test::Answer;

    // One stand-in for the whole program, since the security core keeps the
    // first master key it is given; it ends with the program.
    static void SetUpTestSuite()
    {
        if (standIn_ == nullptr) {
            suiteDir_ = new zaz::test::TempDir();
            standIn_ = new familysvc::IdentityStandIn();
            ASSERT_TRUE(standIn_->Start(suiteDir_->file("ca.pem")));
        }
    }

    void SetUp() override
    {
        fw::security::Keychain_Configure({dir_.path() + "/keychain", "SEED1", "com.example.photos"});
        ASSERT_TRUE(standIn_->WriteEngineConfig(appData() + "/conf", suiteDir_->file("ca.pem")));
        standIn_->identity.FailAlways("GetCloudInfo", 0);
        StartEngine();
    }

    void TearDown() override
    {
        StopEngine();
        VPLNet_SetConnectTo(nullptr);
        fw::security::Keychain_ResetConfig();
    }

    void StartEngine()
    {
        ASSERT_EQ(0, CCDStart("ccd", appData().c_str(), "1000", nullptr, nullptr));
        port_ = HttpService_GetPort(LocalServers_Get());
        ASSERT_NE(0, port_);
        local_ = zaz::test::ReadFile(appData() + "/cc/iotk");
        started_ = true;
    }

    void StopEngine()
    {
        if (started_) {
            CCDShutdown();
            CCDWaitForExit();
            started_ = false;
        }
    }

    std::string appData() const { return dir_.path() + "/app"; }
    std::string Local() const { return http_test::LocalCredentialLine(appData() + "/cc"); }

    // One request on a connection of its own.
    http_test::Answer Exchange(const std::string& request)
    {
        http_test::Client c(port_);
        EXPECT_TRUE(c.Send(request));
        return c.Next();
    }

    // curl, as the application in another process: the status and the body.
    Answer Curl(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                const std::string& body = "")
    {
        std::string bodyFile;
        if (!body.empty()) {
            bodyFile = dir_.file("curl-body");
            EXPECT_TRUE(zaz::test::WriteFile(bodyFile, body));
        }
        zaz::test::CurlAnswer c = zaz::test::Curl(method, port_, path, headers, bodyFile, dir_.file("curl-out"));
        Answer a;
        a.status = c.status;
        a.body = c.body;
        return a;
    }

    static std::string AliceBody(const std::string& appId = "0a1B")
    {
        return "{\"appId\":\"" + appId +
               "\",\"username\":\"alice\",\"password\":\"alice-password\",\"deviceName\":\"desk\","
               "\"deviceClass\":\"PC\",\"partnerId\":\"orvo\"}";
    }

    // The id the stand-in gave alice's "IoT Files" dataset (0 when none).
    static uint64_t IotDatasetId()
    {
        for (const familysvc::Dataset& d : standIn_->identity.datasets(kAlice)) {
            if (d.name == "IoT Files") {
                return d.datasetId;
            }
        }
        return 0;
    }

    // The session headers of signed-in alice, the ticket altered on request.
    static std::string Session(const std::string& ticketSuffix = "")
    {
        VsdsSessionInfo session;
        EXPECT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
        return "X-vq-userId: 42\r\nX-vq-sessionHandle: " + std::to_string((int64_t)session.sessionHandle) +
               "\r\nX-vq-serviceTicket: " + familysvc::Base64(session.serviceTicket + ticketSuffix) + "\r\n";
    }

    Answer PostApps(const std::string& body)
    {
        return Exchange(http_test::Request("POST", "/self/v1/apps", Local(), body));
    }

    Answer DeleteApps(const std::string& yub)
    {
        return Exchange(
            http_test::Request("DELETE", "/self/v1/apps/0a1B", Local() + "X-yub-credential: " + yub + "\r\n"));
    }

    // The cloud storage stand-in on the same server, made at first use and
    // kept for the whole program (its routes stay in the server's table).
    static familysvc::StorageServices& CloudStorage();

public:
    static zaz::test::TempDir* suiteDir_;
    static familysvc::IdentityStandIn* standIn_;

protected:
    zaz::test::TempDir dir_;
    uint16_t port_ = 0;
    std::string local_;
    bool started_ = false;
};
