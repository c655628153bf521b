#include <filesystem>
#include <functional>

#include "family_services.h"
#include "fw_sysconfig_testing.h"
#include "local_service_fake.h"
#include "manager_test_support.h"
#include "pc_command_line.h"

namespace over_local_service_test {
namespace {

using namespace manager_test;

familysvc::Reply json(int status, std::string body)
{
    familysvc::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "application/json";
    return r;
}

// The manager over the local-service stand-in, with a network source whose
// answers the test sets.
class OverLocalServiceTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", std::to_string(service_.port())));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", service_.credential()));
        network_.setFlags(fw::sysconfig::kReachabilityFlagsReachable);
    }
    size_t serviceRequests(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& request : service_.requests()) {
            n += request.target.starts_with(prefix) ? 1 : 0;
        }
        return n;
    }
    std::string local(const std::string& rest) const { return "http://127.0.0.1:" + std::to_string(service_.port()) + rest; }

    fw::testing::FakeNetworkSource network_;
    localsvc::LocalServiceFake service_;
};

TEST_F(OverLocalServiceTest, CloudPcProbedOnceUntilInvalidated)
{
    familysvc::FamilyServices::Options options;
    options.host = "127.0.0.2";
    options.tls = false;
    familysvc::FamilyServices pc(options);
    // 404 counts as an answer. The connection closes with it, so the stop
    // need not wait for an idle one.
    pc.HandlePrefix("HEAD", "/", [](const familysvc::Request&) {
        familysvc::Reply reply;
        reply.status = 404;
        reply.headers = {{"Connection", "close"}};
        return reply;
    });
    ASSERT_TRUE(pc.Start());
    const std::string port = std::to_string(pc.port());
    // Skipped: no dotted quad. Refused: nothing listens on 127.0.0.3. The
    // third answers, the fourth is never asked.
    service_.Script("GET", "/minidms/deviceinfo/",
                    json(200, R"({"network_info_list":[{"ip":"999.1.1.1"},{"ip":"127.0.0.3"},{"ip":"127.0.0.2"},)"
                              R"({"ip":"127.0.0.5"}],"port":)" + port + "}"));
    const auto m = manager();

    EXPECT_TRUE(m->isCloudPcInTheSameDomain());
    EXPECT_EQ(m->cachedCloudPcIpAndPort(), "127.0.0.2:" + port);
    ASSERT_EQ(pc.requestCount(), 1u);
    EXPECT_EQ(pc.requests()[0].method, "HEAD");
    EXPECT_EQ(serviceRequests("/minidms/deviceinfo/"), 1u);

    EXPECT_TRUE(m->isCloudPcInTheSameDomain());
    EXPECT_EQ(serviceRequests("/minidms/deviceinfo/"), 1u);
    EXPECT_EQ(pc.requestCount(), 1u);

    // A content URL whose host:port also stands in its query.
    const std::string content = local("/rf/file/5/x.jpg?from=127.0.0.1:" + std::to_string(service_.port()));
    EXPECT_EQ(m->getPublicUrlWithContentUrl(content, std::nullopt, std::string("obj-1")),
              "http://127.0.0.2:" + port + "/rf/file/5/x.jpg?from=127.0.0.2:" + port);

    m->invalidateCloudPcDomainCache();
    EXPECT_TRUE(m->isCloudPcInTheSameDomain());
    EXPECT_EQ(serviceRequests("/minidms/deviceinfo/"), 2u);
    EXPECT_EQ(pc.requestCount(), 2u);

    // The service cannot say: false, and kept until the next invalidation.
    service_.Script("GET", "/minidms/deviceinfo/", json(500, ""));
    m->invalidateCloudPcDomainCache();
    EXPECT_FALSE(m->isCloudPcInTheSameDomain());
    EXPECT_FALSE(m->isCloudPcInTheSameDomain());
    EXPECT_EQ(serviceRequests("/minidms/deviceinfo/"), 3u);
    EXPECT_EQ(loggedLines("Cloud PC isn't in the same doamin!"), 1u);

    // Not reachable over Wi-Fi: nothing is sent.
    network_.setFlags(0);
    EXPECT_FALSE(m->isInTheSameDomainForIp("127.0.0.2", pc.port()));
}

TEST_F(OverLocalServiceTest, PhoneFormPointsAtTheWifiAddressAndLocalPort)
{
    using Net = fw::testing::FakeNetworkSource;
    const std::string lport = std::to_string(service_.port());
    const std::string pinned = local("/minidms/pin/p.jpg");
    struct Case {
        const char* name;
        bool wifi;
        std::optional<std::string> localPath;
        int pinStatus; // the whitelist URL's answer
        std::string content;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"no local path", true, std::nullopt, 200, local("/rf/file/5/a.jpg"),
         "http://192.168.1.21:" + lport + "/rf/file/5/a.jpg"},
        {"whitelisted", true, std::string("/p.jpg"), 200, local("/rf/file/5/a.jpg"),
         "http://192.168.1.21:" + lport + "/minidms/pin/p.jpg"},
        {"whitelist URL unreadable", true, std::string("/p.jpg"), 500, local("/rf/file/5/a.jpg"), std::nullopt},
        {"no Wi-Fi address", false, std::nullopt, 200, local("/rf/file/5/a.jpg"), std::nullopt},
        {"URL without port", true, std::nullopt, 200, "http://example.test/a.jpg", "http://example.test/a.jpg"},
    };
    service_.Script("PUT", "/minidms/pin", json(200, ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VPLNet_Interface> interfaces = {Net::interface("eth0", "10.0.0.2", 24)};
        if (c.wifi) {
            // Two addresses on the Wi-Fi interface: the last listed wins.
            interfaces.push_back(Net::interface("wlan0", "192.168.1.20", 24, false, true));
            interfaces.push_back(Net::interface("wlan0", "192.168.1.21", 24, false, true));
        }
        network_.setInterfaces(interfaces);
        service_.Script("GET", "/minidms/pin/", json(c.pinStatus, R"({"url":")" + pinned + R"("})"));
        EXPECT_EQ(manager()->getPublicUrlWithContentUrl(c.content, c.localPath, std::nullopt), c.url);
    }
    // Without a content id the cloud PC is never asked about.
    EXPECT_EQ(serviceRequests("/minidms/deviceinfo/"), 0u);
}

TEST_F(OverLocalServiceTest, DesktopListingKeepsTheUsersDesktopWhenTheSharedOneFails)
{
    auto pc = device(9, "pc", 2);
    pc->setRfDatasetId(7);
    service_.Script("GET", "/rf/dir/7/Public_Desktop", json(500, ""));
    std::vector<VQFile> desktop;
    fw::ErrorPtr error;
    ASSERT_EQ(manager()->readRemoteFiles(desktop, std::string("Desktop"), pc.get(), &error), 0);
    ASSERT_FALSE(desktop.empty());

    std::vector<VQFile> both;
    EXPECT_EQ(manager()->readRemoteFilesFromDesktops(both, pc.get(), std::nullopt, std::nullopt, &error), 0);
    EXPECT_EQ(both.size(), desktop.size());
    std::vector<std::string> targets;
    for (const auto& request : service_.requests()) {
        if (request.target.starts_with("/rf/dir/")) {
            targets.push_back(request.path);
        }
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/rf/dir/7/Desktop", "/rf/dir/7/Public_Desktop", "/rf/dir/7/Desktop"}));
}

TEST_F(OverLocalServiceTest, QuotedCommandLineReachesThePcUnchanged)
{
    std::string line;
    ASSERT_EQ(PcCommandLine::format("--command create_virtual_album --folder_name %@ --destination %@ --mediatype Photo",
                                    {std::string("My \"Best\" Album"), std::string("12")}, line),
              0);
    service_.Script("POST", "/rexe/", json(200, "done"));
    service_.Script("PUT", "/rexe/", json(200, "done"));
    std::optional<fw::Data> result;
    fw::ErrorPtr error;
    manager()->executeRemoteProcessInDevice(*device(9, "pc", 2), "album", "key", "1.0", line, &result, &error);
    bool sent = false;
    for (const auto& request : service_.requests()) {
        if (request.target.starts_with("/rexe/execute/9/album/key")) {
            EXPECT_EQ(request.body, "--command create_virtual_album --folder_name \"My \\\"Best\\\" Album\" "
                                    "--destination 12 --mediatype Photo");
            sent = true;
        }
    }
    EXPECT_TRUE(sent);
}

TEST_F(OverLocalServiceTest, PcEditsSendTheirCommandLineAndReadTheProgramsNumber)
{
    manager()->setMediaServer(device(9, "pc", 2));
    struct Case {
        const char* name;
        std::function<int32_t(VQCCDManager&)> edit;
        std::string target; // the key in the request's path
        std::string line;
        std::optional<familysvc::Reply> answer; // none: the call fails
        int32_t result;
    };
    const Case cases[] = {
        {"rotate", [](VQCCDManager& m) { return m.rotateImage("photo", "id7", 90, "jpg"); }, "photo",
         "--command metadata_edit --mediatype photo --objectid id7 --orientation 90 --type jpg", json(200, " 0"), 0},
        {"new album", [](VQCCDManager& m) { return m.createNewVirtualAlbum("d", "n"); }, "photo",
         "--command create_virtual_album --folder_name n --destination d --mediatype Photo", json(200, "-3"), -3},
        {"delete", [](VQCCDManager& m) { return m.deleteMedia("video", "v1"); }, "video",
         "--command delete --mediatype video --objectid v1", json(200, ""), -1},
        {"folder", [](VQCCDManager& m) { return m.deleteFolder("photo", "c 1", "unsent"); }, "photo",
         "--command delete_folder --mediatype photo --destination \"c 1\"", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t seen = service_.requests().size();
        if (c.answer) {
            service_.Script("POST", "/rexe/", *c.answer);
            service_.Script("PUT", "/rexe/", *c.answer);
        } else {
            familysvc::Reply refused;
            refused.status = 500;
            service_.Script("POST", "/rexe/", refused);
            service_.Script("PUT", "/rexe/", refused);
        }
        EXPECT_EQ(c.edit(*manager()), c.result);
        std::vector<std::string> lines;
        const auto requests = service_.requests();
        for (size_t i = seen; i < requests.size(); ++i) {
            const auto& request = requests[i];
            if (request.target.starts_with("/rexe/execute/9/Merivane.exe/" + c.target)) {
                lines.push_back(request.body);
            }
        }
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

TEST_F(OverLocalServiceTest, PcEditRefusesAnOptionAsAValue)
{
    manager()->setMediaServer(device(9, "pc", 2));
    EXPECT_EQ(manager()->createNewVirtualAlbum("12", "--command delete_folder"), -1);
    EXPECT_EQ(manager()->deleteVirtualAlbum("a\nb"), -1);
    EXPECT_EQ(serviceRequests("/rexe/"), 0u);
}

} // namespace
} // namespace over_local_service_test
