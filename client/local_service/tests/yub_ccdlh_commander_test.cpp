#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "family_services.h"
#include "fw_condition.h"
#include "local_service_test_support.h"
#include "manual_clock.h"
#include "vq_utility.h"

namespace yub_ccdlh_commander_test {
namespace {

using local_service_test::LocalServiceTest;
using local_service_test::reply;

TEST_F(LocalServiceTest, SendGoesToTheLoopbackPortWithTheCredential)
{
    service_.Script("GET", "/self/v1/userinfo", reply(200, "{}"));
    fw::ErrorPtr error;
    EXPECT_TRUE(commander_->sendHttpRequest("/self/v1/userinfo?x=1", nullptr, "GET", std::nullopt, nullptr, &error));
    ASSERT_EQ(service_.requests().size(), 1u);
    const familysvc::Request request = service_.requests().front();
    EXPECT_EQ(request.target, "/self/v1/userinfo?x=1");
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(service_.port()));
    EXPECT_EQ(request.header("x-zaz-local"), service_.credential());
    EXPECT_EQ(commander_->iotPort(), std::to_string(service_.port()));
    EXPECT_EQ(commander_->iotCredential(), service_.credential());
}

TEST_F(LocalServiceTest, UncheckedPortOrCredentialSendsNothing)
{
    const std::string folder = service_.documentDirectory() + "/cc/";
    const std::string good = std::to_string(service_.port());
    const std::string credential = service_.credential();
    const struct {
        const char* name;
        std::optional<std::string> port;       // none: no file
        std::optional<std::string> credential; // none: no file
        bool linkPort;
    } cases[] = {
        {"missing port", std::nullopt, credential, false},
        {"zero", std::string("0"), credential, false},
        {"too high", std::string("65536"), credential, false},
        {"host text", "80@x.example", credential, false},
        {"line end", good + "\n", credential, false},
        {"sign", "+" + good, credential, false},
        {"link", good, credential, true},
        {"missing credential", good, std::nullopt, false},
        {"empty credential", good, std::string(), false},
        {"credential with blank", good, std::string("a b"), false},
        {"credential too long", good, std::string(257, 'k'), false},
    };
    for (const auto& c : cases) {
        ::unlink((folder + "iotp").c_str());
        ::unlink((folder + "iotk").c_str());
        ::unlink((folder + "real").c_str());
        if (c.port && c.linkPort) {
            ASSERT_TRUE(zaz::test::WriteFile(folder + "real", *c.port));
            ASSERT_EQ(::symlink((folder + "real").c_str(), (folder + "iotp").c_str()), 0);
        } else if (c.port) {
            ASSERT_TRUE(zaz::test::WriteFile(folder + "iotp", *c.port));
        }
        if (c.credential) {
            ASSERT_TRUE(zaz::test::WriteFile(folder + "iotk", *c.credential));
        }
        YUBCCDLHCommander commander(view_, service_.documentDirectory());
        fw::ErrorPtr error;
        std::optional<fw::Data> result;
        EXPECT_FALSE(commander.sendHttpRequest("/x", nullptr, "GET", std::nullopt, &result, &error)) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->code(), 0) << c.name;
        EXPECT_EQ(YUBCCDLHCommander::codeResult(error), kHttpEngineUnreachableCode) << c.name;
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(commander.iotPort(), std::nullopt) << c.name;
        EXPECT_EQ(commander.iotCredential(), std::nullopt) << c.name;
    }
    EXPECT_TRUE(service_.requests().empty());
}

// Another local user could plant the port and credential files and receive
// the application's requests: a file of another owner is not read, even one
// that is readable.
TEST_F(LocalServiceTest, PortOrCredentialFileOfAnotherUserSendsNothing)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const std::string folder = service_.documentDirectory() + "/cc/";
    const uid_t nobody = 65534;
    for (const char* planted : {"iotp", "iotk"}) {
        ASSERT_TRUE(zaz::test::WriteFile(folder + "iotp", std::to_string(service_.port())));
        ASSERT_TRUE(zaz::test::WriteFile(folder + "iotk", service_.credential()));
        ASSERT_EQ(::chmod((folder + planted).c_str(), 0644), 0);
        ASSERT_EQ(::chown((folder + planted).c_str(), nobody, nobody), 0) << planted;
        YUBCCDLHCommander commander(view_, service_.documentDirectory());
        fw::ErrorPtr error;
        EXPECT_FALSE(commander.sendHttpRequest("/x", nullptr, "GET", std::nullopt, nullptr, &error)) << planted;
        ASSERT_NE(error, nullptr) << planted;
        EXPECT_EQ(YUBCCDLHCommander::codeResult(error), kHttpEngineUnreachableCode) << planted;
        EXPECT_EQ(commander.iotPort(), std::nullopt) << planted;
        EXPECT_EQ(commander.iotCredential(), std::nullopt) << planted;
        ::unlink((folder + planted).c_str());
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LocalServiceTest, RestartIsFollowedAfterThePortIsCleared)
{
    service_.Script("GET", "/ping", reply(200, "pong"));
    ASSERT_TRUE(commander_->sendHttpRequest("/ping", nullptr, "GET", std::nullopt, nullptr, nullptr));
    const std::string oldCredential = service_.credential();
    const int oldPort = service_.port();
    ASSERT_TRUE(service_.restart());
    ASSERT_NE(service_.port(), oldPort);

    // The stored port no longer listens.
    fw::ErrorPtr error;
    EXPECT_FALSE(commander_->sendHttpRequest("/ping", nullptr, "GET", std::nullopt, nullptr, &error));
    EXPECT_EQ(error->code(), 0);

    commander_->setIotPort(std::nullopt);
    std::optional<fw::Data> result;
    EXPECT_TRUE(commander_->sendHttpRequest("/ping", nullptr, "GET", std::nullopt, &result, &error));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes(), "pong");
    EXPECT_EQ(service_.requests().back().header("x-zaz-local"), service_.credential());

    // The old credential is refused by the new service.
    fw::URLRequest stale(*fw::URL::fromString(service_.baseUrl() + "/ping"), 10);
    stale.setValueForHTTPHeaderField(oldCredential, kLocalCredentialHeader);
    result.reset();
    EXPECT_FALSE(VQUtility::sendURLRequest(stale, &result, &error));
    EXPECT_EQ(error->code(), 401);
    EXPECT_FALSE(result);
}

TEST_F(LocalServiceTest, ResultForms)
{
    service_.Script("GET", "/ok", reply(200, "fine"));
    service_.Script("GET", "/made", reply(201, "made"));
    service_.Script("GET", "/missing", reply(404, "gone"));
    const struct {
        const char* path;
        bool flag;
        int64_t status;
        int32_t code;
        bool errorUnless200;
        bool filled;
    } cases[] = {
        {"/ok", true, 200, 0, false, true},
        {"/made", true, 201, 201, true, true},
        {"/missing", false, 404, 404, true, false},
        {nullptr, false, 0, -9601, true, false}, // refused: the service is gone
    };
    for (const auto& c : cases) {
        if (c.path == nullptr) {
            const std::string port = std::to_string(service_.port());
            ASSERT_TRUE(service_.restart());
            commander_->setIotPort(port);
        }
        const std::string path = c.path != nullptr ? c.path : "/ok";
        std::optional<fw::Data> result = fw::Data(std::string("kept"));
        fw::ErrorPtr status;
        EXPECT_EQ(commander_->sendHttpRequest(path, nullptr, "GET", std::nullopt, &result, &status), c.flag) << path;
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->code(), c.status) << path;
        EXPECT_EQ(YUBCCDLHCommander::codeResult(status), c.code) << path;
        const fw::ErrorPtr unless = YUBCCDLHCommander::errorUnless200(status);
        EXPECT_EQ(unless != nullptr, c.errorUnless200) << path;
        if (unless) {
            EXPECT_EQ(unless->code(), c.status == 0 ? kHttpEngineUnreachableCode : c.status) << path;
        }
        EXPECT_EQ(result->bytes() != "kept", c.filled) << path;
    }
}

TEST_F(LocalServiceTest, ExtraHeadersReplaceStandingOnesButNeverTheCredential)
{
    commander_->setHttpHeaders({{"x-vq-userId", "42"}, {"x-vq-serviceTicket", "T"}});
    const YUBCCDLHCommander::Headers extra{{"X-VQ-USERID", "7"}, {"x-zaz-local", "forged"}};
    commander_->sendHttpRequest("/a", &extra, "GET", std::nullopt, nullptr, nullptr);
    commander_->sendHttpRequest("/b", nullptr, "GET", std::nullopt, nullptr, nullptr);
    const std::vector<familysvc::Request> seen = service_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("x-vq-userid"), "7");
    EXPECT_EQ(seen[0].header("x-vq-serviceticket"), "T");
    EXPECT_EQ(seen[0].headers.count("x-zaz-local"), 1u);
    EXPECT_EQ(seen[0].header("x-zaz-local"), service_.credential());
    EXPECT_EQ(seen[1].header("x-vq-userid"), "42");
    EXPECT_EQ(commander_->httpHeaders()->at("x-vq-userId"), "42");
}

TEST_F(LocalServiceTest, StandingHeadersReplacedDuringSendsGoOutWhole)
{
    service_.Script("POST", "/login", reply(200, R"({"vqlCredentialHeader":"CRED-SECRET"})"));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            const std::string n = std::to_string(i);
            commander_->setHttpHeaders({{"x-vq-userId", n}, {"x-vq-sessionHandle", n}});
        }
    });
    for (int i = 0; i < 20; ++i) {
        commander_->sendHttpRequest("/login", nullptr, "POST", std::string(R"({"password":"PW-SECRET"})"), nullptr,
                                    nullptr);
    }
    done = true;
    writer.join();
    for (const familysvc::Request& request : service_.requests()) {
        EXPECT_EQ(request.header("x-vq-userid"), request.header("x-vq-sessionhandle"));
    }
    const std::string log = local_service_test::clientLogText();
    EXPECT_NE(log.find("POST http://127.0.0.1:"), std::string::npos);
    for (const std::string& secret : std::vector<std::string>{"PW-SECRET", "CRED-SECRET", service_.credential()}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

familysvc::FamilyServices::Options plainOptions()
{
    familysvc::FamilyServices::Options options;
    options.tls = false;
    return options;
}

TEST_F(LocalServiceTest, RedirectLookup)
{
    familysvc::FamilyServices web(plainOptions());
    familysvc::Gate gate;
    web.Handle("GET", "/moved", [](const familysvc::Request&) {
        return familysvc::Redirect(302, "http://127.0.0.1:1/elsewhere");
    });
    web.Handle("GET", "/here", [](const familysvc::Request&) { return reply(200, "here"); });
    web.Handle("GET", "/other", [](const familysvc::Request&) {
        return familysvc::Redirect(302, "http://127.0.0.1:1/other-target");
    });
    web.Handle("GET", "/held", [gate](const familysvc::Request&) {
        gate.wait();
        return familysvc::Redirect(302, "http://127.0.0.1:1/late");
    });
    ASSERT_TRUE(web.Start());
    commander_->setHttpHeaders({{"x-vq-userId", "42"}});

    EXPECT_EQ(commander_->getRedirectedUrl(web.baseUrl() + "/moved"), "http://127.0.0.1:1/elsewhere");
    EXPECT_EQ(commander_->getRedirectedUrl(web.baseUrl() + "/here"), web.baseUrl() + "/here");
    EXPECT_EQ(commander_->redirectedURLString(), web.baseUrl() + "/here");

    // Two at once: each gets its own answer.
    std::optional<std::string> first, second;
    std::thread a([&] { first = commander_->getRedirectedUrl(web.baseUrl() + "/moved"); });
    std::thread b([&] { second = commander_->getRedirectedUrl(web.baseUrl() + "/other"); });
    a.join();
    b.join();
    EXPECT_EQ(first, "http://127.0.0.1:1/elsewhere");
    EXPECT_EQ(second, "http://127.0.0.1:1/other-target");

    for (const familysvc::Request& request : web.requests()) {
        EXPECT_EQ(request.headers.count("x-zaz-local"), 0u);
        EXPECT_EQ(request.headers.count("x-vq-userid"), 0u);
        EXPECT_NE(request.path, "/elsewhere");
    }
    EXPECT_TRUE(service_.requests().empty());

    {
        zaz::faults::ManualClock clock;
        std::optional<std::string> held = std::string("unset");
        std::thread waiter([&] { held = commander_->getRedirectedUrl(web.baseUrl() + "/held"); });
        while (clock.Waits() == 0) {
            std::this_thread::yield();
        }
        clock.Advance(61ull * 1000 * 1000);
        waiter.join();
        EXPECT_EQ(held, std::nullopt);
    }
    const std::optional<std::string> before = commander_->redirectedURLString();
    gate.open();
    EXPECT_EQ(commander_->getRedirectedUrl(web.baseUrl() + "/here"), web.baseUrl() + "/here");
    EXPECT_NE(commander_->redirectedURLString(), "http://127.0.0.1:1/late");
}

} // namespace
} // namespace yub_ccdlh_commander_test
