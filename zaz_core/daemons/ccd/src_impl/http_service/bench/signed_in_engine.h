// A real engine for the benchmarks that go through the local service: the
// identity and directory stand-in over HTTPS with its notification server,
// the engine started on a temporary root against them, alice signed in
// through POST /self/v1/apps, and the notification connection up. The
// engine logs to its files; the result lines go to `out`.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>

#include "ans_credentials.h"
#include "ans_test_server.h"
#include "ccd_core.h"
#include "fw_security.h"
#include "http_service.h"
#include "http_test_client.h"
#include "identity_stand_in.h"
#include "local_servers.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_http.h"

namespace bench_engine {

class SignedInEngine {
public:
    static constexpr uint64_t kAlice = 42;

    // beforeStart runs once the stand-in listens and before the engine
    // starts (routes and datasets of the benchmark).
    explicit SignedInEngine(const std::function<void(familysvc::IdentityStandIn&)>& beforeStart = nullptr)
        : credentials_(standIn.identity, ans)
    {
        out = zaz_bench::ResultsOnlyOnStdout();
        const std::string app = dir.path() + "/app";
        zaz_bench::Require(standIn.Start(dir.file("ca.pem")), "stand-in start");
        zaz_bench::Require(ans.Start() == 0, "notification server start");
        if (beforeStart) {
            beforeStart(standIn);
        }
        fw::security::Keychain_Configure({dir.path() + "/keychain", "SEED1", "com.example.photos"});
        zaz_bench::Require(standIn.WriteEngineConfig(app + "/conf", dir.file("ca.pem"),
                                                     ans.Address() + ":" + std::to_string(ans.TcpPort())),
                           "engine config");
        standIn.identity.FailAlways("GetCloudInfo", 0);
        zaz_bench::Require(CCDStart("ccd", app.c_str(), "1000", nullptr, nullptr) == 0, "engine start");
        port = HttpService_GetPort(LocalServers_Get());
        local = http_test::LocalCredentialLine(app + "/cc");
        http_test::Client c(port);
        c.Send(http_test::Request("POST", "/self/v1/apps", local,
                                  R"({"appId":"0a1B","username":"alice","password":"alice-password",)"
                                  R"("deviceName":"desk","deviceClass":"PC","partnerId":"orvo"})"));
        http_test::Answer a = c.Next();
        zaz_bench::Require(a.status == 200, "sign-in");
        size_t at = a.body.find("\"yubCredentialHeader\":\"");
        zaz_bench::Require(at != std::string::npos, "sign-in answer");
        at += 23;
        yub = "X-yub-credential: " + a.body.substr(at, a.body.find('"', at) - at) + "\r\n";
        for (int i = 0; i < 2000 && ans.Logins() < 1; i++) {
            usleep(10000);
        }
        zaz_bench::Require(ans.Logins() >= 1, "notification login");
    }
    ~SignedInEngine()
    {
        CCDShutdown();
        CCDWaitForExit();
        ans.Stop();
    }
    SignedInEngine(const SignedInEngine&) = delete;
    SignedInEngine& operator=(const SignedInEngine&) = delete;

    std::string caFile() const { return dir.file("ca.pem"); }

    zaz::test::TempDir dir;
    familysvc::IdentityStandIn standIn;
    zaz::test::AnsTestServer ans;
    FILE* out = nullptr;
    uint16_t port = 0;
    // The header lines of the per-launch credential and of alice's sign-in.
    std::string local;
    std::string yub;

private:
    familysvc::AnsCredentials credentials_;
};

} // namespace bench_engine
