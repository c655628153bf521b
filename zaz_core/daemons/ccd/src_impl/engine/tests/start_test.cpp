#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "core_test_util.h"
#include "EventManagerPb.h"
#include "http_service.h"
#include "local_servers.h"
#include "rudiz_soap_call.h"
#include "test_support.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"

namespace {

using ccd_test::EngineRoot;
using ccd_test::HttpExchange;

// Runs one engine life on a temporary root: the port file it publishes, what
// the local service answers, and a clean stop through the main thread.
void RunOnce(const EngineRoot& root, int expectedStartCount)
{
    ASSERT_EQ(0, CCDStart("ccd", (root.appData() + "//").c_str(), "1000", nullptr, nullptr));
    EXPECT_EQ(expectedStartCount, CCDGetStartCount());
    EXPECT_TRUE(VPL_IsInit());
    EXPECT_EQ(root.appData() + "/cc", CCDStorage_GetRoot());
    EXPECT_STREQ("0", CCDGetTitleId());
    EXPECT_STREQ("1000", CCDGetOsUserId());
    // A second start while running changes nothing.
    EXPECT_EQ(0, CCDStart("ccd", "/elsewhere", nullptr, nullptr, nullptr));
    EXPECT_EQ(expectedStartCount, CCDGetStartCount());

    uint16_t port = HttpService_GetPort(LocalServers_Get());
    ASSERT_NE(0, port);
    std::string portFile = root.appData() + "/cc/iotp";
    EXPECT_EQ(std::to_string(port), zaz::test::ReadFile(portFile));
    struct stat st {};
    ASSERT_EQ(0, stat(portFile.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    std::string keyFile = root.appData() + "/cc/iotk";
    ASSERT_EQ(0, stat(keyFile.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    // Without the per-launch credential the service answers 401 and closes.
    std::string answer = HttpExchange(port, "GET /mm/anything HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0)) << answer;

    // The event queues run while the engine does.
    uint64_t queue = 0;
    EXPECT_EQ(0, EventManagerPb_CreateQueue(&queue));

    CCDShutdown();
    CCDWaitForExit();
    EXPECT_EQ(0, HttpService_GetPort(LocalServers_Get()));
    EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, EventManagerPb_CreateQueue(&queue));
    EXPECT_EQ("", HttpExchange(port, "GET / HTTP/1.1\r\n\r\n"));
}

TEST(EngineStartTest, PublishesItsPortAnswersAndStopsTwiceInOneProcess)
{
    int before = CCDGetStartCount();
    EngineRoot first;
    RunOnce(first, before + 1);
    // The platform layer was set up by the first start only; the second
    // start in the process works all the same.
    EngineRoot second;
    RunOnce(second, before + 2);
    // Stopping or waiting once more is harmless.
    EXPECT_EQ(0, ccdStartOrStop(nullptr, nullptr, nullptr, nullptr, nullptr, 1));
    CCDWaitForExit();
}

// Listens on a loopback port of the system's choice, so that nothing else
// can bind it while the object lives.
class BusyPort {
public:
    BusyPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, (sockaddr*)&addr, sizeof(addr)) == 0 && listen(fd_, 1) == 0 &&
            getsockname(fd_, (sockaddr*)&addr, &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~BusyPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(EngineStartTest, NoPortFileWhenTheLocalServiceIsOffOrCannotListen)
{
    BusyPort busy;
    ASSERT_NE(0, busy.port());
    struct Case {
        std::string conf;
        bool starts;
    };
    const Case cases[] = {
        {"iotEnabled = 0\n", true},
        {"iotApiPort = " + std::to_string(busy.port()) + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        EngineRoot root;
        std::filesystem::create_directories(root.appData() + "/conf");
        ASSERT_TRUE(zaz::test::WriteFile(root.appData() + "/conf/common.conf", c.conf));
        int rv = CCDStart("ccd", root.appData().c_str(), "1000", nullptr, nullptr);
        EXPECT_FALSE(std::filesystem::exists(root.appData() + "/cc/iotp"));
        EXPECT_FALSE(std::filesystem::exists(root.appData() + "/cc/iotk"));
        EXPECT_EQ(0, HttpService_GetPort(LocalServers_Get()));
        if (c.starts) {
            EXPECT_EQ(0, rv);
            CCDShutdown();
            CCDWaitForExit();
        } else {
            EXPECT_EQ(VPL_ERR_ADDRINUSE, rv);
            // The steps before the service were undone: the event queues
            // never started, and no main thread is left to wait for.
            uint64_t queue = 0;
            EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, EventManagerPb_CreateQueue(&queue));
            CCDWaitForExit();
        }
    }
}

TEST(EngineStartTest, ServiceSettingsReachTheClientsAndAMalformedListStopsTheStart)
{
    struct Case {
        std::string conf;
        int result;
        std::vector<std::string> connectTo;
        const char* serviceNamespace;
    };
    const Case cases[] = {
        {"infraDomain = test.example\nconnectTo = www.test.example:443=127.0.0.1:8443\n",
         0,
         {"www.test.example:443:127.0.0.1:8443"},
         "urn:ias.wsapi.test.example"},
        {"connectTo = www.test.example\n", VPL_ERR_INVALID, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        VPLNet_SetConnectTo(nullptr);
        EngineRoot root;
        std::filesystem::create_directories(root.appData() + "/conf");
        ASSERT_TRUE(zaz::test::WriteFile(root.appData() + "/conf/common.conf", c.conf));
        EXPECT_EQ(c.result, CCDStart("ccd", root.appData().c_str(), "1000", nullptr, nullptr));
        EXPECT_EQ(c.connectTo, VPLNet_GetConnectToCurlList());
        if (c.result == 0) {
            EXPECT_EQ(c.serviceNamespace, VPLSoap_ServiceNamespace("ias"));
            CCDShutdown();
        }
        CCDWaitForExit();
    }
    VPLNet_SetConnectTo(nullptr);
}

TEST(EngineStartTest, WithoutAFolderOrUserIdTheEngineUsesThePlatformsOwn)
{
    for (const char* appData : {(const char*)nullptr, ""}) {
        SCOPED_TRACE(appData == nullptr ? "null" : "empty");
        EngineRoot keychain;
        zaz::test::TempDir home;
        ASSERT_EQ(0, VPL_SetHomeDirectory(home.path().c_str()));
        ASSERT_EQ(0, CCDStart("ccd", appData, nullptr, nullptr, nullptr));
        VPL_SetHomeDirectory(nullptr);
        EXPECT_EQ(home.path() + "/tramel/cc", CCDStorage_GetRoot());
        EXPECT_EQ(std::to_string(getuid()), CCDGetOsUserId());
        EXPECT_EQ(std::to_string(HttpService_GetPort(LocalServers_Get())),
                  zaz::test::ReadFile(home.path() + "/tramel/cc/iotp"));
        CCDShutdown();
        CCDWaitForExit();
    }
}

} // namespace
