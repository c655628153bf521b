// The first-app-start report against the family-services stand-in over TLS:
// the body, its length and signature as the service checks them, the host
// the domain gives, and the version stored only once the service took it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "event_report_services.h"
#include "fw_json.h"
#include "shell_fixture.h"
#include "trusted_services.h"
#include "vpl_connect_to.h"
#include "vqfas_tool.h"
#include "vql_app_delegate.h"
#include "vql_preferences.h"

namespace {

using familysvc::EventReport;
using familysvc::EventReportServices;

// Each report goes the whole way: the tool builds and signs it, the connect-to map leads its host
// to the local server, and events_ records what arrived there.
class FirstStartReportTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        services_.start();
        // The port is known only once the server runs, so the map has to be built after start().
        const std::string port = std::to_string(services_.server.port());
        // The report's hosts all lead to the stand-in, whose certificate
        // names www.orvo.com and *.orvo.com only.
        ASSERT_EQ(0, VPLNet_SetConnectTo(("api.orvo.com:443=127.0.0.1:" + port +
                                          ",api.api.example:443=127.0.0.1:" + port)
                                             .c_str()));
        // Tool and service must sign with the same constant, or the service would find every
        // signature invalid.
        ClientSettings::setForTesting(kFirstStartSigningConstant.key,
                                      fw::Value(EventReportServices::kTestSigningConstant));
        // The model is part of what is signed, so it is fixed before any report goes out.
        fw::ui::Device::currentDevice().setMachineForTesting(std::string("iPhoné7,2"));
    }
    void TearDown() override
    {
        services_.server.Stop();
        // The connect-to map and the client settings outlive the fixture object and would
        // otherwise reach the tests that follow.
        VPLNet_SetConnectTo(nullptr);
        ClientSettings::resetForTesting();
        ShellTest::TearDown();
    }
    // The completion's status, once it ran on the main queue.
    std::optional<long> send(const std::optional<std::string>& domain, uint32_t type = 0)
    {
        // -1 stands for "not answered yet", since 0 is a real result, the one for a report that
        // failed or was not sent. The completion shares ownership of the value, so it may still
        // run after a timeout has ended this function.
        auto status = std::make_shared<std::atomic<long>>(-1);
        VQFASTool(type).sendRequestWithDomain(domain, [status](long code) { status->store(code); });
        if (!loop_.drainUntil([status] { return status->load() != -1; }, std::chrono::seconds(30))) {
            return std::nullopt;
        }
        return status->load();
    }
    bool logged(const std::string& line) const { return app_log::textForTesting().find(line) != std::string::npos; }

    client_testing::TrustedServices services_;
    EventReportServices events_{services_.server};
};

TEST_F(FirstStartReportTest, TheServiceChecksTheSignatureOverTheBytesItReceives)
{
    ASSERT_EQ(send(std::string("www.orvo.com")), 200);

    ASSERT_EQ(events_.reports().size(), 1u);
    const EventReport report = events_.reports()[0];
    EXPECT_TRUE(report.signatureValid);
    EXPECT_EQ(report.host, "api.orvo.com");
    EXPECT_EQ(report.modelNum, "iPhoné7,2");
    // "é" is two bytes: the length counts bytes, not characters.
    EXPECT_EQ(report.contentLength, std::to_string(report.body.size()));
    std::optional<fw::Value> body = fw::JSON::parse(report.body);
    ASSERT_TRUE(body && body->asDictionary());
    const fw::Dictionary members = *body->asDictionary();
    EXPECT_EQ(members.size(), 10u);
    EXPECT_EQ(members.at("partnerId").stringValue(), "orvo");
    EXPECT_EQ(members.at("eventType").stringValue(), "firstAppStart");
    EXPECT_EQ(members.at("appId").stringValue(), kAppTitleId);
    EXPECT_EQ(members.at("deviceClass").stringValue(), "phone");
    EXPECT_EQ(members.at("eventTime").stringValue().find_first_not_of("0123456789"), std::string::npos);
    const std::string serial = members.at("serialNum").stringValue();
    EXPECT_EQ(serial.size(), 36u);
    // Rules out lower-case hex letters only; digits, hyphens and upper-case letters pass.
    EXPECT_EQ(serial.find_first_of("abcdef"), std::string::npos);
    // The constant and the key it gives are written nowhere.
    const std::string key = VQFASTool(0).getValidOrvoKey();
    EXPECT_FALSE(logged(EventReportServices::kTestSigningConstant));
    EXPECT_FALSE(logged(key));
}

TEST_F(FirstStartReportTest, TheVersionIsStoredOnlyOnceTheServiceTookTheReport)
{
    // The delegate takes its domain from the facade, so login and domain are set before the first
    // check.
    facade_->setLoggedIn(true);
    facade_->setInfraDomain(std::string("www.orvo.com"));
    auto delegate = VQLAppDelegate::create();
    const std::string version = fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString")->stringValue();

    events_.ScriptStatus(500);
    delegate->checkFirstAppStart();
    // A refused report stores nothing that could be waited for, so its log line is the sign that
    // the answer was handled.
    ASSERT_TRUE(loop_.drainUntil([this] { return logged("VQFASTool statusCode = 500"); }, std::chrono::seconds(30)));
    EXPECT_EQ(VQLPreferences::getAppVersion(), std::nullopt);

    // The scripted 500 served one answer only; this second try is accepted without further setup,
    // which also shows that a failure does not block a retry.
    delegate->checkFirstAppStart();
    ASSERT_TRUE(loop_.drainUntil([] { return VQLPreferences::getAppVersion().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(VQLPreferences::getAppVersion(), version);
    // The service counts the refused report as well: one with status 500 and one accepted.
    EXPECT_EQ(events_.reports().size(), 2u);

    // The version reported: nothing more is sent.
    delegate->checkFirstAppStart();
    loop_.drain();
    EXPECT_EQ(events_.reports().size(), 2u);
}

TEST_F(FirstStartReportTest, OnlyAHostNameDomainIsAskedAndItsWwwLabelsBecomeApi)
{
    struct Case {
        const char* domain;
        // Empty when the domain is refused and no host may be built from it.
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"www.www.example", std::string("api.api.example")},
        {"wwwx.orvo.com:8443", std::string("wwwx.orvo.com:8443")},
        {"ex ample", std::nullopt},
        {"evil.example/x", std::nullopt},
        {"evil.example:80@other", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(VQFASTool::reportHost(c.domain), c.host);
    }
    // A host the certificate does not name: verification refuses it, and the
    // report ends with status 0.
    EXPECT_EQ(send(std::string("www.www.example")), 0);
    // The address is logged although the connection fails, which shows that this report got as far
    // as the request.
    EXPECT_TRUE(logged("urlString = https://api.api.example/cloud/v1/eventReports"));
    for (const char* domain : {"ex ample", "evil.example/x"}) {
        EXPECT_EQ(send(std::string(domain)), 0) << domain;
    }
    EXPECT_EQ(send(std::nullopt), 0);
    // A type without an application id sends nothing either.
    EXPECT_EQ(send(std::string("www.orvo.com"), 7), 0);
    // Five sends ended with status 0 and none of them reached the service, not even the one whose
    // host is mapped to it.
    EXPECT_TRUE(events_.reports().empty());
}

TEST_F(FirstStartReportTest, EveryByteOfTheBodyAndTheModelChangeTheSignature)
{
    VQFASTool tool(0);
    const std::string body = *tool.getJsonValue();
    std::string changed = body;
    // Flips the lowest bit of one byte in the middle, so the length stays the same and only the
    // content can account for a new signature.
    changed[changed.size() / 2] ^= 1;
    const std::string signature = tool.getHeaderValue(body);
    EXPECT_EQ(signature.size(), 40u);
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(tool.getHeaderValue(changed), signature);
    // The service's side computes its value from body and model by itself, so this compares two
    // calculations and not one with itself.
    EXPECT_EQ(signature, EventReportServices::ExpectedSignature(body, "iPhoné7,2"));

    // The tool already exists at this point, so a different result means that the model is read
    // when the signature is made and not when the tool is built.
    fw::ui::Device::currentDevice().setMachineForTesting(std::string("iPad4,1"));
    EXPECT_NE(tool.getHeaderValue(body), signature);
}

TEST_F(FirstStartReportTest, TheDigestTextIsLowerCaseHexOfTheTextUpToItsFirstNul)
{
    EXPECT_EQ(VQLMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The explicit length, 3 + 1 + 3 = 7, keeps the zero byte and the "def" in the view. Without
    // it the view would end at "abc" and the comparison would prove nothing.
    EXPECT_EQ(VQLMD5(std::string_view("abc\0def", 7)), VQLMD5("abc"));
    EXPECT_EQ(VQLMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
